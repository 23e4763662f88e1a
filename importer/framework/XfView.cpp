/*
 * Filters notifications from the application's manager by document and passes the relevant ones to
 * the plug. The progress view replaces that filter with its own: progress notifications move the
 * percentage inside the current step, while completion notifications reach Step, which advances to
 * the next step or phase and finally releases waiters. Steps, phase and step index are guarded by
 * m_lock, and the percentage and flags are atomics. The plug is called only after m_lock has been
 * released.
 */
#include "importer/framework/XfView.h"

#include "importer/framework/XfApplication.h"
#include "importer/framework/XfNotificationManager.h"
#include "platform/system/XpSystem.h"

XfView::XfView() : XfView(true)
{
}

XfView::XfView(bool registerNow) : m_manager(XfGetNotificationManager())
{
    if (registerNow)
        Register();
}

// A derived destructor has usually unregistered already; the flag is then false and this second
// call does nothing.
XfView::~XfView()
{
    Unregister();
}

void XfView::Register()
{
    // The exchange lets only one of several concurrent callers add the view. The manager is tested
    // first, so the flag stays false when there is none.
    if (m_manager && !m_registered.exchange(true))
        m_manager->AddObserver(this);
}

void XfView::Unregister()
{
    if (m_manager && m_registered.exchange(false))
        m_manager->RemoveObserver(this);
}

void XfView::SetDocument(XpSharedPtr<XfDocument> document)
{
    XpSingleLock lock(&m_documentLock);
    m_document = document;
}

XpSharedPtr<XfDocument> XfView::GetDocument() const
{
    // Copying a shared pointer while SetDocument replaces it would be a data race. The caller gets
    // its own reference, which keeps the document alive after the lock is released.
    XpSingleLock lock(&m_documentLock);
    return m_document;
}

bool XfView::IsForDocument(const XfNotification& notification) const
{
    return notification.GetTarget().Get() == GetDocument().Get();
}

void XfView::OnNotify(XpSharedPtr<XfNotification> notification)
{
    // An empty target addresses every view. It needs its own test, because IsForDocument would
    // reject it for a view that has a document.
    if (!notification->GetTarget().IsNull() && !IsForDocument(*notification))
        return;
    if (Notify(notification))
        // Marking a notification cannot fail.
        XpIgnoreResult(notification->SetHandled(true));
}

void XfView::Close()
{
    if (m_closing.exchange(true))
        return;
    // The callbacks go first because the manager may delete the view later than this call, and the
    // plug must not use them in between.
    SetCallbacks(nullptr, nullptr, nullptr);
    // A registered view leaves its deletion to the manager, which knows the deliveries in
    // progress. Both branches end the object, so it must have been created with new and must not
    // be touched after Close.
    if (m_manager && m_registered.load())
        m_manager->DeleteObserver(this);
    else
        delete this;
}

XpSharedPtr<XfNotification> XfView::MakeOwnNotification(int id, XpSharedPtr<XfObject> data) const
{
    // The sender does not own the view: receivers never follow it.
    XpSharedPtr<XfObject> sender(new XfPointer(const_cast<XfView*>(this), false));
    return XpSharedPtr<XfNotification>(new XfNotificationInternal(GetDocument(), sender, id, data, false, true));
}

// Passing false delays registration until this class is complete; during the base constructor a
// delivery would still run the base version of OnNotify.
XfViewProgress::XfViewProgress() : XfView(false), m_startTime(GetTime64Now())
{
    Register();
}

XfViewProgress::~XfViewProgress()
{
    // Leaving this to the base destructor would be too late: the lock, the steps and the event are
    // destroyed by then.
    Unregister();
}

void XfViewProgress::SetSteps(const XfViewStep* steps, int count)
{
    if (!steps)
        return;
    XpSingleLock lock(&m_lock);
    // A negative count gives an empty list, like zero. With no steps, each call of Step ends a
    // phase.
    m_steps.assign(steps, steps + (count > 0 ? count : 0));
    // Weights need not add up to 100, since they are divided by this sum: weights 1 and 3 get a
    // quarter and three quarters of a phase.
    m_totalWeight = 0.0;
    for (const XfViewStep& step : m_steps)
        m_totalWeight += step.weight;
}

void XfViewProgress::SetPhaseCount(int phaseCount)
{
    XpSingleLock lock(&m_lock);
    m_phaseCount = phaseCount;
}

