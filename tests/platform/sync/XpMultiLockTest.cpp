/*
 * Checks waiting on several lockable objects at once: XpMultiLockOne takes one of them,
 * XpMultiLockAll tries to take them all. Each wait gets the objects, a semaphore of its own
 * starting at zero, a timeout in seconds and a flag that says whether the destructor gives back
 * what was taken. Results are read from the finished lock as a code plus the positions of the
 * objects acquired.
 */
#include "platform/sync/XpMultiLock.h"
#include "platform/thread/XpThread.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

// Passes the address of `body` to the new thread, so the callable must outlive the join.
template <typename F> XpThread* Start(F& body)
{
    return XpThread::Create(
        [](void* data) -> unsigned { return static_cast<unsigned>((*static_cast<F*>(data))()); },
        &body);
}

TEST(XpMultiLockOne, TakesTheFirstAvailable)
{
    // The index is the object's position in the argument list: with both set the first one wins
    // and gives 0, and a timeout gives -1.
    const struct
    {
        bool aSet, bSet;
        int timeout;
        XpResult result;
        int index;
    } cases[] = {
        {false, true, -1, XP_OK, 1},
        {true, true, -1, XP_OK, 0},
        {true, false, 0, XP_OK, 0},
        {false, false, 0, XP_E_TIMEOUT, -1},
        {false, false, 1, XP_E_TIMEOUT, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aSet << c.bSet << " timeout " << c.timeout);
        XpManualEvent a(c.aSet), b(c.bSet);
        XpSemaphore waiter(0, -1);
        const XpMultiLockOne lock(false, &a, &b, &waiter, c.timeout);
        EXPECT_EQ(lock.GetResult(), c.result);
        EXPECT_EQ(lock.GetIndex(), c.index);
    }
}

TEST(XpMultiLockOne, WokenByEitherObject)
{
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        XpSemaphore a(0, -1), b(0, -1);
        XpSemaphore waiter(0, -1);
        auto wait = [&] {
            const XpMultiLockOne lock(false, &a, &b, &waiter, -1);
            // -2 lies outside the positions 0 and 1, so a failed wait cannot pass for a woken one.
            return lock.GetResult() == XP_OK ? lock.GetIndex() : -2;
        };
        XpThread* thread = Start(wait);
        EXPECT_EQ((which == 0 ? a : b).Unlock(), XP_OK);
        EXPECT_EQ(XpThread::Join(thread), which);
        // The count was taken by the wait.
        EXPECT_EQ((which == 0 ? a : b).Lock(0), XP_E_TIMEOUT);
    }
}

TEST(XpMultiLockOne, NoNotificationIsLost)
{
    // 500 rounds with one unlock on each object make 1000 counts, and the consumer waits 1000
    // times. A single lost notification would leave its last wait without an end.
    XpSemaphore a(0, -1), b(0, -1);
    constexpr int kRounds = 500;
    std::atomic<int> taken{0};
    auto consumer = [&] {
        XpSemaphore waiter(0, -1);
        for (int i = 0; i < kRounds * 2; ++i) {
            const XpMultiLockOne lock(false, std::vector<XpComboSyncObject*>{&a, &b}, &waiter, -1);
            if (lock.GetResult() != XP_OK)
                return 1;
            ++taken;
        }
        return 0;
    };
    XpThread* thread = Start(consumer);
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(a.Unlock(), XP_OK);
        EXPECT_EQ(b.Unlock(), XP_OK);
    }
    EXPECT_EQ(XpThread::Join(thread), 0);
    EXPECT_EQ(taken.load(), kRounds * 2);
}

TEST(XpMultiLockOne, UnlocksOnDestroyWhenAsked)
{
    for (const bool unlock : {false, true}) {
        // Only `b` has a count, so position 1 is taken. Afterwards `b` can be locked again only if
        // the flag made the destructor give the count back.
        XpSemaphore a(0, 1), b(1, 1);
        XpSemaphore waiter(0, -1);
        {
            const XpMultiLockOne lock(unlock, &a, &b, &waiter, 0);
            ASSERT_EQ(lock.GetIndex(), 1);
        }
        EXPECT_EQ(b.Lock(0), unlock ? XP_OK : XP_E_TIMEOUT);
    }
}

TEST(XpMultiLockAll, TakesAllOrKeepsWhatItGot)
{
    {
        XpSemaphore a(1, 1), b(1, 1);
        XpSemaphore waiter(0, -1);
        const XpMultiLockAll lock(true, &a, &b, &waiter, 0);
        EXPECT_EQ(lock.GetResult(), XP_OK);
        // The pending list is walked from its end.
        EXPECT_EQ(lock.GetAcquiredIndices(), (std::vector<int>{1, 0}));
    }
    // `never` has no count and nobody unlocks it, so the wait for both must run into its
    // one-second timeout.
    XpSemaphore available(1, 1), never(0, 1);
    XpSemaphore waiter(0, -1);
    {
        const XpMultiLockAll lock(false, &available, &never, &waiter, 1);
        EXPECT_EQ(lock.GetResult(), XP_E_TIMEOUT);
        // The object already taken is reported even though the whole wait failed, so a caller can
        // tell what it still holds.
        EXPECT_EQ(lock.GetAcquiredIndices(), (std::vector<int>{0}));
    }
    EXPECT_EQ(available.Lock(0), XP_E_TIMEOUT); // still taken
}

TEST(XpMultiLockAll, WaitsForEveryObject)
{
    XpSemaphore a(0, -1), b(0, -1);
    XpSemaphore waiter(0, -1);
    auto wait = [&] {
        const XpMultiLockAll lock(false, &a, &b, &waiter, -1);
        // Success must also mean two acquired positions; the objects become free one after the
        // other, so the wait has to go on after the first.
        return lock.GetResult() == XP_OK && lock.GetAcquiredIndices().size() == 2 ? 0 : 1;
    };
    XpThread* thread = Start(wait);
    EXPECT_EQ(a.Unlock(), XP_OK);
    EXPECT_EQ(b.Unlock(), XP_OK);
    EXPECT_EQ(XpThread::Join(thread), 0);
}

} // namespace
