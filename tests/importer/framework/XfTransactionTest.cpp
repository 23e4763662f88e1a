/*
 * Tests transactions, which gather pieces of work and report their common state, and thread groups
 * whose priority depends on which group is active. Fake pieces with fixed states and results write
 * their calls into one shared string, which shows how far StartAll and CancelAll got. Completion
 * is checked by calling CheckCompletion and watching what arrives at the application's
 * notification manager. The priority test uses groups with one waiting thread each, so that there
 * is a live thread whose priority can be read.
 */
#include "importer/framework/XfApplication.h"
#include "importer/framework/XfPriorityThreadGroup.h"
#include "importer/framework/XfTransaction.h"
#include "platform/sync/XpComboSyncObject.h"
#include "platform/thread/XpThread.h"
#include "FrameworkTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A piece of work in a given state that records the calls it gets.
class FakeObject : public XfTransactionObject
{
public:
    FakeObject(std::string name, std::string* calls, bool cancelled = false, bool done = false,
               XpResult startResult = XP_OK, XpResult cancelResult = XP_OK)
        : m_name(std::move(name)), m_calls(calls), m_cancelled(cancelled), m_done(done), m_startResult(startResult),
          m_cancelResult(cancelResult)
    {
    }
    XpResult Start() override
    {
        *m_calls += "start " + m_name + ";";
        // The call is recorded before the result is returned, so a piece that fails still appears
        // in the string.
        return m_startResult;
    }
    bool IsCancelled() override { return m_cancelled; }
    XpResult Cancel() override
    {
        *m_calls += "cancel " + m_name + ";";
        return m_cancelResult;
    }
    bool IsDone() override { return m_done; }

private:
    std::string m_name;
    // Not owned: pieces of one test share the caller's string, which keeps their calls in order
    // and must outlive them.
    std::string* m_calls;
    bool m_cancelled;
    bool m_done;
    XpResult m_startResult;
    XpResult m_cancelResult;
};

XpSharedPtr<XfTransactionObject> Piece(const char* name, std::string* calls, bool cancelled = false,
                                       bool done = false, XpResult start = XP_OK, XpResult cancel = XP_OK)
{
    return XpSharedPtr<XfTransactionObject>(new FakeObject(name, calls, cancelled, done, start, cancel));
}

TEST(XfTransaction, PercentAndStates)
{
    std::string calls;
    XfTransactionManager manager;
    XpSharedPtr<XfTransaction> empty = manager.Create(XpSharedPtr<XfDocument>());
    // Without pieces a transaction counts as 100 percent, all done and all cancelled at the same
    // time, and waiting for it succeeds at once.
    EXPECT_EQ(empty->GetPercent(), 100);
    EXPECT_TRUE(empty->AreAllDone());
    EXPECT_TRUE(empty->AreAllCancelled());
    EXPECT_TRUE(empty->CheckCompletion());
    EXPECT_EQ(empty->WaitUntilDone(0), XP_OK);
    EXPECT_EQ(empty->StartAll(), XP_OK);

    XpSharedPtr<XfTransaction> four = manager.Create(XpSharedPtr<XfDocument>());
    EXPECT_EQ(XP_OK, four->AddObject(Piece("a", &calls)));
    EXPECT_EQ(XP_OK, four->AddObject(Piece("b", &calls, true)));
    EXPECT_EQ(XP_OK, four->AddObject(Piece("c", &calls, false, true)));
    EXPECT_EQ(XP_OK, four->AddObject(Piece("d", &calls)));
    EXPECT_EQ(four->GetObjectCount(), 4);
    // Cancelled pieces count as finished here: b is cancelled and c is done, so 2 of 4 make 50.
    // The pieces a and d still keep the transaction from being complete.
    EXPECT_EQ(four->GetPercent(), 50);
    EXPECT_FALSE(four->AreAllDone());
    EXPECT_FALSE(four->CheckCompletion());
    // Valid indexes run from 0 to 3; one past the end gives a null pointer.
    EXPECT_TRUE(four->GetObjectAt(4).IsNull());
    EXPECT_FALSE(four->GetObjectAt(3).IsNull());
    EXPECT_EQ(four->WaitUntilDone(0), XP_E_TIMEOUT);
}

