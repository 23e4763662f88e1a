#include "platform/paths/XpVolumeRoot.h"

#include "platform/paths/XpPath.h"
#include "platform/volumes/XpMountTable.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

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
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(prefix.empty() ? "/" : prefix.c_str(), resolved)) {
            std::string result = resolved;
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
        if (!last.empty())
            rest = rest.empty() ? last : last + "/" + rest;
        prefix = prefix.substr(0, slash);
    }
}

std::string VolumeRootOfNative(const std::string& path)
{
    const std::string resolved = ResolvePathNative(path);
    if (resolved.empty())
        return std::string();
    std::vector<XpMountEntry> entries;
    if (XpReadMountTable(&entries) != XP_OK)
        return std::string();
    const XpMountEntry* entry = XpFindMountOf(entries, resolved);
    return entry ? XpMountRootText(*entry) : std::string();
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
    const std::string root = VolumeRootOfNative(resolved);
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
    const std::string root = VolumeRootOfNative(native);
    return !root.empty() && root == native;
}
