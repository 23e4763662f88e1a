#include "platform/sync/XpNamedObject.h"
#include "platform/system/XpEnvironment.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/support/ScopedRuntimeDir.h"

namespace {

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
    bool existed = true;
    auto first = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"exists-test", &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);
    auto second = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"exists-test", &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    first.reset();
    auto third = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"exists-test", &existed);
    EXPECT_TRUE(existed);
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
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"dead-owner", nullptr);
        const char ok = held && held->AcquireMutex(false) == XP_OK ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');
    bool existed = false;
    auto mine = XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"dead-owner", &existed);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(existed);
    EXPECT_EQ(mine->AcquireMutex(false), XP_E_TIMEOUT);
    kill(child, SIGKILL);
    int status = 0;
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
    setter.reset();
    EXPECT_FALSE(viewer->IsEventSet());
}

TEST(XpNamedObject, UnusableFolderGivesNoHandle)
{
    ScopedRuntimeDir runtime;
    const std::string folder = runtime.Path() + "/lumaroo-objects";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"x", nullptr), nullptr);
    EXPECT_EQ(XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"", nullptr), nullptr);

    setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    XpEnvironment::RefreshForTests();
    const std::string own = "/run/user/" + std::to_string(geteuid());
    if (!std::filesystem::exists(own)) {
        EXPECT_TRUE(XpNamedObject::FolderFor(L"x").IsEmpty());
        EXPECT_EQ(XpNamedObject::Create(XpNamedObject::Kind::Mutex, L"x", nullptr), nullptr);
    }
}

TEST(XpNamedObject, GlobalObjectsAreSharedByEveryUser)
{
    const XpStringA folder = XpNamedObject::FolderFor(L"Global\\x");
    if (folder.IsEmpty())
        GTEST_SKIP() << "no shared folder can be had here";
    EXPECT_EQ(ModeOf(std::string(folder.View())), 01777u);
    const XpString name =
        XpStringA(("Global\\lumaroo-test-" + std::to_string(getpid())).c_str()).ToWide();
    bool existed = true;
    auto object = XpNamedObject::Create(XpNamedObject::Kind::Event, name, &existed);
    ASSERT_NE(object, nullptr);
    EXPECT_FALSE(existed);
    const std::string file =
        std::string(folder.View()) + "/" + std::string(XpNamedObject::FileNameFor(name).View());
    EXPECT_EQ(ModeOf(file), 0666u);
    object.reset();
    unlink(file.c_str());
}

} // namespace
