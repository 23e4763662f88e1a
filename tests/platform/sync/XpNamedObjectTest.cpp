/*
 * Checks named mutexes and events that processes share through files in a folder. The tests go
 * from the name to the file name and folder, then to handles: whether the object existed, who owns
 * it, and what happens when a handle closes or its process dies. Most use a runtime folder of
 * their own, which must outlive the handles in it. The folder choice is tested in a private mount
 * namespace, case by case, and the last test uses the machine's real shared folder.
 */
#include "platform/sync/XpNamedObject.h"
#include "platform/system/XpEnvironment.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/support/FakeVolumes.h"
#include "platform/support/ScopedRuntimeDir.h"

namespace {

// Uses lstat, so a symbolic link is judged itself and not its target. The mask keeps the sticky
// and set-id bits along with the permissions, and a failed call yields 0 because the struct starts
// zeroed.
mode_t ModeOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(XpNamedObject, FileNames)
{
    const struct
    {
        const wchar_t* name;
        const char* file;
    } cases[] = {
        {L"plain-Name_1", "plain-Name_1"},
        {L"Global\\VexaTavrelContentAnalyzingEvent", "VexaTavrelContentAnalyzingEvent"},
        {L"Local\\x", "x"},
        {L"a/b%c d", "a%2Fb%25c%20d"},
        {L"back\\slash", "back\\slash"},
        {L"caf\u00e9", "caf%C3%A9"},
        {L"tab\there", "tab%09here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(XpNamedObject::FileNameFor(c.name).View()), c.file);

    // A name of 300 characters is cut to its first 100, followed by ~ and 64 hex digits, 165 in
    // all; one of 200 is still used whole.
    const std::string longName(300, 'a');
    EXPECT_EQ(std::string(XpNamedObject::FileNameFor(XpStringA(longName.c_str()).ToWide()).View()),
              std::string(100, 'a') +
                  "~9835fa6bf4e20a9b9ea812506302e98982721a6cf8d2cae67af57129bf21ae90");
    const std::string fits(200, 'b');
    EXPECT_EQ(std::string(XpNamedObject::FileNameFor(XpStringA(fits.c_str()).ToWide()).View()),
              fits);
}

TEST(XpNamedObject, HandlesTellWhetherTheObjectExisted)
{
    ScopedRuntimeDir runtime;
    // Starts as true so that the false expected below must really have been written by Create.
    bool existed = true;
    auto first = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"exists-test", &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);
    auto second = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"exists-test", &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    // The object outlives the handle that created it: `second` is still open, so the third handle
    // finds it existing.
    first.reset();
    auto third = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"exists-test", &existed);
    EXPECT_TRUE(existed);
    // With the last two handles closed nobody has the object open, and the next Create must count
    // as the first again.
    second.reset();
    third.reset();
    auto fresh = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"exists-test", &existed);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(existed);

    const std::string folder = runtime.Path() + "/lumaroo-objects";
    EXPECT_EQ(std::string(XpNamedObject::FolderFor(L"x").View()), folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder + "/exists-test"), 0600u);
}

TEST(XpNamedObject, MutexOwnership)
{
    ScopedRuntimeDir runtime;
    auto a = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"owner-test", nullptr);
    auto b = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"owner-test", nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->AcquireMutex(false), XP_OK);
    // The second acquire by the same handle succeeds but is not counted: the single release below
    // is enough for `b` to get the mutex.
    EXPECT_EQ(a->AcquireMutex(false), XP_OK);
    EXPECT_EQ(b->AcquireMutex(false), XP_E_TIMEOUT);
    a->ReleaseMutex();
    EXPECT_EQ(b->AcquireMutex(false), XP_OK);
    // A handle closed while owning lets go.
    b.reset();
    EXPECT_EQ(a->AcquireMutex(false), XP_OK);
}

TEST(XpNamedObject, DeadProcessLosesTheMutex)
{
    ScopedRuntimeDir runtime;
    // The child reports over this pipe once it owns the mutex, so the parent does not test too
    // early.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"dead-owner", nullptr);
        const char ok = held && held->AcquireMutex(false) == XP_OK ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        // Keeps the handle open until the kill. SIGKILL runs no destructors, so the mutex can only
        // be freed by the death of the process.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies without answering makes the read
    // return 0 instead of blocking for good.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');
    bool existed = false;
    auto mine = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"dead-owner", &existed);
    ASSERT_NE(mine, nullptr);
    // The only other handle is in the child, so this shows that existence is seen across
    // processes.
    EXPECT_TRUE(existed);
    EXPECT_EQ(mine->AcquireMutex(false), XP_E_TIMEOUT);
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child ensures that it is gone before the mutex is tried; right after the
    // kill it might still hold it.
    waitpid(child, &status, 0);
    EXPECT_EQ(mine->AcquireMutex(false), XP_OK);
}

