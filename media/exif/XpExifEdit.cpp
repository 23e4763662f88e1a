/*
 * Overwrites single tag values of a TIFF/EXIF block directly in a stream, without building tag
 * objects. Each edit reads the header at base for the byte order and IFD0, follows pointer entries
 * from directory to directory with FindEntry, and writes either into the entry itself or to the
 * place its offset names. The orientation and date-time edits may touch several directories, so
 * they collect PendingWrites in a Walk and commit them after the walk has been judged; the others
 * write once, as their last step. Whether an absent tag is success or XP_E_MISSING differs between
 * the edits.
 */
#include "media/exif/XpExifEdit.h"

#include "media/exif/XpExifValues.h"
#include "media/tiff/XpTiffBytes.h"
#include "media/tiff/XpTiffStreamAccess.h"
#include "media/tiff/XpTiffTagManager.h"

#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace {

enum : uint16_t {
    kTagOrientation = 274,
    kTagDateTime = 306,
    kTagSubIFDs = 330,
    kTagExifIFD = 34665,
    kTagGpsIFD = 34853,
    kTagMakerNote = 37500,
    kTagColorSpace = 40961,
    kTagMakerNoteSubIFD = 45096,
    kTagPreviewOffset = 136,
    kTagMakerNote8194 = 8194,
    kTagDateTimeOriginal = 36867,
    kTagDateTimeDigitized = 36868,
};

enum : uint16_t { kShort = 3,
                  kAscii = 2,
                  kLong = 4,
                  kUndefined = 7,
                  kIfd = 13 };

constexpr uint32_t kDateTextBytes = 20; // 19 characters and a NUL
// Bounds the buffer that RemoveGPSPointerInFile allocates: 12 * 1000 + 6 = 12006 bytes at most.
constexpr uint32_t kMaxGpsRemovalEntries = 1000;
constexpr int kMaxSubIfdDepth = 16;
const char kMakerNoteHeader[10] = {'V', 'E', 'X', 'A', ' ', 'D', 'S', 'C', ' ', 0};

// Two ways to reach a hit. value is the position of data stored elsewhere in the block; for data
// held inside the entry it is no position at all, and index must go through ValueField instead.
struct Found
{
    int64_t value = 0;  // base + the value field
    uint32_t index = 0; // entry index in its directory
};

// One write that an edit has decided on; edits collect them and write only
// once every check has passed.
struct PendingWrite
{
    int64_t position;
    std::vector<uint8_t> bytes;
};

// A short write is an error even when the stream reports success. Bytes written before the failure
// stay in the file.
[[nodiscard]] XpResult WriteAt(XpAbstractFile* stream, int64_t position, const void* data, uint64_t size)
{
    if (XpResult r = stream->Seek(position, 0))
        return r;
    uint64_t done = 0;
    if (XpResult r = stream->Write(data, size, &done))
        return r;
    return done == size ? XP_OK : XP_E_FAIL;
}

// Writes in the order collected and stops at the first failure, without undoing earlier writes.
// Everything that can be checked must therefore be checked before this call.
[[nodiscard]] XpResult Commit(XpAbstractFile* stream, const std::vector<PendingWrite>& writes)
{
    for (const PendingWrite& w : writes) {
        if (XpResult r = WriteAt(stream, w.position, w.bytes.data(), w.bytes.size()))
            return r;
    }
    return XP_OK;
}

// The header at base: block byte order and IFD0's absolute position.
bool ReadHeader(XpAbstractFile* stream, int64_t base, bool& bigEndian, int64_t& ifd0)
{
    if (!stream || base < 0 || stream->Seek(base, 0) != XP_OK)
        return false;
    // The manager serves only to parse the header and is then dropped. ReadTiffHeader is given no
    // position, so the seek to base has to come first.
    XpTiffTagManager probe;
    if (!probe.ReadTiffHeader(stream, &ifd0))
        return false;
    bigEndian = probe.IsBigEndian();
    return true;
}

