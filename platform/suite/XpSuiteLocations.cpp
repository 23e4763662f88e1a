/*
 * Finds the suite's programs, folders and data files, mostly by reading registry keys through
 * short-lived read handles. A component lookup goes from the component's key to its CurrentVersion
 * value, then to the subkey of that name, which holds InstalledLocation and ExeName; some lookups
 * fall back to a folder beside the running program. An empty string means not found and is passed
 * on from helper to caller. The version texts are shared state behind one mutex:
 * XpSetProgramVersionInfo has to store them before a query can return them.
 */
#include "platform/suite/XpSuiteLocations.h"

#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpScopedFd.h"
#include "platform/folders/XpSpecialFolder.h"
#include "platform/paths/XpPath.h"
#include "platform/registry/XpRegistry.h"
#include "platform/time/XpDateTime.h"
#include "platform/volumes/XpFilePathConverter.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// Root and access numbers that OpenKey hands to XpRegistry::Create: installation data is read from
// the first root, per-user settings from the second.
constexpr int kHklm = 1;
constexpr int kHkcu = 2;
constexpr int kRead = 1;

const wchar_t kSuiteKey[] = L"Software\\Vexa Corporation\\Lumaroo";

// A module name longer than Windows' MAX_PATH is a failure, never a
// truncated path.
constexpr size_t kModulePathChars = 260;

// Tries of "%d.xml" names before giving up on a folder that will not take one.
constexpr int kMaxImportDataTries = 100000;

// XpRegistry objects are given back through Destroy rather than delete. unique_ptr skips its
// deleter for a null pointer, so a Create that returned null needs no extra test.
struct KeyCloser
{
    void operator()(XpRegistry* key) const { XpRegistry::Destroy(key); }
};
using Key = std::unique_ptr<XpRegistry, KeyCloser>;

Key OpenKey(const XpString& path, int root)
{
    return Key(XpRegistry::Create(path, root, kRead));
}

// Opens the key for a single value and closes it again on return. A key that did not open gives
// the same empty string that is passed as the default for the value.
XpString ReadValue(const XpString& keyPath, int root, const wchar_t* name)
{
    const Key key = OpenKey(keyPath, root);
    return key ? key->ReadString(name, XpString()) : XpString();
}

// The component may itself span levels: Importer\Disc yields that two-level path below kSuiteKey.
XpString SuiteKeyOf(const XpString& component)
{
    return XpString(kSuiteKey) + L"\\" + component;
}

// The version subkey named by "CurrentVersion" of a component key; empty
// when there is none.
XpString VersionKeyOf(const XpString& componentKey)
{
    const XpString version = ReadValue(componentKey, kHklm, L"CurrentVersion");
    if (version.IsEmpty())
        return {};
    // With CurrentVersion set to 2.0, a key ending in \Browser leads to \Browser\2.0.
    return componentKey + L"\\" + version;
}

// Both outputs stay untouched when the version or its key is missing, so callers pass fresh empty
// strings and test those afterwards. Neither pointer may be null.
void ReadLocation(const XpString& componentKey, XpString* folder, XpString* program)
{
    const XpString versionKey = VersionKeyOf(componentKey);
    if (versionKey.IsEmpty())
        return;
    const Key key = OpenKey(versionKey, kHklm);
    if (!key)
        return;
    *folder = key->ReadString(L"InstalledLocation", XpString());
    *program = key->ReadString(L"ExeName", XpString());
}

// The folder above the program's own folder (<suite>/ for <suite>/Importer/).
XpString SuiteFolderBesideProgram()
{
    XpString folder = GetDirectory(GetSpecialFolderPath(12, false));
    if (folder.IsEmpty())
        return {};
    // The separator has to go first, or the second GetDirectory would stop at the same folder:
    // /opt/suite/Importer/ becomes /opt/suite/Importer, whose directory is /opt/suite/.
    RemoveTrailingBackslash(folder);
    return GetDirectory(folder);
}

