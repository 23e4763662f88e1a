/*
 * Publishes small files under a write lock and lets a cleaner take over those whose lock is free.
 * Create and Replace both go through WriteInPlaceOf, which fills a temporary, renames it over the
 * name and hands back a descriptor that still carries the lock. XpAbandonedRecord works from the
 * other side: Take first, then Read, then Remove or Release. XpVisitRecords supplies the candidate
 * names. In both classes a descriptor of -1 means that nothing is held.
 */
#include "platform/files/XpLockedRecord.h"

#include "platform/files/XpFolderHandle.h"
#include "platform/files/XpScopedFd.h"
#include "platform/files/XpTempFile.h"
#include "platform/paths/XpPath.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kNameAttempts = 16;

// Flushing a file does not make its name durable; the rename is an entry of the folder and needs
// the folder's own fsync.
[[nodiscard]] XpResult FlushFolder(const std::string& folder)
{
    const XpScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsValid())
        return XpResultFromLastErrno(errno, folder.c_str());
    if (::fsync(fd.Get()) != 0)
        return XpResultFromLastErrno(errno, folder.c_str());
    return XP_OK;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

XpLockedRecord::~XpLockedRecord()
{
    Release();
}

// The -1 left in the source keeps its destructor from closing the descriptor, and so dropping the
// lock, that now belongs here.
XpLockedRecord::XpLockedRecord(XpLockedRecord&& other) noexcept : m_path(std::move(other.m_path)), m_fd(other.m_fd)
{
    other.m_path.clear();
    other.m_fd = -1;
}

XpLockedRecord& XpLockedRecord::operator=(XpLockedRecord&& other) noexcept
{
    if (this != &other) {
        // Lets go of the record held so far, whose file stays on disk; overwriting m_fd alone
        // would leak its descriptor and keep it locked.
        Release();
        m_path = std::move(other.m_path);
        m_fd = other.m_fd;
        other.m_path.clear();
        other.m_fd = -1;
    }
    return *this;
}

XpResult XpLockedRecord::WriteInPlaceOf(const std::string& target, std::string_view bytes, int* fd)
{
    XpTempFile temporary;
    XpResult r = temporary.Create(target, 0600);
    if (r != XP_OK)
        return r;
    // Flushed before the rename, so that a crash cannot leave the name on a file whose bytes were
    // not written out.
    if (!XpWriteAll(temporary.Fd(), bytes) || ::fsync(temporary.Fd()) != 0)
        return XpResultFromLastErrno(errno, temporary.Path().c_str());
    // A second descriptor of the same description keeps the lock once the
    // temporary's own descriptor is closed by the rename below.
    XpScopedFd kept(::fcntl(temporary.Fd(), F_DUPFD_CLOEXEC, 0));
    if (!kept.IsValid())
        return XpResultFromLastErrno(errno, temporary.Path().c_str());
    r = temporary.CommitTo(target);
    if (r != XP_OK)
        return r;
    // Named and locked from here on, even when the folder cannot be flushed.
    *fd = kept.Release();
    return FlushFolder(XpNativeFolderOf(target));
}

XpResult XpLockedRecord::Create(const std::string& folder, const std::string& extension, std::string_view bytes)
{
    Release();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = XpRandomHex(16);
        if (name.empty())
            return XP_E_FAIL;
        const std::string path = (folder == "/" ? folder : folder + "/") + name + extension;
        struct stat st
        {};
        // Only a name already in use leads to another draw. After that the write's result is
        // final, and its failure is not tried again.
        if (::lstat(path.c_str(), &st) == 0)
            continue;
        int fd = -1;
        const XpResult r = WriteInPlaceOf(path, bytes, &fd);
        // The descriptor, not the result, tells whether the rename took place: a failed folder
        // flush returns an error for a record that is nevertheless held.
        if (fd >= 0) {
            m_path = path;
            m_fd = fd;
        }
        return r;
    }
    return XP_E_EXISTS;
}

XpResult XpLockedRecord::Replace(std::string_view bytes)
{
    if (m_fd < 0)
        return XP_E_NOT_OPEN;
    int fd = -1;
    const XpResult r = WriteInPlaceOf(m_path, bytes, &fd);
    if (fd >= 0) {
        // Only now: until the rename the name held the old file, under our
        // lock.
        ::close(m_fd);
        m_fd = fd;
    }
    return r;
}

