#pragma once
// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP) are not
// let end it where it stands: they are blocked in every thread and taken by
// one watcher thread, which hands each to the program as a call.

#include "platform/base/XpResult.h"

#include <functional>
#include <memory>

namespace XpTerminationSignals {

// Blocks them in the calling thread; threads started after inherit the
// mask.  The program calls it first thing in main, before any thread starts.
[[nodiscard]] XpResult Block();
// Lets them act as the system's defaults again (when no watcher could start).
[[nodiscard]] XpResult Unblock();
// One of them was sent and is still waiting to be taken.
bool IsPending();

} // namespace XpTerminationSignals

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
    [[nodiscard]] XpResult Start(Handler handler);
    void Stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
