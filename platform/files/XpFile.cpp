#include "platform/files/XpFile.h"

#include "platform/files/XpFileIdentity.h"
#include "platform/files/XpFileOperation.h"
#include "platform/paths/XpPath.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <utility>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

#ifndef EXFAT_SUPER_MAGIC
constexpr long kExfatMagic = 0x2011BAB0;
#else
constexpr long kExfatMagic = EXFAT_SUPER_MAGIC;
#endif
constexpr long kFuseMagic = 0x65735546;

[[nodiscard]] XpResult MappedErrno(int err, const std::string& native)
{
    return XpResultFromLastErrno(err, native.c_str());
}

// Birth times of FAT, exFAT and FUSE volumes are not reliable across drivers
// and remounts; there the modification time stands for the creation time.
bool HasReliableBirthTime(const std::string& native)
{
    struct statfs fs
    {};
    if (::statfs(native.c_str(), &fs) != 0)
        return false;
    const long type = static_cast<long>(fs.f_type);
    return type != MSDOS_SUPER_MAGIC && type != kExfatMagic && type != kFuseMagic;
}

void SetFromSeconds(XpDateTime* out, int64_t seconds)
{
    if (!out)
        return;
    const XpTime64 t = seconds;
    *out = XpDateTime();
    out->SetTime64(&t);
}

timespec TimespecOf(const XpDateTime* date)
{
    timespec ts{0, UTIME_OMIT};
    if (!date || !date->IsValid())
        return ts;
    const XpTime64 t = date->GetTime64();
    if (t == -1)
        return ts;
    ts.tv_sec = static_cast<time_t>(t);
    ts.tv_nsec = 0;
    return ts;
}

// Pairs of devices (source, destination) between which the kernel refused
// to copy: every later copy between them goes the plain way at once
// instead of asking again per file.
class KernelCopyRefusals
{
public:
    bool Refused(uint64_t from, uint64_t to)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_pairs.count({from, to}) != 0;
    }
    void Add(uint64_t from, uint64_t to)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_pairs.insert({from, to});
    }

private:
    std::mutex m_lock;
    std::set<std::pair<uint64_t, uint64_t>> m_pairs;
};

KernelCopyRefusals& Refusals()
{
    // Never destroyed: a copy may run while the process ends.
    static auto* refusals = new KernelCopyRefusals();
    return *refusals;
}

} // namespace

XpFile::XpFile()
{
    InitHostByteOrder();
}

XpFile::XpFile(const XpString& path) : XpFile()
{
    // Setting a path cannot fail.
    XpIgnoreResult(SetPath(path));
}

XpFile::XpFile(int byteOrder) : XpFile()
{
    // A byte order the constructor's caller chose; an invalid one keeps the host's.
    XpIgnoreResult(SetByteOrder(byteOrder));
}

XpFile::XpFile(const XpString& path, int byteOrder) : XpFile()
{
    // Setting a path cannot fail.
    XpIgnoreResult(SetPath(path));
    // A byte order the constructor's caller chose; an invalid one keeps the host's.
    XpIgnoreResult(SetByteOrder(byteOrder));
}

XpFile::~XpFile()
{
    if (IsOpen())
        // A destructor cannot report: a caller that wrote closes the file itself.
        XpIgnoreResult(Close());
}

XpString XpFile::GetTitle() const
{
    return GetBaseName(m_path);
}

int64_t XpFile::GetSize()
{
    struct stat st
    {};
    if (IsOpen()) {
        if (::fstat(m_fd, &st) != 0)
            return -1;
    } else {
        const std::string native = XpNativePath(m_path);
        if (native.empty() || ::stat(native.c_str(), &st) != 0)
            return -1;
    }
    if (S_ISDIR(st.st_mode))
        return -1;
    return st.st_size;
}

XpResult XpFile::GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed)
{
    return GetPathTimes(m_path, created, modified, accessed);
}

XpResult XpFile::SetTimes(const XpDateTime* created, const XpDateTime* modified, const XpDateTime* accessed)
{
    if (!IsOpen())
        return ApplyTimes(created, modified, accessed);
    if (created)
        m_pendingCreated = XpMakeShared<XpDateTime>(*created);
    if (modified)
        m_pendingModified = XpMakeShared<XpDateTime>(*modified);
    if (accessed)
        m_pendingAccessed = XpMakeShared<XpDateTime>(*accessed);
    return XP_OK;
}

