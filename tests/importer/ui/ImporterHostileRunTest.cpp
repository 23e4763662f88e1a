// The whole program as a failing machine runs it: killed at random moments
// of automatic imports that remove the sources, stuck on a medium that stops
// answering and asked to end, and held still while a second importer
// (another session) runs on another card.  Whatever a killed run left, the
// next undisturbed run cleans it, and no photo is lost.
#include "importer/support/EngineTestSupport.h"
#include "importer/engine/VfImportRunRecord.h"
#include "importer/support/ImporterProcess.h"
#include "importer/support/NamedObjectHolder.h"
#include "importer/support/PipeLine.h"
#include "media/support/CardBuilder.h"
#include "platform/files/XpScopedFd.h"
#include "platform/support/ScopedRuntimeDir.h"
#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <regex>
#include <set>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace engine_test;
using Clock = std::chrono::steady_clock;

const std::string kDcf = "DCIM/100LUMAR/";

// Without reaping it.
bool HasEnded(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool IsTemporaryName(const std::string& name)
{
    return name.rfind('.', 0) == 0 && name.find(".lmr-") != std::string::npos;
}

std::vector<std::string> RegularFilesBelow(const std::string& root)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, ec)) {
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec))
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A card's files by name, each with bytes of its own.
using CardFiles = std::map<std::string, std::string>;

