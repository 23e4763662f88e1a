/*
 * Forwards the plain lock to a recursive mutex, and ties a lock to a scope by locking in the
 * guard's constructor and unlocking in its destructor.
 */
#include "platform/sync/XpCriticalSection.h"

XpResult XpCriticalSection::Lock()
{
    m_mutex.lock();
    return XP_OK;
}

XpResult XpCriticalSection::Unlock()
{
    m_mutex.unlock();
    return XP_OK;
}

XpResult XpCriticalSection::TryLock()
{
    return XP_E_TRY_LOCK;
}

XpSingleLock::XpSingleLock(XpSyncObject* object) : m_object(object), m_result(XP_OK)
{
    // With no object the result stays XP_OK.
    if (m_object)
        m_result = m_object->Lock();
}

XpSingleLock::~XpSingleLock()
{
    if (m_object && m_result == XP_OK)
        // Every lock this guard can hold unlocks without fail.
        XpIgnoreResult(m_object->Unlock());
}
