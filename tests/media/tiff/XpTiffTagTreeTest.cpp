/*
 * Builds small TIFF tag trees in memory and checks how they are searched, edited, measured, copied
 * and printed. A manager holds a root, the root holds directories, and a directory holds entries.
 * An entry may itself hold further directories, which is how the EXIF, GPS and maker note
 * directories hang below IFD0. SampleTree() assembles that shape and hands each new object to its
 * parent by raw pointer, so tests on it own just the manager. The other tests use a bare directory
 * or entry, so that indexes and byte counts can be worked out by hand.
 */
#include "media/tiff/XpTiffTagManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// IFD0 with Make and an EXIF directory holding ISO speed, and a maker note
// that holds its own tag 0x9999.
std::unique_ptr<XpTiffTagManager> SampleTree()
{
    auto tags = std::make_unique<XpTiffTagManager>();
    // The root exists only after Create(), so this has to run before GetRoot() is used.
    tags->Create();
    auto* ifd0 = new XpTiffTagIFD;
    tags->GetRoot()->AddIFD(ifd0);
    ifd0->SetAscii(271, "VEXA");
    auto* exifHolder = new XpTiffTagDataIFD(34665);
    auto* exif = new XpTiffTagIFD;
    exifHolder->AddIFD(exif);
    ifd0->SetTag(exifHolder);
    exif->SetShort(34855, 200);
    auto* makerHolder = new XpTiffTagDataIFD(37500);
    auto* maker = new XpTiffTagIFD;
    // This flag, not the tag number of the holding entry, marks the directory as a maker note. It
    // also adds to the stored size, as the size test below shows.
    maker->SetMakerNote(true);
    maker->SetLong(0x9999, 7);
    makerHolder->AddIFD(maker);
    exif->SetTag(makerHolder);
    auto* gpsHolder = new XpTiffTagDataIFD(34853);
    auto* gps = new XpTiffTagIFD;
    gps->SetAscii(1, "N");
    gpsHolder->AddIFD(gps);
    ifd0->SetTag(gpsHolder);
    return tags;
}

TEST(XpTiffTagTree, RecursiveLookupEntersExifButNeverTheMakerNote)
{
    auto tags = SampleTree();
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    // ISO speed lies one level below IFD0, so it is found with recursion and missed without it.
    ASSERT_NE(ifd0->FindTag(34855, true), nullptr);
    EXPECT_EQ(ifd0->FindTag(34855, false), nullptr);
    EXPECT_EQ(ifd0->FindTag(0x9999, true), nullptr);
    // The maker note's tag is reachable only by asking its own directory. Its numbers are private
    // to the maker and could collide with standard ones.
    EXPECT_TRUE(tags->GetMakerNoteIFD()->HasTag(0x9999, false));
    EXPECT_EQ(tags->FindTag(34855, true)->GetTag(), 34855);
    EXPECT_EQ(tags->GetGPSIFD()->GetAscii(1, false), XpStringT<char>("N"));
    EXPECT_EQ(tags->GetMakerNoteSubIFD(), nullptr);
}

TEST(XpTiffTagTree, SetTagReplacesInPlaceAndReturnsLastIndex)
{
    XpTiffTagIFD ifd;
    EXPECT_EQ(ifd.SetTag(nullptr), -1);
    ifd.SetShort(1, 10);
    ifd.SetShort(2, 20);
    ifd.SetShort(3, 30);
    // Tag 2 is already at index 1, so the new entry takes that slot and changes the type from
    // SHORT to LONG (4). The result 2 is the index of the last entry, not of the replaced one.
    EXPECT_EQ(ifd.SetTag(new XpTiffTagData<XpTiffTagTypeLong>(2, 1)), 2);
    ASSERT_EQ(ifd.GetEntryCount(), 3);
    EXPECT_EQ(ifd.GetEntry(1)->GetTag(), 2);
    EXPECT_EQ(ifd.GetEntry(1)->GetType(), 4);
    // Index 7 is past the end and is ignored. Removing index 0 moves the others down, so index 2
    // is then empty.
    ifd.RemoveTagAt(7);
    ifd.RemoveTagAt(0);
    EXPECT_EQ(ifd.GetEntryCount(), 2);
    EXPECT_EQ(ifd.GetEntry(2), nullptr);
}

