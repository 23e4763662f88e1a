#pragma once
// Volume watchdogs tell their callbacks when a volume root arrives or goes
// away.  The polling kind rescans the ready volumes every five seconds; the
// event kind wakes on every change of the mount table and can debounce per
// root, reporting one second after the last change of a burst.  Callbacks
// run on the watchdogs' own threads, never on the caller's.

#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/sync/XpComboSyncObject.h"
#include "platform/sync/XpCriticalSection.h"
#include "platform/text/XpString.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class XpThread;

// Roots are mount points with their trailing "/".
class IXpVolumeWatchDogCallback
{
public:
    virtual ~IXpVolumeWatchDogCallback() = default;
    virtual void OnVolumeArrived(const XpString& root) = 0;
    virtual void OnVolumeRemoved(const XpString& root) = 0;
};

class XpAbstractWatchDog
{
public:
    explicit XpAbstractWatchDog(bool lowerPriority);
    virtual ~XpAbstractWatchDog();

    XpAbstractWatchDog(const XpAbstractWatchDog&) = delete;
    XpAbstractWatchDog& operator=(const XpAbstractWatchDog&) = delete;

    virtual void SetInterval(int milliseconds);
    virtual int GetInterval() const;
    // 0x8101 when running; 0x8401 when no thread can be had.
    [[nodiscard]] virtual XpResult Start();
    // 0x8101 when not running; else stops the thread and joins it.
    [[nodiscard]] virtual XpResult Stop();
    void ResetDefaults();
    bool IsRunning() const { return m_thread != nullptr; }

protected:
    // Called by Start before the thread begins.
    virtual void OnStart() {}
    [[nodiscard]] virtual XpResult Run() = 0;
    // Waits one interval (whole seconds, at least one); false once stopped.
    virtual bool WaitTick();

private:
    static unsigned ThreadProc(void* watchdog);

    bool m_lowerPriority;
    int m_interval = 2000;
    XpThread* m_thread = nullptr;
    XpManualEvent m_stop{false};
};

// The polling kind: compares the set of ready volumes at every tick.
class XpVolumeWatchDog : public XpAbstractWatchDog
{
public:
    explicit XpVolumeWatchDog(bool lowerPriority);
    ~XpVolumeWatchDog() override;

    // Add and remove callbacks only while the watchdog is stopped.
    [[nodiscard]] XpResult AddCallback(IXpVolumeWatchDogCallback* callback);
    [[nodiscard]] XpResult RemoveCallback(IXpVolumeWatchDogCallback* callback);

protected:
    // The ready volumes when Start is called are the baseline, so that a
    // change right after Start is reported however soon the thread runs.
    void OnStart() override;
    [[nodiscard]] XpResult Run() override;
    std::vector<std::string> ScanDrives();
    void CheckDrives();

private:
    std::vector<IXpVolumeWatchDogCallback*> m_callbacks;
    int m_platform = 0;
    std::vector<std::string> m_lastRoots;
};

// A thread that sleeps until the mount table changes (the table under
// LUMAROO_MOUNTINFO: until that file is rewritten).
class _XpDeviceWatchDog
{
public:
    _XpDeviceWatchDog();
    virtual ~_XpDeviceWatchDog();

    _XpDeviceWatchDog(const _XpDeviceWatchDog&) = delete;
    _XpDeviceWatchDog& operator=(const _XpDeviceWatchDog&) = delete;

    // 0x8101 when running; 0x8100 when the table cannot be watched; 0x8401
    // when no thread can be had.
    [[nodiscard]] virtual XpResult Start();
    // 0x8101 without a thread; else ends the thread and joins it.
    [[nodiscard]] virtual XpResult Stop();
    bool IsRunning() const { return m_thread != nullptr; }

protected:
    // Called on the watchdog's thread after every change of the table.
    virtual void OnDeviceChange() {}
    // Called by Start before the thread begins.
    virtual void OnStart() {}
    // Called by Stop after the thread has ended.
    virtual void OnStop() {}

private:
    static unsigned ThreadProc(void* watchdog);
    [[nodiscard]] XpResult ThreadMain();
    bool RegisterNotifications();
    void UnregisterNotifications();
    bool DrainTableEvents();