// Header check plus room for IFD0's entry count.
bool ReadHeaderWithIfd0(XpAbstractFile* stream, int64_t base, bool& bigEndian, int64_t& ifd0)
{
    // RotateOrientationInFile and WriteDateTimeInFile call plain ReadHeader instead, because their
    // step functions repeat this size test for each directory they visit.
    return ReadHeader(stream, base, bigEndian, ifd0) && XpTiffStreamSize(stream) > uint64_t(ifd0) + 2;
}

// Scans the entries in file order and returns the first that passes every test. A matching tag
// with the wrong type, count or range does not end the search, so a later duplicate can still win.
// An alternativeType of 0 means there is none. An entry that cannot be read in full ends the
// search with false.
bool FindEntry(XpAbstractFile* stream, int64_t directory, bool be, int64_t base, uint16_t tag, uint16_t type,
               uint16_t alternativeType, uint32_t minimumCount, uint32_t maximumCount, bool skipRangeTest, Found& found)
{
    const uint16_t n = ReadIfdEntryCount(stream, directory, be);
    const uint64_t size = XpTiffStreamSize(stream);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t raw[12];
        if (XpTiffReadAt(stream, directory + 2 + 12 * int64_t(i), raw, 12) != 12)
            return false;
        const uint16_t t = XpTiffGet16(raw + 2, be);
        const uint32_t count = XpTiffGet32(raw + 4, be);
        const uint32_t value = XpTiffGet32(raw + 8, be);
        if (XpTiffGet16(raw, be) != tag)
            continue;
        // The whole value, not just its first byte, must be inside the file.
        const uint64_t end = uint64_t(base) + value + uint64_t(count) * XpTiffElementSize(t);
        // The sums are 64-bit, so a huge count cannot wrap around. Callers skip this test when the
        // value lies in the entry itself: a big-endian SHORT 1 reads here as 65536, which would
        // fail as an offset in a small file.
        if (!skipRangeTest && (uint64_t(base) + value >= size || end > size))
            continue;
        if (count < minimumCount || count > maximumCount)
            continue;
        if (t != type && (alternativeType == 0 || t != alternativeType))
            continue;
        found.value = base + int64_t(value);
        found.index = i;
        return true;
    }
    return false;
}

// Skips the 2-byte entry count and the 8 bytes of tag, type and count that precede the value
// field. Index 0 gives directory + 10, index 2 gives directory + 34.
int64_t ValueField(int64_t directory, uint32_t index)
{
    return directory + 12 * int64_t(index) + 10;
}

// The next-directory link after the entries, as an absolute position or 0.
int64_t NextDirectory(XpAbstractFile* stream, int64_t directory, bool be, int64_t base)
{
    // With n = 2 the link is at directory + 26. An unreadable link counts as the end of the chain,
    // and the position returned is not range-checked here; the step functions do that.
    const uint16_t n = ReadIfdEntryCount(stream, directory, be);
    uint8_t link[4];
    if (XpTiffReadAt(stream, directory + 2 + 12 * int64_t(n), link, 4) != 4)
        return 0;
    const uint32_t offset = XpTiffGet32(link, be);
    return offset ? base + int64_t(offset) : 0;
}

// The buffer starts zeroed and takes at most 19 characters, so the last byte is always NUL and the
// size always matches the count of 20 that FindEntry demands.
std::vector<uint8_t> DateBytes(const XpStringT<char>& text)
{
    std::vector<uint8_t> bytes(kDateTextBytes, 0);
    std::memcpy(bytes.data(), text.GetString(), std::min<size_t>(size_t(text.GetLength()), kDateTextBytes - 1));
    return bytes;
}

// State shared by the steps of one edit. visited holds absolute directory positions; callers test
// it before following a link, which stops directories that point back at each other from being
// walked again.
struct Walk
{
    XpAbstractFile* stream;
    int64_t base;
    bool be;
    std::vector<PendingWrite> writes;
    std::set<int64_t> visited;
};

// EXIF orientations without mirroring, a quarter turn apart.
constexpr uint16_t kOrientationCycle[4] = {1, 8, 3, 6};

