#pragma once
// Views: notification receivers bound to one document that pass what is meant
// for them to the user interface through their plug.  The progress view turns
// the notifications of a long operation into one overall percentage and an
// estimate of the time left: the operation is a list of weighted steps,
// repeated over one or more phases.

#include "importer/framework/XfNotification.h"
#include "importer/framework/XfUIPlug.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/sync/XpComboSyncObject.h"
#include "platform/sync/XpCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <vector>

class XfNotificationManager;

class XfView : public IXfNotificationObserver, public XfUIPlug
{
public:
    // Registers with the installed application's notification manager.
    XfView();
    // Unregisters first, so no delivery is running in the view while it goes.
    ~XfView() override;

    void SetDocument(XpSharedPtr<XfDocument> document);
    XpSharedPtr<XfDocument> GetDocument() const;

    // Notifications for every receiver or for this view's document go to the
    // plug; those the plug dealt with are marked handled.
    void OnNotify(XpSharedPtr<XfNotification> notification) override;
    // Drops the callbacks and deletes the view, after the delivery passes in
    // progress when called from inside one.  Only the first call counts.
    void Close();

protected:
    // For derived views, which register at the end of their own constructor
    // so that no delivery reaches a view still being built.
    explicit XfView(bool registerNow);
    void Register();
    // Idempotent; a derived view calls it first thing in its destructor.
    void Unregister();
    // The notification's target is the view's document (the same object; an
    // empty target matches a view without a document).
    bool IsForDocument(const XfNotification& notification) const;
    // A framework notification from this view to its own plug.
    XpSharedPtr<XfNotification> MakeOwnNotification(int id, XpSharedPtr<XfObject> data) const;

private:
    XfNotificationManager* const m_manager;
    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_closing{false};
    mutable XpCriticalSection m_documentLock;
    XpSharedPtr<XfDocument> m_document;
};

struct XfViewStep
{
    int progressId;
    int completionId;
    double weight;
};

// Progress notifications (kind 2) whose id is the current step's progress id
// move the percentage within the step; a notification with the current
// step's completion id ends the step, one with the last step's completion id
// ends the phase.  A prompt never ends a step.  The percentage and flags are
// atomics that the user interface reads without a lock.
class XfViewProgress : public XfView
{
public:
    XfViewProgress();
    ~XfViewProgress() override;

    // Nothing for null steps.  The phase, step and percent stay as they are.
    void SetSteps(const XfViewStep* steps, int count);
    void SetPhaseCount(int phaseCount);
    int GetPhaseCount() const;
    int GetPhase() const;
    int GetStepIndex() const;
    void SetViewId(int viewId) { m_viewId.store(viewId, std::memory_order_release); }
    // -1 outside the steps.
    int GetStepProgressId(int index) const;

    // Starts counting (and the clock); a listening view also takes ids 20001
    // and 20034, and announces itself with 20032.
    void Start(bool listen);
    void Deactivate();
    // Posts 20027 once, with the view id as data.
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    bool IsStarted() const { return m_started.load(std::memory_order_acquire); }
    bool IsListening() const { return m_listening.load(std::memory_order_acquire); }
    bool HasForwardedKind4() const { return m_forwardedKind4.load(std::memory_order_acquire); }
    double GetPercent() const { return m_percent.load(std::memory_order_acquire); }
    // -1 while nothing is known, 1 at 100 %.
    int64_t GetRemainingSeconds() const;
    // Whole minutes rounded up; -1 for an estimate of 0 seconds or none.
    int64_t GetRemainingMinutes() const;
    // 0 once the last phase has ended, 0x8201 on timeout (seconds).
    [[nodiscard]] XpResult WaitUntilDone(int timeoutSeconds);

    void OnNotify(XpSharedPtr<XfNotification> notification) override;

    // The estimate from a percentage and the whole seconds spent reaching
    // it: elapsed * ((100 - percent) / percent), truncated.
    static int64_t RemainingSeconds(double percent, int64_t elapsedSeconds);
    static int64_t RemainingMinutes(int64_t remainingSeconds);

private:
    // Under the lock.
    void UpdatePercent(int stepPercent);
    void Step(bool endPhase);
    void OnProgress(XfNotification& notification);
    void OnOtherKind(const XpSharedPtr<XfNotification>& notification);

    mutable XpCriticalSection m_lock;
    std::vector<XfViewStep> m_steps;
    double m_totalWeight = 0.0;
    int m_phaseCount = 1;
    int m_phase = 0;
    int m_step = 0;
    // The last phase has ended: further steps change nothing.
    bool m_done = false;

    std::atomic<double> m_percent{0.0};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_forwardedKind4{false};
    std::atomic<int> m_viewId{-1};
    std::atomic<int64_t> m_startTime;
    XpManualEvent m_doneEvent{false};
};
