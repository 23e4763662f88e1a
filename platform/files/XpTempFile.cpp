#include "platform/files/XpTempFile.h"

#include "platform/files/XpScopedFd.h"
#include "platform/system/XpEnvironment.h"
#include "platform/system/XpProgress.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char kMark[] = ".lmr-";
constexpr size_t kMarkLength = sizeof(kMark) - 1;
constexpr size_t kSuffixLength = 6;
constexpr const char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// NAME_MAX less the leading dot, the mark and the suffix.
constexpr size_t kMaxTargetBytes = 255 - 1 - kMarkLength - kSuffixLength;
constexpr int kCreateAttempts = 100;

bool IsSuffixChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The kernel's random bytes, fetched for many suffixes at once: one call
// per suffix would be a system call per copied file.
void TakeRandom(unsigned char* bytes, size_t size)
{
    static std::mutex lock;
    static unsigned char pool[64 * kSuffixLength];
    static size_t left = 0;
    const std::lock_guard<std::mutex> guard(lock);
    if (left < size) {
        left = XpFillRandom(pool, sizeof(pool)) ? sizeof(pool) : 0;
        if (left < size) {
            // Without the kernel's randomness a counter and the clock still
            // give each try a suffix of its own; the exclusive creation does
            // the rest.
            static uint64_t tries = 0;
            const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            const uint64_t mixed = (++tries * 0x9E3779B97F4A7C15ull) ^ now;
            for (size_t i = 0; i < size; ++i)
                bytes[i] = static_cast<unsigned char>(mixed >> (8 * (i % 8)) ^ (i / 8));
            return;
        }
    }
    std::memcpy(bytes, pool + sizeof(pool) - left, size);
    // Never handed out twice.
    std::memset(pool + sizeof(pool) - left, 0, size);
    left -= size;
}

std::string RandomSuffix()
{
    unsigned char bytes[kSuffixLength] = {};
    TakeRandom(bytes, sizeof(bytes));
    std::string suffix;
    for (unsigned char b : bytes)
        suffix.push_back(kSuffixChars[b % (sizeof(kSuffixChars) - 1)]);
    return suffix;
}

// Cut at a UTF-8 character boundary.
std::string Shortened(const std::string& name)
{
    if (name.size() <= kMaxTargetBytes)
        return name;
    size_t end = kMaxTargetBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

void SplitTarget(const std::string& target, std::string* folder, std::string* name)
{
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) {
        folder->assign(1, '.');
        *name = target;
        return;
    }
    // Assigned in place: gcc 12 misreads a copied literal or substring here
    // as an overlapping copy (-Wrestrict) when it inlines at -O3.
    folder->assign(target, 0, slash == 0 ? 1 : slash);
    name->assign(target, slash + 1, std::string::npos);
}

bool SetLock(int fd, short type)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool IsHeldElsewhere(int err)
{
    return err == EAGAIN || err == EACCES;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor still names `path` (nobody removed it meanwhile); `held`
// receives what the descriptor is.
bool StillAt(int fd, const std::string& path, struct stat* held)
{
    struct stat named
    {};
    return ::fstat(fd, held) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(*held, named);
}

// Removes one leftover when its writer is gone: we can take a read lock,
// which no live writer's write lock allows.  With `reservation`, the empty
// file of that name goes first: the leftover marks it as never filled.
bool RemoveIfUnheld(int dirFd, const char* name, const std::string* reservation)
{
    XpScopedFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat held
    {};
    if (!fd.IsValid() || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode))
        return false;
    if (!SetLock(fd.Get(), F_RDLCK))
        return false;
    struct stat named
    {};
    if (::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(held, named))
        return false;
    if (reservation) {
        struct stat reserved
        {};
        if (::fstatat(dirFd, reservation->c_str(), &reserved, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(reserved.st_mode) && reserved.st_size == 0)
            ::unlinkat(dirFd, reservation->c_str(), 0);
    }
    return ::unlinkat(dirFd, name, 0) == 0;
}

// What each folder's file system answered to a rename that must not
// replace, for the process's life.
std::map<std::string, bool>& ClaimAnswers(std::unique_lock<std::mutex>* held)
{
    static std::mutex lock;
    static auto* answers = new std::map<std::string, bool>();
    *held = std::unique_lock<std::mutex>(lock);
    return *answers;
}

bool ReservingForced()
{
    const std::optional<std::string> value = XpEnvironment::Get("LUMAROO_RESERVE_NAMES");
    return value && *value == "1";
}

// Closes `dir` when done.
template <class Visit>
size_t VisitTemporariesIn(DIR* dir, size_t maxCount, Visit visit)
{
    size_t removed = 0;
    while (removed < maxCount) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        std::string target;
        if (XpIsTemporaryName(entry->d_name, &target) && visit(::dirfd(dir), entry->d_name, target))
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

template <class Visit>
size_t VisitTemporaries(const std::string& folder, size_t maxCount, Visit visit)
{
    if (maxCount == 0)
        return 0;
    DIR* dir = ::opendir(folder.c_str());
    return dir ? VisitTemporariesIn(dir, maxCount, visit) : 0;
}

template <class Visit>
size_t VisitTemporariesAt(const XpFolderHandle& folder, size_t maxCount, Visit visit)
{
    if (maxCount == 0)
        return 0;
    DIR* dir = folder.OpenListing();
    return dir ? VisitTemporariesIn(dir, maxCount, visit) : 0;
}

bool RemoveWithReservation(int dirFd, const char* entry, const std::string& of)
{
    // A shortened name does not tell which file it marked.
    const bool exact = of.size() < kMaxTargetBytes && of != "." && of != "..";
    return RemoveIfUnheld(dirFd, entry, exact ? &of : nullptr);
}

} // namespace

bool XpFillRandom(unsigned char* bytes, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

std::string XpRandomHex(size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    if (!XpFillRandom(random.data(), random.size()))
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes);
    for (const unsigned char b : random) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0xF]);
    }
    return text;
}