// A value outside the cycle, mirrored orientations included, counts as place 0, so turning it
// starts from orientation 1.
int CyclePlace(uint16_t orientation)
{
    for (int i = 0; i < 4; ++i) {
        if (kOrientationCycle[i] == orientation)
            return i;
    }
    return 0;
}

// Plans the orientation write for one directory, then recurses into its SubIFD. The result speaks
// for this directory alone, while writes planned for the SubIFD stay in walk either way. next is
// set only on success.
[[nodiscard]] XpResult OrientationStep(Walk& walk, int64_t position, int rotation, bool absolute, int64_t& next, int depth)
{
    next = 0;
    walk.visited.insert(position);
    if (XpTiffStreamSize(walk.stream) <= uint64_t(position) + 2)
        return XP_E_BAD_FORMAT;
    XpResult result = XP_E_MISSING;
    Found found;
    if (FindEntry(walk.stream, position, walk.be, walk.base, kTagOrientation, kShort, 0, 1, 1, true, found)) {
        const int64_t field = ValueField(position, found.index);
        uint16_t current = 1;
        // With absolute the stored value is not read: current stays 1, so rotation alone picks the
        // result, 0 giving 1 and 1 giving 8.
        if (!absolute) {
            uint8_t raw[2];
            if (XpTiffReadAt(walk.stream, field, raw, 2) != 2)
                return XP_E_END_OF_DATA;
            current = XpTiffGet16(raw, walk.be);
        }
        // Any rotation, negative ones too, lands inside the cycle.
        const int place = ((CyclePlace(current) + rotation % 4) % 4 + 4) % 4;
        // From orientation 1 a rotation of -1 gives place 3, so 6 is written; from 6 a rotation of
        // 5 gives 3 + 1, wrapped to place 0, so 1 is written. Two bytes suffice because a SHORT
        // fills the start of the value field in both byte orders.
        PendingWrite w{field, std::vector<uint8_t>(2)};
        XpTiffSet16(w.bytes.data(), kOrientationCycle[place], walk.be);
        walk.writes.push_back(std::move(w));
        result = XP_OK;
    }
    // Only a count of 1 is followed. With more, the field would hold the position of a list of
    // offsets, not of a directory.
    if (FindEntry(walk.stream, position, walk.be, walk.base, kTagSubIFDs, kLong, kIfd, 1, 1, false, found) &&
        depth < kMaxSubIfdDepth && !walk.visited.count(found.value)) {
        int64_t ignored = 0;
        // A sub-IFD without an orientation, or a broken one, leaves this
        // directory's answer.
        XpIgnoreResult(OrientationStep(walk, found.value, rotation, absolute, ignored, depth + 1));
    }
    // Returning before next is set means that IFD1 is not visited when IFD0 has no orientation.
    if (result != XP_OK)
        return result;
    next = NextDirectory(walk.stream, position, walk.be, walk.base);
    return XP_OK;
}

// Twenty characters never fit the 4-byte value field, so the text is at the entry's offset and
// found.value is the place to write, with the range test on.
[[nodiscard]] XpResult DateTimeStep(Walk& walk, int64_t position, const std::vector<uint8_t>& text, int64_t& next)
{
    next = 0;
    walk.visited.insert(position);
    if (XpTiffStreamSize(walk.stream) <= uint64_t(position) + 2)
        return XP_E_BAD_FORMAT;
    Found found;
    if (!FindEntry(walk.stream, position, walk.be, walk.base, kTagDateTime, kAscii, 0, kDateTextBytes,
                   kDateTextBytes, false, found))
        return XP_E_MISSING;
    walk.writes.push_back({found.value, text});
    next = NextDirectory(walk.stream, position, walk.be, walk.base);
    return XP_OK;
}

// Runs an edit step over IFD0 and, when IFD0 links to one, over IFD1; IFD1
// without the entry is no failure.
template <class Step>
[[nodiscard]] XpResult StepIfd0AndIfd1(Walk& walk, int64_t ifd0, Step step)
{
    // step must set next to 0 or to an absolute position. An IFD1 failure other than XP_E_MISSING
    // replaces the success of IFD0, so the caller drops all planned writes. The link after IFD1 is
    // ignored.
    int64_t next = 0;
    XpResult result = step(ifd0, next);
    if (next != 0 && !walk.visited.count(next)) {
        int64_t ignored = 0;
        const XpResult ifd1 = step(next, ignored);
        if (ifd1 != XP_OK && ifd1 != XP_E_MISSING)
            result = ifd1;
    }
    return result;
}