TEST(XpTiffTagTree, TypedGettersAnswerZeroForAnotherType)
{
    auto tags = SampleTree();
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    EXPECT_EQ(ifd0->GetLong(34665, false, 0), 0u); // a directory-holding entry
    ifd0->SetLong(256, 640);
    EXPECT_EQ(ifd0->GetShort(256, false, 0), 0);
    EXPECT_EQ(ifd0->GetLong(256, false, 0), 640u);
    EXPECT_EQ(ifd0->GetLong(256, false, 1), 0u); // index past the count
    ifd0->SetRational(282, 72, 1);
    ifd0->SetSRational(37380, -1, 3);
    ifd0->SetFloat(1000, 1.5f);
    ifd0->SetDouble(1001, 2.25);
    ifd0->SetSLong(1002, -5);
    ifd0->SetByte(1003, 9);
    const uint8_t raw[] = {4, 5};
    ifd0->SetUndefined(1004, raw, 2);
    // The rational getters return the quotient, 72/1 as 72.0, not the stored pair.
    EXPECT_DOUBLE_EQ(ifd0->GetRational(282, false, 0), 72.0);
    EXPECT_DOUBLE_EQ(ifd0->GetSRational(37380, false, 0), -1.0 / 3.0);
    EXPECT_DOUBLE_EQ(ifd0->GetFloat(1000, false, 0), 1.5);
    EXPECT_DOUBLE_EQ(ifd0->GetDouble(1001, false, 0), 2.25);
    EXPECT_EQ(ifd0->GetSLong(1002, false, 0), -5);
    EXPECT_EQ(ifd0->GetByte(1003, false, 0), 9);
    EXPECT_EQ(ifd0->GetUndefinedByte(1004, false, 1), 5);
    EXPECT_EQ(ifd0->GetAscii(282, false), XpStringT<char>(""));
    EXPECT_EQ(ifd0->GetAsciiText(271, false), XpString(L"VEXA"));
}

TEST(XpTiffTagTree, SetAsciiCopiesLikeStrncpy)
{
    XpTiffTagIFD ifd;
    // Without a length the terminating NUL is stored and counted: 3 letters + 1 = 4.
    ifd.SetAscii(271, "abc");
    EXPECT_EQ(ifd.FindTag(271, false)->GetCount(), 4u);
    // With a length, exactly that many bytes count. Three bytes of "abcdef" leave no room for a
    // NUL, so reading back must stop at the count.
    ifd.SetAscii(272, "abcdef", 3);
    EXPECT_EQ(ifd.FindTag(272, false)->GetCount(), 3u);
    EXPECT_EQ(ifd.GetAscii(272, false), XpStringT<char>("abc"));
    // A length beyond the text is filled up with zeros. The seventh byte compared is a zero kept
    // behind the six requested.
    ifd.SetAscii(305, "ab", 6);
    const auto* data = static_cast<const char*>(ifd.FindTag(305, false)->GetData());
    EXPECT_EQ(std::memcmp(data, "ab\0\0\0\0\0", 7), 0);
}

TEST(XpTiffTagTree, StoredSizeCountsEntriesLinkAndLongValues)
{
    XpTiffTagIFD ifd;
    ifd.SetShort(1, 1);              // 2 bytes: inline
    ifd.SetUndefined(2, "12345", 5); // 5 bytes: 6 stored
    ifd.SetRational(3, 1, 2);        // 8 bytes
    // Each entry takes 12 bytes, and the entry count plus the link to the next directory take 2 +
    // 4. Values of up to 4 bytes fit inside the entry; longer ones are stored outside it, padded
    // to an even size. That makes 36 + 6 + 6 + 8 = 56, and 12 more for a maker note.
    EXPECT_EQ(ifd.GetStoredSize(false), 12 * 3 + 6 + 6 + 8);
    ifd.SetMakerNote(true);
    EXPECT_EQ(ifd.GetStoredSize(false), 12 * 3 + 18 + 6 + 8);

    auto tags = SampleTree();
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    const int64_t exifSize = tags->GetExifIFD()->GetStoredSize(true);
    const int64_t gpsSize = tags->GetGPSIFD()->GetStoredSize(true);
    EXPECT_EQ(ifd0->GetStoredSize(true), ifd0->GetStoredSize(false) + exifSize + gpsSize);
}

