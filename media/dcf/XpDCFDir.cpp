/*
 * Reads and extends the numbered folder layout that cameras keep on a card: roots, folders whose
 * names start with three digits, and files whose names end in four. FindDCFRoot finds a root; its
 * ScanFolders lists the folders, and a folder's ScanFiles lists the files by number, from which
 * NextObject takes the files of one number as one object. FindFolderForNewFile uses the same lists
 * to pick the folder and number for the next file without creating anything. The scans share one
 * folder list and cursor per root, so two walks over a root must not overlap.
 */
#include "media/dcf/XpDCFDir.h"

#include "media/dcf/XpDCFObj.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpFileOperation.h"
#include "platform/paths/XpPath.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr int kDCFNameLength = 8;
constexpr int kLowestFolderNumber = 100;
constexpr int kHighestFileNumber = 9999;

bool IsDigit(wchar_t ch)
{
    return ch >= L'0' && ch <= L'9';
}

// The callers must make sure the characters are digits, as nothing is tested here: 1234 read from
// position 1 for 2 characters gives 23, while a letter gives a meaningless number.
int DigitsValue(const XpString& text, int start, int count)
{
    int value = 0;
    for (int i = start; i < start + count; ++i)
        value = value * 10 + int(text[i] - L'0');
    return value;
}

bool IsUsableFolderNumber(int number)
{
    return number >= kLowestFolderNumber && number <= 999;
}

} // namespace

