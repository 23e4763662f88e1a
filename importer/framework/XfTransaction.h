#pragma once
// Transactions: the pieces of one larger piece of work on a document, with a
// percentage, start, cancel and wait for all pieces, and one completion
// notification when all are done.

#include "importer/framework/XfObject.h"
#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/sync/XpCriticalSection.h"

#include <vector>

class XfTransactionManager;

// One piece of work, supplied by the code that fills a transaction.
class XfTransactionObject
{
public:
    virtual ~XfTransactionObject() = default;
    [[nodiscard]] virtual XpResult Start() = 0;
    virtual bool IsCancelled() = 0;
    [[nodiscard]] virtual XpResult Cancel() = 0;
    virtual bool IsDone() = 0;
};

class XfTransaction : public XfObject
{
public:
    XfTransaction(XfTransactionManager* manager, XpSharedPtr<XfDocument> document, int id);

    XfTransactionManager* GetManager() const { return m_manager; }
    int GetId() const { return m_id; }
    XpSharedPtr<XfDocument> GetDocument() const { return m_document; }
    int GetObjectCount();
    // -1 (the default) posts no completion notification.
    void SetCompletionId(int completionId);

    [[nodiscard]] XpResult AddObject(XpSharedPtr<XfTransactionObject> object);
    // Empty when `index` is not below the count.
    XpSharedPtr<XfTransactionObject> GetObjectAt(unsigned index);
    // Each call stops at the first object that fails and returns its code.
    [[nodiscard]] XpResult StartAll();
    [[nodiscard]] XpResult CancelAll();
    // True for a transaction without objects.
    bool AreAllCancelled();
    bool AreAllDone();
    // The share of objects cancelled or done, 100 without objects.
    int GetPercent();
    // 0 once all are done, 0x8201 after `timeoutSeconds` (-1: no limit),
    // polling every 100 ms.  It cancels nothing.
    [[nodiscard]] XpResult WaitUntilDone(int timeoutSeconds);
    // True when all objects are done.  The first such call posts the
    // completion notification, unless every object was cancelled.
    bool CheckCompletion();

private:
    std::vector<XpSharedPtr<XfTransactionObject>> m_objects;
    XpCriticalSection m_lock;
    XfTransactionManager* m_manager;
    const int m_id;
    const XpSharedPtr<XfDocument> m_document;
    int m_completionId = -1;
    bool m_completionReported = false;
};

class XfTransactionManager
{
public:
    XfTransactionManager() = default;
    virtual ~XfTransactionManager() = default;
    XfTransactionManager(const XfTransactionManager&) = delete;
    XfTransactionManager& operator=(const XfTransactionManager&) = delete;

    int NextId();
    XpSharedPtr<XfTransaction> Create(XpSharedPtr<XfDocument> document);
    // Empty when no transaction has that id.
    XpSharedPtr<XfTransaction> Find(int id);
    void Remove(XpSharedPtr<XfTransaction> transaction);
    void RemoveByPointer(XfTransaction* transaction);
    // Removes every transaction whose objects are all done.
    void RemoveCompleted();

private:
    std::vector<XpSharedPtr<XfTransaction>> m_transactions;
    XpCriticalSection m_lock;
    int m_lastId = 0;
};