XpTempFile::~XpTempFile()
{
    if (m_owned)
        Remove();
    Close();
}

XpTempFile::XpTempFile(XpTempFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(other.m_fd), m_identity(other.m_identity), m_owned(other.m_owned)
{
    other.m_path.clear();
    other.m_fd = -1;
    other.m_identity = XpFileIdentity();
    other.m_owned = false;
}

XpTempFile& XpTempFile::operator=(XpTempFile&& other) noexcept
{
    if (this != &other) {
        if (m_owned)
            Remove();
        Close();
        m_path = std::move(other.m_path);
        m_fd = other.m_fd;
        m_identity = other.m_identity;
        m_owned = other.m_owned;
        other.m_path.clear();
        other.m_fd = -1;
        other.m_identity = XpFileIdentity();
        other.m_owned = false;
    }
    return *this;
}

XpResult XpTempFile::Create(const std::string& target, mode_t mode, XpFileIdentity* made)
{
    if (made)
        *made = XpFileIdentity();
    if (m_owned)
        Remove();
    Unlock();
    const std::string prefix = XpTemporaryPrefixFor(target);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string path = prefix + RandomSuffix();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return XpResultFromLastErrno(errno, path.c_str());
        // A cleaner that locked the new file before us is about to remove it.
        // A file system without these locks leaves it unlocked: no cleaner
        // can lock it either.  One that took it before our lock has unlinked
        // it: a cleaner only ever unlinks, so a file that still has a link
        // still has this fresh name.
        struct stat held
        {};
        if ((!SetLock(fd, F_WRLCK) && IsHeldElsewhere(errno)) || ::fstat(fd, &held) != 0 || held.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        m_identity = XpFileIdentity::FromStat(held);
        if (made)
            *made = m_identity;
        m_path = path;
        m_fd = fd;
        m_owned = true;
        return XP_OK;
    }
    return XP_E_EXISTS;
}

XpResult XpTempFile::Relock(const std::string& path)
{
    Unlock();
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    XpScopedFd fd(::open(path.c_str(), O_RDWR | flags));
    // A copy given a protected source's mode cannot be opened for writing;
    // a read lock keeps a cleaner's write lock away just the same.
    short lock = F_WRLCK;
    if (!fd.IsValid() && errno == EACCES) {
        fd = XpScopedFd(::open(path.c_str(), O_RDONLY | flags));
        lock = F_RDLCK;
    }
    if (!fd.IsValid())
        return XpResultFromLastErrno(errno, path.c_str());
    if (!SetLock(fd.Get(), lock) && IsHeldElsewhere(errno))
        return XP_E_ACCESS_DENIED;
    struct stat held
    {};
    if (!StillAt(fd.Get(), path, &held))
        return XP_E_NOT_FOUND;
    m_identity = XpFileIdentity::FromStat(held);
    m_fd = fd.Release();
    m_path = path;
    // Not removed on the way out: the caller removes a marker only after the
    // reservation it marks.
    m_owned = false;
    return XP_OK;
}

void XpTempFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_identity = XpFileIdentity();
}

void XpTempFile::Keep()
{
    m_owned = false;
}

void XpTempFile::Unlock()
{
    Close();
    m_path.clear();
    m_owned = false;
}

XpResult XpTempFile::Flush()
{
    if (m_fd < 0)
        return XP_E_NOT_OPEN;
    if (::fdatasync(m_fd) != 0)
        return XpResultFromLastErrno(errno, m_path.c_str());
    XpProgress::Step();
    return XP_OK;
}

