/*
 * Tests how posted notifications travel to registered observers, how a prompt gets its reply, and
 * a few value rules of the notification and data types. Delivery runs on other threads than the
 * poster's, so a test posts, waits on a drain, a latch, a semaphore or the prompt's reply, and
 * then compares the shared call log with one comma-separated string. Receivers are called newest
 * first, which is why registration order decides the expected strings. Observers may be added,
 * removed or deleted while a pass runs, and several tests do this from inside a receiver.
 */
#include "importer/framework/XfNotificationManager.h"
#include "importer/framework/XfNotificationWithPrompt.h"
#include "FrameworkTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>

namespace {

enum class Make { Plain,
                  Broadcast,
                  Progress,
                  Information };

XpSharedPtr<XfNotification> MakeNotification(Make make)
{
    switch (make) {
    case Make::Plain:
        // The arguments of MakeInternal are the id, then whether it is a prompt, then whether it
        // is a broadcast.
        return MakeInternal(1, false, false);
    case Make::Broadcast:
        return MakeInternal(1, false, true);
    case Make::Progress:
        return XpSharedPtr<XfNotification>(
            new XfNotificationProgress(XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), 1, XpSharedPtr<XfObject>()));
    case Make::Information:
        return XpSharedPtr<XfNotification>(new XfNotificationInformation(
            XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), 1, XpSharedPtr<XfObject>()));
    }
    return {};
}

