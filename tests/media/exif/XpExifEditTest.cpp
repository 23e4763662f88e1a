/*
 * Exercises the functions that change EXIF values in place inside a TIFF block. The tests lay out
 * directories with TiffBlockBuilder and mostly wrap the built bytes in a Block, so the TIFF header
 * does not sit at position 0 and an edit that forgets the base goes wrong. After the edit they
 * read the raw bytes through Field(), or load the block again with XpTiffTagManager. A second
 * concern runs through the tests: an edit keeps the size of the block, and a refused edit leaves
 * its bytes exactly as they were.
 */
#include "media/exif/XpExifEdit.h"
#include "media/tiff/XpTiffTagManager.h"
#include "media/support/TiffBlockBuilder.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

using testing_tiff::TiffBlockBuilder;

namespace {

// A block in memory after `prefix` bytes of other data, as in a JPEG file.
struct Block
{
    std::vector<uint8_t> bytes;
    int64_t base = 0;
    mutable XpMemoryFile stream;

    Block(const std::vector<uint8_t>& block, size_t prefix = 6)
    {
        // The filler is not zero, so an offset wrongly taken from the start of the stream meets
        // 0xEE bytes and not something that could pass for an empty field.
        bytes.assign(prefix, 0xEE);
        bytes.insert(bytes.end(), block.begin(), block.end());
        // Offsets inside a TIFF block count from its header, so the edits need this position added
        // to every offset they follow. With the default prefix the header is at 6.
        base = int64_t(prefix);
        EXPECT_EQ(XP_OK, stream.Open(1));
        uint64_t done = 0;
        EXPECT_EQ(XP_OK, stream.Write(bytes.data(), bytes.size(), &done));
    }
    // A copy, so a snapshot taken before an edit does not change with the stream and the two can
    // be compared afterwards.
    std::vector<uint8_t> Now() const { return {stream.GetBuffer(), stream.GetBuffer() + stream.GetSize()}; }
    // Reads the low byte first, so it fits little-endian blocks. The shift binds tighter than the
    // OR: bytes 08 00 give 8.
    uint16_t Short(size_t at) const { return uint16_t(stream.GetBuffer()[at] | stream.GetBuffer()[at + 1] << 8); }
};

// The absolute position of the value field of entry `index` of `directory`.
size_t Field(TiffBlockBuilder& b, int directory, int index, size_t prefix = 6)
{
    // A directory starts with a 2-byte entry count, then come entries of 12 bytes whose value
    // field begins at byte 8. For a directory at offset 8, entry 1 gives 6 + 8 + 2 + 12 + 8 = 36.
    // The prefix must match the one the Block was made with.
    return prefix + b.OffsetOf(directory) + 2 + 12 * size_t(index) + 8;
}

TEST(XpExifEdit, RotationSteps)
{
    struct Case
    {
        uint16_t current;
        int rotation;
        bool absolute;
        uint16_t written;
    };
    // A step of +1 walks the cycle 1, 8, 3, 6 and back to 1, and counts beyond a full turn wrap: 7
    // acts as 3, so 3 goes to 6, 1, 8, and -6 acts as 2, so 8 goes to 3, 6. An absolute rotation
    // starts from 1 whatever is stored, so three steps end at 6. The mirrored value 2 is treated
    // like 1 and becomes 8.
    const Case cases[] = {
        {1, 1, false, 8},
        {8, 1, false, 3},
        {6, 1, false, 1},
        {3, 2, false, 1},
        {6, 0, true, 1},
        {2, 1, false, 8},
        {1, -1, false, 6},
        {3, 7, false, 8},
        {8, -6, false, 6},
        {6, 3, true, 6},
    };
    for (const Case& c : cases) {
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        // An unrelated entry in front puts the orientation at index 1, so the edit has to find it
        // by its tag and not by its place.
        b.Short(ifd0, 256, 640);
        b.Short(ifd0, 274, c.current);
        Block block(b.Build());
        EXPECT_EQ(RotateOrientationInFile(&block.stream, block.base, c.rotation, c.absolute), XP_OK);
        EXPECT_EQ(block.Short(Field(b, ifd0, 1)), c.written)
            << c.current << " by " << c.rotation << (c.absolute ? " absolute" : "");
    }
}

TEST(XpExifEdit, RotationAcrossDirectories)
{
    { // IFD1 without orientation: IFD0 alone turns.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int ifd1 = b.AddDirectory();
        b.Short(ifd0, 274, 1);
        b.Short(ifd1, 259, 6);
        b.Next(ifd0, ifd1);
        Block block(b.Build());
        const std::vector<uint8_t> before = block.Now();
        EXPECT_EQ(RotateOrientationInFile(&block.stream, block.base, 1, false), XP_OK);
        EXPECT_EQ(block.Short(Field(b, ifd0, 0)), 8);
        // The turn overwrites an existing value, so nothing may be added for the IFD1 that lacks
        // the tag.
        EXPECT_EQ(block.Now().size(), before.size());
    }
    { // IFD0 without orientation: 0x8601, IFD1 untouched, its SubIFD turned.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int sub = b.AddDirectory();
        const int ifd1 = b.AddDirectory();
        b.Pointer(ifd0, 330, sub);
        b.Short(sub, 274, 1);
        b.Short(ifd1, 274, 1);
        b.Next(ifd0, ifd1);
        Block block(b.Build());
        // The result speaks for IFD0 alone. XP_E_MISSING therefore does not mean that nothing was
        // written: the SubIFD has gone from 1 to 8 by then.
        EXPECT_EQ(RotateOrientationInFile(&block.stream, block.base, 1, false), XP_E_MISSING);
        EXPECT_EQ(block.Short(Field(b, sub, 0)), 8);
        EXPECT_EQ(block.Short(Field(b, ifd1, 0)), 1);
    }
    { // An IFD1 too close to the end fails the edit: nothing is written.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        b.Short(ifd0, 274, 1);
        // Built once just to learn the size. The next link then points at the last byte, which
        // leaves one byte where a directory needs two for its entry count, and the block is built
        // again with that link.
        std::vector<uint8_t> bytes = b.Build();
        b.RawNext(ifd0, uint32_t(bytes.size() - 1));
        Block block(b.Build());
        const std::vector<uint8_t> before = block.Now();
        EXPECT_EQ(RotateOrientationInFile(&block.stream, block.base, 1, false), XP_E_BAD_FORMAT);
        // IFD0 holds a valid orientation here, so unchanged bytes show that the bad link is
        // noticed before the first write and not after IFD0 has been turned.
        EXPECT_EQ(block.Now(), before);
    }
    { // SubIFDs that lead back to IFD0 and to each other end.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int a = b.AddDirectory();
        const int c = b.AddDirectory();
        b.Short(ifd0, 274, 1);
        b.Pointer(ifd0, 330, a);
        b.Pointer(a, 330, c);
        b.Pointer(c, 330, ifd0);
        // IFD0 is also its own successor, so it can be reached through the next link as well as
        // through the chain of SubIFDs.
        b.Next(ifd0, ifd0);
        Block block(b.Build());
        EXPECT_EQ(RotateOrientationInFile(&block.stream, block.base, 1, false), XP_OK);
        // One step from 1 gives 8. A second visit to the same directory would have turned it on to
        // 3, so this also checks that IFD0 is edited once.
        EXPECT_EQ(block.Short(Field(b, ifd0, 0)), 8);
    }
}

TEST(XpExifEdit, DateTime)
{
    // Every field differs from the old text, so a part left unwritten would show.
    const XpDateTime date(2009, 12, 31, 23, 59, 58);
    {
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int ifd1 = b.AddDirectory();
        b.Ascii(ifd0, 306, "2001:01:01 00:00:00");
        b.Ascii(ifd1, 306, "2001:01:01 00:00:00");
        b.Next(ifd0, ifd1);
        Block block(b.Build());
        // With the last argument true, the date reaches IFD1 as well as IFD0.
        EXPECT_EQ(WriteDateTimeInFile(&block.stream, block.base, date, true), XP_OK);
        XpMemoryFile view(block.stream.GetBuffer(), uint64_t(block.stream.GetSize()), false);
        // Load takes the block from the current position, so the view must stand on the TIFF
        // header and not on the filler before it.
        EXPECT_EQ(XP_OK, view.Seek(block.base, 0));
        XpTiffTagManager tags;
        ASSERT_TRUE(tags.Load(&view, 0));
        EXPECT_EQ(tags.GetIFD(0)->GetAscii(306, false), XpStringT<char>("2009:12:31 23:59:58"));
        EXPECT_EQ(tags.GetIFD(1)->GetAscii(306, false), XpStringT<char>("2009:12:31 23:59:58"));
    }
    struct Case
    {
        const char* name;
        int count;
        bool pastTheEnd;
        XpDateTime date;
        XpResult result;
    };
    // An EXIF date is 19 characters and a NUL, 20 bytes in all. Counts of 19 and 21 are treated as
    // if the tag were missing, since the new text is written over the old one and must fit it
    // exactly. The last row has a proper field, so the default-constructed date is the sole reason
    // for its error.
    const Case cases[] = {
        {"count 19 without NUL", 19, false, date, XP_E_MISSING},
        {"count 21", 21, false, date, XP_E_MISSING},
        {"value past the end", 20, true, date, XP_E_MISSING},
        {"invalid date", 20, false, XpDateTime(), XP_E_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        // A raw entry of type 2 (ASCII) with count 20 whose offset lies far outside the block. The
        // end, 0xFFFFFFF0 + 20, is 0x100000004 and would wrap to 4 in 32 bits, so a bounds check
        // done in that width would let it pass.
        if (c.pastTheEnd)
            b.Field(ifd0, 306, 2, 20, 0xFFFFFFF0u);
        else
            b.Ascii(ifd0, 306, "2001:01:01 00:00:00", c.count);
        Block block(b.Build());
        const std::vector<uint8_t> before = block.Now();
        EXPECT_EQ(WriteDateTimeInFile(&block.stream, block.base, c.date, false), c.result) << c.name;
        EXPECT_EQ(block.Now(), before) << c.name;
    }
}

TEST(XpExifEdit, ExifDatesAndColorSpace)
{
    const XpDateTime date(2010, 2, 3, 4, 5, 6);
    TiffBlockBuilder b;
    const int ifd0 = b.AddDirectory();
    const int exif = b.AddDirectory();
    // 34665 is the pointer from IFD0 to the EXIF directory, which the three edits below have to
    // follow to reach their tags.
    b.Pointer(ifd0, 34665, exif);
    b.Ascii(exif, 36868, "2001:01:01 00:00:00");
    b.Short(exif, 40961, 1);
    Block block(b.Build());
    const std::vector<uint8_t> before = block.Now();
    // A missing tag counts as success here, unlike the missing date in IFD0, which gives
    // XP_E_MISSING. Callers cannot tell from the result whether a date was written.
    EXPECT_EQ(WriteExifDateTimeOriginal(&block.stream, block.base, date), XP_OK);
    EXPECT_EQ(block.Now(), before); // no DateTimeOriginal: nothing written
    EXPECT_EQ(WriteExifDateTimeDigitized(&block.stream, block.base, date), XP_OK);
    EXPECT_EQ(WriteColorSpaceInFile(&block.stream, block.base, 0xFFFF), XP_OK);
    XpMemoryFile view(block.stream.GetBuffer(), uint64_t(block.stream.GetSize()), false);
    EXPECT_EQ(XP_OK, view.Seek(block.base, 0));
    XpTiffTagManager tags;
    ASSERT_TRUE(tags.Load(&view, 0));
    EXPECT_EQ(tags.GetExifIFD()->GetAscii(36868, false), XpStringT<char>("2010:02:03 04:05:06"));
    // The fallback passed to GetShort is 0, so a lost or retyped entry could not pass for 0xFFFF.
    EXPECT_EQ(tags.GetExifIFD()->GetShort(40961, false, 0), 0xFFFF);
    EXPECT_EQ(block.Now().size(), before.size());
}

// IFD0 -> EXIF -> maker note (with or without header, version v) holding
// 8194 and a sub-directory 45096 that holds 136.
struct MakerNoteBlock
{
    TiffBlockBuilder b;
    int ifd0, exif, maker, sub;
    // The order of the calls fixes the indexes that Long() is given later: 8194 is entry 0 of the
    // maker note, the pointer 45096 is entry 1, and 136 is entry 0 of the sub-directory.
    MakerNoteBlock(bool header, uint8_t version)
    {
        ifd0 = b.AddDirectory();
        exif = b.AddDirectory();
        maker = b.AddDirectory(header, version);
        sub = b.AddDirectory();
        b.Pointer(ifd0, 34665, exif);
        b.MakerNote(exif, maker);
        b.Long(maker, 8194, 1111);
        b.Pointer(maker, 45096, sub);
        b.Long(sub, 136, 2222);
    }
    uint32_t Long(const Block& block, int dir, int index)
    {
        // Uses Field() with its default prefix, so the Block passed in must have been built with
        // the default of 6 too.
        const uint8_t* p = block.stream.GetBuffer() + Field(b, dir, index);
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    }
};

TEST(XpExifEdit, MakerNoteValues)
{
    {
        MakerNoteBlock m(true, 0);
        Block block(m.b.Build());
        uint32_t value = 0;
        // The flag chooses the direction: false reads the stored number into value, true stores
        // value in the file.
        EXPECT_EQ(AccessMakerNoteTag8194(&block.stream, block.base, false, value), XP_OK);
        EXPECT_EQ(value, 1111u);
        value = 3333;
        EXPECT_EQ(AccessMakerNoteTag8194(&block.stream, block.base, true, value), XP_OK);
        // Checked in the raw bytes, so a read that merely returned the number just passed in could
        // not hide a failed write.
        EXPECT_EQ(m.Long(block, m.maker, 0), 3333u);
        EXPECT_EQ(WriteMakerNotePreviewOffset(&block.stream, block.base, 4444), XP_OK);
        EXPECT_EQ(m.Long(block, m.sub, 0), 4444u);
    }
    { // Without header: 8194 is found at the maker note itself; no preview offset.
        MakerNoteBlock m(false, 0);
        Block block(m.b.Build());
        const std::vector<uint8_t> before = block.Now();
        uint32_t value = 0;
        EXPECT_EQ(AccessMakerNoteTag8194(&block.stream, block.base, false, value), XP_OK);
        EXPECT_EQ(value, 1111u);
        // XP_OK comes back although the sub-directory and its entry 136 exist and stay unchanged.
        // Success here means no error, not that an offset was stored.
        EXPECT_EQ(WriteMakerNotePreviewOffset(&block.stream, block.base, 4444), XP_OK);
        EXPECT_EQ(block.Now(), before);
    }
    { // A newer maker-note version is left alone.
        MakerNoteBlock m(true, 1);
        Block block(m.b.Build());
        const std::vector<uint8_t> before = block.Now();
        // A value other than the stored 1111, so a write that ignored the version would change the
        // bytes.
        uint32_t value = 7;
        EXPECT_EQ(AccessMakerNoteTag8194(&block.stream, block.base, true, value), XP_OK);
        EXPECT_EQ(WriteMakerNotePreviewOffset(&block.stream, block.base, 4444), XP_OK);
        EXPECT_EQ(block.Now(), before);
    }
    {
        // With no EXIF directory at all the two functions differ: the access to 8194 reports
        // XP_E_MISSING, while the preview offset has nothing to update and returns XP_OK.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        b.Short(ifd0, 256, 1);
        Block block(b.Build());
        uint32_t value = 0;
        EXPECT_EQ(AccessMakerNoteTag8194(&block.stream, block.base, false, value), XP_E_MISSING);
        EXPECT_EQ(WriteMakerNotePreviewOffset(&block.stream, block.base, 1), XP_OK);
    }
}

TEST(XpExifEdit, RemoveGpsPointer)
{
    TiffBlockBuilder b;
    const int ifd0 = b.AddDirectory();
    const int gps = b.AddDirectory();
    const int exif = b.AddDirectory();
    const int ifd1 = b.AddDirectory();
    b.Ascii(ifd0, 271, "VEXA");
    b.Pointer(ifd0, 34853, gps);
    b.Pointer(ifd0, 34665, exif);
    b.Next(ifd0, ifd1);
    b.Ascii(gps, 1, "N");
    b.Short(ifd1, 259, 6);
    Block block(b.Build());
    const size_t size = block.Now().size();
    EXPECT_EQ(RemoveGPSPointerInFile(&block.stream, block.base), XP_OK);
    // The directory shrinks by one 12-byte entry, but the file keeps its length, so data at fixed
    // offsets behind it stay where they are.
    EXPECT_EQ(block.Now().size(), size);
    XpMemoryFile view(block.stream.GetBuffer(), size, false);
    EXPECT_EQ(XP_OK, view.Seek(block.base, 0));
    XpTiffTagManager tags;
    ASSERT_TRUE(tags.Load(&view, 0));
    ASSERT_EQ(tags.GetIFD(0)->GetEntryCount(), 2);
    EXPECT_EQ(tags.GetIFD(0)->GetEntry(0)->GetTag(), 271);
    EXPECT_EQ(tags.GetIFD(0)->GetEntry(1)->GetTag(), 34665);
    // The link to the next directory follows the last entry, so with one entry fewer it is looked
    // for 12 bytes earlier. Finding IFD1 shows that the link was moved along with the entries.
    EXPECT_EQ(tags.GetIFDCount(), 2u);
    // Removing a pointer that is already gone is no error, so the call may be repeated.
    EXPECT_EQ(RemoveGPSPointerInFile(&block.stream, block.base), XP_OK);
}

TEST(XpExifEdit, MalformedBlocksLeaveTheFileAlone)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"no header", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}});
    // The block has 10 bytes and the offset is 9, so one byte is left for the 2-byte entry count.
    cases.push_back({"IFD0 at the end", {'I', 'I', 42, 0, 9, 0, 0, 0, 0, 0}});
    // The count is 0x03E9, or 1001 entries.
    cases.push_back({"too many entries", {'I', 'I', 42, 0, 8, 0, 0, 0, 0xE9, 0x03, 0, 0, 0, 0}});
    // Five entries need 60 bytes, but four follow the count.
    cases.push_back({"entries past the end", {'I', 'I', 42, 0, 8, 0, 0, 0, 0x05, 0x00, 0, 0, 0, 0}});
    const XpDateTime date(2010, 2, 3, 4, 5, 6);
    for (const Case& c : cases) {
        Block block(c.bytes);
        const std::vector<uint8_t> before = block.Now();
        uint32_t value = 0;
        // Any error will do, since the kind of damage decides which one comes back.
        EXPECT_NE(RotateOrientationInFile(&block.stream, block.base, 1, false), XP_OK) << c.name;
        EXPECT_NE(WriteDateTimeInFile(&block.stream, block.base, date, false), XP_OK) << c.name;
        EXPECT_NE(RemoveGPSPointerInFile(&block.stream, block.base), XP_OK) << c.name;
        // These answer 0 where the damage hides the EXIF directory, which they
        // leave alone; the bytes are what counts.
        XpIgnoreResult(AccessMakerNoteTag8194(&block.stream, block.base, true, value));
        XpIgnoreResult(WriteExifDateTimeOriginal(&block.stream, block.base, date));
        XpIgnoreResult(WriteColorSpaceInFile(&block.stream, block.base, 2));
        XpIgnoreResult(WriteMakerNotePreviewOffset(&block.stream, block.base, 3));
        EXPECT_EQ(block.Now(), before) << c.name;
    }
}

// The same edit through a real file, with the block at position 0. Both the base and the prefix
// given to Field() are therefore 0.
TEST(XpExifEdit, EditsAFileOnDisk)
{
    TiffBlockBuilder b;
    const int ifd0 = b.AddDirectory();
    b.Short(ifd0, 274, 6);
    const std::vector<uint8_t> bytes = b.Build();
    const std::string path = std::string(LUMAROO_BUILD_DIR) + "/exif-edit-test.tif";
    // The temporary stream ends with this statement, which flushes and closes the file before
    // XpFile opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    {
        XpFile file{XpString(XpStringT<char>(path.c_str()).ToWide())};
        ASSERT_EQ(file.Open(0x3), XP_OK);
        EXPECT_EQ(RotateOrientationInFile(&file, 0, 1, false), XP_OK);
        // Closed before the file is read again, so the comparison sees what has reached the file
        // and not data still held by the handle.
        EXPECT_EQ(XP_OK, file.Close());
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(after.size(), bytes.size());
    // One step takes 6 to 1. The low byte comes first, so looking at a single byte is enough.
    EXPECT_EQ(after[Field(b, ifd0, 0, 0)], 1);
    std::remove(path.c_str());
}

} // namespace
