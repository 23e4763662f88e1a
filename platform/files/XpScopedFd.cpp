#include "platform/files/XpScopedFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void XpScopedFd::Reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

XpResult XpReadSmallFile(const std::string& path, size_t maxBytes, std::string* text)
{
    text->clear();
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
    const XpScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsValid())
        return XpResultFromErrno(errno, 1);
    struct stat st
    {};
    if (::fstat(fd.Get(), &st) != 0)
        return XpResultFromErrno(errno, 1);
    // The size is a hint only: sysfs and procfs files report 4096 or 0.
    if (!S_ISREG(st.st_mode))
        return XP_E_FILE_INVALID;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const XpResult r = XpResultFromErrno(errno, 1);
            text->clear();
            return r;
        }
        if (n == 0)
            return XP_OK;
        if (static_cast<uint64_t>(n) > uint64_t(maxBytes) - text->size()) {
            text->clear();
            return XP_E_FILE_INVALID;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
}

bool XpWriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

XpResult XpAppendToFile(const std::string& path, std::string_view bytes)
{
    const XpScopedFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.IsValid())
        return XpResultFromErrno(errno, 1);
    ssize_t n;
    do
        n = ::write(fd.Get(), bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return XpResultFromErrno(errno, 1);
    return static_cast<size_t>(n) == bytes.size() ? XP_OK : XP_E_DISK_FULL;
}

XpResult XpWriteToListeningPipe(const std::string& path, std::string_view bytes)
{
    // A device is never opened: opening some has effects of its own.
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0)
        return XpResultFromErrno(errno, 1);
    if (!S_ISFIFO(st.st_mode))
        return XP_E_FILE_INVALID;
    // Opening a pipe for writing without O_NONBLOCK waits for a reader; with
    // it, a pipe without one fails (ENXIO) at once.
    const XpScopedFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsValid())
        return XpResultFromErrno(errno, 1);
    // The path may have changed between the two looks.
    if (::fstat(fd.Get(), &st) != 0)
        return XpResultFromErrno(errno, 1);
    if (!S_ISFIFO(st.st_mode))
        return XP_E_FILE_INVALID;
    ssize_t n;
    do
        n = ::write(fd.Get(), bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return XpResultFromErrno(errno, 1);
    return static_cast<size_t>(n) == bytes.size() ? XP_OK : XP_E_FAIL;
}

std::string XpResolvedPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}
