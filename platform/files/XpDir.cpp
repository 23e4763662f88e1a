/*
 * Enumerates one folder with readdir, keeping one accepted entry ahead: BeginEnum opens the folder
 * and looks up the first entry, Next wraps the held one in an object and fetches its successor,
 * and EndEnum drops the record with its handle. Sizes and counts run on the same machinery: Walk
 * starts an enumeration on this very object, and AddEntries drains it and then recurses into the
 * sub-folders it collected. GetSize or CountChildren called in the middle of a caller's own walk
 * therefore ends that walk.
 */
#include "platform/files/XpDir.h"

#include "platform/files/XpFile.h"
#include "platform/paths/XpPath.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

// State of one walk. It owns the DIR handle, so copying is forbidden lest two records close the
// same one.
struct XpDir::FindRecord
{
    FindRecord() = default;
    FindRecord(const FindRecord&) = delete;
    FindRecord& operator=(const FindRecord&) = delete;
    ~FindRecord()
    {
        if (dir)
            ::closedir(dir);
    }

    DIR* dir = nullptr;
    std::string folder;
    dev_t device = 0;
    // The entry Next will hand out, already accepted by the filter.
    XpString name;
    bool isDirectory = false;
    bool exhausted = false;
};

XpDir::XpDir(const XpString& path)
{
    // Setting a path cannot fail.
    XpIgnoreResult(SetPath(path));
}

XpDir::~XpDir()
{
    // Ending a walk only releases its handle.
    XpIgnoreResult(EndEnum());
}

XpString XpDir::GetTitle() const
{
    return GetBaseName(m_path);
}

XpResult XpDir::GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed)
{
    return GetPathTimes(m_path, created, modified, accessed);
}

bool XpDir::IsReadOnly()
{
    return IsReadOnlyFile(m_path);
}

bool XpDir::IsHidden()
{
    return IsHiddenFile(m_path);
}

XpResult XpDir::BeginEnum(int flags, const XpString& pattern)
{
    // Ending a walk only releases its handle.
    XpIgnoreResult(EndEnum());
    m_flags = flags;
    m_pattern = pattern;
    m_patternLength = pattern.GetLength();
    std::unique_ptr<FindRecord> find(new (std::nothrow) FindRecord);
    if (!find)
        return XP_E_OUT_OF_MEMORY;
    const XpString folder = m_path.IsEmpty() ? XpString(L".") : m_path;
    find->folder = XpNativePath(folder);
    find->dir = ::opendir(find->folder.c_str());
    if (!find->dir)
        return XpResultFromLastErrno(errno, find->folder.c_str());
    struct stat st
    {};
    if (::fstat(::dirfd(find->dir), &st) == 0)
        find->device = st.st_dev;
    // Stored only once the folder is open, so after a failed begin Next answers null and EndEnum
    // XP_E_NO_OBJECT. An empty folder still begins with XP_OK, and Advance sets exhausted at once.
    m_find = std::move(find);
    Advance();
    return XP_OK;
}

namespace {

enum class EntryKind { File,
                       Folder,
                       // A folder on another device than the walked one, such as a mount point;
                       // handed out only under XP_ENUM_EVERY_ENTRY.
                       ForeignFolder,
                       Other };

// A card is untrusted: a walk never follows a link out of it, never enters
// another mount and never opens a FIFO or a device, so those count as other.
EntryKind KindOf(int dirFd, dev_t device, const dirent& entry)
{
    if (entry.d_type == DT_REG)
        return EntryKind::File;
    // Some file systems leave d_type as DT_UNKNOWN, so those entries need a stat; known folders
    // need one too, for their device.
    if (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN)
        return EntryKind::Other;
    struct stat st
    {};
    if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Other;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    if (S_ISDIR(st.st_mode))
        return st.st_dev == device ? EntryKind::Folder : EntryKind::ForeignFolder;
    return EntryKind::Other;
}

} // namespace

