/*
 * Acts on the entries of one folder through its open descriptor, so a name is looked up in the
 * folder that is held and not along a path. Calls that take an entry's name refuse whatever is not
 * a single name. Open has to succeed first; on a closed handle the other calls answer
 * XP_E_NOT_OPEN, null or false. CreateEmptyFile and RemoveFile flush the folder afterwards, while
 * the removals that answer a bool do not.
 */
#include "platform/files/XpFolderHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One name inside the folder: anything else would reach past it.
bool IsOneName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool LookAt(int fd, const std::string& name, struct stat* st)
{
    // The two tests in front keep a closed handle or a path from reaching fstatat, and a link is
    // described as itself.
    return fd >= 0 && IsOneName(name) && ::fstatat(fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

[[nodiscard]] XpResult Flush(int fd)
{
    return ::fsync(fd) == 0 ? XP_OK : XpResultFromLastErrno(errno);
}

} // namespace

XpResult XpFolderHandle::Open(const std::string& path)
{
    Close();
    if (path.empty())
        return XP_E_INVALID_ARG;
    m_fd.Reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_fd.IsValid())
        // A link, or no folder at all.
        return errno == ELOOP || errno == ENOTDIR ? XP_E_FILE_INVALID : XpResultFromLastErrno(errno, path.c_str());
    return XP_OK;
}

XpResult XpFolderHandle::OpenParent(XpFolderHandle* parent) const
{
    // The parent is closed before this handle is checked, so a handle passed to itself ends up
    // closed with XP_E_NOT_OPEN.
    parent->Close();
    if (!IsOpen())
        return XP_E_NOT_OPEN;
    parent->m_fd.Reset(::openat(Fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent->IsOpen() ? XP_OK : XpResultFromLastErrno(errno);
}

DIR* XpFolderHandle::OpenListing() const
{
    if (!IsOpen())
        return nullptr;
    // openat makes a new open file description; a dup would share its read position with Fd(), and
    // two listings would disturb each other.
    XpScopedFd own(::openat(Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = own.IsValid() ? ::fdopendir(own.Get()) : nullptr;
    // The listing owns the descriptor from here.
    if (dir)
        own.Release();
    return dir;
}

bool XpFolderHandle::HasRegularFile(const std::string& name) const
{
    struct stat st
    {};
    return LookAt(Fd(), name, &st) && S_ISREG(st.st_mode);
}

XpResult XpFolderHandle::CreateEmptyFile(const std::string& name)
{
    if (!IsOpen())
        return XP_E_NOT_OPEN;
    if (!IsOneName(name))
        return XP_E_INVALID_ARG;
    const int fd = ::openat(Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return errno == EEXIST ? XP_E_EXISTS : XpResultFromLastErrno(errno, name.c_str());
    ::close(fd);
    // When only this flush fails, the error comes back although the file exists, so a second call
    // answers XP_E_EXISTS.
    return Flush(Fd());
}

XpResult XpFolderHandle::RemoveFile(const std::string& name)
{
    if (!IsOpen())
        return XP_E_NOT_OPEN;
    if (!IsOneName(name))
        return XP_E_INVALID_ARG;
    if (::unlinkat(Fd(), name.c_str(), 0) != 0)
        return errno == ENOENT ? XP_E_NOT_FOUND : XpResultFromLastErrno(errno, name.c_str());
    return Flush(Fd());
}

bool XpFolderHandle::RemoveIfEmptyRegularFile(const std::string& name)
{
    struct stat st
    {};
    if (!LookAt(Fd(), name, &st) || !S_ISREG(st.st_mode) || st.st_size != 0)
        return false;
    return ::unlinkat(Fd(), name.c_str(), 0) == 0;
}

bool XpFolderHandle::RemoveUnlessRegularFile(const std::string& name)
{
    struct stat st
    {};
    if (!LookAt(Fd(), name, &st) || S_ISREG(st.st_mode))
        return false;
    // rmdir refuses a folder that holds entries.
    return ::unlinkat(Fd(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

bool XpFolderHandle::RemoveEmptyFolder(const std::string& name, const XpFolderHandle& child)
{
    struct stat named
    {};
    struct stat held
    {};
    if (!child.IsOpen() || !LookAt(Fd(), name, &named) || ::fstat(child.Fd(), &held) != 0)
        return false;
    // Device and inode together identify a folder, since inode 12 on two file systems is two
    // folders. Another folder that has taken the name since child was opened is left alone.
    if (!S_ISDIR(named.st_mode) || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return false;
    return ::unlinkat(Fd(), name.c_str(), AT_REMOVEDIR) == 0;
}
