// The whole program on a described camera card, started as a child process:
// the content-analysis event during the import mode only, and the automatic
// main road with its copies, content list, history, reset registration,
// browser start and removal.
#include "importer/support/EngineTestSupport.h"
#include "importer/framework/VfAppMutexChecker.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/support/ImporterProcess.h"
#include "importer/support/NamedObjectHolder.h"
#include "media/support/CardBuilder.h"
#include "platform/support/ScopedRuntimeDir.h"
#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace engine_test;

// What a probe of the event sees: whether another handle had it open, and
// whether it was set.
struct EventState
{
    bool existed = false;
    bool set = false;
};

EventState ProbeContentAnalyzingEvent()
{
    EventState state;
    const std::unique_ptr<XpNamedObject> event =
        XpNamedObject::Create(XpNamedObject::Kind::Event, XpString(kContentAnalyzingEventName), &state.existed);
    EXPECT_NE(nullptr, event);
    state.set = event && event->IsEventSet();
    return state;
}

// Opening the pipe lets the program write its message and go on.
std::string ReadOneMessage(const std::string& fifoPath)
{
    const int fd = ::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    pollfd ready{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos && ::poll(&ready, 1, 120000) > 0) {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

// The browser runs on its own: wait for its record.
std::vector<StubBrowserStart> WaitForStarts(const ScopedStubBrowser& browser, size_t expected)
{
    for (int i = 0; i < 1000 && browser.Starts().size() < expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return browser.Starts();
}

// A removable FAT card (serial 1A2B3C4D) in a USB reader, a user and a
// registry of the test's own naming the build's suite with the stub browser
// in a folder of the test's, all in a mount namespace where the machine's
// shared objects are out of sight.
class ImporterProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!EnterPrivateObjectNamespace())
            GTEST_SKIP() << "no private mount namespace on this machine";
        // A browser outlives the program that started it; it comes to us.
        ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
        ASSERT_FALSE(card.Dir().empty());
        machine.AddUsbFatCard("1-1", "sdz", 0, card.Dir(), "1A2B3C4D");
        machine.Commit();
        logPath = user.Home() + "/messages.txt";
        XpEnvironment::RefreshForTests();
    }

    void WriteSettings(bool removeAfterImport) const
    {
        std::ofstream(registry.UserHivePath())
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo\\Importer\\DCF\\1.0]\n"
               "\"AutomaticImport\"=dword:00000001\n"
               "\"DifferantialImport\"=dword:00000001\n"
               "\"RemoveAfterImport\"=dword:0000000"
            << (removeAfterImport ? 1 : 0) << "\n\"DestDir\"=\"" << user.Pictures() << "\"\n\n";
    }

    ImporterRun Run(std::vector<std::string> arguments) const
    {
        return {std::move(arguments), {{"LUMAROO_MESSAGE_LOG", logPath}, {"QT_QPA_PLATFORM", "offscreen"}}};
    }

    std::string HistoryFolder() const { return user.AppData() + "/Vexa Corporation/Lumaroo/Importer"; }

    ScopedRuntimeDir runtime;
    ScopedUserFolders user;
    FakeVolumes machine;
    std::string browserDir = machine.Dir() + "/Browser";
    ScopedSuiteRegistry registry{std::string(), browserDir};
    ScopedStubBrowser browser{browserDir};
    CardBuilder card;
    std::string logPath;
};

TEST_F(ImporterProgram, ContentAnalysisEventExistsOnlyDuringTheImportMode)
{
    card.Folder("DCIM/100LUMAR");
    ASSERT_TRUE(card.Jpeg("DCIM/100LUMAR/LMR_0001.JPG", "2026:05:01 10:11:12"));
    WriteSettings(true);

    // A rating never makes the event.
    EXPECT_EQ(50, RunImporter(Run({"-score", card.Dir()})));
    EXPECT_FALSE(ProbeContentAnalyzingEvent().existed);

    // A protected photo is kept and said so at the end of the run, still in
    // the import mode; the message log is a pipe nobody reads yet, so the
    // program waits there until the test has looked.
    ASSERT_EQ(0, ::chmod(card.Native("DCIM/100LUMAR/LMR_0001.JPG").c_str(), 0444));
    ASSERT_EQ(0, ::mkfifo(logPath.c_str(), 0600));
    int exitCode = -1;
    std::thread importer([&] { exitCode = RunImporter(Run({card.Dir()})); });
    EventState during;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!during.set && std::chrono::steady_clock::now() < deadline) {
        during = ProbeContentAnalyzingEvent();
        if (!during.set)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string messages = ReadOneMessage(logPath);
    importer.join();
    EXPECT_TRUE(during.existed);
    EXPECT_TRUE(during.set);
    EXPECT_EQ(0, exitCode);
    EXPECT_EQ(std::to_string(XF_IDS_RESULT_PROTECTED_KEPT), messages.substr(0, messages.find('\t'))) << messages;
    EXPECT_TRUE(fs::exists(card.Native("DCIM/100LUMAR/LMR_0001.JPG")));
    EXPECT_FALSE(ProbeContentAnalyzingEvent().existed);
}

