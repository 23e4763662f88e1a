/*
 * Detects volumes that come and go by comparing two lists of roots, a stored baseline and a fresh
 * scan, and tells the registered callbacks the difference. The polling class scans on a timer and
 * counts only ready volumes; the event class scans when poll reports a change of the mount table.
 * Start takes the baseline before its thread exists, and Stop joins that thread. With debouncing,
 * the event class hands each difference to a notifier thread kept for that root, which waits for
 * silence and then reports through its owner. The wrapper picks one kind at construction and
 * forwards to it.
 */
#include "platform/volumes/XpVolumeWatchDog.h"

#include "platform/paths/XpPath.h"
#include "platform/sync/XpMultiLock.h"
#include "platform/system/XpSystem.h"
#include "platform/thread/XpThread.h"
#include "platform/volumes/XpMountTable.h"
#include "platform/volumes/XpVolume.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Both intervals are in milliseconds, while WaitTick waits in whole seconds.
constexpr int kPollingInterval = 5000;
constexpr int kDefaultInterval = 2000;
// The debounce quiet time, in the whole seconds of the waits.
constexpr int kQuietSeconds = 1;

std::vector<std::string> CurrentRoots()
{
    std::vector<std::string> roots;
    // Passing false leaves floppy drives out, so neither kind of watchdog reports them.
    for (const XpMountEntry& entry : XpCurrentVolumeMounts(false))
        roots.push_back(XpMountRootText(entry));
    return roots;
}

// Calls `report(root, arrived)` for every root that left or entered the
// list, in root order; both lists are sorted.
template <typename Report>
void CompareRoots(const std::vector<std::string>& before, const std::vector<std::string>& after, Report report)
{
    // Walks both lists once, as a merge does. With before = {/a/, /c/} and after = {/b/, /c/}, /a/
    // is the smaller and is reported as removed, /b/ is then smaller than /c/ and is reported as
    // arrived, and the two /c/ match and are skipped. Once one list runs out, the rest of the
    // other is reported.
    size_t i = 0;
    size_t j = 0;
    while (i < before.size() || j < after.size()) {
        if (j == after.size() || (i < before.size() && before[i] < after[j])) {
            report(before[i++], false);
        } else if (i == before.size() || after[j] < before[i]) {
            report(after[j++], true);
        } else {
            ++i;
            ++j;
        }
    }
}

// The list holds plain pointers and does not own them, so a callback must live until it is removed
// or the watchdog has stopped for good. One that is added twice is called twice for each event.
[[nodiscard]] XpResult AddTo(std::vector<IXpVolumeWatchDogCallback*>& list, IXpVolumeWatchDogCallback* callback)
{
    if (!callback)
        return XP_E_INVALID_ARG;
    list.push_back(callback);
    return XP_OK;
}

// Drops every copy of the pointer and succeeds even if there was none.
[[nodiscard]] XpResult RemoveFrom(std::vector<IXpVolumeWatchDogCallback*>& list, IXpVolumeWatchDogCallback* callback)
{
    std::erase(list, callback);
    return XP_OK;
}