// Moves the record to the next entry that passes the filter; "." and ".."
// never do.
void XpDir::Advance()
{
    FindRecord& find = *m_find;
    while (const dirent* entry = ::readdir(find.dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const EntryKind kind = KindOf(::dirfd(find.dir), find.device, *entry);
        if (kind != EntryKind::File && kind != EntryKind::Folder && !(m_flags & XP_ENUM_EVERY_ENTRY))
            continue;
        const bool isDirectory = kind == EntryKind::Folder || kind == EntryKind::ForeignFolder;
        XpString wide = XpPathFromNative(name);
        if (!Accept(isDirectory, wide))
            continue;
        find.name = wide;
        find.isDirectory = isDirectory;
        return;
    }
    find.exhausted = true;
}

XpSharedPtr<XpAbstractFSObj> XpDir::Next()
{
    if (!m_find || m_find->exhausted)
        return XpSharedPtr<XpAbstractFSObj>();
    // Built before Advance, which overwrites the held name.
    const XpString path = JoinPath(m_path, m_find->name);
    XpSharedPtr<XpAbstractFSObj> entry;
    if (m_find->isDirectory)
        entry = XpSharedPtr<XpAbstractFSObj>(new XpDir(path));
    else
        entry = XpSharedPtr<XpAbstractFSObj>(new XpFile(path));
    Advance();
    return entry;
}

XpResult XpDir::EndEnum()
{
    if (!m_find)
        return XP_E_NO_OBJECT;
    m_find.reset();
    return XP_OK;
}

// Running sums of one walk, passed by pointer down the recursion so that each level adds to the
// same numbers.
struct XpDir::WalkTotals
{
    uint64_t count = 0;
    int64_t size = 0;
};

namespace {

// The system refuses a path this long (ENAMETOOLONG).
bool IsBeyondPathLimit(const XpString& path)
{
    // PATH_MAX counts the terminating null: at 4096, the longest usable path has 4095 bytes. The
    // native form is measured because the limit is in bytes, not in wide characters.
    return XpNativePath(path).size() >= PATH_MAX;
}

[[nodiscard]] XpResult PathLengthError()
{
    return XpResultFromLastErrno(ENAMETOOLONG);
}

} // namespace

int64_t XpDir::GetSize()
{
    WalkTotals totals;
    m_walkResult = Walk(true, true, &totals);
    return m_walkResult == XP_OK ? totals.size : -1;
}

// Folders count as well as files: for a.txt and a folder sub holding b.txt the answer is 3 when
// recursive, else 2. An empty folder and a failed walk both give 0; GetWalkResult tells them
// apart.
uint64_t XpDir::CountChildren(bool recursive)
{
    WalkTotals totals;
    m_walkResult = Walk(recursive, false, &totals);
    return m_walkResult == XP_OK ? totals.count : 0;
}

XpResult XpDir::Walk(bool recursive, bool sizes, WalkTotals* totals)
{
    const XpResult begun = BeginEnum(XP_ENUM_ALL, XpString());
    return begun == XP_OK ? AddEntries(recursive, sizes, totals) : begun;
}

// Adds the entries of the running enumeration.  Sub-folders are entered
// after it has ended, so that a deep tree holds one open folder at a time.
XpResult XpDir::AddEntries(bool recursive, bool sizes, WalkTotals* totals)
{
    std::vector<XpSharedPtr<XpAbstractFSObj>> folders;
    XpResult result = XP_OK;
    while (XpSharedPtr<XpAbstractFSObj> entry = Next()) {
        ++totals->count;
        if (entry->IsDir()) {
            if (recursive)
                folders.push_back(entry);
            continue;
        }
        if (!sizes)
            continue;
        if (IsBeyondPathLimit(entry->GetPath())) {
            result = PathLengthError();
            break;
        }
        // A file whose size cannot be read gives -1, which must not lower the sum.
        const int64_t size = entry->GetSize();
        if (size > 0)
            totals->size += size;
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(EndEnum());
    for (const XpSharedPtr<XpAbstractFSObj>& entry : folders) {
        // A path-length error from a deeper level ends the loop, since the totals are no longer
        // used.
        if (result != XP_OK)
            break;
        if (IsBeyondPathLimit(entry->GetPath()))
            return PathLengthError();
        XpDir* folder = dynamic_cast<XpDir*>(entry.Get());
        if (folder && folder->BeginEnum(XP_ENUM_ALL, XpString()) == XP_OK)
            result = folder->AddEntries(true, sizes, totals);
    }
    return result;
}