// A removable FAT card (serial 1A2B3C4D) in a USB reader and a user and a
// registry of the test's own, as the program-level tests have them; the
// settings import automatically, differentially and remove the sources.
class ImporterHostileRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!EnterPrivateObjectNamespace())
            GTEST_SKIP() << "no private mount namespace on this machine";
        ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
        ASSERT_FALSE(card.Dir().empty());
        machine.AddUsbFatCard("1-1", "sdz", 0, card.Dir(), "1A2B3C4D");
        machine.Commit();
        XpEnvironment::RefreshForTests();
        std::ofstream(registry.UserHivePath())
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo\\Importer\\DCF\\1.0]\n"
               "\"AutomaticImport\"=dword:00000001\n"
               "\"DifferantialImport\"=dword:00000001\n"
               "\"RemoveAfterImport\"=dword:00000001\n"
               "\"DestDir\"=\""
            << user.Pictures() << "\"\n\n";
    }

    void TearDown() override { EXPECT_TRUE(WaitForAdoptedDescendants()); }

    // `photos` photos of random sizes around `bytes` (one real JPEG with
    // bytes of their own after its end, which readers ignore), and a movie
    // with its companion.
    static CardFiles MakeCard(const CardBuilder& on, int photos, size_t bytes, std::mt19937& random)
    {
        CardFiles files;
        const std::string first = kDcf + "LMR_0001.JPG";
        if (!on.Jpeg(first, "2026:05:01 10:11:12"))
            return files;
        const std::string jpeg = ReadBytes(on.Native(first));
        std::uniform_int_distribution<size_t> size(bytes / 2, bytes * 3 / 2);
        for (int i = 1; i <= photos; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "LMR_%04d.JPG", i);
            files[name] = jpeg + Payload(on.Native(name), size(random));
        }
        char movie[32];
        std::snprintf(movie, sizeof movie, "LMR_%04d", photos + 1);
        if (!on.Movie(kDcf + movie + ".AVI", "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mpeg4") ||
            !on.Jpeg(kDcf + movie + ".THM"))
            return {};
        files[std::string(movie) + ".AVI"] = ReadBytes(on.Native(kDcf + movie + ".AVI"));
        files[std::string(movie) + ".THM"] = ReadBytes(on.Native(kDcf + movie + ".THM"));
        for (const auto& [name, content] : files)
            FakeVolumes::WriteFile(on.Native(kDcf + name), content);
        return files;
    }

    // The card as the camera left it; what earlier runs copied stays.
    static void Restore(const CardBuilder& on, const CardFiles& files)
    {
        for (const auto& [name, content] : files) {
            const std::string path = on.Native(kDcf + name);
            if (ReadBytes(path) != content)
                FakeVolumes::WriteFile(path, content);
        }
    }

    pid_t Start(const std::string& volume, const std::string& log, const std::string& runtimeDir = std::string()) const
    {
        std::vector<std::pair<std::string, std::string>> environment = {{"LUMAROO_MESSAGE_LOG", log},
                                                                        {"QT_QPA_PLATFORM", "offscreen"}};
        if (!runtimeDir.empty())
            environment.emplace_back("XDG_RUNTIME_DIR", runtimeDir);
        return StartImporter({{volume}, environment});
    }

    std::string ImporterData() const { return user.AppData() + "/Vexa Corporation/Lumaroo/Importer"; }
    std::string RunsFolder() const { return ImporterData() + "/Runs"; }
    std::string ImportDataFolder() const { return user.AppData() + "/Vexa Corporation/Lumaroo/ImportData"; }
    std::string HistoryPath() const { return ImporterData() + "/1a2b3c4d.xml"; }

    std::vector<std::string> RunRecords() const
    {
        std::vector<std::string> records;
        for (const std::string& name : Names(RunsFolder())) {
            if (name.rfind('.', 0) != 0 && name.size() > 4 && name.substr(name.size() - 4) == ".run")
                records.push_back(name);
        }
        return records;
    }

    // What a killed run may leave below the destination root that a user
    // would take for a photo or that nobody would ever remove; "" when there
    // is none.
    std::string DestinationLeftover() const
    {
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(user.Pictures(), ec)) {
            if (IsTemporaryName(entry.path().filename().string()))
                return "a temporary " + entry.path().string();
            if (entry.is_regular_file(ec) && entry.file_size(ec) == 0)
                return "an empty file " + entry.path().string();
        }
        return "";
    }

    // The same for the content lists: an empty one, or a list's temporary.
    std::string ListLeftover() const
    {
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(ImportDataFolder(), ec)) {
            if (IsTemporaryName(entry.path().filename().string()))
                return "a list's temporary " + entry.path().string();
            if (entry.is_regular_file(ec) && entry.file_size(ec) == 0)
                return "an empty list " + entry.path().string();
        }
        return "";
    }

    // Every file of the card is whole on the card or in a folder below the
    // destination root, and the history names only files with a whole copy
    // there; "" when it holds.
    std::string PhotosAreSafe(const CardFiles& files, const std::vector<std::string>& folders) const
    {
        std::map<std::string, std::string> byContent;
        for (const auto& [name, content] : files)
            byContent[content] = name;
        std::set<std::string> copied;
        for (const std::string& folder : folders) {
            for (const std::string& path : RegularFilesBelow(folder)) {
                if (IsTemporaryName(fs::path(path).filename().string()))
                    continue;
                const auto found = byContent.find(ReadBytes(path));
                if (found != byContent.end() && fs::path(path).filename() == found->second)
                    copied.insert(found->second);
            }
        }
        for (const auto& [name, content] : files) {
            if (ReadBytes(card.Native(kDcf + name)) != content && !copied.count(name))
                return name + " is neither on the card nor copied whole";
        }
        if (!fs::exists(HistoryPath()))
            return "";
        VfDCFImportHistory history(Wide("1a2b3c4d"));
        if (XpFailed(history.Load()))
            return "the history does not read";
        static const std::regex record("<key>Path</key><string>DCIM\\\\100LUMAR\\\\([^<]*)</string>");
        const std::string text = ReadBytes(HistoryPath());
        for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it) {
            if (!copied.count((*it)[1]))
                return "the history names " + std::string((*it)[1]) + " without a whole copy";
        }
        return "";
    }

    // The dated folders below the destination root that are not in `before`.
    std::vector<std::string> NewFolders(const std::vector<std::string>& before) const
    {
        std::vector<std::string> made;
        for (const std::string& name : Names(user.Pictures())) {
            if (std::find(before.begin(), before.end(), name) == before.end())
                made.push_back(user.Pictures() + "/" + name);
        }
        return made;
    }

    // Waits for a record that is not in `before`; false at the deadline or
    // when the run has ended.
    bool WaitForRecord(pid_t pid, const std::vector<std::string>& before) const
    {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (const std::string& name : RunRecords()) {
                if (std::find(before.begin(), before.end(), name) == before.end())
                    return true;
            }
            if (Clock::now() >= deadline || HasEnded(pid))
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // One run left alone on the card, after what a killed or stuck one left:
    // it ends without a message, leaves nothing of the earlier runs behind,
    // and every photo is whole.
    void CheckRunLeftAlone(const std::string& log, const CardFiles& files) const
    {
        const pid_t after = Start(card.Dir(), log);
        ASSERT_GT(after, 0);
        EXPECT_EQ(0, WaitForImporter(after));
        EXPECT_TRUE(LoggedMessageIds(log).empty()) << ReadBytes(log);
        EXPECT_EQ("", DestinationLeftover());
        EXPECT_EQ("", ListLeftover());
        EXPECT_TRUE(Names(RunsFolder()).empty()) << ::testing::PrintToString(Names(RunsFolder()));
        EXPECT_EQ("", PhotosAreSafe(files, {user.Pictures()}));
    }

    ScopedRuntimeDir runtime;
    ScopedUserFolders user;
    FakeVolumes machine;
    std::string browserDir = machine.Dir() + "/Browser";
    ScopedSuiteRegistry registry{std::string(), browserDir};
    ScopedStubBrowser browser{browserDir};
    CardBuilder card;
};

