/*
 * Splits, joins, compares and matches paths with "/" as separator, asks the file system about
 * entries, and starts other programs. Splitting, joining, comparing and matching work on the text
 * alone; functions that reach the system first turn the wide text into UTF-8 with XpNativePath.
 * SplitPath is the base of GetDirectory and GetBaseName and keeps the separator on the directory,
 * a form that the program folder functions share. A plain file finder keeps its own open root
 * between calls, while the program folder set for tests is process-wide and guarded by a mutex.
 */
#include "platform/paths/XpPath.h"

#include "platform/files/XpScopedFd.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/text/XpUtf.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

#ifndef P_PIDFD
// waitid's id type for a pidfd is 3 in the Linux kernel; it is defined here when the headers give
// no macro of that name.
#define P_PIDFD static_cast<idtype_t>(3)
#endif

namespace {

constexpr wchar_t kSeparator = L'/';
// Wider than what Linux itself forbids in a name ("/" and the zero character): a name such as
// "a:b" is refused by IsValidFileName although the file system would take it.
const wchar_t kInvalidFileNameChars[] = L"\\/:,;*?\"<>|";

// The text from `start` to the end; empty when `start` is at or past it.
XpString Tail(const XpString& text, int32_t start)
{
    if (start >= text.GetLength())
        return XpString();
    return text.Mid(start);
}

bool EndsWithSeparator(const XpString& path)
{
    return !path.IsEmpty() && path[path.GetLength() - 1] == kSeparator;
}

[[nodiscard]] XpResult MappedErrno(const std::string& native)
{
    // errno must still be that of the failed call, so no other system call may come between the
    // two.
    return XpResultFromLastErrno(errno, native.c_str());
}

bool StatPath(const XpString& path, struct stat* st)
{
    // stat follows links, so the queries built on this describe the target of a link, and a link
    // whose target is gone counts as not there.
    const std::string native = XpNativePath(path);
    return !native.empty() && ::stat(native.c_str(), st) == 0;
}

} // namespace

std::string XpNativePath(const XpString& path)
{
    return XpWideToUtf8(path.View());
}

XpString XpPathFromNative(const std::string& path)
{
    const std::wstring wide = XpUtf8ToWide(path);
    return XpString(wide.data(), static_cast<int32_t>(wide.size()));
}

// The extension includes its dot. A dot before the last separator belongs to a folder: in "/a.b/c"
// the dot is at 2 and the slash at 4, so the result is empty.
XpString GetExtension(const XpString& path)
{
    const int32_t dot = path.ReverseFind(L'.');
    const int32_t slash = path.ReverseFind(kSeparator);
    if (dot < 0 || dot < slash)
        return XpString();
    return Tail(path, dot);
}

XpString GetFileName(const XpString& path)
{
    XpString p = path;
    // Every trailing separator goes, so "/a/b//" gives "b" and "/" gives an empty name.
    // GetLastComponent strips nothing and gives an empty text for both.
    while (EndsWithSeparator(p))
        p = p.Left(p.GetLength() - 1);
    return Tail(p, p.ReverseFind(kSeparator) + 1);
}

// Splits "/a/b.tar.gz" into "/a/", "b.tar" and ".gz". Outputs that are not wanted may be null, and
// since the work is done on a copy, an output may be the very string passed as the path.
void SplitPath(const XpString& path, XpString* directory, XpString* baseName, XpString* extension)
{
    XpString p = path;
    // One trailing separator is dropped, so "/a/b/" splits like "/a/b". A lone "/" is kept and
    // becomes the directory, with an empty name.
    if (p.GetLength() > 1 && EndsWithSeparator(p))
        p = p.Left(p.GetLength() - 1);
    const int32_t slash = p.ReverseFind(kSeparator);
    const XpString last = Tail(p, slash + 1);
    const int32_t dot = last.ReverseFind(L'.');
    if (directory)
        *directory = p.Left(slash + 1);
    if (baseName)
        *baseName = dot < 0 ? last : last.Left(dot);
    if (extension)
        *extension = dot < 0 ? XpString() : Tail(last, dot);
}

