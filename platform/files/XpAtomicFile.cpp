/*
 * Swaps a file's contents by preparing the new version under a temporary name, flushing it and
 * renaming it over the path, so whoever opens the path meets either the old file or the complete
 * new one. XpFileReplacement holds the temporary between calls and needs Begin, then Write as
 * often as wanted, then Commit; XpReplaceFileContents runs that sequence once. XpCommitReplacement
 * applies the same closing steps to a temporary the caller filled.
 */
#include "platform/files/XpAtomicFile.h"

#include "platform/files/XpScopedFd.h"
#include "platform/files/XpTempFile.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kStaleTemporariesPerSave = 16;

// The temporaries made here start as 0600, so the final bits are worked out separately. fchmod
// ignores the umask, hence the explicit masking: with umask 022 a new file gets 0666 & ~022 =
// 0644.
mode_t ModeFor(const std::string& path)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) == 0)
        return st.st_mode & 07777;
    return 0666 & ~static_cast<mode_t>(XpProcessUmask());
}

} // namespace

XpResult XpReplaceFileContents(const std::string& path, const void* data, size_t size)
{
    XpFileReplacement replacement;
    XP_RETURN_IF_FAILED(replacement.Begin(path));
    XP_RETURN_IF_FAILED(replacement.Write(data, size));
    return replacement.Commit();
}

XpResult XpFileReplacement::Begin(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return XP_E_INVALID_ARG;
    m_path = path;
    // Leftovers of writers killed before their rename; a bounded number a
    // call keeps one save cheap whatever a folder collected.
    XpRemoveStaleTemporaries(path, kStaleTemporariesPerSave);
    return m_temp.Create(path, 0600);
}

XpResult XpFileReplacement::Write(const void* data, size_t size)
{
    if (!m_temp.IsLocked())
        return XP_E_FAIL;
    if (!XpWriteAll(m_temp.Fd(), std::string_view(static_cast<const char*>(data), size))) {
        // Saved first, because the calls made while removing the temporary may overwrite errno.
        const int err = errno;
        m_temp.Remove();
        return XpResultFromLastErrno(err, m_path.c_str());
    }
    return XP_OK;
}

XpResult XpFileReplacement::Commit()
{
    if (!m_temp.IsLocked())
        return XP_E_FAIL;
    // The mode is set before the fsync so that one flush covers data and permissions, and both
    // come before the rename puts the file in view.
    if (::fchmod(m_temp.Fd(), ModeFor(m_path)) != 0 || ::fsync(m_temp.Fd()) != 0) {
        const int err = errno;
        m_temp.Remove();
        return XpResultFromLastErrno(err, m_path.c_str());
    }
    XP_RETURN_IF_FAILED(m_temp.CommitTo(m_path));
    const std::string folder = XpNativeFolderOf(m_path);
    XpScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || ::fsync(dir.Get()) != 0)
        return XpResultFromLastErrno(errno, folder.c_str());
    return XP_OK;
}

XpResult XpCommitReplacement(const std::string& temporary, const std::string& path)
{
    if (path.empty() || path.back() == '/' || temporary.empty())
        return XP_E_INVALID_ARG;
    const mode_t mode = ModeFor(path);
    XpScopedFd fd(::open(temporary.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    const bool synced = fd.Get() >= 0 && ::fchmod(fd.Get(), mode) == 0 && ::fsync(fd.Get()) == 0;
    const int syncErr = errno;
    // Release gives up ownership, so the descriptor is not closed twice. The result of close
    // counts because some file systems report write errors only then.
    if (!synced || ::close(fd.Release()) != 0) {
        const int err = synced ? errno : syncErr;
        ::unlink(temporary.c_str());
        return XpResultFromLastErrno(err, path.c_str());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return XpResultFromLastErrno(err, path.c_str());
    }
    const std::string folder = XpNativeFolderOf(path);
    XpScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || ::fsync(dir.Get()) != 0)
        return XpResultFromLastErrno(errno, folder.c_str());
    return XP_OK;
}
