/*
 * Tests how XpTiffTagManager reads and writes TIFF tag blocks. Trees from EveryKindTree and
 * RandomTree are stored, loaded again and compared with SameTree. Blocks from TiffBlockBuilder, or
 * written out as literal bytes, confront the loader with odd types, cycles, bad offsets and
 * cut-off data, and the expected results say how much of each must survive. The tests share helper
 * functions but no state, so they can run in any order.
 */
#include "media/tiff/XpTiffTagManager.h"
#include "media/support/TagTreeTestUtil.h"
#include "media/support/TiffBlockBuilder.h"

#include <gtest/gtest.h>

#include <random>

using testing_tiff::LoadBlock;
using testing_tiff::SameTree;
using testing_tiff::StoreBlock;
using testing_tiff::TiffBlockBuilder;

namespace {

template <class T>
void AddEntry(XpTiffTagIFD* ifd, uint16_t tag, uint32_t count, uint8_t seed)
{
    // The value is filled through a byte pointer, whatever the element type is. Odd float patterns
    // do no harm, as SameEntry compares bytes and not numbers.
    auto* e = new XpTiffTagData<T>(tag, count);
    auto* bytes = static_cast<uint8_t*>(e->GetData());
    // Each byte differs from its neighbour, so swapped or shifted bytes show up in a comparison.
    // Seed 5 gives 5, 12, 19 and so on, wrapping at 256.
    for (uint64_t i = 0; i < e->GetDataSize(); ++i)
        bytes[i] = uint8_t(seed + i * 7);
    ifd->SetTag(e);
}

// Every field type, SubIFDs with two directories, EXIF with a maker note
// (with its own sub-directory), GPS, interoperability, and an IFD1.
std::unique_ptr<XpTiffTagManager> EveryKindTree(bool bigEndian)
{
    auto tags = std::make_unique<XpTiffTagManager>();
    tags->Create();
    // 1 selects big-endian and 2 little-endian, which the round-trip test confirms through
    // IsBigEndian and the first byte of the block.
    tags->SetByteOrder(bigEndian ? 1 : 2);
    auto* ifd0 = new XpTiffTagIFD;
    auto* ifd1 = new XpTiffTagIFD;
    tags->GetRoot()->AddIFD(ifd0);
    tags->GetRoot()->AddIFD(ifd1);
    // The counts mix values that fit the 4-byte field with values that need an offset: 3 BYTEs
    // fit, 5 SHORTs take 10 bytes and do not. Tag 271 comes after 1001, so the entries are not
    // added in tag order.
    AddEntry<XpTiffTagTypeByte>(ifd0, 1001, 3, 1);
    ifd0->SetAscii(271, "VEXA");
    AddEntry<XpTiffTagTypeShort>(ifd0, 1003, 5, 3);
    AddEntry<XpTiffTagTypeLong>(ifd0, 1004, 1, 4);
    AddEntry<XpTiffTagTypeRational>(ifd0, 1005, 2, 5);
    AddEntry<XpTiffTagTypeSByte>(ifd0, 1006, 7, 6);
    AddEntry<XpTiffTagTypeUndefined>(ifd0, 1007, 9, 7);
    AddEntry<XpTiffTagTypeSShort>(ifd0, 1008, 1, 8);
    AddEntry<XpTiffTagTypeSLong>(ifd0, 1009, 3, 9);
    AddEntry<XpTiffTagTypeSRational>(ifd0, 1010, 1, 10);
    AddEntry<XpTiffTagTypeFloat>(ifd0, 1011, 2, 11);
    AddEntry<XpTiffTagTypeDouble>(ifd0, 1012, 1, 12);
    // An entry with no elements at all has to survive the round trip too.
    AddEntry<XpTiffTagTypeShort>(ifd0, 1013, 0, 13);

    auto* sub = new XpTiffTagDataIFD(330);
    for (int i = 0; i < 2; ++i) {
        auto* d = new XpTiffTagIFD;
        // The two directories get different values, 100 and 101, so that mixing them up or reading
        // one twice is noticed.
        d->SetLong(256, 100 + i);
        AddEntry<XpTiffTagTypeUndefined>(d, 700, 11, uint8_t(i));
        sub->AddIFD(d);
    }
    ifd0->SetTag(sub);

    auto* exifHolder = new XpTiffTagDataIFD(34665);
    auto* exif = new XpTiffTagIFD;
    exifHolder->AddIFD(exif);
    // The EXIF directory goes on being filled through its pointer after its holder was added to
    // IFD0. This relies on the holder and IFD0 keeping that same object.
    ifd0->SetTag(exifHolder);
    exif->SetRational(33434, 1, 250);
    exif->SetAscii(36867, "2007:06:21 06:07:47");
    auto* makerHolder = new XpTiffTagDataIFD(37500);
    auto* maker = new XpTiffTagIFD;
    // SameDirectory compares this flag, so the loader has to recognise the directory as a maker
    // note again.
    maker->SetMakerNote(true);
    maker->SetLong(8194, 77);
    AddEntry<XpTiffTagTypeUndefined>(maker, 4096, 6, 40);
    auto* makerSubHolder = new XpTiffTagDataIFD(45096);
    auto* makerSub = new XpTiffTagIFD;
    // This value sits four directories deep, under IFD0, EXIF and the maker note. The round-trip
    // test looks it up by itself through GetMakerNoteSubIFD.
    makerSub->SetLong(136, 5000);
    makerSubHolder->AddIFD(makerSub);
    maker->SetTag(makerSubHolder);
    makerHolder->AddIFD(maker);
    exif->SetTag(makerHolder);
    auto* interopHolder = new XpTiffTagDataIFD(40965);
    auto* interop = new XpTiffTagIFD;
    interop->SetAscii(1, "R98");
    interopHolder->AddIFD(interop);
    exif->SetTag(interopHolder);

    auto* gpsHolder = new XpTiffTagDataIFD(34853);
    auto* gps = new XpTiffTagIFD;
    // Tag 0 is a valid id here, so code that treats 0 as no tag would lose this entry.
    AddEntry<XpTiffTagTypeByte>(gps, 0, 4, 2);
    gps->SetAscii(1, "N");
    AddEntry<XpTiffTagTypeRational>(gps, 2, 3, 20);
    gpsHolder->AddIFD(gps);
    ifd0->SetTag(gpsHolder);

    ifd1->SetShort(259, 6);
    ifd1->SetLong(513, 1234);
    return tags;
}

TEST(XpTiffTagBlock, RoundTripEveryKindInBothByteOrders)
{
    for (bool bigEndian : {false, true}) {
        auto tags = EveryKindTree(bigEndian);
        int written = 0;
        const std::vector<uint8_t> bytes = StoreBlock(*tags, &written);
        ASSERT_EQ(size_t(written), bytes.size());
        EXPECT_EQ(bytes[0], bigEndian ? 'M' : 'I');
        auto loaded = LoadBlock(bytes);
        ASSERT_TRUE(loaded.ok);
        // SameTree does not look at the byte order, so it is checked separately.
        EXPECT_EQ(loaded.tags->IsBigEndian(), bigEndian);
        EXPECT_TRUE(SameTree(*tags, *loaded.tags)) << "big-endian " << bigEndian;
        ASSERT_NE(loaded.tags->GetMakerNoteSubIFD(), nullptr);
        EXPECT_EQ(loaded.tags->GetMakerNoteSubIFD()->GetLong(136, false, 0), 5000u);
        // Storing what was loaded gives the same bytes again.
        EXPECT_EQ(StoreBlock(*loaded.tags), bytes);
    }
}

TEST(XpTiffTagBlock, BigEndianRationalIsSwappedPerWord)
{
    TiffBlockBuilder b(true);
    const int ifd0 = b.AddDirectory();
    b.Rational(ifd0, 282, {{72, 1}});
    auto loaded = LoadBlock(b.Build());
    ASSERT_TRUE(loaded.ok);
    // Swapping all 8 bytes as one number would trade the two words, and 72/1 would be read as
    // 1/72.
    const auto* v = static_cast<const XpTiffRational*>(loaded.tags->FindTag(282, false)->GetData());
    EXPECT_EQ(v->numerator, 72u);
    EXPECT_EQ(v->denominator, 1u);
    const std::vector<uint8_t> out = StoreBlock(*loaded.tags);
    // header 8, count 2, one entry 12, link 4: the value follows at 26.
    ASSERT_GE(out.size(), 34u);
    const std::vector<uint8_t> expected = {0, 0, 0, 0x48, 0, 0, 0, 1};
    // 0x48 is 72, with the high byte first in each of the two words.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 26, out.begin() + 34), expected);
}

TEST(XpTiffTagBlock, StoredLayout)
{
    // A created tree without directories still stores the 8-byte header.
    XpTiffTagManager empty;
    empty.Create();
    int written = 0;
    EXPECT_EQ(StoreBlock(empty, &written).size(), 8u);
    EXPECT_EQ(written, 8);
    XpTiffTagManager none;
    // Create was not called on this manager, so there is no tree to write and the null stream goes
    // with a result of 0.
    EXPECT_EQ(none.Store(nullptr), 0);

    auto tags = EveryKindTree(false);
    // Storing comes before the checks on IFD0 because Store itself sorts the entries and updates
    // the holder counts in the tree.
    const std::vector<uint8_t> bytes = StoreBlock(*tags);
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    // Sorted, holders synced: SubIFDs with two directories points at a pair.
    int previous = -1;
    for (int i = 0; i < ifd0->GetEntryCount(); ++i) {
        // The comparison is strict, so a repeated tag would fail as well. Starting from -1 leaves
        // room for a tag of 0.
        EXPECT_GT(ifd0->GetEntry(uint32_t(i))->GetTag(), previous);
        previous = ifd0->GetEntry(uint32_t(i))->GetTag();
    }
    EXPECT_EQ(ifd0->FindTag(330, false)->GetCount(), 2u);
    EXPECT_EQ(ifd0->FindTag(34665, false)->GetCount(), 1u);
    // IFD0 starts at 8; IFD1 follows IFD0 with everything below it.
    const uint32_t ifd1 = uint32_t(8 + ifd0->GetStoredSize(true));
    // The link follows the entry count and the entries. IFD0 has 13 plain entries and 3 holders
    // here, so it lies at 8 + 2 + 12 * 16 = 202.
    const size_t link = 8 + 2 + 12 * size_t(ifd0->GetEntryCount());
    // The four bytes are put together low byte first, as the tree is little-endian. The cast on
    // the last one keeps its shift out of the sign bit of an int.
    EXPECT_EQ(bytes[link] | bytes[link + 1] << 8 | bytes[link + 2] << 16 | uint32_t(bytes[link + 3]) << 24, ifd1);
}

TEST(XpTiffTagBlock, MakerNoteModes)
{
    struct Case
    {
        const char* name;
        bool header;
        int mode;
        bool expectDirectory;
    };
    // Mode 0 makes a directory when the maker header is present, mode 1 leaves the note as plain
    // bytes in both cases, and mode 2 reads a directory with or without a header. An unknown mode
    // behaves like 0.
    const Case cases[] = {
        {"header, mode 0", true, 0, true},
        {"header, mode 1", true, 1, false},
        {"header, mode 2", true, 2, true},
        {"no header, mode 0", false, 0, false},
        {"no header, mode 1", false, 1, false},
        {"no header, mode 2", false, 2, true},
        {"no header, mode 7 acts as 0", false, 7, false},
    };
    for (const Case& c : cases) {
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int exif = b.AddDirectory();
        const int maker = b.AddDirectory(c.header);
        b.Pointer(ifd0, 34665, exif);
        b.MakerNote(exif, maker);
        // One known value in the note shows that a directory was really read from the right
        // offset, and not just created empty.
        b.Long(maker, 8194, 42);
        auto loaded = LoadBlock(b.Build(), c.mode);
        ASSERT_TRUE(loaded.ok) << c.name;
        const XpTiffTagDataBase* note = loaded.tags->GetExifIFD()->FindTag(37500, false);
        ASSERT_NE(note, nullptr) << c.name;
        if (!c.expectDirectory) {
            // Type 7 is the UNDEFINED type the builder gave the entry, so the note was kept as raw
            // bytes.
            EXPECT_EQ(note->GetType(), 7) << c.name;
            continue;
        }
        XpTiffTagIFD* dir = loaded.tags->GetMakerNoteIFD();
        ASSERT_NE(dir, nullptr) << c.name;
        EXPECT_TRUE(dir->IsMakerNote());
        EXPECT_EQ(dir->GetLong(8194, false, 0), 42u) << c.name;
    }
}

TEST(XpTiffTagBlock, ToleranceCases)
{
    { // An entry of type 14 is skipped and IFD0 goes on after it.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        b.Short(ifd0, 256, 1);
        // The odd entry stands between two good ones, so stopping at it would lose tag 258.
        b.Field(ifd0, 257, 14, 1, 0);
        b.Short(ifd0, 258, 3);
        auto loaded = LoadBlock(b.Build());
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.tags->GetIFD(0)->GetEntryCount(), 2);
        EXPECT_EQ(loaded.tags->GetIFD(0)->GetShort(258, false, 0), 3);
    }
    { // IFD1 linked to itself ends the chain after IFD1.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int ifd1 = b.AddDirectory();
        b.Short(ifd0, 256, 1);
        b.Short(ifd1, 256, 2);
        b.Next(ifd0, ifd1);
        // Following this link without remembering visited directories would never end.
        b.Next(ifd1, ifd1);
        auto loaded = LoadBlock(b.Build());
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.tags->GetIFDCount(), 2u);
    }
    { // A maker note of count 0 makes no entry.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        b.Field(ifd0, 37500, 7, 0, 0);
        b.Short(ifd0, 256, 1);
        // Mode 2 would otherwise try to read any maker note as a directory. The one entry left is
        // the SHORT.
        auto loaded = LoadBlock(b.Build(), 2);
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.tags->GetIFD(0)->GetEntryCount(), 1);
    }
    { // Mode 2 without header, directory unreadable: no directory kept.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int exif = b.AddDirectory();
        b.Pointer(ifd0, 34665, exif);
        // In mode 2 the first two bytes are taken as an entry count of 65535, far more than the 10
        // bytes can hold. The holder entry stays in the EXIF directory but has no directory
        // inside.
        b.Undefined(exif, 37500, {0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
        auto loaded = LoadBlock(b.Build(), 2);
        ASSERT_TRUE(loaded.ok);
        const XpTiffTagDataBase* note = loaded.tags->GetExifIFD()->FindTag(37500, false);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->GetType(), XP_TIFF_TYPE_IFD_HOLDER);
        EXPECT_EQ(loaded.tags->GetMakerNoteIFD(), nullptr);
    }
    { // A repeated tag id keeps the later entry.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        b.Short(ifd0, 256, 1);
        b.Short(ifd0, 256, 2);
        auto loaded = LoadBlock(b.Build());
        EXPECT_EQ(loaded.tags->GetIFD(0)->GetShort(256, false, 0), 2);
    }
    { // A block after other data: offsets count from its header.
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        // The 9 bytes of text do not fit the entry, so the value is reached through an offset and
        // the test covers that path too.
        b.Ascii(ifd0, 271, "VEXA DSC");
        std::vector<uint8_t> bytes(100, 0xAA);
        const std::vector<uint8_t> block = b.Build();
        bytes.insert(bytes.end(), block.begin(), block.end());
        // The text has offset 26 in the block, which is byte 126 of the stream. Counting from the
        // start of the stream would end up in the 0xAA filler.
        auto loaded = LoadBlock(bytes, 0, 100);
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.tags->GetIFD(0)->GetAscii(271, false), XpStringT<char>("VEXA DSC"));
    }
}