XpString ComponentExePath(const wchar_t* component, const wchar_t* folderName, const wchar_t* programName)
{
    XpString folder;
    XpString program;
    ReadLocation(SuiteKeyOf(component), &folder, &program);
    // Folder and program name fall back separately. A registered folder is taken as it stands,
    // while the one beside the program has to exist. If neither is found the folder stays empty
    // and JoinPath gets the bare program name, the case BrowserFolder tests for.
    if (folder.IsEmpty()) {
        const XpString suite = SuiteFolderBesideProgram();
        const XpString beside = suite.IsEmpty() ? XpString() : JoinPath(suite, folderName);
        if (!beside.IsEmpty() && IsDirectory(beside))
            folder = beside;
    }
    if (program.IsEmpty())
        program = programName;
    return JoinPath(folder, program);
}

// The result ends in a separator, which lets GetKeysFilePath append its file name directly.
XpString BrowserFolder()
{
    const XpString program = GetBrowserExePath();
    // A bare program name has no folder: nothing beside it can be found.
    if (program.IsEmpty() || program[0] != L'/')
        return {};
    return GetDirectory(program);
}

XpString FolderOrTemp(const XpString& folder)
{
    if (!folder.IsEmpty() && IsDirectory(folder))
        return folder;
    return GetSpecialFolderPath(0, true);
}

// Builds the path without touching the disk, so the folder may not exist; GetExtToolsFolder and
// CreateImportDataFile create theirs on demand.
XpString SuiteDataFolder(const wchar_t* name)
{
    return JoinPath(JoinPath(JoinPath(GetSpecialFolderPath(10, false), L"Vexa Corporation"), L"Lumaroo"), name);
}

struct OwnVersionInfo
{
    std::mutex mutex;
    XpString fileVersion;
    XpString fileDescription;
};

OwnVersionInfo& OwnVersion()
{
    // Constructed on the first call, so a static initialiser in another source file can already
    // use it.
    static OwnVersionInfo info;
    return info;
}

} // namespace

XpString GetBrowserExePath()
{
    return ComponentExePath(L"Browser", L"Browser", L"LMRBrowser");
}

XpString GetAnnounceExePath()
{
    return ComponentExePath(L"Announce", L"Announce", L"LMRAnnounce");
}

// There is no fallback beside the program here. A folder without an ExeName comes back with a
// trailing separator; with neither value the result is empty.
XpString GetComponentExePath(const XpString& component)
{
    if (component.IsEmpty())
        return {};
    XpString folder;
    XpString program;
    ReadLocation(SuiteKeyOf(component), &folder, &program);
    if (folder.IsEmpty() && program.IsEmpty())
        return {};
    if (program.IsEmpty()) {
        AddTrailingBackslash(folder);
        return folder;
    }
    return JoinPath(folder, program);
}

// Takes a complete component key instead of a component name. A registered folder that does not
// exist is dropped but the program name is kept, so JoinPath then works from the name alone.
XpString GetExePathFromKey(const XpString& keyPath)
{
    XpString folder;
    XpString program;
    ReadLocation(keyPath, &folder, &program);
    if (!folder.IsEmpty() && !IsDirectory(folder))
        folder = XpString();
    return JoinPath(folder, program);
}

XpString GetDiscImporterFolder()
{
    const XpString versionKey = VersionKeyOf(SuiteKeyOf(L"Importer\\Disc"));
    if (versionKey.IsEmpty())
        return {};
    const XpString folder = ReadValue(versionKey, kHklm, L"InstalledLocation");
    if (!folder.IsEmpty() && !IsDirectory(folder))
        return {};
    return folder;
}

// InstalledLocation is read from the suite key itself, without a version subkey. The result is not
// tested for existence.
XpString GetSuiteSharedFolder()
{
    XpString suite = ReadValue(kSuiteKey, kHklm, L"InstalledLocation");
    if (suite.IsEmpty())
        suite = SuiteFolderBesideProgram();
    if (suite.IsEmpty())
        return {};
    return JoinPath(suite, L"Shared2");
}

XpString GetComponentVersion(const XpString& component)
{
    return ReadValue(SuiteKeyOf(component) + L"\\", kHklm, L"CurrentVersion");
}

XpString GetCountryOrAreaCode()
{
    const XpString versionKey = VersionKeyOf(SuiteKeyOf(L"GlobalSettings"));
    if (versionKey.IsEmpty())
        return {};
    return ReadValue(versionKey, kHklm, L"CountryOrAreaCode");
}

