/*
 * Moves notifications from posting threads to observers through two queues, each served by at most
 * one dispatcher thread. Post pushes an item and releases the queue's semaphore; WaitForNext takes
 * one count and one item, and Deliver calls a snapshot of the observers. BeginCall and EndCall
 * record running calls under the live lock, which lets RemoveLive refuse new calls and wait for
 * old ones. Deletions asked for during a pass are kept in a list until no pass is running.
 */
#include "importer/framework/XfNotificationManager.h"

#include "platform/sync/XpMultiLock.h"
#include "platform/thread/XpThread.h"

#include <algorithm>

namespace {

// Lets a condition variable wait on the system's lock, which the waiter
// holds exactly once.
struct CriticalSectionRef
{
    XpCriticalSection& section;
    // The system's lock cannot fail.
    void lock() { XpIgnoreResult(section.Lock()); }
    void unlock() { XpIgnoreResult(section.Unlock()); }
};

template <typename T>
bool EraseFirst(std::vector<T>& list, const T& value)
{
    const auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

XfNotificationManager::XfNotificationManager() : XfNotificationManager(true, true)
{
}

XfNotificationManager::XfNotificationManager(bool startNormalDispatcher, bool startPromptDispatcher)
{
    if (startNormalDispatcher)
        m_normalThread = XpThread::Create(&XfNotificationManager::NormalThreadEntry, this);
    if (startPromptDispatcher)
        m_promptThread = XpThread::Create(&XfNotificationManager::PromptThreadEntry, this);
}

XfNotificationManager::~XfNotificationManager()
{
    // Set before the joins, so that a receiver still inside OnNotify can test it and return. Both
    // stop events are also set before either join, so the dispatchers wind down together.
    m_stopping.store(true, std::memory_order_release);
    m_normal.stop.SetState(true);
    m_prompts.stop.SetState(true);
    if (m_promptThread)
        XpThread::Join(m_promptThread);
    if (m_normalThread)
        XpThread::Join(m_normalThread);
    // A deletion deferred while the other dispatcher was still in a pass
    // would otherwise never happen.
    FlushDeferredDeletions();
    DrainQueue(m_prompts);
    DrainQueue(m_normal);
}

unsigned XfNotificationManager::NormalThreadEntry(void* manager)
{
    static_cast<XfNotificationManager*>(manager)->DispatchNormal();
    return 0;
}

unsigned XfNotificationManager::PromptThreadEntry(void* manager)
{
    static_cast<XfNotificationManager*>(manager)->DispatchPrompts();
    return 0;
}

void XfNotificationManager::AddObserver(IXfNotificationObserver* observer)
{
    // Live before listed: a pass that copied the observer from the list before it was live would
    // skip it.
    AddLive(observer);
    XpSingleLock lock(&m_listLock);
    m_observers.insert(m_observers.begin(), observer);
}

void XfNotificationManager::RemoveObserver(IXfNotificationObserver* observer)
{
    // The live entry goes first, because a running pass may hold the observer in its snapshot,
    // where only the live test in BeginCall keeps it from being called.
    RemoveLive(observer);
    XpSingleLock lock(&m_listLock);
    EraseFirst(m_observers, observer);
}

void XfNotificationManager::DeleteObserver(IXfNotificationObserver* observer)
{
    {
        // FlushDeferredDeletions reads the count under this same lock. A pass seen here has yet to
        // decrement the count and flush, so the entry cannot be missed.
        XpSingleLock lock(&m_deferralLock);
        if (m_dispatching.load(std::memory_order_acquire) != 0) {
            m_deferred.push_back(observer);
            return;
        }
    }
    // Outside the deferral lock: the removal may wait for a call that has
    // just begun on a dispatcher, and that call may itself delete observers.
    RemoveObserver(observer);
    delete observer;
}

void XfNotificationManager::FlushDeferredDeletions()
{
    std::vector<IXfNotificationObserver*> due;
    {
        XpSingleLock lock(&m_deferralLock);
        if (m_dispatching.load(std::memory_order_acquire) != 0)
            return;
        // Swapped out under the lock, so two dispatchers flushing at once do not both get the same
        // entry.
        due.swap(m_deferred);
    }
    for (IXfNotificationObserver* observer : due) {
        RemoveObserver(observer);
        delete observer;
    }
}

bool XfNotificationManager::IsRemoved(IXfNotificationObserver* observer)
{
    XpSingleLock lock(&m_liveLock);
    return std::find(m_live.begin(), m_live.end(), observer) == m_live.end();
}

void XfNotificationManager::Post(XpSharedPtr<XfNotification> notification)
{
    if (!notification)
        return;
    const bool prompt = notification->IsPrompt();
    Queue& queue = prompt ? m_prompts : m_normal;
    bool queued = false;
    {
        XpSingleLock lock(&queue.lock);
        // DrainQueue sets closed under this lock, so an item is either queued in time to be
        // drained or refused here.
        if (!queue.closed && (!prompt || m_promptThread)) {
            queue.items.push_back(notification);
            // Releasing a semaphore cannot fail.
            XpIgnoreResult(queue.semaphore.Unlock());
            queued = true;
        }
    }
    if (!queued && prompt && !notification->IsReplied())
        // Replying to a notification cannot fail.
        XpIgnoreResult(notification->SetReply(kUnansweredReply));
}

void XfNotificationManager::DispatchNormal()
{
    XpSharedPtr<XfNotification> notification;
    while (WaitForNext(m_normal, &notification)) {
        if (notification)
            Deliver(notification, true);
        // Without this the notification would stay alive until the next one arrives.
        notification.Reset();
        XpThread::Yield();
    }
    FlushDeferredDeletions();
}

void XfNotificationManager::DispatchPrompts()
{
    XpSharedPtr<XfNotification> notification;
    while (WaitForNext(m_prompts, &notification)) {
        if (notification) {
            Deliver(notification, false);
            // A receiver that replies after the pass is too late: the prompt has been answered 2
            // and its poster may have gone on.
            if (!notification->IsReplied())
                // Replying to a notification cannot fail.
                XpIgnoreResult(notification->SetReply(kUnansweredReply));
        }
        notification.Reset();
        XpThread::Yield();
    }
}

bool XfNotificationManager::WaitForNext(Queue& queue, XpSharedPtr<XfNotification>* notification)
{
    // The stop event comes first, so that it wins over queued notifications.
    XpSemaphore waiter(0, -1);
    XpMultiLockOne wait(false, &queue.stop, &queue.semaphore, &waiter, -1);
    if (wait.GetIndex() != 1)
        return false;
    XpSingleLock lock(&queue.lock);
    // An empty queue leaves the pointer null and still returns true, which is why the dispatch
    // loops test it.
    if (!queue.items.empty()) {
        *notification = queue.items.front();
        queue.items.pop_front();
    }
    return true;
}

void XfNotificationManager::Deliver(const XpSharedPtr<XfNotification>& notification, bool stopWhenHandled)
{
    std::vector<IXfNotificationObserver*> snapshot;
    {
        XpSingleLock lock(&m_listLock);
        // The copy lets observers be added or removed during the pass; one added now is first
        // called in a later pass.
        snapshot = m_observers;
    }
    m_dispatching.fetch_add(1, std::memory_order_acq_rel);
    for (IXfNotificationObserver* observer : snapshot) {
        if (BeginCall(observer)) {
            observer->OnNotify(notification);
            EndCall(observer);
        }
        // With observers C, B, A in the list, a plain notification that B handles does not reach
        // A, but a broadcast does.
        if (stopWhenHandled && notification->IsHandled() && !notification->IsBroadcast())
            break;
    }
    // The decrement must precede the flush, which does nothing while the count is above zero.
    m_dispatching.fetch_sub(1, std::memory_order_acq_rel);
    FlushDeferredDeletions();
}

void XfNotificationManager::AddLive(IXfNotificationObserver* observer)
{
    XpSingleLock lock(&m_liveLock);
    m_live.push_back(observer);
}

void XfNotificationManager::RemoveLive(IXfNotificationObserver* observer)
{
    XpSingleLock lock(&m_liveLock);
    if (!EraseFirst(m_live, observer))
        return;
    // An observer registered twice and removed once may still be called, so there is nothing to
    // wait for.
    if (std::find(m_live.begin(), m_live.end(), observer) != m_live.end())
        return;
    // Inside a delivery the caller would wait for the other dispatcher, which
    // may be waiting for it; observers removed there are deleted through
    // DeleteObserver, after the passes.
    const uint32_t self = XpCurrentThreadId();
    const auto onThisThread = [&](const Call& call) { return call.thread == self; };
    if (std::any_of(m_calls.begin(), m_calls.end(), onThisThread))
        return;
    // The wait releases the live lock so that EndCall can remove its record, and takes it again
    // before returning.
    CriticalSectionRef held{m_liveLock};
    m_callEnded.wait(held, [&] {
        return std::none_of(m_calls.begin(), m_calls.end(), [&](const Call& call) { return call.observer == observer; });
    });
}

bool XfNotificationManager::BeginCall(IXfNotificationObserver* observer)
{
    XpSingleLock lock(&m_liveLock);
    // The test and the record share one hold of the lock, so RemoveLive either sees this call or
    // has already made the test fail.
    if (std::find(m_live.begin(), m_live.end(), observer) == m_live.end())
        return false;
    m_calls.push_back({observer, XpCurrentThreadId()});
    return true;
}

void XfNotificationManager::EndCall(IXfNotificationObserver* observer)
{
    XpSingleLock lock(&m_liveLock);
    const uint32_t self = XpCurrentThreadId();
    // The thread is matched too, as both dispatchers may be inside the same observer.
    const auto it = std::find_if(m_calls.begin(), m_calls.end(), [&](const Call& call) {
        return call.observer == observer && call.thread == self;
    });
    if (it != m_calls.end())
        m_calls.erase(it);
    m_callEnded.notify_all();
}

void XfNotificationManager::DrainQueue(Queue& queue)
{
    std::deque<XpSharedPtr<XfNotification>> dropped;
    {
        XpSingleLock lock(&queue.lock);
        queue.closed = true;
        dropped.swap(queue.items);
    }
    // Replies and releases happen outside the queue lock, so a destructor that runs here does not
    // hold up a thread in Post.
    for (const XpSharedPtr<XfNotification>& notification : dropped) {
        if (notification->IsPrompt() && !notification->IsReplied())
            // Replying to a notification cannot fail.
            XpIgnoreResult(notification->SetReply(kUnansweredReply));
    }
}
