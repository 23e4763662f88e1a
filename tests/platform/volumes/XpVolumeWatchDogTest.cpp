/*
 * Drives the volume watchdogs, and the path converter that follows fixed volumes, through mounts
 * that come and go, and checks what they report. The fixture tests edit a made-up mount table in
 * `machine`; a change counts once Commit is called. The watchdog then calls the recorder, which
 * stores root, direction and time under a mutex while the test thread waits for a total number of
 * reports. Callbacks are added before Start, and reports are read back after the wait or after
 * Stop. The last test mounts a real tmpfs in a private mount namespace instead.
 */
#include "platform/volumes/XpVolumeWatchDog.h"
#include "platform/paths/XpPath.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"
#include "platform/system/XpEnvironment.h"
#include "platform/volumes/XpFilePathConverter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/mount.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Report
{
    std::string root;
    bool arrived;
    Clock::time_point when;
};

// Records reports from any thread; tests wait for a count.
class Recorder : public IXpVolumeWatchDogCallback
{
public:
    void OnVolumeArrived(const XpString& root) override { Add(root, true); }
    void OnVolumeRemoved(const XpString& root) override { Add(root, false); }

    // The count is a running total, since reports are never cleared: a test that has seen 2 waits
    // for 3 next. The predicate is checked before sleeping, so reports that came earlier are not
    // missed. False means the limit passed first.
    bool WaitFor(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_reports.size() >= count; });
    }
    // Hands out a copy made under the lock, so a test can inspect it while further reports may
    // still be added.
    std::vector<Report> Reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    // The time is taken here, as the report comes in, so that a test can measure the delay without
    // its own wake-up time.
    void Add(const XpString& root, bool arrived)
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back({XpNativePath(root), arrived, Clock::now()});
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

class WatchDogTest : public ::testing::Test
{
protected:
    // Makes only the folder. It becomes a volume when a test passes it to AddMount and commits the
    // table.
    std::string Card(const std::string& name)
    {
        const std::string folder = machine.MakeFolder("media/" + name);
        return folder;
    }
    // Both outlive the watchdogs, which are locals of the test bodies and hold a pointer to the
    // recorder once it is added.
    FakeVolumes machine;
    Recorder recorder;
};

TEST_F(WatchDogTest, StartAndStopAnswerTheirCodes)
{
    XpVolumeWatchDog polling(false);
    EXPECT_EQ(polling.GetInterval(), 5000);
    EXPECT_EQ(polling.AddCallback(nullptr), XP_E_INVALID_ARG);
    EXPECT_EQ(polling.Stop(), XP_E_NO_OBJECT);
    EXPECT_EQ(polling.Start(), XP_OK);
    // A second Start gives the same code as a Stop with nothing running, and the first run goes
    // on: the Stop below still succeeds.
    EXPECT_EQ(polling.Start(), XP_E_NO_OBJECT);
    EXPECT_EQ(polling.Stop(), XP_OK);
    EXPECT_EQ(polling.Stop(), XP_E_NO_OBJECT);
    polling.ResetDefaults();
    // The defaults differ from the starting value: a new watchdog has 5000, a reset one 2000.
    EXPECT_EQ(polling.GetInterval(), 2000);

    XpVolumeWatchDogEx events(false, true);
    EXPECT_EQ(events.AddCallback(nullptr), XP_E_INVALID_ARG);
    EXPECT_EQ(events.Stop(), XP_E_NO_OBJECT);
    EXPECT_EQ(events.Start(), XP_OK);
    EXPECT_EQ(events.Start(), XP_E_NO_OBJECT);
    EXPECT_EQ(events.Stop(), XP_OK);
    // A stopped watchdog can be started again. This one is left running, so its destructor also
    // has to end a live run.
    EXPECT_EQ(events.Start(), XP_OK);

    XpVolumeWatchDogWrapper wrapper(true, true);
    EXPECT_EQ(wrapper.AddCallback(nullptr), XP_E_INVALID_ARG);
    EXPECT_EQ(wrapper.Stop(), XP_E_NO_OBJECT);
    EXPECT_EQ(wrapper.Start(), XP_OK);
    EXPECT_EQ(wrapper.Stop(), XP_OK);
}

