#pragma once
// The pair of callbacks through which a framework object hands notifications
// and refresh requests to the user interface.
//
// Callbacks run on the thread that calls Notify or Refresh, outside the
// plug's lock, so a callback may set new callbacks.  Once SetCallbacks has
// returned, no call of the callbacks it replaced is still running, and the
// owner may free the old user data.  Called from inside a callback it does
// not wait (two callbacks doing so would wait for each other), so the old
// data must then outlive the other calls.  A callback that waits for the
// thread that calls SetCallbacks must stop waiting before that call.

#include "importer/framework/XfNotification.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/sync/XpCriticalSection.h"

#include <condition_variable>
#include <cstdint>
#include <vector>

// True: the receiver has dealt with the notification.
using XfUIPlugNotifyCallback = bool (*)(XpSharedPtr<XfNotification> notification, void* userData);
using XfUIPlugRefreshCallback = int (*)(void* userData);

class XfUIPlug
{
public:
    XfUIPlug() = default;
    virtual ~XfUIPlug();

    XfUIPlug(const XfUIPlug&) = delete;
    XfUIPlug& operator=(const XfUIPlug&) = delete;

    // Null values remove the callbacks.
    void SetCallbacks(XfUIPlugNotifyCallback notify, XfUIPlugRefreshCallback refresh, void* userData);
    // False when no notify callback is set.
    bool Notify(XpSharedPtr<XfNotification> notification);
    // 0 when no refresh callback is set.
    int Refresh();

private:
    struct Call
    {
        uint64_t generation;
        uint32_t thread;
    };

    // Under the lock: records a call of the current callbacks.
    void BeginCall();
    void EndCall(uint64_t generation);

    XpCriticalSection m_lock;
    void* m_userData = nullptr;
    XfUIPlugNotifyCallback m_notify = nullptr;
    XfUIPlugRefreshCallback m_refresh = nullptr;
    // Bumped by every SetCallbacks; a call belongs to the callbacks of the
    // generation it read.
    uint64_t m_generation = 0;
    std::vector<Call> m_calls;
    std::condition_variable_any m_callEnded;
};