TEST(XpNamedObject, EventIsSetWhileItsSetterHoldsIt)
{
    ScopedRuntimeDir runtime;
    auto setter = XpNamedObject::Create(XpNamedObject::Kind::Event, L"event-test", nullptr);
    auto viewer = XpNamedObject::Create(XpNamedObject::Kind::Event, L"event-test", nullptr);
    ASSERT_TRUE(setter && viewer);
    EXPECT_FALSE(viewer->IsEventSet());
    setter->SetEvent();
    EXPECT_TRUE(viewer->IsEventSet());
    EXPECT_TRUE(setter->IsEventSet());
    setter->ResetEvent();
    EXPECT_FALSE(viewer->IsEventSet());
    setter->SetEvent();
    // The event was set again just before, so its clearing comes from closing the setter's handle,
    // without a ResetEvent.
    setter.reset();
    EXPECT_FALSE(viewer->IsEventSet());
}

TEST(XpNamedObject, UnusableFolderGivesNoHandle)
{
    ScopedRuntimeDir runtime;
    const std::string folder = runtime.Path() + "/lumaroo-objects";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The umask can take bits away from mkdir's mode, so chmod sets it exactly. A folder that
    // others can read is refused, not repaired.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"x", nullptr), nullptr);
    EXPECT_EQ(XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"", nullptr), nullptr);
}

// The folders a user without a runtime folder, or a run before any install,
// ends up with.  Each case runs in a private mount namespace with fresh
// /run and /tmp, so that the machine's own folders are neither read nor
// touched.
struct FallbackCase
{
    const char* what;
    const char* runtimeDir;    // XDG_RUNTIME_DIR, null: unset
    int runUserOwner;          // owner of /run/user/<uid>; -1: missing
    int tmpOwner;              // owner of a planted /tmp/lumaroo-objects-<uid>; -1: none
    mode_t tmpMode;            // its mode
    mode_t sharedMode;         // mode of /run/lumaroo-objects and /tmp/.lumaroo-objects; 0: missing
    const char* privateFolder; // expected, "<uid>" standing for the user's id; "": none
    const char* globalFolder;  // expected for a "Global\" name
};

std::string WithUid(std::string text)
{
    // Replaces the first placeholder only; text without one, such as the empty string for no
    // folder, comes back unchanged.
    const size_t at = text.find("<uid>");
    if (at != std::string::npos)
        text.replace(at, 5, std::to_string(geteuid()));
    return text;
}

bool MakeFolder(const std::string& path, mode_t mode, int owner)
{
    // chmod undoes what the umask took from mkdir's mode. A negative owner leaves the folder with
    // its creator, otherwise user and group both get that id. A folder that already exists counts
    // as failure.
    return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0 &&
           (owner < 0 || chown(path.c_str(), owner, owner) == 0);
}

int FallbackFolders(void* context)
{
    // The return value names the step that failed: 0 is success, 1 to 7 are checks on the named
    // objects, 10 to 14 are steps of the set-up.
    const FallbackCase& c = *static_cast<const FallbackCase*>(context);
    // Must come first, as everything created below would otherwise land in the machine's own /run
    // and /tmp.
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return 10;
    const std::string uid = std::to_string(geteuid());
    // Only an absolute runtime folder is created; the case with a relative path has to be passed
    // over in favour of /run/user.
    if (c.runtimeDir && c.runtimeDir[0] == '/' && !MakeFolder(c.runtimeDir, 0700, -1))
        return 14;
    if (c.runUserOwner >= 0 && (!MakeFolder("/run/user", 0755, -1) ||
                                !MakeFolder("/run/user/" + uid, 0700, c.runUserOwner)))
        return 11;
    if (c.tmpOwner >= 0 && !MakeFolder("/tmp/lumaroo-objects-" + uid, c.tmpMode, c.tmpOwner))
        return 12;
    if (c.sharedMode != 0 && (!MakeFolder("/run/lumaroo-objects", c.sharedMode, 0) ||
                              !MakeFolder("/tmp/.lumaroo-objects", c.sharedMode, 0)))
        return 13;
    if (c.runtimeDir)
        setenv("XDG_RUNTIME_DIR", c.runtimeDir, 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    // The libraries read a snapshot of the environment, so the change above is not seen before
    // this call.
    XpEnvironment::RefreshForTests();

    const std::string privateFolder = WithUid(c.privateFolder);
    if (std::string(XpNamedObject::FolderFor(L"x").View()) != privateFolder)
        return 1;
    auto own = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"x", nullptr);
    // A handle is expected exactly when a folder is: both sides turn into a bool and must agree.
    if ((own != nullptr) != !privateFolder.empty())
        return 2;
    if (own && (ModeOf(privateFolder) != 0700 || ModeOf(privateFolder + "/x") != 0600))
        return 3;

    const std::string globalFolder = WithUid(c.globalFolder);
    if (std::string(XpNamedObject::FolderFor(L"Global\\g").View()) != globalFolder)
        return 4;
    bool existed = true;
    auto global = XpNamedObject::Create(XpNamedObject::Kind::Event, L"Global\\g", &existed);
    if ((global != nullptr) != !globalFolder.empty() || (global && existed))
        return 5;
    // One user's second handle sees the first, wherever the folder is.
    auto again = XpNamedObject::Create(XpNamedObject::Kind::Event, L"Global\\g", &existed);
    if (global && (!again || !existed))
        return 6;
    const mode_t fileMode = globalFolder == privateFolder ? 0600 : 0666;
    if (global && ModeOf(globalFolder + "/g") != fileMode)
        return 7;
    return 0;
}

