#include "importer/support/EngineTestSupport.h"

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

pid_t StartDriver(const EngineMachine& box)
{
    const std::string program = LUMAROO_IMPORT_RUN_DRIVER;
    const std::string dest = box.destRoot;
    const std::string name = "2026-12-18";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(box.card.c_str()),
                    const_cast<char*>(dest.c_str()), const_cast<char*>(name.c_str()), nullptr};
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

// Both ways a copy holds its names: claimed at the end by a rename that
// never replaces, and an empty reservation beside the temporary (forced
// through the driver's environment).
class ImportCrash : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam())
            ::setenv("LUMAROO_RESERVE_NAMES", "1", 1);
    }
    void TearDown() override { ::unsetenv("LUMAROO_RESERVE_NAMES"); }
};

INSTANTIATE_TEST_SUITE_P(Naming, ImportCrash, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Reserved" : "Claimed";
                         });

TEST_P(ImportCrash, KilledImportsLoseNoPhotoAndRecordOnlyWholeCopies)
{
    EngineMachine box;
    std::vector<std::string> photos;
    for (int i = 0; i < kPhotos; ++i)
        photos.push_back(Payload(PhotoName(i), kPhotoBytes + static_cast<size_t>(i)));

    // One whole run first: it moves every photo, and its length spreads the
    // kills over a run.
    ResetCard(box, photos);
    const auto begun = std::chrono::steady_clock::now();
    const pid_t whole = StartDriver(box);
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
        const pid_t pid = StartDriver(box);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(at));
        ::kill(pid, SIGKILL);
        WaitDriver(pid);
        const std::string fault = Checked(box, photos);
        ASSERT_EQ("", fault) << "seed " << seed << ", round " << round << ", killed after " << at << " us";
    }
}

} // namespace