XpString GetKeysFilePath()
{
    const XpString folder = BrowserFolder();
    if (folder.IsEmpty())
        return {};
    const XpString path = folder + L"keys.dat";
    return FileExists(path) ? path : XpString();
}

XpString GetBrowserHelpFolder()
{
    const XpString folder = BrowserFolder();
    return folder.IsEmpty() ? XpString() : JoinPath(folder, L"Help");
}

XpString GetHelpFilePath()
{
    const XpString folder = BrowserFolder();
    return folder.IsEmpty() ? XpString() : JoinPath(JoinPath(folder, L"help"), L"TVLGuide.chm");
}

XpString ReadSuiteVersionText()
{
    const XpString suite = ReadValue(kSuiteKey, kHklm, L"InstalledLocation");
    if (suite.IsEmpty())
        return {};
    const XpString path = JoinPath(suite, L"Version.txt");
    if (!FileExists(path))
        return {};
    XpFile file;
    if (XpFailed(file.Open(path, XP_FILE_READ | XP_FILE_TEXT)))
        return {};
    XpString line;
    // The read result is kept apart from that of closing, so the answer depends on ReadLine alone.
    const XpResult r = file.ReadLine(line);
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(file.Close());
    return XpSucceeded(r) ? line : XpString();
}

XpString GetDefaultImportDestination()
{
    const XpString pictures = GetSpecialFolderPath(1, false);
    if (!pictures.IsEmpty() && IsDirectory(pictures))
        return pictures;
    return GetSpecialFolderPath(4, false);
}

XpString GetExtToolsFolder()
{
    const XpString folder = SuiteDataFolder(L"ExtTools");
    if (!IsDirectory(folder))
        // A folder that cannot be made shows as the first use of the path.
        XpIgnoreResult(XpFileOperation::CreateDirectoryTree(folder));
    return folder;
}

XpString GetImportDataFolder()
{
    return SuiteDataFolder(L"ImportData");
}

