/*
 * Carries one message from the thread that posts it to the receivers that may answer it. A prompt
 * gets a semaphore at construction; SetReply stores the answer and releases the semaphore, and
 * WaitForReply takes it. With a pump hook set, a wait without limit polls instead, so the waiting
 * thread keeps dispatching its messages. The progress kind keeps its start time and estimates the
 * seconds left from it.
 */
#include "importer/framework/XfNotification.h"

#include "platform/system/XpSystem.h"
#include "platform/thread/XpThread.h"

namespace {

std::atomic<XfPumpPendingMessagesHook> g_pumpHook{nullptr};

// How often a waiting poster dispatches its thread's framework messages.
constexpr int kReplyPollMilliseconds = 10;

} // namespace

bool PumpPendingMessages()
{
    // Loaded once into a local, because the hook may be removed between the test and the call.
    const XfPumpPendingMessagesHook hook = g_pumpHook.load(std::memory_order_acquire);
    return hook ? hook() : false;
}

XfPumpPendingMessagesHook XfSetPumpPendingMessagesHook(XfPumpPendingMessagesHook hook)
{
    return g_pumpHook.exchange(hook, std::memory_order_acq_rel);
}

XfNotification::XfNotification(const XpSharedPtr<XfDocument>& target, const XpSharedPtr<XfObject>& sender, int id,
                               const XpSharedPtr<XfObject>& data, bool prompt, bool broadcast)
    : m_target(target), m_sender(sender), m_id(id), m_data(data), m_prompt(prompt), m_broadcast(broadcast)
{
    if (prompt)
        m_replySemaphore = std::make_unique<XpSemaphore>(0, -1);
}

XfNotification::~XfNotification() = default;

XpResult XfNotification::SetHandled(bool handled)
{
    m_handled.store(handled, std::memory_order_release);
    return XP_OK;
}

XpResult XfNotification::SetCancelled()
{
    m_cancelled.store(true, std::memory_order_release);
    return XP_OK;
}

XpResult XfNotification::SetReply(int value)
{
    // The value goes in before the flag, so a thread that sees IsReplied true does not read the
    // initial 0.
    m_reply.store(value, std::memory_order_release);
    m_replied.store(true, std::memory_order_release);
    if (m_replySemaphore)
        // Releasing a semaphore cannot fail.
        XpIgnoreResult(m_replySemaphore->Unlock());
    return XP_OK;
}

XpResult XfNotification::WaitForReply(int timeoutSeconds)
{
    if (!m_replySemaphore)
        return XP_E_FILE;
    if (timeoutSeconds != -1)
        return m_replySemaphore->Lock(timeoutSeconds);
    // Without a user interface there is nothing to dispatch while waiting.
    if (!g_pumpHook.load(std::memory_order_acquire))
        return m_replySemaphore->Lock(-1);
    XpResult result = m_replySemaphore->Lock(0);
    // Ends on a reply or on any error other than a timeout.
    while (result == XP_E_TIMEOUT) {
        PumpPendingMessages();
        XpThread::Sleep(kReplyPollMilliseconds);
        result = m_replySemaphore->Lock(0);
    }
    return result;
}

XfNotificationProgress::XfNotificationProgress(const XpSharedPtr<XfDocument>& target,
                                               const XpSharedPtr<XfObject>& sender, int id,
                                               const XpSharedPtr<XfObject>& data)
    : XfNotification(target, sender, id, data, false, true), m_startTime(GetTime64Now())
{
}

int64_t XfNotificationProgress::GetElapsedSeconds() const
{
    return GetTime64Now() - m_startTime;
}

int64_t XfNotificationProgress::GetRemainingSeconds() const
{
    return RemainingSeconds(GetPercent(), GetElapsedSeconds());
}

int64_t XfNotificationProgress::RemainingSeconds(int percent, int64_t elapsedSeconds)
{
    if (percent == 0)
        return -1;
    // Multiplying first keeps the precision: 25 percent after 30 seconds gives 75 * 30 / 25 = 90,
    // where dividing first would give 75.
    return (100 - static_cast<int64_t>(percent)) * elapsedSeconds / percent;
}
