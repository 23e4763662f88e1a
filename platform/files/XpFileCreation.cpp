/*
 * Creates folders and empty files, and syncs a folder to disk, with errno turned into the result
 * codes callers branch on. A tree is built by cutting the path at its slashes and passing each
 * prefix, then the whole path, to the single-folder step. An existing entry keeps its own code
 * throughout, because callers treat it as success, as a taken name or as a failure.
 */
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpScopedFd.h"
#include "platform/paths/XpPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

XpResult XpFileOperation::MakeDirectory(const XpString& path)
{
    const std::string native = XpNativePath(path);
    if (::mkdir(native.c_str(), 0777) == 0)
        return XP_OK;
    switch (errno) {
    case EEXIST:
        return XP_E_EXISTS;
    case ENOENT:
        return XP_E_PATH_NOT_FOUND;
    case EROFS:
    case EACCES:
    case EPERM:
        return XP_E_ACCESS_DENIED;
    default:
        // ENOTDIR lands here, for one: with a plain file as the parent, the answer is that the
        // path is not found.
        return IsDirectory(GetDirectory(path)) ? XP_E_INVALID_PATH : XP_E_PATH_NOT_FOUND;
    }
}

int32_t XpFileOperation::FindCharFrom(int32_t start, const XpString& path, wchar_t ch)
{
    // The walk passes slash + 1, which equals the length after a trailing slash; -1 then ends its
    // loop.
    if (start < 0 || start >= path.GetLength())
        return -1;
    return path.Find(ch, start);
}

// Levels are made from the root down; a level that exists already is fine,
// any other failure ends the walk and the levels made so far stay.
XpResult XpFileOperation::CreateDirectoryTree(const XpString& path)
{
    if (path.IsEmpty() || path[0] != L'/')
        return XP_E_INVALID_PATH;
    // For "/a/b/c" this makes "/a" and "/a/b"; the last level follows below, where an existing
    // folder is reported.
    for (int32_t slash = FindCharFrom(1, path, L'/'); slash >= 0; slash = FindCharFrom(slash + 1, path, L'/')) {
        const XpResult r = MakeDirectory(path.Left(slash));
        if (r != XP_OK && r != XP_E_EXISTS)
            return r;
    }
    return MakeDirectory(path);
}

XpResult XpFileOperation::CreateNewFile(const XpString& path)
{
    const std::string native = XpNativePath(path);
    // O_EXCL joins the check and the creation, so of two callers racing for one name a single one
    // gets XP_OK.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
        ::close(fd);
        return XP_OK;
    }
    switch (errno) {
    case EACCES:
    case EPERM:
    case EROFS:
        return XP_E_ACCESS_DENIED;
    case EEXIST:
        return XP_E_EXISTS;
    case EINVAL:
        return XP_E_INVALID_ARG;
    case EMFILE:
        return XP_E_TOO_MANY_FILES;
    default:
        return XP_E_FILE;
    }
}

XpResult XpFileOperation::FlushDirectory(const XpString& path)
{
    const std::string native = XpNativePath(path);
    XpScopedFd folder(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsValid())
        return XpResultFromLastErrno(errno, native.c_str());
    if (::fsync(folder.Get()) != 0)
        return XpResultFromLastErrno(errno, native.c_str());
    return XP_OK;
}
