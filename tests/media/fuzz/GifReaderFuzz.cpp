// The GIF reader over arbitrary bytes: screen and image descriptors,
// colour maps, extension blocks and interlaced lines.

#include "media/imageio/XpImageIoGIF.h"
#include "platform/files/XpMemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    XpImageIoGIF reader;
    XpSize screen;
    // Any answer is fine for arbitrary bytes; only a crash or a hang is not.
    XpIgnoreResult(reader.QueryImageSize(&stream, 0, &screen, false));
    reader.GetGifKind(&stream, 0);
    // Screens up to the pixel budget are legitimate but slow to fill; the
    // fuzzer spends its time on the decoding instead.
    if (int64_t(screen.width) * screen.height <= 1 << 20)
        delete reader.ReadImageFit(&stream, 0, 0, 0, nullptr, false, false);
    return 0;
}
