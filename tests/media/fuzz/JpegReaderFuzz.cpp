// The JPEG reader over arbitrary bytes: the head's length, the marker
// pre-check, the EXIF and Photoshop walks, the thumbnail references, the
// ICC reassembly and a scaled decode.

#include "media/icc/XpIccProfile.h"
#include "media/imageio/XpImageIoJpeg.h"
#include "media/kinds/XpJpegStillFacts.h"
#include "platform/files/XpMemoryFile.h"
#include "JpegFrameLimit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (HasLargeJpegFrame(data, size))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    XpJpegHeadLength(bytes.data(), bytes.size());
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    XpImageIoJpeg reader;
    XpSize box;
    // Any answer is fine for arbitrary bytes; only a crash or a hang is not.
    XpIgnoreResult(reader.QueryImageSize(&stream, 0, &box, false));
    delete reader.ReadThumbnail(&stream, 0);
    delete reader.ReadIccProfile(&stream, 0);
    reader.ReadTags(&stream, 0);
    delete reader.ReadImage(&stream, 0, 8, nullptr, true, true);
    return 0;
}