TEST_F(WatchDogTest, PollingReportsVolumesThatBecomeReadyAndLeave)
{
    XpVolumeWatchDog polling(false);
    polling.SetInterval(1000);
    ASSERT_EQ(polling.AddCallback(&recorder), XP_OK);
    ASSERT_EQ(polling.Start(), XP_OK);
    const std::string card = Card("CARD");
    machine.AddMount(card, "vfat", "/dev/sdz1");
    machine.Commit();
    // The arrival must be seen before the card is removed. Polling compares one look with the
    // next, so a card that came and went between two looks would leave no trace.
    ASSERT_TRUE(recorder.WaitFor(1, 3s));
    machine.RemoveMount(card);
    machine.Commit();
    ASSERT_TRUE(recorder.WaitFor(2, 3s));
    EXPECT_EQ(polling.Stop(), XP_OK);
    const auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].root, card + "/");
    EXPECT_TRUE(reports[0].arrived);
    EXPECT_EQ(reports[1].root, card + "/");
    EXPECT_FALSE(reports[1].arrived);
}

TEST_F(WatchDogTest, EventsReportEveryChangeInMountPointOrder)
{
    XpVolumeWatchDogEx events(false, false);
    ASSERT_EQ(events.AddCallback(&recorder), XP_OK);
    ASSERT_EQ(events.Start(), XP_OK);
    // B is created and mounted before A, so the expected order A, B cannot come from the order of
    // the mounts.
    const std::string b = Card("B");
    const std::string a = Card("A");
    machine.AddMount(b, "vfat", "/dev/sdz1");
    machine.AddMount(a, "vfat", "/dev/sdy1");
    machine.Commit();
    ASSERT_TRUE(recorder.WaitFor(2, 2s));
    // Written in place rather than renamed.
    machine.RemoveMount(a);
    machine.Commit(true);
    ASSERT_TRUE(recorder.WaitFor(3, 2s));
    EXPECT_EQ(events.Stop(), XP_OK);
    const auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 3u);
    // Both arrivals were committed at once and come sorted by mount point. The removal was
    // committed later and therefore follows as the third report.
    EXPECT_EQ(reports[0].root, a + "/");
    EXPECT_EQ(reports[1].root, b + "/");
    EXPECT_TRUE(reports[0].arrived && reports[1].arrived);
    EXPECT_EQ(reports[2].root, a + "/");
    EXPECT_FALSE(reports[2].arrived);
}

TEST_F(WatchDogTest, DebounceGivesOneReportOneSecondAfterTheLastChange)
{
    // The second argument is true here and false in the test above, which expects a report for
    // every change.
    XpVolumeWatchDogEx events(false, true);
    ASSERT_EQ(events.AddCallback(&recorder), XP_OK);
    ASSERT_EQ(events.Start(), XP_OK);
    const std::string card = Card("CARD");
    const std::string quick = Card("QUICK");
    // The card arrives, leaves and arrives again within the second; QUICK
    // arrives and leaves.
    machine.AddMount(card, "vfat", "/dev/sdz1");
    machine.AddMount(quick, "vfat", "/dev/sdy1");
    machine.Commit();
    // Shorter than the quiet second, so each commit falls into the wait begun by the one before
    // and starts it anew.
    std::this_thread::sleep_for(300ms);
    machine.RemoveMount(card);
    machine.RemoveMount(quick);
    machine.Commit();
    std::this_thread::sleep_for(300ms);
    machine.AddMount(card, "vfat", "/dev/sdz1");
    machine.Commit();
    // Taken after Commit returns, by which time the watchdog may already have noticed the change.
    // The measured delay can thus fall slightly short of a second, and the check below asks for
    // 900 ms.
    const auto last = Clock::now();
    ASSERT_TRUE(recorder.WaitFor(1, 4s));
    // Leaves time for a wrong second report to show up, such as one for QUICK, whose arrival and
    // removal cancel out.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(events.Stop(), XP_OK);
    const auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].root, card + "/");
    EXPECT_TRUE(reports[0].arrived);
    EXPECT_GE(reports[0].when - last, 900ms);
}

// Each root has its own quiet second, yet cards that arrive or leave
// together are reported in mount-point order.
TEST_F(WatchDogTest, DebouncedCardsArrivingTogetherComeInMountPointOrder)
{
    XpVolumeWatchDogEx events(false, true);
    ASSERT_EQ(events.AddCallback(&recorder), XP_OK);
    ASSERT_EQ(events.Start(), XP_OK);
    std::vector<std::string> cards;
    for (const char* name : {"D", "C", "B", "A"})
        cards.push_back(Card(name));
    // The sorted list is the expected order of reports; the loop below mounts from its end, so the
    // table holds the cards in reverse.
    std::sort(cards.begin(), cards.end());
    size_t expected = 0;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < cards.size(); ++i)
            machine.AddMount(cards[cards.size() - 1 - i], "vfat", "/dev/sdz" + std::to_string(i + 1));
        machine.Commit();
        expected += cards.size();
        // Without this wait the removals would fall into the same quiet second as the arrivals and
        // cancel them. The totals waited for are 4, 8, 12 and 16.
        ASSERT_TRUE(recorder.WaitFor(expected, 4s));
        for (const std::string& card : cards)
            machine.RemoveMount(card);
        machine.Commit();
        expected += cards.size();
        ASSERT_TRUE(recorder.WaitFor(expected, 4s));
    }
    EXPECT_EQ(events.Stop(), XP_OK);
    const auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), expected);
    for (size_t i = 0; i < reports.size(); ++i) {
        // Reports come in blocks of four, arrivals and removals in turn. Index 5 is cards[1] in
        // block 1, a removal; index 9 is cards[1] again in block 2, an arrival.
        EXPECT_EQ(reports[i].root, cards[i % cards.size()] + "/") << i;
        EXPECT_EQ(reports[i].arrived, i / cards.size() % 2 == 0) << i;
    }
}

