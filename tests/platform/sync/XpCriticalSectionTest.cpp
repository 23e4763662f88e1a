#include "platform/sync/XpCriticalSection.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Records calls so that the guard's unlock rule can be seen.
class CountingLock : public XpSyncObject
{
public:
    // The given result is answered by every Lock, so a lock that fails can be played without any
    // contention.
    explicit CountingLock(XpResult lockResult) : m_lockResult(lockResult) {}
    XpResult Lock() override
    {
        ++locks;
        return m_lockResult;
    }
    XpResult Unlock() override
    {
        ++unlocks;
        return XP_OK;
    }
    XpResult TryLock() override { return XP_E_TRY_LOCK; }
    // Plain ints are enough, as the guards using this class run on one thread.
    int locks = 0;
    int unlocks = 0;

private:
    XpResult m_lockResult;
};

TEST(XpCriticalSection, TryLockNeverTakesIt)
{
    XpCriticalSection cs;
    // The refusal comes even though the section is free, and the Lock after it succeeds, so
    // nothing was taken.
    EXPECT_EQ(cs.TryLock(), XP_E_TRY_LOCK);
    EXPECT_EQ(cs.Lock(), XP_OK);
    EXPECT_EQ(cs.Unlock(), XP_OK);
}

TEST(XpSingleLock, NullObjectHoldsNothing)
{
    XpSingleLock lock(nullptr);
    EXPECT_EQ(lock.GetResult(), XP_OK);
}

TEST(XpSingleLock, UnlocksOnlyWhatItLocked)
{
    CountingLock ok(XP_OK);
    CountingLock failing(XP_E_TIMEOUT);
    {
        XpSingleLock a(&ok);
        XpSingleLock b(&failing);
        EXPECT_EQ(a.GetResult(), XP_OK);
        EXPECT_EQ(b.GetResult(), XP_E_TIMEOUT);
    }
    EXPECT_EQ(ok.unlocks, 1);
    // A guard whose Lock failed owns nothing; unlocking anyway would release a lock that somebody
    // else may hold.
    EXPECT_EQ(failing.unlocks, 0);
}

TEST(XpSingleLock, NestedLocksOnOneSectionAndReleaseAfterBoth)
{
    XpCriticalSection cs;
    std::atomic<bool> otherGotIt{false};
    // Declared outside the scope so that it can be joined after the outer guard is gone. Joining
    // inside would wait for a thread that is itself waiting for the guard.
    std::thread other;
    {
        XpSingleLock outer(&cs);
        {
            XpSingleLock inner(&cs);
            EXPECT_EQ(inner.GetResult(), XP_OK);
        }
        other = std::thread([&] {
            XpSingleLock lock(&cs);
            otherGotIt = true;
        });
        // The other thread cannot enter while the outer guard holds the section.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        EXPECT_FALSE(otherGotIt.load());
    }
    other.join();
    EXPECT_TRUE(otherGotIt.load());
}

TEST(XpCriticalSection, GuardsACounterAcrossThreads)
{
    XpCriticalSection cs;
    // Deliberately not atomic: 8 threads times 10000 steps give 80000 only if no two increments
    // overlap.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                XpSingleLock lock(&cs);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

} // namespace
