/*
 * Turns a request to end, made on any thread, into closed modal windows and a stopped run. Request
 * sets a flag, calls the run's mark on the spot and queues EndWindows for the thread on which
 * Attach made the filter; the filter queues it again when a window is shown later. RunScope lends
 * the callbacks of the current run to one shared State, and Grace gives the signal watcher
 * functions that read that State.
 */
#include "importer/ui/UiTermination.h"

#include "importer/framework/XfTestHold.h"
#include "platform/system/XpEnvironment.h"
#include "platform/system/XpTerminationSignals.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

void EndWindows();

// Acts again for every window shown after a request: a window that appears
// once the request was handled still ends.
class ShowFilter final : public QObject
{
public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Installed on the application, the filter sees the events of the other objects too, so
        // child widgets are sorted out by isWindow. The call is queued so that the window has
        // finished showing before it is ended.
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget*>(object)->isWindow() && UiTermination::IsRequested())
            QMetaObject::invokeMethod(
                this, [] { EndWindows(); }, Qt::QueuedConnection);
        return false;
    }
};

// The lock guards the application, the filter and the three callbacks. The two flags are atomic so
// that they can be read without it.
struct State
{
    std::mutex lock;
    std::atomic<bool> requested{false};
    // Read by the signal watcher without the lock.
    std::atomic<bool> running{false};
    QPointer<QApplication> application;
    std::unique_ptr<ShowFilter> filter;
    std::function<void()> mark;
    std::function<void()> stop;
    std::function<bool()> ended;
};

State& TheState()
{
    // Built on first use, so a request can be recorded before Attach was called.
    static State state;
    return state;
}

// Each modal window, from the topmost down, ends as Escape or closing it
// would; a window that stays (a progress dialog, whose Cancel only asks the
// run to stop) ends the walk.  Then the run under way is asked to stop.
void EndWindows()
{
    QWidget* previous = nullptr;
    while (QWidget* top = QApplication::activeModalWidget()) {
        // A rejected dialog normally hides, which makes the next one active. With a message box
        // over a progress dialog that stays, the third pass meets the progress dialog again and
        // stops instead of looping forever.
        if (top == previous)
            break;
        previous = top;
        if (auto* dialog = qobject_cast<QDialog*>(top))
            dialog->reject();
        else
            top->close();
    }
    State& state = TheState();
    // The callback is copied and then called without the lock, which is not recursive, so stop may
    // lead to code that takes it, such as the end of a RunScope.
    std::function<void()> stop;
    {
        const std::lock_guard lock(state.lock);
        stop = state.stop;
    }
    if (stop)
        stop();
    XfTestHold::Release();
}

#ifdef LUMAROO_TEST_SEAMS
// A time of the grace that a test of the whole program sets.
void TakeTestTime(const char* name, std::chrono::milliseconds* time)
{
    const std::optional<std::string> text = XpEnvironment::Get(name);
    if (!text || text->empty())
        return;
    uint32_t value = 0;
    // The whole text must be one decimal number that fits 32 bits: "250" gives 250 ms, while
    // "250ms", "-1" or "4294967296" leave the time as it was.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error == std::errc() && end == text->data() + text->size())
        *time = std::chrono::milliseconds(value);
}
#endif

} // namespace

namespace UiTermination {

void Request()
{
    State& state = TheState();
    const std::lock_guard lock(state.lock);
    state.requested.store(true, std::memory_order_release);
    // Called with the lock held, so the scope cannot clear the callback while it runs. For the
    // same reason mark must not call Request or begin or end a RunScope, which would deadlock.
    if (state.mark)
        state.mark();
    // Without a filter the request is only recorded, and Attach queues the work later.
    if (state.filter)
        QMetaObject::invokeMethod(
            state.filter.get(), [] { EndWindows(); }, Qt::QueuedConnection);
}

bool IsRequested()
{
    return TheState().requested.load(std::memory_order_acquire) || XpTerminationSignals::IsPending();
}

void Attach(QApplication* application)
{
    State& state = TheState();
    const std::lock_guard lock(state.lock);
    // Attaching the same application again changes nothing, so a queued EndWindows is not lost
    // with a replaced filter.
    if (!application || state.application == application)
        return;
    state.application = application;
    state.filter = std::make_unique<ShowFilter>();
    application->installEventFilter(state.filter.get());
    // A request made before the application existed.
    if (state.requested.load(std::memory_order_acquire))
        QMetaObject::invokeMethod(
            state.filter.get(), [] { EndWindows(); }, Qt::QueuedConnection);
}

void Detach()
{
    State& state = TheState();
    const std::lock_guard lock(state.lock);
    // The QPointer is null if the application is already gone. Destroying the filter also discards
    // EndWindows calls still queued for it.
    if (state.application && state.filter)
        state.application->removeEventFilter(state.filter.get());
    state.filter.reset();
    state.application = nullptr;
}

void ResetForTests()
{
    // Clears the flag alone; a termination signal still pending keeps IsRequested true.
    TheState().requested.store(false, std::memory_order_release);
}

XpTerminationGrace Grace()
{
    XpTerminationGrace grace;
    // The functions read State when they are called, so a grace built before a run began still
    // sees that run. With no run, hasEnded answers false.
    grace.isRunning = [] { return TheState().running.load(std::memory_order_acquire); };
    grace.hasEnded = [] {
        State& state = TheState();
        const std::lock_guard lock(state.lock);
        return state.ended && state.ended();
    };
#ifdef LUMAROO_TEST_SEAMS
    TakeTestTime("LUMAROO_TEST_END_STALL_MS", &grace.stall);
    TakeTestTime("LUMAROO_TEST_END_TOGETHER_MS", &grace.together);
#endif
    return grace;
}

RunScope::RunScope(std::function<void()> mark, std::function<void()> stop, std::function<bool()> ended)
{
    State& state = TheState();
    // Setting the callbacks and testing the flag under one lock leaves no gap: an earlier request
    // is marked here, a later one by Request. State holds a single set of callbacks, so scopes
    // must not overlap.
    const std::lock_guard lock(state.lock);
    state.mark = std::move(mark);
    state.stop = std::move(stop);
    state.ended = std::move(ended);
    state.running.store(true, std::memory_order_release);
    if (state.mark && state.requested.load(std::memory_order_acquire))
        state.mark();
}

RunScope::~RunScope()
{
    State& state = TheState();
    // Waits for a mark or ended call in progress before the callbacks go. The request itself stays
    // recorded for the steps that follow.
    const std::lock_guard lock(state.lock);
    state.mark = nullptr;
    state.stop = nullptr;
    state.ended = nullptr;
    state.running.store(false, std::memory_order_release);
}

} // namespace UiTermination