TEST_F(ImporterProgram, AutomaticMainRoadCopiesListsRecordsAndRemovesWithoutAsking)
{
    const std::string dcf = "DCIM/100LUMAR/";
    card.Folder("DCIM/100LUMAR");
    ASSERT_TRUE(card.Jpeg(dcf + "LMR_0001.JPG", "2026:05:01 10:11:12"));
    ASSERT_TRUE(card.Jpeg(dcf + "LMR_0002.JPG", "2026:05:02 10:11:12"));
    ASSERT_TRUE(card.Jpeg(dcf + "LMR_0003.JPG", "2026:05:03 10:11:12"));
    ASSERT_TRUE(card.Movie(dcf + "LMR_0004.AVI", "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mpeg4"));
    ASSERT_TRUE(card.Jpeg(dcf + "LMR_0004.THM"));
    const std::vector<std::string> names = Names(card.Native(dcf));
    ASSERT_EQ(5u, names.size());
    std::map<std::string, std::string> original;
    for (const std::string& name : names)
        original[name] = ReadBytes(card.Native(dcf + name));
    WriteSettings(true);

    ASSERT_EQ(0, RunImporter(Run({card.Dir()})));
    EXPECT_TRUE(LoggedMessageIds(logPath).empty()) << ReadBytes(logPath);

    // One dated folder with every file of the card, whole.
    const std::vector<std::string> dated = Names(user.Pictures());
    ASSERT_EQ(1u, dated.size());
    const std::string folder = user.Pictures() + "/" + dated[0];
    EXPECT_EQ(names, Names(folder));
    for (const std::string& name : names)
        EXPECT_EQ(original[name], ReadBytes(folder + "/" + name)) << name;

    // The browser is started in its folder with the run's content list.
    const std::vector<StubBrowserStart> starts = WaitForStarts(browser, 1);
    ASSERT_EQ(1u, starts.size());
    ASSERT_EQ(3u, starts[0].argv.size());
    EXPECT_EQ((std::vector<std::string>{browser.ProgramPath(), "/i"}),
              std::vector<std::string>(starts[0].argv.begin(), starts[0].argv.begin() + 2));
    EXPECT_EQ(browserDir, starts[0].workingFolder);
    std::string importDir;
    std::vector<std::vector<std::string>> objects = ListedObjects(starts[0].argv[2], &importDir);
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ(user.Pictures() + "/", importDir);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{folder + "/LMR_0001.JPG"}, {folder + "/LMR_0002.JPG"}, {folder + "/LMR_0003.JPG"}, {folder + "/LMR_0004.THM", folder + "/LMR_0004.AVI"}}),
              objects);

    // The history is named after the card's serial and registered with the
    // reset tool.
    const std::string history = HistoryFolder() + "/1a2b3c4d.xml";
    const std::string recorded = ReadBytes(history);
    for (const std::string& name : names)
        EXPECT_NE(std::string::npos, recorded.find("DCIM\\100LUMAR\\" + name)) << name << "\n"
                                                                               << recorded;
    const std::string hive = ReadBytes(registry.UserHivePath());
    EXPECT_NE(std::string::npos, hive.find("CleanSlate\\1.0\\ImportHistory]")) << hive;
    EXPECT_NE(std::string::npos, hive.find("\"Delete0\"=\"" + history + "\"")) << hive;

    // An automatic run removes the sources without asking.
    EXPECT_TRUE(Names(card.Native(dcf)).empty());

    // A second run finds nothing to take: no folder, no list, no message.
    ASSERT_EQ(0, RunImporter(Run({card.Dir()})));
    EXPECT_TRUE(LoggedMessageIds(logPath).empty()) << ReadBytes(logPath);
    EXPECT_EQ(dated, Names(user.Pictures()));
    EXPECT_EQ(names, Names(folder));
    ASSERT_TRUE(WaitForAdoptedDescendants());
    EXPECT_EQ(1u, browser.Starts().size());
}

} // namespace
