/*
 * Feeds notifications to XfViewProgress and XfView and checks the percent, the phase, the handled
 * flag and what reaches the view's plug. Most tests call OnNotify directly, so the results can be
 * read as soon as the call returns; the ones that install an XfApplication post through its
 * notification manager and must wait for delivery first. A PlugRecord stands behind the plug
 * callbacks and logs what arrives, while small factories build the notifications. A record has to
 * outlive its attachment to a view, so it is declared before the view and detached at the end of
 * the test.
 */
#include "importer/framework/XfApplication.h"
#include "importer/framework/XfView.h"
#include "importer/framework/XfNotificationWithPrompt.h"
#include "FrameworkTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// What a view's plug received.
struct PlugRecord
{
    // Guards the fields during callbacks. The tests read them without it, after the direct
    // OnNotify calls have returned on the same thread.
    std::mutex mutex;
    std::vector<int> ids;
    // Keeps references, so that a test can still look at the data a forwarded notification carries
    // after the delivery is over.
    std::vector<XpSharedPtr<XfNotification>> notifications;
    int refreshes = 0;
    // What OnNotify returns to the plug's caller: true says the notification was dealt with, which
    // XfView turns into the handled flag.
    bool answer = false;

    static bool OnNotify(XpSharedPtr<XfNotification> n, void* user)
    {
        auto* record = static_cast<PlugRecord*>(user);
        std::lock_guard<std::mutex> lock(record->mutex);
        record->ids.push_back(n->GetId());
        record->notifications.push_back(n);
        return record->answer;
    }
    static int OnRefresh(void* user)
    {
        auto* record = static_cast<PlugRecord*>(user);
        std::lock_guard<std::mutex> lock(record->mutex);
        return ++record->refreshes;
    }
    // The record passes itself as the user pointer, so it must stay at the same address until the
    // callbacks are replaced.
    void Attach(XfUIPlug& plug) { plug.SetCallbacks(&OnNotify, &OnRefresh, this); }
};

XpSharedPtr<XfNotification> Progress(int id, int percent)
{
    // Held by its own type until the percent is set, because the shared pointer returned is to the
    // base class.
    auto* progress =
        new XfNotificationProgress(XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), id, XpSharedPtr<XfObject>());
    progress->SetPercent(percent);
    return XpSharedPtr<XfNotification>(progress);
}

XpSharedPtr<XfNotification> Completion(int id)
{
    return MakeInternal(id, false, true);
}

// A prompt without a document. Given a step's completion id, it shows that the id alone is not
// enough to end a step.
XpSharedPtr<XfNotification> Question(int id)
{
    return XpSharedPtr<XfNotification>(
        new XfNotificationInformation(XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), id, XpSharedPtr<XfObject>()));
}

// Step i (from 0) has progress id 10 * (i + 1) and completion id 10 * (i + 1) + 1.
std::vector<XfViewStep> Steps(std::initializer_list<double> weights)
{
    std::vector<XfViewStep> steps;
    // Counts from 1 so that no step gets id 0: weights {1, 1, 2} become {10, 11, 1}, {20, 21, 1}
    // and {30, 31, 2}.
    int n = 1;
    for (double weight : weights) {
        steps.push_back({10 * n, 10 * n + 1, weight});
        ++n;
    }
    return steps;
}

