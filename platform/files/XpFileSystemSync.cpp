/*
 * Flushes the whole file system that holds a folder, and decides whether one such flush can stand
 * in for flushing each file. Open keeps a descriptor on the folder and derives the durability from
 * the file system type and the running kernel. Sync then works through that descriptor without
 * consulting the durability, so callers must weigh it themselves.
 */
#include "platform/files/XpFileSystemSync.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// syncfs answers the file system's write-out errors from this release on.
constexpr long kErrorsFromMajor = 5;
constexpr long kErrorsFromMinor = 8;

// Compares numerically, not as text: "5.15.0" passes since 15 >= 8, "6.1" passes on its major
// alone, "5.4" fails. Text without a leading "number.number" counts as too old.
bool KernelReportsSyncErrors(const std::string& release)
{
    const char* text = release.c_str();
    char* end = nullptr;
    const long major = std::strtol(text, &end, 10);
    if (end == text || *end != '.')
        return false;
    const char* minorText = end + 1;
    const long minor = std::strtol(minorText, &end, 10);
    if (end == minorText)
        return false;
    return major > kErrorsFromMajor || (major == kErrorsFromMajor && minor >= kErrorsFromMinor);
}

std::string KernelRelease()
{
    struct utsname name
    {};
    return ::uname(&name) == 0 ? std::string(name.release) : std::string();
}

} // namespace

XpDurability XpDurabilityFor(int64_t fsType, const std::string& kernelRelease)
{
    const bool journalled = fsType == EXT4_SUPER_MAGIC || fsType == XFS_SUPER_MAGIC || fsType == BTRFS_SUPER_MAGIC;
    if (!journalled || !KernelReportsSyncErrors(kernelRelease))
        return XpDurability::PerFile;
    return XpDurability::WholeFileSystem;
}

XpResult XpFileSystemSync::Open(const std::string& folder)
{
    // Closing first means a failed Open leaves the object closed and at PerFile, never on the
    // previous folder.
    Close();
    XpScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsValid())
        return XpResultFromLastErrno(errno, folder.c_str());
    struct statfs fs
    {};
    if (::fstatfs(fd.Get(), &fs) != 0)
        return XpResultFromLastErrno(errno, folder.c_str());
    // Read once per process, as the running kernel's release stays the same.
    static const std::string release = KernelRelease();
    m_durability = XpDurabilityFor(static_cast<int64_t>(fs.f_type), release);
    m_fd = std::move(fd);
    m_folder = folder;
    return XP_OK;
}

XpResult XpFileSystemSync::Sync()
{
    if (!m_fd.IsValid())
        return XP_E_NOT_OPEN;
    if (::syncfs(m_fd.Get()) != 0)
        return XpResultFromLastErrno(errno, m_folder.c_str());
    return XP_OK;
}

void XpFileSystemSync::Close()
{
    m_fd.Reset();
    m_folder.clear();
    m_durability = XpDurability::PerFile;
}
