/*
 * Turns the folder numbers into paths of this machine and tells whether a path lies in a program
 * or system folder. NativeFolder is the centre: it takes a number to a native path, or to an empty
 * string when there is none, drawing on environment variables, user-dirs.dirs, the home folder and
 * the running program's file. The public functions widen that result, create the folder on request
 * or cut it down to a display name. No result is kept here except the tables behind
 * GetPathForDisplay, which are filled at its first use.
 */
#include "platform/folders/XpSpecialFolder.h"

#include "platform/base/XpResult.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpScopedFd.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"

#include <algorithm>
#include <array>
#include <dirent.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Program paths live in a buffer of this many characters: a path that fills
// it counts as not found, never as a truncated path.
constexpr size_t kProgramPathBufferChars = 1040;

// user-dirs.dirs is a few lines; a bigger file is not one.
constexpr size_t kMaxUserDirsBytes = 65536;

// Slot i of the display tables stands for folder number i + 1, so this count must agree with the
// range 1 to 9 that GetSpecialFolderDisplayName accepts.
constexpr int kDisplayedFolders = 9;

// An unset variable and an empty one both come back as "", so callers need a single test for "no
// value".
std::string Environment(const char* name)
{
    return XpEnvironment::Get(name).value_or(std::string());
}

std::string ReadSmallFile(const std::string& path)
{
    std::string text;
    // A file that cannot be read names no folders: the defaults apply.
    XpIgnoreResult(XpReadSmallFile(path, kMaxUserDirsBytes, &text));
    return text;
}

// One entry of user-dirs.dirs: KEY="$HOME/Pictures" or KEY="/abs/path".
std::string UserDirFromFile(const std::string& home, const std::string& key)
{
    const std::string text = ReadSmallFile(XpUserConfigFolder() + "/user-dirs.dirs");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // Moved on before any test, so that each "continue" below goes to the next line instead of
        // repeating this one.
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // The first test also fails for a line shorter than the key. It has to come first, because
        // substr throws when its start lies beyond the end of the view.
        if (line.substr(0, key.size()) != key || line.substr(key.size(), 2) != "=\"")
            continue;
        line.remove_prefix(key.size() + 2);
        const size_t quote = line.find('"');
        if (quote == std::string_view::npos)
            continue;
        std::string value(line.substr(0, quote));
        // With the home folder "/home/user", "$HOME/Pictures" becomes "/home/user/Pictures".
        // "$HOMEWORK/x" is another variable: its sixth character is not "/", so it stays as
        // written and the test for an absolute path drops it.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            value = home + value.substr(5);
        if (value.empty() || value[0] != '/')
            continue;
        // The first usable line wins; a malformed or relative entry for the same key does not end
        // the search.
        return XpWithoutTrailingSlashes(value);
    }
    return {};
}

// The entry in user-dirs.dirs comes first, then the fallback name below the home folder. An
// absolute entry counts even when the home folder is unknown; the fallback cannot do without it.
std::string UserDir(const char* key, const char* fallback)
{
    const std::string home = XpUserHomeFolder();
    std::string folder = UserDirFromFile(home, key);
    if (!folder.empty())
        return folder;
    return home.empty() ? std::string() : home + "/" + fallback;
}

// A missing or relative TMPDIR gives way to /tmp. The result ends in exactly one "/": "/var/tmp//"
// becomes "/var/tmp/", while the root is already complete and gets no second slash.
std::string TempFolder()
{
    std::string temp = Environment("TMPDIR");
    if (temp.empty() || temp[0] != '/')
        temp = "/tmp";
    temp = XpWithoutTrailingSlashes(temp);
    return temp == "/" ? temp : temp + "/";
}

std::string ProgramFile()
{
    const std::string exe = XpRunningProgramFile();
    // The comparison is strict, leaving one place of the buffer for a terminator: 1039 bytes pass,
    // 1040 count as not found.
    return exe.size() < kProgramPathBufferChars ? exe : std::string();
}