TEST_F(WatchDogTest, NothingIsReportedAfterStop)
{
    XpVolumeWatchDogEx events(false, true);
    ASSERT_EQ(events.AddCallback(&recorder), XP_OK);
    ASSERT_EQ(events.Start(), XP_OK);
    const std::string card = Card("CARD");
    machine.AddMount(card, "vfat", "/dev/sdz1");
    machine.Commit();
    // Time enough to notice the card but less than the quiet second, so its report is still
    // pending when Stop is called.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.Stop(), XP_OK);
    // Expected to time out. Two seconds is longer than the quiet second, so a pending report that
    // survived Stop would be caught.
    EXPECT_FALSE(recorder.WaitFor(1, 2s));
    // A new start knows the card already and reports only what changes.
    ASSERT_EQ(events.Start(), XP_OK);
    machine.RemoveMount(card);
    machine.Commit();
    ASSERT_TRUE(recorder.WaitFor(1, 3s));
    // Had the new start reported the known card as an arrival, that would be the first entry.
    EXPECT_FALSE(recorder.Reports()[0].arrived);
}

TEST_F(WatchDogTest, StartedPathConverterFollowsFixedVolumes)
{
    XpFilePathConverter converter(L"<MYDOCUMENTS>", L"<%08X%08X>");
    converter.SetInterval(1000);
    ASSERT_EQ(converter.Start(), XP_OK);
    const std::string disk = Card("DISK");
    // The alias is built from these two options: CAFE is padded to 0000CAFE and partition 2
    // becomes 00000002, eight digits each.
    machine.AddMount(disk, "ext4", "/dev/sdx1", "rw,lumaroo.serial=CAFE,lumaroo.partition=2");
    machine.Commit();
    const XpString path = XpPathFromNative(disk + "/Pics");
    const auto deadline = Clock::now() + 4s;
    // ToAlias gives the path back unchanged until the converter has picked up the new disk, so
    // equality means not yet. The deadline keeps a failure from looping forever.
    while (converter.ToAlias(path) == path && Clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(converter.ToAlias(path), L"<0000CAFE00000002>/Pics");
}

// The kernel's own table, in a private mount namespace.
int KernelTableChangesAreReported(void* context)
{
    // Each failed step returns its own number from 1 to 6, so the code compared in the test below
    // tells which step went wrong.
    const std::string dir = *static_cast<std::string*>(context);
    const std::string card = dir + "/CARD";
    fs::create_directories(card);
    Recorder recorder;
    XpVolumeWatchDogWrapper wrapper(true, true);
    if (wrapper.AddCallback(&recorder) != XP_OK || wrapper.Start() != XP_OK)
        return 1;
    if (mount("lumaroo-card", card.c_str(), "tmpfs", 0, "size=1m") != 0)
        return 2;
    if (!recorder.WaitFor(1, 4s))
        return 3;
    if (umount(card.c_str()) != 0)
        return 4;
    if (!recorder.WaitFor(2, 4s))
        return 5;
    // Stopping a running watchdog cannot fail.
    XpIgnoreResult(wrapper.Stop());
    const auto reports = recorder.Reports();
    if (reports.size() != 2 || reports[0].root != card + "/" || !reports[0].arrived || reports[1].arrived)
        return 6;
    return 0;
}

TEST(WatchDogKernelTable, ReportsATmpfsMountedAndUnmounted)
{
    // The variable has to go before the refresh, so that the refreshed environment no longer holds
    // it.
    unsetenv("LUMAROO_MOUNTINFO");
    XpEnvironment::RefreshForTests();
    char pattern[] = "/tmp/lumaroo-watch-XXXXXX";
    std::string dir = mkdtemp(pattern);
    const int code = RunInPrivateMountNamespace(KernelTableChangesAreReported, &dir);
    fs::remove_all(dir);
    // A negative code means the function could not be run in a namespace of its own, which skips
    // the test. The folder is removed before this, as GTEST_SKIP returns at once.
    if (code < 0)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0);
}

} // namespace
