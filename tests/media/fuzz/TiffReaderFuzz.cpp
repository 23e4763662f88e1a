// The TIFF reader over arbitrary bytes: the tag tree for sizes, orientation
// and profile, and libtiff's decoding through the stream callbacks.

#include "media/icc/XpIccProfile.h"
#include "media/imageio/XpImageIoTiff.h"
#include "platform/files/XpMemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    XpImageIoTiff reader;
    XpSize picture;
    reader.QueryImageSize(&stream, 0, &picture, false);
    delete reader.ReadIccProfile(&stream, 0);
    delete reader.ReadImage(&stream, 0, 2, nullptr, true, true);
    return 0;
}
