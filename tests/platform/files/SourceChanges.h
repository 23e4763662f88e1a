#pragma once
// Changes another program makes to a source file between the moment its
// copy looks at it and the moment it is deleted: a same-size file renamed
// over it, or its bytes rewritten in place with its times put back.

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace source_changes {

inline bool Later(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// File systems stamp changes from a clock that moves in ticks of a few
// milliseconds; a change made within the tick of the last one would carry
// the same change time, which no real rewrite after a copy's start can.
// Waits (a few milliseconds at most) for the next tick, so the change made
// next is stamped later.
inline void PassChangeTime(const std::string& path)
{
    struct stat st
    {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    timespec now{};
    do {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (!Later(now, st.st_ctim));
}

inline std::string Inverted(const std::string& path)
{
    std::string bytes;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in))
            bytes.push_back(static_cast<char>(~c));
        std::fclose(in);
    }
    return bytes;
}

inline bool WriteAll(int fd, const std::string& bytes)
{
    return ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// Other bytes of the same size in the same inode, with the modification and
// access times put back (as a FAT clock in two-second steps would show them).
inline bool RewriteInPlaceKeepingTimes(const std::string& path)
{
    struct stat st
    {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    const std::string bytes = Inverted(path);
    PassChangeTime(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, bytes);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    const bool restored = ::futimens(fd, times) == 0;
    ::close(fd);
    return written && restored;
}

// A new file (another inode) of the same size and times renamed over `path`.
inline bool ReplaceBySameSize(const std::string& path)
{
    struct stat st
    {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    const std::string other = path + ".new";
    const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, Inverted(path));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    const bool restored = ::futimens(fd, times) == 0;
    ::close(fd);
    return written && restored && std::rename(other.c_str(), path.c_str()) == 0;
}

} // namespace source_changes