    XpThread* m_thread = nullptr;
    int m_stopFd = -1;
    int m_tableFd = -1;
    bool m_inotify = false;
    std::string m_tableName;
};

class XpVolumeWatchDogEx;

// Debounces the events of one root on a thread of its own.
class _XpVolumeNotifier
{
public:
    _XpVolumeNotifier(XpVolumeWatchDogEx* owner, const XpString& root);
    ~_XpVolumeNotifier();

    _XpVolumeNotifier(const _XpVolumeNotifier&) = delete;
    _XpVolumeNotifier& operator=(const _XpVolumeNotifier&) = delete;

    bool IsRunning() const { return m_thread != nullptr; }
    // `sequence` orders the pushes of all notifiers of one watchdog.
    void Push(bool arrived, uint64_t sequence);
    uint64_t LastSequence();
    // Empties the queue when `always` is set or its last event came no later
    // than `sequence`; true with the event to report when the burst ended
    // where it began.
    bool TakeBurst(bool always, uint64_t sequence, bool* arrived);
    const XpString& Root() const { return m_root; }

private:
    static unsigned ThreadProc(void* notifier);
    void Run();

    XpVolumeWatchDogEx* m_owner;
    XpString m_root;
    XpThread* m_thread = nullptr;
    XpManualEvent m_signal{false};
    XpManualEvent m_stop{false};
    XpCriticalSection m_lock;
    std::vector<uint8_t> m_queue;
    uint64_t m_lastSequence = 0;
};

// The event kind.
class XpVolumeWatchDogEx : public _XpDeviceWatchDog
{
public:
    // The first argument has no effect.
    XpVolumeWatchDogEx(bool ignored, bool debounce);
    ~XpVolumeWatchDogEx() override;

    // Add and remove callbacks only while the watchdog is stopped.
    [[nodiscard]] XpResult AddCallback(IXpVolumeWatchDogCallback* callback);
    [[nodiscard]] XpResult RemoveCallback(IXpVolumeWatchDogCallback* callback);

    // Reports at once, or through the root's notifier when debouncing.
    virtual void OnVolumeArrived(const XpString& root);
    virtual void OnVolumeRemoved(const XpString& root);

protected:
    void OnDeviceChange() override;
    void OnStart() override;
    void OnStop() override;
    void QueueVolumeEvent(const XpString& root, bool arrived);

private:
    friend class _XpVolumeNotifier;
    void Report(const XpString& root, bool arrived);
    // Called by a notifier whose root has been quiet for a second: reports
    // it and every root that has been quiet at least as long, in mount-point
    // order, so that cards arriving together are reported in that order.
    void ReportQuietVolumes(_XpVolumeNotifier* quiet);

    std::vector<IXpVolumeWatchDogCallback*> m_callbacks;
    bool m_debounce;
    XpCriticalSection m_notifiersLock;
    std::map<std::wstring, XpSharedPtr<_XpVolumeNotifier>> m_notifiers;
    // Serialises the debounced reports of all notifiers.
    XpCriticalSection m_reportLock;
    std::atomic<uint64_t> m_sequence{0};
    std::vector<std::string> m_lastRoots;
};

// The watchdog the importer uses: the event kind on every system here.
class XpVolumeWatchDogWrapper
{
public:
    XpVolumeWatchDogWrapper(bool lowerPriority, bool debounce);
    virtual ~XpVolumeWatchDogWrapper();

    [[nodiscard]] virtual XpResult AddCallback(IXpVolumeWatchDogCallback* callback);
    [[nodiscard]] virtual XpResult RemoveCallback(IXpVolumeWatchDogCallback* callback);
    [[nodiscard]] virtual XpResult Start();
    [[nodiscard]] virtual XpResult Stop();

private:
    XpSharedPtr<XpVolumeWatchDog> m_polling;
    XpSharedPtr<XpVolumeWatchDogEx> m_events;
};
