#pragma once
// Observers and fixtures shared by the framework tests.  Tests that wait for
// another thread use latches and semaphores, never sleeps.

#include "importer/framework/XfNotificationManager.h"
#include "importer/framework/XfNotification.h"

#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

// Ids that the tests use for their own markers.
inline constexpr int kSentinelId = 9999;

// The names of the receivers in the order they were called.
class CallLog
{
public:
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::string Joined()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const std::string& entry : m_entries)
            text += (text.empty() ? "" : ",") + entry;
        return text;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// Logs its name for every notification but the sentinels, then runs its
// action, if any.
class RecordingObserver : public IXfNotificationObserver
{
public:
    using Action = std::function<void(const XpSharedPtr<XfNotification>&)>;

    RecordingObserver(std::string name, CallLog& log, Action action = nullptr)
        : m_name(std::move(name)), m_log(log), m_action(std::move(action))
    {
    }
    void OnNotify(XpSharedPtr<XfNotification> notification) override
    {
        if (notification->GetId() == kSentinelId)
            return;
        m_log.Add(m_name);
        if (m_action)
            m_action(notification);
    }

private:
    std::string m_name;
    CallLog& m_log;
    Action m_action;
};

// Registered before every other observer, so it is the last one called: once
// it has seen a sentinel of each queue, everything posted earlier has been
// delivered.
class DrainObserver : public IXfNotificationObserver
{
public:
    void OnNotify(XpSharedPtr<XfNotification> notification) override
    {
        if (notification->GetId() == kSentinelId)
            m_seen.release();
    }
    void Drain(XfNotificationManager& manager)
    {
        manager.Post(XpSharedPtr<XfNotification>(new XfNotificationInternal(
            XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), kSentinelId, XpSharedPtr<XfObject>(), false, true)));
        manager.Post(XpSharedPtr<XfNotification>(new XfNotificationInternal(
            XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), kSentinelId, XpSharedPtr<XfObject>(), true, true)));
        m_seen.acquire();
        m_seen.acquire();
    }

private:
    std::counting_semaphore<64> m_seen{0};
};

inline XpSharedPtr<XfNotification> MakeInternal(int id, bool prompt, bool broadcast,
                                                XpSharedPtr<XfObject> data = XpSharedPtr<XfObject>())
{
    return XpSharedPtr<XfNotification>(
        new XfNotificationInternal(XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), id, data, prompt, broadcast));
}

// A notification of any kind, for the reserved kinds 3 to 6 that no class of
// the system has.
class KindNotification : public XfNotification
{
public:
    KindNotification(int kind, int id, bool prompt = false, bool broadcast = false,
                     XpSharedPtr<XfDocument> target = XpSharedPtr<XfDocument>())
        : XfNotification(target, XpSharedPtr<XfObject>(), id, XpSharedPtr<XfObject>(), prompt, broadcast), m_kind(kind)
    {
    }
    int GetKind() const override { return m_kind; }

private:
    int m_kind;
};