TEST(XpNamedObject, FoldersFallBackWhenTheUsualOnesCannotBeUsed)
{
    // The number 65534 serves as an owner other than the user running the test. A /tmp folder is
    // accepted only if the user owns it and nobody else has access, so a wrong owner or mode 0755
    // leaves no private folder.
    const FallbackCase cases[] = {
        {"runtime folder set", "/tmp/rt", -1, -1, 0, 0, "/tmp/rt/lumaroo-objects", "/run/lumaroo-objects"},
        {"unset, /run/user/<uid> ours", nullptr, int(geteuid()), -1, 0, 0,
         "/run/user/<uid>/lumaroo-objects", "/run/lumaroo-objects"},
        {"relative, /run/user/<uid> ours", "relative/path", int(geteuid()), -1, 0, 0,
         "/run/user/<uid>/lumaroo-objects", "/run/lumaroo-objects"},
        {"unset, no /run/user/<uid>", nullptr, -1, -1, 0, 0, "/tmp/lumaroo-objects-<uid>", "/run/lumaroo-objects"},
        {"unset, /run/user/<uid> not ours", nullptr, 65534, -1, 0, 0, "/tmp/lumaroo-objects-<uid>",
         "/run/lumaroo-objects"},
        {"/tmp folder planted by another user", nullptr, -1, 65534, 0700, 0, "", "/run/lumaroo-objects"},
        {"/tmp folder open to others", nullptr, -1, int(geteuid()), 0755, 0, "", "/run/lumaroo-objects"},
        {"shared folders unusable", nullptr, int(geteuid()), -1, 0, 0755, "/run/user/<uid>/lumaroo-objects",
         "/run/user/<uid>/lumaroo-objects"},
        {"shared folders unusable, no runtime folder", nullptr, -1, -1, 0, 0755, "/tmp/lumaroo-objects-<uid>",
         "/tmp/lumaroo-objects-<uid>"},
        {"shared folders unusable, no private one", nullptr, -1, 65534, 0700, 0755, "", ""},
    };
    // Copies each case, because the callback takes a pointer to non-const and the table is const.
    for (FallbackCase c : cases) {
        const int code = RunInPrivateMountNamespace(FallbackFolders, &c);
        // A negative code means that the namespace could not be had, which is a reason to skip and
        // not a failure of the folder choice.
        if (code < 0)
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(code, 0) << c.what;
    }
}

TEST(XpNamedObject, GlobalObjectsAreSharedByEveryUser)
{
    const XpStringA folder = XpNamedObject::FolderFor(L"Global\\x");
    if (folder.IsEmpty())
        GTEST_SKIP() << "no shared folder can be had here";
    // Mode 01777 lets every user create files, while the sticky bit keeps users from removing each
    // other's.
    EXPECT_EQ(ModeOf(std::string(folder.View())), 01777u);
    // The process id keeps runs going on at the same time from meeting in the shared folder, where
    // `existed` would otherwise come out true.
    const XpString name =
        XpStringA(("Global\\lumaroo-test-" + std::to_string(getpid())).c_str()).ToWide();
    bool existed = true;
    auto object = XpNamedObject::Create(XpNamedObject::Kind::Event, name, &existed);
    ASSERT_NE(object, nullptr);
    EXPECT_FALSE(existed);
    const std::string file =
        std::string(folder.View()) + "/" + std::string(XpNamedObject::FileNameFor(name).View());
    EXPECT_EQ(ModeOf(file), 0666u);
    // The handle is closed first, then any file still left is removed, since no temporary folder
    // cleans up after this test.
    object.reset();
    unlink(file.c_str());
}

} // namespace