TEST(XfTransaction, StartAndCancelStopAtTheFirstFailure)
{
    std::string calls;
    XfTransactionManager manager;
    XpSharedPtr<XfTransaction> transaction = manager.Create(XpSharedPtr<XfDocument>());
    EXPECT_EQ(XP_OK, transaction->AddObject(Piece("a", &calls)));
    EXPECT_EQ(XP_OK, transaction->AddObject(Piece("b", &calls, true, false, XP_E_FAIL)));
    EXPECT_EQ(XP_OK, transaction->AddObject(Piece("c", &calls, false, false, XP_OK, XP_E_SYNC)));
    EXPECT_EQ(XP_OK, transaction->AddObject(Piece("d", &calls)));
    // StartAll does not skip the cancelled b. It starts a, gets the failure from b, returns it and
    // never reaches c or d.
    EXPECT_EQ(transaction->StartAll(), XP_E_FAIL);
    EXPECT_EQ(calls, "start a;start b;");
    calls.clear();
    // The cancelled one is passed over.
    EXPECT_EQ(transaction->CancelAll(), XP_E_SYNC);
    EXPECT_EQ(calls, "cancel a;cancel c;");
}

TEST(XfTransaction, CompletionIsPostedOnceAndNotForAllCancelled)
{
    XfApplication application;
    XfScopedApplication installed(&application);
    XfNotificationManager& notifications = application.GetNotificationManager();
    DrainObserver drain;
    notifications.AddObserver(&drain);
    CallLog log;
    RecordingObserver watcher("w", log, [&](const XpSharedPtr<XfNotification>& n) {
        log.Add(std::to_string(n->GetId()) + (n->IsBroadcast() ? " broadcast" : ""));
    });
    notifications.AddObserver(&watcher);

    std::string calls;
    XfTransactionManager& manager = application.GetTransactionManager();
    XpSharedPtr<XfTransaction> done = manager.Create(XpSharedPtr<XfDocument>());
    EXPECT_EQ(XP_OK, done->AddObject(Piece("a", &calls, false, true)));
    done->SetCompletionId(500);
    XpSharedPtr<XfTransaction> cancelled = manager.Create(XpSharedPtr<XfDocument>());
    // This piece is both cancelled and done. The transaction still counts as complete, but being
    // all cancelled outweighs being done and no notification is posted for 501.
    EXPECT_EQ(XP_OK, cancelled->AddObject(Piece("b", &calls, true, true)));
    cancelled->SetCompletionId(501);
    XpSharedPtr<XfTransaction> silent = manager.Create(XpSharedPtr<XfDocument>());
    EXPECT_EQ(XP_OK, silent->AddObject(Piece("c", &calls, false, true))); // no completion id

    EXPECT_TRUE(done->CheckCompletion());
    // The second call still answers true but must not post again, so the log holds 500 only once.
    EXPECT_TRUE(done->CheckCompletion());
    EXPECT_TRUE(cancelled->CheckCompletion());
    EXPECT_TRUE(silent->CheckCompletion());
    drain.Drain(notifications);
    EXPECT_EQ(log.Joined(), "w,500 broadcast");

    XpSharedPtr<XfTransaction> pending = manager.Create(XpSharedPtr<XfDocument>());
    EXPECT_EQ(XP_OK, pending->AddObject(Piece("d", &calls)));
    manager.RemoveCompleted();
    // Done and cancelled transactions both leave the manager, while the pending one stays. The
    // local pointers keep the removed ones alive, so their ids can still be asked for.
    EXPECT_TRUE(manager.Find(done->GetId()).IsNull());
    EXPECT_TRUE(manager.Find(cancelled->GetId()).IsNull());
    EXPECT_EQ(manager.Find(pending->GetId()).Get(), pending.Get());
    // The observers are destroyed before the application, which was declared first, so they are
    // taken out while they still exist.
    notifications.RemoveObserver(&watcher);
    notifications.RemoveObserver(&drain);
}

