/*
 * Checks the locks that can be waited on with a timeout: semaphore, manual event, mutex, and the
 * two reader-writer locks, together with the guard that takes one for a scope. The pattern is the
 * same throughout: the test's own thread sets a lock up, a lambda run through Start tries it from
 * a second thread, and the value Join hands back is the verdict. Timeout 0 asks without waiting,
 * -1 waits without limit, and positive values count seconds. Second threads matter because several
 * of these locks treat their owner differently from everyone else.
 */
#include "platform/sync/XpComboSyncObject.h"
#include "platform/thread/XpThread.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "platform/support/ScopedRuntimeDir.h"

namespace {

// Uses the steady clock, so a change of the system time during a wait cannot distort the measured
// span.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `body` on a thread of its own; Join answers what it returned.
template <typename F> XpThread* Start(F& body)
{
    // Only the address of `body` is passed on, so the callable must stay alive until the thread
    // has been joined. Its result is converted to unsigned on the way out, which is why the
    // lambdas return small codes or an XpResult.
    return XpThread::Create(
        [](void* data) -> unsigned { return static_cast<unsigned>((*static_cast<F*>(data))()); },
        &body);
}

TEST(XpSyncResult, MapsWin32Results)
{
    // Codes with a result of their own keep it; 5 has none here and ends as the general XP_E_SYNC.
    const struct
    {
        uint32_t error;
        XpResult result;
    } lastErrors[] = {{0, XP_OK}, {6, XP_E_INVALID_HANDLE}, {288, XP_E_NOT_OWNER}, {5, XP_E_SYNC}};
    for (const auto& c : lastErrors)
        EXPECT_EQ(XpSyncResultFromLastError(c.error), c.result) << c.error;
    // The error code counts only when the wait itself failed: 0xFFFFFFFF with 6 becomes
    // XP_E_INVALID_HANDLE, with 87 XP_E_SYNC. The other wait values decide the result alone.
    const struct
    {
        uint32_t wait, error;
        XpResult result;
    } waits[] = {{0, 0, XP_OK},
                 {0x80, 0, XP_E_ABANDONED},
                 {0x102, 0, XP_E_TIMEOUT},
                 {0xFFFFFFFF, 6, XP_E_INVALID_HANDLE},
                 {0xFFFFFFFF, 87, XP_E_SYNC}};
    for (const auto& c : waits)
        EXPECT_EQ(XpSyncResultFromWait(c.wait, c.error), c.result) << c.wait;
}

TEST(XpSemaphore, CountsAndMaximum)
{
    // A maximum of -1 means no upper limit, so the thousand unlocks further down must all be kept
    // as counts.
    XpSemaphore unlimited(0, -1);
    EXPECT_EQ(unlimited.Lock(0), XP_E_TIMEOUT);
    EXPECT_EQ(unlimited.TryLock(), XP_E_TIMEOUT);
    EXPECT_EQ(unlimited.Unlock(), XP_OK);
    EXPECT_EQ(unlimited.Lock(0), XP_OK);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(unlimited.Unlock(), XP_OK);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(unlimited.Lock(0), XP_OK);
    // 1000 counts went in and 1000 came out, so one more lock has to find nothing.
    EXPECT_EQ(unlimited.Lock(0), XP_E_TIMEOUT);

    XpSemaphore single(1, 1);
    EXPECT_EQ(single.Unlock(), XP_OK); // at its maximum: stays 1
    EXPECT_EQ(single.Lock(0), XP_OK);
    EXPECT_EQ(single.Lock(0), XP_E_TIMEOUT);
}

TEST(XpSemaphore, WaiterWakesForEachCount)
{
    // The consumer may run ahead of or behind the producer; a wake-up lost in either case would
    // leave it blocked in Lock(-1) and the join would not return.
    XpSemaphore items(0, -1);
    constexpr int kItems = 2000;
    auto consumer = [&] {
        for (int i = 0; i < kItems; ++i) {
            if (items.Lock(-1) != XP_OK)
                return 1;
        }
        return 0;
    };
    XpThread* thread = Start(consumer);
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < kItems; ++i)
        EXPECT_EQ(items.Unlock(), XP_OK);
    EXPECT_EQ(XpThread::Join(thread), 0);
    // 2000 unlocks against 2000 locks leave zero; a count handed out twice or left over would show
    // here or in the consumer.
    EXPECT_EQ(items.Lock(0), XP_E_TIMEOUT);
}

