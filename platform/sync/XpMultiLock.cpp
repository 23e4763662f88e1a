/*
 * Lets one thread wait on several objects through a single waiter that collects their state
 * changes. The constructors register with the objects, try them without blocking, sleep on the
 * waiter while something is still lacking, and try again after a notification. They unregister
 * before returning, so no object keeps a pointer to a finished wait. What was taken is remembered
 * for the destructor, which unlocks it when the caller asked for that.
 */
#include "platform/sync/XpMultiLock.h"

#include <utility>

void XpMultiWaiterBase::Signal()
{
    // Releasing the waiter cannot fail.
    XpIgnoreResult(m_waiter->Unlock());
}

// The objects store the bare pointer, so the same list must go to Unregister on every way out.
void XpMultiWaiterBase::Register(const std::vector<XpComboSyncObject*>& objects)
{
    for (XpComboSyncObject* object : objects)
        object->AddWaiter(this);
}

void XpMultiWaiterBase::Unregister(const std::vector<XpComboSyncObject*>& objects)
{
    for (XpComboSyncObject* object : objects)
        object->RemoveWaiter(this);
}

// ---------------------------------------------------------------------------
// XpMultiLockOne

XpMultiLockOne::XpMultiLockOne(bool unlockOnDestroy, XpComboSyncObject* a, XpComboSyncObject* b,
                               XpComboSyncObject* waiter, int timeoutSeconds)
    : XpMultiLockOne(unlockOnDestroy, std::vector<XpComboSyncObject*>{a, b}, waiter, timeoutSeconds)
{
}

XpMultiLockOne::XpMultiLockOne(bool unlockOnDestroy, const std::vector<XpComboSyncObject*>& objects,
                               XpComboSyncObject* waiter, int timeoutSeconds)
    : XpMultiWaiterBase(waiter, unlockOnDestroy)
{
    WaitAny(objects, timeoutSeconds);
}

XpMultiLockOne::~XpMultiLockOne()
{
    if (m_unlockOnDestroy && m_acquired)
        // Releasing what was taken cannot fail.
        XpIgnoreResult(m_acquired->Unlock());
}

void XpMultiLockOne::WaitAny(const std::vector<XpComboSyncObject*>& objects, int timeoutSeconds)
{
    // Registered before the first try: a change between a try and the wait
    // leaves a count in the waiter and is not lost.
    Register(objects);
    for (;;) {
        // Earlier entries win: when both of two objects are free, index 0 is taken and index 1 is
        // left untouched.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->Lock(0) == XP_OK) {
                m_index = static_cast<int>(i);
                m_acquired = objects[i];
                m_result = XP_OK;
                Unregister(objects);
                return;
            }
        }
        // Uses up one notification. A count left over from an older change merely costs another
        // round of tries.
        m_result = m_waiter->Lock(timeoutSeconds);
        if (m_result != XP_OK)
            break;
    }
    Unregister(objects);
}

// ---------------------------------------------------------------------------
// XpMultiLockAll

XpMultiLockAll::XpMultiLockAll(bool unlockOnDestroy, XpComboSyncObject* a, XpComboSyncObject* b,
                               XpComboSyncObject* waiter, int timeoutSeconds)
    : XpMultiLockAll(unlockOnDestroy, std::vector<XpComboSyncObject*>{a, b}, waiter, timeoutSeconds)
{
}

XpMultiLockAll::XpMultiLockAll(bool unlockOnDestroy, const std::vector<XpComboSyncObject*>& objects,
                               XpComboSyncObject* waiter, int timeoutSeconds)
    : XpMultiWaiterBase(waiter, unlockOnDestroy)
{
    WaitAll(objects, timeoutSeconds);
}

XpMultiLockAll::~XpMultiLockAll()
{
    // The caller must then unlock the objects itself, and GetAcquiredIndices tells which.
    if (!m_unlockOnDestroy)
        return;
    // Releasing what was taken cannot fail.
    for (XpComboSyncObject* object : m_acquired)
        XpIgnoreResult(object->Unlock());
}

void XpMultiLockAll::WaitAll(const std::vector<XpComboSyncObject*>& objects, int timeoutSeconds)
{
    Register(objects);
    std::vector<std::pair<int, XpComboSyncObject*>> pending;
    for (size_t i = 0; i < objects.size(); ++i)
        pending.emplace_back(static_cast<int>(i), objects[i]);
    for (;;) {
        // Runs from the back so that erasing entry k moves only entries already tried. With two
        // free objects the indices are therefore recorded as 1, 0.
        for (size_t k = pending.size(); k-- > 0;) {
            if (pending[k].second->Lock(0) == XP_OK) {
                m_indices.push_back(pending[k].first);
                m_acquired.push_back(pending[k].second);
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(k));
            }
        }
        // An empty list succeeds here at once, without touching the waiter.
        if (pending.empty()) {
            m_result = XP_OK;
            break;
        }
        // Objects taken so far stay locked during this sleep, and only the pending ones are tried
        // afterwards.
        m_result = m_waiter->Lock(timeoutSeconds);
        if (m_result != XP_OK)
            break;
    }
    Unregister(objects);
}