bool IsDCFNameChar(wchar_t ch)
{
    return IsDigit(ch) || (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z') || ch == L'_';
}

bool IsDCFNameText(const XpString& text)
{
    for (int32_t i = 0; i < text.GetLength(); ++i)
        if (!IsDCFNameChar(text[i]))
            return false;
    return true;
}

bool IsDCFDirName(const XpString& name)
{
    if (name.GetLength() != kDCFNameLength || !IsDCFNameText(name))
        return false;
    return name[0] >= L'1' && name[0] <= L'9' && IsDigit(name[1]) && IsDigit(name[2]);
}

bool IsDCFFileName(const XpString& baseName)
{
    if (baseName.GetLength() != kDCFNameLength || !IsDCFNameText(baseName))
        return false;
    for (int i = 4; i < kDCFNameLength; ++i)
        if (!IsDigit(baseName[i]))
            return false;
    // The digits were tested above, so the number can be read. Number 0 is refused: ABCD0001 is a
    // file name and ABCD0000 is not.
    return GetDCFFileNumber(baseName) != 0;
}

int GetDCFDirNumber(const XpString& name)
{
    if (name.GetLength() < 3)
        return 0;
    return DigitsValue(name, 0, 3);
}

int GetDCFFileNumber(const XpString& baseName)
{
    if (baseName.GetLength() < kDCFNameLength)
        return 0;
    return DigitsValue(baseName, 4, 4);
}

XpString GetDCFRootName(int kind)
{
    switch (kind) {
    case XP_DCF_ROOT_DCIM:
        return L"DCIM";
    case XP_DCF_ROOT_MP_ROOT:
        return L"MP_ROOT";
    case XP_DCF_ROOT_FXVEXA:
        return L"FXVEXA";
    default:
        return XpString();
    }
}

XpString GetDCFRootPath(const XpString& folder, int kind)
{
    return JoinPath(folder, GetDCFRootName(kind));
}

namespace {

// Root names fold ASCII case: a card formatted by one camera may spell them
// in lower case, and the import must see the same roots the volume list does.
XpSharedPtr<XpAbstractFSObj> FindRootEntry(XpAbstractDir* folder, int kind)
{
    const XpString name = GetDCFRootName(kind);
    // An unknown kind has an empty name and finds nothing. A walk that was begun is also ended
    // when the loop stops early, so the same folder object can be walked again for the next kind.
    if (name.IsEmpty() || folder->BeginEnum(XP_ENUM_DIRS, XpString()) != XP_OK)
        return XpSharedPtr<XpAbstractFSObj>();
    XpSharedPtr<XpAbstractFSObj> found;
    while (XpSharedPtr<XpAbstractFSObj> entry = folder->Next()) {
        if (GetFileName(entry->GetPath()).CompareNoCase(name.GetString()) == 0) {
            found = entry;
            break;
        }
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(folder->EndEnum());
    return found;
}

} // namespace

bool HasDCFRoot(const XpString& volumePath)
{
    // The exact names are tried first, which takes no walk over the volume; the second pass finds
    // roots spelled in another case.
    for (int kind : {XP_DCF_ROOT_DCIM, XP_DCF_ROOT_MP_ROOT, XP_DCF_ROOT_FXVEXA})
        if (IsDirectory(GetDCFRootPath(volumePath, kind)))
            return true;
    XpDir volume(volumePath);
    for (int kind : {XP_DCF_ROOT_DCIM, XP_DCF_ROOT_MP_ROOT, XP_DCF_ROOT_FXVEXA})
        if (FindRootEntry(&volume, kind))
            return true;
    return false;
}

XpSharedPtr<XpDCFRootDir> FindDCFRoot(XpDir* folder, int kind)
{
    if (!folder)
        return XpSharedPtr<XpDCFRootDir>();
    const XpSharedPtr<XpAbstractFSObj> entry = FindRootEntry(folder, kind);
    if (!entry)
        return XpSharedPtr<XpDCFRootDir>();
    return XpSharedPtr<XpDCFRootDir>(new XpDCFRootDir(entry));
}

namespace {

XpSharedPtr<XpDCFRootDir> OpenRoot(const XpString& volumePath, bool create, int kind)
{
    XpDir volume(volumePath);
    // Looking before creating matters: a card with a root spelled dcim gets that one back instead
    // of a second root beside it.
    XpSharedPtr<XpDCFRootDir> root = FindDCFRoot(&volume, kind);
    if (root || !create)
        return root;
    // A root that cannot be made is not found below, which answers it.
    XpIgnoreResult(XpFileOperation::CreateDirectoryTree(GetDCFRootPath(volumePath, kind)));
    return FindDCFRoot(&volume, kind);
}

} // namespace

XpSharedPtr<XpDCFRootDir> OpenDcimRoot(const XpString& volumePath, bool create)
{
    return OpenRoot(volumePath, create, XP_DCF_ROOT_DCIM);
}

XpSharedPtr<XpDCFRootDir> OpenMpRoot(const XpString& volumePath, bool create)
{
    return OpenRoot(volumePath, create, XP_DCF_ROOT_MP_ROOT);
}

int GetEntryDCFFileNumber(const XpSharedPtr<XpAbstractFSObj>& entry)
{
    return GetDCFFileNumber(GetBaseName(entry->GetPath()));
}

bool CompareDCFFileNumber(const XpSharedPtr<XpAbstractFSObj>& a, const XpSharedPtr<XpAbstractFSObj>& b)
{
    return GetEntryDCFFileNumber(a) < GetEntryDCFFileNumber(b);
}

// ---------------------------------------------------------------------------
// XpDCFDir

XpDCFDir::XpDCFDir(XpSharedPtr<XpAbstractDir> dir) : m_dir(dir) {}

XpDCFDir::~XpDCFDir() = default;

XpString XpDCFDir::GetPath() const
{
    return m_dir ? m_dir->GetPath() : XpString();
}

XpString XpDCFDir::GetTitle() const
{
    return m_dir ? m_dir->GetTitle() : XpString();
}

XpResult XpDCFDir::GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed)
{
    return m_dir ? m_dir->GetTimes(created, modified, accessed) : XP_E_NO_OBJECT;
}

bool XpDCFDir::IsReadOnly()
{
    return m_dir && m_dir->IsReadOnly();
}

bool XpDCFDir::IsHidden()
{
    return m_dir && m_dir->IsHidden();
}

XpResult XpDCFDir::BeginEnum(int flags, const XpString& pattern)
{
    return m_dir ? m_dir->BeginEnum(flags, pattern) : XP_E_NO_OBJECT;
}

XpSharedPtr<XpAbstractFSObj> XpDCFDir::Next()
{
    return m_dir ? m_dir->Next() : XpSharedPtr<XpAbstractFSObj>();
}

XpResult XpDCFDir::EndEnum()
{
    return m_dir ? m_dir->EndEnum() : XP_E_NO_OBJECT;
}

int XpDCFDir::GetNumber() const
{
    return GetDCFDirNumber(GetBaseName(GetPath()));
}

XpResult XpDCFDir::ScanFiles()
{
    const XpResult begun = BeginEnum(XP_ENUM_ALL, XpString());
    if (begun != XP_OK)
        return begun;
    // Dropped only once the walk has begun, so a folder that cannot be opened leaves the earlier
    // list as it was.
    m_files.clear();
    // Each file's number is read once, not at every comparison of the sort.
    std::vector<std::pair<int, XpSharedPtr<XpAbstractFSObj>>> numbered;
    while (XpSharedPtr<XpAbstractFSObj> entry = Next()) {
        const XpString name = GetBaseName(entry->GetPath());
        if (IsDCFFileName(name))
            numbered.emplace_back(GetDCFFileNumber(name), entry);
    }
    const XpResult ended = EndEnum();
    // Stable, so the files of one number keep the enumeration's order.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [number, entry] : numbered)
        m_files.push_back(std::move(entry));
    return ended;
}

XpSharedPtr<XpDCFObj> XpDCFDir::NextObject()
{
    if (m_files.empty())
        return XpSharedPtr<XpDCFObj>();
    const XpSharedPtr<XpAbstractFSObj> first = m_files.front();
    m_files.pop_front();
    if (!first)
        return XpSharedPtr<XpDCFObj>();
    XpSharedPtr<XpDCFObj> object(new XpDCFObj);
    // A file listed twice adds nothing the object has not got.
    XpIgnoreResult(object->AddFile(first));
    const int number = GetEntryDCFFileNumber(first);
    // Relies on the order ScanFiles made, where files with one number lie side by side. For the
    // numbers 1, 1, 2 the first call takes two files and the next call takes one.
    while (!m_files.empty() && m_files.front() && GetEntryDCFFileNumber(m_files.front()) == number) {
        // A file listed twice adds nothing the object has not got.
        XpIgnoreResult(object->AddFile(m_files.front()));
        m_files.pop_front();
    }
    return object;
}

XpResult XpDCFDir::ClearFiles()
{
    m_files.clear();
    return XP_OK;
}

int XpDCFDir::GetMaxFileNumber()
{
    // This refills and then empties the file list, so a NextObject walk in progress on this folder
    // is lost.
    const XpResult scanned = ScanFiles();
    // A folder that is not there counts as empty and gives 0; any other failure gives -1, so a
    // caller can tell it from a folder without files.
    if (scanned != XP_OK)
        return scanned == XP_E_NOT_FOUND ? 0 : -1;
    int highest = 0;
    while (highest < kHighestFileNumber) {
        const XpSharedPtr<XpDCFObj> object = NextObject();
        if (!object)
            break;
        highest = std::max(highest, object->GetFileNumber());
    }
    // Emptying a list cannot fail.
    XpIgnoreResult(ClearFiles());
    return highest;
}

// ---------------------------------------------------------------------------
// XpDCFRootDir

XpDCFRootDir::XpDCFRootDir(XpSharedPtr<XpAbstractFSObj> folder) : m_folder(folder) {}

XpDCFRootDir::~XpDCFRootDir() = default;

XpAbstractDir* XpDCFRootDir::WrappedDir() const
{
    // Null without a folder and also when the folder object is not a directory, which is why the
    // calls below test the result. The pointer is borrowed from m_folder.
    return dynamic_cast<XpAbstractDir*>(m_folder.Get());
}

XpString XpDCFRootDir::GetPath() const
{
    return m_folder ? m_folder->GetPath() : XpString();
}

XpString XpDCFRootDir::GetTitle() const
{
    return m_folder ? m_folder->GetTitle() : XpString();
}

XpResult XpDCFRootDir::GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed)
{
    return m_folder ? m_folder->GetTimes(created, modified, accessed) : XP_E_NO_OBJECT;
}

