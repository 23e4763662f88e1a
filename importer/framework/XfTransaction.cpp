/*
 * Treats a set of work objects as one unit and reports its end once. The manager creates and
 * numbers transactions and holds a shared reference to each until it is removed; RemoveCompleted
 * polls them with CheckCompletion, which posts the notification. Both classes guard their lists
 * with a lock of their own, which nested calls take again on the same thread, so it must be
 * re-entrant. RemoveCompleted takes the manager's lock before a transaction's.
 */
#include "importer/framework/XfTransaction.h"

#include "importer/framework/XfApplication.h"
#include "importer/framework/XfNotification.h"
#include "platform/thread/XpThread.h"

#include <cstdint>
#include <limits>

namespace {

constexpr int kWaitPollMilliseconds = 100;

} // namespace

XfTransaction::XfTransaction(XfTransactionManager* manager, XpSharedPtr<XfDocument> document, int id)
    : m_manager(manager), m_id(id), m_document(document)
{
}

int XfTransaction::GetObjectCount()
{
    XpSingleLock lock(&m_lock);
    return static_cast<int>(m_objects.size());
}

void XfTransaction::SetCompletionId(int completionId)
{
    XpSingleLock lock(&m_lock);
    m_completionId = completionId;
}

// The object must not be empty: the loops below call it without a test.
XpResult XfTransaction::AddObject(XpSharedPtr<XfTransactionObject> object)
{
    XpSingleLock lock(&m_lock);
    m_objects.push_back(object);
    return XP_OK;
}

XpSharedPtr<XfTransactionObject> XfTransaction::GetObjectAt(unsigned index)
{
    XpSingleLock lock(&m_lock);
    if (index >= m_objects.size())
        return XpSharedPtr<XfTransactionObject>();
    return m_objects[index];
}

XpResult XfTransaction::StartAll()
{
    XpSingleLock lock(&m_lock);
    for (const XpSharedPtr<XfTransactionObject>& object : m_objects) {
        // A failure leaves the objects before this one started; nothing is rolled back here.
        const XpResult result = object->Start();
        if (result != XP_OK)
            return result;
    }
    return XP_OK;
}

XpResult XfTransaction::CancelAll()
{
    XpSingleLock lock(&m_lock);
    for (const XpSharedPtr<XfTransactionObject>& object : m_objects) {
        // Skipping these lets a call repeated after a failure go on with the objects still left.
        if (object->IsCancelled())
            continue;
        const XpResult result = object->Cancel();
        if (result != XP_OK)
            return result;
    }
    return XP_OK;
}

bool XfTransaction::AreAllCancelled()
{
    XpSingleLock lock(&m_lock);
    for (const XpSharedPtr<XfTransactionObject>& object : m_objects) {
        if (!object->IsCancelled())
            return false;
    }
    return true;
}

bool XfTransaction::AreAllDone()
{
    XpSingleLock lock(&m_lock);
    for (const XpSharedPtr<XfTransactionObject>& object : m_objects) {
        if (!object->IsDone())
            return false;
    }
    return true;
}

int XfTransaction::GetPercent()
{
    XpSingleLock lock(&m_lock);
    if (m_objects.empty())
        return 100;
    int finished = 0;
    for (const XpSharedPtr<XfTransactionObject>& object : m_objects) {
        // A cancelled object counts even when it is not done, so 100 percent does not mean that
        // AreAllDone is true. With three objects, one done and one cancelled, the result is 2 *
        // 100 / 3 = 66.
        if (object->IsCancelled() || object->IsDone())
            ++finished;
    }
    return finished * 100 / static_cast<int>(m_objects.size());
}

XpResult XfTransaction::WaitUntilDone(int timeoutSeconds)
{
    if (AreAllDone())
        return XP_OK;
    // For -1 the limit is 4294967295 ms, about 49 days. The count below has 64 bits because a
    // 32-bit one could never exceed that and would wrap.
    const uint64_t limit = timeoutSeconds == -1 ? std::numeric_limits<uint32_t>::max()
                                                : static_cast<uint64_t>(timeoutSeconds) * 1000;
    // Only the sleeps are added up, not the time spent handling messages. No lock is held while
    // pumping or sleeping.
    for (uint64_t elapsed = 0; elapsed <= limit; elapsed += kWaitPollMilliseconds) {
        PumpPendingMessages();
        if (AreAllDone())
            return XP_OK;
        XpThread::Sleep(kWaitPollMilliseconds);
    }
    return XP_E_TIMEOUT;
}

bool XfTransaction::CheckCompletion()
{
    XpSingleLock lock(&m_lock);
    if (!AreAllDone())
        return false;
    // Without a completion id nothing is marked as reported, so an id set later can still be
    // posted.
    if (m_completionId != -1 && !m_completionReported) {
        // A transaction without objects also counts as all cancelled, so it is marked without a
        // notification.
        if (!AreAllCancelled()) {
            // The sender does not own the transaction: receivers never follow it.
            XpSharedPtr<XfObject> sender(new XfPointer(this, false));
            XfPostNotification(XpSharedPtr<XfNotification>(new XfNotificationInternal(
                m_document, sender, m_completionId, XpSharedPtr<XfObject>(), false, true)));
        }
        m_completionReported = true;
    }
    return true;
}

int XfTransactionManager::NextId()
{
    XpSingleLock lock(&m_lock);
    return ++m_lastId;
}

XpSharedPtr<XfTransaction> XfTransactionManager::Create(XpSharedPtr<XfDocument> document)
{
    XpSingleLock lock(&m_lock);
    XpSharedPtr<XfTransaction> transaction(new XfTransaction(this, document, NextId()));
    m_transactions.push_back(transaction);
    return transaction;
}

XpSharedPtr<XfTransaction> XfTransactionManager::Find(int id)
{
    XpSingleLock lock(&m_lock);
    for (const XpSharedPtr<XfTransaction>& transaction : m_transactions) {
        if (transaction->GetId() == id)
            return transaction;
    }
    return XpSharedPtr<XfTransaction>();
}

void XfTransactionManager::Remove(XpSharedPtr<XfTransaction> transaction)
{
    RemoveByPointer(transaction.Get());
}

void XfTransactionManager::RemoveByPointer(XfTransaction* transaction)
{
    XpSingleLock lock(&m_lock);
    for (auto it = m_transactions.begin(); it != m_transactions.end(); ++it) {
        if (it->Get() == transaction) {
            m_transactions.erase(it);
            return;
        }
    }
}

void XfTransactionManager::RemoveCompleted()
{
    // Collected first, because erasing from m_transactions would invalidate the loop over it.
    // These references also keep the transactions alive until the function ends, when the lock is
    // no longer held.
    std::vector<XpSharedPtr<XfTransaction>> completed;
    {
        XpSingleLock lock(&m_lock);
        for (const XpSharedPtr<XfTransaction>& transaction : m_transactions) {
            if (transaction->CheckCompletion())
                completed.push_back(transaction);
        }
    }
    for (const XpSharedPtr<XfTransaction>& transaction : completed)
        Remove(transaction);
}
