// The whole program on a described camera card, started as a child process:
// the content-analysis event during the import mode only, and the automatic
// main road with its copies, content list, history, reset registration,
// browser start and removal.
#include "importer/support/EngineTestSupport.h"
#include "importer/framework/VfAppMutexChecker.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/support/ImporterProcess.h"
#include "importer/support/NamedObjectHolder.h"
#include "importer/support/PipeLine.h"
#include "media/support/CardBuilder.h"
#include "platform/files/XpScopedFd.h"
#include "platform/support/ScopedRuntimeDir.h"
#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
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
    const XpScopedFd fd(::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd.IsValid() ? ReadPipeLine(fd.Get()) : std::string();
}

// The regular files below `root`, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& root)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, ec)) {
        if (entry.is_regular_file(ec))
            files.push_back(entry.path().lexically_relative(root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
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

    // The content lists the runs left in their data folder.
    std::vector<std::string> ContentLists() const { return ContentListsBelow(user.Home()); }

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

// Held right before the deletion of an automatic run with removal, the card
// changes; then the run goes on.  A source no longer in its folder on the
// card is done as a deleted one (no message, the browser starts); one whose
// folder or card root went away, or that changed, may still be on the card
// and is said to be (136).  The copies, the list and the history are the
// same in every case: all made before the deletion.
TEST_F(ImporterProgram, SourceGoneBeforeTheDeletionIsDoneAndOneMovedOrChangedIsKept)
{
#ifndef LUMAROO_TEST_SEAMS
    GTEST_SKIP() << "the program was built without its test seams (LUMAROO_TEST_SEAMS)";
#endif
    const std::string dcf = "DCIM/100LUMAR/";
    const std::vector<std::string> photos = {"LMR_0001.JPG", "LMR_0002.JPG", "LMR_0003.JPG"};
    const std::string camera = user.Home() + "/camera";
    for (size_t i = 0; i < photos.size(); ++i)
        ASSERT_TRUE(card.Jpeg(dcf + photos[i], "2026:05:0" + std::to_string(i + 1) + " 10:11:12"));
    fs::copy(card.Dir(), camera, fs::copy_options::recursive);
    const std::string pulled = card.Dir() + ".pulled";
    struct Row
    {
        const char* name;
        std::function<void()> change;
        // The card's files afterwards (a card root that went away is put
        // back first).
        std::vector<std::string> left;
        std::vector<unsigned> messages;
    };
    const Row rows[] = {
        {"a source removed", [&] { fs::remove(card.Native(dcf + photos[1])); }, {}, {}},
        {"the DCF folder renamed",
         [&] { fs::rename(card.Native("DCIM/100LUMAR"), card.Native("DCIM/101LUMAR")); },
         {"DCIM/101LUMAR/LMR_0001.JPG", "DCIM/101LUMAR/LMR_0002.JPG", "DCIM/101LUMAR/LMR_0003.JPG"},
         {XF_IDS_RESULT_DELETE_FAILED}},
        {"the card's root gone",
         [&] { fs::rename(card.Dir(), pulled); },
         {dcf + photos[0], dcf + photos[1], dcf + photos[2]},
         {XF_IDS_RESULT_DELETE_FAILED}},
        {"a source changed",
         [&] { std::ofstream(card.Native(dcf + photos[1]), std::ios::binary | std::ios::app) << "more"; },
         {dcf + photos[1]},
         {XF_IDS_RESULT_DELETE_FAILED}},
    };
    WriteSettings(true);
    const std::string holdPath = user.Home() + "/hold";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        fs::remove_all(card.Native("DCIM"), ignored);
        fs::copy(camera + "/DCIM", card.Native("DCIM"), fs::copy_options::recursive);
        fs::remove_all(user.Pictures(), ignored);
        fs::create_directories(user.Pictures());
        fs::remove_all(HistoryFolder(), ignored);
        fs::remove(logPath, ignored);
        for (const std::string& list : ContentLists())
            fs::remove(list, ignored);
        ASSERT_EQ(0, ::mkfifo(holdPath.c_str(), 0600));

        const size_t startsBefore = browser.Starts().size();
        // Held as the deletion begins; removing the pipe lets it go on.
        const HeldImporter importer(Run({card.Dir()}), std::to_string(VfIdDeletingSources), holdPath);
        ASSERT_GT(importer.Pid(), 0);
        EXPECT_TRUE(importer.IsHeld());
        if (importer.IsHeld())
            row.change();
        ASSERT_EQ(0, ::unlink(holdPath.c_str()));
        if (!importer.IsHeld())
            ::kill(importer.Pid(), SIGKILL);
        EXPECT_EQ(0, WaitForImporter(importer.Pid()));
        if (fs::exists(pulled))
            fs::rename(pulled, card.Dir());

        EXPECT_EQ(row.messages, LoggedMessageIds(logPath)) << ReadBytes(logPath);
        EXPECT_EQ(row.left, FilesBelow(card.Dir()));
        const std::vector<std::string> dated = Names(user.Pictures());
        ASSERT_EQ(1u, dated.size());
        EXPECT_EQ(photos, Names(user.Pictures() + "/" + dated[0]));
        EXPECT_EQ(photos.size(), ListedObjectCount(ContentLists()));
        const std::string history = ReadBytes(HistoryFolder() + "/1a2b3c4d.xml");
        for (const std::string& name : photos)
            EXPECT_NE(std::string::npos, history.find("DCIM\\100LUMAR\\" + name)) << name;
        ASSERT_TRUE(WaitForAdoptedDescendants());
        EXPECT_EQ(startsBefore + (row.messages.empty() ? 1 : 0), browser.Starts().size());
    }
}

} // namespace
