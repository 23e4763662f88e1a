#include "importer/ui/UiTermination.h"

#include "importer/framework/XfTestHold.h"
#include "platform/system/XpTerminationSignals.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

void EndWindows();

// Acts again for every window shown after a request: a window that appears
// once the request was handled still ends.
class ShowFilter final : public QObject
{
public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget*>(object)->isWindow() && UiTermination::IsRequested())
            QMetaObject::invokeMethod(
                this, [] { EndWindows(); }, Qt::QueuedConnection);
        return false;
    }
};

struct State
{
    std::mutex lock;
    std::atomic<bool> requested{false};
    QPointer<QApplication> application;
    std::unique_ptr<ShowFilter> filter;
    std::function<void()> mark;
    std::function<void()> stop;
};

State& TheState()
{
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
        if (top == previous)
            break;
        previous = top;
        if (auto* dialog = qobject_cast<QDialog*>(top))
            dialog->reject();
        else
            top->close();
    }
    State& state = TheState();
    std::function<void()> stop;
    {
        const std::lock_guard lock(state.lock);
        stop = state.stop;
    }
    if (stop)
        stop();
    XfTestHold::Release();
}

} // namespace

namespace UiTermination {

void Request()
{
    State& state = TheState();
    const std::lock_guard lock(state.lock);
    state.requested.store(true, std::memory_order_release);
    if (state.mark)
        state.mark();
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
    if (state.application && state.filter)
        state.application->removeEventFilter(state.filter.get());
    state.filter.reset();
    state.application = nullptr;
}

void ResetForTests()
{
    TheState().requested.store(false, std::memory_order_release);
}

RunScope::RunScope(std::function<void()> mark, std::function<void()> stop)
{
    State& state = TheState();
    const std::lock_guard lock(state.lock);
    state.mark = std::move(mark);
    state.stop = std::move(stop);
    if (state.mark && state.requested.load(std::memory_order_acquire))
        state.mark();
}

RunScope::~RunScope()
{
    State& state = TheState();
    const std::lock_guard lock(state.lock);
    state.mark = nullptr;
    state.stop = nullptr;
}

} // namespace UiTermination
