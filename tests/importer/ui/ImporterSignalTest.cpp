// The whole program asked to end by a termination signal, at each moment
// that matters: before it could act, and at exact phases of an automatic
// import with removal, held there by the program's test seam until the
// signal has been taken.  Every case ends with exit code 0 and no message.
#include "importer/support/EngineTestSupport.h"
#include "importer/support/ImporterProcess.h"
#include "importer/support/NamedObjectHolder.h"
#include "media/support/CardBuilder.h"
#include "platform/support/ScopedRuntimeDir.h"
#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace engine_test;

const std::string kFolder = "DCIM/100LUMAR/";
const std::vector<std::string> kPhotos = {"LMR_0001.JPG", "LMR_0002.JPG", "LMR_0003.JPG"};

// The regular files below `folder`, at any depth.
size_t FilesUnder(const std::string& folder)
{
    size_t count = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec))
            ++count;
    }
    return count;
}

// What a run held at one of its phases and sent SIGTERM there leaves.
struct Phase
{
    const char* name;
    const char* hold; // the notification the run is held at, as the seam names it
    size_t copies;    // photos left in the destination
    size_t listed;    // objects in the content list, and records in the history
    size_t sourcesLeft;
};

// A removable FAT card (serial 1A2B3C4D) with three photos in a USB reader,
// automatic import with removal and differential import, in a mount
// namespace where the machine's shared objects are out of sight.
class ImporterSignal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!EnterPrivateObjectNamespace())
            GTEST_SKIP() << "no private mount namespace on this machine";
        ASSERT_FALSE(card.Dir().empty());
        machine.AddUsbFatCard("1-1", "sdz", 0, card.Dir(), "1A2B3C4D");
        machine.Commit();
        card.Folder("DCIM/100LUMAR");
        for (size_t i = 0; i < kPhotos.size(); ++i)
            ASSERT_TRUE(card.Jpeg(kFolder + kPhotos[i], "2026:05:0" + std::to_string(i + 1) + " 10:11:12"));
        logPath = user.Home() + "/messages.txt";
        holdPath = user.Home() + "/hold";
        XpEnvironment::RefreshForTests();
    }

    void WriteSettings(bool automatic) const
    {
        std::ofstream(registry.UserHivePath())
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo\\Importer\\DCF\\1.0]\n"
               "\"AutomaticImport\"=dword:0000000"
            << (automatic ? 1 : 0)
            << "\n\"DifferantialImport\"=dword:00000001\n"
               "\"RemoveAfterImport\"=dword:00000001\n"
               "\"DestDir\"=\""
            << user.Pictures() << "\"\n\n";
    }

    // The Cancel path alone answers here: the grace after which a run that
    // does not answer is ended by the signal is kept out of its way.
    ImporterRun Run(std::vector<std::string> arguments) const
    {
        return {std::move(arguments),
                {{"LUMAROO_MESSAGE_LOG", logPath},
                 {"QT_QPA_PLATFORM", "offscreen"},
                 {"LUMAROO_TEST_END_STALL_MS", "3600000"}}};
    }

    // Runs the program on the card, held at `hold` (the pipe made), and
    // sends it `signal` there (SIGKILL when it never held); it ends with 0.
    // The program starts with `ignored` ignored; sent one of them, it has
    // nothing to take, and the test lets the run go on (the pipe removed,
    // then made again).
    void SignalHeldRun(const char* hold, int signal, const std::vector<int>& ignored = {}) const
    {
        ImporterRun run = Run({card.Dir()});
        run.ignoredSignals = ignored;
        const HeldImporter importer(std::move(run), hold, holdPath);
        ASSERT_GT(importer.Pid(), 0);
        EXPECT_TRUE(importer.IsHeld());
        ::kill(importer.Pid(), importer.IsHeld() ? signal : SIGKILL);
        const bool letGo = std::find(ignored.begin(), ignored.end(), signal) != ignored.end();
        if (letGo) {
            EXPECT_EQ(0, ::unlink(holdPath.c_str()));
        }
        EXPECT_EQ(0, WaitForImporter(importer.Pid()));
        if (letGo) {
            EXPECT_EQ(0, ::mkfifo(holdPath.c_str(), 0600));
        }
    }

    // A second folder that fills the first two batches of copies: held as
    // the first is named, the run has one photo still to copy.
    void FillTwoBatches()
    {
        ASSERT_TRUE(card.Jpeg("DCIM/101LUMAR/LMR_0101.JPG", "2026:05:09 10:11:12"));
        for (int i = 2; i <= 126; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "DCIM/101LUMAR/LMR_%04d.JPG", 100 + i);
            fs::copy_file(card.Native("DCIM/101LUMAR/LMR_0101.JPG"), card.Native(name),
                          fs::copy_options::overwrite_existing);
        }
    }

    void CheckPhases(const std::vector<Phase>& phases);

    // The card as the camera left it, and no earlier import.
    void ResetCard()
    {
        std::error_code ignored;
        fs::remove_all(user.Pictures(), ignored);
        fs::create_directories(user.Pictures());
        for (const std::string& list : ContentLists())
            fs::remove(list, ignored);
        fs::remove(logPath, ignored);
        fs::remove_all(user.AppData() + "/Vexa Corporation/Lumaroo/Importer", ignored);
        card.Folder("DCIM/100LUMAR");
        for (size_t i = 0; i < kPhotos.size(); ++i) {
            if (!fs::exists(card.Native(kFolder + kPhotos[i]))) {
                ASSERT_TRUE(card.Jpeg(kFolder + kPhotos[i], "2026:05:0" + std::to_string(i + 1) + " 10:11:12"));
            }
        }
    }

    std::vector<std::string> SourcesLeft() const { return Names(card.Native(kFolder)); }

    std::string HistoryText() const
    {
        return ReadBytes(user.AppData() + "/Vexa Corporation/Lumaroo/Importer/1a2b3c4d.xml");
    }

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
    std::string holdPath;
};

