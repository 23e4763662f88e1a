#pragma once
// Which folders may receive an import: the rules of the folder chooser, kept
// apart from its window so that they run without a display.  Each switch is
// on at construction and turns its rule off; the chooser's caller turns off
// the switches of the rules it wants.

#include "platform/text/XpString.h"

#include <cstdint>
#include <vector>

class VfFolderRules
{
public:
    static constexpr int kMaxDriveTypes = 10;

    VfFolderRules() = default;
    virtual ~VfFolderRules() = default;

    void SetAllowRemovable(bool allow, bool busTest);
    void SetAllowNetwork(bool allow) { m_allowNetwork = allow; }
    void SetAllowRoot(bool allow) { m_allowRoot = allow; }
    void SetAllowHidden(bool allow) { m_allowHidden = allow; }
    void SetAllowProgramFiles(bool allow) { m_allowProgramFiles = allow; }
    void SetAllowWindowsFolder(bool allow) { m_allowWindowsFolder = allow; }
    void SetAllowUnwritable(bool allow) { m_allowUnwritable = allow; }
    void SetAllowProfileFolders(bool allow) { m_allowProfileFolders = allow; }
    void SetAllowTempFolder(bool allow) { m_allowTempFolder = allow; }
    void SetSkipSecurityTest(bool skip) { m_skipSecurityTest = skip; }
    void SetAllowBuiltInMemory(bool allow) { m_allowBuiltInMemory = allow; }
    // Drive types as XP_DRIVE_* numbers; a count of 0 allows any type, a
    // count outside 0 to kMaxDriveTypes is ignored.
    void SetAllowedDriveTypes(const int* types, int count);
    // At most this many characters; 0 is no limit.
    void SetMaxLength(int maximum) { m_maxLength = maximum; }
    void SetExcludedFolders(std::vector<XpString> folders) { m_excluded = std::move(folders); }

    // The folder passes every rule whose switch is off.  The rules run in a
    // fixed order and the first refusal ends the check, so no later rule
    // touches a folder already refused (the writability rule leaves a probe
    // file behind for a moment).
    bool IsFolderAllowed(const XpString& path) const;

    // The single tests of the rules.
    bool IsRemovableDrive(const XpString& path) const;
    bool IsInHiddenFolder(const XpString& path) const;
    bool IsUnwritable(const XpString& path) const;
    bool IsDriveTypeAllowed(const XpString& path) const;
    bool IsInProgramFiles(const XpString& path) const;
    bool IsInWindowsFolder(const XpString& path) const;
    bool IsInProfileArea(const XpString& path) const;
    bool IsOutsideTempFolder(const XpString& path) const;
    bool IsInTempFolder(const XpString& path) const;
    bool IsOnBuiltInMemory(const XpString& path) const;
    bool IsExcluded(const XpString& path) const;
    bool PassesSecurityTest(const XpString& path) const;

    // Paths compare ordinally: equal, or `path` continues below `folder`.
    static bool IsSameOrInside(const XpString& folder, const XpString& path);
    static bool IsNetworkPath(const XpString& path);
    // The path is the mount point of its volume.
    static bool IsRootPath(const XpString& path);

    // `number` is an XP_FOLDER_* number; false when the folder is unknown.
    static bool GetSpecialFolder(XpString& out, int number);
    static bool GetProfilesFolder(XpString& out);
    static bool GetCommonProfileFolder(XpString& out);
    // The temporary folder without its trailing "/", resolved; false when it
    // cannot be found.
    static bool GetTempFolder(XpString& out);

private:
    bool m_allowRemovable = true;
    bool m_allowNetwork = true;
    bool m_allowRoot = true;
    bool m_allowHidden = true;
    bool m_allowProgramFiles = true;
    bool m_allowWindowsFolder = true;
    bool m_allowUnwritable = true;
    bool m_allowProfileFolders = true;
    bool m_allowTempFolder = true;
    bool m_skipSecurityTest = true;
    bool m_allowBuiltInMemory = true;
    bool m_busTest = true;
    std::vector<int> m_driveTypes;
    int m_maxLength = 0;
    std::vector<XpString> m_excluded;
};
