#pragma once
// The plain lock of the system and its scope guard.

#include "platform/base/XpResult.h"

#include <mutex>

class XpComboSyncObject;

// The abstract lock: critical sections and the waitable objects derive from it.
class XpSyncObject
{
public:
    virtual ~XpSyncObject() = default;
    [[nodiscard]] virtual XpResult Lock() = 0;
    [[nodiscard]] virtual XpResult Unlock() = 0;
    [[nodiscard]] virtual XpResult TryLock() = 0;

protected:
    XpSyncObject() = default;
    XpSyncObject(const XpSyncObject&) = delete;
    XpSyncObject& operator=(const XpSyncObject&) = delete;
};

// Re-entrant for the owning thread, which must unlock as often as it locked.
class XpCriticalSection : public XpSyncObject
{
public:
    XpCriticalSection() = default;
    [[nodiscard]] XpResult Lock() override;
    [[nodiscard]] XpResult Unlock() override;
    // Never takes the section: the callers that poll use the waitable objects.
    [[nodiscard]] XpResult TryLock() override;

private:
    std::recursive_mutex m_mutex;
};

// Holds a lock for the duration of a scope; it unlocks only what it locked.
class XpSingleLock
{
public:
    explicit XpSingleLock(XpSyncObject* object);
    // Waits at most `timeoutSeconds` (-1 without limit) for a waitable object.
    XpSingleLock(XpComboSyncObject* object, int timeoutSeconds);
    virtual ~XpSingleLock();

    [[nodiscard]] XpResult GetResult() const { return m_result; }

    XpSingleLock(const XpSingleLock&) = delete;
    XpSingleLock& operator=(const XpSingleLock&) = delete;

protected:
    XpSingleLock(XpSyncObject* object, XpResult result) : m_object(object), m_result(result) {}

private:
    XpSyncObject* m_object;
    XpResult m_result;
};
