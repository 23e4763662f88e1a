#include "platform/modules/XpModule.h"

#include "platform/paths/XpPath.h"
#include "platform/text/XpUtf.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// `strict`: the entry itself or the folder that holds it.
bool IsTrustedEntry(const struct stat& st, bool strict)
{
    const uid_t me = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != me)
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    // A shared folder like /tmp: others may create entries but cannot replace
    // ours, so it may stand further up.  Never as the folder that holds the
    // entry: what others put beside a library (another plug-in, a library it
    // depends on) could be loaded with it.
    return !strict && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0;
}

// The kernel's own limit on links in one lookup; more means a loop.
constexpr int kMaxLinks = 40;

// Pushes the names of `path` so that its first name is popped first; "" and
// "." add nothing.
void PushNames(const std::string& path, std::vector<std::string>& pending)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
        start = end + 1;
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

std::string Join(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool IsTrustedHolder(const std::string& folder)
{
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && IsTrustedEntry(st, true);
}

// Walks `path` as the kernel would look it up, one name at a time and without
// following anything unseen: resolving first and checking the target's
// folders alone would trust a link that another user planted in a shared
// folder.  A link's mode bits mean nothing, so it is judged by its owner, and
// its target is walked the same way.
bool IsTrustedAsWritten(const std::string& path)
{
    std::vector<std::string> pending;
    if (path[0] == '/') {
        PushNames(path, pending);
    } else {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return false;
        PushNames(Join(cwd, path), pending);
    }
    struct stat st;
    if (::lstat("/", &st) != 0 || !IsTrustedEntry(st, pending.empty()))
        return false;
    std::string folder = "/"; // never holds a link: links are replaced by their targets
    int links = 0;
    const uid_t me = ::geteuid();
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == "..") {
            folder = XpNativeFolderOf(folder);
            continue;
        }
        const std::string entry = Join(folder, name);
        const bool last = pending.empty();
        if (::lstat(entry.c_str(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            if ((st.st_uid != 0 && st.st_uid != me) || ++links > kMaxLinks)
                return false;
            if (last && !IsTrustedHolder(folder))
                return false;
            char target[PATH_MAX];
            const ssize_t length = ::readlink(entry.c_str(), target, sizeof target);
            if (length <= 0 || length >= static_cast<ssize_t>(sizeof target))
                return false;
            if (target[0] == '/')
                folder.resize(1); // "/": every folder here starts with it
            PushNames(std::string(target, static_cast<size_t>(length)), pending);
            continue;
        }
        if (!IsTrustedEntry(st, last))
            return false;
        if (!S_ISDIR(st.st_mode)) {
            // A file's own folder is held to the same rule as the file.
            if (!last || !IsTrustedHolder(folder))
                return false;
        }
        folder = entry;
    }
    return true;
}

} // namespace

XpModule& XpModule::operator=(XpModule&& other) noexcept
{
    if (this != &other) {
        Unload();
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

XpModule XpModule::Load(const XpString& path)
{
    XpModule module;
    const std::string bytes = XpWideToUtf8(path.View());
    // A name without a folder is looked for along the loader's search path,
    // not where the trust check looked.
    if (bytes.find('/') == std::string::npos || !XpIsTrustedPath(path))
        return module;
    module.m_handle = ::dlopen(bytes.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return module;
}

XpModule XpModule::LoadSystemLibrary(const char* fileName)
{
    XpModule module;
    // A name with a folder in it would bypass the system's search path.
    if (!fileName || std::strchr(fileName, '/'))
        return module;
    module.m_handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return module;
}

void* XpModule::GetSymbol(const char* name) const
{
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

void XpModule::Unload()
{
    if (m_handle)
        ::dlclose(m_handle);
    m_handle = nullptr;
}

bool XpIsTrustedPath(const XpString& path)
{
    char resolved[PATH_MAX];
    const std::string bytes = XpWideToUtf8(path.View());
    if (bytes.empty() || !IsTrustedAsWritten(bytes) || ::realpath(bytes.c_str(), resolved) == nullptr)
        return false;
    std::string current = resolved;
    bool strict = true;
    for (bool first = true;; first = false) {
        struct stat st;
        if (::stat(current.c_str(), &st) != 0 || !IsTrustedEntry(st, strict))
            return false;
        if (current == "/")
            return true;
        const size_t slash = current.rfind('/');
        current = slash == 0 ? std::string("/") : current.substr(0, slash);
        // A file's own folder is held to the same rule as the file.
        strict = first && !S_ISDIR(st.st_mode);
    }
}

XpString XpGetRunningProgramFolder()
{
    return GetProgramDirectory();
}

std::vector<XpString> XpFindModuleFiles(const XpString& folder, const char* pattern)
{
    std::vector<std::string> names;
    const std::string dirPath = XpWideToUtf8(folder.View());
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr)
        return {};
    const int dirFd = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
        if (::fnmatch(pattern, entry->d_name, FNM_PERIOD) != 0)
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<XpString> result;
    for (const std::string& name : names)
        result.emplace_back(XpUtf8ToWide(name).c_str());
    return result;
}
