/*
 * Drives XpFile against real files in the fixture's folder and checks both the returned codes and
 * what ends up on disk. Most tests follow open, use and close, and several reopen a name, through
 * the same object or a new one, to see what the earlier round left behind. The last two tests deal
 * with what outlasts a single call: a borrowed descriptor that stays usable after Close, and an
 * identity taken at the open that later changes to the file do not touch.
 */
#include "FilesTestFolder.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using XpFileTest = FilesTestFolder;

TEST_F(XpFileTest, OpenModesCreateAndTruncate)
{
    XpFile f(P("a"));
    EXPECT_EQ(f.Open(XP_FILE_READ), XP_E_NOT_FOUND);
    EXPECT_FALSE(Exists("a"));
    EXPECT_EQ(f.Open(XP_FILE_WRITE), XP_OK);
    EXPECT_TRUE(Exists("a"));
    EXPECT_EQ(f.Open(XP_FILE_WRITE), XP_E_ALREADY_OPEN);
    EXPECT_EQ(f.Close(), XP_OK);
    EXPECT_EQ(f.Close(), XP_E_NOT_OPEN);

    XpFile both(P("b"));
    ASSERT_EQ(both.Open(XP_FILE_READ_WRITE), XP_OK);
    ASSERT_EQ(both.Write("hello", 5, nullptr), XP_OK);
    ASSERT_EQ(both.Seek(0, 0), XP_OK);
    char got[5] = {};
    uint64_t done = 0;
    EXPECT_EQ(both.Read(got, 5, &done), XP_OK);
    EXPECT_EQ(std::string(got, 5), "hello");
    ASSERT_EQ(both.Close(), XP_OK);

    // "b" holds five bytes at this point, so a size of 0 right after the open shows that write
    // mode itself cuts the old content.
    XpFile truncating(P("b"));
    ASSERT_EQ(truncating.Open(XP_FILE_WRITE), XP_OK);
    EXPECT_EQ(truncating.GetSize(), 0);
    // While the file is open the answer is XP_E_ALREADY_OPEN even for mode 0. The unknown mode
    // 0x10 is tried on the closed object, where it gets as far as the check of the mode.
    EXPECT_EQ(truncating.Open(0), XP_E_ALREADY_OPEN);
    EXPECT_EQ(XP_OK, truncating.Close());
    EXPECT_EQ(truncating.Open(0x10), XP_E_INVALID_ARG);
}

TEST_F(XpFileTest, ClosedOperationsAndFolders)
{
    XpFile f(P("missing"));
    char b = 0;
    EXPECT_EQ(f.Read(&b, 1, nullptr), XP_E_NO_OBJECT);
    // Arguments are judged before the open state: a null buffer or a zero length is
    // XP_E_INVALID_ARG even on a closed file, while a proper request gets XP_E_NO_OBJECT.
    EXPECT_EQ(f.Read(nullptr, 1, nullptr), XP_E_INVALID_ARG);
    EXPECT_EQ(f.Write(&b, 0, nullptr), XP_E_INVALID_ARG);
    EXPECT_EQ(f.Seek(0, 0), XP_E_NO_OBJECT);
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_EQ(f.SetSize(1), XP_E_NO_OBJECT);
    EXPECT_EQ(f.GetSize(), -1);
    EXPECT_EQ(GetFileSizeByPath(nullptr), -1);
    EXPECT_EQ(GetFileSizeByPath(P("missing").GetString()), -1);
    // Here the folder above the name is missing as well, which has a code of its own, apart from
    // the XP_E_NOT_FOUND of a missing last name.
    EXPECT_EQ(f.Open(P("missing/deeper"), XP_FILE_READ), XP_E_PATH_NOT_FOUND);

    MakeDir("folder");
    XpFile folder(P("folder"));
    EXPECT_EQ(folder.Open(XP_FILE_READ), XP_E_ACCESS_DENIED);
    EXPECT_EQ(folder.GetSize(), -1);
}

