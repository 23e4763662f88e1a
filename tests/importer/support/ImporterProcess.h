#pragma once
// Runs the built importer (build/suite/Importer/LMRDCFImporter) as a child
// process with extra environment variables, for tests of the whole program.

#include "platform/files/XpScopedFd.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct ImporterRun
{
    std::vector<std::string> arguments;                           // after the program name
    std::vector<std::pair<std::string, std::string>> environment; // set in the child only
    // A signal the program finds already sent, blocked and waiting, when it
    // starts (0: none); a signal that came before the program could act.
    int pendingSignal = 0;
    // Sent to the program's main thread alone (as raise does) rather than to
    // the process: the watcher thread never takes it, only the program's own
    // look at what is pending finds it.
    bool pendingOnMainThread = false;
    // Termination signals (SIGTERM, SIGINT, SIGHUP) the program starts with
    // as ignored, as under nohup; the others start with their defaults,
    // however the tests themselves were started.
    std::vector<int> ignoredSignals = {};
};

// The exit status, 128 + the signal for a killed child, -1 when it could not
// be started.
int RunImporter(const ImporterRun& run);
// The same for another copy of the program (an installed one).
int RunImporterAt(const std::string& program, const ImporterRun& run);

// The same in two steps, for a test that acts on the running program: the
// child's id (-1 when it could not be started), then its status as above.
pid_t StartImporter(const ImporterRun& run);
int WaitForImporter(pid_t pid);
// Every process started from this one has ended and is reaped, within ten
// seconds; with PR_SET_CHILD_SUBREAPER set first this takes in the orphans
// of detached starts too, so a start (a browser's, say) cannot still be on
// its way.
bool WaitForAdoptedDescendants();

// The program started with its test hold at `hold` (LUMAROO_TEST_HOLD),
// through the pipe `fifo` the test made, and seen to say it is held.  The
// pipe is listened on from before the start for as long as the object
// lives; the program is the test's to end.
class HeldImporter
{
public:
    HeldImporter(ImporterRun run, const std::string& hold, const std::string& fifo);

    // The child's id; -1 when the pipe could not be opened or the program
    // could not be started.
    pid_t Pid() const { return m_pid; }
    // False when it said something else or nothing, within two minutes (a
    // safety net against a hang only).
    bool IsHeld() const { return m_held; }

private:
    XpScopedFd m_listening;
    pid_t m_pid = -1;
    bool m_held = false;
};

std::string ImporterProgramPath();

// Reads the LUMAROO_MESSAGE_LOG file: one message a line, the string id first.
std::vector<unsigned> LoggedMessageIds(const std::string& logPath);
