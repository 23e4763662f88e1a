/*
 * Checks which durability is chosen for a file system and how a sync object opens, flushes and
 * closes a folder. The first test passes fixed type numbers and release strings to the choosing
 * function, so it needs no mounts. The second walks one object through its states on the temporary
 * folder, and the last compares the choice with real tmpfs and ext4 mounts. Those mounts are made
 * in a callback run by RunInPrivateMountNamespace, whose integer result the test turns into a
 * pass, a failure or a skip.
 */
#include "platform/files/XpFileSystemSync.h"
#include "platform/support/FakeVolumes.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(XpDurabilityFor, WholeFlushOnlyWhereItsErrorsReachTheCaller)
{
    struct Case
    {
        const char* name;
        int64_t type;
        const char* release;
        XpDurability expected;
    };
    // Releases have to be compared number by number: as text "5.10.0" sorts before "5.8", yet it
    // must count as newer. "5.8" and "5.7.19" stand on either side of the limit.
    const Case cases[] = {
        {"ext4", EXT4_SUPER_MAGIC, "6.1.0-18-amd64", XpDurability::WholeFileSystem},
        {"xfs", XFS_SUPER_MAGIC, "5.10.0", XpDurability::WholeFileSystem},
        {"btrfs", BTRFS_SUPER_MAGIC, "5.8", XpDurability::WholeFileSystem},
        {"ext4 before errors reached syncfs", EXT4_SUPER_MAGIC, "5.7.19", XpDurability::PerFile},
        {"ext4 under an unreadable release", EXT4_SUPER_MAGIC, "", XpDurability::PerFile},
        {"vfat", MSDOS_SUPER_MAGIC, "6.1.0", XpDurability::PerFile},
        {"exfat", 0x2011BAB0, "6.1.0", XpDurability::PerFile},
        {"fuse", 0x65735546, "6.1.0", XpDurability::PerFile},
        {"nfs", NFS_SUPER_MAGIC, "6.1.0", XpDurability::PerFile},
        {"smb", 0xFF534D42, "6.1.0", XpDurability::PerFile},
        {"tmpfs", TMPFS_MAGIC, "6.1.0", XpDurability::PerFile},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, XpDurabilityFor(c.type, c.release)) << c.name;
}

TEST(XpFileSystemSync, OpensAFolderAndFlushesItsFileSystem)
{
    XpFileSystemSync sync;
    EXPECT_EQ(XP_E_NOT_OPEN, sync.Sync());
    EXPECT_NE(XP_OK, sync.Open("/nonexistent-folder-of-no-file-system"));
    EXPECT_FALSE(sync.IsOpen());
    ASSERT_EQ(XP_OK, sync.Open(fs::temp_directory_path().string()));
    EXPECT_EQ(XP_OK, sync.Sync());
    sync.Close();
    EXPECT_FALSE(sync.IsOpen());
    EXPECT_EQ(XpDurability::PerFile, sync.Durability());
}

// Differs from 0 so that the parent can tell a skipped ext4 half from a full pass. The tmpfs
// checks have succeeded by the time it is returned.
constexpr int kNoExt4Image = 77;

// A memory file system is flushed per file; a journalled ext4 image (where
// the machine can make and mount one) once as a whole.
int KindsOfRealMounts(void* context)
{
    const std::string dir = *static_cast<std::string*>(context);
    const std::string memory = dir + "/memory";
    CHILD_CHECK(fs::create_directories(memory));
    CHILD_CHECK(::mount("lumaroo-test", memory.c_str(), "tmpfs", 0, "size=8m") == 0);
    XpFileSystemSync sync;
    CHILD_CHECK(sync.Open(memory) == XP_OK);
    CHILD_CHECK(sync.Durability() == XpDurability::PerFile);

    const std::string image = memory + "/disk.img";
    const std::string disk = dir + "/disk";
    CHILD_CHECK(fs::create_directories(disk));
    const std::string make = "truncate -s 4m " + image + " && mkfs.ext4 -q " + image + " >/dev/null 2>&1 && mount -o loop " +
                             image + " " + disk + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        return kNoExt4Image;
    // Opened again with no Close since the tmpfs folder: the durability must be worked out anew,
    // or it would still read PerFile.
    CHILD_CHECK(sync.Open(disk) == XP_OK);
    CHILD_CHECK(sync.Durability() == XpDurability::WholeFileSystem);
    CHILD_CHECK(sync.Sync() == XP_OK);
    // Comes before the umount, which fails as busy while anything on the mount is held open.
    sync.Close();
    CHILD_CHECK(::umount(disk.c_str()) == 0);
    return 0;
}

TEST(XpFileSystemSync, ChoosesByTheFileSystemOfARealMount)
{
    char pattern[] = "/tmp/lumaroo-sync-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    const int code = RunInPrivateMountNamespace(KindsOfRealMounts, &dir);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (code < 0)
        GTEST_SKIP() << "no private mount namespace here";
    if (code == kNoExt4Image)
        GTEST_SKIP() << "no ext4 loop image here (mkfs.ext4 or a loop device missing)";
    EXPECT_EQ(0, code);
}

} // namespace