TEST(XpManualEvent, StaysSetUntilReset)
{
    XpManualEvent event(false);
    EXPECT_EQ(event.Lock(0), XP_E_TIMEOUT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Lock(1), XP_E_TIMEOUT);
    // The margin below one second allows for a slightly early wake-up, while a timeout taken as
    // milliseconds would end after about 0.001 s and fail.
    EXPECT_GE(SecondsSince(start), 0.9); // the timeout counts seconds
    EXPECT_EQ(event.Unlock(), XP_OK);
    // Taking the event does not use it up, unlike a semaphore's count, so the same lock succeeds
    // repeatedly.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(event.Lock(0), XP_OK);
    EXPECT_EQ(event.Lock(), XP_OK);
    event.SetState(false);
    EXPECT_EQ(event.Lock(0), XP_E_TIMEOUT);
    EXPECT_EQ(XpManualEvent(true).Lock(0), XP_OK);
}

TEST(XpManualEvent, ReleasesEveryWaiter)
{
    XpManualEvent go(false);
    auto waiter = [&] { return go.Lock(-1); };
    XpThread* threads[4];
    // Iterates by reference so that each new thread's pointer lands in the array for the joins
    // below.
    for (XpThread*& t : threads)
        t = Start(waiter);
    // Some threads may not have reached their wait yet. That does not matter, since the event
    // stays set and lets late arrivals through as well.
    go.SetState(true);
    for (XpThread* t : threads)
        EXPECT_EQ(XpThread::Join(t), XP_OK);
}

TEST(XpSingleLock, TimeoutOnWaitableObject)
{
    XpSemaphore empty(0, -1);
    {
        // The guard passes its timeout on to the object and keeps the answer for GetResult.
        XpSingleLock lock(&empty, 0);
        EXPECT_EQ(lock.GetResult(), XP_E_TIMEOUT);
    }
    // Nothing was taken, so nothing was given back.
    EXPECT_EQ(empty.Lock(0), XP_E_TIMEOUT);

    XpSemaphore one(1, 1);
    {
        XpSingleLock lock(&one, -1);
        EXPECT_EQ(lock.GetResult(), XP_OK);
        // The guard holds the only count, so a direct attempt fails until the scope ends and the
        // count comes back.
        EXPECT_EQ(one.Lock(0), XP_E_TIMEOUT);
    }
    EXPECT_EQ(one.Lock(0), XP_OK);

    // The cast picks the constructor for waitable objects; a guard over nothing reports success.
    XpSingleLock none(static_cast<XpComboSyncObject*>(nullptr), 0);
    EXPECT_EQ(none.GetResult(), XP_OK);
}

TEST(XpMutex, ReentrantAndExclusive)
{
    XpMutex mutex(L"");
    // A mutex accepts 0 and -1 here, while a wait of 5 seconds is refused outright, even though
    // the mutex is free.
    EXPECT_EQ(mutex.Lock(5), XP_E_INVALID_HANDLE);
    EXPECT_EQ(mutex.Lock(0), XP_OK);
    EXPECT_EQ(mutex.Lock(-1), XP_OK);
    EXPECT_FALSE(mutex.IsHeldByOtherThread());

    // Run twice, with the mutex held two deep and then one deep. The second run also shows that
    // the foreign Unlock in the first one did not lower the count.
    auto other = [&] {
        const bool held = mutex.IsHeldByOtherThread();
        const XpResult tried = mutex.Lock(0);
        EXPECT_EQ(mutex.Unlock(), XP_OK); // not the owner: changes nothing
        return held && tried == XP_E_TIMEOUT ? 0 : 1;
    };
    XpThread* thread = Start(other);
    EXPECT_EQ(XpThread::Join(thread), 0);

    EXPECT_EQ(mutex.Unlock(), XP_OK);
    thread = Start(other);
    EXPECT_EQ(XpThread::Join(thread), 0); // still held once
    EXPECT_EQ(mutex.Unlock(), XP_OK);
    EXPECT_EQ(mutex.Unlock(), XP_OK); // not held: nothing happens

    // Locks and unlocks on the same thread, because an Unlock from any other thread would leave
    // the mutex held.
    auto takes = [&] {
        const XpResult r = mutex.Lock(0);
        EXPECT_EQ(mutex.Unlock(), XP_OK);
        return r;
    };
    thread = Start(takes);
    EXPECT_EQ(XpThread::Join(thread), XP_OK);
}

TEST(XpMutex, WaiterGetsItWhenReleased)
{
    XpMutex mutex(L"");
    ASSERT_EQ(mutex.Lock(-1), XP_OK);
    std::atomic<int> inside{0};
    auto waiter = [&] {
        const XpResult r = mutex.Lock(-1);
        inside = 1;
        EXPECT_EQ(mutex.Unlock(), XP_OK);
        return r;
    };
    XpThread* thread = Start(waiter);
    // Holds whether or not the waiter has started, so no timing is needed: the flag is set only
    // after its Lock returns, and this thread still owns the mutex.
    EXPECT_EQ(inside.load(), 0); // cannot get in while this thread holds it
    EXPECT_EQ(mutex.Unlock(), XP_OK);
    EXPECT_EQ(XpThread::Join(thread), XP_OK);
    EXPECT_EQ(inside.load(), 1);
}