// Raises the counter of the eventfd. ThreadMain never reads it back, so the descriptor stays
// readable and the stop is seen even if poll begins after this write.
void WakeDescriptor(int fd)
{
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace

// XpAbstractWatchDog

XpAbstractWatchDog::XpAbstractWatchDog(bool lowerPriority) : m_lowerPriority(lowerPriority)
{
    SetInterval(kDefaultInterval);
}

// The derived part is already destroyed here, so a class whose Run uses its own members has to
// stop the thread in its own destructor, as XpVolumeWatchDog does.
XpAbstractWatchDog::~XpAbstractWatchDog()
{
    if (m_thread)
        // Stopping a running watchdog cannot fail.
        XpIgnoreResult(XpAbstractWatchDog::Stop());
}

void XpAbstractWatchDog::SetInterval(int milliseconds)
{
    m_interval = milliseconds;
}

int XpAbstractWatchDog::GetInterval() const
{
    return m_interval;
}

void XpAbstractWatchDog::ResetDefaults()
{
    SetInterval(kDefaultInterval);
}

XpResult XpAbstractWatchDog::Start()
{
    if (m_thread)
        return XP_E_NO_OBJECT;
    // The event is manual and stays set after a Stop; without this reset a restarted thread would
    // leave at its first WaitTick.
    m_stop.SetState(false);
    OnStart();
    m_thread = XpThread::Create(ThreadProc, this);
    if (!m_thread)
        return XP_E_OUT_OF_MEMORY;
    if (m_lowerPriority)
        m_thread->LowerPriority();
    return XP_OK;
}

XpResult XpAbstractWatchDog::Stop()
{
    if (!m_thread)
        return XP_E_NO_OBJECT;
    m_stop.SetState(true);
    XpThread::Join(m_thread);
    m_thread = nullptr;
    return XP_OK;
}

bool XpAbstractWatchDog::WaitTick()
{
    // Below a second the wait would be a test of the event, and the loop
    // would spin.
    const int seconds = std::max(1, GetInterval() / 1000);
    // An interval of 2500 waits 2 seconds and one of 500 waits 1. Any result but a timeout counts
    // as a stop and ends the loop in Run.
    return m_stop.Lock(seconds) == XP_E_TIMEOUT;
}

unsigned XpAbstractWatchDog::ThreadProc(void* watchdog)
{
    if (!watchdog)
        return static_cast<unsigned>(XP_E_INVALID_ARG);
    return static_cast<unsigned>(static_cast<XpAbstractWatchDog*>(watchdog)->Run());
}

// XpVolumeWatchDog

XpVolumeWatchDog::XpVolumeWatchDog(bool lowerPriority) : XpAbstractWatchDog(lowerPriority)
{
    SetInterval(kPollingInterval);
    int major = 0;
    int minor = 0;
    // Answers 0 always.
    XpIgnoreResult(GetOSVersion(&m_platform, &major, &minor));
}

XpVolumeWatchDog::~XpVolumeWatchDog()
{
    // Stopped here, while the callback list still exists; stopping a running
    // watchdog cannot fail.
    if (IsRunning())
        XpIgnoreResult(Stop());
}

XpResult XpVolumeWatchDog::AddCallback(IXpVolumeWatchDogCallback* callback)
{
    return AddTo(m_callbacks, callback);
}

XpResult XpVolumeWatchDog::RemoveCallback(IXpVolumeWatchDogCallback* callback)
{
    return RemoveFrom(m_callbacks, callback);
}

// A volume that is mounted but not ready is left out, so CheckDrives reports a volume that loses
// its readiness as removed, and as arrived once it is ready again.
std::vector<std::string> XpVolumeWatchDog::ScanDrives()
{
    std::vector<std::string> ready;
    for (const std::string& root : CurrentRoots()) {
        if (IsVolumeReady(XpPathFromNative(root), false, m_platform))
            ready.push_back(root);
    }
    return ready;
}

void XpVolumeWatchDog::CheckDrives()
{
    const std::vector<std::string> roots = ScanDrives();
    CompareRoots(m_lastRoots, roots, [&](const std::string& root, bool arrived) {
        const XpString text = XpPathFromNative(root);
        // The list is read without a lock on the watchdog's thread, which is why it may change
        // only while the watchdog is stopped.
        for (IXpVolumeWatchDogCallback* callback : m_callbacks) {
            if (arrived)
                callback->OnVolumeArrived(text);
            else
                callback->OnVolumeRemoved(text);
        }
    });
    m_lastRoots = roots;
}

void XpVolumeWatchDog::OnStart()
{
    m_lastRoots = ScanDrives();
}

XpResult XpVolumeWatchDog::Run()
{
    // Waits first, so the first comparison with the baseline comes one interval after Start.
    while (WaitTick())
        CheckDrives();
    return XP_OK;
}

// _XpDeviceWatchDog

_XpDeviceWatchDog::_XpDeviceWatchDog() = default;

// Only this class's empty OnStop can be reached from here; a derived class that needs its own has
// to call Stop in its own destructor.
_XpDeviceWatchDog::~_XpDeviceWatchDog()
{
    if (m_thread)
        // Stopping a running watchdog cannot fail.
        XpIgnoreResult(_XpDeviceWatchDog::Stop());
}

bool _XpDeviceWatchDog::RegisterNotifications()
{
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0)
        return false;
    const std::string table = XpMountInfoPath();
    m_inotify = XpMountTableIsRedirected();
    if (!m_inotify) {
        m_tableFd = open(table.c_str(), O_RDONLY | O_CLOEXEC);
        return m_tableFd >= 0;
    }
    // A rewritten table file is either closed after writing or renamed
    // into place; its folder sees both.
    const size_t slash = table.rfind('/');
    // "/tmp/table" gives folder "/tmp", "/table" gives "/", and a bare "table" gives "."; the name
    // to match is "table" in all three.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : table.substr(0, slash));
    m_tableName = slash == std::string::npos ? table : table.substr(slash + 1);
    m_tableFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_tableFd < 0)
        return false;
    return inotify_add_watch(m_tableFd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) >= 0;
}

