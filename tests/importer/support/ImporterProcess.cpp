#include "importer/support/ImporterProcess.h"

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

std::string ImporterProgramPath()
{
    return std::string(LUMAROO_SUITE_DIR) + "/Importer/LMRDCFImporter";
}

int RunImporter(const ImporterRun& run)
{
    return RunImporterAt(ImporterProgramPath(), run);
}

int RunImporterAt(const std::string& program, const ImporterRun& run)
{
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        for (const auto& [name, value] : run.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::vector<unsigned> LoggedMessageIds(const std::string& logPath)
{
    std::vector<unsigned> ids;
    std::ifstream in(logPath);
    std::string line;
    while (std::getline(in, line))
        ids.push_back(static_cast<unsigned>(std::strtoul(line.c_str(), nullptr, 0)));
    return ids;
}
