// Stands in for the suite's browser in tests: appends one line to the file
// named by LUMAROO_STUB_BROWSER_LOG holding its working folder and every
// argument, tab-separated, with the language files' escapes (\n, \t, \\), in
// one write so that concurrent starts never interleave.  Exits 0; exits 3 when
// the record cannot be written, so a test sees the failure.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void AppendEscaped(std::string& out, const char* text)
{
    for (; *text; ++text) {
        if (*text == '\\')
            out += "\\\\";
        else if (*text == '\n')
            out += "\\n";
        else if (*text == '\t')
            out += "\\t";
        else
            out += *text;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* log = std::getenv("LUMAROO_STUB_BROWSER_LOG");
    if (log == nullptr || *log == '\0')
        return 0;
    char* cwd = ::getcwd(nullptr, 0);
    std::string line;
    AppendEscaped(line, cwd ? cwd : "");
    std::free(cwd);
    for (int i = 0; i < argc; ++i) {
        line += '\t';
        AppendEscaped(line, argv[i]);
    }
    line += '\n';
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 3;
    ssize_t n;
    do
        n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(line.size()) ? 0 : 3;
}
