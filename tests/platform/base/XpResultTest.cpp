/*
 * Pins down three error conversions with tables of input and expected output: Win32 codes to
 * XpResult, errno plus an open mode to XpResult, and errno to Win32 codes, with or without a path.
 * The last chains into the first, so some checks run an errno through both. Rows use EXPECT, so
 * one wrong row does not hide those after it. The checks that pass a path depend on what really
 * exists on disk, and one of them builds its own folder under /tmp.
 */
#include "platform/base/XpResult.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

struct Win32Case
{
    uint32_t win32;
    XpResult expected;
};

TEST(XpResultFromWin32Error, MapsTheTable)
{
    // Several codes fold into one result (3 and 15 both give 0x8106), so the mapping cannot be
    // reversed. The last row shows that even 0xFFFFFFFF gets an ordinary failure code.
    const Win32Case cases[] = {
        {0, XP_OK},
        {2, 0x8105},
        {3, 0x8106},
        {15, 0x8106},
        {4, 0x810B},
        {5, 0x8108},
        {19, 0x8108},
        {65, 0x8108},
        {8, 0x8401},
        {14, 0x8401},
        {21, 0x811A},
        {55, 0x811A},
        {38, 0x8103},
        {39, 0x8109},
        {112, 0x8109},
        {80, 0x810A},
        {183, 0x810A},
        {110, 0x810D},
        {145, 0x8117},
        {4307, 0x8117},
        {10066, 0x8117},
        {1006, 0x8119},
        {1235, 0x8000},
        {32, 0x8000},
        {17, 0x8000},
        {0xFFFFFFFFu, 0x8000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpResultFromWin32Error(c.win32), c.expected) << "win32 " << c.win32;
}

struct ErrnoCase
{
    int err;
    uint32_t mode;
    XpResult expected;
};

TEST(XpResultFromErrno, MapsOpenFailuresByMode)
{
    // The mode matters for ENOENT: mode 1 gives 0x8105, while modes 2 and 3 give 0x8111.
    const ErrnoCase cases[] = {
        {ENOENT, 1, 0x8105},
        {ENOENT, 2, 0x8111},
        {ENOENT, 3, 0x8111},
        {EBADF, 1, 0x8108},
        {EACCES, 2, 0x8108},
        {EROFS, 2, 0x8108},
        {EEXIST, 2, 0x810A},
        {ENOTDIR, 1, 0x8101},
        {EISDIR, 2, 0x8101},
        {ENAMETOOLONG, 1, 0x8101},
        {EINVAL, 1, 0x8102},
        {EMFILE, 1, 0x810B},
        {ENOSPC, 2, 0x8109},
        {ELOOP, 1, 0x8100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpResultFromErrno(c.err, c.mode), c.expected) << "errno " << c.err << " mode " << c.mode;
}

TEST(XpWin32ErrorFromErrno, FollowsThePlatformTable)
{
    const struct
    {
        int err;
        uint32_t win32;
    } cases[] = {
        {ENOENT, 2},
        {ENOTDIR, 3},
        {EACCES, 5},
        {EPERM, 5},
        {EROFS, 19},
        {EMFILE, 4},
        {ENFILE, 4},
        {ENOMEM, 8},
        {ENOSPC, 112},
        {EDQUOT, 112},
        {EEXIST, 183},
        {ENOTEMPTY, 145},
        {ENODEV, 21},
        {ENXIO, 21},
        {ENOMEDIUM, 21},
        {EIO, 1117},
        {EBUSY, 32},
        {ETXTBSY, 32},
        {ENAMETOOLONG, 206},
        {EFBIG, 223},
        {EXDEV, 17},
        {ESTALE, 1006},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpWin32ErrorFromErrno(c.err), c.win32) << "errno " << c.err;
    // ELOOP has no row above. Going through both conversions fixes the final result and leaves the
    // Win32 code in between free.
    EXPECT_EQ(XpResultFromWin32Error(XpWin32ErrorFromErrno(ELOOP)), XP_E_FAIL);
}

TEST(XpWin32ErrorFromErrno, TellsAMissingParentFromAMissingFile)
{
    // /tmp exists and just the last name is missing, hence 2 (file not found); below, the parent
    // is missing too, hence 3 (path not found).
    EXPECT_EQ(XpWin32ErrorFromErrno(ENOENT, "/tmp/no-such-file-here"), 2u);
    EXPECT_EQ(XpWin32ErrorFromErrno(ENOENT, "/no-such-folder-here/file"), 3u);
}

// A card pulled mid-read leaves its mount point empty or gone: the error
// is "not ready" whether the file was deep down or at the card's root.  A
// file that is still there had a plain device error.
TEST(XpWin32ErrorFromErrno, TellsAPulledCardFromADeviceError)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/pulled-XXXXXX";
    const std::string mountPoint = ::mkdtemp(pattern);
    // With this file in it the mount point is not empty, yet missing names below it must still
    // give 21. EIO on the file itself or on the folder stays 1117.
    const std::string present = mountPoint + "/present.JPG";
    ::close(::open(present.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    const struct
    {
        std::string path;
        uint32_t win32;
    } cases[] = {
        {"/no-such-mount-here/DCIM/x.JPG", 21},
        {mountPoint + "/x.JPG", 21},
        {mountPoint + "/DCIM/100ABCDE/x.JPG", 21},
        {present, 1117},
        {mountPoint, 1117},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XpWin32ErrorFromErrno(EIO, c.path.c_str()), c.win32) << c.path;
        // Follows the code on to the result callers see: 21 must end as not ready, 1117 as a plain
        // failure.
        EXPECT_EQ(XpResultFromWin32Error(XpWin32ErrorFromErrno(EIO, c.path.c_str())),
                  c.win32 == 21 ? XP_E_NOT_READY : XP_E_FAIL)
            << c.path;
    }
    ::unlink(present.c_str());
    ::rmdir(mountPoint.c_str());
}

} // namespace
