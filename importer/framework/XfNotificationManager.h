#pragma once
// Queues notifications and hands them to the registered receivers on two
// dispatcher threads: one for plain notifications, one for prompts, so that a
// question is never stuck behind a queue of progress.
//
// Receivers are listed newest first.  A plain notification goes to them in
// order until one leaves it handled, unless it is a broadcast; a prompt goes
// to every receiver, and a prompt that no receiver answered by the end of its
// pass, or that is dropped because the manager stops (or never had a prompt
// dispatcher), is answered 2 (Cancel), so that its poster never waits forever.
//
// Lifetimes: once RemoveObserver has returned, no call reaches the observer;
// RemoveObserver waits for the calls into it that other threads have begun.
// A receiver that waits inside OnNotify for the thread that removes it must
// stop waiting before it is removed, or the two wait for each other.  Called
// from inside a delivery, RemoveObserver does not wait (the two dispatchers
// could wait for each other): an observer is deleted from there with
// DeleteObserver, which defers the deletion until no pass is in progress.

#include "importer/framework/XfNotification.h"
#include "platform/sync/XpComboSyncObject.h"
#include "platform/sync/XpCriticalSection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <vector>

class XpThread;

class XfNotificationManager
{
public:
    // The answer given for a prompt that nobody answered: Cancel, so the
    // sources of an import are kept.
    static constexpr int kUnansweredReply = 2;

    XfNotificationManager();
    // For tests of a manager whose dispatcher threads could not be started.
    XfNotificationManager(bool startNormalDispatcher, bool startPromptDispatcher);
    // Stops and joins both dispatchers, then deletes the observers whose
    // deletion was still deferred; notifications still queued are released
    // undelivered (prompts among them answered 2).
    ~XfNotificationManager();

    XfNotificationManager(const XfNotificationManager&) = delete;
    XfNotificationManager& operator=(const XfNotificationManager&) = delete;

    // Registering twice lists the observer twice.
    void AddObserver(IXfNotificationObserver* observer);
    // Removes the first registration; does nothing for an observer that is not
    // registered.
    void RemoveObserver(IXfNotificationObserver* observer);
    // Removes and deletes the observer, at once when no delivery pass is in
    // progress, else after the passes in progress.
    void DeleteObserver(IXfNotificationObserver* observer);
    void FlushDeferredDeletions();
    bool IsRemoved(IXfNotificationObserver* observer);

    // Queues the notification and returns; it never waits for delivery.
    void Post(XpSharedPtr<XfNotification> notification);

    // True once the destructor has begun: a receiver about to wait for
    // something that will not come during shutdown can test it.
    bool IsStopping() const { return m_stopping.load(std::memory_order_acquire); }
    bool HasNormalDispatcher() const { return m_normalThread != nullptr; }
    bool HasPromptDispatcher() const { return m_promptThread != nullptr; }

private:
    struct Queue
    {
        XpCriticalSection lock;
        std::deque<XpSharedPtr<XfNotification>> items;
        XpSemaphore semaphore{0, -1};
        XpManualEvent stop{false};
        // Set once the manager has emptied the queue for good.
        bool closed = false;
    };

    // One call into an observer that a dispatcher has begun.
    struct Call
    {
        IXfNotificationObserver* observer;
        uint32_t thread;
    };

    static unsigned NormalThreadEntry(void* manager);
    static unsigned PromptThreadEntry(void* manager);
    void DispatchNormal();
    void DispatchPrompts();
    // Takes the next notification of `queue`; false when the stop event won.
    bool WaitForNext(Queue& queue, XpSharedPtr<XfNotification>* notification);
    void Deliver(const XpSharedPtr<XfNotification>& notification, bool stopWhenHandled);

    void AddLive(IXfNotificationObserver* observer);
    // Removes the first live entry and, when it was the last one and the
    // caller is not inside a delivery, waits for the calls into the observer
    // that other threads have begun.
    void RemoveLive(IXfNotificationObserver* observer);
    // Under the live lock: whether the observer is live, and if so the call
    // is recorded as begun.
    bool BeginCall(IXfNotificationObserver* observer);
    void EndCall(IXfNotificationObserver* observer);

    // Releases every queued notification; prompts are answered first.
    static void DrainQueue(Queue& queue);

    XpThread* m_normalThread = nullptr;
    XpThread* m_promptThread = nullptr;

    XpCriticalSection m_listLock;
    std::vector<IXfNotificationObserver*> m_observers; // newest first

    XpCriticalSection m_liveLock;
    std::vector<IXfNotificationObserver*> m_live; // registration order
    std::vector<Call> m_calls;
    std::condition_variable_any m_callEnded;

    XpCriticalSection m_deferralLock;
    std::vector<IXfNotificationObserver*> m_deferred;

    std::atomic<int> m_dispatching{0};
    std::atomic<bool> m_stopping{false};

    Queue m_normal;
    Queue m_prompts;
};
