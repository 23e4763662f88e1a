/*
 * Recognises movie containers from their leading bytes and digs recording dates out of them,
 * working on a file the caller has already opened. Reads go to absolute offsets and must be filled
 * completely, so no function depends on where an earlier one left the file. The AVI header rules
 * load one window from the start and check offsets against it, while the other rules walk chunk by
 * chunk or packet by packet, the stream walks up to a fixed limit. Sizes taken from the file are
 * added in 64 bits, so a large 32-bit size cannot wrap an offset.
 */
#include "media/kinds/XpMovieHeaders.h"

#include "platform/files/XpAbstractFile.h"
#include "platform/time/XpDateTime.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace XpMovieHeaders {

namespace {

// Reads exactly `size` bytes at `offset`.
bool ReadAt(XpAbstractFile* file, int64_t offset, void* buffer, uint64_t size)
{
    if (offset < 0 || file->Seek(offset, 0) != XP_OK)
        return false;
    uint64_t done = 0;
    // A short read counts as failure, so a structure cut off by the end of the file is rejected
    // whole.
    return file->Read(buffer, size, &done) == XP_OK && done == size;
}

// A window of bytes read from the start of the stream; every access is
// checked against the bytes it holds, in 64 bits.
class Window
{
public:
    // The whole window must be readable: a file shorter than `size` fails to load, even when the
    // header itself would fit.
    bool Load(XpAbstractFile* file, int64_t offset, size_t size)
    {
        m_bytes.assign(size, 0);
        return ReadAt(file, offset, m_bytes.data(), size);
    }

    bool Has(int64_t offset, int64_t count) const
    {
        // Offsets here are sums of a few 32-bit sizes, so the addition stays far inside 64 bits.
        return offset >= 0 && count >= 0 && offset + count <= int64_t(m_bytes.size());
    }

    bool TagAt(int64_t offset, const char* tag, int64_t length) const
    {
        // The bounds test comes first, so the bytes are not touched when the range falls outside
        // the window.
        return Has(offset, length) && std::memcmp(&m_bytes[size_t(offset)], tag, size_t(length)) == 0;
    }

    // The length stops at the first zero byte. A tag that includes its terminator needs the form
    // with an explicit length.
    bool TagAt(int64_t offset, const char* tag) const { return TagAt(offset, tag, int64_t(std::strlen(tag))); }

    // Little-endian, as RIFF stores its sizes. The value is widened as unsigned, so 0xFFFFFFFF
    // becomes 4294967295 and not -1. On failure `*value` is left alone.
    bool U32At(int64_t offset, int64_t* value) const
    {
        if (!Has(offset, 4))
            return false;
        const uint8_t* p = &m_bytes[size_t(offset)];
        *value = int64_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        return true;
    }