bool XpDCFRootDir::IsReadOnly()
{
    return m_folder && m_folder->IsReadOnly();
}

bool XpDCFRootDir::IsHidden()
{
    return m_folder && m_folder->IsHidden();
}

XpResult XpDCFRootDir::BeginEnum(int flags, const XpString& pattern)
{
    XpAbstractDir* dir = WrappedDir();
    return dir ? dir->BeginEnum(flags, pattern) : XP_E_NO_OBJECT;
}

XpSharedPtr<XpAbstractFSObj> XpDCFRootDir::Next()
{
    XpAbstractDir* dir = WrappedDir();
    return dir ? dir->Next() : XpSharedPtr<XpAbstractFSObj>();
}

XpResult XpDCFRootDir::EndEnum()
{
    XpAbstractDir* dir = WrappedDir();
    return dir ? dir->EndEnum() : XP_E_NO_OBJECT;
}

XpResult XpDCFRootDir::ScanFolders()
{
    const XpResult begun = BeginEnum(XP_ENUM_DIRS, XpString());
    if (begun != XP_OK)
        return begun;
    // The counts are kept apart from the list: ClearFolders does not touch them, and
    // GetNextFolderNumber reads them after the list is gone.
    m_usage.fill(0);
    m_folders.clear();
    while (XpSharedPtr<XpAbstractFSObj> entry = Next()) {
        if (!entry->IsDir() || !IsDCFDirName(GetFileName(entry->GetPath())))
            continue;
        const XpSharedPtr<XpAbstractDir> dir = XpDynamicPointerCast<XpAbstractDir>(entry);
        if (!dir)
            continue;
        m_folders.push_back(XpSharedPtr<XpDCFDir>(new XpDCFDir(dir)));
        ++m_usage[size_t(GetDCFDirNumber(GetFileName(entry->GetPath())))];
    }
    const XpResult ended = EndEnum();
    m_cursor = 0;
    return ended;
}