void _XpDeviceWatchDog::UnregisterNotifications()
{
    if (m_tableFd >= 0)
        close(m_tableFd);
    if (m_stopFd >= 0)
        close(m_stopFd);
    // With -1 stored, a second call closes nothing, not even a descriptor that has since been
    // given the same number.
    m_tableFd = -1;
    m_stopFd = -1;
}

XpResult _XpDeviceWatchDog::Start()
{
    if (m_thread)
        return XP_E_NO_OBJECT;
    if (!RegisterNotifications()) {
        // Registration can fail with one or both descriptors already open, so they are closed
        // here.
        UnregisterNotifications();
        return XP_E_FILE;
    }
    // The baseline is taken after the watch is in place. A change between the two is still pending
    // when the thread first polls; in the opposite order it would be lost.
    OnStart();
    m_thread = XpThread::Create(ThreadProc, this);
    if (!m_thread) {
        UnregisterNotifications();
        return XP_E_OUT_OF_MEMORY;
    }
    return XP_OK;
}

XpResult _XpDeviceWatchDog::Stop()
{
    if (!m_thread)
        return XP_E_NO_OBJECT;
    // The thread polls both descriptors, so they are closed only after it has been joined. OnStop
    // comes last, when no new table change can be delivered.
    WakeDescriptor(m_stopFd);
    XpThread::Join(m_thread);
    m_thread = nullptr;
    UnregisterNotifications();
    OnStop();
    return XP_OK;
}

unsigned _XpDeviceWatchDog::ThreadProc(void* watchdog)
{
    if (!watchdog)
        return static_cast<unsigned>(XP_E_NO_OBJECT);
    return static_cast<unsigned>(static_cast<_XpDeviceWatchDog*>(watchdog)->ThreadMain());
}

// True when the events read name the table file (always for the kernel's
// table, whose descriptor only ever reports a change).
bool _XpDeviceWatchDog::DrainTableEvents()
{
    if (!m_inotify)
        return true;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    // Reads until the non-blocking descriptor is empty; events left behind would make the next
    // poll return at once.
    for (;;) {
        const ssize_t n = read(m_tableFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The whole folder is watched, so events for other files are ignored here. The name is
            // padded with zero bytes that count towards len, hence the comparison as a C string.
            if (event->len > 0 && m_tableName == event->name)
                changed = true;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed;
}

XpResult _XpDeviceWatchDog::ThreadMain()
{
    pollfd fds[2] = {};
    fds[0].fd = m_stopFd;
    fds[0].events = POLLIN;
    fds[1].fd = m_tableFd;
    // The kernel marks a changed mount table with POLLPRI, while the table always counts as
    // readable: POLLIN would make this loop spin. An inotify descriptor is readable only when
    // events wait.
    fds[1].events = m_inotify ? POLLIN : POLLPRI;
    for (;;) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return XP_E_FILE;
        }
        // The stop is looked at first, so a table change that arrives together with it is not
        // reported.
        if (fds[0].revents)
            return XP_OK;
        if (fds[1].revents && DrainTableEvents())
            OnDeviceChange();
    }
}

// _XpVolumeNotifier

_XpVolumeNotifier::_XpVolumeNotifier(XpVolumeWatchDogEx* owner, const XpString& root) : m_owner(owner), m_root(root)
{
    // Started in the body, when every member the thread uses has been initialised.
    m_thread = XpThread::Create(ThreadProc, this);
}

_XpVolumeNotifier::~_XpVolumeNotifier()
{
    m_stop.SetState(true);
    if (m_thread)
        XpThread::Join(m_thread);
}

void _XpVolumeNotifier::Push(bool arrived, uint64_t sequence)
{
    XpSingleLock lock(&m_lock);
    m_queue.push_back(arrived ? 1 : 0);
    m_lastSequence = sequence;
    m_signal.SetState(true);
}

uint64_t _XpVolumeNotifier::LastSequence()
{
    XpSingleLock lock(&m_lock);
    return m_lastSequence;
}

