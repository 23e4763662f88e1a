// Volumes on real mounts, each case in a private mount namespace of a child
// process; skipped where the machine refuses one.

#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/support/FakeVolumes.h"
#include "platform/system/XpEnvironment.h"
#include "platform/volumes/XpVolume.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Handed to the bodies as a void pointer, because RunInPrivateMountNamespace takes a plain
// function and one context argument. The bodies cast it back to this type, so nothing else may be
// passed.
struct Scene
{
    std::string dir;
};

// What a body returns when the machine lacks what its case needs.
constexpr int kNoFuseDevice = 77;
// Both codes must differ from 0, which means success, and from 1, which a body returns for a wrong
// root; otherwise Run would mistake a skip for a result.
constexpr int kNoFuseMount = 78;

class VolumeMountTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These cases need the kernel's own mount table, so a redirection left in the environment
        // has to go before the settings are read again.
        unsetenv("LUMAROO_MOUNTINFO");
        unsetenv("LUMAROO_SYSFS_ROOT");
        XpEnvironment::RefreshForTests();
        // An array and not a pointer to a literal, since mkdtemp writes the final name over the X
        // characters.
        char pattern[] = "/tmp/lumaroo-mounts-XXXXXX";
        scene.dir = mkdtemp(pattern);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(scene.dir, ignored);
    }
    // Turns the exit code of the child into a test result: negative when the namespace was
    // refused, 77 or 78 for missing FUSE support, and otherwise 0 or a failure. GTEST_SKIP returns
    // from this function only, so a test should do nothing after calling Run.
    void Run(int (*body)(void*))
    {
        const int code = RunInPrivateMountNamespace(body, &scene);
        if (code < 0)
            GTEST_SKIP() << "no private mount namespace here";
        if (code == kNoFuseDevice)
            GTEST_SKIP() << "/dev/fuse cannot be opened here (the kernel's FUSE device; a container needs it passed in)";
        if (code == kNoFuseMount)
            GTEST_SKIP() << "the kernel refused a FUSE mount here";
        EXPECT_EQ(code, 0);
    }
    Scene scene;
};

