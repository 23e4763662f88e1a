#pragma once
// An owned descriptor, and the whole-file reads the platform layers make of
// small settings and system files (sysfs attributes, user-dirs.dirs, hives).

#include "platform/base/XpResult.h"

#include <cstddef>
#include <string>
#include <string_view>

class XpScopedFd
{
public:
    XpScopedFd() = default;
    explicit XpScopedFd(int fd) : m_fd(fd) {}
    ~XpScopedFd() { Reset(); }
    XpScopedFd(XpScopedFd&& other) noexcept : m_fd(other.Release()) {}
    XpScopedFd& operator=(XpScopedFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    XpScopedFd(const XpScopedFd&) = delete;
    XpScopedFd& operator=(const XpScopedFd&) = delete;

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// The whole of a regular file of at most `maxBytes` bytes.  A missing file
// gives XP_E_NOT_FOUND; anything that is not a regular file, or is longer,
// gives XP_E_FILE_INVALID: a small file grown past its bound is damage, and a
// part of it is not worth reading.  `text` is left empty on failure.
[[nodiscard]] XpResult XpReadSmallFile(const std::string& path, size_t maxBytes, std::string* text);

// Writes all of `bytes` to `fd`, going on after interruptions and short
// writes; false when a write fails.
bool XpWriteAll(int fd, std::string_view bytes);

// Appends `bytes` to the file (created 0600 when missing) with one write
// under O_APPEND, so records that several processes append never
// interleave.  A short write counts as a failure.
[[nodiscard]] XpResult XpAppendToFile(const std::string& path, std::string_view bytes);

// Writes `bytes` to a named pipe that a reader holds open, without ever
// waiting: a path that is not a pipe, a pipe nobody reads, or a pipe that
// is full fails.  Nothing is created.
[[nodiscard]] XpResult XpWriteToListeningPipe(const std::string& path, std::string_view bytes);

// The absolute path with every link and "." or ".." resolved; empty when
// the path does not exist or cannot be resolved.
std::string XpResolvedPath(const std::string& path);
