/*
 * Collects text from a pipe until a newline, the writer's end or a timeout.
 */
#include "importer/support/PipeLine.h"

#include <poll.h>
#include <unistd.h>

std::string ReadPipeLine(int fd, int ended)
{
    std::string text;
    if (fd < 0)
        return text;
    // A negative descriptor is one poll passes over.
    pollfd ready[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
    while (text.find('\n') == std::string::npos && ::poll(ready, 2, 120000) > 0 && ready[1].revents == 0) {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    // The newline stays in the text, with whatever the same read brought after it.
    return text;
}