std::string NativeFolder(int number)
{
    switch (number) {
    case XP_FOLDER_TEMP:
        return TempFolder();
    case XP_FOLDER_PICTURES:
        return UserDir("XDG_PICTURES_DIR", "Pictures");
    case XP_FOLDER_VIDEOS:
        return UserDir("XDG_VIDEOS_DIR", "Videos");
    case XP_FOLDER_MUSIC:
        return UserDir("XDG_MUSIC_DIR", "Music");
    case XP_FOLDER_DOCUMENTS:
        return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case XP_FOLDER_DESKTOP:
        return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case XP_FOLDER_APP_DATA: {
        const std::string data = Environment("XDG_DATA_HOME");
        if (!data.empty() && data[0] == '/')
            return XpWithoutTrailingSlashes(data);
        const std::string home = XpUserHomeFolder();
        return home.empty() ? std::string() : home + "/.local/share";
    }
    case XP_FOLDER_PROGRAM_DIR: {
        const std::string file = ProgramFile();
        // The cut keeps the slash: "/usr/bin/app" gives "/usr/bin/".
        return file.empty() ? file : file.substr(0, file.rfind('/') + 1);
    }
    case XP_FOLDER_PROGRAM_FILE:
        return ProgramFile();
    case XP_FOLDER_PROFILE:
        return XpWithoutTrailingSlashes(XpUserHomeFolder());
    default:
        // The shared folders of all users have no counterpart here.
        return {};
    }
}

[[nodiscard]] XpResult MakeFolderTree(const std::string& path)
{
    return XpFileOperation::CreateDirectoryTree(XpPathFromNative(path));
}

XpString Wide(const std::string& text)
{
    return XpPathFromNative(text);
}

// Leaves out only the program's folder and file (11 and 12) among the known numbers. Numbers 6 to
// 9 and 14 pass, but NativeFolder has no path for them, so GetSpecialFolderPath returns before it
// asks.
bool Creatable(int number)
{
    return (number >= XP_FOLDER_TEMP && number <= XP_FOLDER_APP_DATA) || number == XP_FOLDER_PROFILE || number == XP_FOLDER_COMMON_APP_DATA;
}

std::string LastComponent(const std::string& path)
{
    const std::string trimmed = XpWithoutTrailingSlashes(path);
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

struct DisplayTables
{
    std::array<std::wstring, kDisplayedFolders> folders;
    std::array<std::wstring, kDisplayedFolders> names;
};

// The filling calls GetSpecialFolderPath and GetSpecialFolderDisplayName. Neither may come to use
// Tables itself, since entering the initialisation of a static again from within it is undefined.
// Later changes to the environment or to user-dirs.dirs do not show here.
const DisplayTables& Tables()
{
    // Filled once, by whichever thread comes first; read-only afterwards.
    static const DisplayTables tables = [] {
        DisplayTables t;
        for (int i = 0; i < kDisplayedFolders; ++i) {
            t.folders[i] = std::wstring(GetSpecialFolderPath(i + 1, false).View());
            // GetPathForDisplay expects the "/" after the folder's text, so the stored folder must
            // not end with one.
            if (t.folders[i].size() > 1 && t.folders[i].back() == L'/')
                t.folders[i].pop_back();
            t.names[i] = std::wstring(GetSpecialFolderDisplayName(i + 1).View());
        }
        return t;
    }();
    return tables;
}

} // namespace

XpString GetSpecialFolderPath(int number, bool create)
{
    const std::string folder = NativeFolder(number);
    if (folder.empty())
        return {};
    if (create && Creatable(number)) {
        // "Already there" must be a folder, not a file of that name.
        const XpResult r = MakeFolderTree(folder);
        if (r != XP_OK && !(r == XP_E_EXISTS && IsDirectory(Wide(folder))))
            return {};
    }
    return Wide(folder);
}

XpString GetSpecialFolderDisplayName(int number)
{
    if (number < XP_FOLDER_PICTURES || number > XP_FOLDER_COMMON_DOCUMENTS)
        return {};
    const std::string folder = NativeFolder(number);
    if (folder.empty())
        return {};
    return Wide(LastComponent(folder));
}