// Killed at random moments (from the start, or from the moment its record
// exists so that the copies and the deletion get their share), each run on
// the card as the camera left it; then one run left alone on what the last
// kill left.  No kill loses a photo or records a copy that is not whole, and
// the last run leaves nothing of the killed ones.
TEST_F(ImporterHostileRun, RunAfterRandomKillsLeavesNoLeftoverAndEveryPhotoWhole)
{
    constexpr int kKills = 18;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const CardFiles files = MakeCard(card, 30, 120000, random);
    ASSERT_EQ(32u, files.size());
    const std::string log = user.Home() + "/messages.txt";

    // One whole run gives the span the kills are spread over.
    const auto begun = Clock::now();
    const pid_t whole = Start(card.Dir(), log);
    ASSERT_GT(whole, 0);
    ASSERT_TRUE(WaitForRecord(whole, {}));
    const auto recorded = Clock::now();
    ASSERT_EQ(0, WaitForImporter(whole));
    const auto fromStart = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count();
    const auto fromRecord = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - recorded).count();
    ASSERT_TRUE(Names(card.Native(kDcf)).empty());
    ASSERT_EQ("", PhotosAreSafe(files, {user.Pictures()}));

    std::uniform_int_distribution<long long> afterStart(0, fromStart * 11 / 10);
    std::uniform_int_distribution<long long> afterRecord(0, fromRecord * 11 / 10);
    for (int round = 0; round < kKills; ++round) {
        Restore(card, files);
        std::error_code ignored;
        fs::remove(HistoryPath(), ignored);
        const std::vector<std::string> before = Names(user.Pictures());
        const std::vector<std::string> records = RunRecords();
        const pid_t pid = Start(card.Dir(), log);
        ASSERT_GT(pid, 0);
        long long delay = 0;
        if (round % 2 == 0) {
            delay = afterStart(random);
        } else {
            // A run that ends before its record is seen is killed at once.
            WaitForRecord(pid, records);
            delay = afterRecord(random);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(pid, SIGKILL);
        const int code = WaitForImporter(pid);
        const std::string fault = PhotosAreSafe(files, NewFolders(before));
        ASSERT_EQ("", fault) << "round " << round << " (" << (round % 2 ? "after the record" : "after the start")
                             << ", " << delay << " us, exit " << code << ")";
    }

    fs::remove(log);
    ASSERT_NO_FATAL_FAILURE(CheckRunLeftAlone(log, files));
}

// The program's end, as WaitForImporter answers it; one that has not ended
// after two minutes (a safety net against a hang only) is killed and
// answers -1.
int WaitForEnd(pid_t pid, int program)
{
    pollfd ended{program, POLLIN, 0};
    if (::poll(&ended, 1, 120000) <= 0) {
        ::kill(pid, SIGKILL);
        WaitForImporter(pid);
        return -1;
    }
    return WaitForImporter(pid);
}

