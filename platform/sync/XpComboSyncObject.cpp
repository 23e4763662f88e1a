/*
 * Implements an event, a semaphore, a mutex and two reader-writer locks on one waiting scheme. A
 * Lock method takes the object's guard, tests its condition and calls Wait until the condition
 * holds or the wait fails. An Unlock method changes the state under the guard and calls NotifyAll,
 * which advances the generation, wakes the blocked threads and signals registered multi-waiters.
 * Wait and NotifyAll rely on the caller holding the guard, and a woken thread must test its
 * condition again, since another may have been faster.
 */
#include "platform/sync/XpComboSyncObject.h"

#include "platform/sync/XpMultiLock.h"
#include "platform/sync/XpNamedObject.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace {

// Numbers of the Windows API for last errors and wait results, translated by the two XpSyncResult
// functions below.
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotOwner = 288;
constexpr uint32_t kWaitAbandoned = 0x80;
constexpr uint32_t kWaitTimeout = 0x102;

// Lets the condition variable release and retake the guard.
class GuardLockable
{
public:
    // Construction and destruction leave the guard alone: Wait is entered with it held and must
    // return with it held.
    explicit GuardLockable(XpCriticalSection& guard) : m_guard(guard) {}
    // The system's lock cannot fail.
    void lock() { XpIgnoreResult(m_guard.Lock()); }
    void unlock() { XpIgnoreResult(m_guard.Unlock()); }

private:
    XpCriticalSection& m_guard;
};

} // namespace

