#include "plugins/ParseMP4/Mp4BoxWalker.h"

#include <cstring>

namespace Mp4 {

namespace {

constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t BigEndian64(const uint8_t* p)
{
    return uint64_t(BigEndian32(p)) << 32 | BigEndian32(p + 4);
}

// One box: its type and the byte range of its payload.
struct Box
{
    uint32_t type = 0;
    uint64_t begin = 0; // first byte of the box header
    uint64_t payload = 0;
    uint64_t end = 0;
};

// Reads the box header at `offset` inside [offset, limit).  Size 0 extends the
// box to the limit, size 1 announces a 64-bit size (ISO/IEC 14496-12, 4.2).
bool ReadBoxHeader(ByteSource& source, uint64_t offset, uint64_t limit, Box* box)
{
    if (limit < offset || limit - offset < 8)
        return false;
    uint8_t header[16];
    if (!source.ReadAt(offset, header, 8))
        return false;
    uint64_t size = BigEndian32(header);
    uint64_t headerSize = 8;
    if (size == 1) {
        if (limit - offset < 16 || !source.ReadAt(offset + 8, header + 8, 8))
            return false;
        size = BigEndian64(header + 8);
        headerSize = 16;
    } else if (size == 0) {
        size = limit - offset;
    }
    if (size < headerSize || size > limit - offset)
        return false;
    box->type = BigEndian32(header + 4);
    box->begin = offset;
    box->payload = offset + headerSize;
    box->end = offset + size;
    return true;
}

// Finds the first box of `type` among the children of [begin, end).
bool FindChild(ByteSource& source, uint64_t begin, uint64_t end, uint32_t type, Box* found)
{
    uint64_t offset = begin;
    for (int count = 0; count < kMaxBoxesPerLevel && offset < end; ++count) {
        Box box;
        if (!ReadBoxHeader(source, offset, end, &box))
            return false;
        if (box.type == type) {
            *found = box;
            return true;
        }
        offset = box.end; // every box is at least 8 bytes, so this advances
    }
    return false;
}

// Follows a path of box types from the top level, one level per entry.
bool FindPath(ByteSource& source, const uint32_t* path, int depth, Box* found)
{
    if (depth <= 0 || depth > kMaxDepth)
        return false;
    uint64_t begin = 0;
    uint64_t end = source.Size();
    Box box;
    for (int level = 0; level < depth; ++level) {
        if (!FindChild(source, begin, end, path[level], &box))
            return false;
        begin = box.payload;
        end = box.end;
    }
    *found = box;
    return true;
}

bool Is3gppBrand(uint32_t brand)
{
    const uint32_t prefix = brand & 0xFFFFFF00u;
    return prefix == (FourCC("3gp ") & 0xFFFFFF00u) || prefix == (FourCC("3g2 ") & 0xFFFFFF00u);
}

} // namespace

bool MemorySource::ReadAt(uint64_t offset, void* buffer, size_t count)
{
    if (offset > m_size || count > m_size - offset)
        return false;
    std::memcpy(buffer, m_data + offset, count);
    return true;
}

FormatKind GetFormatKind(ByteSource& source)
{
    // The file type box comes first in a conforming file (4.3).
    Box ftyp;
    if (!ReadBoxHeader(source, 0, source.Size(), &ftyp) || ftyp.type != FourCC("ftyp"))
        return kNotMp4;
    uint8_t brand[4];
    if (ftyp.end - ftyp.payload < 4 || !source.ReadAt(ftyp.payload, brand, 4))
        return kNotMp4;
    return Is3gppBrand(BigEndian32(brand)) ? k3gpp : kMp4;
}

bool GetMovieCreationTime(ByteSource& source, uint64_t* secondsSince1904)
{
    static constexpr uint32_t path[] = {FourCC("moov"), FourCC("mvhd")};
    Box mvhd;
    if (!FindPath(source, path, 2, &mvhd))
        return false;
    // Full box: version and flags, then creation_time of 32 bits (version 0)
    // or 64 bits (version 1) (8.2.2).
    uint8_t fields[12];
    const uint64_t available = mvhd.end - mvhd.payload;
    if (available < 8 || !source.ReadAt(mvhd.payload, fields, 8))
        return false;
    uint64_t created = 0;
    if (fields[0] == 1) {
        if (available < 12 || !source.ReadAt(mvhd.payload, fields, 12))
            return false;
        created = BigEndian64(fields + 4);
    } else if (fields[0] == 0) {
        created = BigEndian32(fields + 4);
    } else {
        return false;
    }
    if (created == 0)
        return false;
    *secondsSince1904 = created;
    return true;
}

CivilTime CivilFromSeconds1904(uint64_t seconds)
{
    // Days from 1904-01-01 to 1970-01-01.
    constexpr int64_t kEpochShiftDays = 24107;
    const uint64_t days1904 = seconds / 86400;
    const uint64_t secondOfDay = seconds % 86400;
    // Days since 1970 to a civil date (H. Hinnant's algorithm); 2^64 seconds
    // is about 2.1e14 days, far inside int64.
    int64_t z = int64_t(days1904) - kEpochShiftDays + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    CivilTime t;
    t.year = uint16_t(year > 65535 ? 65535 : year);
    t.month = uint16_t(month);
    t.day = uint16_t(day);
    t.hour = uint16_t(secondOfDay / 3600);
    t.minute = uint16_t(secondOfDay / 60 % 60);
    t.second = uint16_t(secondOfDay % 60);
    return t;
}

} // namespace Mp4
