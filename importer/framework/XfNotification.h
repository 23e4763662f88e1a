#pragma once
// The one message type between the threads that work and the receivers that
// show their work.  A worker builds a notification, posts it to the
// application's notification manager and, for a prompt, waits for a
// receiver's reply.
//
// Flags and the reply are atomics: a receiver sets them on a dispatcher thread
// while the poster or another dispatcher reads them.

#include "importer/framework/XfObject.h"
#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/sync/XpComboSyncObject.h"

#include <atomic>
#include <cstdint>
#include <memory>

enum XfNotificationKind : int {
    XfNotificationKindInternal = 0,
    XfNotificationKindInformation = 1,
    XfNotificationKindProgress = 2,
    // 3 to 6 are reserved; receivers test for 3, 4 and 6.
};

enum XfNotificationId : int {
    XfIdDefault = 0,
    VfIdImportedFile = 2,
    VfIdDeletingSources = 3,
    XfIdSetDocument = 20001,
    XfIdProgressStep = 20024,
    XfIdProgressPhase = 20025,
    XfIdProgressDone = 20026,
    XfIdProgressCancelled = 20027,
    VfIdImportFinished = 20028,
    XfIdForwardedKind4 = 20029,
    XfIdForwardedKind3 = 20030,
    XfIdViewMessage = 20031,
    XfIdProgressStarted = 20032,
    XfIdProgressStop = 20033,
    XfIdProgressNextPhase = 20034,
};

class XfNotification : public XfObject
{
public:
    ~XfNotification() override;

    virtual int GetKind() const = 0;

    int GetId() const { return m_id; }
    bool IsPrompt() const { return m_prompt; }
    bool IsBroadcast() const { return m_broadcast; }
    bool IsHandled() const { return m_handled.load(std::memory_order_acquire); }
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    bool IsReplied() const { return m_replied.load(std::memory_order_acquire); }
    int GetReply() const { return m_reply.load(std::memory_order_acquire); }

    XpSharedPtr<XfDocument> GetTarget() const { return m_target; }
    XpSharedPtr<XfObject> GetSender() const { return m_sender; }
    XpSharedPtr<XfObject> GetData() const { return m_data; }

    [[nodiscard]] XpResult SetHandled(bool handled);
    // Tells the poster to stop.
    [[nodiscard]] XpResult SetCancelled();
    // Stores the reply and, for a prompt, wakes its poster; a reply given
    // before the poster waits is kept by the semaphore's count.
    [[nodiscard]] XpResult SetReply(int value);
    // 0x8100 when this is not a prompt.  A finite timeout (seconds) answers
    // 0 once a reply exists, 0x8201 when none came in time; -1 waits without
    // limit, dispatching the calling thread's framework messages meanwhile
    // (PumpPendingMessages).
    [[nodiscard]] XpResult WaitForReply(int timeoutSeconds);

protected:
    XfNotification(const XpSharedPtr<XfDocument>& target, const XpSharedPtr<XfObject>& sender, int id,
                   const XpSharedPtr<XfObject>& data, bool prompt, bool broadcast);

private:
    const XpSharedPtr<XfDocument> m_target;
    const XpSharedPtr<XfObject> m_sender;
    const int m_id;
    const XpSharedPtr<XfObject> m_data;
    const bool m_prompt;
    const bool m_broadcast;
    std::atomic<bool> m_handled{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_replied{false};
    std::atomic<int> m_reply{0};
    // Only prompts have one.
    std::unique_ptr<XpSemaphore> m_replySemaphore;
};

// Kind 0: a plain event, every flag given by the poster.
class XfNotificationInternal : public XfNotification
{
public:
    XfNotificationInternal(const XpSharedPtr<XfDocument>& target, const XpSharedPtr<XfObject>& sender, int id,
                           const XpSharedPtr<XfObject>& data, bool prompt, bool broadcast)
        : XfNotification(target, sender, id, data, prompt, broadcast)
    {
    }
    int GetKind() const override { return XfNotificationKindInternal; }
};

// Kind 2: the progress of one operation, a broadcast that is never a prompt.
class XfNotificationProgress : public XfNotification
{
public:
    XfNotificationProgress(const XpSharedPtr<XfDocument>& target, const XpSharedPtr<XfObject>& sender, int id,
                           const XpSharedPtr<XfObject>& data);
    int GetKind() const override { return XfNotificationKindProgress; }

    void SetPercent(int percent) { m_percent.store(percent, std::memory_order_release); }
    int GetPercent() const { return m_percent.load(std::memory_order_acquire); }
    // Seconds since construction.
    int64_t GetElapsedSeconds() const;
    // -1 while the percent is 0.
    int64_t GetRemainingSeconds() const;
    // The estimate from a percent and the seconds spent reaching it:
    // (100 - percent) * elapsed / percent, truncated; -1 at percent 0.
    static int64_t RemainingSeconds(int percent, int64_t elapsedSeconds);

private:
    std::atomic<int> m_percent{0};
    const int64_t m_startTime;
};

class IXfNotificationObserver
{
public:
    virtual ~IXfNotificationObserver() = default;
    // Runs on a dispatcher thread, possibly on both at once.
    virtual void OnNotify(XpSharedPtr<XfNotification> notification) = 0;
};

// Dispatches one pending framework message of the calling thread (the event
// types of WM_APP + 5000 to WM_APP + 5010); false when none was pending or no
// user interface has installed its hook.  The framework links no user
// interface: the user-interface layer installs the hook at start-up.
bool PumpPendingMessages();
using XfPumpPendingMessagesHook = bool (*)();
// Installs `hook` (null removes it) and returns the one installed before.
XfPumpPendingMessagesHook XfSetPumpPendingMessagesHook(XfPumpPendingMessagesHook hook);
