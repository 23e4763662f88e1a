/*
 * Checks file mappings and the views cut from them against a real file of 1 MiB whose bytes can be
 * computed from their offsets. A mapping is opened first, a view is described by CreateView, and
 * MapView or BindView joins the two; until then the view has no base address. Views map windows
 * that start at multiples of 65536, so a view's data pointer can lie beyond its base. Once mapped,
 * a view lives on its own and stays readable after the mapping is closed.
 */
#include "platform/files/XpMemoryMappedFile.h"
#include "platform/paths/XpPath.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

class XpMemoryMappedFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be a writable array, because mkdtemp replaces the X characters in place. The
        // folder's name is copied from it afterwards.
        char dir[] = "/tmp/lumaroo-map-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_path = m_dir + "/data.bin";
        std::string bytes(1 << 20, '\0');
        // The pattern repeats every 251 bytes, which does not divide 65536, so data from a
        // neighbouring window shows up as a wrong byte: 65536 % 251 is 25, not 0.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i % 251);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test maps the file.
        std::ofstream(m_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    XpString Path() const { return XpPathFromNative(m_path); }

    std::string m_dir;
    std::string m_path;
};

TEST_F(XpMemoryMappedFileTest, SizeZeroMapsTheWholeFile)
{
    XpMemoryMappedFile file;
    // Before the first Open the size is -1 and Close reports that there is no object.
    EXPECT_EQ(file.GetFileSize(), -1);
    EXPECT_EQ(file.Close(), XP_E_NO_OBJECT);
    ASSERT_EQ(file.Open(Path(), 0, 0, 0, 0, 1), XP_OK);
    EXPECT_EQ(file.GetFileSize(), 1048576);
    EXPECT_EQ(file.GetPath(), Path());
}

TEST_F(XpMemoryMappedFileTest, AViewMapsTheAlignedWindowAroundItsRange)
{
    XpMemoryMappedFile file;
    ASSERT_EQ(file.Open(Path(), 0, 0, 0, 0, 1), XP_OK);
    XpMemoryMappedFile::View view = XpMemoryMappedFile::CreateView(70000, 100, nullptr, 0, 0);
    ASSERT_EQ(file.MapView(view), XP_OK);
    char* base = static_cast<char*>(XpMemoryMappedFile::GetViewBase(view));
    char* data = static_cast<char*>(XpMemoryMappedFile::GetViewData(view));
    // 70000 rounds down to the window start 65536, and 70000 - 65536 = 4464.
    EXPECT_EQ(data - base, 4464);
    EXPECT_EQ(static_cast<uint8_t>(*data), 70000 % 251);
    EXPECT_EQ(XpMemoryMappedFile::GetViewFileSize(view), 1048576u);

    // A move inside the window keeps it; one beyond it maps anew.
    ASSERT_EQ(XpMemoryMappedFile::MoveViewOffset(view, 10), XP_OK);
    EXPECT_EQ(XpMemoryMappedFile::GetViewBase(view), base);
    EXPECT_EQ(static_cast<uint8_t>(*static_cast<char*>(XpMemoryMappedFile::GetViewData(view))), 70010 % 251);
    // 500000 lies far outside the window around 70000, so the data pointer has to be fetched again
    // after the call.
    ASSERT_EQ(XpMemoryMappedFile::SetViewOffset(view, 500000), XP_OK);
    EXPECT_EQ(static_cast<uint8_t>(*static_cast<char*>(XpMemoryMappedFile::GetViewData(view))), 500000 % 251);
    EXPECT_EQ(XpMemoryMappedFile::LockView(view), XP_OK);
    EXPECT_EQ(XpMemoryMappedFile::UnlockView(view), XP_OK);
}

TEST_F(XpMemoryMappedFileTest, AViewAtOrPastTheEndStaysUnmapped)
{
    XpMemoryMappedFile file;
    ASSERT_EQ(file.Open(Path(), 0, 0, 0, 0, 0), XP_OK);
    // The offset equals the file's size, so not a single byte is left to map.
    XpMemoryMappedFile::View view = XpMemoryMappedFile::CreateView(1048576, 10, nullptr, 0, 0);
    EXPECT_NE(file.MapView(view), XP_OK);
    EXPECT_EQ(XpMemoryMappedFile::GetViewBase(view), nullptr);
    EXPECT_EQ(XpMemoryMappedFile::FlushView(view), XP_E_NO_OBJECT);
    // The call reports that no window exists, but the view still remembers the new size, as the
    // next line shows.
    EXPECT_EQ(XpMemoryMappedFile::SetViewSize(view, 5), XP_E_NO_OBJECT);
    EXPECT_EQ(XpMemoryMappedFile::GetViewSize(view), 5u);
}

