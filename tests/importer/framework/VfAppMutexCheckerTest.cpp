#include "importer/framework/VfAppMutexChecker.h"

#include "platform/support/FakeVolumes.h"
#include "platform/support/ScopedRuntimeDir.h"
#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Another process holding a named mutex, owning it or not, until destroyed.
class OtherProcessMutex
{
public:
    OtherProcessMutex(const wchar_t* name, bool own)
    {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(release[1]);
            auto mutex = XpNamedObject::Create(XpNamedObject::Kind::Mutex, XpString(name), nullptr);
            const char ok = mutex && (!own || mutex->AcquireMutex(false) == XP_OK) ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char ok = 0;
        m_ready = ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
        m_release = release[1];
    }
    ~OtherProcessMutex()
    {
        if (m_release >= 0)
            ::close(m_release);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    bool Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_ready = false;
};

#define CHECK_OR_FAIL(condition, code) \
    do {                                \
        if (!(condition))               \
            return code;                \
    } while (0)

// Runs with a shared object folder of its own, so that no test sees the
// machine's or another test's "Global\" objects.
int CheckerRules(void*)
{
    CHECK_OR_FAIL(::mkdir("/run/lumaroo-objects", 01777) == 0 || errno == EEXIST, 90);
    CHECK_OR_FAIL(::mount("none", "/run/lumaroo-objects", "tmpfs", 0, "mode=1777") == 0, 91);

    for (const bool owned : {true, false}) {
        OtherProcessMutex viewer(kViewerMutexName, owned);
        CHECK_OR_FAIL(viewer.Ready(), 10);
        VfAppMutexChecker checker(false);
        // Only an owner keeps the program from starting, and a refused check
        // keeps no handle.
        CHECK_OR_FAIL(checker.CheckViewerMutex() == !owned, owned ? 11 : 12);
        std::unique_ptr<XpNamedObject> handle;
        CHECK_OR_FAIL(VfAppMutexChecker::IsMutexFree(kViewerMutexName, &handle) == !owned, 13);
        CHECK_OR_FAIL((handle != nullptr) == !owned, 14);
    }

    {
        VfAppMutexChecker checker(false);
        CHECK_OR_FAIL(IsDriveAccessFree(), 20);
        CHECK_OR_FAIL(checker.HoldDriveAccessMutex() != nullptr, 21);
        CHECK_OR_FAIL(!IsDriveAccessFree(), 22);
        checker.Release();
        CHECK_OR_FAIL(IsDriveAccessFree(), 23);
    }

    {
        auto wrapper = std::make_unique<VfContentAnalyzingEventWrapper>();
        CHECK_OR_FAIL(wrapper->HasEvent(), 30);
        bool existed = false;
        auto browser = XpNamedObject::Create(XpNamedObject::Kind::Event, XpString(kContentAnalyzingEventName), &existed);
        CHECK_OR_FAIL(browser && existed && browser->IsEventSet(), 31);
        browser.reset();
        wrapper.reset();
        // With no handle left the event no longer exists.
        browser = XpNamedObject::Create(XpNamedObject::Kind::Event, XpString(kContentAnalyzingEventName), &existed);
        CHECK_OR_FAIL(browser && !existed && !browser->IsEventSet(), 32);
    }
    return 0;
}

TEST(VfAppMutexCheckerTest, ViewerMutexDriveAccessAndContentAnalyzingEvent)
{
    ScopedRuntimeDir runtime;
    XpEnvironment::RefreshForTests();
    const int code = RunInPrivateMountNamespace(CheckerRules, nullptr);
    if (code == -1)
        GTEST_SKIP() << "no private mount namespace on this machine";
    EXPECT_EQ(0, code);
}

TEST(VfAppMutexCheckerTest, WindowMarksAreNotKept)
{
    EXPECT_FALSE(MarkInstanceWindow(0x1a2b));
    EXPECT_FALSE(ActivateMarkedWindow(0));
}

} // namespace
