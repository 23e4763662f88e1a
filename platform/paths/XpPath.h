#pragma once
// Paths: splitting, joining and comparing "/"-separated paths, tests and
// attribute changes of single files and folders, and starting a program.
// Only "/" separates components; comparisons are ordinal.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The byte form of a path for the system calls, and back.
std::string XpNativePath(const XpString& path);
XpString XpPathFromNative(const std::string& path);
// The folder of a native path: what comes before its last "/"; "/" for an
// entry of the root, "." for a bare name.
std::string XpNativeFolderOf(const std::string& path);
// A native path without the slashes at its end; "/" stays itself.
std::string XpWithoutTrailingSlashes(std::string path);
// True when the native `path` is `folder` or lies below it, compared
// ordinally by whole components; both without trailing slashes.  No path is
// below the empty folder, and every path is below "/".
bool XpNativeIsSameOrBelow(const std::string& path, const std::string& folder);

XpString GetExtension(const XpString& path);
XpString GetFileName(const XpString& path);
void SplitPath(const XpString& path, XpString* directory, XpString* baseName, XpString* extension);
XpString GetDirectory(const XpString& path);
XpString GetBaseName(const XpString& path);
XpString JoinPath(const XpString& folder, const XpString& name);
XpString GetLastComponent(const XpString& path);
XpString CopyPathString(const XpString& path);
void RemoveTrailingBackslash(XpString& path);
void AddTrailingBackslash(XpString& path);

// How two folders relate, each taken with a trailing "/".
enum : int {
    XP_PATH_FIRST_INSIDE_SECOND = 0, // the second contains the first
    XP_PATH_SECOND_INSIDE_FIRST = 1, // the first contains the second
    XP_PATH_EQUAL = 2,
    XP_PATH_UNRELATED = 3,
};
// Answers 1 when the first contains the second (it is the shorter and a
// prefix of it), 0 when the second contains the first, 2 when equal, else 3.
int ComparePaths(const XpString& first, const XpString& second);
// True when `path` is `folder` or lies below it; trailing "/" do not count,
// and the comparison is ordinal.
bool IsSameOrInsidePath(const XpString& folder, const XpString& path);

XpString TrimLeadingSpaces(const XpString& text);
XpString GetInvalidFileNameChars();
XpString GetInvalidPathNameChars();
bool IsValidFileName(const XpString& name);
// The volume root (mount point with a trailing "/") of an absolute path;
// empty for a relative one.
XpString GetPathRoot(const XpString& path);
// Negative, 0 or positive like a comparison, with digit runs compared by
// their value and letters without regard to case.
int CompareNamesLogical(const XpString& first, const XpString& second);

// Matches a name against a pattern of "*" and "?" with the meaning the
// system's wildcards have ("name.*" also matches "name"); case counts.
bool MatchesWildcard(const XpString& pattern, const XpString& name);

bool PathExists(const XpString& path, bool* isDirectory);
bool FileExists(const XpString& path);
// True when `relative` ("/"-separated, no "." or "..") names a regular file
// below the folder `root`, reached without following a link and without
// leaving root's mount: what an untrusted volume may offer as a file.
bool IsPlainFileBelow(const XpString& root, const XpString& relative);
// IsPlainFileBelow of each relative path, with root opened once; a path
// whose first folder was found missing for an earlier one is not looked for.
std::vector<bool> ArePlainFilesBelow(const XpString& root, const std::vector<XpString>& relatives);

// ArePlainFilesBelow for many calls on one root, as the objects of one
// folder ask for their companions: the root is opened once, and a first
// folder found missing stays missing for the finder's life.
class XpPlainFileFinder
{
public:
    explicit XpPlainFileFinder(const XpString& root);
    ~XpPlainFileFinder();
    XpPlainFileFinder(const XpPlainFileFinder&) = delete;
    XpPlainFileFinder& operator=(const XpPlainFileFinder&) = delete;

    const XpString& GetRoot() const { return m_root; }
    std::vector<bool> Find(const std::vector<XpString>& relatives);

private:
    struct State;
    XpString m_root;
    std::unique_ptr<State> m_state;
};
bool HasFileWithAnyExtension(const XpString& path);
bool IsDirectory(const XpString& path);
// A regular file, through links; no wildcards.  Devices, FIFOs and sockets
// are not, as a reader could block on them or read without end.
bool IsRegularFile(const XpString& path);
bool IsHiddenFile(const XpString& path);
bool IsReadOnlyFile(const XpString& path);
// The running user may change the access rights of the file or folder: it
// owns it or is root.  False when the path cannot be found.
bool MayChangeAccessRights(const XpString& path);
// The absolute form of an existing path with every link resolved (what the
// long form of a path is here); empty when the path does not exist.
XpString ResolveExistingPath(const XpString& path);
[[nodiscard]] XpResult SetHiddenFile(const XpString& path, bool on);
[[nodiscard]] XpResult SetReadOnlyFile(const XpString& path, bool on);
[[nodiscard]] XpResult RemoveEmptyDirectory(const XpString& path);
// The running program's file as the system names it (/proc/self/exe);
// empty when it cannot be read.
std::string XpRunningProgramFile();
// The running program's folder, with its trailing "/".
XpString GetProgramDirectory();
// Tests run from build/, not from the suite folder: this makes
// GetProgramDirectory answer `folder` (with a trailing "/"); "" restores
// the running program's folder.
void SetProgramDirectoryForTests(const XpString& folder);
XpString FindFileInProgramDir(const XpString& name);

// Splits a command-line text into arguments by the rules of the Windows C
// runtime: blanks separate, double quotes group, backslashes escape a quote.
std::vector<XpString> SplitCommandLine(const XpString& arguments);

// Starts `program` (an absolute path, or a name looked up in the program's
// own folder only) with `arguments` split into an argument vector, in the
// program's folder, inheriting no descriptor.  With `exitCode` the call
// waits for the end and stores the exit status (128 + the signal number for
// a killed child).  With `processHandle` the caller receives a pidfd of the
// child and closes it and waits for the child itself; without either, the
// child runs in a session of its own and is reaped in the background.
[[nodiscard]] XpResult RunProgram(const XpString& program, const XpString& arguments, uint32_t* exitCode, int* processHandle);