int XfViewProgress::GetPhaseCount() const
{
    XpSingleLock lock(&m_lock);
    return m_phaseCount;
}

int XfViewProgress::GetPhase() const
{
    XpSingleLock lock(&m_lock);
    return m_phase;
}

int XfViewProgress::GetStepIndex() const
{
    XpSingleLock lock(&m_lock);
    return m_step;
}

int XfViewProgress::GetStepProgressId(int index) const
{
    XpSingleLock lock(&m_lock);
    if (index < 0 || index >= static_cast<int>(m_steps.size()))
        return -1;
    return m_steps[index].progressId;
}

void XfViewProgress::Start(bool listen)
{
    m_listening.store(listen, std::memory_order_release);
    m_started.store(true, std::memory_order_release);
    m_startTime.store(GetTime64Now(), std::memory_order_release);
    // A view that does not listen still counts progress, as OnProgress asks only whether it was
    // started.
    if (listen)
        XfPostNotification(MakeOwnNotification(XfIdProgressStarted, XpSharedPtr<XfObject>()));
}

void XfViewProgress::Deactivate()
{
    m_started.store(false, std::memory_order_release);
    m_listening.store(false, std::memory_order_release);
}

void XfViewProgress::Cancel()
{
    if (m_cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    Deactivate();
    XpSharedPtr<XfObject> viewId(new XfData<long>(m_viewId.load(std::memory_order_acquire)));
    XfPostNotification(MakeOwnNotification(XfIdProgressCancelled, viewId));
}

int64_t XfViewProgress::RemainingSeconds(double percent, int64_t elapsedSeconds)
{
    // Also keeps the division below from dividing by zero.
    if (percent <= 0.0)
        return -1;
    // The formula would give 0 here, which RemainingMinutes takes for no estimate. With 1 it
    // reports one minute.
    if (percent >= 100.0)
        return 1;
    // At 25 % after 30 seconds: 30 * (75 / 25) = 90 seconds left.
    return static_cast<int64_t>(static_cast<double>(elapsedSeconds) * ((100.0 - percent) / percent));
}

int64_t XfViewProgress::RemainingMinutes(int64_t remainingSeconds)
{
    if (remainingSeconds <= 0)
        return -1;
    // Adding 59 rounds up: 60 seconds give 1 minute, 61 give 2.
    return (remainingSeconds + 59) / 60;
}

int64_t XfViewProgress::GetRemainingSeconds() const
{
    const int64_t elapsed = GetTime64Now() - m_startTime.load(std::memory_order_acquire);
    return RemainingSeconds(GetPercent(), elapsed);
}

int64_t XfViewProgress::GetRemainingMinutes() const
{
    return RemainingMinutes(GetRemainingSeconds());
}

XpResult XfViewProgress::WaitUntilDone(int timeoutSeconds)
{
    return m_doneEvent.Lock(timeoutSeconds);
}

// Example with two phases, weights 1 and 3, second phase, second step at 50 %: base is 0.5, done
// 1, current 1.5, withinPhase 2.5 / 4 = 0.625, and the result (0.625 * 0.5 + 0.5) * 100 = 81.25.
void XfViewProgress::UpdatePercent(int stepPercent)
{
    const int stepCount = static_cast<int>(m_steps.size());
    const double base = static_cast<double>(m_phase) / m_phaseCount;
    double done = 0.0;
    for (int i = 0; i < m_step && i < stepCount; ++i)
        done += m_steps[i].weight;
    const double current = m_step < stepCount ? stepPercent * 0.01 * m_steps[m_step].weight : 0.0;
    // Weights that add up to nothing leave no share to the steps.
    const double withinPhase = m_totalWeight != 0.0 ? (done + current) / m_totalWeight : 0.0;
    m_percent.store((withinPhase * (1.0 / m_phaseCount) + base) * 100.0, std::memory_order_release);
}

// Two steps over two phases take four calls: second step, second phase, its second step, done.
// With endPhase the remaining steps of the phase are skipped.
void XfViewProgress::Step(bool endPhase)
{
    bool phaseEnded = false;
    bool done = false;
    {
        XpSingleLock lock(&m_lock);
        if (m_done)
            return;
        ++m_step;
        if (m_step >= static_cast<int>(m_steps.size()) || endPhase) {
            ++m_phase;
            m_step = 0;
            phaseEnded = true;
            if (m_phase >= m_phaseCount) {
                Deactivate();
                m_done = true;
                done = true;
            }
        }
        UpdatePercent(0);
        // Set outright, because phase divided by phase count exceeds 1 if the count was lowered
        // below the current phase.
        if (done)
            m_percent.store(100.0, std::memory_order_release);
    }
    // One call reports one event, the most far-reaching: the end of the last phase is told as
    // done, not also as a phase or step.
    const int id = done ? XfIdProgressDone : phaseEnded ? XfIdProgressPhase
                                                        : XfIdProgressStep;
    Notify(MakeOwnNotification(id, XpSharedPtr<XfObject>()));
    // Set after the plug was told, so a waiter wakes only once the done notification has been
    // passed on.
    if (done)
        m_doneEvent.SetState(true);
}

void XfViewProgress::OnNotify(XpSharedPtr<XfNotification> notification)
{
    const int id = notification->GetId();
    // Runs before the document test: a new document is taken over first, so the same notification
    // then counts as one for this view's document.
    if (IsListening()) {
        if (id == XfIdSetDocument) {
            SetDocument(notification->GetTarget());
            Notify(notification);
        } else if (id == XfIdProgressNextPhase) {
            Step(true);
        }
    }
    if (IsForDocument(*notification)) {
        if (notification->GetKind() == XfNotificationKindProgress)
            OnProgress(*notification);
        else
            OnOtherKind(notification);
    }
    // These two ids are taken whatever their target is, and whether or not the view listens.
    if (id == XfIdProgressStop) {
        Deactivate();
        Notify(notification);
    } else if (id == XfIdViewMessage) {
        Notify(notification);
        // Marking a notification cannot fail.
        XpIgnoreResult(notification->SetHandled(true));
    }
}

void XfViewProgress::OnProgress(XfNotification& notification)
{
    if (IsStarted()) {
        if (IsCancelled())
            // Marking a notification cannot fail.
            XpIgnoreResult(notification.SetCancelled());
        // Without the progress class there is no percentage to read, and the step counts as just
        // begun.
        const auto* progress = dynamic_cast<const XfNotificationProgress*>(&notification);
        bool moved = false;
        {
            XpSingleLock lock(&m_lock);
            if (!m_done && m_step < static_cast<int>(m_steps.size()) &&
                notification.GetId() == m_steps[m_step].progressId) {
                UpdatePercent(progress ? progress->GetPercent() : 0);
                moved = true;
            }
        }
        // Refresh runs outside the lock. The second test skips it if the view was stopped in the
        // meantime.
        if (moved && IsStarted())
            Refresh();
    }
    // Marking a notification cannot fail.
    XpIgnoreResult(notification.SetHandled(true));
}

void XfViewProgress::OnOtherKind(const XpSharedPtr<XfNotification>& notification)
{
    const int id = notification->GetId();
    // A prompt is a question, not the end of a piece of work.
    const bool mayComplete = !notification->IsPrompt();
    bool endsStep = false;
    bool endsPhase = false;
    {
        XpSingleLock lock(&m_lock);
        const int stepCount = static_cast<int>(m_steps.size());
        // The current step is tested first. On the last step both ids are the same, and
        // Step(false) ends the phase anyway by running off the list.
        if (mayComplete && m_step < stepCount && id == m_steps[m_step].completionId)
            endsStep = true;
        else if (mayComplete && stepCount > 0 && id == m_steps.back().completionId)
            endsPhase = true;
    }
    if (endsStep || endsPhase) {
        Step(endsPhase);
        // Marking a notification cannot fail.
        XpIgnoreResult(notification->SetHandled(true));
        return;
    }
    const int viewId = m_viewId.load(std::memory_order_acquire);
    // -1 means that no view id was set. Kinds 3 and 4 are passed on wrapped as data of an own
    // notification; other kinds with this id are dropped.
    if (viewId != -1 && id == viewId) {
        const int kind = notification->GetKind();
        if (kind == 4) {
            m_forwardedKind4.store(true, std::memory_order_release);
            Notify(MakeOwnNotification(XfIdForwardedKind4, notification));
        } else if (kind == 3) {
            Notify(MakeOwnNotification(XfIdForwardedKind3, notification));
        }
        return;
    }
    // Marked handled whatever the plug returns, unlike in the base view.
    if (id == VfIdImportFinished) {
        Notify(notification);
        // Marking a notification cannot fail.
        XpIgnoreResult(notification->SetHandled(true));
    }
}
