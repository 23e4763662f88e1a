#pragma once
// Fuzzing aid: pictures up to the pixel budget are legitimate, but decoding
// and turning one of 2^28 pixels under the sanitizers takes longer than the
// fuzzer's time limit.  Inputs whose JPEG frame headers (wherever they
// stand in the bytes) declare more pixels than this are passed over.

#include <cstddef>
#include <cstdint>

inline bool HasLargeJpegFrame(const uint8_t* data, size_t size, uint64_t maxPixels = uint64_t(1) << 22)
{
    for (size_t i = 0; i + 9 <= size; ++i) {
        if (data[i] != 0xFF)
            continue;
        const uint8_t m = data[i + 1];
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (!frame)
            continue;
        const uint64_t height = uint64_t(data[i + 5]) << 8 | data[i + 6];
        const uint64_t width = uint64_t(data[i + 7]) << 8 | data[i + 8];
        if (width * height > maxPixels)
            return true;
    }
    return false;
}