XpString GetPathForDisplay(const XpString& path)
{
    const DisplayTables& tables = Tables();
    const std::wstring_view text = path.View();
    for (int i = 0; i < kDisplayedFolders; ++i) {
        const std::wstring& folder = tables.folders[i];
        // Folders without a path here, such as the shared ones, have empty slots. An empty string
        // would be a prefix of any path, so they are passed over.
        if (folder.empty() || text.substr(0, folder.size()) != folder)
            continue;
        // Keeps "/home/user/Pictures2" from matching "/home/user/Pictures". The length is compared
        // first, so the view is not read past its end when the path is the folder itself.
        if (text.size() != folder.size() && text[folder.size()] != L'/')
            continue;
        XpString shown(tables.names[i].data(), static_cast<int32_t>(tables.names[i].size()));
        // The rest begins with its slash, or is empty for the folder itself:
        // "/home/user/Pictures/a.png" shows as "Pictures/a.png". The first matching folder number
        // decides when folders are nested.
        const std::wstring_view rest = text.substr(folder.size());
        shown.Append(rest.data(), static_cast<int32_t>(rest.size()));
        return shown;
    }
    return path;
}

XpString GetAppDataPath(const XpString& first, const XpString& second, const XpString& third, bool create)
{
    const std::string folder = NativeFolder(XP_FOLDER_APP_DATA);
    if (folder.empty())
        return {};
    XpString path = Wide(folder);
    if (!first.IsEmpty())
        path = JoinPath(path, first);
    path = JoinPath(path, second);
    if (!third.IsEmpty())
        path = JoinPath(path, third);
    if (create && !IsDirectory(path))
        // A folder that cannot be made shows as the first use of the path.
        XpIgnoreResult(XpFileOperation::CreateDirectoryTree(path));
    return path;
}

XpString GetProfilesFolderPath()
{
    const std::string home = XpWithoutTrailingSlashes(XpUserHomeFolder());
    const size_t slash = home.rfind('/');
    // "/home/user" gives "/home"; "/root" has its only slash at position 0 and gives nothing.
    if (home.empty() || slash == std::string::npos || slash == 0)
        return {};
    return Wide(home.substr(0, slash));
}

std::vector<XpString> GetProgramFilesFolders()
{
    return {XpString(L"/usr"), XpString(L"/opt")};
}

std::vector<XpString> GetSystemFolders()
{
    std::vector<XpString> folders;
    for (const wchar_t* folder : {L"/etc", L"/boot", L"/bin", L"/sbin", L"/proc", L"/sys", L"/dev", L"/run"})
        folders.emplace_back(folder);
    // /lib, /lib32, /lib64, /libx32 ...: whichever the machine has.
    DIR* root = ::opendir("/");
    if (!root)
        return folders;
    std::vector<std::string> libraries;
    while (const dirent* entry = ::readdir(root)) {
        const std::string name = entry->d_name;
        if (name.rfind("lib", 0) == 0)
            libraries.push_back("/" + name);
    }
    ::closedir(root);
    // readdir promises no order; sorting keeps the answer the same from call to call.
    std::sort(libraries.begin(), libraries.end());
    for (const std::string& library : libraries)
        folders.push_back(Wide(library));
    return folders;
}

bool IsInProgramFilesFolder(const XpString& path)
{
    for (const XpString& folder : GetProgramFilesFolders()) {
        if (IsSameOrInsidePath(folder, path))
            return true;
    }
    return false;
}

bool IsInSystemFolder(const XpString& path)
{
    // Must come before the loop, because /run is in the list and would claim the mount points too.
    if (IsSameOrInsidePath(XpString(L"/run/media"), path))
        return false;
    for (const XpString& folder : GetSystemFolders()) {
        if (IsSameOrInsidePath(folder, path))
            return true;
    }
    return false;
}

std::string XpUserHomeFolder()
{
    const std::string home = Environment("HOME");
    if (!home.empty() && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with `found` still null means the user has no entry. A buffer too small for
    // the entry is an error return and also ends as "unknown".
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return {};
    // pw_dir points into `buffer`; the conversion to std::string copies it before the buffer goes.
    return found->pw_dir;
}

std::string XpUserConfigFolder()
{
    // Relative values do not count, as with every XDG base folder.
    const std::string config = Environment("XDG_CONFIG_HOME");
    if (!config.empty() && config[0] == '/')
        return config;
    const std::string home = XpUserHomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}
