/*
 * Checks thread creation, joining, priorities and stack placement, and the guard that switches
 * float-to-int conversion to rounding. Thread functions get their data through one pointer and
 * answer through the exit code that Join returns. Manual events hold a thread at a known point, so
 * the checks made meanwhile do not depend on timing.
 */
#include "platform/thread/XpThread.h"
#include "platform/sync/XpComboSyncObject.h"
#include "platform/thread/XpFpuRoundingGuard.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

namespace {

unsigned ReturnData(void* data)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(data));
}

TEST(XpThread, JoinAnswersTheExitCode)
{
    // The exit code comes back unchanged, even where it equals an error value such as
    // XP_E_TIMEOUT; 0xFFFFFFFF arrives as -1.
    const unsigned codes[] = {0u, 1u, static_cast<unsigned>(XP_E_TIMEOUT), 0xFFFFFFFFu};
    for (const unsigned code : codes) {
        XpThread* thread = XpThread::Create(ReturnData, reinterpret_cast<void*>(uintptr_t{code}));
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(XpThread::Join(thread), static_cast<int>(code));
    }
    EXPECT_EQ(XpThread::Join(nullptr), XP_E_INVALID_HANDLE);
}

struct SelfJoin
{
    // The new thread may run before Create has returned and self is stored, so it waits for this
    // event before it reads self.
    XpManualEvent published{false};
    XpThread* self = nullptr;
    bool wasCurrent = false;
};

unsigned JoinItself(void* data)
{
    auto* s = static_cast<SelfJoin*>(data);
    // A wait without a limit on an event answers 0.
    XpIgnoreResult(s->published.Lock(-1));
    s->wasCurrent = s->self->IsCurrent();
    return static_cast<unsigned>(XpThread::Join(s->self));
}

TEST(XpThread, JoinFromInsideIsRefusedAndLeavesTheThread)
{
    SelfJoin s;
    s.self = XpThread::Create(JoinItself, &s);
    ASSERT_NE(s.self, nullptr);
    EXPECT_FALSE(s.self->IsCurrent());
    EXPECT_TRUE(*s.self == *s.self);
    s.published.SetState(true);
    // The refused join inside left the thread joinable. Its result became the exit code, which
    // this join now returns.
    EXPECT_EQ(XpThread::Join(s.self), XP_E_JOIN_SELF);
    EXPECT_TRUE(s.wasCurrent);
}

unsigned WaitForEvent(void* data)
{
    return static_cast<unsigned>(static_cast<XpManualEvent*>(data)->Lock(-1));
}

TEST(XpThread, ThreadsAreDistinct)
{
    XpManualEvent go(false);
    XpThread* a = XpThread::Create(WaitForEvent, &go);
    XpThread* b = XpThread::Create(WaitForEvent, &go);
    ASSERT_TRUE(a && b);
    // Both threads are still held by the event, so two live threads are compared.
    EXPECT_FALSE(*a == *b);
    go.SetState(true);
    EXPECT_EQ(XpThread::Join(a), XP_OK);
    EXPECT_EQ(XpThread::Join(b), XP_OK);
}

struct Detached
{
    XpManualEvent go{false};
    XpManualEvent done{false};
};

unsigned RunDetached(void* data)
{
    auto* d = static_cast<Detached*>(data);
    // A wait without a limit on an event answers 0.
    XpIgnoreResult(d->go.Lock(-1));
    d->done.SetState(true);
    return 0;
}

TEST(XpThread, DeletedThreadRunsOn)
{
    Detached d;
    // Deleting the object lets go of the thread without ending it. The thread is held until go is
    // set afterwards, so done can only be set after the delete.
    delete XpThread::Create(RunDetached, &d);
    d.go.SetState(true);
    EXPECT_EQ(d.done.Lock(-1), XP_OK);
}

unsigned WaitThenEnd(void* data)
{
    return static_cast<unsigned>(static_cast<XpManualEvent*>(data)->Lock(-1));
}