    // These two accessors do not test the offset; call Has for the range first, as ReadAviIditDate
    // does.
    uint8_t operator[](int64_t offset) const { return m_bytes[size_t(offset)]; }
    const uint8_t* Data(int64_t offset) const { return &m_bytes[size_t(offset)]; }

private:
    std::vector<uint8_t> m_bytes;
};

int Bcd(uint8_t b)
{
    // Each half byte is a decimal digit: 0x59 gives 5 * 10 + 9 = 59. Halves above 9 are not
    // refused, so callers mask off flag bits first.
    return (b >> 4) * 10 + (b & 0x0F);
}

// Two digits cover 1995 to 2094: 0x95 gives 1995, 0x08 gives 2008 and 0x94 gives 2094.
int DvYear(uint8_t b)
{
    const int year = Bcd(b);
    return year >= 95 ? year + 1900 : year + 2000;
}

uint32_t LittleU32(const uint8_t* p)
{
    // The bytes are made unsigned before shifting, so a high top byte does not run into a sign
    // bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// RIFF "AVI " with its "hdrl" list and "avih" chunk first.
bool HasAviHeaderList(const Window& w)
{
    // The 32-bit sizes lie between these tags: the "hdrl" list's size at 16 and the "avih" chunk's
    // size at 28. The callers read them from there once this test has passed.
    return w.TagAt(0, "RIFF") && w.TagAt(8, "AVI") && w.TagAt(12, "LIST") && w.TagAt(20, "hdrl") &&
           w.TagAt(24, "avih");
}

// The maker's stream name "VEXA DSC MOVIE" in the "strn" chunk that follows
// the video stream's "strf" and "strd" chunks.
bool HasMakerStreamName(const Window& w, int64_t s)
{
    // `s` is the size of the "avih" chunk. With s = 56 the "strh" size is at 104 and its data
    // starts at 108; a size of 56 then puts "strf" at 164, and a "strf" of 40 bytes puts "strd" at
    // 164 + 8 + 40 = 212.
    int64_t strhSize = 0;
    if (!w.U32At(48 + s, &strhSize))
        return false;
    const int64_t o2 = 52 + s + strhSize;
    int64_t strfSize = 0;
    if (o2 > 996 || !w.TagAt(o2, "strf") || !w.U32At(o2 + 4, &strfSize))
        return false;
    const int64_t o3 = o2 + 8 + strfSize;
    int64_t strdSize = 0;
    if (o3 > 996 || !w.TagAt(o3, "strd") || !w.U32At(o3 + 4, &strdSize))
        return false;
    const int64_t o4 = o3 + 8 + strdSize;
    // The bound leaves room for the 15 bytes of the name, which end at 1000 at the latest.
    if (o4 + 8 > 985 || !w.TagAt(o4, "strn"))
        return false;
    // The fifteenth byte is the terminator, so a longer name that merely begins this way does not
    // match.
    return w.TagAt(o4 + 8, "VEXA DSC MOVIE\0", 15);
}

// The maker's software text in the "INFO" list after "hdrl".
bool HasMakerSoftware(const Window& w)
{
    // `h` counts from offset 20, so the next list starts at 20 + h. Its type, first chunk and text
    // follow at 28, 32 and 40 past `h`.
    int64_t h = 0;
    if (!w.U32At(16, &h) || h + 40 > 980)
        return false;
    // The text is compared up to the blank after the name, so whatever follows it is accepted.
    return w.TagAt(20 + h, "LIST") && w.TagAt(28 + h, "INFO") && w.TagAt(32 + h, "ISFT") &&
           w.TagAt(40 + h, "VEXA DSC MJPEG ", 15);
}

} // namespace

MediaTypeCode ClassifyMpegPackHeader(XpAbstractFile* file)
{
    uint8_t b[5] = {};
    if (!ReadAt(file, 0, b, sizeof b) || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA)
        return XP_MEDIA_UNKNOWN;
    // MPEG-1 packs start 0010, MPEG-2 packs 01: the MPEG-1 bit is tested first.
    if (b[4] & 0x20)
        return XP_MEDIA_MPEG1_PS;
    // For example, a fifth byte of 0x21 has already returned as MPEG-1, while 0x44 has the 0x20
    // bit clear and is MPEG-2.
    if (b[4] & 0x40)
        return XP_MEDIA_MPEG2_PS;
    return XP_MEDIA_UNKNOWN;
}

bool FindTsPacketLayout(XpAbstractFile* file, int* packetSize, int* firstSync)
{
    if (!packetSize || !firstSync)
        return false;
    // The farthest byte looked at below is 575 + 384 = 959, so the window must hold at least 960
    // bytes. A file shorter than the window has no layout.
    std::array<uint8_t, kTsLayoutWindow> b{};
    if (!ReadAt(file, 0, b.data(), b.size()))
        return false;
    for (int i = 0; i <= 575; ++i) {
        if (b[size_t(i)] != 0x47)
            continue;
        *firstSync = i;
        // One sync byte proves little, as 0x47 also occurs in payload; three at equal distance are
        // required. In a time-coded stream whose first sync is at 4, the next are at 196 and 388.
        // The first sync is written before it is confirmed, so it means something only when true
        // is returned.
        if (b[size_t(i + 188)] == 0x47 && b[size_t(i + 376)] == 0x47) {
            *packetSize = 188;
            return true;
        }
        // Time-coded packets of 192 bytes (BDAV, AVCHD).
        if (b[size_t(i + 192)] == 0x47 && b[size_t(i + 384)] == 0x47) {
            *packetSize = 192;
            return true;
        }
    }
    return false;
}

namespace {

// The registration descriptor of a program map section in one packet, by
// ISO/IEC 13818-1; every index is checked against the packet's own size.
MediaTypeCode RegistrationInPacket(const uint8_t* p, int size)
{
    // The 0x40 bit marks a packet in which a section starts; without it there is no pointer byte
    // to follow.
    if (p[0] != 0x47 || !(p[1] & 0x40))
        return XP_MEDIA_UNKNOWN;
    // The packet identifier has 13 bits: 0x41 and 0x00 give 0x100 once the flag bits are masked
    // off.
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    const int control = (p[3] >> 4) & 3;
    // The map is expected on one of two identifiers, without consulting the program association
    // table. Control 1 means payload alone, 3 an adaptation field and then payload; the other
    // values carry no payload.
    if ((pid != 0x81 && pid != 0x100) || (control != 1 && control != 3))
        return XP_MEDIA_UNKNOWN;
    // The adaptation field's length byte is at 4 and does not count itself. A large length can
    // point past the packet, hence the test that follows.
    const int pointer = control == 1 ? 4 : 5 + p[4];
    if (pointer >= size)
        return XP_MEDIA_UNKNOWN;
    // The pointer byte tells how many bytes to skip before the section. The size test comes before
    // the table id is read and also covers the two length bytes at section + 10 and 11.
    const int section = pointer + 1 + p[pointer];
    if (section + 12 > size || p[section] != 2)
        return XP_MEDIA_UNKNOWN;
    const int end = section + 12 + ((p[section + 10] & 0x0F) << 8 | p[section + 11]);
    // The loop ends at the descriptor area or at the packet, whichever is nearer, because a
    // section may continue in the next packet.
    for (int d = section + 12; d + 2 <= end && d + 2 <= size;) {
        const int tag = p[d];
        const int length = p[d + 1];
        if (d + 2 + length > end || d + 2 + length > size)
            break;
        if (tag == 5 && length == 11 && std::memcmp(p + d + 2, "TSHV", 4) == 0)
            return XP_MEDIA_MPEG2_TS_HDV;
        if (tag == 5 && length == 4 && std::memcmp(p + d + 2, "HDMV", 4) == 0)
            return XP_MEDIA_MPEG2_TS_HDMV;
        // Two bytes of tag and length are added to the data, so even an empty descriptor moves the
        // walk on.
        d += 2 + length;
    }
    return XP_MEDIA_UNKNOWN;
}

} // namespace

MediaTypeCode GetTsKind(XpAbstractFile* file)
{
    int packetSize = 0;
    int firstSync = 0;
    if (!FindTsPacketLayout(file, &packetSize, &firstSync))
        return XP_MEDIA_UNKNOWN;
    // Big enough for either layout. In the 192-byte layout the read starts at the sync byte, so
    // its last four bytes are the next packet's time code.
    std::array<uint8_t, 192> packet{};
    // The limit keeps a stream without a known descriptor from being read to its end. The first
    // recognised packet decides.
    for (int64_t position = firstSync; position < kTsKindLimit; position += packetSize) {
        if (!ReadAt(file, position, packet.data(), uint64_t(packetSize)))
            break;
        const MediaTypeCode kind = RegistrationInPacket(packet.data(), packetSize);
        if (kind != XP_MEDIA_UNKNOWN)
            return kind;
    }
    return XP_MEDIA_UNKNOWN;
}

MediaTypeCode ClassifyAvi(XpAbstractFile* file)
{
    Window w;
    if (!w.Load(file, 0, kAviWindow) || !HasAviHeaderList(w))
        return XP_MEDIA_UNKNOWN;
    // `s` is the "avih" size. With s = 56 the stream list is at 88, "strl" at 96, "strh" at 100,
    // the stream type at 108 and its codec at 112.
    int64_t s = 0;
    if (!w.U32At(28, &s) || s + 56 > 996)
        return XP_MEDIA_UNKNOWN;
    if (!w.TagAt(32 + s, "LIST") || !w.TagAt(40 + s, "strl") || !w.TagAt(44 + s, "strh") ||
        !w.TagAt(52 + s, "vids"))
        return XP_MEDIA_UNKNOWN;
    if (w.TagAt(56 + s, "dvsd"))
        return XP_MEDIA_AVI_DV;
    if (!w.TagAt(56 + s, "MJPG") && !w.TagAt(56 + s, "mjpg"))
        return XP_MEDIA_UNKNOWN;
    // Either mark is enough. Motion JPEG without one is left unknown.
    if (HasMakerStreamName(w, s) || HasMakerSoftware(w))
        return XP_MEDIA_AVI_MAKER_MJPEG;
    return XP_MEDIA_UNKNOWN;
}

namespace {

// The "movi" list of a RIFF file: its offset and size.
bool FindMoviList(XpAbstractFile* file, int64_t* listOffset, int64_t* listSize)
{
    uint8_t riff[4] = {};
    if (!ReadAt(file, 4, riff, 4))
        return false;
    const int64_t riffSize = LittleU32(riff);
    // Chunks start after the 12-byte RIFF header. Eight header bytes are added even for an empty
    // chunk, so the walk moves forward.
    for (int64_t offset = 12; offset < riffSize;) {
        uint8_t chunk[12] = {};
        if (!ReadAt(file, offset, chunk, sizeof chunk))
            return false;
        const int64_t size = LittleU32(chunk + 4);
        if (std::memcmp(chunk + 8, "movi", 4) == 0) {
            *listOffset = offset;
            *listSize = size;
            return true;
        }
        offset += 8 + size;
    }
    return false;
}

// The first "00db" chunk (a compressed video frame) of the "movi" list.
bool FindVideoFrame(XpAbstractFile* file, int64_t listOffset, int64_t listSize, int64_t* frameOffset,
                    int64_t* frameSize)
{
    // A list's size counts from its type field at listOffset + 8, while its first chunk comes four
    // bytes later, after "movi".
    for (int64_t offset = listOffset + 12; offset - (listOffset + 8) < listSize;) {
        uint8_t chunk[8] = {};
        if (!ReadAt(file, offset, chunk, sizeof chunk))
            return false;
        const int64_t size = LittleU32(chunk + 4);
        // An empty chunk ends the search.
        if (size == 0)
            return false;
        if (std::memcmp(chunk, "00db", 4) == 0) {
            *frameOffset = offset;
            *frameSize = size;
            return true;
        }
        offset += 8 + size;
    }
    return false;
}

// The recording date and time packs (0x62, 0x63) of one VAUX DIF block, by
// IEC 61834; both must be in the same block.
bool DateInVauxBlock(const uint8_t* block, XpDateTime* out)
{
    // The top three bits hold the DIF block's section type; 010 is VAUX.
    if ((block[0] & 0xE0) != 0x40)
        return false;
    const uint8_t* date = nullptr;
    const uint8_t* time = nullptr;
    // Fifteen packs of five bytes follow a 3-byte block header, so the last one ends at 78 of the
    // 80 bytes. A later pack of the same kind replaces an earlier one.
    for (int pack = 0; pack < 15; ++pack) {
        const uint8_t* p = block + 3 + pack * 5;
        if (p[0] == 0x62)
            date = p;
        else if (p[0] == 0x63)
            time = p;
    }
    if (!date || !time)
        return false;
    // The masks drop flag bits above the BCD digits. Day, month and year are at 2, 3 and 4, so a
    // date pack with 15 07 08 there is 15 July 2008; the time pack holds seconds, minutes and
    // hours in the same places.
    out->SetDateTime(DvYear(date[4]), Bcd(date[3] & 0x1F), Bcd(date[2] & 0x3F), Bcd(time[4] & 0x3F),
                     Bcd(time[3] & 0x7F), Bcd(time[2] & 0x7F));
    return true;
}

} // namespace

bool ReadDvAviDate(XpAbstractFile* file, XpDateTime* out)
{
    int64_t listOffset = 0;
    int64_t listSize = 0;
    int64_t frameOffset = 0;
    int64_t frameSize = 0;
    if (!FindMoviList(file, &listOffset, &listSize) ||
        !FindVideoFrame(file, listOffset, listSize, &frameOffset, &frameSize))
        return false;
    // DIF blocks of 80 bytes follow the chunk's 8-byte header.
    for (int64_t block = 8; block < frameSize + 8; block += 80) {
        uint8_t bytes[80] = {};
        if (!ReadAt(file, frameOffset + block, bytes, sizeof bytes))
            return false;
        if (DateInVauxBlock(bytes, out))
            return true;
    }
    return false;
}

namespace {

// The placeholder at index 0 lets "Jan" be 1. A name that matches nothing also gives 0, and the
// caller leaves that to SetDateTime.
int MonthIndex(const char* name)
{
    static const char* const kMonths[] = {"Dum", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 13; ++i) {
        bool same = true;
        // Three letters are compared without regard to case, so "JUL" and "July" both give 7. The
        // loop stops at the first difference, so it does not read past the end of a shorter name.
        for (int k = 0; k < 3 && same; ++k) {
            char c = name[k];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            char m = kMonths[i][k];
            if (m >= 'A' && m <= 'Z')
                m = char(m - 'A' + 'a');
            same = c == m;
        }
        if (same)
            return i;
    }
    return 0;
}

} // namespace

bool ReadAviIditDate(XpAbstractFile* file, XpDateTime* out)
{
    Window w;
    if (!w.Load(file, 0, kAviWindow) || !HasAviHeaderList(w))
        return false;
    int64_t a = 0;
    int64_t listSize = 0;
    if (!w.U32At(28, &a) || !w.TagAt(32 + a, "LIST") || !w.U32At(36 + a, &listSize))
        return false;
    // The stream list starts at 32 + a, and its contents, `listSize` bytes, after 8 header bytes.
    // The date chunk is expected right after one further list.
    const int64_t t = 40 + a + listSize;
    int64_t nextSize = 0;
    if (!w.TagAt(t, "LIST") || !w.U32At(t + 4, &nextSize))
        return false;
    const int64_t u = t + 8 + nextSize;
    int64_t iditSize = 0;
    // The 34 bytes are the chunk's 8-byte header and its 26 bytes of text; testing them here
    // covers the unchecked accesses below.
    if (!w.TagAt(u, "IDIT") || !w.U32At(u + 4, &iditSize) || iditSize != 26 || !w.Has(u, 34))
        return false;
    if (w[u + 32] != '\n' || w[u + 33] != 0)
        return false;
    // The 26 text bytes, terminated, scanned with field widths that fit.
    char text[27] = {};
    std::memcpy(text, w.Data(u + 8), 26);
    char weekday[27] = {};
    char month[27] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    // "Wed Jul 15 10:20:30 2009" is 24 characters, and the newline and zero tested above make it
    // 26. Fields that do not scan stay 0 and go to SetDateTime that way.
    std::sscanf(text, "%26s %26s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute, &second, &year);
    XpDateTime date;
    if (!date.SetDateTime(year, MonthIndex(month), day, hour, minute, second))
        return false;
    *out = date;
    return true;
}

namespace {

// The "ARI_DATA" record of a private stream: the recording date in bit
// fields of bytes 162 to 166.
bool DateInAriRecord(const uint8_t* r, XpDateTime* out)
{
    if (std::memcmp(r, "ARI_DATA\x01", 9) != 0 || (r[9] & 0xF0) != 0)
        return false;
    // The fields run across byte borders, highest bits first. The bytes 1F 65 DE A5 1E give year
    // 31 * 64 + 25 = 2009, month 4 + 3 = 7, day 15, hour 10, minute 5 * 4 + 0 = 20 and second 30.
    const int year = r[162] << 6 | r[163] >> 2;
    const int month = (r[163] & 3) << 2 | r[164] >> 6;
    const int day = (r[164] >> 1) & 0x1F;
    const int hour = (r[164] & 1) << 4 | r[165] >> 4;
    const int minute = (r[165] & 0x0F) << 2 | r[166] >> 6;
    const int second = r[166] & 0x3F;
    XpDateTime date;
    if (!date.SetDateTime(year, month, day, hour, minute, second))
        return false;
    *out = date;
    return true;
}

} // namespace

bool ReadMpeg2PsDate(XpAbstractFile* file, XpDateTime* out)
{
    uint8_t h[6] = {};
    if (!ReadAt(file, 0, h, sizeof h) || h[0] != 0 || h[1] != 0 || h[2] != 1)
        return false;
    for (int64_t position = 0; position < kMpeg2PsDateLimit;) {
        if (!ReadAt(file, position, h, sizeof h) || h[0] != 0 || h[1] != 0 || h[2] != 1)
            return false;
        const int id = h[3];
        const int64_t length = int64_t(h[4]) << 8 | h[5];
        if (id == 0xBA) {
            // A pack header has no length field: its 14 bytes are stepped over as a fixed size.
            position += 6 + 8;
            continue;
        }
        if (id != 0xBD && id != 0xBF) {
            position += 6 + length;
            continue;
        }
        // The record starts at a different depth in each of the two private streams.
        const int64_t skip = id == 0xBD ? 4 : 60;
        uint8_t record[170] = {};
        if (!ReadAt(file, position + 6 + skip, record, sizeof record))
            return false;
        // The mark is tested before the record is decoded, so a marked record with a refused date
        // ends the search instead of being passed over.
        if (std::memcmp(record, "ARI_DATA\x01", 9) == 0 && (record[9] & 0xF0) == 0)
            return DateInAriRecord(record, out);
        // A packet shorter than what was read is not stepped back into.
        const int64_t rest = length - skip - 170;
        // For id 0xBD and length 1000 the rest is 1000 - 4 - 170 = 826, and the step of 6 + 4 +
        // 170 + 826 equals 6 + length.
        position += 6 + skip + 170 + (rest > 0 ? rest : 0);
    }
    return false;
}

bool ReadHdvTsDate(XpAbstractFile* file, XpDateTime* out)
{
    uint8_t p[188] = {};
    if (!ReadAt(file, 0, p, sizeof p))
        return false;
    // The first sync byte within one packet's length sets the start; without one the walk begins
    // at 188.
    int64_t position = 188;
    for (int i = 0; i < 188; ++i) {
        if (p[i] == 0x47) {
            position = i;
            break;
        }
    }
    for (; position < kHdvTsDateLimit; position += 188) {
        if (!ReadAt(file, position, p, sizeof p))
            return false;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const int control = (p[3] >> 4) & 3;
        // Packets that do not match are passed in steps of 188, with no new search for the sync
        // byte.
        if (p[0] != 0x47 || pid != 0x811 || (control != 1 && control != 3))
            continue;
        const int payload = control == 1 ? 4 : 5 + p[4];
        // The PES header, 6 bytes, and the 43 date bytes must lie inside the
        // packet; an adaptation field that pushes them out passes the packet.
        if (payload + 6 + 43 > 188)
            continue;
        const uint8_t* pes = p + payload;
        // The date sits in a private stream 2 packet that begins in this transport packet.
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != 0xBF)
            continue;
        const uint8_t* data = pes + 6;
        if (data[0] != 0x44 || data[1] != 0x39)
            continue;
        // Index 42 is the highest used, which is where the 43 bytes tested above come from. Day,
        // month and year are at 36 to 38, and seconds, minutes and hours at 40 to 42, in the same
        // BCD form as the DV packs.
        out->SetDateTime(DvYear(data[38]), Bcd(data[37] & 0x1F), Bcd(data[36] & 0x3F), Bcd(data[42] & 0x3F),
                         Bcd(data[41] & 0x7F), Bcd(data[40] & 0x7F));
        return true;
    }
    return false;
}

} // namespace XpMovieHeaders
