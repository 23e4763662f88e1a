/*
 * Passes notifications and refresh requests to callbacks that may be replaced while calls are
 * running. Notify and Refresh copy the callback under the lock, record the call, run it unlocked
 * and then strike it off; SetCallbacks waits on those records until the replaced callbacks are
 * idle.
 */
#include "importer/framework/XfUIPlug.h"

#include <algorithm>

namespace {

// Gives the critical section the lock and unlock names that condition_variable_any needs.
struct CriticalSectionRef
{
    XpCriticalSection& section;
    // The system's lock cannot fail.
    void lock() { XpIgnoreResult(section.Lock()); }
    void unlock() { XpIgnoreResult(section.Unlock()); }
};

} // namespace

XfUIPlug::~XfUIPlug() = default;

void XfUIPlug::SetCallbacks(XfUIPlugNotifyCallback notify, XfUIPlugRefreshCallback refresh, void* userData)
{
    XpSingleLock lock(&m_lock);
    m_notify = notify;
    m_refresh = refresh;
    m_userData = userData;
    // If the generation was 4, replaced is 4 and later calls carry 5 or more, so they cannot
    // prolong the wait.
    const uint64_t replaced = m_generation++;
    // From inside a callback: two threads doing this would wait for each
    // other.
    const uint32_t self = XpCurrentThreadId();
    if (std::any_of(m_calls.begin(), m_calls.end(), [&](const Call& call) { return call.thread == self; }))
        return;
    CriticalSectionRef held{m_lock};
    // The wait gives up the lock taken at the top and has it back before returning. It must be
    // held just once here, or EndCall could not get in.
    m_callEnded.wait(held, [&] {
        return std::none_of(m_calls.begin(), m_calls.end(),
                            [&](const Call& call) { return call.generation <= replaced; });
    });
}

bool XfUIPlug::Notify(XpSharedPtr<XfNotification> notification)
{
    XfUIPlugNotifyCallback notify = nullptr;
    void* userData = nullptr;
    uint64_t generation = 0;
    {
        XpSingleLock lock(&m_lock);
        if (!m_notify)
            return false;
        notify = m_notify;
        userData = m_userData;
        generation = m_generation;
        // Recorded under the same lock that read the callback, so SetCallbacks cannot miss the
        // call.
        BeginCall();
    }
    const bool dealt = notify(notification, userData);
    EndCall(generation);
    return dealt;
}

int XfUIPlug::Refresh()
{
    XfUIPlugRefreshCallback refresh = nullptr;
    void* userData = nullptr;
    uint64_t generation = 0;
    {
        XpSingleLock lock(&m_lock);
        if (!m_refresh)
            return 0;
        refresh = m_refresh;
        userData = m_userData;
        generation = m_generation;
        BeginCall();
    }
    const int result = refresh(userData);
    EndCall(generation);
    return result;
}

void XfUIPlug::BeginCall()
{
    m_calls.push_back({m_generation, XpCurrentThreadId()});
}

void XfUIPlug::EndCall(uint64_t generation)
{
    XpSingleLock lock(&m_lock);
    const uint32_t self = XpCurrentThreadId();
    // Nested calls on one thread can leave equal entries; removing either one keeps the count
    // right.
    const auto it = std::find_if(m_calls.begin(), m_calls.end(), [&](const Call& call) {
        return call.generation == generation && call.thread == self;
    });
    if (it != m_calls.end())
        m_calls.erase(it);
    m_callEnded.notify_all();
}