// The EXIF directory that IFD0 points at: XP_E_BAD_FORMAT without a valid
// header, XP_E_MISSING without the pointer.
[[nodiscard]] XpResult FindExifIfd(XpAbstractFile* stream, int64_t base, bool& be, Found& exif)
{
    int64_t ifd0 = 0;
    if (!ReadHeaderWithIfd0(stream, base, be, ifd0))
        return XP_E_BAD_FORMAT;
    if (!FindEntry(stream, ifd0, be, base, kTagExifIFD, kLong, kIfd, 1, 1, false, exif))
        return XP_E_MISSING;
    return XP_OK;
}

// The maker note's position and whether it opens with the maker's header
// of version 0 or below; read errors come back as the result.
struct MakerNote
{
    int64_t position = 0;
    bool hasHeader = false;
    // Implies hasHeader; a note without the header never counts as newer.
    bool newerVersion = false;
};

// An absent note is XP_OK with present false, which lets callers tell it from a read error.
[[nodiscard]] XpResult LocateMakerNote(XpAbstractFile* stream, int64_t base, bool be, int64_t exif, MakerNote& note, bool& present)
{
    Found found;
    // A count of at least 5 ensures the note is stored at an offset and not inside the entry.
    present = FindEntry(stream, exif, be, base, kTagMakerNote, kUndefined, 0, 5, 65536, false, found);
    if (!present)
        return XP_OK;
    note.position = found.value;
    uint8_t header[12];
    if (XpTiffReadAt(stream, note.position, header, 12) != 12)
        return XP_E_END_OF_DATA;
    note.hasHeader = std::memcmp(header, kMakerNoteHeader, sizeof kMakerNoteHeader) == 0;
    // The byte is taken as signed: 0x01 is newer, while 0xFF is -1 and is not.
    note.newerVersion = note.hasHeader && static_cast<int8_t>(header[10]) > 0;
    return XP_OK;
}

} // namespace

// An unreadable directory and an empty one both give 0, so loops over the entries simply do not
// run.
uint16_t ReadIfdEntryCount(XpAbstractFile* stream, int64_t position, bool bigEndian)
{
    uint8_t raw[2];
    if (!stream || XpTiffReadAt(stream, position, raw, 2) != 2)
        return 0;
    return XpTiffGet16(raw, bigEndian);
}

int64_t FindIfdEntryInFile(XpAbstractFile* stream, int64_t directoryPosition, bool bigEndian, int64_t base,
                           uint16_t tag, uint16_t type, uint16_t alternativeType, uint32_t minimumCount,
                           uint32_t maximumCount, bool skipRangeTest, uint32_t* index)
{
    Found found;
    if (!stream || !FindEntry(stream, directoryPosition, bigEndian, base, tag, type, alternativeType, minimumCount,
                              maximumCount, skipRangeTest, found))
        return 0;
    if (index)
        *index = found.index;
    return found.value;
}

XpResult RotateOrientationInFile(XpAbstractFile* stream, int64_t base, int rotation, bool absolute)
{
    bool be = false;
    int64_t ifd0 = 0;
    if (!ReadHeader(stream, base, be, ifd0))
        return XP_E_BAD_FORMAT;
    Walk walk{stream, base, be, {}, {}};
    const XpResult result = StepIfd0AndIfd1(walk, ifd0, [&](int64_t position, int64_t& next) {
        return OrientationStep(walk, position, rotation, absolute, next, 0);
    });
    // An IFD0 without orientation still turns its SubIFD; other failures
    // leave the file untouched.
    if (result != XP_OK && result != XP_E_MISSING)
        return result;
    // XP_E_MISSING gets this far too, so that result can come back although a SubIFD was changed.
    if (XpResult r = Commit(stream, walk.writes))
        return r;
    return result;
}