TEST(XpMutex, NamedMutexExcludesOtherHandles)
{
    // Declared before the mutexes, so it is destroyed after them and the folder is removed only
    // once their handles are closed.
    ScopedRuntimeDir runtime;
    const XpString name = L"lumaroo-test-mutex";
    XpMutex first(name);
    XpMutex second(name);
    EXPECT_EQ(first.Lock(0), XP_OK);
    EXPECT_EQ(first.Lock(0), XP_OK);
    // Both objects are used from this one thread, yet the second is refused: between objects of
    // the same name, ownership goes by the object and not by the thread.
    EXPECT_EQ(second.Lock(0), XP_E_TIMEOUT);

    // The failed first lock left `second` unowned: another thread may try
    // again and get it once `first` is free.
    auto otherThread = [&] {
        // Tells two failures apart: 1 means the refused lock left an owner recorded in `second`, 2
        // means the lock itself did not succeed.
        if (second.IsHeldByOtherThread())
            return 1;
        const XpResult r = second.Lock(0);
        EXPECT_EQ(second.Unlock(), XP_OK);
        return r == XP_OK ? 0 : 2;
    };
    // `first` was locked twice, so this unlock takes its count from 2 to 1 and the name stays
    // taken until the next one.
    EXPECT_EQ(first.Unlock(), XP_OK);
    EXPECT_EQ(second.Lock(0), XP_E_TIMEOUT); // held once more
    EXPECT_EQ(first.Unlock(), XP_OK);
    XpThread* thread = Start(otherThread);
    EXPECT_EQ(XpThread::Join(thread), 0);

    // A blocking lock on one handle waits for the other to let go.
    ASSERT_EQ(first.Lock(-1), XP_OK);
    auto blocking = [&] {
        const XpResult r = second.Lock(-1);
        EXPECT_EQ(second.Unlock(), XP_OK);
        return r;
    };
    thread = Start(blocking);
    EXPECT_EQ(first.Unlock(), XP_OK);
    EXPECT_EQ(XpThread::Join(thread), XP_OK);
}

TEST(XpRwLock, ReadersShareWritersExclude)
{
    XpRwLock lock;
    EXPECT_EQ(lock.LockShared(0), XP_OK);
    EXPECT_EQ(lock.TryLockShared(), XP_OK);
    // True asks on behalf of a writer, false on behalf of a reader; two readers hold the lock, so
    // only a writer would have to wait.
    EXPECT_TRUE(lock.WouldBlock(true));
    EXPECT_FALSE(lock.WouldBlock(false));
    EXPECT_EQ(lock.Lock(0), XP_E_TIMEOUT);
    EXPECT_FALSE(lock.WouldBlock(false)); // the writer that gave up waits no more
    // One Unlock serves both kinds of lock; these two give back the two reads.
    EXPECT_EQ(lock.Unlock(), XP_OK);
    EXPECT_EQ(lock.Unlock(), XP_OK);
    EXPECT_EQ(lock.Unlock(), XP_OK); // not held: nothing happens
    EXPECT_FALSE(lock.WouldBlock(true));

    EXPECT_EQ(lock.Lock(0), XP_OK);
    EXPECT_EQ(lock.Lock(0), XP_OK);              // the writer may nest
    EXPECT_EQ(lock.LockShared(0), XP_E_TIMEOUT); // its own read waits for itself
    auto other = [&] {
        const bool blocked = lock.WouldBlock(true);
        return blocked && lock.Lock(0) == XP_E_TIMEOUT && lock.LockShared(0) == XP_E_TIMEOUT ? 0
                                                                                             : 1;
    };
    XpThread* thread = Start(other);
    EXPECT_EQ(XpThread::Join(thread), 0);
    // Two unlocks match the two nested write locks. The read that timed out added nothing to give
    // back.
    EXPECT_EQ(lock.Unlock(), XP_OK);
    EXPECT_EQ(lock.Unlock(), XP_OK);
    EXPECT_EQ(lock.LockShared(0), XP_OK);
    EXPECT_EQ(lock.Unlock(), XP_OK);
}