// A signal sent before the program could take it waits for the watcher and
// ends the mode as closing its dialog does; nothing is imported or saved.
TEST_F(ImporterSignal, ASignalBeforeAnyWindowEndsTheModeAsClosingIt)
{
    const struct
    {
        const char* name;
        bool automatic;
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {"main dialog", false, {card.Dir()}, 0},
        {"automatic import", true, {card.Dir()}, 0},
        {"settings dialog", false, {"-config"}, 0},
        {"destination dialog", false, {"-destdir"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.automatic);
        const std::string hive = ReadBytes(registry.UserHivePath());
        const struct
        {
            int signal;
            bool onMainThread;
        } sent[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
        for (const auto& [signal, onMainThread] : sent) {
            SCOPED_TRACE(signal);
            SCOPED_TRACE(onMainThread ? "to the main thread" : "to the process");
            ImporterRun run = Run(c.arguments);
            run.pendingSignal = signal;
            run.pendingOnMainThread = onMainThread;
            EXPECT_EQ(c.exitCode, RunImporter(run));
            EXPECT_TRUE(LoggedMessageIds(logPath).empty()) << ReadBytes(logPath);
            EXPECT_EQ(0u, FilesUnder(user.Pictures()));
            EXPECT_EQ(kPhotos, SourcesLeft());
            EXPECT_EQ(hive, ReadBytes(registry.UserHivePath()));
        }
    }
}

// Held at each phase, the program takes SIGTERM as its progress dialog's
// Cancel followed by a stop of the run, ends with 0 and says nothing.
void ImporterSignal::CheckPhases(const std::vector<Phase>& phases)
{
#ifndef LUMAROO_TEST_SEAMS
    GTEST_SKIP() << "the program was built without its test seams (LUMAROO_TEST_SEAMS)";
#endif
    WriteSettings(true);
    ASSERT_EQ(0, ::mkfifo(holdPath.c_str(), 0600));
    for (const Phase& c : phases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = SourcesLeft();
        ASSERT_NO_FATAL_FAILURE(SignalHeldRun(c.hold, SIGTERM));

        EXPECT_TRUE(LoggedMessageIds(logPath).empty()) << ReadBytes(logPath);
        EXPECT_EQ(c.copies, FilesUnder(user.Pictures()));
        EXPECT_EQ(c.listed, ListedObjectCount(ContentLists()));
        const std::string history = HistoryText();
        size_t recorded = 0;
        for (const std::string& name : kPhotos)
            recorded += history.find("DCIM\\100LUMAR\\" + name) != std::string::npos ? 1 : 0;
        EXPECT_EQ(c.listed, recorded) << history;
        const std::vector<std::string> left = SourcesLeft();
        EXPECT_EQ(c.sourcesLeft, left.size());
        // The deletion goes in run order: what is left is the end of the card.
        EXPECT_TRUE(left.size() <= before.size() && std::equal(left.rbegin(), left.rend(), before.rbegin()));
        ResetCard();
    }
}

// A damaged history of one record repeated many times, and a signal while
// it loads, held there by the seam until the signal has been taken: the run
// ends before any copy, the history as it was, nothing left behind.
TEST_F(ImporterSignal, ASignalDuringTheHistoryLoadEndsTheRun)
{
#ifndef LUMAROO_TEST_SEAMS
    GTEST_SKIP() << "the program was built without its test seams (LUMAROO_TEST_SEAMS)";
#endif
    WriteSettings(true);
    const std::string importer = user.AppData() + "/Vexa Corporation/Lumaroo/Importer";
    std::string history = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>ImportedFiles</key><array>";
    const std::string record = "<dict><key>Created</key><date>2026:05:01T10:11:12Z</date><key>Modified</key>"
                               "<date>2026:05:01T10:11:12Z</date><key>Path</key><string>DCIM\\100LUMAR\\"
                               "LMR_0001.JPG</string><key>Size</key><integer>1</integer></dict>";
    for (int i = 0; i < 100000; ++i)
        history += record;
    history += "</array></dict></plist>\n";
    fs::create_directories(importer);
    std::ofstream(importer + "/1a2b3c4d.xml", std::ios::binary) << history;
    ASSERT_EQ(history, HistoryText());
    ASSERT_EQ(0, ::mkfifo(holdPath.c_str(), 0600));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_NO_FATAL_FAILURE(SignalHeldRun("HistoryLoad", signal));

        EXPECT_TRUE(LoggedMessageIds(logPath).empty()) << ReadBytes(logPath);
        EXPECT_TRUE(HistoryText() == history) << "the history was changed";
        EXPECT_EQ(std::vector<std::string>(), Names(user.Pictures()));
        EXPECT_EQ(std::vector<std::string>(), Names(importer + "/Runs"));
        EXPECT_EQ(std::vector<std::string>(), ContentLists());
        EXPECT_EQ(kPhotos, SourcesLeft());
    }
}

TEST_F(ImporterSignal, SigtermDuringTheCopiesRollsThemBack)
{
    // Copies are named a batch at a time, each batch once the next one is
    // written.
    ASSERT_NO_FATAL_FAILURE(FillTwoBatches());
    CheckPhases({{"copies", "2", 0, 0, 3}});
}

// Started as under nohup, with SIGHUP ignored: one sent during the copies
// stays ignored and the run, let go, imports the whole card; SIGTERM still
// ends it, rolled back.
TEST_F(ImporterSignal, ASignalIgnoredAtTheStartStaysIgnored)
{
#ifndef LUMAROO_TEST_SEAMS
    GTEST_SKIP() << "the program was built without its test seams (LUMAROO_TEST_SEAMS)";
#endif
    WriteSettings(true);
    ASSERT_EQ(0, ::mkfifo(holdPath.c_str(), 0600));
    const struct
    {
        int signal;
        size_t copies; // photos in the destination, and objects in the content list
        size_t sourcesLeft;
    } cases[] = {{SIGHUP, 129, 0}, {SIGTERM, 0, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        ASSERT_NO_FATAL_FAILURE(FillTwoBatches());
        ASSERT_NO_FATAL_FAILURE(SignalHeldRun("2", c.signal, {SIGHUP}));

        EXPECT_TRUE(LoggedMessageIds(logPath).empty()) << ReadBytes(logPath);
        EXPECT_EQ(c.copies, FilesUnder(user.Pictures()));
        EXPECT_EQ(c.copies, ListedObjectCount(ContentLists()));
        EXPECT_EQ(c.sourcesLeft, FilesUnder(card.Native("DCIM")));
        ResetCard();
    }
}

// Needs the run to tell a stop from a Cancel after its copies.
TEST_F(ImporterSignal, SigtermAfterTheCopiesDeletesNothingMore)
{
    CheckPhases({
        // Held as the deletion begins: the list and history stay, nothing goes.
        {"after the copies", "3", 3, 3, 3},
        // Held after the first file's deletion: the deletion ends there.
        {"deletion", "3/0", 3, 3, 2},
    });
}

} // namespace
