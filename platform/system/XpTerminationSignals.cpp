#include "platform/system/XpTerminationSignals.h"

#include "platform/files/XpScopedFd.h"
#include "platform/system/XpProgress.h"
#include "platform/thread/XpThread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The ones the program takes: all of them until Block leaves out those it
// found ignored.  Block alone writes it, before any thread starts.
sigset_t& TakenSet()
{
    static sigset_t set = [] {
        sigset_t all;
        sigemptyset(&all);
        for (const int signal : kTerminationSignals)
            sigaddset(&all, signal);
        return all;
    }();
    return set;
}

sigset_t TerminationSet()
{
    return TakenSet();
}

// The longest wait between two looks at the progress while a signal waits
// for its answer: a stall is seen within this much of its grace.
constexpr std::chrono::milliseconds kLongestLook{250};

// Ends the process as the signal's default action does, so that whoever
// waits for it sees it ended by that signal.  The main thread may be the
// one stuck, so nothing here waits for another thread.
[[noreturn]] void EndBySignal(int signal)
{
    struct sigaction action
    {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Sent to the process, it is taken by the one thread that lets it in,
    // this one, before the call returns.
    (void)::kill(::getpid(), signal);
    // Not reached while the system keeps its word; the shell's code for an
    // end by that signal if it does not.
    ::_exit(128 + signal);
}

} // namespace

namespace XpTerminationSignals {

XpResult Block()
{
    // Read before anything changes them, as the shell or nohup left them.
    // Blocked, an ignored signal would wait to be taken instead of being
    // discarded.
    sigset_t& taken = TakenSet();
    for (const int signal : kTerminationSignals) {
        struct sigaction action
        {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            sigdelset(&taken, signal);
    }
    const sigset_t set = TerminationSet();
    const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return error == 0 ? XP_OK : XpResultFromLastErrno(error);
}

XpResult Unblock()
{
    const sigset_t set = TerminationSet();
    const int error = ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return error == 0 ? XP_OK : XpResultFromLastErrno(error);
}

bool IsPending()
{
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0)
        return false;
    const sigset_t taken = TerminationSet();
    for (const int signal : kTerminationSignals) {
        if (sigismember(&taken, signal) == 1 && sigismember(&pending, signal) == 1)
            return true;
    }
    return false;
}

} // namespace XpTerminationSignals

XpTerminationTimer::XpTerminationTimer(std::chrono::milliseconds stall, std::chrono::milliseconds together)
    : m_stall(stall), m_together(together)
{
}

bool XpTerminationTimer::TakeSignal(int signal, Clock::time_point now, bool running)
{
    if (m_first == 0) {
        m_first = signal;
        m_firstAt = now;
        return false;
    }
    if (!running || now - m_firstAt < m_together)
        return false;
    m_late = signal;
    return true;
}

int XpTerminationTimer::EndingSignal(bool runEnded) const
{
    if (runEnded)
        return 0;
    return m_late != 0 ? m_late : m_first;
}

bool XpTerminationTimer::HasStalled(uint64_t steps, Clock::time_point now, bool running)
{
    if (m_first == 0)
        return false;
    // The grace counts only while a run is under way, from the signal, the
    // run's start or its last step, whichever came last.
    if (!running || !m_counted || steps != m_steps) {
        m_counted = running;
        m_steps = steps;
        m_stepAt = now;
        return false;
    }
    return now - m_stepAt >= m_stall;
}

struct XpTerminationSignalWatcher::State
{
    State(Handler onSignal, XpTerminationGrace times)
        : handler(std::move(onSignal)), grace(std::move(times)), timer(grace.stall, grace.together)
    {
    }

    XpScopedFd signals;
    XpScopedFd wake;
    std::atomic<bool> stopping{false};
    XpThread* thread = nullptr;
    Handler handler;
    XpTerminationGrace grace;
    XpTerminationTimer timer;

