// Arbitrary bytes as the folder and file names of a card's DCIM folder: the
// lines before the first empty line name folders, the lines after it name
// files, spread over the folders in turn.  Each name must pass the folder
// and file rules exactly when a plain reading of the rules says so, with the
// same number; and a walk of the folder must hand out exactly the files
// whose names pass, of the folders whose names pass and whose number no
// other folder has, grouped by file number in rising order.
#include "media/dcf/XpDCFDir.h"
#include "media/dcf/XpDCFObj.h"
#include "platform/files/XpDir.h"
#include "platform/paths/XpPath.h"
#include "platform/text/XpUtf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxFolders = 8;
constexpr size_t kMaxFiles = 24;

std::string g_root;

bool IsNameChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigits(std::string_view text)
{
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Eight name characters, the first three digits from 100: the number, else 0.
int ReferenceFolderNumber(std::string_view name)
{
    if (name.size() != 8 || !std::all_of(name.begin(), name.end(), IsNameChar) || !IsDigits(name.substr(0, 3)) ||
        name[0] == '0')
        return 0;
    return std::stoi(std::string(name.substr(0, 3)));
}

// The name up to its last dot: eight name characters, the last four digits
// other than "0000": the number, else 0.
int ReferenceFileNumber(std::string_view name)
{
    const std::string_view base = name.substr(0, name.rfind('.'));
    if (base.size() != 8 || !std::all_of(base.begin(), base.end(), IsNameChar) || !IsDigits(base.substr(4)))
        return 0;
    return std::stoi(std::string(base.substr(4)));
}

void RemoveTree(const std::string& path)
{
    if (DIR* dir = ::opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const dirent* item = ::readdir(dir))
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                names.emplace_back(item->d_name);
        ::closedir(dir);
        for (const std::string& name : names)
            RemoveTree(path + "/" + name);
        ::rmdir(path.c_str());
        return;
    }
    ::unlink(path.c_str());
}

void CleanUp()
{
    RemoveTree(g_root);
}

void SetUp()
{
    // A memory file system where there is one: the tree is rebuilt per input.
    const std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string root = folder + "/lumaroo-dcf-fuzz-XXXXXX";
    if (!::mkdtemp(root.data()))
        std::abort();
    g_root = root;
    std::atexit(CleanUp);
}

// A name a folder can hold: no "/", no zero byte, not "." or "..".
bool IsStorable(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name != "." && name != "..";
}

void CheckRules(std::string_view name)
{
    if (name.find('/') != std::string_view::npos)
        return; // a path, not a name
    const XpString text = XpPathFromNative(std::string(name));
    const int folder = ReferenceFolderNumber(name);
    if (IsDCFDirName(text) != (folder != 0) || (folder != 0 && GetDCFDirNumber(text) != folder))
        __builtin_trap();
    const int file = ReferenceFileNumber(name);
    const XpString base = GetBaseName(text);
    if (IsDCFFileName(base) != (file != 0) || (file != 0 && GetDCFFileNumber(base) != file))
        __builtin_trap();
    // Unchecked, the numbers are still read within the name.
    GetDCFDirNumber(text);
    GetDCFFileNumber(base);
}

struct Layout
{
    std::set<std::string> folders;
    std::map<std::string, std::set<std::string>> files; // by folder
};

Layout Build(const std::vector<std::string_view>& folders, const std::vector<std::string_view>& files)
{
    Layout layout;
    const std::string dcim = g_root + "/DCIM";
    ::mkdir(dcim.c_str(), 0755);
    for (const std::string_view name : folders) {
        if (layout.folders.size() < kMaxFolders && IsStorable(name) &&
            ::mkdir((dcim + "/" + std::string(name)).c_str(), 0755) == 0)
            layout.folders.emplace(name);
    }
    if (layout.folders.empty())
        return layout;
    const std::vector<std::string> order(layout.folders.begin(), layout.folders.end());
    size_t next = 0;
    for (const std::string_view name : files) {
        if (!IsStorable(name))
            continue;
        const std::string& folder = order[next++ % order.size()];
        const int fd = ::open((dcim + "/" + folder + "/" + std::string(name)).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            layout.files[folder].emplace(name);
        }
    }
    return layout;
}

// The files the walk must hand out, as folder and file name.
std::set<std::pair<std::string, std::string>> ExpectedFiles(const Layout& layout, int* nextFolder)
{
    std::map<int, int> uses;
    for (const std::string& folder : layout.folders)
        if (const int number = ReferenceFolderNumber(folder))
            ++uses[number];
    *nextFolder = 101;
    for (const auto& [number, count] : uses)
        if (number >= 101)
            *nextFolder = number + 1;
    std::set<std::pair<std::string, std::string>> expected;
    for (const auto& [folder, names] : layout.files) {
        const int number = ReferenceFolderNumber(folder);
        if (number == 0 || uses[number] != 1)
            continue;
        for (const std::string& name : names)
            if (ReferenceFileNumber(name) != 0)
                expected.emplace(folder, name);
    }
    return expected;
}

void Walk(const Layout& layout)
{
    int nextFolder = 0;
    const std::set<std::pair<std::string, std::string>> expected = ExpectedFiles(layout, &nextFolder);
    XpDir volume(XpPathFromNative(g_root));
    const XpSharedPtr<XpDCFRootDir> root = FindDCFRoot(&volume, XP_DCF_ROOT_DCIM);
    if (!root || root->BeginObjectScan() != XP_OK)
        __builtin_trap();
    if (root->GetNextFolderNumber() != nextFolder)
        __builtin_trap();
    std::set<std::pair<std::string, std::string>> handedOut;
    std::string lastFolder;
    int lastNumber = 0;
    while (const XpSharedPtr<XpDCFObj> object = root->NextObject()) {
        const int number = object->GetFileNumber();
        for (size_t i = 0; i < object->GetFileCount(); ++i) {
            const XpString path = object->GetFile(i)->GetPath();
            const std::string folder = XpWideToUtf8(GetFileName(GetDirectory(path)).View());
            const std::string name = XpWideToUtf8(GetFileName(path).View());
            if (ReferenceFileNumber(name) != number || ReferenceFolderNumber(folder) != object->GetFolderNumber())
                __builtin_trap();
            if (i == 0 && folder == lastFolder && number <= lastNumber)
                __builtin_trap();
            lastFolder = folder;
            if (!handedOut.emplace(folder, name).second)
                __builtin_trap();
        }
        lastNumber = number;
    }
    // Ending a scan only releases its handles.
    XpIgnoreResult(root->EndObjectScan());
    if (handedOut != expected)
        __builtin_trap();
}

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (SetUp(), true);
    (void)ready;
    if (size > 8192)
        return 0;
    const std::vector<std::string_view> lines =
        Lines(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::string_view> folders, files;
    bool inFiles = false;
    for (const std::string_view line : lines) {
        CheckRules(line);
        if (line.empty())
            inFiles = true;
        else if (inFiles && files.size() < kMaxFiles)
            files.push_back(line);
        else if (!inFiles)
            folders.push_back(line);
    }
    RemoveTree(g_root + "/DCIM");
    Walk(Build(folders, files));
    return 0;
}
