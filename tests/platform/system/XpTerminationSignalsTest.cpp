#include "platform/system/XpTerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

using std::chrono::milliseconds;

// One thing the watcher sees: a signal taken, or a look at the progress
// count, at a moment counted from the test's start.
struct Event
{
    int at; // milliseconds
    bool isSignal;
    int value; // the signal, or the progress count
    bool running;
    bool ends;
};

Event Signal(int at, int signal, bool running, bool ends = false)
{
    return {at, true, signal, running, ends};
}

Event Look(int at, int steps, bool running, bool ends = false)
{
    return {at, false, steps, running, ends};
}

// The program's grace: five seconds without progress, one second in which
// signals are one request.
TEST(XpTerminationTimer, EndsARunThatStallsOrIsAskedAgainLater)
{
    const struct
    {
        const char* name;
        std::vector<Event> events;
        int endingSignal; // 0: it never ends
    } cases[] = {
        {"a stuck run ends once the grace has passed since the signal",
         {Signal(0, SIGTERM, true), Look(0, 7, true), Look(4999, 7, true), Look(5000, 7, true, true)},
         SIGTERM},
        {"each step starts the grace again",
         {Signal(0, SIGINT, true), Look(0, 1, true), Look(4000, 2, true), Look(8999, 2, true),
          Look(9000, 2, true, true)},
         SIGINT},
        {"signals within a second are one; a later one ends the run by itself",
         {Signal(0, SIGTERM, true), Look(0, 0, true), Signal(999, SIGHUP, true), Look(999, 1, true),
          Signal(1000, SIGINT, true, true)},
         SIGINT},
        {"without a run every signal is handed on and the grace waits for one",
         {Signal(0, SIGTERM, false), Look(0, 0, false), Look(10000, 0, false), Signal(20000, SIGINT, false),
          Look(30000, 0, true), Look(34999, 0, true), Look(35000, 0, true, true)},
         SIGTERM},
        {"a run that ends stops the grace",
         {Signal(0, SIGTERM, true), Look(0, 0, true), Look(4000, 0, true), Look(6000, 0, false),
          Look(20000, 0, false)},
         0},
        {"without a signal nothing ends", {Look(0, 0, true), Look(100000, 0, true)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XpTerminationGrace grace;
        XpTerminationTimer timer(grace.stall, grace.together);
        const XpTerminationTimer::Clock::time_point start;
        bool ended = false;
        for (const Event& event : c.events) {
            SCOPED_TRACE(event.at);
            ASSERT_FALSE(ended) << "an event after the end";
            const XpTerminationTimer::Clock::time_point now = start + milliseconds(event.at);
            ended = event.isSignal ? timer.TakeSignal(event.value, now, event.running)
                                   : timer.HasStalled(static_cast<uint64_t>(event.value), now, event.running);
            EXPECT_EQ(event.ends, ended);
        }
        EXPECT_EQ(c.endingSignal != 0, ended);
        if (ended) {
            EXPECT_EQ(c.endingSignal, timer.EndingSignal());
        }
    }
}

} // namespace