TEST_F(XpFileTest, ReadsNearTheEndAreShort)
{
    Write("data", Pattern(1000));
    XpFile f(P("data"));
    ASSERT_EQ(f.Open(XP_FILE_READ), XP_OK);
    // Origin 2 counts from the end: 1000 - 40 = 960, so 40 bytes are left for a request of 100.
    // The read reports XP_E_END_OF_DATA but still counts those 40, so a caller has to look at the
    // count as well as the code.
    ASSERT_EQ(f.Seek(-40, 2), XP_OK);
    char buffer[100];
    uint64_t done = 0;
    EXPECT_EQ(f.Read(buffer, 100, &done), XP_E_END_OF_DATA);
    EXPECT_EQ(done, 40u);
    EXPECT_EQ(f.GetSize(), 1000);
    EXPECT_EQ(GetFileSizeByPath(P("data").GetString()), 1000);
    EXPECT_EQ(f.GetTitle(), XpString(L"data"));
}

TEST_F(XpFileTest, SetSizeKeepsOrCutsThePosition)
{
    Write("data", Pattern(200));
    XpFile f(P("data"));
    ASSERT_EQ(f.Open(XP_FILE_READ_WRITE), XP_OK);
    ASSERT_EQ(f.Seek(100, 0), XP_OK);
    // Cutting to 10 leaves position 100 beyond the end, so it is pulled back to 10. The next seek
    // may go past the end again, and growing to 1000 leaves that position at 100.
    ASSERT_EQ(f.SetSize(10), XP_OK);
    EXPECT_EQ(f.Tell(), 10);
    ASSERT_EQ(f.Seek(100, 0), XP_OK);
    ASSERT_EQ(f.SetSize(1000), XP_OK);
    EXPECT_EQ(f.Tell(), 100);
    EXPECT_EQ(f.GetSize(), 1000);
}

TEST_F(XpFileTest, TypedValuesOnDisk)
{
    XpFile f(P("values"), XP_BIG_ENDIAN);
    ASSERT_EQ(f.Open(XP_FILE_WRITE), XP_OK);
    // XP_CURRENT_ORDER takes the order given to the constructor, so 0x11223344 is stored as 11 22
    // 33 44. The next value names its own order, and 0x5566 is stored as 66 55.
    ASSERT_EQ(f.WriteValue(uint32_t{0x11223344}, XP_CURRENT_ORDER), XP_OK);
    ASSERT_EQ(f.WriteValue(uint16_t{0x5566}, XP_LITTLE_ENDIAN), XP_OK);
    ASSERT_EQ(f.Close(), XP_OK);
    EXPECT_EQ(Read("values"), std::string("\x11\x22\x33\x44\x66\x55", 6));
    ASSERT_EQ(f.Open(XP_FILE_READ), XP_OK);
    // The file holds 4 + 2 = 6 bytes and this value needs 8, so the read runs into the end.
    uint64_t v = 0;
    EXPECT_EQ(f.ReadValue(&v, XP_BIG_ENDIAN), XP_E_END_OF_DATA);
}

