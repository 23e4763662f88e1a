#pragma once
// Waitable objects: events, counting semaphores, re-entrant mutexes and
// read/write locks.  Each keeps its state under a private guard; a thread
// that must wait re-tests its condition under the guard and sleeps until the
// next state change.  Timeouts are whole seconds: -1 waits without limit, 0
// only tests.

#include "platform/base/XpResult.h"
#include "platform/sync/XpCriticalSection.h"
#include "platform/text/XpString.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

class XpMultiWaiterBase;
class XpNamedObject;

// The kernel's id of the calling thread (never 0).
uint32_t XpCurrentThreadId();

// Both named after the Win32 results they stand for.
[[nodiscard]] XpResult XpSyncResultFromLastError(uint32_t lastError);
[[nodiscard]] XpResult XpSyncResultFromWait(uint32_t waitResult, uint32_t lastError);

class XpComboSyncObject : public XpSyncObject
{
public:
    ~XpComboSyncObject() override;

    [[nodiscard]] XpResult Lock() override { return Lock(-1); }
    [[nodiscard]] XpResult TryLock() override { return Lock(0); }
    [[nodiscard]] virtual XpResult Lock(int timeoutSeconds) = 0;

    // Multi-object waits register here to hear of every state change.
    void AddWaiter(XpMultiWaiterBase* waiter);
    void RemoveWaiter(XpMultiWaiterBase* waiter);

protected:
    XpComboSyncObject() = default;

    // Both are called with the guard held exactly once.  Wait releases it
    // while sleeping and answers 0 when a state change came, else 0x8201.
    // NotifyAll cannot fail, so its callers ignore its answer.
    [[nodiscard]] XpResult Wait(int timeoutSeconds);
    [[nodiscard]] XpResult NotifyAll();

    XpCriticalSection m_guard;

private:
    void SignalWaiters();

    std::condition_variable_any m_changed;
    uint64_t m_generation = 0;
    std::vector<XpMultiWaiterBase*> m_waiters;
};

// Stays set until reset; every waiter passes while it is set.
class XpManualEvent : public XpComboSyncObject
{
public:
    explicit XpManualEvent(bool initialState);
    using XpComboSyncObject::Lock;
    [[nodiscard]] XpResult Lock(int timeoutSeconds) override;
    [[nodiscard]] XpResult Unlock() override;
    void SetState(bool state);

private:
    bool m_state;
};

class XpSemaphore : public XpComboSyncObject
{
public:
    // A maximum of -1 means no limit.
    XpSemaphore(uint32_t initialCount, int32_t maximum);
    using XpComboSyncObject::Lock;
    [[nodiscard]] XpResult Lock(int timeoutSeconds) override;
    [[nodiscard]] XpResult Unlock() override;

private:
    uint64_t m_count;
    int32_t m_maximum;
};

// Re-entrant within a process and, when named, held across processes too.
// Its timeout is -1 or 0.
class XpMutex : public XpComboSyncObject
{
public:
    explicit XpMutex(const XpString& name);
    ~XpMutex() override;
    using XpComboSyncObject::Lock;
    [[nodiscard]] XpResult Lock(int timeoutSeconds) override;
    [[nodiscard]] XpResult Unlock() override;
    bool IsHeldByOtherThread();

private:
    uint32_t m_owner = 0;
    int m_recursion = 0;
    std::unique_ptr<XpNamedObject> m_named;
};

// Writers take precedence over new readers.  A thread that holds the
// exclusive lock must not ask for the shared one.
class XpRwLock : public XpComboSyncObject
{
public:
    XpRwLock() = default;
    using XpComboSyncObject::Lock;
    [[nodiscard]] XpResult Lock(int timeoutSeconds) override;
    [[nodiscard]] XpResult Unlock() override;
    [[nodiscard]] virtual XpResult LockShared(int timeoutSeconds);
    [[nodiscard]] virtual XpResult TryLockShared() { return LockShared(0); }
    bool WouldBlock(bool exclusive);

private:
    int m_readers = 0;
    int m_writerRecursion = 0;
    int m_waitingWriters = 0;
    uint32_t m_writer = 0;
};

// Counts reads per thread, so that a thread's own read lock does not block
// its write lock, and a read inside its write lock nests.
class XpRwLockEx : public XpComboSyncObject
{
public:
    XpRwLockEx() = default;
    using XpComboSyncObject::Lock;
    [[nodiscard]] XpResult Lock(int timeoutSeconds) override;
    [[nodiscard]] XpResult Unlock() override;
    [[nodiscard]] virtual XpResult LockShared(int timeoutSeconds);
    [[nodiscard]] virtual XpResult TryLockShared() { return LockShared(0); }

private:
    struct Record
    {
        uint32_t thread = 0;
        int count = 0;
    };

    [[nodiscard]] XpResult LockAs(bool exclusive, int timeoutSeconds);
    bool MustWait(bool exclusive, uint32_t self, bool* nested) const;
    Record* FindReader(uint32_t thread);

    int m_waitingWriters = 0;
    std::vector<Record> m_readers;
    Record m_writer;
};
