/*
 * Runs a child process with its standard input and output on pipes, moves bytes over such pipes,
 * and ends the child. Start creates the pipes and a pidfd, and later waiting and killing go
 * through that pidfd, which cannot come to mean another process as a reused pid could. Kill and
 * Stop end in Reap, which collects the child and closes the pidfd; without a pidfd the object
 * counts as having no child. The free functions work on plain descriptors or on the calling
 * process and share no state with the class.
 */
#include "platform/process/XpPipeProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text/XpUtf.h"

extern char** environ;

namespace {

constexpr unsigned kMaxWritePiece = 0x8000;

// Leaves -1 behind, so a second call does nothing and cannot close a descriptor that has since
// received the same number.
void CloseFd(int* fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

int PidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// deadlineMs is a span counted from this call, and a negative one waits without limit. After a
// signal only the remainder is waited for: with 500 and 200 ms spent, the next poll gets 300.
bool WaitReadable(int fd, int64_t deadlineMs, bool* timedOut)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        int wait = -1;
        if (deadlineMs >= 0) {
            const int64_t spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (spent >= deadlineMs) {
                if (timedOut)
                    *timedOut = true;
                return false;
            }
            wait = int(deadlineMs - spent);
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready > 0)
            return true; // data, end of input or an error: read() tells
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

bool ReadPipeFully(int fd, void* buffer, int count, int timeoutMs, bool* timedOut)
{
    if (timedOut)
        *timedOut = false;
    if (count < 0 || fd < 0)
        return false;
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole read, not each piece: with 1000 ms and a first piece after
    // 700, the rest has 300 left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* out = static_cast<uint8_t*>(buffer);
    int done = 0;
    while (done < count) {
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (!WaitReadable(fd, left < 0 ? 0 : left, timedOut))
                return false;
        }
        // A pipe may hand over fewer bytes than asked for, so the loop continues behind those
        // already stored.
        const ssize_t got = ::read(fd, out + done, size_t(count - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false; // 0: the writer closed its end
        done += int(got);
    }
    return true;
}

bool WritePipe(int fd, const void* buffer, unsigned count)
{
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const unsigned piece = count < kMaxWritePiece ? count : kMaxWritePiece;
        const ssize_t put = ::write(fd, in, piece);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        in += put;
        // write may take only part of a piece, so pointer and count advance by what it accepted.
        count -= unsigned(put);
    }
    return true;
}

bool XpTakeStandardPipes(int* input, int* output)
{
    *input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    *output = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    bool moved = *input >= 0 && *output >= 0 && null >= 0;
    // dup2 does not pass on close-on-exec, so 0 and 1 stay open on /dev/null in programs started
    // later. The private copies were asked for from 3 upwards and are not overwritten here.
    moved = moved && ::dup2(null, 0) == 0 && ::dup2(null, 1) == 1;
    if (null >= 0)
        ::close(null);
    if (!moved) {
        CloseFd(input);
        CloseFd(output);
    }
    return moved;
}

bool XpLowerProcessPriority()
{
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure apart.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0)
        return false;
    // The system caps the value at 19, so a process at 15 ends up at 19, not 25.
    return ::setpriority(PRIO_PROCESS, 0, current + 10) == 0;
}

int XpGetProcessNiceValue(int pid)
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, id_t(pid));
}

XpPipeProcess::~XpPipeProcess()
{
    ClosePipes();
    Kill();
}

// Call it on an object that holds neither child nor pipes, because the members are simply
// overwritten.
XpResult XpPipeProcess::Start(const XpString& program, const std::vector<XpString>& arguments)
{
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // Index 0 is the read end and 1 the write end. Close-on-exec keeps the child from holding the
    // write end of its own input, which would hide the end of input from it.
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return XpResultFromLastErrno(errno);
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        const XpResult result = XpResultFromLastErrno(errno);
        ::close(toChild[0]);
        ::close(toChild[1]);
        return result;
    }
    std::vector<std::string> args;
    for (const XpString& argument : arguments)
        args.push_back(XpWideToUtf8(argument.View()));
    // The pointers lead into the strings of args, so they are taken only once that vector has
    // stopped growing.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string path = XpWideToUtf8(program.View());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies on 0 and 1 lack close-on-exec and survive the exec, while the original
    // descriptors close.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask pass through exec. The child therefore gets the default
    // SIGPIPE action and an empty mask, whatever this process has set.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends are already closed here: with the write end of fromChild still open,
    // reading would never meet the end of input.
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        // posix_spawn returns the error number itself, so errno is not consulted.
        return XpResultFromLastErrno(spawned, path.c_str());
    }
    m_pid = pid;
    m_reaped = false;
    m_pidfd = PidfdOpen(pid);
    m_input = toChild[1];
    m_output = fromChild[0];
    if (m_pidfd < 0) {
        // Without a pidfd the child cannot be watched safely: end it now.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        m_reaped = true;
        ClosePipes();
        return XP_E_FAIL;
    }
    return XP_OK;
}

bool XpPipeProcess::HasEnded() const
{
    return WaitForExit(0);
}

// A pidfd turns readable when its process ends. This does not reap, so the exit status stays with
// the kernel until Reap.
bool XpPipeProcess::WaitForExit(int milliseconds) const
{
    if (m_pidfd < 0)
        return true;
    for (;;) {
        pollfd p{m_pidfd, POLLIN, 0};
        const int ready = ::poll(&p, 1, milliseconds);
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return true;
    }
}

void XpPipeProcess::Kill()
{
    if (m_pidfd < 0)
        return;
    // A child that ends just after the check is still unreaped, so the signal then does no harm.
    if (!HasEnded())
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
    Reap();
}

void XpPipeProcess::Stop(int milliseconds)
{
    // Closing comes first because a child that reads until end of input can then finish by itself
    // within the wait.
    ClosePipes();
    if (m_pidfd >= 0)
        WaitForExit(milliseconds);
    Kill();
}

void XpPipeProcess::Adopt(int input, int output)
{
    // Only the pipes change hands; the pidfd is left alone.
    ClosePipes();
    m_input = input;
    m_output = output;
}

void XpPipeProcess::ClosePipes()
{
    CloseFd(&m_input);
    CloseFd(&m_output);
}

void XpPipeProcess::Reap()
{
    if (!m_reaped && m_pidfd >= 0) {
        siginfo_t info;
        // Blocks until the child has ended, and a signal only restarts the wait.
        while (::waitid(P_PIDFD, id_t(m_pidfd), &info, WEXITED) != 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    CloseFd(&m_pidfd);
}
