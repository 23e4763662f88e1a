/*
 * Takes snapshots of a file's metadata and compares them, to tell whether a file changed or a name
 * now stands for another file. Looks by descriptor and by path both pass through the stat
 * conversion, and the statx conversion fills the same fields, so snapshots from either source
 * compare. Equality includes the change time, while the looser same-file test leaves it out. The
 * guarded unlink takes a fresh look at the path and applies the looser test before it removes the
 * name.
 */
#include "platform/files/XpFileIdentity.h"

#include "platform/paths/XpPath.h"
#include "platform/system/XpProgress.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool XpFileIdentity::operator==(const XpFileIdentity& other) const
{
    // Two identities never taken are equal here, unlike in IsSameFile. SourceStamp relies on this:
    // for a stream without a disk identity, the size alone decides.
    return known == other.known && device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

bool XpFileIdentity::IsSameFile(const XpFileIdentity& other) const
{
    // The change time is left out because a chmod or a new hard link moves it while the file and
    // its data stay the same.
    return known && other.known && device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified);
}

bool XpFileIdentity::IsWriteProtected() const
{
    // Mode 0444 has no write bit and counts as protected; 0464 keeps the group's bit and does not.
    // An unknown identity gives false.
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

XpFileIdentity XpFileIdentity::FromStatx(const struct statx& sx)
{
    constexpr unsigned kCompared = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    XpFileIdentity identity;
    // A file system may leave fields out, and the mask tells which it filled. One missing field
    // leaves the whole identity unknown, so that a zero is not compared as a real value.
    if ((sx.stx_mask & kCompared) != kCompared)
        return identity;
    // The device number as stat gives it, so that both looks compare.
    identity.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    identity.inode = sx.stx_ino;
    identity.size = static_cast<int64_t>(sx.stx_size);
    identity.modified = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
    identity.changed = {static_cast<time_t>(sx.stx_ctime.tv_sec), static_cast<long>(sx.stx_ctime.tv_nsec)};
    identity.mode = sx.stx_mode;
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
    // The identity was reset above, so a failed look leaves it unknown instead of keeping the
    // caller's old values.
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
    // Checked before the path is looked at, so an identity never taken gets this answer even when
    // the name is gone.
    if (!made.known)
        return XP_E_FILE_INVALID;
    const std::string native = XpNativePath(path);
    struct stat st
    {};
    if (native.empty())
        return XP_E_INVALID_PATH;
    // ENOTDIR means a parent is no longer a folder, so the name is as gone as with ENOENT.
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