bool _XpVolumeNotifier::TakeBurst(bool always, uint64_t sequence, bool* arrived)
{
    XpSingleLock lock(&m_lock);
    if (m_queue.empty() || (!always && m_lastSequence > sequence))
        return false;
    // Only the two ends of the burst count. Arrived, removed, arrived (1, 0, 1) yields one
    // arrival; removed, arrived (0, 1) leaves the volume as it was, so the queue is emptied and
    // nothing is reported.
    const uint8_t first = m_queue.front();
    const uint8_t last = m_queue.back();
    m_queue.clear();
    // A burst that ends where it began changed nothing.
    *arrived = first == 1;
    return first == last;
}

unsigned _XpVolumeNotifier::ThreadProc(void* notifier)
{
    static_cast<_XpVolumeNotifier*>(notifier)->Run();
    return 0;
}

void _XpVolumeNotifier::Run()
{
    for (;;) {
        XpSemaphore waiter(0, -1);
        {
            XpMultiLockOne wait(false, &m_signal, &m_stop, &waiter, -1);
            if (wait.GetIndex() != 0)
                return;
        }
        // Reset before the quiet wait, so that a Push from here on sets the signal again and is
        // noticed.
        m_signal.SetState(false);
        for (;;) {
            XpSemaphore quietWaiter(0, -1);
            XpMultiLockOne quiet(false, &m_signal, &m_stop, &quietWaiter, kQuietSeconds);
            if (quiet.GetIndex() == 1)
                return;
            // Another event came within the quiet time, so the full second starts again.
            if (quiet.GetIndex() == 0) {
                m_signal.SetState(false);
                continue;
            }
            if (quiet.GetResult() == XP_E_TIMEOUT)
                m_owner->ReportQuietVolumes(this);
            break;
        }
    }
}

// XpVolumeWatchDogEx

XpVolumeWatchDogEx::XpVolumeWatchDogEx(bool, bool debounce) : m_debounce(debounce) {}

XpVolumeWatchDogEx::~XpVolumeWatchDogEx()
{
    if (IsRunning())
        // Stopping a running watchdog cannot fail.
        XpIgnoreResult(Stop());
    // Stop has already done this if the thread was running; otherwise it ends notifiers created by
    // direct calls to OnVolumeArrived or OnVolumeRemoved. They point back to this object and must
    // be gone before its members are.
    OnStop();
}

XpResult XpVolumeWatchDogEx::AddCallback(IXpVolumeWatchDogCallback* callback)
{
    return AddTo(m_callbacks, callback);
}

XpResult XpVolumeWatchDogEx::RemoveCallback(IXpVolumeWatchDogCallback* callback)
{
    return RemoveFrom(m_callbacks, callback);
}

void XpVolumeWatchDogEx::OnStart()
{
    m_lastRoots = CurrentRoots();
}

// Pending debounced events are dropped: nothing is reported after Stop.
void XpVolumeWatchDogEx::OnStop()
{
    std::map<std::wstring, XpSharedPtr<_XpVolumeNotifier>> notifiers;
    {
        XpSingleLock lock(&m_notifiersLock);
        // The notifiers are moved out under the lock but destroyed outside it. Their destructors
        // join threads that may be waiting for this very lock in ReportQuietVolumes, so holding it
        // would deadlock.
        notifiers.swap(m_notifiers);
    }
    notifiers.clear();
}

void XpVolumeWatchDogEx::OnDeviceChange()
{
    const std::vector<std::string> roots = CurrentRoots();
    // Table changes that leave the list of roots alone produce no report here.
    CompareRoots(m_lastRoots, roots, [&](const std::string& root, bool arrived) {
        if (arrived)
            OnVolumeArrived(XpPathFromNative(root));
        else
            OnVolumeRemoved(XpPathFromNative(root));
    });
    m_lastRoots = roots;
}

void XpVolumeWatchDogEx::OnVolumeArrived(const XpString& root)
{
    if (m_debounce)
        QueueVolumeEvent(root, true);
    else
        Report(root, true);
}

void XpVolumeWatchDogEx::OnVolumeRemoved(const XpString& root)
{
    if (m_debounce)
        QueueVolumeEvent(root, false);
    else
        Report(root, false);
}

