// The whole program, started as a child process: modes, exit codes, the
// viewer refusals, the single instance and the content-analysis event.
#include "importer/framework/VfAppMutexChecker.h"
#include "importer/support/ImporterProcess.h"
#include "importer/support/NamedObjectHolder.h"
#include "importer/support/ScopedSuiteRegistry.h"
#include "importer/support/ScopedUserFolders.h"
#include "media/support/CardBuilder.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/ScopedRuntimeDir.h"
#include "platform/system/XpEnvironment.h"
#include "platform/system/XpSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class StartUpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(card.Dir().empty());
        card.Folder("DCIM/100LUMAR");
        ASSERT_TRUE(card.Jpeg("DCIM/100LUMAR/LMR_0001.JPG", "2026:05:01 10:11:12"));
        machine.AddMount(card.Dir(), "vfat", "/dev/sdz1", "rw,lumaroo.serial=1A2B3C4D", 8, 241);
        machine.Commit();
        logPath = user.Home() + "/messages.txt";
        XpEnvironment::RefreshForTests();
    }

    ImporterRun Run(std::vector<std::string> arguments) const
    {
        return {std::move(arguments), {{"LUMAROO_MESSAGE_LOG", logPath}, {"QT_QPA_PLATFORM", "offscreen"}}};
    }

    std::vector<unsigned> Messages() const { return LoggedMessageIds(logPath); }

    ScopedRuntimeDir runtime;
    ScopedUserFolders user;
    ScopedSuiteRegistry registry;
    FakeVolumes machine;
    CardBuilder card;
    std::string logPath;
};

TEST_F(StartUpTest, RatingExitCodes)
{
    const std::string empty = machine.MakeFolder("empty");
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
    } const cases[] = {
        {{"-score", card.Dir()}, 50},
        {{"/score", card.Dir()}, 50},
        {{"--importscore", card.Dir()}, 50},
        {{"-importscore", "X", card.Dir()}, 50},
        {{"-destdir", "-score", card.Dir()}, 0}, // destdir keeps the card from being the volume
        {{"-score", empty}, 0},
        {{"-score"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(c.exitCode, RunImporter(Run(c.arguments)));
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StartUpTest, SecondInstanceEndsSilently)
{
    char program[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(ImporterProgramPath().c_str(), program));
    const XpString wide(std::wstring(program, program + std::strlen(program)).c_str());
    NamedObjectHolder first(XpNamedObject::Kind::Mutex, XpInstanceMutexName(wide, false, 6), false);
    ASSERT_TRUE(first.Ready());
    // A second importer rates nothing: the exit code is the plain one.
    EXPECT_EQ(0, RunImporter(Run({"-score", card.Dir()})));
    EXPECT_TRUE(Messages().empty());
}

struct ViewerContext
{
    std::vector<std::string> cardRating;
    std::vector<std::string> importMode;
    std::string logPath;
};

// In a mount namespace of its own, so that the shared object folder is the
// test's and not the machine's.
int ViewerRules(void* argument)
{
    const auto& context = *static_cast<ViewerContext*>(argument);
    if (!IsolateSharedObjectFolder())
        return 90;
    ImporterRun rating{context.cardRating, {{"LUMAROO_MESSAGE_LOG", context.logPath}, {"QT_QPA_PLATFORM", "offscreen"}}};
    ImporterRun importing{context.importMode, {{"LUMAROO_MESSAGE_LOG", context.logPath}, {"QT_QPA_PLATFORM", "offscreen"}}};

    {
        NamedObjectHolder viewer(XpNamedObject::Kind::Mutex, XpString(kViewerMutexName), true);
        if (!viewer.Ready())
            return 10;
        if (RunImporter(importing) != 0)
            return 11;
        if (LoggedMessageIds(context.logPath) != std::vector<unsigned>{138})
            return 12 + int(LoggedMessageIds(context.logPath).size());
        // A rating never asks the viewer.
        if (RunImporter(rating) != 50)
            return 12;
    }
    {
        NamedObjectHolder viewer(XpNamedObject::Kind::Mutex, XpString(kViewerApplicationMutexName), true);
        if (!viewer.Ready())
            return 20;
        if (RunImporter(importing) != 0 || LoggedMessageIds(context.logPath) != std::vector<unsigned>{138, 139})
            return 21;
    }
    {
        // Held but not owned: the viewer is not running anything.
        NamedObjectHolder viewer(XpNamedObject::Kind::Mutex, XpString(kViewerMutexName), false);
        if (!viewer.Ready())
            return 30;
        if (RunImporter(rating) != 50 || LoggedMessageIds(context.logPath).size() != 2)
            return 31;
    }
    return 0;
}

TEST_F(StartUpTest, ViewerOwningItsMutexRefusesStartUp)
{
    // The import mode on a volume with nothing to import shows nothing when
    // it is allowed to start, so only a refusal leaves a message.
    const std::string empty = machine.MakeFolder("nothing");
    machine.AddMount(empty, "vfat", "/dev/sdy1", "rw,lumaroo.serial=0BADF00D", 8, 225);
    machine.Commit();
    std::ofstream(registry.UserHivePath())
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo\\Importer\\DCF\\1.0]\n"
           "\"AutomaticImport\"=dword:00000001\n\n";
    ViewerContext context{{"-score", card.Dir()}, {empty}, logPath};
    const int code = RunInPrivateMountNamespace(ViewerRules, &context);
    if (code == -1)
        GTEST_SKIP() << "no private mount namespace on this machine";
    EXPECT_EQ(0, code);
}

} // namespace
