#pragma once
// A child process that talks over its standard input and output through
// pipes, and the pipe input and output both ends use.
#include <cstdint>
#include <vector>

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

// Reads exactly `count` bytes.  False at end of input (the writer is gone),
// on an error, or when `timeoutMs` (-1: no limit) passes first; `timedOut`
// then tells the last case apart.
bool ReadPipeFully(int fd, void* buffer, int count, int timeoutMs = -1, bool* timedOut = nullptr);
// Writes every byte, in pieces of at most 0x8000 bytes; false when the reader
// is gone or a write fails.  A gone reader ends the process instead unless
// its `main` ignores SIGPIPE, as ApplyProcessDefaults does.
bool WritePipe(int fd, const void* buffer, unsigned count);

// Moves the standard input and output of this process to private
// close-on-exec descriptors and points descriptors 0 and 1 at /dev/null, so
// that code loaded later cannot read from or print into the protocol.
// False when they cannot be moved, with no descriptor kept.
bool XpTakeStandardPipes(int* input, int* output);

// Runs the process below normal priority (nice +10).
bool XpLowerProcessPriority();
// The nice value of a process, for checks.
int XpGetProcessNiceValue(int pid);

class XpPipeProcess
{
public:
    XpPipeProcess() = default;
    // Closes the pipes; a child still running is killed and reaped.
    ~XpPipeProcess();
    XpPipeProcess(const XpPipeProcess&) = delete;
    XpPipeProcess& operator=(const XpPipeProcess&) = delete;

    // Starts `program` with `arguments` (argument 0 is the program path) and
    // its standard input and output on new pipes; standard error is shared.
    [[nodiscard]] XpResult Start(const XpString& program, const std::vector<XpString>& arguments);
    // Talks over two descriptors the caller opened, with no child behind
    // them (a recorded or made-up peer); takes them over.
    void Adopt(int input, int output);

    bool IsStarted() const { return m_pidfd >= 0; }
    int InputFd() const { return m_input; }   // the child's standard input
    int OutputFd() const { return m_output; } // the child's standard output
    int Pid() const { return m_pid; }

    bool HasEnded() const;
    // Waits up to `milliseconds` for the child's end; true when it ended.
    bool WaitForExit(int milliseconds) const;
    // Kills the child (when it still runs) and reaps it.
    void Kill();
    // Closes both pipes, waits up to `milliseconds` for the end, then kills and
    // reaps.
    void Stop(int milliseconds);
    void ClosePipes();

private:
    void Reap();

    int m_input = -1;
    int m_output = -1;
    int m_pidfd = -1;
    int m_pid = -1;
    bool m_reaped = false;
};
