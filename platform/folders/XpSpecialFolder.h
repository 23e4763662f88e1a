#pragma once
// The numbered special folders (the user's pictures, documents, application
// data, the temporary folder, the program's own folder and file ...), their
// display names, and the display form of a path inside one of them.

#include "platform/text/XpString.h"

#include <string>
#include <vector>

enum : int {
    XP_FOLDER_TEMP = 0,
    XP_FOLDER_PICTURES = 1,
    XP_FOLDER_VIDEOS = 2,
    XP_FOLDER_MUSIC = 3,
    XP_FOLDER_DOCUMENTS = 4,
    XP_FOLDER_DESKTOP = 5,
    XP_FOLDER_COMMON_PICTURES = 6,
    XP_FOLDER_COMMON_VIDEOS = 7,
    XP_FOLDER_COMMON_MUSIC = 8,
    XP_FOLDER_COMMON_DOCUMENTS = 9,
    XP_FOLDER_APP_DATA = 10,
    XP_FOLDER_PROGRAM_DIR = 11,
    XP_FOLDER_PROGRAM_FILE = 12,
    XP_FOLDER_PROFILE = 13,
    XP_FOLDER_COMMON_APP_DATA = 14,
};

// The folder's path, empty when it cannot be found.  The temporary folder
// and the program's folder end with "/", the others do not.  With `create`
// a missing folder (numbers 0 to 10, 13, 14) is made, and a folder that can
// neither be made nor found gives an empty path.
XpString GetSpecialFolderPath(int number, bool create);

// The name the user sees for folders 1 to 9; empty for other numbers.
XpString GetSpecialFolderDisplayName(int number);

// A path inside one of the folders 1 to 9 with that folder written as its
// display name; any other path unchanged.
XpString GetPathForDisplay(const XpString& path);

// The user's application data folder joined with `first` (unless empty),
// `second`, and `third` (unless empty); made when `create` is set.
XpString GetAppDataPath(const XpString& first, const XpString& second, const XpString& third, bool create);

// The folder that holds the home folders of all users: the parent of the
// home folder.  Empty (not found) when that is "/" or the home folder is
// unknown, so that a home folder directly below "/" (root's) does not make
// the whole machine one user's profile.
XpString GetProfilesFolderPath();

// The folders installed programs live in.
std::vector<XpString> GetProgramFilesFolders();
// The folders of the operating system itself.  /run holds the mount points
// of removable media below /run/media, which are not system folders.
std::vector<XpString> GetSystemFolders();
bool IsInProgramFilesFolder(const XpString& path);
bool IsInSystemFolder(const XpString& path);

// The user's home folder ($HOME, else the password database) and settings
// folder ($XDG_CONFIG_HOME, else ~/.config); empty unless absolute.
std::string XpUserHomeFolder();
std::string XpUserConfigFolder();
