/*
 * Decides whether a folder may be used by putting its path through a chain of refusals in
 * IsFolderAllowed. Flags and limits choose which rules are asked, and the predicates answer one
 * rule each from the volume, the file system or the path's place among the special folders. The
 * folder getters feed the profile and temp rules: they answer false and leave the output untouched
 * when a folder is not known, and those rules then do not match.
 */
#include "importer/framework/VfFolderRules.h"

#include "platform/files/XpFileOperation.h"
#include "platform/folders/XpSpecialFolder.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/system/XpSystem.h"
#include "platform/volumes/XpStorageDevice.h"
#include "platform/volumes/XpVolume.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <algorithm>
#include <array>

namespace {

// The user's own media and document folders: inside the profiles folder they
// are where photos belong, so the profile rule lets them through.  The shared
// folders of all users have no counterpart here and are never found.
constexpr std::array kUserMediaFolders = {
    XP_FOLDER_DOCUMENTS,
    XP_FOLDER_COMMON_DOCUMENTS,
    XP_FOLDER_PICTURES,
    XP_FOLDER_VIDEOS,
    XP_FOLDER_MUSIC,
    XP_FOLDER_COMMON_PICTURES,
    XP_FOLDER_COMMON_VIDEOS,
    XP_FOLDER_COMMON_MUSIC,
    XP_FOLDER_DESKTOP,
};

// A single character is left alone, so "/" does not become an empty path, while "/a/" becomes
// "/a".
XpString WithoutTrailingSeparator(XpString path)
{
    if (path.GetLength() > 1)
        RemoveTrailingBackslash(path);
    return path;
}

} // namespace

void VfFolderRules::SetAllowRemovable(bool allow, bool busTest)
{
    m_allowRemovable = allow;
    m_busTest = busTest;
}

void VfFolderRules::SetAllowedDriveTypes(const int* types, int count)
{
    // A rejected call keeps the earlier list. A count of 0 is accepted even with a null pointer
    // and empties the list, which switches the drive type rule off in IsFolderAllowed.
    if (count < 0 || count > kMaxDriveTypes || (count > 0 && !types))
        return;
    m_driveTypes.assign(types, types + count);
}

bool VfFolderRules::IsFolderAllowed(const XpString& path) const
{
    // Asked whatever the flags say; after this the first rule that refuses ends the test.
    if (!IsDirectory(path))
        return false;
    if (!m_allowBuiltInMemory && IsOnBuiltInMemory(path))
        return false;
    if (!m_skipSecurityTest && !PassesSecurityTest(path))
        return false;
    if (!m_allowRemovable && IsRemovableDrive(path))
        return false;
    if (!m_allowNetwork && IsNetworkPath(path))
        return false;
    if (!m_allowRoot && IsRootPath(path))
        return false;
    if (!m_allowHidden && IsInHiddenFolder(path))
        return false;
    if (!m_allowProgramFiles && IsInProgramFiles(path))
        return false;
    if (!m_allowWindowsFolder && IsInWindowsFolder(path))
        return false;
    if (!m_allowUnwritable && IsUnwritable(path))
        return false;
    if (!m_allowProfileFolders && IsInProfileArea(path))
        return false;
    if (!m_allowTempFolder && IsInTempFolder(path))
        return false;
    if (!m_driveTypes.empty() && !IsDriveTypeAllowed(path))
        return false;
    if (!m_excluded.empty() && IsExcluded(path))
        return false;
    // A limit of 0 or less means none; with 100, a path of length 100 passes and one of 101 is
    // refused.
    return m_maxLength <= 0 || path.GetLength() <= m_maxLength;
}

bool VfFolderRules::IsRemovableDrive(const XpString& path) const
{
    if (path.IsEmpty())
        return false;
    if (XpVolume(path).GetDriveType() == XP_DRIVE_REMOVABLE)
        return true;
    if (!m_busTest || !IsWindowsNT())
        return false;
    // A card reader or camera on USB or FireWire counts as removable even
    // when its disk does not say so.
    int bus = XP_STORAGE_BUS_NONE;
    // A device whose bus cannot be read counts as not removable.
    if (GetStorageDeviceVendorAndProduct(path, &bus, nullptr, nullptr, nullptr, nullptr, false) !=
        XP_OK)
        return false;
    return bus == XP_STORAGE_BUS_USB || bus == XP_STORAGE_BUS_IEEE1394;
}

bool VfFolderRules::IsInHiddenFolder(const XpString& path) const
{
    if (IsHiddenFile(path))
        return true;
    // For /media/card/a/b on the volume root /media/card, b and a are tested and the walk stops at
    // the root without asking whether that is hidden. The comparison with `current` ends the loop
    // where GetDirectory climbs no further.
    XpString current = path;
    for (;;) {
        const XpString parent = GetDirectory(WithoutTrailingSeparator(current));
        // Above a volume's root lies another volume, whose hidden folders do
        // not hide this one.
        if (parent.IsEmpty() || parent == current || IsRootPath(parent))
            return false;
        if (IsHiddenFile(parent))
            return true;
        current = parent;
    }
}