XpString GetDirectory(const XpString& path)
{
    XpString directory;
    SplitPath(path, &directory, nullptr, nullptr);
    return directory;
}

XpString GetBaseName(const XpString& path)
{
    XpString baseName;
    SplitPath(path, nullptr, &baseName, nullptr);
    return baseName;
}

// One separator at the seam is supplied or dropped as needed: "/a" with "b" and "/a/" with "/b"
// both give "/a/b". With an empty folder a leading separator of the name is still dropped, so "/b"
// becomes the relative "b".
XpString JoinPath(const XpString& folder, const XpString& name)
{
    XpString joined = folder;
    if (!folder.IsEmpty() && !EndsWithSeparator(folder))
        joined += kSeparator;
    if (!name.IsEmpty() && name[0] == kSeparator)
        joined += Tail(name, 1);
    else
        joined += name;
    return joined;
}

XpString GetLastComponent(const XpString& path)
{
    return Tail(path, path.ReverseFind(kSeparator) + 1);
}

XpString CopyPathString(const XpString& path)
{
    return path;
}

// Takes off one separator at most, also that of "/", which leaves an empty path.
void RemoveTrailingBackslash(XpString& path)
{
    if (EndsWithSeparator(path))
        path = path.Left(path.GetLength() - 1);
}

void AddTrailingBackslash(XpString& path)
{
    if (!EndsWithSeparator(path))
        path += kSeparator;
}

int ComparePaths(const XpString& first, const XpString& second)
{
    XpString a = first;
    XpString b = second;
    // With a separator on both, a prefix can only end at a whole name: "/a/b/" is no prefix of
    // "/a/bc/", so those two are unrelated, while "/a/b" and "/a/b/" are equal. This is a
    // comparison of text; links and ".." are not resolved.
    AddTrailingBackslash(a);
    AddTrailingBackslash(b);
    if (a.GetLength() < b.GetLength() && b.Left(a.GetLength()) == a)
        return XP_PATH_SECOND_INSIDE_FIRST;
    if (a.GetLength() > b.GetLength() && a.Left(b.GetLength()) == b)
        return XP_PATH_FIRST_INSIDE_SECOND;
    if (a == b)
        return XP_PATH_EQUAL;
    return XP_PATH_UNRELATED;
}

bool IsSameOrInsidePath(const XpString& folder, const XpString& path)
{
    // ComparePaths would turn an empty folder into "/", which holds every absolute path, so empty
    // input has to be refused first.
    if (folder.IsEmpty() || path.IsEmpty())
        return false;
    const int relation = ComparePaths(folder, path);
    return relation == XP_PATH_EQUAL || relation == XP_PATH_SECOND_INSIDE_FIRST;
}

