#pragma once
// Groups of worker threads of which one runs at its base priority and the
// others one step lower, so that the work the user is looking at runs first.
// Raising a priority back may be refused to an ordinary user (0x8207).

#include "platform/base/XpResult.h"
#include "platform/sync/XpCriticalSection.h"

#include <vector>

class XpThread;

class XfPriorityThreadGroup
{
public:
    XfPriorityThreadGroup() = default;
    virtual ~XfPriorityThreadGroup() = default;
    XfPriorityThreadGroup(const XfPriorityThreadGroup&) = delete;
    XfPriorityThreadGroup& operator=(const XfPriorityThreadGroup&) = delete;

    virtual int GetId() const = 0;

    // Nothing when the group already has that state.  Otherwise every thread
    // in order gets the base priority (active) or one step lower (inactive);
    // the first refusal stops the loop and is returned.
    [[nodiscard]] XpResult SetActive(bool active);
    bool IsActive() const { return m_active; }

protected:
    std::vector<XpThread*> m_threads; // borrowed
    bool m_active = true;
    int m_basePriority = 0;
};

class XfPriorityThreadGroupManager
{
public:
    XfPriorityThreadGroupManager() = default;
    virtual ~XfPriorityThreadGroupManager() = default;
    XfPriorityThreadGroupManager(const XfPriorityThreadGroupManager&) = delete;
    XfPriorityThreadGroupManager& operator=(const XfPriorityThreadGroupManager&) = delete;

    // The groups are borrowed: none is deleted here.
    void Add(XfPriorityThreadGroup* group);
    void Remove(XfPriorityThreadGroup* group);
    void Clear();
    // The group becomes active, every other listed group inactive.
    void Activate(XfPriorityThreadGroup* group);
    void ActivateById(int id);

private:
    XpCriticalSection m_lock;
    std::vector<XfPriorityThreadGroup*> m_groups;
};
