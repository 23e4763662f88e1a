#pragma once
// Waits on several waitable objects at once: `XpMultiLockOne` takes
// whichever becomes available first, `XpMultiLockAll` takes all of them.
// All waiting happens in the constructor.

#include "platform/base/XpResult.h"
#include "platform/sync/XpComboSyncObject.h"

#include <vector>

class XpMultiWaiterBase
{
public:
    virtual ~XpMultiWaiterBase() = default;

    XpMultiWaiterBase(const XpMultiWaiterBase&) = delete;
    XpMultiWaiterBase& operator=(const XpMultiWaiterBase&) = delete;

    // Called by every registered object when its state changes.
    void Signal();
    // 0 when the wait succeeded, else the error of the waiter (0x8201 on
    // timeout).
    [[nodiscard]] XpResult GetResult() const { return m_result; }

protected:
    // `waiter` counts the notifications: a semaphore with count 0 and no
    // maximum, so that none is lost between a try and the wait.
    XpMultiWaiterBase(XpComboSyncObject* waiter, bool unlockOnDestroy)
        : m_waiter(waiter), m_unlockOnDestroy(unlockOnDestroy)
    {
    }

    void Register(const std::vector<XpComboSyncObject*>& objects);
    void Unregister(const std::vector<XpComboSyncObject*>& objects);

    XpComboSyncObject* m_waiter;
    XpResult m_result = XP_OK;
    bool m_unlockOnDestroy;
};

class XpMultiLockOne : public XpMultiWaiterBase
{
public:
    XpMultiLockOne(bool unlockOnDestroy, XpComboSyncObject* a, XpComboSyncObject* b,
                   XpComboSyncObject* waiter, int timeoutSeconds);
    XpMultiLockOne(bool unlockOnDestroy, const std::vector<XpComboSyncObject*>& objects,
                   XpComboSyncObject* waiter, int timeoutSeconds);
    ~XpMultiLockOne() override;

    // The index of the object taken, -1 when none.
    int GetIndex() const { return m_index; }

private:
    void WaitAny(const std::vector<XpComboSyncObject*>& objects, int timeoutSeconds);

    int m_index = -1;
    XpComboSyncObject* m_acquired = nullptr;
};

class XpMultiLockAll : public XpMultiWaiterBase
{
public:
    XpMultiLockAll(bool unlockOnDestroy, XpComboSyncObject* a, XpComboSyncObject* b,
                   XpComboSyncObject* waiter, int timeoutSeconds);
    XpMultiLockAll(bool unlockOnDestroy, const std::vector<XpComboSyncObject*>& objects,
                   XpComboSyncObject* waiter, int timeoutSeconds);
    ~XpMultiLockAll() override;

    // The indices of the objects taken, in the order taken; after a timeout
    // those taken before it stay taken.
    const std::vector<int>& GetAcquiredIndices() const { return m_indices; }

private:
    void WaitAll(const std::vector<XpComboSyncObject*>& objects, int timeoutSeconds);

    std::vector<int> m_indices;
    std::vector<XpComboSyncObject*> m_acquired;
};