XpString TrimLeadingSpaces(const XpString& text)
{
    int32_t i = 0;
    while (i < text.GetLength() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    return Tail(text, i);
}

XpString GetInvalidFileNameChars()
{
    return XpString(kInvalidFileNameChars);
}

XpString GetInvalidPathNameChars()
{
    return XpString(kInvalidFileNameChars);
}

bool IsValidFileName(const XpString& name)
{
    // Only the characters are tested, so an empty name passes.
    for (int32_t i = 0; i < name.GetLength(); ++i) {
        for (const wchar_t* c = kInvalidFileNameChars; *c; ++c) {
            if (name[i] == *c)
                return false;
        }
    }
    return true;
}

XpString GetPathRoot(const XpString& path)
{
    if (path.IsEmpty() || path[0] != kSeparator)
        return XpString();
    return VolumeRootOf(path);
}

// Gives -1, 0 or 1 for an order that ignores case and compares digit runs as numbers. For "file9"
// and "file10" the letters are equal and the runs have 1 and 2 digits, so the result is -1. Zero
// does not mean equal text: "a01" and "A1" give 0.
int CompareNamesLogical(const XpString& first, const XpString& second)
{
    const std::wstring_view a = first.View();
    const std::wstring_view b = second.View();
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::iswdigit(static_cast<wint_t>(a[i])) && std::iswdigit(static_cast<wint_t>(b[j]))) {
            // Digit runs compare by value: skip leading zeros, then the longer
            // run is the larger number, else the first differing digit decides.
            size_t ia = i;
            size_t jb = j;
            while (ia < a.size() && a[ia] == L'0')
                ++ia;
            while (jb < b.size() && b[jb] == L'0')
                ++jb;
            size_t ea = ia;
            size_t eb = jb;
            while (ea < a.size() && std::iswdigit(static_cast<wint_t>(a[ea])))
                ++ea;
            while (eb < b.size() && std::iswdigit(static_cast<wint_t>(b[eb])))
                ++eb;
            if (ea - ia != eb - jb)
                return ea - ia < eb - jb ? -1 : 1;
            // Both runs have the same length here, so comparing them as text is comparing them as
            // numbers. No run is converted to an integer, so a long one cannot overflow.
            const int digits = a.substr(ia, ea - ia).compare(b.substr(jb, eb - jb));
            if (digits != 0)
                return digits < 0 ? -1 : 1;
            i = ea;
            j = eb;
            continue;
        }
        const wint_t ca = std::towlower(static_cast<wint_t>(a[i]));
        const wint_t cb = std::towlower(static_cast<wint_t>(b[j]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is used up. The one with text left sorts after the other, so "a" comes before "ab".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

namespace {

// Case matters here. When a character does not fit, the latest star takes one more character and
// matching resumes behind it. For "a*bc" and "abbc" the star first takes nothing, "c" fails on the
// second "b", then the star takes the first "b" and the rest fits.
bool MatchFrom(std::wstring_view pattern, std::wstring_view name)
{
    size_t p = 0;
    size_t n = 0;
    size_t starP = std::wstring_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over may stand for nothing; any other pattern text left over means that the name
    // was too short.
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool MatchesWildcard(const XpString& pattern, const XpString& name)
{
    // For "*.*" the second try uses "*", so names without a dot are found too.
    const std::wstring_view p = pattern.View();
    if (MatchFrom(p, name.View()))
        return true;
    // "name.*" also finds "name" without an extension.
    if (p.size() >= 2 && p.substr(p.size() - 2) == L".*")
        return MatchFrom(p.substr(0, p.size() - 2), name.View());
    return false;
}

namespace {

bool HasWildcard(const XpString& text)
{
    return text.Find(L'*') >= 0 || text.Find(L'?') >= 0;
}

// The first entry of `path`'s folder that its last component matches.
bool FindMatch(const XpString& path, bool* isDirectory)
{
    const XpString folder = GetDirectory(path);
    const XpString pattern = GetLastComponent(path);
    // A pattern without a folder is looked for in the current directory.
    const std::string nativeFolder = folder.IsEmpty() ? std::string(".") : XpNativePath(folder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(nativeFolder.c_str()), ::closedir);
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // These two are in the listing of a folder and would satisfy "*" even when it is empty.
        if (name == "." || name == "..")
            continue;
        if (!MatchesWildcard(pattern, XpPathFromNative(name)))
            continue;
        if (isDirectory) {
            struct stat st
            {};
            // lstat looks at the entry itself, so a link to a folder is reported as not a
            // directory.
            const std::string full = nativeFolder + "/" + name;
            *isDirectory = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        return true;
    }
    return false;
}

} // namespace

// A "*" or "?" counts as a wildcard only in the last component. isDirectory may be null, and it is
// written only when the result is true.
bool PathExists(const XpString& path, bool* isDirectory)
{
    if (HasWildcard(GetLastComponent(path)))
        return FindMatch(path, isDirectory);
    struct stat st
    {};
    if (!StatPath(path, &st))
        return false;
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileExists(const XpString& path)
{
    bool isDirectory = false;
    // Anything that exists and is not a directory counts, devices and sockets included;
    // IsRegularFile is the stricter test.
    return PathExists(path, &isDirectory) && !isDirectory;
}

namespace {

// Device and mount of an open entry; the mount id tells a bind mount of a
// folder of the same file system apart, which the device cannot.
struct EntryPlace
{
    mode_t mode = 0;
    dev_t device = 0;
    uint64_t mount = 0;
    bool hasMount = false;
};

bool PlaceOf(int fd, EntryPlace* place)
{
    struct stat st
    {};
    if (::fstat(fd, &st) != 0)
        return false;
    place->mode = st.st_mode;
    place->device = st.st_dev;
    struct statx sx
    {};
    // A kernel that does not know the mount id leaves its bit out of stx_mask. hasMount then stays
    // false, and SameMount goes by the device alone.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
        place->mount = sx.stx_mnt_id;
        place->hasMount = true;
    }
    return true;
}

bool SameMount(const EntryPlace& a, const EntryPlace& b)
{
    return a.device == b.device && (!a.hasMount || !b.hasMount || a.mount == b.mount);
}

// One walk from the open `rootFd` (the caller's) to `rest`.  The root's
// place is taken only once an entry below it opened (into `top`, once per
// root): a file that is not there costs no look at the root.
// `firstMissing` tells that the first component is not there at all.
bool WalkToPlainFile(int rootFd, const std::string& rest, EntryPlace* top, bool* topKnown, bool* firstMissing)
{
    *firstMissing = false;
    int fd = rootFd;
    bool plain = false;
    bool first = true;
    size_t start = 0;
    for (;;) {
        const size_t slash = rest.find('/', start);
        const std::string name = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        // Doubled slashes are skipped, but an empty last name, as in "a/b/", goes on and is
        // refused below: a path that ends in a slash names no plain file.
        if (name.empty() && !last) {
            start = slash + 1;
            continue;
        }
        // O_PATH with O_NOFOLLOW opens a link as itself, so it is seen and
        // refused here instead of being followed.
        int next = name.empty() || name == "." || name == ".."
                       ? -1
                       : ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // Only ENOENT shows that the name is absent; a failure such as denied permission must not
        // make the finder skip later paths.
        if (next < 0 && first && !name.empty() && errno == ENOENT)
            *firstMissing = true;
        first = false;
        if (next >= 0 && !*topKnown) {
            *topKnown = PlaceOf(rootFd, top);
            // fd does not hold the new descriptor yet, so it has to be closed here.
            if (!*topKnown) {
                ::close(next);
                next = -1;
            }
        }
        // The descriptor of the folder just left is closed at each step, except the root, which
        // belongs to the caller and is used for later paths.
        if (fd != rootFd)
            ::close(fd);
        fd = next;
        EntryPlace place;
        // An entry on another mount than the root ends the walk, so a regular file behind a mount
        // point gives false.
        if (fd < 0 || !PlaceOf(fd, &place) || !SameMount(place, *top))
            break;
        if (last) {
            plain = S_ISREG(place.mode);
            break;
        }
        if (!S_ISDIR(place.mode))
            break;
        start = slash + 1;
    }
    // A break leaves fd at -1 or at the last entry opened, which is still ours to close.
    if (fd >= 0 && fd != rootFd)
        ::close(fd);
    return plain;
}

} // namespace

// Lives as long as the finder, so one Find uses what an earlier one learned. A first component
// that appears after it was found missing stays unseen by this finder.
struct XpPlainFileFinder::State
{
    XpScopedFd root;
    EntryPlace top;
    bool topKnown = false;
    // First components found missing: later paths through them are not
    // looked for again.
    std::vector<std::string> missing;
};

XpPlainFileFinder::XpPlainFileFinder(const XpString& root) : m_root(root), m_state(std::make_unique<State>())
{
    const std::string nativeRoot = XpNativePath(root);
    // A root that cannot be opened leaves the descriptor invalid, and Find then answers false for
    // every path. The root itself may be a link; only the names below it may not.
    if (!nativeRoot.empty())
        m_state->root.Reset(::open(nativeRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Defined here because unique_ptr needs the complete State to destroy it.
XpPlainFileFinder::~XpPlainFileFinder() = default;

std::vector<bool> XpPlainFileFinder::Find(const std::vector<XpString>& relatives)
{
    std::vector<bool> plain(relatives.size(), false);
    if (!m_state->root.IsValid())
        return plain;
    std::vector<std::string>& missing = m_state->missing;
    for (size_t i = 0; i < relatives.size(); ++i) {
        const std::string rest = XpNativePath(relatives[i]);
        if (rest.empty())
            continue;
        // For "a/b" and "a/c" the head is "a" both times: once it is known to be missing, the
        // second path costs no system call.
        const std::string head = rest.substr(0, rest.find('/'));
        if (std::find(missing.begin(), missing.end(), head) != missing.end())
            continue;
        bool firstMissing = false;
        plain[i] = WalkToPlainFile(m_state->root.Get(), rest, &m_state->top, &m_state->topKnown, &firstMissing);
        if (firstMissing)
            missing.push_back(head);
    }
    return plain;
}

std::vector<bool> ArePlainFilesBelow(const XpString& root, const std::vector<XpString>& relatives)
{
    if (relatives.empty())
        return {};
    XpPlainFileFinder finder(root);
    return finder.Find(relatives);
}

bool IsPlainFileBelow(const XpString& root, const XpString& relative)
{
    // Find gives one answer per path, so the list of one path always has a front.
    return ArePlainFilesBelow(root, {relative}).front();
}

// For "/a/b.txt" this asks PathExists for "/a/b.*", which finds "b.doc" as well as a bare "b". A
// folder of such a name counts too, since the kind is not asked for.
bool HasFileWithAnyExtension(const XpString& path)
{
    XpString name;
    name.Format(L"%s.*", GetBaseName(path));
    return PathExists(JoinPath(GetDirectory(path), name), nullptr);
}

bool IsDirectory(const XpString& path)
{
    struct stat st
    {};
    return StatPath(path, &st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const XpString& path)
{
    struct stat st
    {};
    return StatPath(path, &st) && S_ISREG(st.st_mode);
}

bool IsHiddenFile(const XpString& path)
{
    struct stat st
    {};
    if (!StatPath(path, &st))
        return false;
    const XpString name = GetFileName(path);
    return !name.IsEmpty() && name[0] == L'.';
}

bool MayChangeAccessRights(const XpString& path)
{
    struct stat st
    {};
    if (!StatPath(path, &st))
        return false;
    // Linux lets the owner and root change the mode of a file, whatever its mode bits are.
    const uid_t user = ::geteuid();
    return user == 0 || st.st_uid == user;
}

XpString ResolveExistingPath(const XpString& path)
{
    const std::string native = XpNativePath(path);
    if (native.empty())
        return XpString();
    const std::string resolved = XpRealPathNative(native);
    return resolved.empty() ? XpString() : XpPathFromNative(resolved);
}

bool IsReadOnlyFile(const XpString& path)
{
    struct stat st
    {};
    // Read-only means that nobody has a write bit; whether the current user may write is not
    // tested.
    return StatPath(path, &st) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Hidden is a matter of the name here; there is no attribute to change.
XpResult SetHiddenFile(const XpString& path, bool)
{
    struct stat st
    {};
    return StatPath(path, &st) ? XP_OK : XP_E_NOT_FOUND;
}

XpResult SetReadOnlyFile(const XpString& path, bool on)
{
    const std::string native = XpNativePath(path);
    struct stat st
    {};
    if (::stat(native.c_str(), &st) != 0)
        return MappedErrno(native);
    // The mask drops the file type and keeps the special bits. Turning read-only on and off is no
    // round trip: 0664 becomes 0444 and then 0644, as only the owner's write bit is given back.
    mode_t mode = st.st_mode & 07777;
    if (on)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    // Without a change chmod is not called, so a file already in the wanted state succeeds even
    // for a user who may not change it.
    if (mode != (st.st_mode & 07777) && ::chmod(native.c_str(), mode) != 0)
        return MappedErrno(native);
    return XP_OK;
}

XpResult RemoveEmptyDirectory(const XpString& path)
{
    const std::string native = XpNativePath(path);
    return ::rmdir(native.c_str()) == 0 ? XP_OK : MappedErrno(native);
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/". The folder of "/" is "/" again, which a walk
// that meets ".." at the top depends on.
std::string XpNativeFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string XpWithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool XpNativeIsSameOrBelow(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return false;
    // "/" already ends in the slash that the test below looks for behind the folder, so it needs
    // its own case.
    if (folder == "/")
        return true;
    // The slash behind the prefix keeps "/a/bc" from counting as below "/a/b". The folder must
    // come without a trailing slash: "/a/b" is not found below "/a/".
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string XpRunningProgramFile()
{
    // A link that fills the buffer may have been cut: that is no path.
    std::string exe(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size())
        return {};
    // readlink writes no terminating zero; the length it returned sets the size.
    exe.resize(static_cast<size_t>(n));
    return exe;
}

namespace {

std::mutex g_programDirectoryLock;
XpString g_programDirectoryForTests;

} // namespace

// An empty folder ends the override, and GetProgramDirectory goes back to the real one. A missing
// separator is added so that both sources give the same form.
void SetProgramDirectoryForTests(const XpString& folder)
{
    const std::lock_guard lock(g_programDirectoryLock);
    g_programDirectoryForTests = folder;
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != kSeparator)
        g_programDirectoryForTests += kSeparator;
}

XpString GetProgramDirectory()
{
    {
        const std::lock_guard lock(g_programDirectoryLock);
        if (!g_programDirectoryForTests.IsEmpty())
            return g_programDirectoryForTests;
    }
    const std::string exe = XpRunningProgramFile();
    return exe.empty() ? XpString() : GetDirectory(XpPathFromNative(exe));
}

XpString FindFileInProgramDir(const XpString& name)
{
    const XpString folder = GetProgramDirectory();
    if (folder.IsEmpty())
        return XpString();
    const XpString path = JoinPath(folder, name);
    return FileExists(path) ? path : XpString();
}

// Follows the Windows rules for command lines: blanks outside quotes separate arguments, and
// backslashes are special only before a quote. An empty pair of quotes gives an empty argument,
// and a quote left open runs to the end of the text.
std::vector<XpString> SplitCommandLine(const XpString& arguments)
{
    std::vector<XpString> argv;
    const std::wstring_view text = arguments.View();
    size_t i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
            ++i;
        if (i >= text.size())
            break;
        std::wstring arg;
        bool quoted = false;
        while (i < text.size()) {
            const wchar_t c = text[i];
            if (!quoted && (c == L' ' || c == L'\t'))
                break;
            if (c == L'\\') {
                size_t slashes = 0;
                while (i < text.size() && text[i] == L'\\') {
                    ++slashes;
                    ++i;
                }
                // Before a quote each pair of backslashes gives one. An odd one left over makes
                // the quote literal: three backslashes and a quote give one backslash and a quote.
                // After an even count the quote stays unread and opens or closes quoting in the
                // next round.
                if (i < text.size() && text[i] == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1) {
                        arg += L'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
                continue;
            }
            if (c == L'"') {
                // Inside quotes, a doubled quote stands for one quote.
                if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
                    arg += L'"';
                    i += 2;
                    continue;
                }
                // A quote switches the mode without ending the argument, so a"b c"d is the single
                // argument ab cd.
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        argv.emplace_back(arg.data(), static_cast<int32_t>(arg.size()));
    }
    return argv;
}

namespace {

// Called by number, so no library wrapper is needed. An older kernel gives -1, and the waits then
// go by the pid.
int OpenPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// As in a shell, a child ended by a signal gives 128 plus its number: signal 9 gives 137.
uint32_t ExitCodeOf(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED)
        return static_cast<uint32_t>(info.si_status);
    return 128u + static_cast<uint32_t>(info.si_status);
}

struct SpawnAttributes
{
    SpawnAttributes() { ok = ::posix_spawnattr_init(&attr) == 0 && ::posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnAttributes()
    {
        ::posix_spawnattr_destroy(&attr);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    // A copy would destroy the same spawn objects twice.
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool ok = false;
};

} // namespace

// With exitCode the call waits for the program to end, and processHandle is then left unset. With
// processHandle alone it returns at once and the caller owns the pidfd, which is -1 when none
// could be opened. With neither, the program runs on by itself.
XpResult RunProgram(const XpString& program, const XpString& arguments, uint32_t* exitCode, int* processHandle)
{
    // The limit is on both texts together: 499 characters pass, 500 do not.
    if (program.GetLength() + arguments.GetLength() >= 500)
        return XP_E_INVALID_ARG;
    XpString path = program;
    // A bare name is looked for in the program folder, not along PATH. A relative path with a
    // separator is not completed and fails the next test, as does a bare name when the program
    // folder is unknown.
    if (path.Find(kSeparator) < 0)
        path = JoinPath(GetProgramDirectory(), program);
    if (path.IsEmpty() || path[0] != kSeparator)
        return XP_E_FAIL;

    std::vector<std::string> args{XpNativePath(path)};
    for (const XpString& a : SplitCommandLine(arguments))
        args.push_back(XpNativePath(a));
    // These pointers go into the strings of args, so args has to be complete first: a later
    // push_back could move them.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnAttributes spawn;
    if (!spawn.ok)
        return XP_E_FAIL;
    // Blocked and ignored signals would pass to the child through exec, so it starts with an empty
    // mask and the default action for SIGPIPE.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A program that nobody waits for gets its own session, so it is not tied to this process's
    // terminal.
    if (!exitCode && !processHandle)
        flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setsigmask(&spawn.attr, &none);
    ::posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    ::posix_spawnattr_setflags(&spawn.attr, flags);
    // The child starts in the folder of its program; argv[0] is absolute, so it is still found
    // from there. Descriptors from 3 up are closed, which leaves it standard input, output and
    // error.
    const std::string folder = XpNativePath(GetDirectory(path));
    if (!folder.empty())
        ::posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);

    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &spawn.actions, &spawn.attr, argv.data(), environ) != 0)
        return XP_E_FAIL;
    // An ended child keeps its pid until it is waited for, so the pidfd is opened before any wait.
    const int pidfd = OpenPidfd(pid);

    if (exitCode) {
        siginfo_t info{};
        int r = 0;
        // A signal can interrupt the wait with EINTR, which says nothing about the child, so it is
        // repeated.
        do {
            r = pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED)
                           : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
        } while (r != 0 && errno == EINTR);
        if (pidfd >= 0)
            ::close(pidfd);
        if (r != 0)
            return XP_E_FAIL;
        *exitCode = ExitCodeOf(info);
        return XP_OK;
    }
    if (processHandle) {
        *processHandle = pidfd;
        return XP_OK;
    }
    // Nobody waits for this child: a detached thread reaps it when it ends.
    std::thread([pid, pidfd] {
        // The thread has its own copies of pid and pidfd, as it outlives this call. Without its
        // wait an ended child would stay a zombie while this process runs.
        siginfo_t info{};
        while ((pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED)
                           : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED)) != 0 &&
               errno == EINTR) {
        }
        if (pidfd >= 0)
            ::close(pidfd);
    }).detach();
    return XP_OK;
}