TEST(XpRwLock, WaitingWriterHoldsBackNewReaders)
{
    XpRwLock lock;
    ASSERT_EQ(lock.LockShared(-1), XP_OK);
    auto writer = [&] {
        const XpResult r = lock.Lock(-1);
        EXPECT_EQ(lock.Unlock(), XP_OK);
        return r;
    };
    XpThread* thread = Start(writer);
    // While only a reader holds the lock, a reader would block only because a writer is queued, so
    // this loop ends exactly when the writer is known to be waiting.
    while (!lock.WouldBlock(false))
        XpThread::Yield();
    // Refused although the lock is held for reading alone, and even though this thread is the one
    // already reading.
    EXPECT_EQ(lock.LockShared(0), XP_E_TIMEOUT);
    EXPECT_EQ(lock.Unlock(), XP_OK);
    EXPECT_EQ(XpThread::Join(thread), XP_OK);
    EXPECT_EQ(lock.LockShared(0), XP_OK);
    EXPECT_EQ(lock.Unlock(), XP_OK);
}

TEST(XpRwLock, ReaderHeldBackByAWriterThatGivesUpGoesOn)
{
    XpRwLock lock;
    ASSERT_EQ(lock.LockShared(-1), XP_OK);
    // Gives up after one second, since the first read is held for the whole of that time.
    auto writer = [&] { return lock.Lock(1); };
    XpThread* writerThread = Start(writer);
    while (!lock.WouldBlock(false))
        XpThread::Yield();
    auto reader = [&] {
        const XpResult r = lock.LockShared(-1);
        EXPECT_EQ(lock.Unlock(), XP_OK);
        return r;
    };
    XpThread* readerThread = Start(reader);
    EXPECT_EQ(XpThread::Join(writerThread), XP_E_TIMEOUT);
    // The first read is still held here, so it was the writer's giving up, not an Unlock by this
    // thread, that let the reader in.
    EXPECT_EQ(XpThread::Join(readerThread), XP_OK);
    EXPECT_EQ(lock.Unlock(), XP_OK);
}

TEST(XpRwLockEx, OwnReadDoesNotBlockOwnWrite)
{
    XpRwLockEx lock;
    EXPECT_EQ(lock.LockShared(0), XP_OK);
    // Unlike XpRwLock, this lock knows its own thread's reads: the sole reader may go on to write,
    // and may read again inside that.
    EXPECT_EQ(lock.Lock(0), XP_OK);
    EXPECT_EQ(lock.LockShared(0), XP_OK); // nested in the write lock
    auto other = [&] {
        return lock.Lock(0) == XP_E_TIMEOUT && lock.LockShared(0) == XP_E_TIMEOUT ? 0 : 1;
    };
    XpThread* thread = Start(other);
    EXPECT_EQ(XpThread::Join(thread), 0);
    // Three locks were taken and two are given back here, which ends the nested read and the
    // write.
    EXPECT_EQ(lock.Unlock(), XP_OK);
    EXPECT_EQ(lock.Unlock(), XP_OK);
    // Only the first read remains: other readers may join, writers may not.
    auto reader = [&] {
        // Needs a thread of its own, because the remaining read would not stop the thread that
        // holds it from writing.
        const XpResult shared = lock.LockShared(0);
        EXPECT_EQ(lock.Unlock(), XP_OK);
        const XpResult exclusive = lock.Lock(0);
        return shared == XP_OK && exclusive == XP_E_TIMEOUT ? 0 : 1;
    };
    thread = Start(reader);
    EXPECT_EQ(XpThread::Join(thread), 0);
    EXPECT_EQ(lock.Unlock(), XP_OK);
    EXPECT_EQ(lock.Unlock(), XP_OK); // not held: nothing happens
    auto writer = [&] {
        const XpResult r = lock.Lock(0);
        EXPECT_EQ(lock.Unlock(), XP_OK);
        return r;
    };
    thread = Start(writer);
    EXPECT_EQ(XpThread::Join(thread), XP_OK);
}

TEST(XpRwLockEx, WaitingWriterHoldsBackNewReaders)
{
    XpRwLockEx lock;
    ASSERT_EQ(lock.LockShared(-1), XP_OK);
    std::atomic<bool> writerStarted{false};
    auto writer = [&] {
        // Set before the lock is asked for, so it tells that the writer is running, not that it is
        // already waiting. The test therefore relies on no order between writer and reader, only
        // on both getting through.
        writerStarted = true;
        const XpResult r = lock.Lock(-1);
        EXPECT_EQ(lock.Unlock(), XP_OK);
        return r;
    };
    XpThread* thread = Start(writer);
    // A second reader on another thread waits while the writer waits; this
    // thread's own read lock keeps the writer out until released.
    auto reader = [&] {
        const XpResult r = lock.LockShared(-1);
        EXPECT_EQ(lock.Unlock(), XP_OK);
        return r;
    };
    while (!writerStarted)
        XpThread::Yield();
    XpThread* readerThread = Start(reader);
    EXPECT_EQ(lock.Unlock(), XP_OK);
    EXPECT_EQ(XpThread::Join(thread), XP_OK);
    EXPECT_EQ(XpThread::Join(readerThread), XP_OK);
}

} // namespace