    static unsigned Watch(void* data);
    // While poll cannot wait (out of memory), the signals are still taken,
    // a slice at a time, so that they never stay blocked with nobody to take
    // them; the stop is looked at between slices.
    void WaitOneSlice();
    void Take(int signal);
    void LookAtProgress();
    bool IsRunning() const { return grace.isRunning && grace.isRunning(); }
    // By the ending signal, or with 0 once the run has given its result.
    [[noreturn]] void End() const;
    // How long poll waits: for ever until a signal waits for its answer.
    int PollTimeout() const;
};

void XpTerminationSignalWatcher::State::WaitOneSlice()
{
    const sigset_t set = TerminationSet();
    const timespec slice{0, 100'000'000};
    const int signal = ::sigtimedwait(&set, nullptr, &slice);
    if (signal > 0)
        Take(signal);
}

void XpTerminationSignalWatcher::State::Take(int signal)
{
    if (timer.TakeSignal(signal, XpTerminationTimer::Clock::now(), IsRunning()))
        End();
    if (handler)
        handler(signal);
}

void XpTerminationSignalWatcher::State::LookAtProgress()
{
    if (timer.IsWatching() && !stopping.load(std::memory_order_acquire) &&
        timer.HasStalled(XpProgress::Steps(), XpTerminationTimer::Clock::now(), IsRunning()))
        End();
}

void XpTerminationSignalWatcher::State::End() const
{
    const int signal = timer.EndingSignal(grace.hasEnded && grace.hasEnded());
    if (signal != 0)
        EndBySignal(signal);
    // As the program ends after a run; its teardown is not waited for.
    ::_exit(0);
}

int XpTerminationSignalWatcher::State::PollTimeout() const
{
    if (!timer.IsWatching())
        return -1;
    const std::chrono::milliseconds look = std::clamp(grace.stall / 4, std::chrono::milliseconds(1), kLongestLook);
    return static_cast<int>(look.count());
}

unsigned XpTerminationSignalWatcher::State::Watch(void* data)
{
    State* state = static_cast<State*>(data);
    pollfd fds[2] = {{state->signals.Get(), POLLIN, 0}, {state->wake.Get(), POLLIN, 0}};
    for (;;) {
        if (state->stopping.load(std::memory_order_acquire))
            return XP_OK;
        const int ready = ::poll(fds, 2, state->PollTimeout());
        if (ready < 0 && errno != EINTR)
            state->WaitOneSlice();
        if (ready > 0 && fds[1].revents != 0)
            return XP_OK;
        if (ready > 0 && fds[0].revents != 0) {
            signalfd_siginfo info{};
            const ssize_t n = ::read(state->signals.Get(), &info, sizeof info);
            if (n == static_cast<ssize_t>(sizeof info))
                state->Take(static_cast<int>(info.ssi_signo));
        }
        state->LookAtProgress();
    }
}

XpTerminationSignalWatcher::XpTerminationSignalWatcher() = default;

XpTerminationSignalWatcher::~XpTerminationSignalWatcher()
{
    Stop();
}

XpResult XpTerminationSignalWatcher::Start(Handler handler, XpTerminationGrace grace)
{
    if (m_state)
        return XP_E_FAIL;
    auto state = std::make_unique<State>(std::move(handler), std::move(grace));
    const sigset_t set = TerminationSet();
    state->signals.Reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!state->signals.IsValid())
        return XpResultFromLastErrno(errno);
    state->wake.Reset(::eventfd(0, EFD_CLOEXEC));
    if (!state->wake.IsValid())
        return XpResultFromLastErrno(errno);
    state->thread = XpThread::Create(&State::Watch, state.get());
    if (!state->thread)
        return XP_E_FAIL;
    m_state = std::move(state);
    return XP_OK;
}

void XpTerminationSignalWatcher::Stop()
{
    if (!m_state)
        return;
    m_state->stopping.store(true, std::memory_order_release);
    const uint64_t one = 1;
    // The thread waits on the descriptor; a failed write would leave it
    // waiting, and eventfd writes of 1 fail only on overflow.
    while (::write(m_state->wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The thread only waits and calls the handler: its exit code says nothing.
    (void)XpThread::Join(m_state->thread);
    m_state.reset();
}
