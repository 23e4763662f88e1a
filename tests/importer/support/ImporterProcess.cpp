/*
 * Runs the importer program as a child process with chosen arguments, environment and signal
 * state, and turns its end into a single exit code. Start does the fork and exec for the blocking
 * runs, for StartImporter and for HeldImporter, which also waits until the child reports that it
 * is held. A pid obtained without waiting has to go to WaitForImporter to be reaped.
 */
#include "importer/support/ImporterProcess.h"

#include "importer/support/PipeLine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string ImporterProgramPath()
{
    return std::string(LUMAROO_SUITE_DIR) + "/Importer/LMRDCFImporter";
}

int RunImporter(const ImporterRun& run)
{
    return RunImporterAt(ImporterProgramPath(), run);
}

namespace {

pid_t Start(const std::string& program, const ImporterRun& run)
{
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    // These pointers refer into the strings of `arguments`, which must not change from here until
    // the exec.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    for (const auto& [name, value] : run.environment)
        ::setenv(name.c_str(), value.c_str(), 1);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action
        {};
        // An ignored signal stays ignored across exec, so all three are set explicitly instead of
        // inheriting the caller's state.
        const bool ignored =
            std::find(run.ignoredSignals.begin(), run.ignoredSignals.end(), signal) != run.ignoredSignals.end();
        action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    if (run.pendingSignal != 0) {
        // A blocked signal stays pending across exec.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, run.pendingSignal);
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
        if (run.pendingOnMainThread)
            ::raise(run.pendingSignal);
        else
            ::kill(::getpid(), run.pendingSignal);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

} // namespace

int RunImporterAt(const std::string& program, const ImporterRun& run)
{
    return WaitForImporter(Start(program, run));
}

pid_t StartImporter(const ImporterRun& run)
{
    return Start(ImporterProgramPath(), run);
}

// The read end is opened before the child starts. With O_NONBLOCK that succeeds without a writer,
// and O_CLOEXEC keeps the descriptor out of the program.
HeldImporter::HeldImporter(ImporterRun run, const std::string& hold, const std::string& fifo)
    : m_listening(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
{
    if (!m_listening.IsValid())
        return;
    run.environment.emplace_back("LUMAROO_TEST_HOLD", hold);
    run.environment.emplace_back("LUMAROO_TEST_HOLD_FIFO", fifo);
    m_pid = StartImporter(run);
    m_held = m_pid > 0 && ReadPipeLine(m_listening.Get()) == "held\n";
}

int WaitForImporter(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR)
            return -1;
    }
    // Follows the shell's convention: death by SIGTERM (15) gives 143. A failed exec shows up as
    // 127.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::vector<unsigned> LoggedMessageIds(const std::string& logPath)
{
    std::vector<unsigned> ids;
    std::ifstream in(logPath);
    std::string line;
    // Base 0 accepts decimal, octal and 0x-prefixed numbers at the start of a line; a line without
    // one yields 0.
    while (std::getline(in, line))
        ids.push_back(static_cast<unsigned>(std::strtoul(line.c_str(), nullptr, 0)));
    return ids;
}

bool WaitForAdoptedDescendants()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Reaps whichever child has ended and discards its status, so a child whose exit code
        // matters must be waited for beforehand. ECHILD means none are left.
        const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
        if (reaped < 0 && errno == ECHILD)
            return true;
        if (reaped > 0)
            continue;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
