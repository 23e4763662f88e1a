#include "platform/system/XpTerminationSignals.h"

#include "platform/files/XpScopedFd.h"
#include "platform/thread/XpThread.h"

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

sigset_t TerminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

namespace XpTerminationSignals {

XpResult Block()
{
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
    return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

} // namespace XpTerminationSignals

struct XpTerminationSignalWatcher::State
{
    XpScopedFd signals;
    XpScopedFd wake;
    std::atomic<bool> stopping{false};
    XpThread* thread = nullptr;
    Handler handler;

    static unsigned Watch(void* data);
    // While poll cannot wait (out of memory), the signals are still taken,
    // a slice at a time, so that they never stay blocked with nobody to take
    // them; the stop is looked at between slices.
    void WaitOneSlice();
};

void XpTerminationSignalWatcher::State::WaitOneSlice()
{
    const sigset_t set = TerminationSet();
    const timespec slice{0, 100'000'000};
    const int signal = ::sigtimedwait(&set, nullptr, &slice);
    if (signal > 0 && handler)
        handler(signal);
}

unsigned XpTerminationSignalWatcher::State::Watch(void* data)
{
    State* state = static_cast<State*>(data);
    pollfd fds[2] = {{state->signals.Get(), POLLIN, 0}, {state->wake.Get(), POLLIN, 0}};
    for (;;) {
        if (state->stopping.load(std::memory_order_acquire))
            return XP_OK;
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR)
                state->WaitOneSlice();
            continue;
        }
        if (fds[1].revents != 0)
            return XP_OK;
        signalfd_siginfo info{};
        const ssize_t n = ::read(state->signals.Get(), &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info) && state->handler)
            state->handler(static_cast<int>(info.ssi_signo));
    }
}

XpTerminationSignalWatcher::XpTerminationSignalWatcher() = default;

XpTerminationSignalWatcher::~XpTerminationSignalWatcher()
{
    Stop();
}

XpResult XpTerminationSignalWatcher::Start(Handler handler)
{
    if (m_state)
        return XP_E_FAIL;
    auto state = std::make_unique<State>();
    const sigset_t set = TerminationSet();
    state->signals.Reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!state->signals.IsValid())
        return XpResultFromLastErrno(errno);
    state->wake.Reset(::eventfd(0, EFD_CLOEXEC));
    if (!state->wake.IsValid())
        return XpResultFromLastErrno(errno);
    state->handler = std::move(handler);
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
