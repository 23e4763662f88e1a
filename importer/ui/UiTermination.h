#pragma once
// What the program does when it is asked to end (a termination signal): the
// windows shown end as closing them would, from the topmost down, and a run
// under way has its stop marked at once, takes its progress dialog's Cancel
// path, then its manager is asked to stop.  A request is kept: a window
// shown later, or a step that has not begun, sees it too, so a request made
// while no event loop runs is not lost.  A run that cannot answer (stuck on
// its card) is ended by the signal watcher's grace (XpTerminationGrace).

#include "platform/system/XpTerminationSignals.h"

#include <functional>

class QApplication;

namespace UiTermination {

// Records the request and has the user-interface thread act on it.  Any
// thread (the signal watcher's).
void Request();
// A request was made, or a termination signal waits to be taken.
bool IsRequested();

// The application whose windows are closed; Detach before it goes.
// User-interface thread.
void Attach(QApplication* application);
void Detach();

// Forgets a request; for tests that run the program in their own process.
void ResetForTests();

// The grace of the signal watcher: a run under way is one inside a RunScope.
// Builds made for the tests (LUMAROO_TEST_SEAMS) take its times, in
// milliseconds, from LUMAROO_TEST_END_STALL_MS and
// LUMAROO_TEST_END_TOGETHER_MS where set, so that a test need not wait or
// sleep for them.
XpTerminationGrace Grace();

// While it lives, a request calls `mark` at once on the requesting thread,
// before anything reaches the windows, so that the run sees its stop before
// the progress dialog's Cancel (`mark` must only store flags); `stop` is
// called on the user-interface thread after the windows' own close or Cancel
// paths ran.  A request made before the scope began is marked as it begins.
// `ended` tells whether the run has given its result (it must only read a
// flag): the grace then ends the program with 0, not by the signal.
class RunScope
{
public:
    RunScope(std::function<void()> mark, std::function<void()> stop, std::function<bool()> ended);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
};

} // namespace UiTermination
