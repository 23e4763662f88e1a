/*
 * Exercises an in-memory stream through its public calls, comparing result codes, size, position
 * and capacity after short sequences of writes, seeks and reads. A stream starts with no buffer,
 * or is built over a block given with a flag that says whether the stream owns it. Position and
 * size are state shared by the calls, so each expectation depends on the calls before it in the
 * same test. Capacity grows in blocks of 65536 bytes, and growing a borrowed block moves the
 * stream to memory of its own.
 */
#include "platform/files/XpMemoryFile.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Copies the stream's bytes out, so a later change to the stream cannot alter the result. A stream
// without a buffer gives an empty vector.
std::vector<uint8_t> Contents(XpMemoryFile& f)
{
    const uint8_t* p = f.GetBuffer();
    return p ? std::vector<uint8_t>(p, p + f.GetSize()) : std::vector<uint8_t>();
}

TEST(XpMemoryFile, RoundCapacityAddsOneBlockToTheWholeBlocks)
{
    // The expected capacity is (n / 65536 + 1) * 65536, so an exact multiple still gets a spare
    // block: 65536 gives 2 * 65536 = 131072.
    const struct
    {
        uint64_t n, expected;
    } cases[] = {{0, 65536}, {1, 65536}, {65535, 65536}, {65536, 131072}, {131071, 131072}};
    for (const auto& c : cases)
        EXPECT_EQ(XpMemoryFile::RoundCapacity(c.n), c.expected) << c.n;
}

TEST(XpMemoryFile, WritesGrowTheOwnBlockInWholeBlocks)
{
    XpMemoryFile f;
    // After the first 10 bytes, 65530 more make 65540, which is 4 past one block, so the capacity
    // must double.
    std::vector<uint8_t> data(65530, 0x5A);
    uint64_t done = 0;
    ASSERT_EQ(f.Write(data.data(), 10, &done), XP_OK);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(f.GetCapacity(), 65536u);
    EXPECT_EQ(f.GetSize(), 10);
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_EQ(f.GetOwnership(), XpMemoryFile::kOwned);
    ASSERT_EQ(f.Write(data.data(), 65530, &done), XP_OK);
    EXPECT_EQ(f.GetCapacity(), 131072u);
    EXPECT_EQ(f.GetSize(), 65540);
}

TEST(XpMemoryFile, ShortReadSucceedsAndTheNextOneEnds)
{
    uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    XpMemoryFile f(bytes, sizeof bytes, false);
    ASSERT_EQ(f.Seek(4, 0), XP_OK);
    uint8_t out[20] = {};
    // Starts at a value no read here can report, which proves that Read stores the count itself.
    uint64_t done = 99;
    EXPECT_EQ(f.Read(out, 20, &done), XP_OK);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(f.Read(out, 20, &done), XP_E_END_OF_DATA);
    EXPECT_EQ(done, 0u);
}

TEST(XpMemoryFile, SeekHasNoBoundsAndAWriteBeyondTheEndZeroFillsTheGap)
{
    XpMemoryFile f;
    const uint8_t ten[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(f.Write(ten, 10, nullptr), XP_OK);
    // Origin 2 counts from the end, 10 - 2 = 8. Origin 1 below counts from the current position, 8
    // + 5 = 13.
    ASSERT_EQ(f.Seek(-2, 2), XP_OK);
    EXPECT_EQ(f.Tell(), 8);
    ASSERT_EQ(f.Seek(5, 1), XP_OK);
    EXPECT_EQ(f.Tell(), 13);
    const uint8_t one = 7;
    ASSERT_EQ(f.Write(&one, 1, nullptr), XP_OK);
    EXPECT_EQ(f.GetSize(), 14);
    // Positions 10 to 12 were skipped by the seek and read as zeros; the 7 lands at 13, making the
    // size 14.
    const std::vector<uint8_t> expected = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 7};
    EXPECT_EQ(Contents(f), expected);
}

TEST(XpMemoryFile, NegativePositionStaysOutsideTheBuffer)
{
    XpMemoryFile f;
    const uint8_t b = 1;
    ASSERT_EQ(f.Write(&b, 1, nullptr), XP_OK);
    // The seek itself succeeds. The read and write that follow are the calls that refuse the
    // position, and the size stays 1.
    ASSERT_EQ(f.Seek(-5, 0), XP_OK);
    uint8_t out = 0;
    EXPECT_EQ(f.Read(&out, 1, nullptr), XP_E_END_OF_DATA);
    EXPECT_EQ(f.Write(&b, 1, nullptr), XP_E_DISK_FULL);
    EXPECT_EQ(f.GetSize(), 1);
}