XpResult XpTempFile::CommitTo(const std::string& target)
{
    if (m_path.empty())
        return XP_E_NOT_OPEN;
    if (::rename(m_path.c_str(), target.c_str()) != 0)
        return XpResultFromLastErrno(errno, target.c_str());
    XpProgress::Step();
    m_path.clear();
    m_owned = false;
    Close();
    return XP_OK;
}

XpResult XpRenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return XP_OK;
    if (errno == EEXIST)
        return XP_E_EXISTS;
    // The flag is unknown to the kernel (ENOSYS) or to the file system.
    if (errno == EINVAL || errno == ENOSYS)
        return XP_E_NOT_SUPPORTED;
    return XpResultFromLastErrno(errno, to.c_str());
}

XpResult XpNameIsFree(const std::string& path)
{
    struct stat st
    {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return XP_E_EXISTS;
    return errno == ENOENT ? XP_OK : XpResultFromLastErrno(errno, path.c_str());
}

XpResult XpTempFile::ClaimName(const std::string& target)
{
    if (m_path.empty())
        return XP_E_NOT_OPEN;
    const XpResult renamed = XpRenameWithoutReplacing(m_path, target);
    if (renamed != XP_OK)
        return renamed;
    XpProgress::Step();
    m_path.clear();
    m_owned = false;
    Close();
    return XP_OK;
}

bool XpTempFile::CanClaimNames()
{
    if (m_path.empty() || ReservingForced())
        return false;
    std::string folder;
    std::string name;
    SplitTarget(m_path, &folder, &name);
    std::unique_lock<std::mutex> held;
    std::map<std::string, bool>& answers = ClaimAnswers(&held);
    const auto known = answers.find(folder);
    if (known != answers.end())
        return known->second;
    std::string target;
    if (!XpIsTemporaryName(name, &target))
        return false;
    // A fresh name of the same form, so that the temporary stays what it is.
    const std::string prefix = XpTemporaryPrefixFor(folder + "/" + target);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string fresh = prefix + RandomSuffix();
        const XpResult r = XpRenameWithoutReplacing(m_path, fresh);
        if (r == XP_E_EXISTS)
            continue;
        if (r == XP_OK)
            m_path = fresh;
        // Any other failure says nothing of the flag: ask again next time.
        if (r == XP_OK || r == XP_E_NOT_SUPPORTED)
            answers[folder] = r == XP_OK;
        return r == XP_OK;
    }
    return false;
}

void XpTempFile::Remove()
{
    if (!m_path.empty() && ::unlink(m_path.c_str()) == 0)
        XpProgress::Step();
    m_path.clear();
    m_owned = false;
    Close();
}

std::string XpTemporaryPrefixFor(const std::string& target)
{
    std::string folder;
    std::string name;
    SplitTarget(target, &folder, &name);
    // Appended, not prefixed: gcc 12 misreads "." + a temporary string as an
    // overlapping copy (-Wrestrict) at -O3.
    std::string form(1, '.');
    form += Shortened(name);
    form += kMark;
    if (target.find('/') == std::string::npos)
        return form;
    return (folder == "/" ? folder : folder + "/") + form;
}

bool XpIsTemporaryName(const std::string& fileName, std::string* targetName)
{
    const size_t minimum = 1 + 1 + kMarkLength + kSuffixLength;
    if (fileName.size() < minimum || fileName[0] != '.')
        return false;
    const size_t suffixAt = fileName.size() - kSuffixLength;
    const size_t markAt = suffixAt - kMarkLength;
    if (fileName.compare(markAt, kMarkLength, kMark) != 0)
        return false;
    for (size_t i = suffixAt; i < fileName.size(); ++i)
        if (!IsSuffixChar(fileName[i]))
            return false;
    if (targetName)
        *targetName = fileName.substr(1, markAt - 1);
    return true;
}

size_t XpRemoveStaleTemporaries(const std::string& target, size_t maxCount)
{
    std::string folder;
    std::string name;
    SplitTarget(target, &folder, &name);
    const std::string own = Shortened(name);
    return VisitTemporaries(folder, maxCount, [&](int dirFd, const char* entry, const std::string& of) {
        return of == own && RemoveIfUnheld(dirFd, entry, nullptr);
    });
}

size_t XpRemoveStaleTemporariesIn(const std::string& folder, size_t maxCount)
{
    return VisitTemporaries(folder, maxCount, RemoveWithReservation);
}

size_t XpRemoveStaleTemporariesIn(const XpFolderHandle& folder, size_t maxCount)
{
    return VisitTemporariesAt(folder, maxCount, RemoveWithReservation);
}

size_t XpRemoveStaleTemporariesOf(const XpFolderHandle& folder, const std::string& name, size_t maxCount)
{
    const std::string own = name.empty() ? name : Shortened(name);
    return VisitTemporariesAt(folder, maxCount, [&](int dirFd, const char* entry, const std::string& of) {
        return (own.empty() || of == own) && RemoveIfUnheld(dirFd, entry, nullptr);
    });
}