bool MountTmpfs(const std::string& folder)
{
    fs::create_directories(folder);
    return mount("lumaroo-test", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
}

XpString W(const std::string& text)
{
    return XpPathFromNative(text);
}

int WritableCardGetsAVexaVid(void* context)
{
    const std::string card = static_cast<Scene*>(context)->dir + "/CARD";
    CHILD_CHECK(MountTmpfs(card));
    XpVolume volume(W(card + "/DCIM"));
    CHILD_CHECK(volume.GetPath() == W(card + "/"));
    const XpString id = volume.GetVolumeId();
    // A GUID text has 36 characters, and the two braces make 38. The file is larger, at 128 bytes.
    // A second object for the same card must return the same id, which shows that it is not made
    // afresh.
    CHILD_CHECK(id.GetLength() == 38);
    struct stat st
    {};
    CHILD_CHECK(stat((card + "/.VexaVID").c_str(), &st) == 0 && st.st_size == 128);
    CHILD_CHECK(XpVolume(W(card)).GetVolumeId() == id);
    CHILD_CHECK(volume.GetDriveType() == 3);
    return 0;
}

int ReadOnlyCardGetsNoIdentifier(void* context)
{
    const std::string card = static_cast<Scene*>(context)->dir + "/CARD";
    CHILD_CHECK(MountTmpfs(card));
    // Two calls are needed: the kernel ignores MS_RDONLY while it creates a bind mount, so the
    // folder is first bound onto itself and that mount is then remounted read-only.
    CHILD_CHECK(mount(card.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) == 0);
    CHILD_CHECK(mount(nullptr, card.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    XpVolume volume(W(card));
    CHILD_CHECK(volume.GetVolumeId().IsEmpty());
    CHILD_CHECK(access((card + "/.VexaVID").c_str(), F_OK) != 0);
    return 0;
}

int RootsThroughLinksBindsAndStacks(void* context)
{
    const std::string dir = static_cast<Scene*>(context)->dir;
    const std::string card = dir + "/media/CARD";
    const std::string card2 = dir + "/media/CARD2";
    const std::string spaced = dir + "/media/My Card";
    CHILD_CHECK(MountTmpfs(card));
    CHILD_CHECK(MountTmpfs(spaced));
    fs::create_directories(card2);
    fs::create_directories(card + "/DCIM");
    fs::create_directory_symlink(card + "/DCIM", dir + "/link");
    const std::string bound = dir + "/bound";
    fs::create_directories(bound);
    CHILD_CHECK(mount((card + "/DCIM").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0);
    // CARD2 shares its first letters with the card but is a plain folder, so its root is "/". The
    // symbolic link leads to the card it points into, whereas the bind mount of the same DCIM
    // folder is a root of its own. The name with a space appears escaped in the kernel's table.
    const struct
    {
        std::string path;
        std::string root;
    } cases[] = {
        {card + "/DCIM/100ABCDE/X.JPG", card + "/"},
        {dir + "/link/100ABCDE", card + "/"},
        {card2 + "/DCIM", "/"},
        {spaced + "/DCIM", spaced + "/"},
        {bound + "/x", bound + "/"},
    };
    for (const auto& c : cases) {
        if (VolumeRootOfNative(c.path) != c.root) {
            // This runs in a child process, where only the exit code reaches Run, so the paths are
            // printed here.
            fprintf(stderr, "%s: %s instead of %s\n", c.path.c_str(), VolumeRootOfNative(c.path).c_str(),
                    c.root.c_str());
            return 1;
        }
    }
    // A second mount on the same point hides the first.
    CHILD_CHECK(mount("lumaroo-top", card.c_str(), "tmpfs", 0, "size=2m") == 0);
    XpVolume top(W(card));
    CHILD_CHECK(top.GetPath() == W(card + "/"));
    // The sizes tell the mounts apart: the hidden one has 1 MiB, the upper one 2 MiB.
    CHILD_CHECK(top.GetTotalBytes() == 2 * 1024 * 1024);
    return 0;
}

// A FUSE mount whose daemon never answers: statvfs on it blocks until the
// connection is dropped.
int HungMountDoesNotBlockTheEnumeration(void* context)
{
    const std::string dir = static_cast<Scene*>(context)->dir;
    const std::string hung = dir + "/hung";
    const std::string card = dir + "/CARD";
    CHILD_CHECK(MountTmpfs(card));
    fs::create_directories(hung);
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        perror("/dev/fuse");
        return kNoFuseDevice;
    }
    // The descriptor ties the mount to the connection opened above, and rootmode is octal for a
    // directory. Nobody reads requests from it, which is what makes the mount hang.
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("lumaroo-hung", hung.c_str(), "fuse.lumaroo", 0, options.c_str()) != 0) {
        perror("FUSE mount");
        return kNoFuseMount;
    }
    const auto start = std::chrono::steady_clock::now();
    bool sawCard = false;
    bool sawHung = false;
    XpVolumeEnumerator enumerator;
    while (XpSharedPtr<XpAbstractFSObj> volume = enumerator.Next()) {
        sawCard |= volume->GetPath() == W(card + "/");
        sawHung |= volume->GetPath() == W(hung + "/");
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    CHILD_CHECK(sawCard);
    CHILD_CHECK(!sawHung);
    CHILD_CHECK(elapsed < std::chrono::seconds(5));
    CHILD_CHECK(!IsVolumeReady(W(hung + "/"), false));
    // The descriptor must stay open until the checks are done; closing it drops the connection and
    // releases a call still waiting on the mount.
    close(fuse);
    return 0;
}

TEST_F(VolumeMountTest, WritableCardGetsAVexaVid)
{
    Run(WritableCardGetsAVexaVid);
}

TEST_F(VolumeMountTest, ReadOnlyCardGetsNoIdentifierAndNoFile)
{
    Run(ReadOnlyCardGetsNoIdentifier);
}

TEST_F(VolumeMountTest, RootsThroughLinksBindsAndStacks)
{
    Run(RootsThroughLinksBindsAndStacks);
}

TEST_F(VolumeMountTest, HungMountDoesNotBlockTheEnumeration)
{
    Run(HungMountDoesNotBlockTheEnumeration);
}

} // namespace