TEST(XpMemoryFile, SetSizeCutsThePosition)
{
    XpMemoryFile f;
    const uint8_t ten[10] = {};
    ASSERT_EQ(f.Write(ten, 10, nullptr), XP_OK);
    ASSERT_EQ(f.Seek(8, 0), XP_OK);
    // The position 8 would lie past the new end, so it is pulled back to 3.
    ASSERT_EQ(f.SetSize(3), XP_OK);
    EXPECT_EQ(f.GetSize(), 3);
    EXPECT_EQ(f.Tell(), 3);
    XpMemoryFile empty;
    EXPECT_EQ(empty.SetSize(3), XP_E_NO_OBJECT);
}

TEST(XpMemoryFile, OpenForWritingEmptiesTheStream)
{
    XpMemoryFile f;
    std::vector<uint8_t> hundred(100, 3);
    ASSERT_EQ(f.Write(hundred.data(), 100, nullptr), XP_OK);
    EXPECT_EQ(f.Open(XP_FILE_WRITE), XP_OK);
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.GetCapacity(), 65536u);
    XpMemoryFile empty;
    EXPECT_EQ(empty.Open(XP_FILE_WRITE), XP_OK);
    EXPECT_EQ(empty.GetBuffer(), nullptr);
    EXPECT_EQ(empty.GetOwnership(), XpMemoryFile::kNoBuffer);
}

TEST(XpMemoryFile, DetachGivesBackOnlyBorrowedMemory)
{
    uint8_t mine[4] = {1, 2, 3, 4};
    XpMemoryFile borrowed(mine, sizeof mine, false);
    EXPECT_EQ(borrowed.Detach(), mine);
    EXPECT_EQ(borrowed.GetBuffer(), nullptr);
    EXPECT_EQ(borrowed.GetSize(), 0);

    void* block = std::malloc(16);
    XpMemoryFile owned(block, 16, true);
    // An owned block is not handed out: Detach answers null, yet the stream still ends up without
    // a buffer.
    EXPECT_EQ(owned.Detach(), nullptr);
    EXPECT_EQ(owned.GetOwnership(), XpMemoryFile::kNoBuffer);
}

TEST(XpMemoryFile, GrowingABorrowedBlockCopiesItAndLeavesTheCallersMemory)
{
    uint8_t mine[4] = {1, 2, 3, 4};
    {
        XpMemoryFile f(mine, sizeof mine, false);
        // Moves to the end of the 4 bytes, so the next write needs a fifth byte the borrowed block
        // does not have.
        ASSERT_EQ(f.Seek(0, 2), XP_OK);
        const uint8_t five = 5;
        ASSERT_EQ(f.Write(&five, 1, nullptr), XP_OK);
        EXPECT_EQ(f.GetOwnership(), XpMemoryFile::kOwned);
        EXPECT_NE(f.GetBuffer(), mine);
        EXPECT_EQ(Contents(f), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    }
    XpMemoryFile g(mine, sizeof mine, false);
    // Shrinking needs no new memory, and the bytes cut off stay as they were in the caller's
    // array.
    ASSERT_EQ(g.SetSize(2), XP_OK);
    EXPECT_EQ(Contents(g), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(mine[3], 4);
}

TEST(XpMemoryFile, TitleNamesTheBuffer)
{
    XpMemoryFile f;
    EXPECT_EQ(f.GetTitle().Left(12), XpString(L"Memory File("));
    // The prefix checked above has 12 characters; 32 more and one last character follow it.
    EXPECT_EQ(f.GetTitle().GetLength(), 12 + 32 + 1);
}

TEST(XpMemoryFile, StampsAreSetAtConstruction)
{
    XpMemoryFile f;
    XpDateTime created, modified, accessed;
    ASSERT_EQ(f.GetTimes(&created, &modified, &accessed), XP_OK);
    EXPECT_TRUE(created.IsValid());
    EXPECT_TRUE(modified.IsValid());
    EXPECT_TRUE(accessed.IsValid());
    EXPECT_TRUE(f.GetModificationTime().IsValid());
    EXPECT_EQ(f.SetTimes(&created, nullptr, nullptr), XP_E_NOT_SUPPORTED);
}

} // namespace
