#pragma once
// Where the suite's programs, folders and files are: read from the
// installation data in the registry, with folders beside the program as the
// fallback.  None of these report errors: what cannot be found is empty.

#include "platform/text/XpString.h"

#include <functional>
#include <vector>

// Programs and folders of the suite's components.
XpString GetBrowserExePath();
XpString GetAnnounceExePath();
XpString GetComponentExePath(const XpString& component);
XpString GetExePathFromKey(const XpString& keyPath);
XpString GetDiscImporterFolder();
XpString GetSuiteSharedFolder();
XpString GetComponentVersion(const XpString& component);
XpString GetCountryOrAreaCode();
XpString GetKeysFilePath();
XpString GetBrowserHelpFolder();
XpString GetHelpFilePath();
XpString ReadSuiteVersionText();

// Folders of the user and of the system.
XpString GetDefaultImportDestination();
XpString GetExtToolsFolder();
// A new empty "<n>.xml" in the import-data folder, n from the current time
// upward; `path` is empty when none could be made.  `beforeCreate`, when
// given, hears each name just before the file is made, so that a record of
// it can exist before the file does.
void CreateImportDataFile(XpString* path, const std::function<void(const XpString&)>& beforeCreate = {});
// The import-data folder; it may not exist yet.
XpString GetImportDataFolder();
// True for a name of the form CreateImportDataFile gives ("<n>.xml", n a
// 32-bit signed number written in the shortest way).
bool IsImportDataFileName(const XpString& name);
XpString GetBrowserCacheFolder();
XpString GetTapwiseTempFolder();
// The browser's registered folders as real paths; false when its key of
// registered folders cannot be opened (the list is then unchanged).
bool GetRegisteredFolders(std::vector<XpString>* folders);
bool IsInRegisteredFolder(const XpString& path);

// Program files.  `module` is a handle of a loaded library, null for the
// program itself.
XpString GetModuleFilePath(void* module);
// Only this system's own programs carry version texts: the running program
// answers what it registered with XpSetProgramVersionInfo; other files none.
XpString GetVersionInfoString(const XpString& file, const XpString& key);
XpString GetFileVersionString(const XpString* file);
XpString GetFileDescriptionString(const XpString* file);
void XpSetProgramVersionInfo(const XpString& fileVersion, const XpString& fileDescription);
