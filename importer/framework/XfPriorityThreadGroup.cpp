/*
 * Moves whole sets of threads between their base priority and a lowered one. The manager keeps
 * borrowed group pointers and, under its lock, tells the listed groups which of them is chosen; a
 * group then passes the change on to its threads.
 */
#include "importer/framework/XfPriorityThreadGroup.h"

#include "platform/thread/XpThread.h"

#include <algorithm>

XpResult XfPriorityThreadGroup::SetActive(bool active)
{
    // Without this test a second deactivation would call LowerPriority again on threads already
    // lowered.
    if (m_active == active)
        return XP_OK;
    m_active = active;
    for (XpThread* thread : m_threads) {
        const XpResult result = active ? thread->SetPriority(m_basePriority) : thread->LowerPriority();
        if (result != XP_OK)
            return result;
    }
    return XP_OK;
}

void XfPriorityThreadGroupManager::Add(XfPriorityThreadGroup* group)
{
    XpSingleLock lock(&m_lock);
    m_groups.push_back(group);
}

void XfPriorityThreadGroupManager::Remove(XfPriorityThreadGroup* group)
{
    XpSingleLock lock(&m_lock);
    const auto it = std::find(m_groups.begin(), m_groups.end(), group);
    if (it != m_groups.end())
        m_groups.erase(it);
}

void XfPriorityThreadGroupManager::Clear()
{
    XpSingleLock lock(&m_lock);
    m_groups.clear();
}

void XfPriorityThreadGroupManager::Activate(XfPriorityThreadGroup* group)
{
    XpSingleLock lock(&m_lock);
    if (group)
        // Switching a group on or off cannot fail.
        XpIgnoreResult(group->SetActive(true));
    for (XfPriorityThreadGroup* listed : m_groups) {
        if (listed != group)
            XpIgnoreResult(listed->SetActive(false));
    }
}

void XfPriorityThreadGroupManager::ActivateById(int id)
{
    XpSingleLock lock(&m_lock);
    // An id that no group has turns all of them off; groups sharing the id are all turned on.
    for (XfPriorityThreadGroup* listed : m_groups)
        XpIgnoreResult(listed->SetActive(listed->GetId() == id));
}
