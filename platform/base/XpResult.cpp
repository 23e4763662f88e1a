/*
 * Translates system errors into the library's status codes by two routes. The general one goes
 * from errno to a Win32 number and from there to a code; the other maps errno directly after a
 * failed open and differs in several results. The general route may query the file system to tell
 * apart cases that errno alone merges, so its answer reflects the disk at the time of the call,
 * not at the time of the failure.
 */
#include "platform/base/XpResult.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

XpResult XpResultFromWin32Error(uint32_t win32Error)
{
    switch (win32Error) {
    case XP_WIN32_SUCCESS:
        return XP_OK;
    case XP_WIN32_FILE_NOT_FOUND:
        return XP_E_NOT_FOUND;
    case XP_WIN32_PATH_NOT_FOUND:
    case XP_WIN32_INVALID_DRIVE:
        return XP_E_PATH_NOT_FOUND;
    case XP_WIN32_TOO_MANY_OPEN_FILES:
        return XP_E_TOO_MANY_FILES;
    case XP_WIN32_ACCESS_DENIED:
    case XP_WIN32_WRITE_PROTECT:
    case XP_WIN32_NETWORK_ACCESS_DENIED:
        return XP_E_ACCESS_DENIED;
    case XP_WIN32_NOT_ENOUGH_MEMORY:
    case XP_WIN32_OUTOFMEMORY:
        return XP_E_OUT_OF_MEMORY;
    case XP_WIN32_NOT_READY:
    case XP_WIN32_DEV_NOT_EXIST:
        return XP_E_NOT_READY;
    case XP_WIN32_HANDLE_EOF:
        return XP_E_END_OF_DATA;
    case XP_WIN32_HANDLE_DISK_FULL:
    case XP_WIN32_DISK_FULL:
        return XP_E_DISK_FULL;
    case XP_WIN32_FILE_EXISTS:
    case XP_WIN32_ALREADY_EXISTS:
        return XP_E_EXISTS;
    case XP_WIN32_OPEN_FAILED:
        return XP_E_OPEN_READ;
    case XP_WIN32_DIR_NOT_EMPTY:
    case XP_WIN32_NOT_EMPTY:
    case XP_WSAENOTEMPTY:
        return XP_E_DIR_NOT_EMPTY;
    case XP_WIN32_FILE_INVALID:
        return XP_E_FILE_INVALID;
    // Several numbers that XpWin32ErrorFromErrno produces end here, among them sharing violation,
    // I/O device error and file too large. A caller that must tell them apart has to look at the
    // Win32 number itself.
    default:
        return XP_E_FAIL;
    }
}

namespace {

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", "a" gives "." and "/" stays "/".
// Trailing slashes go first, otherwise "/a/b/" would yield "/a/b".
std::string ParentOf(const char* path)
{
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

bool IsFolder(const std::string& path)
{
    struct stat st
    {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A pulled card leaves its mount point empty or gone: a file at its root
// no longer exists though its folder does, anything deeper has lost its
// folder too.
bool IsGone(const std::string& path)
{
    struct stat st
    {};
    // lstat does not follow links, so a dangling link still counts as present. Other failures,
    // such as denied access, do not prove that the path is gone.
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

} // namespace

// The checks for ENOENT and EIO call stat or lstat, which can overwrite the global errno; callers
// should go by the value they passed in.
uint32_t XpWin32ErrorFromErrno(int err, const char* path)
{
    switch (err) {
    case 0:
        return XP_WIN32_SUCCESS;
    case ENOENT:
        if (path && *path && !IsFolder(ParentOf(path)))
            return XP_WIN32_PATH_NOT_FOUND;
        return XP_WIN32_FILE_NOT_FOUND;
    case ENOTDIR:
        return XP_WIN32_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return XP_WIN32_ACCESS_DENIED;
    case EROFS:
        return XP_WIN32_WRITE_PROTECT;
    case EMFILE:
    case ENFILE:
        return XP_WIN32_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return XP_WIN32_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
        return XP_WIN32_DISK_FULL;
    case EEXIST:
        return XP_WIN32_ALREADY_EXISTS;
    case ENOTEMPTY:
        return XP_WIN32_DIR_NOT_EMPTY;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
        return XP_WIN32_NOT_READY;
    case EIO:
        if (path && *path && IsGone(path))
            return XP_WIN32_NOT_READY;
        return XP_WIN32_IO_DEVICE;
    case EBUSY:
    case ETXTBSY:
        return XP_WIN32_SHARING_VIOLATION;
    case ENAMETOOLONG:
        return XP_WIN32_FILENAME_EXCED_RANGE;
    case EFBIG:
        return XP_WIN32_FILE_TOO_LARGE;
    case EXDEV:
        return XP_WIN32_NOT_SAME_DEVICE;
    case ESTALE:
        return XP_WIN32_FILE_INVALID;
    default:
        return 0xFFFFFFFFu; // unmapped: gives XP_E_FAIL
    }
}

XpResult XpResultFromErrno(int err, uint32_t openMode)
{
    switch (err) {
    case ENOENT:
        // Only a pure read reports a missing file. With the write bit set, ENOENT means the file
        // could not be created or opened for writing.
        return (openMode & 3) == 1 ? XP_E_NOT_FOUND : XP_E_OPEN_WRITE;
    case EBADF:
    case EACCES:
    case EROFS:
        return XP_E_ACCESS_DENIED;
    case EEXIST:
        return XP_E_EXISTS;
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
        return XP_E_NO_OBJECT;
    case EINVAL:
        return XP_E_INVALID_ARG;
    case EMFILE:
        return XP_E_TOO_MANY_FILES;
    case ENOSPC:
        return XP_E_DISK_FULL;
    // The fallback is the general file error, not XP_E_FAIL as on the Win32 route. Even err = 0
    // lands here, so call this only after a failure.
    default:
        return XP_E_FILE;
    }
}