// A real camera block with an entry of a type no reader knows (0 in IFD0,
// 14 in the EXIF directory) keeps its date, GPS and thumbnail; storing the
// tree again leaves those entries out.
TEST(XpTiffTagBlock, EntriesOfUnknownTypeAreSkipped)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        TiffBlockBuilder b(bigEndian);
        const int ifd0 = b.AddDirectory();
        const int exif = b.AddDirectory();
        const int gps = b.AddDirectory();
        const int ifd1 = b.AddDirectory();
        b.Ascii(ifd0, 271, "VEXA");
        // Type 0 with a harmless-looking inline value: the type alone must be enough to skip the
        // entry.
        b.Field(ifd0, 272, 0, 4, 0x01020304);
        b.Ascii(ifd0, 306, "2006:05:01 10:20:30");
        b.Pointer(ifd0, 34665, exif);
        b.Pointer(ifd0, 34853, gps);
        b.Ascii(exif, 36867, "2006:05:01 10:20:30");
        // The whole block is 230 bytes long, so a value of 1000 elements could not be read at any
        // element size.
        b.Field(exif, 36868, 14, 1000, 16);
        b.Rational(exif, 33434, {{1, 250}});
        b.Rational(gps, 2, {{35, 1}, {39, 1}, {30, 1}});
        b.Next(ifd0, ifd1);
        b.Long(ifd1, 513, 0);
        auto loaded = LoadBlock(b.Build());
        ASSERT_TRUE(loaded.ok);
        XpTiffTagIFD* first = loaded.tags->GetIFD(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->FindTag(272, false), nullptr);
        EXPECT_EQ(first->GetAscii(306, false), XpStringT<char>("2006:05:01 10:20:30"));
        ASSERT_NE(loaded.tags->GetExifIFD(), nullptr);
        // The date and the exposure time remain. The type 14 entry stood between them.
        EXPECT_EQ(loaded.tags->GetExifIFD()->GetEntryCount(), 2);
        EXPECT_EQ(loaded.tags->GetExifIFD()->FindTag(36868, false), nullptr);
        ASSERT_NE(loaded.tags->GetGPSIFD(), nullptr);
        EXPECT_NE(loaded.tags->GetGPSIFD()->FindTag(2, false), nullptr);
        ASSERT_NE(loaded.tags->GetIFD(1), nullptr);
        EXPECT_NE(loaded.tags->GetIFD(1)->FindTag(513, false), nullptr);

        // A second pass through Store and Load shows that the skipped entries were not needed for
        // a consistent block.
        auto again = LoadBlock(StoreBlock(*loaded.tags));
        ASSERT_TRUE(again.ok);
        EXPECT_TRUE(SameTree(*loaded.tags, *again.tags));
        EXPECT_EQ(again.tags->GetIFD(0)->FindTag(272, false), nullptr);
    }
}

