// Turns arbitrary bytes as a JPEG file: the first byte chooses the transform
// and whether a new EXIF segment is written, the rest is the source.
#include "media/jpeg/XpJpegLossless.h"
#include "platform/files/XpMemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Pictures above a megapixel only make the run slow: clearing and turning
// their coefficients takes up to a second a run under the sanitizers.  The
// edit itself bounds them by the pixel budget.
bool DeclaresHugePicture(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 8 < size; ++i) {
        if (data[i] != 0xFF || data[i + 1] < 0xC0 || data[i + 1] > 0xCF || data[i + 1] == 0xC4 ||
            data[i + 1] == 0xC8 || data[i + 1] == 0xCC)
            continue;
        const uint64_t h = (uint64_t(data[i + 5]) << 8) | data[i + 6];
        const uint64_t w = (uint64_t(data[i + 7]) << 8) | data[i + 8];
        if (w * h > (uint64_t(1) << 20))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || DeclaresHugePicture(data + 1, size - 1))
        return 0;
    const int transform = data[0] & 7;
    const bool withPayload = (data[0] & 8) != 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    XpMemoryFile source(bytes.data(), bytes.size(), false);
    XpMemoryFile destination;
    XpMemoryFile payload;
    if (withPayload) {
        static const uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        uint64_t done = 0;
        // Writing into memory fails only without memory, which ends the run anyway.
        XpIgnoreResult(payload.Write(kExif, sizeof(kExif), &done));
    }
    const XpResult r = TransformJpeg(withPayload ? &payload : nullptr, &source, &destination, transform);
    if (r == XP_OK && destination.GetSize() < 4)
        __builtin_trap();
    return 0;
}
