/*
 * Checks how termination signals end a program. The timer tests feed XpTerminationTimer a script
 * of signals and progress looks with made-up times, so seconds of grace pass without waiting, and
 * then ask it which signal to end by. The last test uses real signals: a child process blocks
 * them, sends them to itself, lets a watcher take them and reports each stage as text, which the
 * parent compares with the expected sentence.
 */
#include "platform/system/XpTerminationSignals.h"

#include "platform/files/XpScopedFd.h"
#include "platform/support/HeldChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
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
    // The answer expected from the timer for this event: true when the program must end now.
    bool ends;
};

// A signal event; goes to TakeSignal in the test loops.
Event Signal(int at, int signal, bool running, bool ends = false)
{
    return {at, true, signal, running, ends};
}

// A progress event; goes to HasStalled, where a changed step count restarts the grace.
Event Look(int at, int steps, bool running, bool ends = false)
{
    return {at, false, steps, running, ends};
}

// The program's grace: five seconds without progress, one second in which
// signals are one request.
TEST(XpTerminationTimer, EndsARunThatStallsOrIsAskedAgainLater)
{
    // The times sit on both sides of each limit. In the second case the step at 4000 restarts the
    // five seconds, so 8999 passes and 9000 ends. In the third, 999 still belongs to the first
    // signal and 1000 does not, so SIGINT ends the run although a step was made in between. In the
    // fourth the grace counts from 30000, the first look that finds a run, and the end at 35000 is
    // by SIGTERM, the first signal, and not by the later SIGINT.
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
        // Value-initialized to the clock's epoch. Any fixed point will do, as the timer is told
        // the time with every call.
        const XpTerminationTimer::Clock::time_point start;
        bool ended = false;
        for (const Event& event : c.events) {
            SCOPED_TRACE(event.at);
            // An event marked as the end must be the last of its case; a timer that ends too early
            // stops here as well.
            ASSERT_FALSE(ended) << "an event after the end";
            const XpTerminationTimer::Clock::time_point now = start + milliseconds(event.at);
            ended = event.isSignal ? timer.TakeSignal(event.value, now, event.running)
                                   : timer.HasStalled(static_cast<uint64_t>(event.value), now, event.running);
            EXPECT_EQ(event.ends, ended);
        }
        EXPECT_EQ(c.endingSignal != 0, ended);
        // EndingSignal is asked only after an end; false means that the run has not given its
        // result.
        if (ended) {
            EXPECT_EQ(c.endingSignal, timer.EndingSignal(false));
        }
    }
}