bool VfFolderRules::IsUnwritable(const XpString& path) const
{
    return !XpFileOperation::IsDirectoryWritable(path);
}

bool VfFolderRules::IsDriveTypeAllowed(const XpString& path) const
{
    const uint32_t type = XpVolume(path).GetDriveType();
    // Refused before the lookup, so this type fails even when it is in the list.
    if (type == XP_DRIVE_NO_ROOT_DIR)
        return false;
    return std::find(m_driveTypes.begin(), m_driveTypes.end(), static_cast<int>(type)) !=
           m_driveTypes.end();
}

bool VfFolderRules::IsInProgramFiles(const XpString& path) const
{
    return IsInProgramFilesFolder(path);
}

bool VfFolderRules::IsInWindowsFolder(const XpString& path) const
{
    return IsInSystemFolder(path);
}

bool VfFolderRules::IsInProfileArea(const XpString& path) const
{
    XpString profiles;
    if (!GetProfilesFolder(profiles) || !IsSameOrInside(profiles, path))
        return false;
    // With profiles in /home and pictures in /home/u/Pictures, /home/u/Pictures/trip leaves here
    // as not in the profile area, while /home/u/cache goes on to the checks below.
    for (const int number : kUserMediaFolders) {
        XpString folder;
        if (GetSpecialFolder(folder, number) && IsSameOrInside(folder, path))
            return false;
    }
    // The temp folder may itself lie inside the profiles folder; without this step the profile
    // rule would refuse a path that the temp setting allows.
    if (m_allowTempFolder)
        return IsOutsideTempFolder(path);
    return true;
}

// Not the exact opposite of IsInTempFolder: when no temp folder is known, both answer false.
bool VfFolderRules::IsOutsideTempFolder(const XpString& path) const
{
    XpString temp;
    if (!GetTempFolder(temp))
        return false;
    return !IsSameOrInside(temp, path);
}

bool VfFolderRules::IsInTempFolder(const XpString& path) const
{
    XpString temp;
    return GetTempFolder(temp) && IsSameOrInside(temp, path);
}

bool VfFolderRules::IsOnBuiltInMemory(const XpString& path) const
{
    return XpVolume(path).GetMediaKind() == XP_MEDIA_DEVICE;
}

bool VfFolderRules::IsExcluded(const XpString& path) const
{
    XpString prefix = path;
    AddTrailingBackslash(prefix);
    const std::wstring_view p = prefix.View();
    return std::any_of(m_excluded.begin(), m_excluded.end(), [p](const XpString& folder) {
        return folder.View().substr(0, p.size()) == p;
    });
}

bool VfFolderRules::PassesSecurityTest(const XpString& path) const
{
    if (!IsWindowsNT())
        return true;
    return MayChangeAccessRights(path);
}

// The containing folder comes first and the path second; swapped, the call would ask the reverse
// question.
bool VfFolderRules::IsSameOrInside(const XpString& folder, const XpString& path)
{
    return IsSameOrInsidePath(folder, path);
}

bool VfFolderRules::IsNetworkPath(const XpString& path)
{
    return XpFileOperation::IsNetworkPath(path);
}

bool VfFolderRules::IsRootPath(const XpString& path)
{
    return PathIsVolumeRoot(path);
}

bool VfFolderRules::GetSpecialFolder(XpString& out, int number)
{
    const XpString folder = GetSpecialFolderPath(number, false);
    if (folder.IsEmpty())
        return false;
    out = WithoutTrailingSeparator(folder);
    return true;
}

bool VfFolderRules::GetProfilesFolder(XpString& out)
{
    const XpString folder = GetProfilesFolderPath();
    if (folder.IsEmpty())
        return false;
    out = folder;
    return true;
}

bool VfFolderRules::GetCommonProfileFolder(XpString& out)
{
    XpString documents;
    if (!GetSpecialFolder(documents, XP_FOLDER_COMMON_DOCUMENTS))
        return false;
    // The common profile folder is not looked up but taken as the parent of the common documents
    // folder, so /srv/all/Documents gives /srv/all.
    const XpString parent = WithoutTrailingSeparator(GetDirectory(documents));
    if (parent.IsEmpty())
        return false;
    out = parent;
    return true;
}

bool VfFolderRules::GetTempFolder(XpString& out)
{
    const XpString temp = GetSpecialFolderPath(XP_FOLDER_TEMP, false);
    if (temp.IsEmpty())
        return false;
    // The temp folder is handed out in resolved form, unlike the folders from GetSpecialFolder,
    // which are only trimmed; one that does not resolve counts as unknown.
    const XpString resolved = ResolveExistingPath(WithoutTrailingSeparator(temp));
    if (resolved.IsEmpty())
        return false;
    out = resolved;
    return true;
}
