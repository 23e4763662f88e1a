#pragma once
// Another process that does something and then holds on, its locks and open
// files with it, until the test lets it go: a live run of another program.

#include "platform/files/XpScopedFd.h"

#include <functional>
#include <string>
#include <sys/types.h>

class HeldChild
{
public:
    // Runs `work` in a child process and waits for its answer.
    explicit HeldChild(const std::function<std::string()>& work);
    // Lets the child go, when the test has not.
    ~HeldChild();
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    // What the child's work answered; empty when no child could be started.
    const std::string& Said() const { return m_said; }
    // Lets the child end and reaps it; false when it could not be reaped.
    bool LetGo();

private:
    pid_t m_pid = -1;
    XpScopedFd m_release;
    std::string m_said;
};
