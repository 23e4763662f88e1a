// The raw-preview readers over arbitrary bytes: the first byte picks the
// KPQ reader (with its maker-note mode) or the MRW container reader.

#include "media/imageio/XpImageIoKPQ.h"
#include "media/imageio/XpImageIoMRW.h"
#include "platform/files/XpMemoryFile.h"
#include "JpegFrameLimit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

void Exercise(XpImageIo& reader, XpMemoryFile& stream)
{
    XpSize size;
    // Any answer is fine for arbitrary bytes; only a crash or a hang is not.
    XpIgnoreResult(reader.QueryImageSize(&stream, 0, &size, false));
    reader.ReadTags(&stream, 0);
    delete reader.ReadThumbnail(&stream, 0);
    delete reader.ReadImageFit(&stream, 0, 64, 64, nullptr, true, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || HasLargeJpegFrame(data, size))
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    if (data[0] & 1) {
        XpImageIoMRW reader;
        Exercise(reader, stream);
    } else {
        XpImageIoKPQ reader;
        Exercise(reader, stream);
    }
    return 0;
}