void XpVolumeWatchDogEx::QueueVolumeEvent(const XpString& root, bool arrived)
{
    XpSharedPtr<_XpVolumeNotifier> notifier;
    {
        XpSingleLock lock(&m_notifiersLock);
        const std::wstring key(root.View());
        auto it = m_notifiers.find(key);
        if (it == m_notifiers.end()) {
            XpSharedPtr<_XpVolumeNotifier> created(new _XpVolumeNotifier(this, root));
            if (!created->IsRunning())
                return;
            it = m_notifiers.emplace(key, created).first;
        }
        // This reference keeps the notifier alive for the Push below, even if OnStop empties the
        // map in between.
        notifier = it->second;
    }
    notifier->Push(arrived, ++m_sequence);
}

void XpVolumeWatchDogEx::ReportQuietVolumes(_XpVolumeNotifier* quiet)
{
    // Locks are taken in the order m_reportLock, m_notifiersLock, then a notifier's own lock. The
    // first is held through the callbacks so that two notifiers' reports cannot mix; the second is
    // released before them so that new events can still be queued.
    XpSingleLock reporting(&m_reportLock);
    std::vector<std::pair<std::string, bool>> reports;
    {
        XpSingleLock lock(&m_notifiersLock);
        // A notifier no longer in the map belongs to a stopped watchdog:
        // its events are dropped.
        const auto own = m_notifiers.find(std::wstring(quiet->Root().View()));
        if (own == m_notifiers.end() || own->second.Get() != quiet)
            return;
        // If the last events of three roots were numbered 3, 4 and 5, the notifier with 4 also
        // takes the burst of 3, which has been quiet longer, and leaves 5 to its own notifier.
        const uint64_t sequence = quiet->LastSequence();
        for (auto& [key, notifier] : m_notifiers) {
            bool arrived = false;
            if (notifier->TakeBurst(notifier.Get() == quiet, sequence, &arrived))
                reports.emplace_back(XpNativePath(notifier->Root()), arrived);
        }
    }
    std::sort(reports.begin(), reports.end());
    for (const auto& [root, arrived] : reports)
        Report(XpPathFromNative(root), arrived);
}

void XpVolumeWatchDogEx::Report(const XpString& root, bool arrived)
{
    for (IXpVolumeWatchDogCallback* callback : m_callbacks) {
        if (arrived)
            callback->OnVolumeArrived(root);
        else
            callback->OnVolumeRemoved(root);
    }
}

// XpVolumeWatchDogWrapper

XpVolumeWatchDogWrapper::XpVolumeWatchDogWrapper(bool lowerPriority, bool debounce)
{
    int platform = 0;
    int major = 0;
    int minor = 0;
    // Version 5.0 gets the polling kind; 5.1 and 6.0 get the event kind.
    const bool eventDriven = XpSucceeded(GetOSVersion(&platform, &major, &minor)) && platform == 2 && (major > 5 || (major == 5 && minor > 0));
    // Exactly one of the two pointers is set, and the methods below forward to it. Of the
    // arguments, debounce matters only to the event kind and lowerPriority only to the polling
    // kind.
    if (eventDriven)
        m_events = XpSharedPtr<XpVolumeWatchDogEx>(new XpVolumeWatchDogEx(false, debounce));
    else
        m_polling = XpSharedPtr<XpVolumeWatchDog>(new XpVolumeWatchDog(lowerPriority));
}

XpVolumeWatchDogWrapper::~XpVolumeWatchDogWrapper() = default;

XpResult XpVolumeWatchDogWrapper::AddCallback(IXpVolumeWatchDogCallback* callback)
{
    if (m_events)
        return m_events->AddCallback(callback);
    if (m_polling)
        return m_polling->AddCallback(callback);
    return XP_E_NO_OBJECT;
}

XpResult XpVolumeWatchDogWrapper::RemoveCallback(IXpVolumeWatchDogCallback* callback)
{
    if (m_events)
        return m_events->RemoveCallback(callback);
    if (m_polling)
        return m_polling->RemoveCallback(callback);
    return XP_E_NO_OBJECT;
}

XpResult XpVolumeWatchDogWrapper::Start()
{
    if (m_events)
        return m_events->Start();
    if (m_polling)
        return m_polling->Start();
    return XP_E_NO_OBJECT;
}

XpResult XpVolumeWatchDogWrapper::Stop()
{
    if (m_events)
        return m_events->Stop();
    if (m_polling)
        return m_polling->Stop();
    return XP_E_NO_OBJECT;
}