// Gives -1 when stat fails, which matches none of the dates used here.
int64_t MtimeSeconds(const std::string& path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

TEST_F(XpFileTest, TimesSetWhileOpenAreAppliedAtEveryClose)
{
    const XpDateTime when(2006, 5, 1, 12, 30, 15);
    XpFile f(P("timed"));
    ASSERT_EQ(f.Open(XP_FILE_WRITE), XP_OK);
    ASSERT_EQ(f.SetTimes(nullptr, &when, nullptr), XP_OK);
    // Writing moves the modification time to the present, so the time set before it survives only
    // if Close applies it after the data.
    ASSERT_EQ(f.Write("x", 1, nullptr), XP_OK);
    ASSERT_EQ(f.Close(), XP_OK);
    EXPECT_EQ(MtimeSeconds(N("timed")), when.GetTime64());

    // SetTimes is not called again: the object keeps the time across Close and a new Open, and
    // must apply it over the second write too.
    ASSERT_EQ(f.Open(XP_FILE_READ_WRITE), XP_OK);
    ASSERT_EQ(f.Write("y", 1, nullptr), XP_OK);
    ASSERT_EQ(f.Flush(), XP_OK);
    ASSERT_EQ(f.Close(), XP_OK);
    EXPECT_EQ(MtimeSeconds(N("timed")), when.GetTime64());

    XpDateTime created, modified, accessed;
    ASSERT_EQ(f.GetTimes(&created, &modified, &accessed), XP_OK);
    EXPECT_EQ(modified.GetTime64(), when.GetTime64());
    EXPECT_TRUE(created.IsValid());
    EXPECT_EQ(f.GetModificationTime().GetTime64(), when.GetTime64());

    // A closed file takes its times at once; a creation time alone changes nothing.
    const XpDateTime later(2010, 1, 2, 3, 4, 5);
    // Nothing creates "other", yet the call succeeds, because a creation time alone leads to no
    // work on the file. With a modification time a missing file is XP_E_NOT_FOUND, as checked
    // below.
    ASSERT_EQ(XpFile(P("other")).SetTimes(&later, nullptr, nullptr), XP_OK);
    Write("closed", "z");
    XpFile closed(P("closed"));
    ASSERT_EQ(closed.SetTimes(nullptr, &later, &later), XP_OK);
    EXPECT_EQ(MtimeSeconds(N("closed")), later.GetTime64());
    EXPECT_EQ(XpFile(P("missing")).SetTimes(nullptr, &later, nullptr), XP_E_NOT_FOUND);
    EXPECT_EQ(XpFile(P("missing")).GetTimes(nullptr, nullptr, nullptr), XP_E_NOT_FOUND);
    EXPECT_FALSE(XpFile(P("missing")).GetModificationTime().IsValid());
}

TEST_F(XpFileTest, CreateFileIfMissingKeepsContent)
{
    Write("kept", "data");
    EXPECT_EQ(CreateFileIfMissing(P("kept")), XP_OK);
    EXPECT_EQ(Read("kept"), "data");
    EXPECT_EQ(CreateFileIfMissing(P("new")), XP_OK);
    EXPECT_TRUE(Exists("new"));
    EXPECT_EQ(CreateFileIfMissing(P("no/such")), XP_E_OPEN_WRITE);
}

TEST_F(XpFileTest, ReadOnlyAndHiddenFollowTheFile)
{
    Write(".dot", "x");
    Write("plain", "x");
    EXPECT_TRUE(XpFile(P(".dot")).IsHidden());
    EXPECT_FALSE(XpFile(P("plain")).IsReadOnly());
    ASSERT_EQ(::chmod(N("plain").c_str(), 0444), 0);
    EXPECT_TRUE(XpFile(P("plain")).IsReadOnly());
}

} // namespace

// A borrowed descriptor is the caller's: the file works through it, and its
// Close lets go without closing what the caller still holds (a lock).
TEST_F(XpFileTest, BorrowedDescriptorOutlivesItsClose)
{
    const int fd = ::open(N("held").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
        XpFile file(P("held"));
        ASSERT_EQ(XP_OK, file.Borrow(fd));
        EXPECT_EQ(XP_E_ALREADY_OPEN, file.Borrow(fd));
        ASSERT_EQ(XP_OK, file.Write("abc", 3, nullptr));
        ASSERT_EQ(XP_OK, file.Close());
    }
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    // Lands right after "abc", because the file wrote through the same offset. Had Close closed
    // the descriptor, this write would fail.
    EXPECT_EQ(::write(fd, "d", 1), 1);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(Read("held"), "abcd");
}

// The identity at the open stays what the file was when opened, so that a
// copy that compares it with the end of its read sees a change made since.
TEST_F(XpFileTest, IdentityAtOpenIsTheFileAsOpened)
{
    Write("photo", "12345");
    XpFile file(P("photo"));
    XpFileIdentity atOpen;
    EXPECT_EQ(XP_E_NOT_OPEN, file.GetIdentityAtOpen(&atOpen));
    ASSERT_EQ(XP_OK, file.Open(XP_FILE_READ));
    // Rewrites the file in place while it is open, so the inode stays the same and only the size
    // tells the two identities apart: 5 at the open, 7 now.
    Write("photo", "1234567");
    ASSERT_EQ(XP_OK, file.GetIdentityAtOpen(&atOpen));
    XpFileIdentity now;
    ASSERT_EQ(XP_OK, file.GetIdentity(&now));
    EXPECT_EQ(atOpen.size, 5);
    EXPECT_EQ(now.size, 7);
    EXPECT_EQ(atOpen.inode, now.inode);
    ASSERT_EQ(XP_OK, file.Close());
    // A refused call also resets its output, so the identity left from the earlier open cannot be
    // taken for a current one.
    EXPECT_EQ(XP_E_NOT_OPEN, file.GetIdentityAtOpen(&atOpen));
    EXPECT_FALSE(atOpen.known);
}