XpSharedPtr<XpDCFDir> XpDCFRootDir::NextUsableFolder()
{
    while (m_cursor < m_folders.size()) {
        const XpSharedPtr<XpDCFDir> folder = m_folders[m_cursor++];
        const int number = folder->GetNumber();
        // A number carried by two folders is ambiguous, so neither is handed out: with 101ABCDE
        // and 101WXYZ_ the count for 101 is 2 and both are passed over.
        if (IsUsableFolderNumber(number) && m_usage[size_t(number)] == 1)
            return folder;
    }
    return XpSharedPtr<XpDCFDir>();
}

XpResult XpDCFRootDir::ClearFolders()
{
    m_folders.clear();
    m_cursor = 0;
    return XP_OK;
}

XpResult XpDCFRootDir::BeginObjectScan()
{
    const XpResult scanned = ScanFolders();
    if (scanned != XP_OK)
        return scanned;
    // The first folder is read ahead, so NextObject can start with m_current. A root without a
    // usable folder leaves m_current null, and the walk is over at once.
    m_current = NextUsableFolder();
    // A folder that cannot be read adds no objects; the walk goes on.
    if (m_current)
        // An unreadable folder adds nothing, and the scan goes on.
        XpIgnoreResult(m_current->ScanFiles());
    return XP_OK;
}

XpSharedPtr<XpDCFObj> XpDCFRootDir::NextObject()
{
    // A folder that yields nothing, be it empty or unreadable, must not end the walk, so the loop
    // goes on until an object turns up or the folders run out.
    while (m_current) {
        XpSharedPtr<XpDCFObj> object = m_current->NextObject();
        if (object)
            return object;
        // Emptying a list cannot fail.
        XpIgnoreResult(m_current->ClearFiles());
        m_current = NextUsableFolder();
        if (m_current)
            // An unreadable folder adds nothing, and the scan goes on.
            XpIgnoreResult(m_current->ScanFiles());
    }
    return XpSharedPtr<XpDCFObj>();
}

XpResult XpDCFRootDir::EndObjectScan()
{
    if (m_current)
        // Emptying a list cannot fail.
        XpIgnoreResult(m_current->ClearFiles());
    m_current.Reset();
    // Emptying a list cannot fail.
    XpIgnoreResult(ClearFolders());
    return XP_OK;
}

int XpDCFRootDir::GetNextFolderNumber() const
{
    // Folders that share a number count here too, though NextUsableFolder passes them over, so the
    // new number lies above theirs as well. The counts come from the last ScanFolders. With 999 in
    // use the result is 1000, which callers must treat as no number left; with 100 alone it is
    // 101.
    for (int n = 999; n >= 101; --n)
        if (m_usage[size_t(n)] != 0)
            return n + 1;
    return 101;
}

XpString XpDCFRootDir::GetFolderPath(int number, const wchar_t* suffix)
{
    // Scans the root anew and empties the folder list afterwards, so an object scan in progress
    // would end after its current folder.
    if (ScanFolders() != XP_OK)
        return XpString();
    XpString path;
    while (const XpSharedPtr<XpDCFDir> folder = NextUsableFolder()) {
        if (folder->GetNumber() == number) {
            path = folder->GetPath();
            break;
        }
    }
    // Emptying a list cannot fail.
    XpIgnoreResult(ClearFolders());
    // No usable folder has the number, so the path is made up from number and suffix: 101 and
    // ABCDE give 101ABCDE. The folder need not exist.
    if (path.IsEmpty() && suffix) {
        XpString name;
        name.Format(L"%3d%5s", number, suffix);
        path = JoinPath(GetPath(), name);
    }
    return path;
}