TEST_F(XpMemoryMappedFileTest, WritesThroughASharedViewReachTheFile)
{
    XpMemoryMappedFile file;
    ASSERT_EQ(file.Open(Path(), 0, 1, 0, 0, 0), XP_OK);
    XpMemoryMappedFile::View view = XpMemoryMappedFile::CreateView(3, 4, nullptr, 1, 0);
    ASSERT_EQ(file.MapView(view), XP_OK);
    std::memcpy(XpMemoryMappedFile::GetViewData(view), "WXYZ", 4);
    // Flushed before the file is read back through an ordinary stream below.
    ASSERT_EQ(XpMemoryMappedFile::FlushView(view), XP_OK);
    ASSERT_EQ(file.Close(), XP_OK);
    // A second Close succeeds, unlike a Close on an object that was never opened.
    EXPECT_EQ(file.Close(), XP_OK);
    std::string head(8, '\0');
    std::ifstream(m_path, std::ios::binary).read(head.data(), 8);
    EXPECT_EQ(head.substr(3, 4), "WXYZ");
    // The window outlives the closed mapping.
    EXPECT_EQ(std::memcmp(XpMemoryMappedFile::GetViewData(view), "WXYZ", 4), 0);
}

TEST_F(XpMemoryMappedFileTest, MissingFilesAndEmptyHandlesFail)
{
    XpMemoryMappedFile file;
    XpMemoryMappedFile::View view = XpMemoryMappedFile::CreateView(0, 0, nullptr, 0, 0);
    EXPECT_EQ(file.MapView(view), XP_E_NO_OBJECT);
    EXPECT_EQ(file.Reopen(), XP_E_NO_OBJECT);
    EXPECT_EQ(file.Open(XpPathFromNative(m_dir + "/missing"), 0, 0, 0, 0, 0), XP_E_NOT_FOUND);
}

TEST_F(XpMemoryMappedFileTest, CopyOnWriteViewsKeepTheFileAndProtectionChanges)
{
    XpMemoryMappedFile file;
    ASSERT_EQ(file.Open(Path(), 0, 1, 0, 0, 0), XP_OK);
    // The address 0x12345 is not page-aligned. It does not count as the view's base, and binding
    // succeeds all the same. The last argument, 1, makes the view private: what is written to it
    // does not reach the file.
    XpMemoryMappedFile::View view = XpMemoryMappedFile::CreateView(0, 16, reinterpret_cast<void*>(0x12345), 1, 1);
    EXPECT_EQ(XpMemoryMappedFile::GetViewBase(view), nullptr);
    ASSERT_EQ(XpMemoryMappedFile::BindView(view, file), XP_OK);
    std::memcpy(XpMemoryMappedFile::GetViewData(view), "PRIVATE", 7);
    std::string head(7, '\0');
    std::ifstream(m_path, std::ios::binary).read(head.data(), 7);
    // The length is given because the expected bytes begin with a zero, which would end a plain C
    // string at once.
    EXPECT_EQ(head, std::string("\0\1\2\3\4\5\6", 7));
    EXPECT_EQ(XpMemoryMappedFile::ProtectView(view, 0, 0), XP_OK);
    // The private bytes must survive the change of protection; a window mapped afresh from the
    // file would show 0 to 6 again.
    EXPECT_EQ(std::memcmp(XpMemoryMappedFile::GetViewData(view), "PRIVATE", 7), 0);

    // A size change inside the window keeps it; a mapping closed and made
    // again serves new views.
    void* base = XpMemoryMappedFile::GetViewBase(view);
    EXPECT_EQ(XpMemoryMappedFile::SetViewSize(view, 1000), XP_OK);
    EXPECT_EQ(XpMemoryMappedFile::GetViewBase(view), base);
    ASSERT_EQ(file.Close(), XP_OK);
    ASSERT_EQ(file.Reopen(), XP_OK);
    // Size 0 reaches to the end of the file: 1048576 - 1048575 leaves 1 byte.
    XpMemoryMappedFile::View second = XpMemoryMappedFile::CreateView(1048575, 0, nullptr, 0, 0);
    ASSERT_EQ(file.MapView(second), XP_OK);
    EXPECT_EQ(XpMemoryMappedFile::GetViewSize(second), 1u);
    EXPECT_EQ(static_cast<uint8_t>(*static_cast<char*>(XpMemoryMappedFile::GetViewData(second))), 1048575 % 251);
}

TEST(XpGranularity, RoundsToWholeWindows)
{
    EXPECT_EQ(GetAllocationGranularity(), 65536u);
    EXPECT_EQ(RoundDownToGranularity(uint64_t{70000}), 65536u);
    EXPECT_EQ(RoundDownToGranularity(uint32_t{0}), 0u);
    EXPECT_EQ(RoundUpToGranularity(0, 1000000), 0u);
    EXPECT_EQ(RoundUpToGranularity(1, 1000000), 65536u);
    // 70000 would round up to 131072, but the second argument caps the result at 100000.
    EXPECT_EQ(RoundUpToGranularity(70000, 100000), 100000u);
}

} // namespace