// Each row replays its events on a fresh view. The percent is the finished weight plus the current
// step's share, over the total weight, spread over the phases. With weights 1, 1, 2, two steps
// done and the third at 50 %, that is (1 + 1 + 0.5 * 2) / 4 = 75 %. With two phases, a finished
// first phase counts for 100 / 2 = 50 %.
TEST(XfViewProgress, WorkedExamples)
{
    struct Row
    {
        const char* rule;
        std::vector<XfViewStep> steps;
        int phases;
        std::vector<XpSharedPtr<XfNotification>> events;
        double percent;
        // The ids the plug gets, in order: 20024 for a step that ends before the last one, 20025
        // for a phase that ends with another to come, 20026 for the end of the last phase.
        std::vector<int> plugIds;
        // Whether the last event alone ended up handled. A step's progress id counts as handled
        // even when it moves nothing; an unknown id or a prompt does not.
        bool lastHandled;
    };
    const std::vector<Row> rows = {
        {"weights 1,1,2: 50 % of step index 2", Steps({1, 1, 2}), 1, {Completion(11), Completion(21), Progress(30, 50)}, 75.0, {20024, 20024}, true},
        {"weights 1,1,2: 50 % of step index 1", Steps({1, 1, 2}), 1, {Completion(11), Progress(20, 50)}, 37.5, {20024}, true},
        {"three equal steps: one done", Steps({1, 1, 1}), 1, {Completion(11)}, 100.0 / 3, {20024}, true},
        {"three equal steps: half of the second", Steps({1, 1, 1}), 1, {Completion(11), Progress(20, 50)}, 50.0, {20024}, true},
        {"three equal steps: all done", Steps({1, 1, 1}), 1, {Completion(11), Completion(21), Completion(31)}, 100.0, {20024, 20024, 20026}, true},
        {"two phases: the first ends", Steps({1, 1}), 2, {Completion(11), Completion(21)}, 50.0, {20024, 20025}, true},
        {"two phases: both end", Steps({1, 1}), 2, {Completion(11), Completion(21), Completion(11), Completion(21)}, 100.0, {20024, 20025, 20024, 20026}, true},
        {"the last step's completion ends the phase", Steps({1, 1, 1}), 1, {Completion(31)}, 100.0, {20026}, true},
        {"another step's progress id changes nothing", Steps({1, 1}), 1, {Progress(20, 50)}, 0.0, {}, true},
        {"a prompt never ends a step", Steps({1, 1}), 1, {Question(11)}, 0.0, {}, false},
        {"nothing moves once done", Steps({1}), 1, {Completion(11), Completion(11), Progress(10, 50)}, 100.0, {20026}, true},
        {"weights adding up to 0 give 0 %", Steps({0, 0}), 1, {Progress(10, 50)}, 0.0, {}, true},
        {"an unknown id is left alone", Steps({1}), 1, {Completion(5)}, 0.0, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        PlugRecord record;
        XfViewProgress view;
        record.Attach(view);
        view.SetSteps(row.steps.data(), static_cast<int>(row.steps.size()));
        view.SetPhaseCount(row.phases);
        view.Start(false);
        for (const XpSharedPtr<XfNotification>& event : row.events)
            view.OnNotify(event);
        // Compared with a tolerance because a value such as 100.0 / 3 has no exact double.
        EXPECT_NEAR(view.GetPercent(), row.percent, 1e-9);
        EXPECT_EQ(record.ids, row.plugIds);
        EXPECT_EQ(row.events.back()->IsHandled(), row.lastHandled);
        // Derived from the expected plug ids, so the rows need no column for it. The empty check
        // has to come first, as back() on an empty vector is undefined.
        const bool done = !row.plugIds.empty() && row.plugIds.back() == XfIdProgressDone;
        // A timeout of 0 asks for the state without blocking, so a view that is not done answers
        // XP_E_TIMEOUT at once.
        EXPECT_EQ(view.WaitUntilDone(0), done ? XP_OK : XP_E_TIMEOUT);
        EXPECT_EQ(view.IsStarted(), !done);
        view.SetCallbacks(nullptr, nullptr, nullptr);
    }
}

TEST(XfViewProgress, ProgressRefreshesOnlyWhileStartedAndCarriesTheCancel)
{
    PlugRecord record;
    XfViewProgress view;
    record.Attach(view);
    const std::vector<XfViewStep> steps = Steps({1});
    view.SetSteps(steps.data(), 1);

    XpSharedPtr<XfNotification> before = Progress(10, 50);
    view.OnNotify(before); // not started: counted for nothing, but handled
    EXPECT_EQ(view.GetPercent(), 0.0);
    EXPECT_TRUE(before->IsHandled());
    EXPECT_EQ(record.refreshes, 0);

    view.Start(false);
    view.OnNotify(Progress(10, 40));
    EXPECT_NEAR(view.GetPercent(), 40.0, 1e-9);
    // One refresh, not two: the report sent before Start asked the plug for nothing.
    EXPECT_EQ(record.refreshes, 1);

    view.Cancel();
    EXPECT_TRUE(view.IsCancelled());
    EXPECT_FALSE(view.IsStarted());
    // Starting again does not clear the cancel, so a report that arrives after the restart still
    // comes back cancelled.
    view.Start(false);
    XpSharedPtr<XfNotification> after = Progress(10, 60);
    view.OnNotify(after);
    EXPECT_TRUE(after->IsCancelled()); // tells the poster to stop
    view.SetCallbacks(nullptr, nullptr, nullptr);
}

// The estimate scales the elapsed seconds by what is left over what is done: 25 % after 30 s gives
// 30 * 75 / 25 = 90 s. A percent of 0 or less has no estimate and gives -1, while 100 % gives 1
// rather than 0.
TEST(XfViewProgress, RemainingTime)
{
    EXPECT_EQ(XfViewProgress::RemainingSeconds(25.0, 30), 90);
    EXPECT_EQ(XfViewProgress::RemainingSeconds(0.0, 30), -1);
    EXPECT_EQ(XfViewProgress::RemainingSeconds(-1.0, 30), -1);
    EXPECT_EQ(XfViewProgress::RemainingSeconds(100.0, 30), 1);
    EXPECT_EQ(XfViewProgress::RemainingSeconds(40.0, 10), 15);
    EXPECT_EQ(XfViewProgress::RemainingSeconds(75.0, 10), 3); // 3.33 truncated
    // Minutes round up, so 61 s is shown as 2, and zero or negative seconds give -1.
    const struct
    {
        int64_t seconds;
        int64_t minutes;
    } minutes[] = {{-1, -1}, {0, -1}, {1, 1}, {59, 1}, {60, 1}, {61, 2}, {120, 2}, {121, 3}};
    for (const auto& row : minutes)
        EXPECT_EQ(XfViewProgress::RemainingMinutes(row.seconds), row.minutes) << row.seconds;

    XfViewProgress view;
    EXPECT_EQ(view.GetRemainingSeconds(), -1);
    EXPECT_EQ(view.GetRemainingMinutes(), -1);
}

TEST(XfViewProgress, StepProgressIds)
{
    XfViewProgress view;
    const std::vector<XfViewStep> steps = Steps({1, 2});
    // A null pointer gives no steps whatever the count says.
    view.SetSteps(nullptr, 5); // nothing
    EXPECT_EQ(view.GetStepProgressId(0), -1);
    view.SetSteps(steps.data(), 2);
    EXPECT_EQ(view.GetStepProgressId(-1), -1);
    EXPECT_EQ(view.GetStepProgressId(0), 10);
    EXPECT_EQ(view.GetStepProgressId(1), 20);
    EXPECT_EQ(view.GetStepProgressId(2), -1);
    // A negative count also leaves the view without steps, and drops the two set before.
    view.SetSteps(steps.data(), -3);
    EXPECT_EQ(view.GetStepProgressId(0), -1);
}

TEST(XfViewProgress, ViewIdsStopAndMessages)
{
    PlugRecord record;
    XfViewProgress view;
    record.Attach(view);
    // The same number as the id of the kind notifications below, which is how the view knows them
    // as its own.
    view.SetViewId(77);
    view.Start(false);

    XpSharedPtr<XfNotification> kind4(new KindNotification(4, 77));
    view.OnNotify(kind4);
    EXPECT_TRUE(view.HasForwardedKind4());
    EXPECT_FALSE(kind4->IsHandled());
    XpSharedPtr<XfNotification> kind3(new KindNotification(3, 77));
    view.OnNotify(kind3);
    XpSharedPtr<XfNotification> kind6(new KindNotification(6, 77));
    view.OnNotify(kind6);
    // Kind 4 arrives as 20029 and kind 3 as 20030; kind 6 reaches the plug not at all. This is an
    // ASSERT because the next lines index the recorded notifications.
    ASSERT_EQ(record.ids, (std::vector<int>{20029, 20030}));
    // The plug gets a new notification that carries the original as its data, not the original
    // itself.
    EXPECT_EQ(record.notifications[0]->GetData().Get(), kind4.Get());
    EXPECT_EQ(record.notifications[1]->GetData().Get(), kind3.Get());

    XpSharedPtr<XfNotification> finished = Completion(VfIdImportFinished);
    XpSharedPtr<XfNotification> message = MakeInternal(XfIdViewMessage, false, false);
    XpSharedPtr<XfNotification> stop = MakeInternal(XfIdProgressStop, false, false);
    view.OnNotify(finished);
    view.OnNotify(message);
    view.OnNotify(stop);
    EXPECT_EQ(record.ids, (std::vector<int>{20029, 20030, 20028, 20031, 20033}));
    EXPECT_TRUE(finished->IsHandled());
    EXPECT_TRUE(message->IsHandled());
    // The stop request ends the view's run and is passed on as 20033, yet stays unhandled, unlike
    // the two before it.
    EXPECT_FALSE(stop->IsHandled());
    EXPECT_FALSE(view.IsStarted());
    view.SetCallbacks(nullptr, nullptr, nullptr);
}

TEST(XfViewProgress, OtherDocumentsAreLeftAlone)
{
    PlugRecord record;
    XfViewProgress view;
    record.Attach(view);
    const std::vector<XfViewStep> steps = Steps({1});
    view.SetSteps(steps.data(), 1);
    view.Start(false);
    XpSharedPtr<XfDocument> other(new XfDocument);
    // Id 11 would complete the only step, so the document is the one reason for the view to leave
    // it alone.
    XpSharedPtr<XfNotification> elsewhere(new KindNotification(0, 11, false, true, other));
    view.OnNotify(elsewhere);
    EXPECT_FALSE(elsewhere->IsHandled());
    EXPECT_EQ(view.GetPercent(), 0.0);

    // Bound to that document, the view takes it.
    view.SetDocument(other);
    view.OnNotify(elsewhere);
    EXPECT_TRUE(elsewhere->IsHandled());
    EXPECT_EQ(view.GetPercent(), 100.0);
    view.SetCallbacks(nullptr, nullptr, nullptr);
}

// Through the application's manager: a listening view announces itself,
// binds to a document and ends a phase on request; Cancel posts once.
TEST(XfViewProgress, ListeningAndCancelThroughTheManager)
{
    XfApplication application;
    XfScopedApplication installed(&application);
    XfNotificationManager& manager = application.GetNotificationManager();
    DrainObserver drain;
    manager.AddObserver(&drain);
    PlugRecord record;
    // On the heap because Close destroys the view.
    auto* view = new XfViewProgress;
    record.Attach(*view);
    const std::vector<XfViewStep> steps = Steps({1, 1});
    view->SetSteps(steps.data(), 2);
    view->SetPhaseCount(2);
    CallLog log;
    std::vector<int> seen;
    RecordingObserver watcher("w", log, [&](const XpSharedPtr<XfNotification>& n) { seen.push_back(n->GetId()); });
    manager.AddObserver(&watcher);

    view->Start(true);
    XpSharedPtr<XfDocument> document(new XfDocument);
    manager.Post(XpSharedPtr<XfNotification>(new KindNotification(0, XfIdSetDocument, false, true, document)));
    manager.Post(MakeInternal(XfIdProgressNextPhase, false, true));
    // Posts are delivered by the manager's dispatchers, so the view's state may be read only after
    // the drain.
    drain.Drain(manager);
    EXPECT_EQ(view->GetDocument().Get(), document.Get());
    // No step was completed here: the request alone ends the first of two phases, hence phase
    // index 1 and 50 %.
    EXPECT_EQ(view->GetPhase(), 1);
    EXPECT_NEAR(view->GetPercent(), 50.0, 1e-9);

    view->Cancel();
    view->Cancel();
    drain.Drain(manager);
    // The first id comes from Start(true), and the single cancelled id at the end shows that the
    // second Cancel posted nothing.
    EXPECT_EQ(seen, (std::vector<int>{XfIdProgressStarted, XfIdSetDocument, XfIdProgressNextPhase,
                                      XfIdProgressCancelled}));
    // Both observers live on this stack frame and must leave the manager before they are
    // destroyed.
    manager.RemoveObserver(&watcher);
    manager.RemoveObserver(&drain);
    view->Close();
}

TEST(XfViewProgress, DeliveredFromTheDispatchersUntilDone)
{
    XfApplication application;
    XfScopedApplication installed(&application);
    XfViewProgress view;
    const std::vector<XfViewStep> steps = Steps({1, 1, 1});
    view.SetSteps(steps.data(), 3);
    view.Start(false);
    for (int i = 1; i <= 3; ++i) {
        for (int percent = 0; percent <= 100; percent += 25)
            XfPostNotification(Progress(10 * i, percent));
        XfPostNotification(Completion(10 * i + 1));
    }
    // The removal question of a run comes through the prompt queue meanwhile.
    XpSharedPtr<XfNotification> question = Question(0);
    XfPostNotification(question);
    double last = 0.0;
    // Polls with a zero timeout, so the percent is read while deliveries are still under way; it
    // must stay within 0 to 100 at each reading.
    while (view.WaitUntilDone(0) != XP_OK) {
        const double percent = view.GetPercent();
        EXPECT_GE(percent, 0.0);
        EXPECT_LE(percent, 100.0);
        last = percent;
    }
    EXPECT_LE(last, 100.0);
    EXPECT_EQ(view.GetPercent(), 100.0);
    // The test never replies to the question itself, yet the wait must end with a reply.
    EXPECT_EQ(question->WaitForReply(-1), XP_OK);
}

TEST(XfView, PassesItsNotificationsToThePlug)
{
    PlugRecord record;
    XfView view;
    record.Attach(view);
    XpSharedPtr<XfNotification> everyone = MakeInternal(1, false, false);
    view.OnNotify(everyone);
    EXPECT_FALSE(everyone->IsHandled()); // the plug did not deal with it
    record.answer = true;
    view.OnNotify(everyone);
    EXPECT_TRUE(everyone->IsHandled());
    XpSharedPtr<XfNotification> elsewhere(new KindNotification(0, 2, false, false, XpSharedPtr<XfDocument>(new XfDocument)));
    view.OnNotify(elsewhere);
    // The notification bound to another document never reached the plug, so only the two
    // deliveries of id 1 are recorded.
    EXPECT_EQ(record.ids, (std::vector<int>{1, 1}));
    view.SetCallbacks(nullptr, nullptr, nullptr);
}

// A view closed from inside its own plug callback on a dispatcher goes after
// the pass; a view closed elsewhere goes at once.
TEST(XfView, CloseFromInsideADelivery)
{
    // Static because neither a local class nor a lambda without captures can use an automatic
    // local, and the callback has to convert to a plain function pointer.
    static std::atomic<int> destroyed{0};
    struct CountedView : XfView
    {
        ~CountedView() override { ++destroyed; }
    };
    XfApplication application;
    XfScopedApplication installed(&application);
    XfNotificationManager& manager = application.GetNotificationManager();
    DrainObserver drain;
    manager.AddObserver(&drain);

    auto* view = new CountedView;
    view->SetCallbacks(
        [](XpSharedPtr<XfNotification> n, void* user) {
            if (n->GetId() != 1)
                return false;
            static_cast<XfView*>(user)->Close();
            // Evaluated after Close has returned: true only if the view has not been destroyed
            // yet, which the handled flag then reports to the test.
            return destroyed.load() == 0;
        },
        nullptr, view);
    XpSharedPtr<XfNotification> notification = MakeInternal(1, false, true);
    manager.Post(notification);
    drain.Drain(manager);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(notification->IsHandled()); // the view was still there when its callback returned
    EXPECT_TRUE(manager.IsRemoved(view));

    auto* other = new CountedView;
    other->Close();
    // No drain is needed here: outside a delivery, Close destroys the view before it returns.
    EXPECT_EQ(destroyed, 2);
    manager.RemoveObserver(&drain);
}

} // namespace