// A run stuck in a system call that no stop can end, as on a card or a disk
// that stops answering, at each place it may be stuck, the main thread's
// walk of the card included.  Asked to end, it takes the Cancel path, and
// the signal then ends it: once the run made no progress for the grace
// (shortened here), or at a second signal that comes after the first (here
// at once: no window in which signals count as one).  It leaves what a kill
// leaves, and the next run cleans that and imports the card.
TEST_F(ImporterHostileRun, SignalEndsARunStuckOnItsMedium)
{
#ifndef LUMAROO_TEST_SEAMS
    GTEST_SKIP() << "the program was built without its test seams (LUMAROO_TEST_SEAMS)";
#endif
    std::mt19937 random(11);
    // Every photo is larger than a copy's block: a copy stuck after its
    // first block is a partial one.
    const CardFiles files = MakeCard(card, 4, 600000, random);
    ASSERT_EQ(6u, files.size());
    const std::string log = user.Home() + "/messages.txt";
    const std::string stallPath = user.Home() + "/stall";
    ASSERT_EQ(0, ::mkfifo(stallPath.c_str(), 0600));
    const struct
    {
        const char* name;
        const char* point;
        std::vector<int> sent;
        const char* stall;    // the grace without progress, in milliseconds
        const char* together; // the window of signals that count as one
        std::vector<int> endedBy;
    } cases[] = {
        {"the preparation's walk", "walk", {SIGTERM}, "200", "1000", {SIGTERM}},
        {"a copy", "copy", {SIGINT}, "200", "1000", {SIGINT}},
        {"the destination's flush", "flush", {SIGHUP}, "200", "1000", {SIGHUP}},
        // Taken in either order, whichever comes second ends the run.
        {"a copy, asked twice", "copy", {SIGTERM, SIGINT}, "3600000", "0", {SIGTERM, SIGINT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restore(card, files);
        std::error_code ignored;
        fs::remove(HistoryPath(), ignored);
        fs::remove(log, ignored);
        const std::vector<std::string> before = Names(user.Pictures());

        const XpScopedFd listening(::open(stallPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(listening.IsValid());
        const pid_t pid = StartImporter({{card.Dir()},
                                         {{"LUMAROO_MESSAGE_LOG", log},
                                          {"QT_QPA_PLATFORM", "offscreen"},
                                          {"LUMAROO_TEST_STALL", c.point},
                                          {"LUMAROO_TEST_STALL_FIFO", stallPath},
                                          {"LUMAROO_TEST_END_STALL_MS", c.stall},
                                          {"LUMAROO_TEST_END_TOGETHER_MS", c.together}}});
        ASSERT_GT(pid, 0);
        const XpScopedFd program(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        ASSERT_TRUE(program.IsValid());
        // Ended first, the program never says it is stuck.
        const bool stalled = ReadPipeLine(listening.Get(), program.Get()) == "stalled\n";
        EXPECT_TRUE(stalled);
        for (int signal : c.sent)
            ::kill(pid, stalled ? signal : SIGKILL);
        const int code = WaitForEnd(pid, program.Get());
        EXPECT_TRUE(std::any_of(c.endedBy.begin(), c.endedBy.end(),
                                [code](int signal) { return code == 128 + signal; }))
            << "exit " << code;
        EXPECT_EQ("", PhotosAreSafe(files, NewFolders(before)));
        ASSERT_NO_FATAL_FAILURE(CheckRunLeftAlone(log, files));
        EXPECT_TRUE(Names(card.Native(kDcf)).empty()) << ::testing::PrintToString(Names(card.Native(kDcf)));
        for (const std::string& name : Names(user.Pictures()))
            fs::remove_all(user.Pictures() + "/" + name, ignored);
    }
}

// A memory file system mounted over a folder for the test's life (the test
// runs in a mount namespace of its own), and mounted again: the same files
// come back with other device and inode numbers, as a card's do.
class ScopedMemoryMount
{
public:
    explicit ScopedMemoryMount(std::string folder) : m_folder(std::move(folder)) { m_mounted = MountAt(m_folder); }
    ~ScopedMemoryMount()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    ScopedMemoryMount(const ScopedMemoryMount&) = delete;
    ScopedMemoryMount& operator=(const ScopedMemoryMount&) = delete;

    bool IsMounted() const { return m_mounted; }

    // The new mount is made while the old one still exists, so that the
    // kernel cannot hand out the old device number again.
    bool MountAgain(const std::string& staging) const
    {
        std::error_code ec;
        if (!fs::create_directories(staging, ec) || !MountAt(staging))
            return false;
        fs::copy(m_folder, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        return !ec && ::umount(m_folder.c_str()) == 0 &&
               ::mount(staging.c_str(), m_folder.c_str(), nullptr, MS_MOVE, nullptr) == 0;
    }

private:
    static bool MountAt(const std::string& folder)
    {
        return ::mount("lumaroo-test", folder.c_str(), "tmpfs", 0, "size=64m") == 0;
    }

    std::string m_folder;
    bool m_mounted = false;
};

// A run held by the program's test seam as its first object is named (the
// next batch written), then killed; its destination is mounted again.  The
// next run still finds the killed run's mark, cleans what the kill left,
// and leaves nothing.
TEST_F(ImporterHostileRun, KilledRunIsCleanedAfterItsDestinationWasMountedAgain)
{
#ifndef LUMAROO_TEST_SEAMS
    GTEST_SKIP() << "the program was built without its test seams (LUMAROO_TEST_SEAMS)";
#endif
    const ScopedMemoryMount destination(user.Pictures());
    ASSERT_TRUE(destination.IsMounted());
    std::mt19937 random(11);
    const CardFiles files = MakeCard(card, 40, 100000, random);
    ASSERT_EQ(42u, files.size());
    const std::string hold = user.Home() + "/hold";
    ASSERT_EQ(0, ::mkfifo(hold.c_str(), 0600));
    const ImporterRun run{{card.Dir()},
                          {{"LUMAROO_MESSAGE_LOG", user.Home() + "/killed.txt"}, {"QT_QPA_PLATFORM", "offscreen"}}};
    const HeldImporter killed(run, "2", hold);
    ASSERT_GT(killed.Pid(), 0);
    ASSERT_TRUE(killed.IsHeld());
    ::kill(killed.Pid(), SIGKILL);
    WaitForImporter(killed.Pid());
    const std::vector<std::string> folders = NewFolders({});
    ASSERT_EQ(1u, folders.size());
    const std::string dated = folders[0];
    const auto hasMark = [&] {
        const std::vector<std::string> names = Names(dated);
        return std::any_of(names.begin(), names.end(), VfImportRunRecord::IsMarkName);
    };
    ASSERT_TRUE(hasMark()) << "the kill left the run's mark";
    ASSERT_EQ(1u, RunRecords().size());

    struct stat before
    {};
    ASSERT_EQ(0, ::stat(dated.c_str(), &before));
    ASSERT_TRUE(destination.MountAgain(user.Home() + "/staging"));
    struct stat after
    {};
    ASSERT_EQ(0, ::stat(dated.c_str(), &after));
    ASSERT_NE(before.st_dev, after.st_dev);

    ASSERT_NO_FATAL_FAILURE(CheckRunLeftAlone(user.Home() + "/messages.txt", files));
    EXPECT_FALSE(hasMark());
}

// The entries of a folder with their sizes, temporaries included.
std::map<std::string, uintmax_t> Entries(const std::string& folder)
{
    std::map<std::string, uintmax_t> entries;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        entries[entry.path().filename().string()] = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
    return entries;
}

bool WaitStopped(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFSTOPPED(status);
}

bool HasTemporary(const std::string& folder)
{
    for (const std::string& name : Names(folder)) {
        if (IsTemporaryName(name))
            return true;
    }
    return false;
}

// A run held still in the middle of a copy (stopped: it holds its record's
// lock without moving) while an importer of another session runs on another
// card from start to end: the held run's record, dated folder, temporaries
// and list are no dead run's leftovers.  Let go, it finishes whole.
TEST_F(ImporterHostileRun, SecondRunLeavesALiveRunsRecordFolderAndTemporaries)
{
    CardBuilder other;
    ASSERT_FALSE(other.Dir().empty());
    machine.AddUsbFatCard("1-2", "sdy", 16, other.Dir(), "5E6F7A8B");
    machine.Commit();
    std::mt19937 random(7);
    // Large enough that a copy is under way most of the time.
    const CardFiles files = MakeCard(card, 12, 3000000, random);
    ASSERT_EQ(14u, files.size());
    const CardFiles otherFiles = MakeCard(other, 4, 50000, random);
    ASSERT_EQ(6u, otherFiles.size());

    const pid_t live = Start(card.Dir(), user.Home() + "/live.txt");
    ASSERT_GT(live, 0);
    std::string dated;
    bool held = false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!held && Clock::now() < deadline && !HasEnded(live)) {
        const std::vector<std::string> folders = Names(user.Pictures());
        if (folders.size() != 1 || !HasTemporary(user.Pictures() + "/" + folders[0]))
            continue;
        dated = user.Pictures() + "/" + folders[0];
        ASSERT_EQ(0, ::kill(live, SIGSTOP));
        // A stop takes effect when every thread has left its system call.
        ASSERT_TRUE(WaitStopped(live));
        // The copy seen may have ended before the stop: then look again.
        held = HasTemporary(dated);
        if (!held) {
            ASSERT_EQ(0, ::kill(live, SIGCONT));
        }
    }
    ASSERT_TRUE(held) << "the run was never seen in the middle of a copy";
    const std::vector<std::string> records = RunRecords();
    ASSERT_EQ(1u, records.size());
    const std::string recordBytes = ReadBytes(RunsFolder() + "/" + records[0]);
    VfImportRunRecord::Contents named;
    ASSERT_TRUE(VfImportRunRecord::Decode(recordBytes, &named));
    EXPECT_EQ(dated, named.datedFolder);
    const std::map<std::string, uintmax_t> folderBefore = Entries(dated);
    const std::map<std::string, uintmax_t> listsBefore = Entries(ImportDataFolder());
    ASSERT_TRUE(fs::exists(named.contentList)) << named.contentList;

    const std::string otherLog = user.Home() + "/other.txt";
    const std::string otherSession = machine.MakeFolder("other-session");
    ASSERT_EQ(0, ::chmod(otherSession.c_str(), 0700));
    const int otherCode = WaitForImporter(Start(other.Dir(), otherLog, otherSession));
    const std::vector<std::string> recordsDuring = RunRecords();
    const std::string recordDuring = ReadBytes(RunsFolder() + "/" + records[0]);
    const std::map<std::string, uintmax_t> folderDuring = Entries(dated);
    const std::map<std::string, uintmax_t> listsDuring = Entries(ImportDataFolder());
    const std::vector<std::string> otherFolders = NewFolders({fs::path(dated).filename().string()});
    ASSERT_EQ(0, ::kill(live, SIGCONT));
    EXPECT_EQ(0, WaitForImporter(live));

    // The other run imported its card and left the held run alone.
    EXPECT_EQ(0, otherCode);
    EXPECT_TRUE(LoggedMessageIds(otherLog).empty()) << ReadBytes(otherLog);
    ASSERT_EQ(1u, otherFolders.size());
    for (const auto& [name, content] : otherFiles) {
        EXPECT_EQ(content, ReadBytes(otherFolders[0] + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(other.Native(kDcf + name))) << name;
    }
    EXPECT_EQ(records, recordsDuring);
    EXPECT_EQ(recordBytes, recordDuring);
    EXPECT_EQ(folderBefore, folderDuring);
    for (const auto& [name, size] : listsBefore)
        EXPECT_TRUE(listsDuring.count(name) && listsDuring.at(name) == size) << name;

    // Let go, the held run finishes whole and leaves nothing.
    EXPECT_TRUE(LoggedMessageIds(user.Home() + "/live.txt").empty()) << ReadBytes(user.Home() + "/live.txt");
    for (const auto& [name, content] : files) {
        EXPECT_EQ(content, ReadBytes(dated + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(card.Native(kDcf + name))) << name;
    }
    EXPECT_EQ("", DestinationLeftover());
    EXPECT_EQ("", ListLeftover());
    EXPECT_TRUE(Names(RunsFolder()).empty()) << ::testing::PrintToString(Names(RunsFolder()));
}

} // namespace
