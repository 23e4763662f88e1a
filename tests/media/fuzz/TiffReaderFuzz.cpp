// The TIFF reader over arbitrary bytes: the tag tree for sizes, orientation
// and profile, and libtiff's decoding through the stream callbacks.

#include "media/icc/XpIccProfile.h"
#include "media/imageio/XpImageIoTiff.h"
#include "platform/files/XpMemoryFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

uint64_t Field(const uint8_t* p, size_t n, bool motorola)
{
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value |= uint64_t(p[i]) << (8 * (motorola ? n - 1 - i : i));
    return value;
}

// Fuzzing aid: pictures up to the pixel budget are legitimate, but filling
// megapixels under the sanitizers takes most of a second a run.  Inputs whose
// first directory (classic or BigTIFF, as libtiff reads it) declares more
// pixels than this, in any of its width and length entries, are not decoded.
bool DeclaresLargePicture(const uint8_t* data, size_t size, uint64_t maxPixels = uint64_t(1) << 20)
{
    if (size < 8 || data[0] != data[1] || (data[0] != 'I' && data[0] != 'M'))
        return false;
    const bool motorola = data[0] == 'M';
    const bool big = Field(data + 2, 2, motorola) == 43;
    if (big && size < 16)
        return false;
    const uint64_t ifd = big ? Field(data + 8, 8, motorola) : Field(data + 4, 4, motorola);
    const size_t countSize = big ? 8 : 2;
    const size_t entrySize = big ? 20 : 12;
    if (ifd > size || size - ifd < countSize)
        return false;
    const uint64_t count = std::min<uint64_t>(Field(data + ifd, countSize, motorola), (size - ifd - countSize) / entrySize);
    uint64_t width = 0;
    uint64_t height = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint8_t* entry = data + ifd + countSize + k * entrySize;
        const uint64_t tag = Field(entry, 2, motorola);
        if (tag != 256 && tag != 257)
            continue;
        const uint64_t type = Field(entry + 2, 2, motorola);
        const size_t unit = type == 3 || type == 8 ? 2 : type == 4 || type == 9 ? 4
                                                     : type == 16 || type == 17 ? 8
                                                                                : 1;
        const uint64_t value = Field(entry + (big ? 12 : 8), std::min<size_t>(unit, big ? 8 : 4), motorola);
        uint64_t& side = tag == 256 ? width : height;
        side = std::max(side, value);
    }
    return width > 0 && height > maxPixels / width;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    XpImageIoTiff reader;
    XpSize picture;
    // Any answer is fine for arbitrary bytes; only a crash or a hang is not.
    XpIgnoreResult(reader.QueryImageSize(&stream, 0, &picture, false));
    delete reader.ReadIccProfile(&stream, 0);
    if (!DeclaresLargePicture(data, size))
        delete reader.ReadImage(&stream, 0, 2, nullptr, true, true);
    return 0;
}