TEST(XfTransactionManager, IdsFindAndRemove)
{
    XfTransactionManager manager;
    XpSharedPtr<XfDocument> document(new XfDocument);
    XpSharedPtr<XfTransaction> first = manager.Create(document);
    XpSharedPtr<XfTransaction> second = manager.Create(XpSharedPtr<XfDocument>());
    EXPECT_EQ(first->GetId(), 1);
    EXPECT_EQ(second->GetId(), 2);
    // Asking for the next id registers nothing, which is why Find(3) gives null below.
    EXPECT_EQ(manager.NextId(), 3);
    EXPECT_EQ(first->GetDocument().Get(), document.Get());
    EXPECT_EQ(first->GetManager(), &manager);
    EXPECT_EQ(manager.Find(2).Get(), second.Get());
    EXPECT_TRUE(manager.Find(3).IsNull());
    manager.Remove(second);
    EXPECT_TRUE(manager.Find(2).IsNull());
    manager.RemoveByPointer(first.Get());
    EXPECT_TRUE(manager.Find(1).IsNull());
    EXPECT_EQ(first->GetId(), 1); // the caller's pointer keeps it
}

// A group of one parked thread.
class ParkedGroup : public XfPriorityThreadGroup
{
public:
    explicit ParkedGroup(int id) : m_id(id)
    {
        m_thread = XpThread::Create(
            [](void* release) -> unsigned { return static_cast<XpManualEvent*>(release)->Lock(-1); }, &m_release);
        // A failed creation leaves m_thread null and the group empty; the test asserts on Thread()
        // before it goes on.
        if (m_thread)
            m_threads.push_back(m_thread);
    }
    ~ParkedGroup() override
    {
        // The thread waits on this event without a time limit, so it must be released before the
        // join or the join would never end. Joining here also keeps the event alive until the
        // thread has finished with it.
        m_release.SetState(true);
        XpThread::Join(m_thread);
    }
    int GetId() const override { return m_id; }
    XpThread* Thread() const { return m_thread; }

private:
    int m_id;
    XpManualEvent m_release{false};
    XpThread* m_thread = nullptr;
};

TEST(XfPriorityThreadGroup, ActivatingOneGroupLowersTheOthers)
{
    ParkedGroup shown(1);
    ParkedGroup hidden(2);
    ASSERT_NE(shown.Thread(), nullptr);
    ASSERT_NE(hidden.Thread(), nullptr);
    XfPriorityThreadGroupManager manager;
    manager.Add(&shown);
    manager.Add(&hidden);

    // The shown group is already active: its thread keeps its priority.
    manager.Activate(&shown);
    EXPECT_TRUE(shown.IsActive());
    EXPECT_EQ(shown.Thread()->GetPriority(), 0);
    EXPECT_FALSE(hidden.IsActive());
    // Adding a group changes nothing visible by itself; activating the other one is what lowers
    // this thread from 0 to -1.
    EXPECT_EQ(hidden.Thread()->GetPriority(), -1);
    // Deactivating an inactive group succeeds and leaves the priority at -1 instead of lowering it
    // to -2.
    EXPECT_EQ(hidden.SetActive(false), XP_OK); // no change, nothing lowered twice
    EXPECT_EQ(hidden.Thread()->GetPriority(), -1);

    // Raising a priority back needs privileges an ordinary user lacks.
    manager.ActivateById(2);
    EXPECT_FALSE(shown.IsActive());
    EXPECT_EQ(shown.Thread()->GetPriority(), -1);
    EXPECT_TRUE(hidden.IsActive());
    // A return to 0 is demanded only when running with effective user id 0; for other users the
    // condition holds whatever the priority is.
    EXPECT_TRUE(hidden.Thread()->GetPriority() == 0 || ::geteuid() != 0);

    manager.Remove(&shown);
    manager.Clear();
}

} // namespace