bool IsImportDataFileName(const XpString& name)
{
    // The number is parsed and printed again, and both texts must match. 12.xml passes; 007.xml
    // parses as 7 and fails the comparison, and 2147483648.xml overflows int32_t. A bare .xml is
    // refused by the length test, and 5.XML because the suffix is compared with case.
    const std::string text = XpNativePath(name);
    constexpr std::string_view kSuffix = ".xml";
    if (text.size() <= kSuffix.size() || text.compare(text.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return false;
    const std::string_view number(text.data(), text.size() - kSuffix.size());
    int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // "%d" writes one form of each number: no leading zero, no plus, no "-0".
    return error == std::errc() && end == number.data() + number.size() && std::to_string(value) == number;
}

void CreateImportDataFile(XpString* path, const std::function<void(const XpString&)>& beforeCreate)
{
    if (!path)
        return;
    *path = XpString();
    const XpString folder = GetImportDataFolder();
    if (!IsDirectory(folder))
        // A folder that cannot be made shows when the list file is created in it.
        XpIgnoreResult(XpFileOperation::CreateDirectoryTree(folder));
    const XpTime64 now = XpDateTime::GetCurrentTime().GetTime64();
    // Numbers run upward from the current time: 1700000000.xml, then 1700000001.xml if the first
    // is taken. A value whose low 32 bits are 0x80000000 gives -2147483648.xml.
    for (int i = 0; i < kMaxImportDataTries; ++i) {
        // The name carries the low 32 bits of the number as a signed decimal.
        const int32_t number = static_cast<int32_t>(static_cast<uint32_t>(now + i));
        XpString name;
        name.Format(L"%d.xml", number);
        const XpString candidate = JoinPath(folder, name);
        // A name already taken is not told: a record must not name another
        // run's list.
        if (PathExists(candidate, nullptr))
            continue;
        // The callback may hear several names, since the creation that follows can still fail. On
        // success the last name it heard is that of the new file.
        if (beforeCreate)
            beforeCreate(candidate);
        const XpResult r = XpFileOperation::CreateNewFile(candidate);
        if (r == XP_OK) {
            *path = candidate;
            return;
        }
        // Another process can take the name between PathExists and CreateNewFile; that moves on to
        // the next number. Other errors end the search with the path still empty.
        if (r != XP_E_EXISTS)
            return;
    }
}

XpString GetBrowserCacheFolder()
{
    const XpString version = GetComponentVersion(L"Browser");
    XpString folder;
    // The version comes from the machine's installation data, the setting from the user's key for
    // that same version.
    if (!version.IsEmpty())
        folder = ReadValue(SuiteKeyOf(L"Browser\\") + version + L"\\Settings", kHkcu, L"Configuration_diskCachePath");
    return FolderOrTemp(folder);
}

// The slash in the component name is part of one key name, because key paths are split at
// backslashes.
XpString GetTapwiseTempFolder()
{
    const XpString version = GetComponentVersion(L"Accessor/KMV4");
    XpString keyPath;
    keyPath.Format(L"%s\\Accessor/KMV4\\%s\\Tapwise\\Settings", kSuiteKey, version);
    return FolderOrTemp(ReadValue(keyPath, kHkcu, L"Tempfolder"));
}

bool GetRegisteredFolders(std::vector<XpString>* folders)
{
    const XpString version = GetComponentVersion(L"Browser");
    const Key key = OpenKey(SuiteKeyOf(L"Browser\\") + version + L"\\RegisteredFolders", kHkcu);
    if (!key || !key->IsOpen())
        return false;
    // A key that opens but holds no folders gives true with an empty list. The aliases are
    // resolved in a local list, and the caller's vector is replaced afterwards; a null pointer
    // just asks whether the key opens.
    std::vector<XpString> list = key->ReadStringList(L"Folder", {});
    XpFilePathConverter converter(L"<MYDOCUMENTS>", L"<%08X%08X>");
    for (XpString& folder : list)
        folder = converter.FromAlias(folder);
    if (folders)
        *folders = std::move(list);
    return true;
}

bool IsInRegisteredFolder(const XpString& path)
{
    if (!IsDirectory(path))
        return false;
    std::vector<XpString> folders;
    if (!GetRegisteredFolders(&folders))
        return false;
    for (const XpString& folder : folders) {
        // The registered folder goes first, so the accepted relations are the path itself or
        // something below it. With /home/u/Pictures registered, /home/u/Pictures/2020 matches and
        // /home/u does not.
        const int relation = ComparePaths(folder, path);
        if (relation == XP_PATH_SECOND_INSIDE_FIRST || relation == XP_PATH_EQUAL)
            return true;
    }
    return false;
}

XpString GetModuleFilePath(void* module)
{
    std::string path;
    if (!module) {
        path = XpResolvedPath("/proc/self/exe");
    } else {
        link_map* map = nullptr;
        // The loader owns the link map and its name, so the text is copied into path here.
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            path = map->l_name;
    }
    // Counts bytes of the native path: 259 pass, 260 give an empty result.
    if (path.empty() || path.size() >= kModulePathChars)
        return {};
    return XpPathFromNative(path);
}

void XpSetProgramVersionInfo(const XpString& fileVersion, const XpString& fileDescription)
{
    OwnVersionInfo& info = OwnVersion();
    std::lock_guard lock(info.mutex);
    info.fileVersion = fileVersion;
    info.fileDescription = fileDescription;
}

XpString GetVersionInfoString(const XpString& file, const XpString& key)
{
    const std::string self = XpResolvedPath("/proc/self/exe");
    // Both sides are resolved before comparing, so a symbolic link to the running program also
    // counts as the program.
    if (self.empty() || XpResolvedPath(XpNativePath(file)) != self)
        return {};
    OwnVersionInfo& info = OwnVersion();
    std::lock_guard lock(info.mutex);
    // The result is built from the characters while the lock is held, so a concurrent
    // XpSetProgramVersionInfo cannot change the text halfway.
    if (key == L"FileVersion")
        return XpString(info.fileVersion.GetString(), info.fileVersion.GetLength());
    if (key == L"FileDescription")
        return XpString(info.fileDescription.GetString(), info.fileDescription.GetLength());
    return {};
}

XpString GetFileVersionString(const XpString* file)
{
    return GetVersionInfoString(file ? *file : GetModuleFilePath(nullptr), L"FileVersion");
}

XpString GetFileDescriptionString(const XpString* file)
{
    return GetVersionInfoString(file ? *file : GetModuleFilePath(nullptr), L"FileDescription");
}