XpResult WriteDateTimeInFile(XpAbstractFile* stream, int64_t base, const XpDateTime& date, bool setFileTime)
{
    const XpStringT<char> text = FormatExifDateTime(date);
    if (text.IsEmpty())
        return XP_E_BAD_PARAMETER;
    bool be = false;
    int64_t ifd0 = 0;
    if (!ReadHeader(stream, base, be, ifd0))
        return XP_E_BAD_FORMAT;
    const std::vector<uint8_t> bytes = DateBytes(text);
    Walk walk{stream, base, be, {}, {}};
    const XpResult result = StepIfd0AndIfd1(
        walk, ifd0, [&](int64_t position, int64_t& next) { return DateTimeStep(walk, position, bytes, next); });
    // Unlike the rotation, a missing entry in IFD0 ends the edit here with nothing written.
    if (result != XP_OK)
        return result;
    if (XpResult r = Commit(stream, walk.writes))
        return r;
    if (setFileTime)
        // The edit is in place; a date that cannot be kept costs no picture data.
        XpIgnoreResult(stream->SetTimes(nullptr, &date, nullptr));
    return XP_OK;
}

// A missing EXIF directory or date entry is XP_OK with nothing written, so success does not prove
// that the date was stored.
XpResult WriteExifDate(XpAbstractFile* stream, int64_t base, uint16_t tag, const XpDateTime& date)
{
    const XpStringT<char> text = FormatExifDateTime(date);
    if (text.IsEmpty())
        return XP_E_BAD_PARAMETER;
    bool be = false;
    Found exif, value;
    if (const XpResult r = FindExifIfd(stream, base, be, exif))
        return r == XP_E_MISSING ? XP_OK : r;
    if (!FindEntry(stream, exif.value, be, base, tag, kAscii, 0, kDateTextBytes, kDateTextBytes, false, value))
        return XP_OK;
    const std::vector<uint8_t> bytes = DateBytes(text);
    return WriteAt(stream, value.value, bytes.data(), bytes.size());
}

XpResult WriteExifDateTimeOriginal(XpAbstractFile* stream, int64_t base, const XpDateTime& date)
{
    return WriteExifDate(stream, base, kTagDateTimeOriginal, date);
}

XpResult WriteExifDateTimeDigitized(XpAbstractFile* stream, int64_t base, const XpDateTime& date)
{
    return WriteExifDate(stream, base, kTagDateTimeDigitized, date);
}

XpResult WriteColorSpaceInFile(XpAbstractFile* stream, int64_t base, uint16_t value)
{
    bool be = false;
    Found exif, entry;
    if (const XpResult r = FindExifIfd(stream, base, be, exif))
        return r == XP_E_MISSING ? XP_OK : r;
    // A single SHORT lies inside the entry, hence no range test and a write through ValueField.
    if (!FindEntry(stream, exif.value, be, base, kTagColorSpace, kShort, 0, 1, 1, true, entry))
        return XP_OK;
    uint8_t raw[2];
    XpTiffSet16(raw, value, be);
    return WriteAt(stream, ValueField(exif.value, entry.index), raw, 2);
}

XpResult WriteMakerNotePreviewOffset(XpAbstractFile* stream, int64_t base, uint32_t value)
{
    bool be = false;
    Found exif, sub, entry;
    if (const XpResult r = FindExifIfd(stream, base, be, exif))
        return r == XP_E_MISSING ? XP_OK : r;
    MakerNote note;
    bool present = false;
    if (XpResult r = LocateMakerNote(stream, base, be, exif.value, note, present))
        return r;
    if (!present || !note.hasHeader || note.newerVersion)
        return XP_OK;
    // The note's directory follows its 12 header bytes. Offsets inside it are still resolved
    // against base, not against the start of the note.
    const int64_t directory = note.position + 12;
    if (!FindEntry(stream, directory, be, base, kTagMakerNoteSubIFD, kLong, kIfd, 1, 1, false, sub))
        return XP_OK;
    if (!FindEntry(stream, sub.value, be, base, kTagPreviewOffset, kLong, 0, 1, 1, true, entry))
        return XP_OK;
    uint8_t raw[4];
    XpTiffSet32(raw, value, be);
    return WriteAt(stream, ValueField(sub.value, entry.index), raw, 4);
}

