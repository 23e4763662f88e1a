#include "platform/files/XpAnchoredRemover.h"

#include "platform/files/XpScopedFd.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Search permission is all a folder on the way needs; O_PATH asks no more.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Of the folder the descriptor holds.
bool MountIdOf(int fd, uint64_t* mount)
{
    struct statx sx
    {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return false;
    *mount = sx.stx_mnt_id;
    return true;
}

// As a deletion maps it elsewhere: the generic failures become 0x810F.
[[nodiscard]] XpResult DeletionFailure(int err, const std::string& path)
{
    const XpResult r = XpResultFromLastErrno(err, path.c_str());
    return r == XP_E_FAIL || r == XP_E_FILE ? XP_E_DELETE : r;
}

// A folder that cannot be opened: missing, a link or a file in its place
// (which O_NOFOLLOW | O_DIRECTORY refuse), or a failure of the medium.
[[nodiscard]] XpResult FolderFailure(int err, const std::string& path)
{
    if (err == ENOENT)
        return XP_E_NOT_FOUND;
    if (err == ELOOP || err == ENOTDIR)
        return XP_E_INVALID_PATH;
    return DeletionFailure(err, path);
}

// The components of `native` below `root`; false when it does not lie
// below it as spelled or climbs out with "..".
bool ComponentsBelow(const std::string& root, const std::string& native, std::vector<std::string>* names)
{
    const std::string prefix = root == "/" ? root : root + "/";
    if (native.size() <= prefix.size() || native.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t start = prefix.size();
    while (start <= native.size()) {
        size_t slash = native.find('/', start);
        if (slash == std::string::npos)
            slash = native.size();
        const std::string name = native.substr(start, slash - start);
        if (name == "..")
            return false;
        if (!name.empty() && name != ".")
            names->push_back(name);
        start = slash + 1;
    }
    return !names->empty();
}

} // namespace

XpResult XpAnchoredRemover::AddSpelling(const XpString& spelledFolder)
{
    m_spelledRoot.clear();
    if (!m_anchored)
        return XP_E_NOT_OPEN;
    const std::string spelled = XpWithoutTrailingSlashes(XpNativePath(spelledFolder));
    const std::string resolved = XpWithoutTrailingSlashes(ResolvePathNative(spelled));
    const std::string root = XpWithoutTrailingSlashes(ResolvePathNative(m_rootNative));
    if (spelled.empty() || resolved.empty() || root.empty())
        return XP_E_INVALID_PATH;
    std::string below;
    if (resolved != root) {
        const std::string prefix = root == "/" ? root : root + "/";
        if (resolved.compare(0, prefix.size(), prefix) != 0)
            return XP_E_INVALID_PATH;
        below = resolved.substr(prefix.size() - 1);
    }
    // "/DCIM" below the root must be how the spelling ends, after a
    // component of its own: then what comes before it stands for the root.
    if (spelled.size() <= below.size() || spelled.compare(spelled.size() - below.size(), below.size(), below) != 0)
        return XP_E_INVALID_PATH;
    const std::string spelledRoot = spelled.substr(0, spelled.size() - below.size());
    if (spelledRoot.empty() || (!below.empty() && spelledRoot.back() == '/'))
        return XP_E_INVALID_PATH;
    if (spelledRoot != m_rootNative)
        m_spelledRoot = spelledRoot;
    return XP_OK;
}

XpResult XpAnchoredRemover::Anchor(const XpString& root)
{
    m_anchored = false;
    m_spelledRoot.clear();
    const std::string native = XpWithoutTrailingSlashes(XpNativePath(root));
    if (native.empty())
        return XP_E_INVALID_PATH;
    const XpScopedFd fd(::open(native.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st
    {};
    if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0)
        return XpResultFromLastErrno(errno, native.c_str());
    m_root = root;
    m_rootNative = native;
    m_device = static_cast<uint64_t>(st.st_dev);
    m_hasMount = MountIdOf(fd.Get(), &m_mount);
    m_anchored = true;
    return XP_OK;
}

bool XpAnchoredRemover::IsKeptAnswer(XpResult result)
{
    return result == XP_E_FILE_INVALID || result == XP_E_INVALID_PATH || result == XP_E_NOT_FOUND ||
           result == XP_E_NOT_OPEN;
}

bool XpAnchoredRemover::IsGoneAnswer(XpResult result)
{
    return result == XP_E_NO_OBJECT;
}

XpResult XpAnchoredRemover::RemoveIfUnchanged(const XpString& path, const XpFileIdentity& expected) const
{
    if (!m_anchored)
        return XP_E_NOT_OPEN;
    if (!expected.known)
        return XP_E_FILE_INVALID;
    const std::string native = XpNativePath(path);
    std::vector<std::string> names;
    if (!ComponentsBelow(m_rootNative, native, &names)) {
        names.clear();
        if (m_spelledRoot.empty() || !ComponentsBelow(m_spelledRoot, native, &names))
            return XP_E_INVALID_PATH;
    }

    // The root is opened again by its path: the device and mount tell
    // whether it is still the folder anchored or another volume in its place.
    XpScopedFd folder(::open(m_rootNative.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsValid())
        return FolderFailure(errno, m_rootNative);
    // Where the root had a mount, a look that gives none may be another's.
    const auto onAnchoredMount = [this](uint64_t device, bool hasMount, uint64_t mount) {
        return device == m_device && (!m_hasMount || (hasMount && mount == m_mount));
    };
    const auto folderOnAnchoredMount = [&](int fd, const struct stat& st) {
        uint64_t mount = 0;
        const bool hasMount = m_hasMount && MountIdOf(fd, &mount);
        return onAnchoredMount(static_cast<uint64_t>(st.st_dev), hasMount, mount);
    };
    struct stat st
    {};
    if (::fstat(folder.Get(), &st) != 0)
        return DeletionFailure(errno, m_rootNative);
    if (!folderOnAnchoredMount(folder.Get(), st))
        return XP_E_INVALID_PATH;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        XpScopedFd next(::openat(folder.Get(), names[i].c_str(), kFolderFlags));
        if (!next.IsValid())
            return FolderFailure(errno, native);
        if (::fstat(next.Get(), &st) != 0)
            return DeletionFailure(errno, native);
        if (!folderOnAnchoredMount(next.Get(), st))
            return XP_E_INVALID_PATH;
        folder = std::move(next);
    }

    // Only here is a missing name the file's own: its folder is the one the
    // root leads to, on the card.  The file's identity and mount come from
    // one look: a file removed after it is gone, never one on another mount.
    const char* leaf = names.back().c_str();
    struct statx sx
    {};
    if (::statx(folder.Get(), leaf, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
        return errno == ENOENT ? XP_E_NO_OBJECT : DeletionFailure(errno, native);
#ifdef LUMAROO_TEST_SEAMS
    if (m_leafLookHook)
        m_leafLookHook();
#endif
    const XpFileIdentity seen = XpFileIdentity::FromStatx(sx);
    if (!seen.known)
        return XP_E_FILE_INVALID;
    if (S_ISLNK(seen.mode))
        return XP_E_INVALID_PATH;
    if (!S_ISREG(seen.mode))
        return XP_E_FILE_INVALID;
    if (!onAnchoredMount(seen.device, (sx.stx_mask & STATX_MNT_ID) != 0, sx.stx_mnt_id))
        return XP_E_INVALID_PATH;
    if (seen != expected)
        return XP_E_FILE_INVALID;
    if (::unlinkat(folder.Get(), leaf, 0) != 0)
        return errno == ENOENT ? XP_E_NO_OBJECT : DeletionFailure(errno, native);
    return XP_OK;
}
