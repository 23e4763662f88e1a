/*
 * Runs `work` in a forked child and holds that child until the parent lets it go. The constructor
 * returns once the child has closed its answer pipe, with the whole answer in m_said. The child
 * then blocks on the release pipe; LetGo closes the parent's end, which ends that read, and reaps
 * the child.
 */
#include "platform/support/HeldChild.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

HeldChild::HeldChild(const std::function<std::string()>& work)
{
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // Closed once written: the parent reads the answer to its end.
        (void)XpWriteAll(ready[1], work());
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    const XpScopedFd answer(ready[0]);
    if (m_pid < 0) {
        ::close(release[1]);
        return;
    }
    m_release.Reset(release[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(answer.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_said.append(buffer, size_t(n));
    }
}

HeldChild::~HeldChild()
{
    (void)LetGo();
}

bool HeldChild::LetGo()
{
    if (m_pid <= 0)
        return false;
    m_release.Reset();
    const pid_t pid = m_pid;
    // Cleared before the wait, so a later LetGo, or the destructor's, returns false and never
    // waits twice.
    m_pid = -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR)
            return false;
    }
    return true;
}