TEST(XpTiffTagTree, StoredSizeCountsDirectoryOffsetsAsAfterSync)
{
    XpTiffTagIFD ifd;
    // The declared count of 1 is deliberately out of step with the three directories added below.
    // Three 4-byte offsets do not fit in the entry and need 12 bytes outside, whereas a size based
    // on the count of 1 would leave them out.
    auto* holder = new XpTiffTagDataIFD(330, 1);
    holder->AddIFD(new XpTiffTagIFD);
    holder->AddIFD(new XpTiffTagIFD);
    holder->AddIFD(new XpTiffTagIFD);
    ifd.SetTag(holder);
    EXPECT_EQ(ifd.GetStoredSize(false), 12 + 6 + 12);
    // Sorting also brings the holder's count up to date. The size must be the same before and
    // after, or offsets computed from it would shift.
    ifd.SortTags();
    EXPECT_EQ(holder->GetCount(), 3u);
    // Each empty directory still costs 6 bytes, so recursion adds 18 to the 30 above.
    EXPECT_EQ(ifd.GetStoredSize(true), 12 + 6 + 12 + 3 * 6);
}

TEST(XpTiffTagTree, CloneSharesNothing)
{
    auto tags = SampleTree();
    std::unique_ptr<XpTiffTagManager> copy(tags->Clone());
    // Overwrites one value in each nested directory of the copy. A directory shared by both trees
    // would show the new value in the original.
    copy->GetExifIFD()->SetShort(34855, 400);
    copy->GetGPSIFD()->SetAscii(1, "S");
    copy->GetMakerNoteIFD()->SetLong(0x9999, 8);
    EXPECT_EQ(tags->GetExifIFD()->GetShort(34855, false, 0), 200);
    EXPECT_EQ(tags->GetGPSIFD()->GetAscii(1, false), XpStringT<char>("N"));
    EXPECT_EQ(tags->GetMakerNoteIFD()->GetLong(0x9999, false, 0), 7u);
    EXPECT_TRUE(copy->GetMakerNoteIFD()->IsMakerNote());

    // A manager without a root can be cloned too, and the copy has no root either.
    XpTiffTagManager empty;
    std::unique_ptr<XpTiffTagManager> emptyCopy(empty.Clone());
    EXPECT_EQ(emptyCopy->GetRoot(), nullptr);
}

TEST(XpTiffTagTree, ManagerStatesAndShortcuts)
{
    XpTiffTagManager tags;
    EXPECT_FALSE(tags.HasIFD());
    EXPECT_EQ(tags.GetIFDCount(), 0u);
    EXPECT_EQ(tags.GetIFD(0), nullptr);
    EXPECT_EQ(tags.FindTag(1, true), nullptr);
    EXPECT_EQ(tags.GetExifIFD(), nullptr);
    EXPECT_TRUE(tags.Create());
    // Create() makes only the root; HasIFD() turns true once a directory has been added.
    EXPECT_FALSE(tags.HasIFD());
    tags.GetRoot()->AddIFD(new XpTiffTagIFD);
    EXPECT_TRUE(tags.HasIFD());
    EXPECT_EQ(tags.GetIFD(1), nullptr);
    tags.SetByteOrder(1);
    EXPECT_TRUE(tags.IsBigEndian());
    // A value other than 1 is not ignored: it switches big endian off again.
    tags.SetByteOrder(7);
    EXPECT_FALSE(tags.IsBigEndian());
    tags.Clear();
    EXPECT_EQ(tags.GetRoot(), nullptr);
}

struct TextCase
{
    const char* name;
    // Allocated by the table and owned by the loop that runs the case.
    XpTiffTagDataBase* entry;
    uint32_t index;
    // Null means that only the length of the text is checked.
    const wchar_t* text;
};