// A valid block with a chain, sub-directories, a maker note and long values.
std::vector<uint8_t> ValidBlock(bool bigEndian)
{
    TiffBlockBuilder b(bigEndian);
    const int ifd0 = b.AddDirectory();
    const int exif = b.AddDirectory();
    // With the maker header the note becomes a directory even in the default mode 0, so the
    // truncation test also cuts through a nested maker note.
    const int maker = b.AddDirectory(true);
    const int ifd1 = b.AddDirectory();
    b.Ascii(ifd0, 271, "VEXA");
    b.Rational(ifd0, 282, {{72, 1}});
    b.Pointer(ifd0, 34665, exif);
    b.Rational(exif, 33434, {{1, 250}});
    b.MakerNote(exif, maker);
    b.Long(maker, 8194, 1);
    b.Next(ifd0, ifd1);
    b.Short(ifd1, 259, 6);
    return b.Build();
}

TEST(XpTiffTagBlock, TruncatedAtEveryOffsetNeverFails)
{
    for (bool bigEndian : {false, true}) {
        const std::vector<uint8_t> full = ValidBlock(bigEndian);
        for (size_t n = 0; n <= full.size(); ++n) {
            // Each prefix is copied into a buffer of its own length, so the bytes that were cut
            // off are not lying behind it.
            auto loaded = LoadBlock(std::vector<uint8_t>(full.begin(), full.begin() + long(n)));
            // The header points at offset 8, which is inside the data from a length of 9 on. From
            // there loading succeeds however little of IFD0 is left, and a root exists exactly
            // when it does.
            EXPECT_EQ(loaded.ok, n >= 9) << "length " << n;
            EXPECT_EQ(loaded.tags->GetRoot() != nullptr, loaded.ok);
        }
    }
}

