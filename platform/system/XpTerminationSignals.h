#pragma once
// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP) are not
// let end it where it stands: they are blocked in every thread and taken by
// one watcher thread, which hands each to the program as a call.  A run that
// cannot answer (a thread stuck on a card that stopped answering, perhaps the
// main thread) is still ended: by the signal itself, as SIGKILL would end it.

#include "platform/base/XpResult.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace XpTerminationSignals {

// Blocks them in the calling thread; threads started after inherit the
// mask.  One the program was started with as ignored (under nohup, or in
// the background of a shell) stays ignored: it is left out here and by the
// calls below and the watcher.  The program calls it first thing in main,
// before any thread starts or anything changes their actions; until then
// the calls below take all three.
[[nodiscard]] XpResult Block();
// Lets them act as the system's defaults again (when no watcher could start).
[[nodiscard]] XpResult Unblock();
// One of them was sent and is still waiting to be taken.
bool IsPending();

} // namespace XpTerminationSignals

// How long a run under way may leave a request to end unanswered.  The
// signal is handed to the program first; then the run is ended by it when
// it makes no progress (XpProgress) for `stall`, or when another signal
// comes `together` or more after the first.  Signals closer than that are
// one request: a logout sends SIGTERM and SIGHUP at once.  Without a run
// under way every signal is only handed on, as the windows' own ends serve.
// A run that has given its result and is left with its teardown is still
// ended, but with the exit status 0 the program gives after a run.
struct XpTerminationGrace
{
    std::chrono::milliseconds stall{5000};
    std::chrono::milliseconds together{1000};
    // Whether a run is under way; called on the watcher's thread.  Unset: never.
    std::function<bool()> isRunning;
    // Whether the run under way has given its result; called on the
    // watcher's thread when it ends the program.  Unset: never.
    std::function<bool()> hasEnded;
};

// The watcher's decisions, apart from its clock and the system.
class XpTerminationTimer
{
public:
    using Clock = std::chrono::steady_clock;

    XpTerminationTimer(std::chrono::milliseconds stall, std::chrono::milliseconds together);

    // A signal taken at `now`: true when it ends the program, false when it
    // is handed to the program.
    bool TakeSignal(int signal, Clock::time_point now, bool running);
    // A look at the progress count at `now`: true when the run made no step
    // for the grace since a signal was taken.
    bool HasStalled(uint64_t steps, Clock::time_point now, bool running);
    // A signal was taken: the progress is looked at from now on.
    bool IsWatching() const { return m_first != 0; }
    // The signal the program ends by: the late one, or else the first.  None
    // (0) once the run has given its result (`runEnded`): the program then
    // exits with 0, so that a completed run is not reported as ended by the
    // signal, while a teardown that hangs still cannot keep it alive.
    int EndingSignal(bool runEnded) const;

private:
    std::chrono::milliseconds m_stall;
    std::chrono::milliseconds m_together;
    int m_first = 0;
    int m_late = 0;
    Clock::time_point m_firstAt;
    bool m_counted = false;
    uint64_t m_steps = 0;
    Clock::time_point m_stepAt;
};

class XpTerminationSignalWatcher
{
public:
    // Called on the watcher's thread with the signal's number.
    using Handler = std::function<void(int signal)>;

    XpTerminationSignalWatcher();
    // Stops the thread and waits for it.
    ~XpTerminationSignalWatcher();
    XpTerminationSignalWatcher(const XpTerminationSignalWatcher&) = delete;
    XpTerminationSignalWatcher& operator=(const XpTerminationSignalWatcher&) = delete;

    // Starts the thread; the signals must be blocked already.
    [[nodiscard]] XpResult Start(Handler handler, XpTerminationGrace grace = {});
    // After it, the thread ends nothing.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