// Three receivers registered A, B, C are called newest first; `handler` marks
// the notification handled (and answers a prompt).
TEST(XfNotificationManager, DeliveryOrderFollowsHandledAndBroadcast)
{
    struct Row
    {
        const char* rule;
        Make make;
        const char* handler; // "" for none
        const char* expected;
    };
    // In the row handled by B, C runs first and leaves the notification alone, B marks it handled,
    // and the pass ends before A, so the log reads C,B. The broadcast rows run on to A although C
    // has already handled the notification.
    const Row rows[] = {
        {"nobody handles: every receiver, newest first", Make::Plain, "", "C,B,A"},
        {"the first handles: it ends the pass", Make::Plain, "C", "C"},
        {"the second handles: the oldest is not called", Make::Plain, "B", "C,B"},
        {"a broadcast reaches all after handling", Make::Broadcast, "C", "C,B,A"},
        {"progress is a broadcast", Make::Progress, "C", "C,B,A"},
        {"a prompt reaches all after a reply", Make::Information, "C", "C,B,A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        CallLog log;
        DrainObserver drain;
        const std::string handler = row.handler;
        auto action = [&](const std::string& name) {
            // The name is copied because the parameter refers to a temporary string that is gone
            // once action returns; the other captures live as long as the loop body.
            return [&, name](const XpSharedPtr<XfNotification>& n) {
                if (name != handler)
                    return;
                EXPECT_EQ(XP_OK, n->SetHandled(true));
                if (n->IsPrompt()) {
                    // The reply 1 differs from the 2 that an unanswered prompt receives, so the
                    // check of GetReply below proves that the receiver's value came through.
                    EXPECT_EQ(XP_OK, n->SetReply(1));
                }
            };
        };
        RecordingObserver a("A", log, action("A"));
        RecordingObserver b("B", log, action("B"));
        RecordingObserver c("C", log, action("C"));
        // Declared after the observers and the log, so at the end of each row it is destroyed
        // before them.
        XfNotificationManager manager;
        // Being registered first, the drain observer comes after A, B and C in a pass, and a plain
        // notification that one of them handles ends before it.
        manager.AddObserver(&drain);
        manager.AddObserver(&a);
        manager.AddObserver(&b);
        manager.AddObserver(&c);

        XpSharedPtr<XfNotification> notification = MakeNotification(row.make);
        manager.Post(notification);
        drain.Drain(manager);
        EXPECT_EQ(log.Joined(), row.expected);
        if (notification->IsPrompt()) {
            EXPECT_EQ(notification->WaitForReply(-1), XP_OK);
            EXPECT_EQ(notification->GetReply(), 1);
        }
    }
}

TEST(XfNotificationManager, PlainNotificationsArriveInPostingOrder)
{
    CallLog log;
    DrainObserver drain;
    XfNotificationManager manager;
    manager.AddObserver(&drain);
    // The recorder logs its name before it runs the action, so each delivery leaves a pair such as
    // "n,1"; two swapped deliveries would show as swapped numbers.
    RecordingObserver recorder("n", log, [&](const XpSharedPtr<XfNotification>& n) {
        log.Add(std::to_string(n->GetId()));
    });
    manager.AddObserver(&recorder);
    for (int id = 1; id <= 5; ++id)
        manager.Post(MakeInternal(id, false, false));
    drain.Drain(manager);
    EXPECT_EQ(log.Joined(), "n,1,n,2,n,3,n,4,n,5");
}

TEST(XfNotificationManager, ObserverAddedDuringAPassWaitsForTheNextOne)
{
    CallLog log;
    DrainObserver drain;
    XfNotificationManager manager;
    RecordingObserver late("late", log);
    bool added = false;
    RecordingObserver adder("adder", log, [&](const XpSharedPtr<XfNotification>&) {
        // The second pass calls adder again. Without this flag it would register late a second
        // time, and the single removal at the end would leave one entry behind.
        if (!added)
            manager.AddObserver(&late);
        added = true;
    });
    RecordingObserver oldest("oldest", log);
    manager.AddObserver(&drain);
    manager.AddObserver(&oldest);
    manager.AddObserver(&adder);

    manager.Post(MakeInternal(1, false, true));
    drain.Drain(manager);
    EXPECT_EQ(log.Joined(), "adder,oldest");
    // The log keeps growing across passes, so it is emptied to let the second comparison show the
    // second pass alone.
    log.Clear();
    manager.Post(MakeInternal(1, false, true));
    drain.Drain(manager);
    EXPECT_EQ(log.Joined(), "late,adder,oldest");
    manager.RemoveObserver(&late);
}

TEST(XfNotificationManager, ObserverRemovedDuringAPassGetsNothingMoreFromIt)
{
    CallLog log;
    DrainObserver drain;
    XfNotificationManager manager;
    RecordingObserver victim("victim", log);
    // Registered last, remover runs first and takes victim out before its turn in the same
    // broadcast, so victim never gets into the log.
    RecordingObserver remover("remover", log, [&](const XpSharedPtr<XfNotification>&) {
        manager.RemoveObserver(&victim);
    });
    manager.AddObserver(&drain);
    manager.AddObserver(&victim);
    manager.AddObserver(&remover);

    manager.Post(MakeInternal(1, false, true));
    drain.Drain(manager);
    EXPECT_EQ(log.Joined(), "remover");
    EXPECT_TRUE(manager.IsRemoved(&victim));
    EXPECT_FALSE(manager.IsRemoved(&remover));
}

// Each registration is an entry of its own: two give two calls per broadcast, one removal leaves
// one call, and IsRemoved turns true only when the last entry is gone.
TEST(XfNotificationManager, RegisteringTwiceListsTwiceAndRemovalTakesOneEntry)
{
    CallLog log;
    DrainObserver drain;
    XfNotificationManager manager;
    RecordingObserver twice("twice", log);
    manager.AddObserver(&drain);
    manager.AddObserver(&twice);
    manager.AddObserver(&twice);
    manager.Post(MakeInternal(1, false, true));
    drain.Drain(manager);
    EXPECT_EQ(log.Joined(), "twice,twice");

    log.Clear();
    manager.RemoveObserver(&twice);
    EXPECT_FALSE(manager.IsRemoved(&twice));
    manager.Post(MakeInternal(1, false, true));
    drain.Drain(manager);
    EXPECT_EQ(log.Joined(), "twice");
    manager.RemoveObserver(&twice);
    EXPECT_TRUE(manager.IsRemoved(&twice));
    manager.RemoveObserver(&twice); // not registered: nothing happens
}

// The removing thread deletes the observer as soon as RemoveObserver returns;
// the observer keeps using its own members until it sees itself removed.  If
// the removal did not wait for the call in flight, the sanitizers would see
// a use after free.
TEST(XfNotificationManager, RemoveObserverWaitsForTheCallInFlight)
{
    struct SlowObserver : IXfNotificationObserver
    {
        XfNotificationManager* manager = nullptr;
        std::latch* entered = nullptr;
        std::atomic<bool> inside{false};
        int touched = 0;
        void OnNotify(XpSharedPtr<XfNotification>) override
        {
            inside = true;
            // The test thread starts the removal only after this signal; otherwise the observer
            // might be removed before its call began and there would be nothing to wait for.
            entered->count_down();
            // The observer must count as removed while RemoveObserver is still waiting. If
            // IsRemoved changed only after the call had returned, this loop and the removal would
            // wait for each other for ever.
            while (!manager->IsRemoved(this))
                std::this_thread::yield();
            for (int i = 0; i < 1000; ++i)
                ++touched;
            inside = false;
        }
    };

    XfNotificationManager manager;
    std::latch entered(1);
    auto* observer = new SlowObserver;
    // Both pointers are set before registration because OnNotify uses them without a check.
    observer->manager = &manager;
    observer->entered = &entered;
    manager.AddObserver(observer);

    manager.Post(MakeInternal(1, false, true));
    entered.wait();
    // Starts as true so that the test passes only if the remover thread has really stored false,
    // which it reads after RemoveObserver returns and before it deletes the observer.
    std::atomic<bool> wasInside{true};
    std::thread remover([&] {
        manager.RemoveObserver(observer);
        wasInside = observer->inside.load();
        delete observer;
    });
    remover.join();
    EXPECT_FALSE(wasInside);

    // Later notifications never reach the deleted observer.
    DrainObserver drain;
    manager.AddObserver(&drain);
    manager.Post(MakeInternal(1, false, true));
    drain.Drain(manager);
}

// An observer that removes itself from inside its own call does not wait for
// that call.
TEST(XfNotificationManager, RemoveObserverFromItsOwnCallReturns)
{
    CallLog log;
    DrainObserver drain;
    XfNotificationManager manager;
    RecordingObserver* self = nullptr;
    RecordingObserver observer("self", log, [&](const XpSharedPtr<XfNotification>&) {
        // The lambda holds a reference to self, so it sees the address assigned after construction
        // but before the observer is registered.
        manager.RemoveObserver(self);
    });
    self = &observer;
    manager.AddObserver(&drain);
    manager.AddObserver(&observer);
    manager.Post(MakeInternal(1, false, true));
    // The second broadcast shows that the removal took effect: the log still holds a single
    // "self".
    manager.Post(MakeInternal(2, false, true));
    drain.Drain(manager);
    EXPECT_EQ(log.Joined(), "self");
}

TEST(XfNotificationManager, DeleteObserverFromInsideOnNotifyIsDeferredToTheEndOfThePass)
{
    struct Counted : IXfNotificationObserver
    {
        std::atomic<int>* destroyed = nullptr;
        std::binary_semaphore* gone = nullptr;
        std::function<void()> action;
        ~Counted() override
        {
            // The count goes up before the semaphore is released, so a thread woken by gone
            // already sees the new value.
            ++*destroyed;
            if (gone)
                gone->release();
        }
        void OnNotify(XpSharedPtr<XfNotification> n) override
        {
            // The sentinel id never triggers the action, and neither does an empty one: calling an
            // empty std::function would throw.
            if (n->GetId() != kSentinelId && action)
                action();
        }
    };

    CallLog log;
    DrainObserver drain;
    XfNotificationManager manager;
    std::atomic<int> destroyed{0};
    std::binary_semaphore gone(0);
    // Registered before doomed, so it is called after it in the same pass and can look at the
    // count between the deletion request and the end of the pass.
    RecordingObserver older("older", log, [&](const XpSharedPtr<XfNotification>&) {
        // The deletion waits until the pass has ended.
        log.Add(destroyed == 0 ? "still-alive" : "already-deleted");
    });
    auto* doomed = new Counted;
    doomed->destroyed = &destroyed;
    doomed->gone = &gone;
    doomed->action = [&] {
        manager.DeleteObserver(doomed);
        // This line runs inside a function object that is a member of the observer being deleted,
        // so it relies on DeleteObserver leaving the object alive until the call is over.
        log.Add("deleted-self");
    };
    manager.AddObserver(&drain);
    manager.AddObserver(&older);
    manager.AddObserver(doomed);

    manager.Post(MakeInternal(1, false, true));
    // Waits for the destructor, which runs at the end of the pass, so the entries of older are in
    // the log by then.
    gone.acquire();
    EXPECT_EQ(log.Joined(), "deleted-self,older,still-alive");
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(manager.IsRemoved(doomed));
    manager.Post(MakeInternal(2, false, true));
    drain.Drain(manager);

    // Outside any delivery the deletion is immediate.
    XfNotificationManager quiet;
    auto* direct = new Counted;
    direct->destroyed = &destroyed;
    quiet.AddObserver(direct);
    // Nothing was ever posted to this manager, so no pass can be running and the count must be 2
    // as soon as the call returns, without any wait.
    quiet.DeleteObserver(direct);
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(quiet.IsRemoved(direct));
}

TEST(XfNotificationManager, PromptAnsweredByAReceiver)
{
    XfNotificationManager manager;
    CallLog log;
    RecordingObserver answering("answering", log, [](const XpSharedPtr<XfNotification>& n) { EXPECT_EQ(XP_OK, n->SetReply(1)); });
    manager.AddObserver(&answering);
    XpSharedPtr<XfNotification> prompt = MakeNotification(Make::Information);
    manager.Post(prompt);
    // No drain is needed here: the wait for the reply is what brings the two threads together.
    EXPECT_EQ(prompt->WaitForReply(-1), XP_OK);
    EXPECT_TRUE(prompt->IsReplied());
    EXPECT_EQ(prompt->GetReply(), 1);
    manager.RemoveObserver(&answering);
}

TEST(XfNotificationManager, PromptAnsweredBeforeThePosterWaits)
{
    XfNotificationManager manager;
    std::latch answered(1);
    CallLog log;
    RecordingObserver answering("answering", log, [&](const XpSharedPtr<XfNotification>& n) {
        EXPECT_EQ(XP_OK, n->SetReply(1));
        answered.count_down();
    });
    manager.AddObserver(&answering);
    XpSharedPtr<XfNotification> prompt = MakeNotification(Make::Information);
    manager.Post(prompt);
    // Once the latch opens the reply has been set, so a wait of 0 must succeed at once. An
    // unanswered prompt would give 0x8201 instead.
    answered.wait();
    EXPECT_EQ(prompt->WaitForReply(0), XP_OK);
    EXPECT_EQ(prompt->GetReply(), 1);
    manager.RemoveObserver(&answering);
}

TEST(XfNotificationManager, PromptNobodyAnswersIsAnsweredCancel)
{
    XfNotificationManager manager;
    CallLog log;
    RecordingObserver silent("silent", log);
    manager.AddObserver(&silent);
    XpSharedPtr<XfNotification> prompt = MakeNotification(Make::Information);
    manager.Post(prompt);
    EXPECT_EQ(prompt->WaitForReply(-1), XP_OK);
    // The receiver was called but gave no reply, so the prompt ends with 2, the Cancel value, and
    // the poster is not left waiting.
    EXPECT_EQ(prompt->GetReply(), 2);
    EXPECT_EQ(log.Joined(), "silent");
    manager.RemoveObserver(&silent);
}

TEST(XfNotificationManager, PromptWithoutDispatcherIsAnsweredCancelAtOnce)
{
    // With these arguments the manager has no prompt dispatcher, so a posted prompt reaches no
    // receiver and must still end with reply 2.
    XfNotificationManager manager(true, false);
    EXPECT_FALSE(manager.HasPromptDispatcher());
    XpSharedPtr<XfNotification> prompt = MakeNotification(Make::Information);
    manager.Post(prompt);
    EXPECT_EQ(prompt->WaitForReply(-1), XP_OK);
    EXPECT_EQ(prompt->GetReply(), 2);
}

// Both dispatchers are held inside a call until the manager stops; what was
// queued behind them is released undelivered, and the queued prompt's poster
// gets Cancel instead of waiting for ever.
TEST(XfNotificationManager, StoppingDropsQueuedNotificationsAndAnswersQueuedPrompts)
{
    CallLog log;
    // One count for each dispatcher: id 1 occupies the one for broadcasts, id 2 the one for
    // prompts.
    std::latch bothInside(2);
    auto manager = std::make_unique<XfNotificationManager>();
    // The blocker needs this copy because unique_ptr clears its own pointer before it deletes the
    // manager, so manager.get() would give null while the destructor runs.
    XfNotificationManager* raw = manager.get();
    RecordingObserver blocker("blocker", log, [&](const XpSharedPtr<XfNotification>& n) {
        log.Add("id" + std::to_string(n->GetId()));
        bothInside.count_down();
        while (!raw->IsStopping())
            std::this_thread::yield();
    });
    manager->AddObserver(&blocker);

    manager->Post(MakeInternal(1, false, true));
    XpSharedPtr<XfNotification> first = MakeInternal(2, true, false);
    manager->Post(first);
    // Ids 3 and 4 are posted only when both dispatchers are busy, which guarantees that they stay
    // in the queue.
    bothInside.wait();
    manager->Post(MakeInternal(3, false, true));
    XpSharedPtr<XfNotification> queued = MakeInternal(4, true, false);
    manager->Post(queued);

    // The wait needs its own thread, since this one has to destroy the manager, and that is what
    // answers the queued prompt.
    std::thread poster([&] {
        EXPECT_EQ(queued->WaitForReply(-1), XP_OK);
        EXPECT_EQ(queued->GetReply(), 2);
    });
    manager.reset();
    poster.join();
    // Id 2 was delivered, but the blocker never replied to it, so it also ends with Cancel.
    EXPECT_EQ(first->GetReply(), 2);
    const std::string calls = log.Joined();
    // Ids 1 and 2 are logged from different threads in no fixed order, so the test searches for
    // the unwanted ids rather than comparing the whole string.
    EXPECT_EQ(calls.find("id3"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("id4"), std::string::npos) << calls;
}

TEST(XfNotification, WaitForReplyCodes)
{
    XpSharedPtr<XfNotification> plain = MakeInternal(1, false, false);
    // A notification that is no prompt refuses the wait with 0x8100 whatever the time limit, so
    // even -1 does not block.
    EXPECT_EQ(plain->WaitForReply(-1), 0x8100);
    EXPECT_EQ(plain->WaitForReply(0), 0x8100);

    XpSharedPtr<XfNotification> prompt = MakeInternal(1, true, false);
    EXPECT_EQ(prompt->WaitForReply(0), 0x8201);
    EXPECT_EQ(XP_OK, prompt->SetReply(7));
    EXPECT_EQ(XP_OK, prompt->SetReply(1)); // a later reply overwrites the value
    EXPECT_EQ(prompt->WaitForReply(-1), XP_OK);
    EXPECT_EQ(prompt->GetReply(), 1);
}

TEST(XfNotification, WaitForReplyPumpsTheInstalledHookWhileWaiting)
{
    // The hook is a lambda without captures, so it can reach the counter and the prompt only
    // through static variables.
    static std::atomic<int> pumped{0};
    static XpSharedPtr<XfNotification>* pending = nullptr;
    XpSharedPtr<XfNotification> prompt = MakeInternal(1, true, false);
    pending = &prompt;
    // The hook answers the prompt on its third call, as a dialog would.
    const XfPumpPendingMessagesHook previous = XfSetPumpPendingMessagesHook([] {
        if (++pumped == 3) {
            EXPECT_EQ(XP_OK, (*pending)->SetReply(1));
        }
        return true;
    });
    EXPECT_EQ(prompt->WaitForReply(-1), XP_OK);
    // Exactly three: the wait must end after the pump call that replied, without pumping again.
    EXPECT_EQ(pumped, 3);
    // The previous hook goes back before the prompt dies, since this one would otherwise keep a
    // pointer to a local variable.
    XfSetPumpPendingMessagesHook(previous);
    EXPECT_FALSE(PumpPendingMessages());
}

TEST(XfNotification, KindsAndFlagsAtConstruction)
{
    XpSharedPtr<XfNotification> progress = MakeNotification(Make::Progress);
    EXPECT_EQ(progress->GetKind(), 2);
    EXPECT_TRUE(progress->IsBroadcast());
    EXPECT_FALSE(progress->IsPrompt());
    XpSharedPtr<XfNotification> information = MakeNotification(Make::Information);
    EXPECT_EQ(information->GetKind(), 1);
    EXPECT_TRUE(information->IsPrompt());
    EXPECT_FALSE(information->IsBroadcast());
    XpSharedPtr<XfNotification> internal = MakeInternal(5, false, true);
    EXPECT_EQ(internal->GetKind(), 0);
    EXPECT_FALSE(internal->IsHandled() || internal->IsCancelled() || internal->IsReplied());
    EXPECT_EQ(internal->GetReply(), 0);
}

TEST(XfNotificationProgress, RemainingSeconds)
{
    EXPECT_EQ(XfNotificationProgress::RemainingSeconds(0, 30), -1);
    // The estimate is the percent left times the seconds so far, divided by the percent done: 75 *
    // 30 / 25 = 90. At 0 percent there is nothing to divide by, and the result is -1.
    EXPECT_EQ(XfNotificationProgress::RemainingSeconds(25, 30), 90);
    EXPECT_EQ(XfNotificationProgress::RemainingSeconds(30, 10), 23); // 70 * 10 / 30, truncated
    EXPECT_EQ(XfNotificationProgress::RemainingSeconds(100, 30), 0);
    auto* progress = new XfNotificationProgress(XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), 0,
                                                XpSharedPtr<XfObject>());
    // The holder owns the object; the raw pointer stays only to reach the members that the base
    // type lacks.
    XpSharedPtr<XfNotification> holder(progress);
    EXPECT_EQ(progress->GetRemainingSeconds(), -1);
    progress->SetPercent(40);
    EXPECT_EQ(progress->GetPercent(), 40);
}

TEST(XfObject, DataCarriesA32BitNumberAndPointersOwnOnlyWhenAsked)
{
    XfData<long> data(-5);
    // On platforms where long has 64 bits this holds only because GetValue returns a narrower type
    // than the template argument.
    static_assert(sizeof(data.GetValue()) == 4);
    EXPECT_EQ(data.GetValue(), -5);

    static int freed = 0;
    int value = 0;
    {
        // The deleters only count, so passing the address of a local variable does no harm. At the
        // closing brace just the owning pointer calls its deleter, which makes freed 1.
        XfPointer borrowed(&value, false, [](void*) { ++freed; });
        XfPointer owning(&value, true, [](void*) { ++freed; });
        EXPECT_EQ(borrowed.GetPointer(), &value);
    }
    EXPECT_EQ(freed, 1);
}

} // namespace