// A run that has given its result is left with its teardown: ended then,
// the program exits with 0, as after the run, and not by the signal.
TEST(XpTerminationTimer, AnEndAfterTheRunsResultExitsWithZero)
{
    // The pairs replay the same events and differ in resultAt alone: the stall at 5000 ends by
    // SIGTERM without a result, but gives 0 when the result came at 2000.
    const struct
    {
        const char* name;
        std::vector<Event> events;
        int resultAt;     // milliseconds; -1: not given
        int endingSignal; // 0: it exits with 0
    } cases[] = {
        {"a stall before the result ends by the signal",
         {Signal(0, SIGTERM, true), Look(0, 3, true), Look(5000, 3, true, true)},
         -1,
         SIGTERM},
        {"a stall after the result exits with 0",
         {Signal(0, SIGTERM, true), Look(0, 3, true), Look(5000, 3, true, true)},
         2000,
         0},
        {"a late signal before the result ends by it",
         {Signal(0, SIGTERM, true), Look(0, 1, true), Signal(3000, SIGINT, true, true)},
         4000,
         SIGINT},
        {"a late signal after the result exits with 0",
         {Signal(0, SIGTERM, true), Look(0, 1, true), Signal(3000, SIGINT, true, true)},
         1000,
         0},
        {"a first signal after the result, then a stall, exits with 0",
         {Look(0, 5, true), Signal(1000, SIGHUP, true), Look(1000, 5, true), Look(6000, 5, true, true)},
         500,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XpTerminationGrace grace;
        XpTerminationTimer timer(grace.stall, grace.together);
        const XpTerminationTimer::Clock::time_point start;
        for (const Event& event : c.events) {
            SCOPED_TRACE(event.at);
            const XpTerminationTimer::Clock::time_point now = start + milliseconds(event.at);
            const bool ended = event.isSignal
                                   ? timer.TakeSignal(event.value, now, event.running)
                                   : timer.HasStalled(static_cast<uint64_t>(event.value), now, event.running);
            EXPECT_EQ(event.ends, ended);
            if (ended) {
                // The result counts if it came no later than the ending event. With SIGINT at
                // 3000, a result at 4000 is too late and one at 1000 is in time.
                EXPECT_EQ(c.endingSignal, timer.EndingSignal(c.resultAt >= 0 && event.at >= c.resultAt));
            }
        }
    }
}

// Lists the members in the fixed order HUP, INT, TERM. Each name brings its own leading space, so
// the text can be appended to a word and an empty set adds nothing.
std::string SignalNames(const sigset_t& set)
{
    const std::pair<int, const char*> all[] = {{SIGHUP, " HUP"}, {SIGINT, " INT"}, {SIGTERM, " TERM"}};
    std::string names;
    for (const auto& [signal, name] : all) {
        if (sigismember(&set, signal) == 1)
            names += name;
    }
    return names;
}

// What a program started with `ignored` ignored does with the termination
// signals, in a process of its own: the mask and the actions are the
// process's.  The ignored ones are sent first, then the others, before the
// watcher starts; it takes those waiting in the order of their numbers.
std::string StartedWith(const std::vector<int>& ignored)
{
    // The mask is inherited from the parent, so it is emptied first; what Block adds can then be
    // read from it alone.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    std::vector<int> taken;
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        const bool isIgnored = std::find(ignored.begin(), ignored.end(), signal) != ignored.end();
        struct sigaction action
        {};
        // An ignored signal stays ignored across exec while a handled one returns to the default,
        // so these two actions are what a program can find at its start.
        action.sa_handler = isIgnored ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
        if (!isIgnored)
            taken.push_back(signal);
    }
    // Must precede the kill calls below: unblocked, the default action of these signals would end
    // the process.
    if (XpFailed(XpTerminationSignals::Block()))
        return "not blocked";
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::string said = "blocked" + SignalNames(mask);
    // An ignored signal that is not blocked is discarded on arrival, so nothing may be pending
    // after this loop.
    for (const int signal : ignored)
        ::kill(::getpid(), signal);
    said += std::string("; pending ") + (XpTerminationSignals::IsPending() ? "yes" : "no");
    // These are blocked and stay pending until the watcher takes them; with none left to send, the
    // second answer is no as well.
    for (const int signal : taken)
        ::kill(::getpid(), signal);
    said += std::string(", then ") + (XpTerminationSignals::IsPending() ? "yes" : "no");

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return said + "; no pipe";
    const XpScopedFd readEnd(ends[0]);
    const XpScopedFd writeEnd(ends[1]);
    // Declared after the pipe ends and therefore destroyed before them, as its callback writes to
    // one.
    XpTerminationSignalWatcher watcher;
    const int out = writeEnd.Get();
    // The callback only passes the number on through the pipe; the text is put together by the
    // reading side.
    if (XpFailed(watcher.Start([out](int signal) { (void)!::write(out, &signal, sizeof signal); })))
        return said + "; no watcher";
    said += "; taken";
    // Expects one number for each signal sent. If all are ignored the loop does not run and the
    // text ends with "taken".
    for (size_t i = 0; i < taken.size(); ++i) {
        // A safety net against a hang only.
        pollfd ready{readEnd.Get(), POLLIN, 0};
        int signal = 0;
        if (::poll(&ready, 1, 60000) != 1 || ::read(readEnd.Get(), &signal, sizeof signal) != sizeof signal)
            return said + " (no more)";
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        said += SignalNames(one);
    }
    return said;
}

TEST(XpTerminationSignals, OnesStartedAsIgnoredStayIgnored)
{
    const struct
    {
        const char* name;
        std::vector<int> ignored;
        const char* said;
    } cases[] = {
        {"none ignored", {}, "blocked HUP INT TERM; pending no, then yes; taken HUP INT TERM"},
        {"under nohup", {SIGHUP}, "blocked INT TERM; pending no, then yes; taken INT TERM"},
        {"in the background of a shell", {SIGINT}, "blocked HUP TERM; pending no, then yes; taken HUP TERM"},
        {"all ignored", {SIGHUP, SIGINT, SIGTERM}, "blocked; pending no, then no; taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new process, because the blocked mask and the actions set by one would
        // carry over into the next.
        HeldChild child([&c] { return StartedWith(c.ignored); });
        EXPECT_EQ(c.said, child.Said());
        EXPECT_TRUE(child.LetGo());
    }
}

} // namespace
