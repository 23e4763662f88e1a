#include "platform/files/XpFileIdentity.h"

#include "platform/paths/XpPath.h"
#include "platform/system/XpProgress.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool XpFileIdentity::operator==(const XpFileIdentity& other) const
{
    return known == other.known && device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

bool XpFileIdentity::IsSameFile(const XpFileIdentity& other) const
{
    return known && other.known && device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified);
}

bool XpFileIdentity::IsWriteProtected() const
{
    return known && (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

XpFileIdentity XpFileIdentity::FromStat(const struct stat& st)
{
    XpFileIdentity identity;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.size = static_cast<int64_t>(st.st_size);
    identity.modified = st.st_mtim;
    identity.changed = st.st_ctim;
    identity.mode = static_cast<uint32_t>(st.st_mode);
    identity.known = true;
    return identity;
}

XpResult XpFileIdentity::OfDescriptor(int fd, XpFileIdentity* identity)
{
    if (!identity)
        return XP_E_INVALID_ARG;
    *identity = XpFileIdentity();
    struct stat st
    {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return fd < 0 ? XP_E_NOT_OPEN : XpResultFromLastErrno(errno);
    *identity = FromStat(st);
    return XP_OK;
}

XpResult XpFileIdentity::OfPath(const XpString& path, XpFileIdentity* identity)
{
    if (!identity)
        return XP_E_INVALID_ARG;
    *identity = XpFileIdentity();
    const std::string native = XpNativePath(path);
    struct stat st
    {};
    if (native.empty())
        return XP_E_INVALID_PATH;
    if (::lstat(native.c_str(), &st) != 0)
        return XpResultFromLastErrno(errno, native.c_str());
    *identity = FromStat(st);
    return XP_OK;
}

XpResult XpUnlinkIfSameFile(const XpString& path, const XpFileIdentity& made)
{
    if (!made.known)
        return XP_E_FILE_INVALID;
    const std::string native = XpNativePath(path);
    struct stat st
    {};
    if (native.empty())
        return XP_E_INVALID_PATH;
    if (::lstat(native.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? XP_E_NOT_FOUND : XpResultFromLastErrno(errno, native.c_str());
    if (!XpFileIdentity::FromStat(st).IsSameFile(made))
        return XP_E_FILE_INVALID;
    // Looked at right before the unlink: what is left open is the moment
    // between two system calls, not the length of a copy.
    if (::unlink(native.c_str()) != 0)
        return errno == ENOENT ? XP_E_NOT_FOUND : XpResultFromLastErrno(errno, native.c_str());
    XpProgress::Step();
    return XP_OK;
}