TEST(XpTiffTagBlock, MalformedBlocks)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        uint32_t chain; // main-chain directories kept
        // A value of -1 means the number of entries is not checked.
        int ifd0Entries;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, false, 0, 0});
    cases.push_back({"not a header", {'I', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, false, 0, 0});
    cases.push_back({"not 42", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, false, 0, 0});
    // The header is well formed, but an IFD0 offset outside the data makes the whole load fail.
    // Bad offsets further down cost just the part they lead to.
    cases.push_back({"IFD0 past the end", {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, false, 0, 0});
    // Read as a directory, the mark II gives an entry count of 0x4949, or 18761, which cannot fit.
    // IFD0 is kept but empty.
    cases.push_back({"IFD0 at offset 0, over the header", {'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0}, true, 1, 0});
    // One byte is left at offset 9, but the entry count needs two.
    cases.push_back({"IFD0 on the last byte", {'I', 'I', 42, 0, 9, 0, 0, 0, 0, 0}, true, 1, 0});
    {
        TiffBlockBuilder b;
        const int d = b.AddDirectory();
        b.Short(d, 256, 1);
        // 2^31 elements of 4 bytes make 2^33, which is 0 in 32 bits and would pass for an empty
        // value. The entry has to be dropped and the SHORT before it kept.
        b.Field(d, 257, 4, 0x80000000u, 8);
        cases.push_back({"count of 2^31", b.Build(), true, 1, 1});
    }
    {
        TiffBlockBuilder b;
        const int d = b.AddDirectory();
        b.Short(d, 256, 1);
        // In 32 bits the end of the value wraps round: 0xFFFFFFF0 + 40 is 24, which lies inside
        // this 38-byte block. The bounds check has to notice that the start does not.
        b.Field(d, 257, 2, 40, 0xFFFFFFF0u);
        cases.push_back({"value offset past the end", b.Build(), true, 1, 1});
    }
    {
        TiffBlockBuilder b;
        const int d = b.AddDirectory();
        // The product is cut to 0xFFFFFFF8 in 32 bits. With no other entry in the directory, 0
        // entries are expected.
        b.Field(d, 257, 12, 0xFFFFFFFFu, 8);
        cases.push_back({"count times size overflows 32 bits", b.Build(), true, 1, 0});
    }
    {
        TiffBlockBuilder b;
        const int d = b.AddDirectory();
        b.Short(d, 256, 1);
        // Unlike a plain value with a bad offset, the holder is still counted as an entry although
        // its directory cannot be read, hence 2.
        b.Field(d, 34665, 4, 1, 0xFFFFFF00u);
        cases.push_back({"EXIF pointer past the end", b.Build(), true, 1, 2});
    }
    {
        // The block claims 65535 entries with 4 bytes left after the count.
        std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
        cases.push_back({"entry count past the end", bytes, true, 1, 0});
    }
    for (int length : {1, 2, 3}) {
        TiffBlockBuilder b;
        std::vector<int> dirs;
        for (int i = 0; i < length; ++i) {
            dirs.push_back(b.AddDirectory());
            b.Short(dirs.back(), 256, uint16_t(i));
        }
        // The last directory links back to the first, and with a length of 1 a directory links to
        // itself. Each one must be kept once, so the chain is as long as the cycle.
        for (int i = 0; i < length; ++i)
            b.Next(dirs[size_t(i)], dirs[size_t((i + 1) % length)]);
        cases.push_back({"chain cycle", b.Build(), true, uint32_t(length), 1});
    }
    for (int length : {1, 2, 3}) {
        TiffBlockBuilder b;
        std::vector<int> dirs;
        for (int i = 0; i < length; ++i)
            dirs.push_back(b.AddDirectory());
        // The same rings are built through tag 330, so the loop runs down through sub-directories
        // while the main chain stays at one.
        for (int i = 0; i < length; ++i)
            b.Pointer(dirs[size_t(i)], 330, dirs[size_t((i + 1) % length)]);
        cases.push_back({"SubIFD cycle", b.Build(), true, 1, 1});
    }
    {
        TiffBlockBuilder b;
        std::vector<int> dirs;
        for (int i = 0; i < 200; ++i)
            dirs.push_back(b.AddDirectory());
        // 200 levels without any cycle, so remembering visited directories does not end the
        // descent here and a depth limit has to.
        for (int i = 0; i + 1 < 200; ++i)
            b.Pointer(dirs[size_t(i)], 34665, dirs[size_t(i + 1)]);
        cases.push_back({"deep sub-directory chain", b.Build(), true, 1, 1});
    }
    {
        // Many entries all pointing at one long value: bounded work.
        TiffBlockBuilder b;
        const int d = b.AddDirectory();
        b.Undefined(d, 700, std::vector<uint8_t>(60000, 1));
        std::vector<uint8_t> bytes = b.Build();
        // The entry starts at 10 and its value field at 18. Two bytes are enough, as the value
        // begins at 8 + 2 + 12 + 4 = 26.
        const uint32_t valueOffset = bytes[8 + 2 + 8] | bytes[8 + 2 + 9] << 8;
        TiffBlockBuilder c;
        const int e = c.AddDirectory();
        // Copying every value would take 5000 * 60000 bytes, about 300 MB, from a block of some 60
        // KB. How many entries the loader keeps is left open.
        for (int i = 0; i < 5000; ++i)
            c.Field(e, uint16_t(1000 + i), 7, 60000, valueOffset);
        std::vector<uint8_t> many = c.Build();
        // The entries alone end at 60014, so the block is extended to 60026, where a value of
        // 60000 bytes at offset 26 ends.
        many.resize(std::max<size_t>(many.size(), valueOffset + 60000), 1);
        cases.push_back({"shared long values", many, true, 1, -1});
    }
    for (Case& c : cases) {
        auto loaded = LoadBlock(c.bytes);
        EXPECT_EQ(loaded.ok, c.ok) << c.name;
        // A plain continue instead of an ASSERT lets the remaining cases run.
        if (!loaded.ok)
            continue;
        EXPECT_EQ(loaded.tags->GetIFDCount(), c.chain) << c.name;
        if (c.ifd0Entries >= 0 && loaded.tags->GetIFD(0)) {
            EXPECT_EQ(loaded.tags->GetIFD(0)->GetEntryCount(), c.ifd0Entries) << c.name;
        }
        // Whatever was read can be stored again.
        int written = 0;
        // Dropped entries and holders without a directory must not upset Store: the size it
        // reports has to match what reached the stream.
        const std::vector<uint8_t> again = StoreBlock(*loaded.tags, &written);
        EXPECT_EQ(size_t(written), again.size()) << c.name;
    }
}

TEST(XpTiffTagBlock, DeepChainIsCutAtTheDepthLimit)
{
    TiffBlockBuilder b;
    std::vector<int> dirs;
    for (int i = 0; i < 40; ++i)
        dirs.push_back(b.AddDirectory());
    // The 40 levels are more than the loader accepts, and no directory is visited twice, so depth
    // is the one reason to stop.
    for (int i = 0; i + 1 < 40; ++i)
        b.Pointer(dirs[size_t(i)], 330, dirs[size_t(i + 1)]);
    auto loaded = LoadBlock(b.Build());
    ASSERT_TRUE(loaded.ok);
    int depth = 0;
    // Counts directories from IFD0 down through tag 330, and ends at a missing holder or at one
    // without a directory.
    for (XpTiffTagIFD* d = loaded.tags->GetIFD(0); d;) {
        auto* holder = static_cast<XpTiffTagDataIFD*>(d->FindTag(330, false));
        d = holder ? holder->GetIFD(0) : nullptr;
        ++depth;
    }
    EXPECT_EQ(depth, 17); // IFD0 and 16 levels below it
}

// Random trees: the stored size always equals the bytes written, and trees
// whose maker notes count offsets from the block load back unchanged.
class RandomTree
{
public:
    explicit RandomTree(uint32_t seed) : m_rng(seed) {}

    std::unique_ptr<XpTiffTagManager> Make(bool allowNewerMakerNotes)
    {
        // Set before any directory is made, because Directory reads it for each maker note.
        m_newer = allowNewerMakerNotes;
        auto tags = std::make_unique<XpTiffTagManager>();
        tags->Create();
        tags->SetByteOrder(Pick(2) ? 1 : 2);
        const int chain = 1 + Pick(3);
        for (int i = 0; i < chain; ++i)
            tags->GetRoot()->AddIFD(Directory(0, false));
        return tags;
    }

private:
    // Gives 0 to n - 1. The generator's sequence is fixed by the C++ standard while the library
    // distributions are not, so the remainder makes a seed build the same tree everywhere.
    int Pick(int n) { return int(m_rng() % uint32_t(n)); }

    XpTiffTagIFD* Directory(int depth, bool makerNote)
    {
        auto* ifd = new XpTiffTagIFD;
        ifd->SetMakerNote(makerNote);
        // Version 0 is used unless newer notes are allowed, which draw from 0 to 3. The test loads
        // back just the trees made without them.
        if (makerNote)
            ifd->SetMakerNoteVersion(m_newer ? uint8_t(Pick(4)) : 0);
        const int entries = Pick(8);
        for (int i = 0; i < entries; ++i)
            Plain(ifd);
        // Directories below depth 3 get no holders, so nesting ends at four levels, well within
        // the loader's limit.
        if (depth < 3) {
            const uint16_t holders[] = {330, 34665, 34853, 40965, 45096};
            for (uint16_t tag : holders) {
                if (Pick(4) != 0)
                    continue;
                auto* holder = new XpTiffTagDataIFD(tag);
                // Tag 330 may hold one to three directories and the other tags hold one.
                const int dirs = tag == 330 ? 1 + Pick(3) : 1;
                for (int k = 0; k < dirs; ++k)
                    holder->AddIFD(Directory(depth + 1, false));
                ifd->SetTag(holder);
            }
            // A maker note does not get another maker note inside, though it can have ordinary
            // sub-directories.
            if (!makerNote && Pick(4) == 0) {
                auto* holder = new XpTiffTagDataIFD(37500);
                holder->AddIFD(Directory(depth + 1, true));
                ifd->SetTag(holder);
            }
        }
        return ifd;
    }

    void Plain(XpTiffTagIFD* ifd)
    {
        uint16_t tag = uint16_t(1 + Pick(60000));
        // A plain value under a directory tag would be taken for a pointer when loaded, and the
        // trees would differ for no good reason.
        if (XpTiffIsDirectoryTag(tag))
            tag = 1;
        // Counts from 0 to 11 cover empty values, values on both sides of the 4-byte limit, and
        // odd lengths that need padding.
        const uint32_t count = uint32_t(Pick(12));
        switch (1 + Pick(12)) {
        case 1: AddEntry<XpTiffTagTypeByte>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 2: AddEntry<XpTiffTagTypeAscii>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 3: AddEntry<XpTiffTagTypeShort>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 4: AddEntry<XpTiffTagTypeLong>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 5: AddEntry<XpTiffTagTypeRational>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 6: AddEntry<XpTiffTagTypeSByte>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 7: AddEntry<XpTiffTagTypeUndefined>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 8: AddEntry<XpTiffTagTypeSShort>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 9: AddEntry<XpTiffTagTypeSLong>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 10: AddEntry<XpTiffTagTypeSRational>(ifd, tag, count, uint8_t(Pick(256))); break;
        case 11: AddEntry<XpTiffTagTypeFloat>(ifd, tag, count, uint8_t(Pick(256))); break;
        default: AddEntry<XpTiffTagTypeDouble>(ifd, tag, count, uint8_t(Pick(256))); break;
        }
    }

    std::mt19937 m_rng;
    bool m_newer = false;
};

TEST(XpTiffTagBlock, RandomTreesStoreTheirStoredSize)
{
    // The seeds are fixed and appear in each message, so a failing tree can be made again from its
    // number. Every third seed, 100 in all, allows newer maker notes.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const bool newer = seed % 3 == 0;
        auto tags = RandomTree(seed).Make(newer);
        // The sum starts with the 8 header bytes and is taken before Store runs, so GetStoredSize
        // has to be right for a tree that is not yet sorted.
        int64_t expected = 8;
        for (uint32_t i = 0; i < tags->GetIFDCount(); ++i)
            expected += tags->GetIFD(i)->GetStoredSize(true);
        int written = 0;
        const std::vector<uint8_t> bytes = StoreBlock(*tags, &written);
        ASSERT_EQ(written, expected) << "seed " << seed;
        ASSERT_EQ(bytes.size(), size_t(expected)) << "seed " << seed;
        // For newer maker notes the test ends with the size check, as just the other trees are
        // expected to load back unchanged.
        if (newer)
            continue;
        auto loaded = LoadBlock(bytes);
        ASSERT_TRUE(loaded.ok) << "seed " << seed;
        EXPECT_TRUE(SameTree(*tags, *loaded.tags)) << "seed " << seed;
    }
}

} // namespace

namespace {

// A memory stream that refuses to grow past `limit` bytes, as a full disk.
class FullStream : public XpMemoryFile
{
public:
    explicit FullStream(uint64_t limit) : m_limit(limit) {}
    XpResult Write(const void* data, uint64_t count, uint64_t* done) override
    {
        // A write that would cross the limit is refused as a whole, with nothing of it stored,
        // while earlier writes stay. The check uses the current position, so going back to
        // overwrite earlier bytes remains possible.
        if (uint64_t(Tell()) + count > m_limit) {
            if (done)
                *done = 0;
            return XP_E_DISK_FULL;
        }
        return XpMemoryFile::Write(data, count, done);
    }

private:
    uint64_t m_limit;
};

TEST(XpTiffTagBlock, StoreReportsAShortWriteAsNothingWritten)
{
    auto tags = EveryKindTree(false);
    int whole = 0;
    const size_t size = StoreBlock(*tags, &whole).size();
    // The limits stop the very first write, the one after a complete header, one in the middle,
    // and the last byte alone.
    for (uint64_t limit : {uint64_t(0), uint64_t(8), uint64_t(size / 2), uint64_t(size - 1)}) {
        FullStream stream(limit);
        // All rounds use the same tree, so a failed Store also has to leave it fit for the next
        // one.
        EXPECT_EQ(tags->Store(&stream), 0) << "limit " << limit;
    }
    // A limit equal to the size is just enough, since a write is refused only beyond it. This
    // shows that the zeros above came from the limit and not from the stream class.
    FullStream roomy(size);
    EXPECT_EQ(roomy.GetSize(), 0);
    EXPECT_EQ(tags->Store(&roomy), whole);
}

} // namespace