TEST(XpThread, Priorities)
{
    XpManualEvent go(false);
    XpThread* thread = XpThread::Create(WaitThenEnd, &go);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->GetPriority(), 0);
    EXPECT_EQ(thread->SetPriority(-1), XP_OK);
    EXPECT_EQ(thread->GetPriority(), -1);
    EXPECT_EQ(thread->LowerPriority(), XP_OK);
    EXPECT_EQ(thread->GetPriority(), -2);
    // Raising a priority needs the right to do so.
    const XpResult raised = thread->RaisePriority();
    // Root may raise a priority again; for other users the call must fail.
    if (geteuid() == 0) {
        EXPECT_EQ(raised, XP_OK);
        EXPECT_EQ(thread->GetPriority(), -1);
    } else {
        EXPECT_EQ(raised, XP_E_PRIORITY);
    }
    go.SetState(true);
    EXPECT_EQ(XpThread::Join(thread), XP_OK);
}

// How far below its stack's top a thread function's frame begins.
unsigned FrameDepth(void* data)
{
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* base = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    // pthread_attr_getstack answers the lowest address, and the stack grows down from base + size.
    const auto top = reinterpret_cast<uintptr_t>(base) + size;
    *static_cast<uintptr_t*>(data) = top - reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return 0;
}

TEST(XpThread, ConsecutiveThreadsStaggerTheirStacks)
{
    uintptr_t depth[2] = {0, 0};
    // If Create failed, Join would get null and answer XP_E_INVALID_HANDLE, which also stops the
    // test here.
    for (uintptr_t& d : depth)
        ASSERT_EQ(XpThread::Join(XpThread::Create(FrameDepth, &d)), 0);
    // Each thread starts 2048 bytes deeper than the one before, modulo 16384, so there are eight
    // positions. The unsigned remainder also holds at the wrap: from 14336 back to 0 it is still
    // 2048.
    EXPECT_EQ((depth[1] - depth[0]) % 16384, 2048u);
}

TEST(XpThread, SleepAndYieldReturn)
{
    XpThread::Yield();
    XpThread::Sleep(0);
    XpThread::Sleep(1);
}

TEST(XpFpuRoundingGuard, RoundsToNearestInsideTruncatesOutside)
{
    // Outside the guard the fraction is cut off; inside, halves go to the even neighbour, so 2.5
    // gives 2 and 3.5 gives 4. NaN, infinity and values beyond int give INT_MIN in both modes.
    const struct
    {
        double value;
        int outside, inside;
    } cases[] = {
        {2.7, 2, 3},
        {-2.7, -2, -3},
        {2.5, 2, 2},
        {3.5, 3, 4},
        {-2.5, -2, -2},
        {0.49, 0, 0},
        {1e9, 1000000000, 1000000000},
        {NAN, INT_MIN, INT_MIN},
        {1e10, INT_MIN, INT_MIN},
        {-1e10, INT_MIN, INT_MIN},
        {INFINITY, INT_MIN, INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XpFpuToInt(c.value), c.outside) << c.value;
        {
            const XpFpuRoundingGuard guard;
            EXPECT_EQ(XpFpuToInt(c.value), c.inside) << c.value;
            {
                const XpFpuRoundingGuard nested;
                EXPECT_EQ(XpFpuToInt(c.value), c.inside) << c.value;
            }
            // The end of the nested guard must not switch off the outer one.
            EXPECT_TRUE(XpFpuRoundingGuard::IsActive());
        }
        EXPECT_FALSE(XpFpuRoundingGuard::IsActive());
    }
}

unsigned ConvertOnThread(void*)
{
    return static_cast<unsigned>(XpFpuToInt(2.7));
}

TEST(XpFpuRoundingGuard, BelongsToItsThread)
{
    // Active on this thread only: the new thread still truncates 2.7 to 2, where rounding would
    // give 3.
    const XpFpuRoundingGuard guard;
    EXPECT_EQ(XpThread::Join(XpThread::Create(ConvertOnThread, nullptr)), 2);
}

} // namespace