XpString XpDCFRootDir::FindFolderForNewFile(int* folderNumber, int* fileNumber, bool searchAll, int64_t maxEntries,
                                            const wchar_t* suffix)
{
    // The outputs are to be read only when the returned path is not empty. A failed search may
    // leave other values in them, such as folder number 1000 when 999 was in use.
    if (!folderNumber || !fileNumber || ScanFolders() != XP_OK)
        return XpString();
    XpSharedPtr<XpDCFDir> highest;
    int top = 0;
    while (const XpSharedPtr<XpDCFDir> folder = NextUsableFolder()) {
        if (folder->GetNumber() > top) {
            top = folder->GetNumber();
            highest = folder;
        }
    }
    // Emptying a list cannot fail.
    XpIgnoreResult(ClearFolders());

    auto newFolder = [&]() -> XpString {
        // The highest usable folder and the highest used number can differ: with 105 once and 107
        // twice, top is 105 and the new folder gets 108.
        const int next = GetNextFolderNumber();
        *folderNumber = next;
        if (next >= 1000)
            return XpString();
        XpString name;
        name.Format(L"%03d%5s", next, suffix);
        *fileNumber = 1;
        return JoinPath(GetPath(), name);
    };

    if (!highest) {
        XpString path = suffix ? newFolder() : XpString();
        if (path.IsEmpty() && searchAll)
            path = FindFolderWithFreeNumber(folderNumber, fileNumber, maxEntries, suffix);
        return path;
    }
    const int last = highest->GetMaxFileNumber();
    *fileNumber = last;
    // The highest folder is continued while it has room: with top 105 and last 12 the file gets
    // number 13 in folder 105. An empty folder starts at 1, except folder 100, which is passed
    // over for a new folder. A last of -1 or 9999 fits neither case and falls through to a new
    // folder as well.
    if (int64_t(highest->CountChildren(false)) < maxEntries) {
        if (last == 0 && IsUsableFolderNumber(top) && top >= 101) {
            *folderNumber = top;
            *fileNumber = 1;
            return highest->GetPath();
        }
        if (last >= 1 && last <= kHighestFileNumber - 1) {
            *folderNumber = top;
            *fileNumber = last + 1;
            return highest->GetPath();
        }
    }
    if (suffix && top <= 998) {
        const XpString path = newFolder();
        if (!path.IsEmpty())
            return path;
    }
    return searchAll ? FindFolderWithFreeNumber(folderNumber, fileNumber, maxEntries, suffix) : XpString();
}

namespace {

// kNone stands both for a folder that has reached the entry limit and for one whose 9999 numbers
// are all taken.
enum class FreeNumber { kFound,
                        kNone,
                        kUnreadable };

// The lowest file number that no object of the folder uses, unless the
// folder already holds maxEntries objects.
FreeNumber LowestFreeFileNumber(const XpString& path, int64_t maxEntries, int* fileNumber)
{
    XpDCFDir folder(XpSharedPtr<XpAbstractDir>(new XpDir(path)));
    if (folder.ScanFiles() != XP_OK)
        return FreeNumber::kUnreadable;
    std::vector<bool> used(size_t(kHighestFileNumber) + 1, false);
    int64_t count = 0;
    while (const XpSharedPtr<XpDCFObj> object = folder.NextObject()) {
        const int number = object->GetFileNumber();
        if (number < 1 || number > kHighestFileNumber)
            continue;
        used[size_t(number)] = true;
        ++count;
    }
    // The limit is measured in objects here, so files that share a number count once.
    if (count >= maxEntries)
        return FreeNumber::kNone;
    // Gaps are filled from below: with 1, 2 and 4 in use the answer is 3.
    for (int n = 1; n <= kHighestFileNumber; ++n) {
        if (!used[size_t(n)]) {
            *fileNumber = n;
            return FreeNumber::kFound;
        }
    }
    return FreeNumber::kNone;
}

} // namespace

XpString XpDCFRootDir::FindFolderWithFreeNumber(int* folderNumber, int* fileNumber, int64_t maxEntries,
                                                const wchar_t* suffix)
{
    if (!folderNumber || !fileNumber)
        return XpString();
    // Names for missing folders need the suffix, so without one the search gives up with both
    // outputs at 0.
    if (suffix) {
        for (int number = 101; number < 1000; ++number) {
            const XpString path = GetFolderPath(number, suffix);
            if (path.IsEmpty())
                continue;
            // A folder that does not exist yet is free from number 1; making it is left to the
            // caller.
            if (!IsDirectory(path)) {
                *folderNumber = number;
                *fileNumber = 1;
                return path;
            }
            if (LowestFreeFileNumber(path, maxEntries, fileNumber) != FreeNumber::kNone) {
                *folderNumber = number;
                return path;
            }
        }
    }
    *folderNumber = 0;
    *fileNumber = 0;
    return XpString();
}
