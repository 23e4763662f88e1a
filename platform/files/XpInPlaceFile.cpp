/*
 * Overwrites a regular file from its first byte and cuts it to length only afterwards; a failure
 * midway leaves new bytes followed by old ones.
 */
#include "platform/files/XpInPlaceFile.h"

#include "platform/files/XpScopedFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

XpResult XpWriteFileInPlace(const std::string& path, const void* data, size_t size)
{
    if (path.empty() || path.back() == '/')
        return XP_E_INVALID_ARG;
    // A pipe without a reader answers at once instead of blocking; only a
    // regular file is a file to rewrite.
    XpScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (fd.Get() < 0)
        return XpResultFromLastErrno(errno, path.c_str());
    struct stat st
    {};
    if (::fstat(fd.Get(), &st) != 0)
        return XpResultFromLastErrno(errno, path.c_str());
    if (!S_ISREG(st.st_mode))
        return XpResultFromLastErrno(EACCES, path.c_str());
    const char* bytes = static_cast<const char*>(data);
    // pwrite may take less than it is given: if 4096 of 10000 bytes go out, the next call starts
    // at offset 4096 with 5904 left. With size 0 the loop is skipped and data is never read.
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd.Get(), bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return XpResultFromLastErrno(n < 0 ? errno : ENOSPC, path.c_str());
        done += static_cast<size_t>(n);
    }
    if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0 || ::fsync(fd.Get()) != 0)
        return XpResultFromLastErrno(errno, path.c_str());
    // Closed by hand because the destructor could not report an error.
    if (::close(fd.Release()) != 0)
        return XpResultFromLastErrno(errno, path.c_str());
    return XP_OK;
}
