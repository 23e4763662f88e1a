#include "importer/support/EngineTestSupport.h"
#include "platform/files/XpTempFile.h"

#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace engine_test;

namespace {

constexpr int kPhotos = 8;
constexpr size_t kPhotoBytes = 1500000;
constexpr int kKills = 30;

std::string PhotoName(int i)
{
    return "DCIM/100ABCDE/DSC0000" + std::to_string(i + 1) + ".JPG";
}

// `durability`: "whole" or "per-file" (see the driver), "" as the file
// system allows.
pid_t StartDriver(const EngineMachine& box, const std::string& name = "2026-12-18",
                  const std::string& durability = "")
{
    const std::string program = LUMAROO_IMPORT_RUN_DRIVER;
    const std::string dest = box.destRoot;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(box.card.c_str()),
                    const_cast<char*>(dest.c_str()), const_cast<char*>(name.c_str()),
                    durability.empty() ? nullptr : const_cast<char*>(durability.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

int WaitDriver(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The card as the camera left it, and no earlier import.
void ResetCard(const EngineMachine& box, const std::vector<std::string>& photos)
{
    std::error_code ignored;
    fs::remove_all(box.card + "/DCIM", ignored);
    fs::remove_all(box.destRoot, ignored);
    fs::create_directories(box.destRoot);
    fs::remove(box.HistoryPath(), ignored);
    for (int i = 0; i < kPhotos; ++i)
        box.Put(PhotoName(i), photos[static_cast<size_t>(i)]);
}

// The photos that exist whole under a name of their own in the dated
// folder (hidden temporaries do not count), by index.
std::vector<bool> WholeCopies(const EngineMachine& box, const std::vector<std::string>& photos)
{
    std::vector<bool> whole(photos.size(), false);
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(box.Dated(), ec)) {
        if (entry.path().filename().string().rfind('.', 0) == 0)
            continue;
        const std::string bytes = ReadBytes(entry.path().string());
        for (size_t i = 0; i < photos.size(); ++i) {
            if (bytes == photos[i])
                whole[i] = true;
        }
    }
    return whole;
}

// The card-relative paths the history names; false when a history exists
// but does not read as one.
bool HistoryPaths(const EngineMachine& box, std::vector<std::string>* paths)
{
    paths->clear();
    if (!fs::exists(box.HistoryPath()))
        return true;
    VfDCFImportHistory history(Wide("1a2b3c4d"));
    if (XpFailed(history.Load()))
        return false;
    static const std::regex record("<key>Path</key><string>([^<]*)</string>");
    const std::string text = ReadBytes(box.HistoryPath());
    for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
        paths->push_back((*it)[1]);
    return true;
}

std::string Checked(const EngineMachine& box, const std::vector<std::string>& photos)
{
    const std::vector<bool> copied = WholeCopies(box, photos);
    for (int i = 0; i < kPhotos; ++i) {
        const size_t index = static_cast<size_t>(i);
        const std::string source = box.CardPath(PhotoName(i));
        const bool onCard = fs::exists(source) && ReadBytes(source) == photos[index];
        if (!onCard && !copied[index])
            return "photo " + PhotoName(i) + " is neither on the card nor copied whole";
    }
    std::vector<std::string> named;
    if (!HistoryPaths(box, &named))
        return "the history does not read";
    for (const std::string& path : named) {
        bool found = false;
        for (int i = 0; i < kPhotos; ++i) {
            std::string relative = PhotoName(i);
            std::replace(relative.begin(), relative.end(), '/', '\\');
            if (relative == path)
                found = copied[static_cast<size_t>(i)];
        }
        if (!found)
            return "the history names " + path + " without a whole copy";
    }
    return "";
}

// The card's photos, each of its own length.
std::vector<std::string> Photos()
{
    std::vector<std::string> photos;
    for (int i = 0; i < kPhotos; ++i)
        photos.push_back(Payload(PhotoName(i), kPhotoBytes + static_cast<size_t>(i)));
    return photos;
}

// Each way of making a batch durable (one flush of the file system, one
// flush per file), with each way a copy holds its names (claimed at the end
// by a rename that never replaces, or an empty reservation beside the
// temporary, forced through the driver's environment).
class KilledImport : public ::testing::TestWithParam<std::tuple<const char*, bool>>
{
protected:
    void SetUp() override
    {
        if (std::get<1>(GetParam()))
            ::setenv("LUMAROO_RESERVE_NAMES", "1", 1);
    }
    void TearDown() override { ::unsetenv("LUMAROO_RESERVE_NAMES"); }
    static const char* Flush() { return std::get<0>(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Flushes, KilledImport,
                         ::testing::Combine(::testing::Values("whole", "per-file"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
                             const std::string flush = std::get<0>(info.param);
                             return (flush == "whole" ? "WholeFileSystem" : "PerFile") +
                                    std::string(std::get<1>(info.param) ? "Reserved" : "Claimed");
                         });

TEST_P(KilledImport, KilledImportsLoseNoPhotoAndRecordOnlyWholeCopies)
{
    EngineMachine box;
    const std::vector<std::string> photos = Photos();

    // One whole run first: it moves every photo, and its length spreads the
    // kills over a run.
    ResetCard(box, photos);
    const auto begun = std::chrono::steady_clock::now();
    const pid_t whole = StartDriver(box, "2026-12-18", Flush());
    ASSERT_GT(whole, 0);
    const int status = WaitDriver(whole);
    const auto length = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::vector<bool>(kPhotos, true), WholeCopies(box, photos));
    EXPECT_FALSE(fs::exists(box.CardPath(PhotoName(0))));
    EXPECT_EQ("", Checked(box, photos));

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(length).count() * 12 / 10 + 1;
    std::uniform_int_distribution<long long> moment(0, span);
    for (int round = 0; round < kKills; ++round) {
        ResetCard(box, photos);
        const long long at = moment(random);
        const pid_t pid = StartDriver(box, "2026-12-18", Flush());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(at));
        ::kill(pid, SIGKILL);
        WaitDriver(pid);
        const std::string fault = Checked(box, photos);
        ASSERT_EQ("", fault) << "seed " << seed << ", round " << round << ", killed after " << at << " us";
    }
}

std::string ImportDataFolder(const EngineMachine& box)
{
    return box.user.AppData() + "/Vexa Corporation/Lumaroo/ImportData";
}

// The card as the camera left it, with what earlier runs left in the
// destination kept.
void RestoreCard(const EngineMachine& box, const std::vector<std::string>& photos)
{
    std::error_code ignored;
    fs::remove(box.HistoryPath(), ignored);
    for (int i = 0; i < kPhotos; ++i)
        box.Put(PhotoName(i), photos[static_cast<size_t>(i)]);
}

// What killed runs may leave that a user would take for a photo or that
// nobody would ever remove: an empty file, a hidden temporary, an empty
// list.  "" when there is none.
std::string Leftover(const EngineMachine& box)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(box.destRoot, ec)) {
        std::string target;
        const std::string name = entry.path().filename().string();
        if (XpIsTemporaryName(name, &target))
            return "a temporary " + entry.path().string();
        if (entry.is_regular_file() && entry.file_size() == 0)
            return "an empty file " + entry.path().string();
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(ImportDataFolder(box), ec)) {
        if (entry.is_regular_file() && entry.file_size() == 0)
            return "an empty list " + entry.path().string();
    }
    return "";
}

// The records alone: a temporary of a run stopped between its making and
// its lock is a leftover to any other run, and its maker makes another.
std::vector<std::string> RunRecords(const EngineMachine& box)
{
    std::vector<std::string> records = Names(box.user.AppData() + "/Vexa Corporation/Lumaroo/Importer/Runs");
    std::erase_if(records, [](const std::string& name) {
        std::string target;
        return XpIsTemporaryName(name, &target);
    });
    return records;
}

// Killed runs, each into a dated folder of its own, and then one run left
// alone: it cleans what the killed ones left, and every photo is whole on
// the card or in the destination.
TEST_P(KilledImport, RunAfterKillsCleansWhatTheKilledRunsLeft)
{
    EngineMachine box;
    const std::vector<std::string> photos = Photos();
    ResetCard(box, photos);
    const auto begun = std::chrono::steady_clock::now();
    const pid_t whole = StartDriver(box, "whole", Flush());
    ASSERT_GT(whole, 0);
    WaitDriver(whole);
    const auto length = std::chrono::steady_clock::now() - begun;

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(length).count() * 12 / 10 + 1;
    std::uniform_int_distribution<long long> moment(0, span);
    for (int round = 0; round < kKills; ++round) {
        RestoreCard(box, photos);
        const std::string name = "killed-" + std::to_string(round);
        const pid_t pid = StartDriver(box, name, Flush());
        ASSERT_GT(pid, 0);
        // Killed during its copies: the moments between making the list
        // and recording it are the preparation's, not the copies'.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(box.destRoot + "/" + name) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        WaitDriver(pid);
    }
    RestoreCard(box, photos);
    const pid_t after = StartDriver(box, "after", Flush());
    ASSERT_GT(after, 0);
    const int status = WaitDriver(after);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ", seed " << seed;
    EXPECT_EQ("", Leftover(box)) << "seed " << seed;
    EXPECT_TRUE(RunRecords(box).empty());
    for (int i = 0; i < kPhotos; ++i) {
        const std::string source = box.CardPath(PhotoName(i));
        const bool onCard = fs::exists(source) && ReadBytes(source) == photos[static_cast<size_t>(i)];
        const std::string copy = box.destRoot + "/after/DSC0000" + std::to_string(i + 1) + ".JPG";
        const bool copied = fs::exists(copy) && ReadBytes(copy) == photos[static_cast<size_t>(i)];
        EXPECT_TRUE(onCard || copied) << PhotoName(i) << ", seed " << seed;
    }
}

// A run that is alive (stopped, so it holds its record without moving) is
// never taken for a dead one by a run that starts meanwhile.
TEST(ImportCrash, LiveRunsRecordIsNeverCleaned)
{
    EngineMachine box;
    const std::vector<std::string> photos = Photos();
    ResetCard(box, photos);
    const pid_t live = StartDriver(box, "live");
    ASSERT_GT(live, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (RunRecords(box).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(live, SIGSTOP);
    // The stop takes effect some time after the signal is sent: until then
    // the run may still end and take its record with it.
    int stopped = 0;
    while (::waitpid(live, &stopped, WUNTRACED) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSTOPPED(stopped)) << "the run ended before it could be stopped";
    const std::vector<std::string> records = RunRecords(box);
    ASSERT_EQ(1u, records.size());
    const std::vector<std::string> lists = Names(ImportDataFolder(box));

    const pid_t other = StartDriver(box, "other");
    ASSERT_GT(other, 0);
    WaitDriver(other);
    const std::vector<std::string> during = RunRecords(box);
    const std::vector<std::string> listsDuring = Names(ImportDataFolder(box));
    ::kill(live, SIGCONT);
    WaitDriver(live);
    EXPECT_EQ(records, during);
    for (const std::string& list : lists)
        EXPECT_NE(listsDuring.end(), std::find(listsDuring.begin(), listsDuring.end(), list)) << list;
}

} // namespace