void XpLockedRecord::Remove()
{
    if (m_fd < 0)
        return;
    ::unlink(m_path.c_str());
    Release();
}

void XpLockedRecord::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

XpAbandonedRecord::~XpAbandonedRecord()
{
    Release();
}

XpResult XpAbandonedRecord::Take(const std::string& path)
{
    Release();
    // Nothing but a regular file is opened: opening a device can act on it.
    struct stat before
    {};
    if (::lstat(path.c_str(), &before) != 0)
        return errno == ENOENT ? XP_E_NOT_FOUND : XpResultFromLastErrno(errno, path.c_str());
    if (!S_ISREG(before.st_mode))
        return XP_E_FILE_INVALID;
    // Non-blocking: a FIFO put in the record's place meanwhile must not
    // hang the open.
    XpScopedFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsValid())
        return errno == ENOENT ? XP_E_NOT_FOUND : errno == ELOOP ? XP_E_FILE_INVALID : XpResultFromLastErrno(errno, path.c_str());
    struct stat held
    {};
    // The name may have come to lead elsewhere between lstat and open, so the type is asked again
    // of the file actually opened.
    if (::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode))
        return XP_E_FILE_INVALID;
    // The zeros matter: start 0 and length 0 cover the file to its end, however long it grows, and
    // an open-file-description lock requires l_pid to be 0.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0)
        return XP_E_TRY_LOCK;
    struct stat named
    {};
    if (::lstat(path.c_str(), &named) != 0 || !SameFile(held, named))
        return XP_E_NOT_FOUND;
    m_path = path;
    m_fd = fd.Release();
    return XP_OK;
}

XpResult XpAbandonedRecord::Read(size_t maxBytes, std::string* bytes) const
{
    bytes->clear();
    if (m_fd < 0)
        return XP_E_NOT_OPEN;
    // The one extra byte exposes a file that is too long. With maxBytes 100, a file of 100 bytes
    // ends with got at 100 and passes, while one of 5000 stops at 101 and is refused.
    std::string text(maxBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        // pread leaves the descriptor's offset alone, so each Read starts at the first byte again.
        const ssize_t n = ::pread(m_fd, text.data() + got, text.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return XpResultFromLastErrno(errno, m_path.c_str());
        if (n == 0)
            break;
        got += size_t(n);
    }
    if (got > maxBytes)
        return XP_E_FILE_INVALID;
    text.resize(got);
    *bytes = std::move(text);
    return XP_OK;
}

XpResult XpAbandonedRecord::Remove()
{
    if (m_fd < 0)
        return XP_E_NOT_OPEN;
    // The result is built before Release, which clears m_path and may change errno. The lock is
    // dropped even when unlink fails, which leaves the file for a later taker.
    const XpResult r = ::unlink(m_path.c_str()) == 0 ? XP_OK : XpResultFromLastErrno(errno, m_path.c_str());
    Release();
    return r;
}

void XpAbandonedRecord::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

void XpVisitRecords(const std::string& folder, const std::string& extension, size_t maxLookedAt, bool removeOthers,
                    const std::function<bool(const std::string& name)>& visit)
{
    XpFolderHandle held;
    if (maxLookedAt == 0 || held.Open(folder) != XP_OK)
        return;
    DIR* dir = held.OpenListing();
    if (!dir)
        return;
    size_t lookedAt = 0;
    while (lookedAt < maxLookedAt) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        // With the extension ".rec", "ab.rec" passes, ".rec" has nothing before it and ".ab.rec"
        // is hidden, as temporaries are. The size test comes first because the subtraction in
        // compare would wrap for a shorter name.
        if (name.size() <= extension.size() || name[0] == '.' ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        struct stat st
        {};
        // An entry can vanish between readdir and this look; the walk then goes on with the next.
        if (::fstatat(held.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode)) {
            if (removeOthers)
                held.RemoveUnlessRegularFile(name);
            continue;
        }
        if (visit(name))
            ++lookedAt;
    }
    ::closedir(dir);
}
