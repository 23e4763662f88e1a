/*
 * Checks, inside a private mount namespace, how VfAppMutexChecker treats a held viewer mutex, the
 * drive access mutex and the content analyzing event. CheckerRules does the work and reports
 * through its return value instead of gtest assertions: 0 when all checks hold, otherwise the code
 * of the first one that failed. The test turns -1 into a skip and any other value but 0 into a
 * failure.
 */
#include "importer/framework/VfAppMutexChecker.h"
#include "importer/support/NamedObjectHolder.h"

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

#define CHECK_OR_FAIL(condition, code) \
    do {                               \
        if (!(condition))              \
            return code;               \
    } while (0)

// Runs with a shared object folder of its own, so that no test sees the
// machine's or another test's "Global\" objects.
int CheckerRules(void*)
{
    // This has to come first, since everything after it creates or looks up named objects and must
    // meet only its own.
    CHECK_OR_FAIL(IsolateSharedObjectFolder(), 90);

    for (const bool owned : {true, false}) {
        NamedObjectHolder viewer(XpNamedObject::Kind::Mutex, XpString(kViewerMutexName), owned);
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
        // The probe must see the mutex as taken while checker holds it. Release then gives it up
        // although checker itself still exists.
        CHECK_OR_FAIL(!IsDriveAccessFree(), 22);
        checker.Release();
        CHECK_OR_FAIL(IsDriveAccessFree(), 23);
    }

    {
        auto wrapper = std::make_unique<VfContentAnalyzingEventWrapper>();
        CHECK_OR_FAIL(wrapper->HasEvent(), 30);
        bool existed = false;
        auto browser = XpNamedObject::Create(XpNamedObject::Kind::Event, XpString(kContentAnalyzingEventName), &existed);
        // existed tells that Create opened the wrapper's event instead of making a new one, and
        // that event is already set.
        CHECK_OR_FAIL(browser && existed && browser->IsEventSet(), 31);
        // Both handles have to go, as either one alone would keep the event alive and make existed
        // true again below.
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