// value is input when write is true and output otherwise. Here a missing directory, note or entry
// is reported as XP_E_MISSING, unlike in the write-only edits above.
XpResult AccessMakerNoteTag8194(XpAbstractFile* stream, int64_t base, bool write, uint32_t& value)
{
    bool be = false;
    Found exif, entry;
    if (const XpResult r = FindExifIfd(stream, base, be, exif))
        return r;
    MakerNote note;
    bool present = false;
    if (XpResult r = LocateMakerNote(stream, base, be, exif.value, note, present))
        return r;
    if (!present)
        return XP_E_MISSING;
    // A newer note is left alone, and value keeps what the caller passed in even though the result
    // is XP_OK.
    if (note.newerVersion)
        return XP_OK;
    const int64_t directory = note.hasHeader ? note.position + 12 : note.position;
    if (!FindEntry(stream, directory, be, base, kTagMakerNote8194, kLong, 0, 1, 1, true, entry))
        return XP_E_MISSING;
    const int64_t field = ValueField(directory, entry.index);
    uint8_t raw[4];
    if (write) {
        XpTiffSet32(raw, value, be);
        return WriteAt(stream, field, raw, 4);
    }
    if (XpTiffReadAt(stream, field, raw, 4) != 4)
        return XP_E_END_OF_DATA;
    value = XpTiffGet32(raw, be);
    return XP_OK;
}

XpResult RemoveGPSPointerInFile(XpAbstractFile* stream, int64_t base)
{
    bool be = false;
    int64_t ifd0 = 0;
    if (!ReadHeaderWithIfd0(stream, base, be, ifd0))
        return XP_E_BAD_FORMAT;
    const uint32_t n = ReadIfdEntryCount(stream, ifd0, be);
    if (n > kMaxGpsRemovalEntries)
        return XP_E_BAD_FORMAT;
    if (n == 0)
        return XP_OK;
    // Two bytes of count, 12 for each entry and 4 for the link: 42 bytes for three entries.
    const uint64_t bytes = 12 * uint64_t(n) + 6;
    // The whole directory, with its link, must be inside the file: what is
    // written back is exactly what was read.
    if (uint64_t(ifd0) + bytes > XpTiffStreamSize(stream))
        return XP_E_BAD_FORMAT;
    std::unique_ptr<uint8_t[]> directory(new (std::nothrow) uint8_t[bytes]);
    if (!directory)
        return XP_E_OUT_OF_MEMORY;
    if (XpResult r = stream->Seek(ifd0, 0))
        return r;
    uint64_t done = 0;
    if (XpResult r = stream->Read(directory.get(), bytes, &done))
        return r;
    if (done != bytes)
        return XP_E_END_OF_DATA;

    uint32_t count = n;
    // Going from the last entry to the first means that what moves down has already been examined,
    // so adjacent GPS entries are all found.
    for (uint32_t i = n; i-- > 0;) {
        uint8_t* entry = directory.get() + 2 + 12 * i;
        if (XpTiffGet16(entry, be) != kTagGpsIFD)
            continue;
        // Later entries and the 4-byte link move down over it.
        const uint64_t tail = 12 * uint64_t(count - 1 - i) + 4;
        // With three entries and GPS at index 1, tail is 12 * 1 + 4 = 16: entry 2 and the link
        // move down 12 bytes, and the link ends up right after the two remaining entries.
        std::memmove(entry, entry + 12, tail);
        --count;
    }
    if (count == n)
        return XP_OK;
    // The count must shrink with the entries, or the link would be read from the wrong place. All
    // the bytes are written back, so the file keeps its size and the freed end is merely unused.
    XpTiffSet16(directory.get(), uint16_t(count), be);
    return WriteAt(stream, ifd0, directory.get(), bytes);
}