// T appears only inside a nested name and cannot be deduced, so callers spell it out. Element is
// then known, and a braced pair such as {72, 1} can initialise it.
template <class T>
XpTiffTagDataBase* One(uint16_t tag, typename T::Element value)
{
    auto* e = new XpTiffTagData<T>(tag, 1);
    e->GetValues()[0] = value;
    return e;
}

TEST(XpTiffTagTree, EntryTexts)
{
    auto* ascii = new XpTiffTagData<XpTiffTagTypeAscii>(271, 300);
    // Fills 299 of the 300 bytes, well over the 255 characters that the text may have.
    std::memset(ascii->GetValues(), 'a', 299);
    auto* undefined = new XpTiffTagData<XpTiffTagTypeUndefined>(37510, 4);
    std::memcpy(undefined->GetValues(), "AB\0C", 4);
    const TextCase cases[] = {
        {"byte", One<XpTiffTagTypeByte>(1, 200), 0, L"200"},
        {"short", One<XpTiffTagTypeShort>(1, 65535), 0, L"65535"},
        {"long prints signed", One<XpTiffTagTypeLong>(1, 0xFFFFFFFFu), 0, L"-1"},
        {"rational", One<XpTiffTagTypeRational>(1, {72, 1}), 0, L"72/1"},
        {"srational", One<XpTiffTagTypeSRational>(1, {-3, 10}), 0, L"-3/10"},
        {"sbyte", One<XpTiffTagTypeSByte>(1, -4), 0, L"-4"},
        {"sshort", One<XpTiffTagTypeSShort>(1, -300), 0, L"-300"},
        {"slong", One<XpTiffTagTypeSLong>(1, -70000), 0, L"-70000"},
        {"float", One<XpTiffTagTypeFloat>(1, 1.5f), 0, L"1.500000"},
        {"double", One<XpTiffTagTypeDouble>(1, 0.25), 0, L"0.250000"},
        {"element past the end reads zero", One<XpTiffTagTypeShort>(1, 5), 1, L"0"},
        {"index beyond that is empty", One<XpTiffTagTypeShort>(1, 5), 9, L""},
        {"undefined up to its NUL", undefined, 0, L"AB"},
        {"ascii at most 255 characters", ascii, 0, nullptr},
    };
    for (const TextCase& c : cases) {
        std::unique_ptr<XpTiffTagDataBase> owned(c.entry);
        const XpString text = c.entry->ToString(c.index);
        if (c.text)
            EXPECT_EQ(text, XpString(c.text)) << c.name;
        else
            EXPECT_EQ(text.GetLength(), 255) << c.name;
        // Only shows that printing works for each type; the output is not compared.
        c.entry->Dump();
    }
}

TEST(XpTiffTagTree, DirectoryHoldingEntries)
{
    XpTiffTagDataIFD holder(330);
    EXPECT_EQ(holder.GetType(), XP_TIFF_TYPE_IFD_HOLDER);
    EXPECT_EQ(holder.GetCount(), 0u);
    holder.AddIFD(new XpTiffTagIFD);
    holder.AddIFD(new XpTiffTagIFD);
    holder.GetIFD(1)->SetShort(5, 5);
    // The first directory is empty, so the search has to go on to the second. It returns the
    // stored entry itself, not a copy.
    EXPECT_EQ(holder.FindTag(5, false), holder.GetIFD(1)->GetEntry(0));
    holder.RemoveIFD(9);
    // The directory with tag 5 moves from index 1 to 0, where the copy is read below.
    holder.RemoveIFD(0);
    EXPECT_EQ(holder.GetIFDCount(), 1u);
    // Adding and removing directories does not settle the count; this call does, and leaves one
    // offset slot, still zero.
    holder.SyncCount();
    EXPECT_EQ(holder.GetCount(), 1u);
    EXPECT_EQ(holder.GetValues()[0], 0u);
    std::unique_ptr<XpTiffTagDataBase> copy(holder.Clone());
    auto* copied = static_cast<XpTiffTagDataIFD*>(copy.get());
    ASSERT_EQ(copied->GetIFDCount(), 1u);
    EXPECT_NE(copied->GetIFD(0), holder.GetIFD(0));
    EXPECT_EQ(copied->GetIFD(0)->GetShort(5, false, 0), 5);
}

} // namespace