// Only modification and access times can be set here; a creation time alone
// changes nothing.
XpResult XpFile::ApplyTimes(const XpDateTime*, const XpDateTime* modified, const XpDateTime* accessed)
{
    const timespec times[2] = {TimespecOf(accessed), TimespecOf(modified)};
    if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT)
        return XP_OK;
    const std::string native = XpNativePath(m_path);
    if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0)
        return MappedErrno(errno, native);
    return XP_OK;
}

XpResult XpFile::GetIdentity(XpFileIdentity* identity) const
{
    if (!IsOpen())
        return XP_E_NOT_OPEN;
    return XpFileIdentity::OfDescriptor(m_fd, identity);
}

XpResult XpFile::GetIdentityAtOpen(XpFileIdentity* identity) const
{
    if (!identity)
        return XP_E_INVALID_ARG;
    *identity = IsOpen() ? m_openIdentity : XpFileIdentity();
    return identity->known ? XP_OK : XP_E_NOT_OPEN;
}

XpResult XpFile::Borrow(int fd, const XpFileIdentity& known)
{
    if (IsOpen())
        return XP_E_ALREADY_OPEN;
    if (fd < 0)
        return XP_E_INVALID_ARG;
    m_fd = fd;
    m_borrowed = true;
    m_openIdentity = known;
    return XP_OK;
}

XpResult XpFile::GetModificationTimeExact(timespec* modified)
{
    struct stat st
    {};
    if (IsOpen()) {
        if (::fstat(m_fd, &st) != 0)
            return XP_E_NOT_FOUND;
        *modified = st.st_mtim;
        return XP_OK;
    }
    const std::string native = XpNativePath(m_path);
    if (native.empty() || ::stat(native.c_str(), &st) != 0)
        return XP_E_NOT_FOUND;
    *modified = st.st_mtim;
    return XP_OK;
}

XpResult XpFile::SetModificationTimeExact(const timespec& modified)
{
    const std::string native = XpNativePath(m_path);
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0)
        return MappedErrno(errno, native);
    return XP_OK;
}

bool XpFile::IsReadOnly()
{
    return IsReadOnlyFile(m_path);
}

bool XpFile::IsHidden()
{
    return IsHiddenFile(m_path);
}

XpResult XpFile::Open(int mode)
{
    if (IsOpen())
        return XP_E_ALREADY_OPEN;
    // The base open only records the mode.
    XpIgnoreResult(XpAbstractFile::Open(mode));
    const std::string native = XpNativePath(m_path);
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode & XP_FILE_READ_WRITE) {
    case XP_FILE_READ_WRITE: {
        const XpResult r = CreateFileIfMissing(m_path);
        if (r != XP_OK)
            return r;
        flags |= O_RDWR;
        break;
    }
    case XP_FILE_READ:
        flags |= O_RDONLY;
        break;
    case XP_FILE_WRITE: {
        const XpResult r = XpFileOperation::CreateNewFile(m_path);
        if (r != XP_OK && r != XP_E_EXISTS)
            return r;
        flags |= O_WRONLY | O_TRUNC;
        break;
    }
    default:
        return XP_E_INVALID_ARG;
    }
    int fd = -1;
    do {
        fd = ::open(native.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    int err = fd < 0 ? errno : 0;
    struct stat st
    {};
    // A folder is not a file to read or write.
    const bool asked = fd >= 0 && ::fstat(fd, &st) == 0;
    if (asked && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        err = EACCES;
    }
    if (fd < 0) {
        const XpResult r = MappedErrno(err, native);
        if (r != XP_E_FAIL)
            return r;
        return (mode & XP_FILE_WRITE) ? XP_E_OPEN_WRITE : XP_E_OPEN_READ;
    }
    // Non-blocking only for the open itself (a FIFO would wait for a writer).
    // The status flags are the ones just opened with: no need to ask.
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (mode & XP_FILE_SEQUENTIAL)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    else if (mode & XP_FILE_RANDOM_ACCESS)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    m_fd = fd;
    m_borrowed = false;
    // Taken right after the open: what the caller's first look would see.
    m_openIdentity = asked ? XpFileIdentity::FromStat(st) : XpFileIdentity();
    return XP_OK;
}

XpResult XpFile::Close()
{
    if (!IsOpen())
        return XP_E_NOT_OPEN;
    const int fd = m_fd;
    const bool borrowed = m_borrowed;
    m_fd = -1;
    m_borrowed = false;
    m_openIdentity = XpFileIdentity();
    if (!borrowed && ::close(fd) != 0 && errno != EINTR)
        return MappedErrno(errno, XpNativePath(m_path));
    if (m_pendingCreated || m_pendingModified || m_pendingAccessed)
        return ApplyTimes(m_pendingCreated.Get(), m_pendingModified.Get(), m_pendingAccessed.Get());
    return XP_OK;
}

// The whole request is read, also beyond 4 GiB and over short reads of
// network and FUSE file systems; fewer bytes only at the end of the file.
XpResult XpFile::Read(void* buffer, uint64_t size, uint64_t* done)
{
    if (done)
        *done = 0;
    if (!buffer || size == 0)
        return XP_E_INVALID_ARG;
    if (!IsOpen())
        return XP_E_NO_OBJECT;
    uint64_t total = 0;
    while (total < size) {
        const uint64_t want = size - total < 0x40000000u ? size - total : 0x40000000u;
        const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + total, static_cast<size_t>(want));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return MappedErrno(errno, XpNativePath(m_path));
        }
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    if (done)
        *done = total;
    return total < size ? XP_E_END_OF_DATA : XP_OK;
}