uint32_t XpCurrentThreadId()
{
    // The system is asked once per thread. Linux thread ids are never 0, so the locks below can
    // use 0 for no owner.
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

XpResult XpSyncResultFromLastError(uint32_t lastError)
{
    switch (lastError) {
    case 0:
        return XP_OK;
    case kErrorInvalidHandle:
        return XP_E_INVALID_HANDLE;
    case kErrorNotOwner:
        return XP_E_NOT_OWNER;
    default:
        return XP_E_SYNC;
    }
}

// The last error matters just for wait results outside the three cases: 0x102 with last error 6 is
// still a timeout.
XpResult XpSyncResultFromWait(uint32_t waitResult, uint32_t lastError)
{
    switch (waitResult) {
    case 0:
        return XP_OK;
    case kWaitAbandoned:
        return XP_E_ABANDONED;
    case kWaitTimeout:
        return XP_E_TIMEOUT;
    default:
        return XpSyncResultFromLastError(lastError);
    }
}

// ---------------------------------------------------------------------------
// XpComboSyncObject

XpComboSyncObject::~XpComboSyncObject() = default;

// The list does not own its waiters, so a waiter must be removed before it is destroyed. Adding
// one twice has no effect, and a single RemoveWaiter is enough.
void XpComboSyncObject::AddWaiter(XpMultiWaiterBase* waiter)
{
    XpSingleLock lock(&m_guard);
    if (std::find(m_waiters.begin(), m_waiters.end(), waiter) == m_waiters.end())
        m_waiters.push_back(waiter);
}

void XpComboSyncObject::RemoveWaiter(XpMultiWaiterBase* waiter)
{
    // Signalling runs under this same guard, so once this returns no other thread is still calling
    // the removed waiter through this object.
    XpSingleLock lock(&m_guard);
    const auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

XpResult XpComboSyncObject::Wait(int timeoutSeconds)
{
    // A change counts only when it comes after the caller tested its
    // condition; the generation tells it from a spurious wake-up.
    const uint64_t seen = m_generation;
    GuardLockable guard(m_guard);
    // Entered at generation 7, a wake-up that still finds 7 keeps waiting, and 8 ends the wait.
    const auto changed = [&] { return m_generation != seen; };
    if (timeoutSeconds < 0) {
        m_changed.wait(guard, changed);
        return XP_OK;
    }
    // The steady clock keeps changes of the wall clock from moving the deadline. A timeout of 0
    // gives a deadline that has already been reached.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    return m_changed.wait_until(guard, deadline, changed) ? XP_OK : XP_E_TIMEOUT;
}

XpResult XpComboSyncObject::NotifyAll()
{
    ++m_generation;
    m_changed.notify_all();
    SignalWaiters();
    return XP_OK;
}

void XpComboSyncObject::SignalWaiters()
{
    // The guard held by the caller of NotifyAll keeps the list from changing during this loop.
    for (XpMultiWaiterBase* waiter : m_waiters)
        waiter->Signal();
}

// ---------------------------------------------------------------------------
// XpManualEvent

XpManualEvent::XpManualEvent(bool initialState) : m_state(initialState) {}

// Passing does not clear the state, so a set event lets every thread through until
// SetState(false).
XpResult XpManualEvent::Lock(int timeoutSeconds)
{
    XpSingleLock lock(&m_guard);
    while (!m_state) {
        const XpResult r = Wait(timeoutSeconds);
        if (r != XP_OK)
            return r;
    }
    return XP_OK;
}

XpResult XpManualEvent::Unlock()
{
    SetState(true);
    return XP_OK;
}

void XpManualEvent::SetState(bool state)
{
    XpSingleLock lock(&m_guard);
    m_state = state;
    // Clearing the event cannot make a waiting thread's condition true, so it wakes nobody.
    if (state)
        XpIgnoreResult(NotifyAll());
}

// ---------------------------------------------------------------------------
// XpSemaphore

XpSemaphore::XpSemaphore(uint32_t initialCount, int32_t maximum)
    : m_count(initialCount), m_maximum(maximum)
{
}

XpResult XpSemaphore::Lock(int timeoutSeconds)
{
    XpSingleLock lock(&m_guard);
    if (m_count != 0) {
        --m_count;
        return XP_OK;
    }
    for (;;) {
        const XpResult r = Wait(timeoutSeconds);
        if (m_count != 0) {
            // A failed wait returns before the count is touched, so an error result never takes a
            // unit.
            if (r != XP_OK)
                return r;
            --m_count;
            return XP_OK;
        }
        if (r != XP_OK)
            return r;
    }
}

XpResult XpSemaphore::Unlock()
{
    XpSingleLock lock(&m_guard);
    // A maximum of -1 means no limit. At the limit the count stays as it is and the call still
    // reports XP_OK: with maximum 2 and count 2 it remains 2.
    if (m_maximum == -1 || m_count < static_cast<uint32_t>(m_maximum))
        ++m_count;
    if (m_count != 0)
        XpIgnoreResult(NotifyAll());
    return XP_OK;
}

// ---------------------------------------------------------------------------
// XpMutex

XpMutex::XpMutex(const XpString& name)
{
    if (!name.IsEmpty())
        m_named = XpNamedObject::Create(XpNamedObject::Kind::Mutex, name, nullptr);
}

XpMutex::~XpMutex() = default;

// Accepts -1 to wait without limit and 0 to try once. Ownership is taken in two stages, first
// among the threads of this process and then, for a named mutex, among processes. A nested Lock by
// the owner just raises the recursion count.
XpResult XpMutex::Lock(int timeoutSeconds)
{
    if (timeoutSeconds != -1 && timeoutSeconds != 0)
        return XP_E_INVALID_HANDLE;
    const uint32_t self = XpCurrentThreadId();
    {
        XpSingleLock lock(&m_guard);
        while (m_recursion > 0 && m_owner != self) {
            const XpResult r = Wait(timeoutSeconds);
            if (r != XP_OK)
                return r;
        }
        ++m_recursion;
        m_owner = self;
        // The named object is acquired at the first level and released at the last, so nested
        // levels stay inside the process. Owner and count are already set here, which keeps this
        // process's other threads out during the second stage.
        if (m_recursion > 1 || !m_named)
            return XP_OK;
    }
    // The other processes are waited for without the guard, so that threads
    // of this process can still test the mutex meanwhile.
    const XpResult r = m_named->AcquireMutex(timeoutSeconds < 0);
    if (r == XP_OK)
        return XP_OK;
    // Not held across processes, so not held at all.
    XpSingleLock lock(&m_guard);
    m_recursion = 0;
    m_owner = 0;
    XpIgnoreResult(NotifyAll());
    return r;
}

XpResult XpMutex::Unlock()
{
    XpSingleLock lock(&m_guard);
    // A call from a thread that does not own the mutex changes nothing and still returns XP_OK.
    if (m_recursion <= 0 || m_owner != XpCurrentThreadId())
        return XP_OK;
    if (--m_recursion > 0)
        return XP_OK;
    // Released while the guard is held, so the next local owner cannot reach for the named object
    // before it is free.
    if (m_named)
        m_named->ReleaseMutex();
    m_owner = 0;
    XpIgnoreResult(NotifyAll());
    return XP_OK;
}

bool XpMutex::IsHeldByOtherThread()
{
    XpSingleLock lock(&m_guard);
    return m_recursion >= 1 && m_owner != XpCurrentThreadId();
}

// ---------------------------------------------------------------------------
// XpRwLock

XpResult XpRwLock::Lock(int timeoutSeconds)
{
    const uint32_t self = XpCurrentThreadId();
    XpSingleLock lock(&m_guard);
    // Counted before the first test, so that new readers hold back while this writer waits.
    // Readers are a plain count without thread ids, so a thread must give up its own shared hold
    // before asking for this one.
    ++m_waitingWriters;
    while (m_readers != 0 || (m_writer != 0 && m_writer != self)) {
        const XpResult r = Wait(timeoutSeconds);
        if (r != XP_OK) {
            --m_waitingWriters;
            // Readers held back by this writer may go now.
            XpIgnoreResult(NotifyAll());
            return r;
        }
    }
    --m_waitingWriters;
    ++m_writerRecursion;
    m_writer = self;
    return XP_OK;
}

XpResult XpRwLock::LockShared(int timeoutSeconds)
{
    XpSingleLock lock(&m_guard);
    while (m_writerRecursion != 0 || m_waitingWriters != 0) {
        const XpResult r = Wait(timeoutSeconds);
        if (r != XP_OK)
            return r;
    }
    ++m_readers;
    return XP_OK;
}

XpResult XpRwLock::Unlock()
{
    XpSingleLock lock(&m_guard);
    bool released = false;
    // The calling thread decides which kind of hold is given up: the writer loses one write level,
    // another thread one reader.
    if (m_writer != 0 && m_writer == XpCurrentThreadId()) {
        if (m_writerRecursion > 0)
            --m_writerRecursion;
        if (m_writerRecursion == 0)
            m_writer = 0;
        released = m_readers == 0;
    } else {
        if (m_readers > 0)
            --m_readers;
        released = m_readers == 0;
    }
    // With two readers, the first to leave still notifies because no writer is active; a waiting
    // writer then sees one reader left and waits again.
    if (released || m_writerRecursion == 0)
        XpIgnoreResult(NotifyAll());
    return XP_OK;
}

// Applies the tests of Lock and LockShared without queueing as a writer. The answer can be out of
// date as soon as the guard is released.
bool XpRwLock::WouldBlock(bool exclusive)
{
    XpSingleLock lock(&m_guard);
    if (exclusive)
        return m_readers > 0 || (m_writer != 0 && m_writer != XpCurrentThreadId());
    return m_writerRecursion > 0 || m_waitingWriters > 0;
}

// ---------------------------------------------------------------------------
// XpRwLockEx

XpRwLockEx::Record* XpRwLockEx::FindReader(uint32_t thread)
{
    for (Record& r : m_readers) {
        if (r.thread == thread)
            return &r;
    }
    return nullptr;
}

// Another thread's write hold blocks both kinds of request. An exclusive request passes with no
// readers or when the caller is the sole one: A alone may upgrade, but with A and B reading A
// waits. A shared request by the writer itself passes and is marked nested.
bool XpRwLockEx::MustWait(bool exclusive, uint32_t self, bool* nested) const
{
    *nested = false;
    if (m_writer.count >= 1 && m_writer.thread != self)
        return true;
    if (exclusive)
        return !(m_readers.empty() || (m_readers.size() == 1 && m_readers.front().thread == self));
    if (m_writer.count >= 1) {
        *nested = true;
        return false;
    }
    return m_waitingWriters >= 1;
}

XpResult XpRwLockEx::LockAs(bool exclusive, int timeoutSeconds)
{
    const uint32_t self = XpCurrentThreadId();
    XpSingleLock lock(&m_guard);
    if (exclusive)
        ++m_waitingWriters;
    XpResult r = XP_OK;
    bool nested = false;
    while (MustWait(exclusive, self, &nested)) {
        r = Wait(timeoutSeconds);
        if (r != XP_OK)
            break;
    }
    if (exclusive)
        --m_waitingWriters;
    if (r != XP_OK) {
        // Readers held back by this writer may go now.
        if (exclusive)
            XpIgnoreResult(NotifyAll());
        return r;
    }
    // A shared hold taken by the writer is counted as another write level, so Lock followed by
    // LockShared gives 2 and needs two Unlock calls. Other readers have one record per thread with
    // its own count.
    if (exclusive || nested) {
        ++m_writer.count;
        m_writer.thread = self;
    } else if (Record* reader = FindReader(self)) {
        ++reader->count;
    } else {
        m_readers.push_back({self, 1});
    }
    return XP_OK;
}

XpResult XpRwLockEx::Lock(int timeoutSeconds)
{
    return LockAs(true, timeoutSeconds);
}

XpResult XpRwLockEx::LockShared(int timeoutSeconds)
{
    return LockAs(false, timeoutSeconds);
}

XpResult XpRwLockEx::Unlock()
{
    const uint32_t self = XpCurrentThreadId();
    XpSingleLock lock(&m_guard);
    // Write levels go before read levels. After an upgrade the first Unlock ends the writing and
    // the thread's reader record remains for the second.
    if (m_writer.count >= 1 && m_writer.thread == self) {
        if (--m_writer.count <= 0)
            m_writer = Record();
    } else if (Record* reader = FindReader(self)) {
        // Turns the record's address into its index for erase, so the third record gives offset 2.
        if (--reader->count <= 0)
            m_readers.erase(m_readers.begin() + (reader - m_readers.data()));
    }
    if (m_readers.empty() || m_writer.count == 0)
        XpIgnoreResult(NotifyAll());
    return XP_OK;
}

// ---------------------------------------------------------------------------
// XpSingleLock on a waitable object

XpSingleLock::XpSingleLock(XpComboSyncObject* object, int timeoutSeconds)
    : XpSingleLock(static_cast<XpSyncObject*>(object),
                   object ? object->Lock(timeoutSeconds) : XP_OK)
{
}
