/*
 * Resolves a path to its absolute, link-free form and finds the mount that holds it.
 * ResolvePathNative tries ever shorter prefixes until XpRealPathNative knows one, and the resolved
 * text is then looked up in the current mount table. The relative path and the root test both
 * build on the volume root found that way. A failing step comes out as an empty string or false.
 */
#include "platform/paths/XpVolumeRoot.h"

#include "platform/paths/XpPath.h"
#include "platform/volumes/XpMountTable.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The kernel adds this to the link text of an open file whose name was removed. A file really
// named so matches too and merely takes the realpath way.
constexpr std::string_view kDeleted = " (deleted)";

// The kernel's name of what `path` opens: three calls however deep the path
// is, where realpath reads every component as a possible link.
bool KernelNameOf(const char* path, std::string* out)
{
    // O_PATH only marks the place in the tree, so the file itself needs no read permission and a
    // FIFO cannot block.
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[PATH_MAX];
    const ssize_t n = ::readlink(link, name, sizeof name);
    ::close(fd);
    // readlink cuts silently, so a completely filled buffer counts as a name that did not fit.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof name) || name[0] != '/')
        return false;
    const std::string_view text(name, static_cast<size_t>(n));
    // Removed meanwhile: realpath gives the answer of that moment.
    if (text.size() >= kDeleted.size() && text.substr(text.size() - kDeleted.size()) == kDeleted)
        return false;
    out->assign(text);
    return true;
}

} // namespace

std::string XpRealPathNative(const std::string& path)
{
    if (path.empty())
        return std::string();
    std::string result;
    if (KernelNameOf(path.c_str(), &result))
        return result;
    // Without /proc, or a name the kernel cannot give.
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string ResolvePathNative(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::string();
        absolute = std::string(cwd) + "/" + absolute;
    }
    std::string prefix = absolute;
    std::string rest;
    // With only /a existing, "/a/b/c" first moves "c" to rest, then "b", and "/a" resolves: the
    // answer is "/a/b/c".
    for (;;) {
        std::string result = XpRealPathNative(prefix.empty() ? "/" : prefix);
        if (!result.empty()) {
            if (!rest.empty()) {
                if (result.back() != '/')
                    result += '/';
                result += rest;
            }
            return result;
        }
        if (prefix.empty() || prefix == "/")
            return std::string();
        const size_t slash = prefix.find_last_of('/');
        const std::string last = prefix.substr(slash + 1);
        // Doubled or trailing slashes give an empty component, which is dropped.
        if (!last.empty())
            rest = rest.empty() ? last : last + "/" + rest;
        // For "/x" this leaves an empty prefix, which the next round resolves as "/".
        prefix = prefix.substr(0, slash);
    }
}

namespace {

// The volume root of a path ResolvePathNative already resolved.
std::string VolumeRootOfResolved(const std::string& resolved)
{
    if (resolved.empty())
        return std::string();
    // Holding the shared pointer keeps the table alive while entry points into it.
    const std::shared_ptr<const std::vector<XpMountEntry>> table = XpCurrentMountTable();
    if (!table)
        return std::string();
    const XpMountEntry* entry = XpFindMountOf(*table, resolved);
    return entry ? XpMountRootText(*entry) : std::string();
}

} // namespace

std::string VolumeRootOfNative(const std::string& path)
{
    return VolumeRootOfResolved(ResolvePathNative(path));
}

XpString VolumeRootOf(const XpString& path)
{
    return XpPathFromNative(VolumeRootOfNative(XpNativePath(path)));
}

XpString GetVolumeRelativePath(const XpString& path)
{
    const std::string resolved = ResolvePathNative(XpNativePath(path));
    if (resolved.empty())
        return XpString();
    const std::string root = VolumeRootOfResolved(resolved);
    // The root ends in "/", so the prefix ends at a whole component. With root "/media/card/", the
    // mount point itself resolves to the shorter "/media/card" and gives "".
    if (root.empty() || resolved.size() <= root.size() || resolved.compare(0, root.size(), root) != 0)
        return XpString();
    std::string relative = resolved.substr(root.size());
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return XpPathFromNative(relative);
}

bool PathIsVolumeRoot(const XpString& path)
{
    std::string native = XpNativePath(path);
    if (native.empty())
        return false;
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (native != "/")
        native += '/';
    // The root is resolved but native is not, so a link to a mount point answers false.
    const std::string root = VolumeRootOfNative(native);
    return !root.empty() && root == native;
}