XpResult XpFile::Write(const void* buffer, uint64_t size, uint64_t* done)
{
    if (done)
        *done = 0;
    if (!buffer || size == 0)
        return XP_E_INVALID_ARG;
    if (!IsOpen())
        return XP_E_NO_OBJECT;
    uint64_t total = 0;
    while (total < size) {
        const uint64_t want = size - total < 0x40000000u ? size - total : 0x40000000u;
        const ssize_t n = ::write(m_fd, static_cast<const char*>(buffer) + total, static_cast<size_t>(want));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (done)
                *done = total;
            return MappedErrno(errno, XpNativePath(m_path));
        }
        total += static_cast<uint64_t>(n);
    }
    if (done)
        *done = total;
    return XP_OK;
}

XpResult XpFile::CopyFrom(XpFile& source, uint64_t size, uint64_t* done, void* scratch)
{
    if (done)
        *done = 0;
    if (size == 0 || !scratch)
        return XP_E_INVALID_ARG;
    if (!IsOpen() || !source.IsOpen())
        return XP_E_NO_OBJECT;
    const bool devicesKnown = source.m_openIdentity.known && m_openIdentity.known;
    const uint64_t from = source.m_openIdentity.device;
    const uint64_t to = m_openIdentity.device;
    if (!m_kernelCopyRefused && devicesKnown && Refusals().Refused(from, to))
        m_kernelCopyRefused = true;
    uint64_t total = 0;
    while (!m_kernelCopyRefused && total < size) {
        const ssize_t n = ::copy_file_range(source.m_fd, nullptr, m_fd, nullptr, static_cast<size_t>(size - total), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Not between these two file systems: the plain way from now on.
            if (total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // EINVAL may be the file's own answer; the others are the
                // two file systems'.
                if (devicesKnown && errno != EINVAL)
                    Refusals().Add(from, to);
                m_kernelCopyRefused = true;
                break;
            }
            if (done)
                *done = total;
            const bool full = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
            return MappedErrno(errno, XpNativePath(full ? m_path : source.m_path));
        }
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    if (m_kernelCopyRefused) {
        const XpResult r = source.Read(scratch, size, &total);
        if (r != XP_OK && r != XP_E_END_OF_DATA)
            return r;
        if (total > 0) {
            const XpResult w = Write(scratch, total, nullptr);
            if (w != XP_OK)
                return w;
        }
    }
    if (done)
        *done = total;
    return total < size ? XP_E_END_OF_DATA : XP_OK;
}

void XpFile::StartWriteback(int64_t offset, int64_t length)
{
    if (IsOpen())
        ::sync_file_range(m_fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// The data reaches the medium before a copy counts as done.
XpResult XpFile::Flush()
{
    if (!IsOpen())
        return XP_OK;
    if (::fdatasync(m_fd) != 0)
        return MappedErrno(errno, XpNativePath(m_path));
    return XP_OK;
}

XpResult XpFile::Seek(int64_t offset, int origin)
{
    if (!IsOpen())
        return XP_E_NO_OBJECT;
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END
                                                            : SEEK_SET;
    if (::lseek(m_fd, static_cast<off_t>(offset), whence) < 0)
        return MappedErrno(errno, XpNativePath(m_path));
    return XP_OK;
}

int64_t XpFile::Tell()
{
    if (!IsOpen())
        return -1;
    return ::lseek(m_fd, 0, SEEK_CUR);
}

XpResult XpFile::SetSize(uint64_t size)
{
    if (!IsOpen())
        return XP_E_NO_OBJECT;
    if (size > static_cast<uint64_t>(INT64_MAX))
        return XP_E_INVALID_ARG;
    const off_t old = ::lseek(m_fd, 0, SEEK_CUR);
    ::lseek(m_fd, static_cast<off_t>(size), SEEK_SET);
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        return MappedErrno(errno, XpNativePath(m_path));
    if (old >= 0 && static_cast<uint64_t>(old) < size)
        ::lseek(m_fd, old, SEEK_SET);
    return XP_OK;
}

XpResult XpFile::Open(const XpString& path, int mode)
{
    // Setting a path cannot fail.
    XpIgnoreResult(SetFilePath(path));
    return Open(mode);
}

XpResult XpFile::SetFilePath(const XpString& path)
{
    if (IsOpen())
        // A stream reopened under a new path drops the old one; a writer closes first.
        XpIgnoreResult(Close());
    return SetPath(path);
}

XpString XpFile::GetFilePath() const
{
    return GetPath();
}

int64_t GetFileSizeByPath(const wchar_t* path)
{
    if (!path)
        return -1;
    XpFile file{XpString(path)};
    return file.GetSize();
}

XpResult CreateFileIfMissing(const XpString& path)
{
    const std::string native = XpNativePath(path);
    const int fd = ::open(native.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return XpResultFromErrno(errno, XP_FILE_READ_WRITE);
    ::close(fd);
    return XP_OK;
}

bool XpHasReliableBirthTime(const std::string& native)
{
    return HasReliableBirthTime(native);
}

XpResult XpReadFileFacts(const std::string& native, bool reliableBirthTime, XpFileFacts* out)
{
    if (!out)
        return XP_E_INVALID_ARG;
    *out = XpFileFacts();
    struct statx sx
    {};
    if (native.empty() ||
        ::statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return XP_E_NOT_FOUND;
    // A kernel that cannot tell a mount's root leaves every file in doubt.
    const bool mountKnown = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    out->standsAlone = !S_ISLNK(sx.stx_mode) && mountKnown && !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    const bool birth = (sx.stx_mask & STATX_BTIME) && reliableBirthTime;
    SetFromSeconds(&out->created, birth ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec);
    SetFromSeconds(&out->modified, sx.stx_mtime.tv_sec);
    out->size = S_ISDIR(sx.stx_mode) ? -1 : static_cast<int64_t>(sx.stx_size);
    out->identity = XpFileIdentity::FromStatx(sx);
    return XP_OK;
}

namespace {

// Whether the mount of a file just looked at keeps reliable birth times.
// The answer of the last mount asked about is kept: a content list asks
// for every copy in one folder.  A mount's id and device name it for its
// life.
bool MountHasReliableBirthTime(const struct statx& sx, const std::string& native)
{
    struct Answer
    {
        bool known = false;
        uint64_t mount = 0;
        uint32_t major = 0;
        uint32_t minor = 0;
        bool reliable = false;
    };
    thread_local Answer last;
    const bool named = (sx.stx_mask & STATX_MNT_ID) != 0;
    if (named && last.known && last.mount == sx.stx_mnt_id && last.major == sx.stx_dev_major &&
        last.minor == sx.stx_dev_minor)
        return last.reliable;
    const bool reliable = HasReliableBirthTime(native);
    if (named)
        last = Answer{true, sx.stx_mnt_id, sx.stx_dev_major, sx.stx_dev_minor, reliable};
    return reliable;
}

} // namespace

XpResult GetPathTimes(const XpString& path, XpDateTime* created, XpDateTime* modified, XpDateTime* accessed)
{
    const std::string native = XpNativePath(path);
    struct statx sx
    {};
    if (native.empty() ||
        ::statx(AT_FDCWD, native.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &sx) != 0)
        return XP_E_NOT_FOUND;
    if (created) {
        const bool birth = (sx.stx_mask & STATX_BTIME) && MountHasReliableBirthTime(sx, native);
        SetFromSeconds(created, birth ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec);
    }
    SetFromSeconds(modified, sx.stx_mtime.tv_sec);
    SetFromSeconds(accessed, sx.stx_atime.tv_sec);
    return XP_OK;
}
