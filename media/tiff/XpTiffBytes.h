#pragma once
// The byte-level rules of a TIFF tag block (TIFF 6.0 section 2): the size of
// one element of each field type, and 16- and 32-bit units in the block's
// byte order.  Shared by the block reader and writer and the in-place edits.

#include <cstdint>

// 0 for a type that TIFF 6.0 and EXIF do not define.
inline uint32_t XpTiffElementSize(uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
    }
}

inline uint16_t XpTiffGet16(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

inline uint32_t XpTiffGet32(const uint8_t* p, bool bigEndian)
{
    if (bigEndian)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

inline void XpTiffSet16(uint8_t* p, uint16_t v, bool bigEndian)
{
    p[bigEndian ? 0 : 1] = uint8_t(v >> 8);
    p[bigEndian ? 1 : 0] = uint8_t(v);
}

inline void XpTiffSet32(uint8_t* p, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = uint8_t(v >> (8 * i));
}
