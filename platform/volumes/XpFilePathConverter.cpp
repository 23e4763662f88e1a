/*
 * Rewrites the front of a path through one table of real and alias prefixes, in both directions.
 * The constructor enters the documents folder first and the mounted volumes after it, then
 * registers the object as its own watchdog callback, so arriving and leaving volumes edit the same
 * table. Look-ups take the first pair that matches, which makes table order part of the result.
 * The private finders expect the caller to hold m_lock, since what they return points into the
 * table.
 */
#include "platform/volumes/XpFilePathConverter.h"

#include "platform/folders/XpSpecialFolder.h"
#include "platform/paths/XpPath.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <algorithm>

namespace {

// A prefix counts only at a component boundary: the path equals it, goes on
// with "/" right after it, or the prefix itself ends with "/".  An empty
// prefix matches nothing: it would swallow every path.
bool IsPathPrefix(const XpString& prefix, const XpString& path)
{
    const std::wstring_view p = prefix.View();
    const std::wstring_view text = path.View();
    if (p.empty() || text.substr(0, p.size()) != p)
        return false;
    // The text starts with p here, so text[p.size()] is read just when the text is longer.
    // "/media/a" matches "/media/a" and "/media/a/x" but not "/media/ab".
    return text.size() == p.size() || p.back() == L'/' || text[p.size()] == L'/';
}

// prefixLength must not exceed the path's length, or substr throws; the callers pass the length of
// a prefix that has just matched.
XpString Rest(const XpString& path, int32_t prefixLength)
{
    const std::wstring_view rest = path.View().substr(static_cast<size_t>(prefixLength));
    return XpString(rest.data(), static_cast<int32_t>(rest.size()));
}

// Roots in mount-point order, compared ordinally, as drive masks go from A
// upward.
std::vector<XpString> InMountPointOrder(std::vector<XpString> roots)
{
    std::sort(roots.begin(), roots.end(),
              [](const XpString& a, const XpString& b) { return a.View() < b.View(); });
    return roots;
}

// Works on the text alone, because a volume that has left can no longer be looked up in the mount
// table. "/media/a/" becomes "/media/a", the form AddDriveToken stores, while "/" stays as it is.
XpString RootWithoutSlash(const XpString& root)
{
    std::string native = XpNativePath(root);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return XpPathFromNative(native);
}

} // namespace

XpFilePathConverter::XpFilePathConverter(const XpString& documentsAlias, const XpString& driveTokenFormat)
    : XpVolumeWatchDog(true), m_driveTokenFormat(driveTokenFormat)
{
    AddAlias(GetSpecialFolderPath(4, false), documentsAlias);
    AddDriveTokens();
    // Only a null callback is refused.
    XpIgnoreResult(AddCallback(this));
}

XpFilePathConverter::~XpFilePathConverter()
{
    // The watchdog's thread calls into the table: it ends before the table.
    // Neither stopping a running watchdog nor removing a callback can fail.
    if (IsRunning())
        XpIgnoreResult(Stop());
    XpIgnoreResult(RemoveCallback(this));
}

// Pairs with an empty alias are passed over: using one would drop the prefix and leave nothing to
// convert back from.
const XpFilePathConverter::Pair* XpFilePathConverter::FindRealPrefix(const XpString& path) const
{
    for (const Pair& pair : m_table) {
        if (!pair.second.IsEmpty() && IsPathPrefix(pair.first, path))
            return &pair;
    }
    return nullptr;
}

const XpFilePathConverter::Pair* XpFilePathConverter::FindAliasPrefix(const XpString& path) const
{
    for (const Pair& pair : m_table) {
        if (!pair.first.IsEmpty() && IsPathPrefix(pair.second, path))
            return &pair;
    }
    return nullptr;
}

std::vector<XpFilePathConverter::Pair>::iterator XpFilePathConverter::FindRealPath(const XpString& real)
{
    for (auto it = m_table.begin(); it != m_table.end(); ++it) {
        if (it->first == real)
            return it;
    }
    return m_table.end();
}

// With the pair "/media/a" and "<0000ABCD00000001>", "/media/a/x.jpg" becomes
// "<0000ABCD00000001>/x.jpg". A path without a match keeps its text.
XpString XpFilePathConverter::ToAlias(const XpString& path)
{
    XpSingleLock lock(&m_lock);
    const Pair* pair = FindRealPrefix(path);
    if (!pair)
        return XpString(path.GetString(), path.GetLength());
    return pair->second + Rest(path, pair->first.GetLength());
}

XpString XpFilePathConverter::FromAlias(const XpString& path)
{
    XpSingleLock lock(&m_lock);
    const Pair* pair = FindAliasPrefix(path);
    if (!pair)
        return XpString(path.GetString(), path.GetLength());
    return pair->first + Rest(path, pair->second.GetLength());
}

void XpFilePathConverter::AddAlias(const XpString& real, const XpString& alias)
{
    XpSingleLock lock(&m_lock);
    auto it = FindRealPath(real);
    // The new pair goes to the end, so adding a known path again also lowers its precedence.
    // SetAlias keeps the position instead and ignores an unknown path.
    if (it != m_table.end())
        m_table.erase(it);
    m_table.emplace_back(real, alias);
}

void XpFilePathConverter::RemoveAlias(const XpString& real)
{
    XpSingleLock lock(&m_lock);
    auto it = FindRealPath(real);
    if (it != m_table.end())
        m_table.erase(it);
}

void XpFilePathConverter::SetAlias(const XpString& real, const XpString& alias)
{
    XpSingleLock lock(&m_lock);
    auto it = FindRealPath(real);
    if (it != m_table.end())
        it->second = alias;
}

// The probes run before AddAlias takes the lock, so a slow device does not hold up conversions. A
// serial of 0 counts as none and yields no token.
void XpFilePathConverter::AddDriveToken(const XpString& root)
{
    XpMountEntry entry;
    if (!XpFindVolumeMount(XpNativePath(root), &entry) || XpProbeDriveType(entry) != XP_DRIVE_FIXED)
        return;
    const uint32_t serial = XpProbeSerial(entry);
    if (serial == 0)
        return;
    XpString token;
    if (!token.Format(m_driveTokenFormat.GetString(), serial, XpProbePartitionNumber(entry)))
        return;
    AddAlias(XpPathFromNative(entry.mountPoint), token);
}

void XpFilePathConverter::RemoveDriveToken(const XpString& root)
{
    RemoveAlias(RootWithoutSlash(root));
}

void XpFilePathConverter::AddDriveTokens()
{
    for (const XpMountEntry& entry : XpCurrentVolumeMounts(false))
        AddDriveToken(XpPathFromNative(XpMountRootText(entry)));
}

void XpFilePathConverter::AddDriveTokens(const std::vector<XpString>& roots)
{
    for (const XpString& root : InMountPointOrder(roots))
        AddDriveToken(root);
}

void XpFilePathConverter::RemoveDriveTokens(const std::vector<XpString>& roots)
{
    for (const XpString& root : InMountPointOrder(roots))
        RemoveDriveToken(root);
}

// Roots that are not absolute are ignored; the empty test comes first because root[0] needs a
// character.
void XpFilePathConverter::OnVolumeArrived(const XpString& root)
{
    if (root.IsEmpty() || root[0] != L'/')
        return;
    AddDriveTokens({root});
}

void XpFilePathConverter::OnVolumeRemoved(const XpString& root)
{
    if (root.IsEmpty() || root[0] != L'/')
        return;
    RemoveDriveTokens({root});
}
