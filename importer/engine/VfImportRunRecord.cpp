#include "importer/engine/VfImportRunRecord.h"

#include "media/dcf/XpDCFObj.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpScopedFd.h"
#include "platform/files/XpTempFile.h"
#include "platform/folders/XpSpecialFolder.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/volumes/XpVolume.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr std::string_view kMagic{"LMRRUN1\n", 8};
constexpr const char kExtension[] = ".run";
constexpr size_t kFieldCount = 4;
// A path the kernel accepts is shorter than PATH_MAX.
constexpr size_t kMaxPathBytes = 4095;
// Four paths and the magic fit with room to spare; anything longer is
// damage, and reading it whole would let one file cost any amount of memory.
constexpr size_t kMaxRecordBytes = 65536;
// Records looked at per call: a folder flooded with records cannot hold up
// a run; the next run takes the rest.
constexpr size_t kMaxRecordsPerCall = 256;
// A list is replaced once per run: a few temporaries are all a kill leaves.
constexpr size_t kListTemporariesPerRecord = 16;

// Absolute, without empty, "." or ".." components and without a trailing
// "/": the folder walk upwards below is then purely textual.
bool IsCleanAbsolute(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.size() > kMaxPathBytes)
        return false;
    if (path == "/")
        return true;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The folders a run made, deepest first: its dated folder up to its highest
// level; none when it made none.
std::vector<std::string> FoldersMade(const VfImportRunRecord::Contents& contents)
{
    std::vector<std::string> folders;
    if (contents.highestLevel.empty())
        return folders;
    for (std::string level = contents.datedFolder; XpNativeIsSameOrBelow(level, contents.highestLevel);
         level = XpNativeFolderOf(level)) {
        folders.push_back(level);
        if (level == contents.highestLevel)
            break;
    }
    return folders;
}

// Every folder a record names: a live run's are never touched for a dead
// one (the same dated folder under a record that outlived its folder).
std::vector<std::string> FoldersNamed(const VfImportRunRecord::Contents& contents)
{
    std::vector<std::string> folders = FoldersMade(contents);
    if (!contents.datedFolder.empty() && folders.empty())
        folders.push_back(contents.datedFolder);
    return folders;
}

bool ValidFolders(const VfImportRunRecord::Contents& c)
{
    if (c.datedFolder.empty())
        return c.volumeRoot.empty() && c.highestLevel.empty();
    if (!IsCleanAbsolute(c.datedFolder) || c.datedFolder == "/")
        return false;
    if (c.volumeRoot.empty() || c.volumeRoot.front() != '/' || c.volumeRoot.back() != '/' ||
        c.volumeRoot.size() > kMaxPathBytes)
        return false;
    if (c.highestLevel.empty())
        return true;
    return IsCleanAbsolute(c.highestLevel) && c.highestLevel != "/" && XpNativeIsSameOrBelow(c.datedFolder, c.highestLevel);
}

// The content list as a record names it: absolute, its folder resolved and
// its own name kept as given (a link there is the list's path, and a dead
// run's cleaning looks at the link, never its target).  Empty when the
// path has no such form: the record then names no list.
std::string RecordedListPath(const std::string& native)
{
    if (native.empty() || native.back() == '/')
        return {};
    const size_t slash = native.rfind('/');
    const std::string leaf = slash == std::string::npos ? native : native.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return {};
    const std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, std::max<size_t>(slash, 1));
    const std::string resolved = XpWithoutTrailingSlashes(ResolvePathNative(folder));
    if (resolved.empty())
        return {};
    const std::string path = (resolved == "/" ? resolved : resolved + "/") + leaf;
    return IsCleanAbsolute(path) ? path : std::string();
}

// One record taken over from its dead writer, with what it says.
struct DeadRecord
{
    XpAbandonedRecord file;
    VfImportRunRecord::Contents contents;
};

class VolumeReadiness
{
public:
    // Asked once per root per call: each probe of a hung volume costs its
    // two seconds.
    bool IsReady(const std::string& root)
    {
        auto it = m_known.find(root);
        if (it == m_known.end())
            it = m_known.emplace(root, IsVolumeReady(XpPathFromNative(root), true)).first;
        return it->second;
    }

private:
    std::map<std::string, bool> m_known;
};

// `listIsLive`: a live run took the same list name since (a dead run can
// name its list before making it), so the list is that run's.
void CleanAfter(const VfImportRunRecord::Contents& contents, bool listIsLive)
{
    // A dated folder swapped for a link since is not the run's folder.
    if (XpIsPlainFolder(contents.datedFolder))
        XpDCFObj::RemoveCopyLeftovers(XpPathFromNative(contents.datedFolder));
    for (const std::string& folder : FoldersMade(contents)) {
        // A folder that keeps entries keeps every folder above it.
        if (!XpRemoveEmptyFolder(folder))
            break;
    }
    if (contents.contentList.empty() || listIsLive)
        return;
    // A replacement of the list cut short by the kill stays beside it under
    // the temporary form; its lock tells a live writer's from a dead one's.
    XpRemoveStaleTemporaries(contents.contentList, kListTemporariesPerRecord);
    XpRemoveIfEmptyRegularFile(contents.contentList);
}

} // namespace

VfImportRunRecord::~VfImportRunRecord()
{
    End();
}

std::string VfImportRunRecord::RunsFolder(bool create)
{
    // A folder that can be neither found nor made counts as none.
    const std::string data = XpWithoutTrailingSlashes(XpNativePath(GetSpecialFolderPath(XP_FOLDER_APP_DATA, create)));
    if (data.empty() || data.front() != '/')
        return {};
    const std::string folder = (data == "/" ? data : data + "/") + "Vexa Corporation/Lumaroo/Importer/Runs";
    if (create) {
        const XpResult made = XpFileOperation::CreateDirectoryTree(XpPathFromNative(folder));
        if (made != XP_OK && made != XP_E_EXISTS)
            return {};
    }
    return folder;
}

std::string VfImportRunRecord::Encode(const Contents& contents)
{
    std::string bytes(kMagic);
    for (const std::string* field :
         {&contents.contentList, &contents.volumeRoot, &contents.datedFolder, &contents.highestLevel}) {
        bytes += *field;
        bytes.push_back('\0');
    }
    return bytes;
}

bool VfImportRunRecord::Decode(std::string_view bytes, Contents* contents)
{
    if (bytes.size() > kMaxRecordBytes || bytes.substr(0, kMagic.size()) != kMagic)
        return false;
    bytes.remove_prefix(kMagic.size());
    std::string fields[kFieldCount];
    for (std::string& field : fields) {
        const size_t end = bytes.find('\0');
        if (end == std::string_view::npos || end > kMaxPathBytes)
            return false;
        field.assign(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    if (!bytes.empty())
        return false;
    Contents decoded{fields[0], fields[1], fields[2], fields[3]};
    if (!decoded.contentList.empty() && !IsCleanAbsolute(decoded.contentList))
        return false;
    if (!ValidFolders(decoded))
        return false;
    *contents = std::move(decoded);
    return true;
}

XpResult VfImportRunRecord::Begin(const XpString& contentListPath)
{
    End();
    const std::string folder = RunsFolder(true);
    if (folder.empty())
        return XP_OK;
    Contents contents;
    contents.contentList = RecordedListPath(XpNativePath(contentListPath));
    const XpResult r = m_record.Create(folder, kExtension, Encode(contents));
    if (m_record.IsHeld())
        m_contents = contents;
    return r;
}

XpResult VfImportRunRecord::AddFolders(const XpString& datedFolder, const XpString& highestLevelAboutToCreate)
{
    if (!m_record.IsHeld())
        return XP_OK;
    Contents contents = m_contents;
    contents.datedFolder = XpWithoutTrailingSlashes(XpNativePath(datedFolder));
    contents.highestLevel = XpWithoutTrailingSlashes(XpNativePath(highestLevelAboutToCreate));
    // The root as it is now: the cleaner tests that volume's readiness
    // without looking the path up again, which could hang on a dead mount.
    if (!IsCleanAbsolute(contents.datedFolder))
        return XP_E_INVALID_ARG;
    contents.volumeRoot = VolumeRootOfNative(contents.datedFolder);
    if (contents.volumeRoot.empty())
        return XP_E_PATH_NOT_FOUND;
    if (!ValidFolders(contents))
        return XP_E_INVALID_ARG;
    const XpResult r = m_record.Replace(Encode(contents));
    if (r == XP_OK)
        m_contents = contents;
    return r;
}

void VfImportRunRecord::End()
{
    m_record.Remove();
    m_contents = Contents();
}

namespace {

// What the live runs name: none of it is touched for a dead run.
struct LiveNames
{
    std::set<std::string> folders;
    std::set<std::string> contentLists;
};

// A live run's record read by name: it is always replaced whole, so what
// is read is one of its versions.
void AddLiveRecord(const std::string& path, LiveNames* live)
{
    std::string bytes;
    VfImportRunRecord::Contents contents;
    if (XpReadSmallFile(path, kMaxRecordBytes, &bytes) != XP_OK || !VfImportRunRecord::Decode(bytes, &contents))
        return;
    for (const std::string& named : FoldersNamed(contents))
        live->folders.insert(named);
    if (!contents.contentList.empty())
        live->contentLists.insert(contents.contentList);
}

// Takes every record of `folder` but `own` whose writer is dead into
// `dead` (when given) and gathers what the others name into `live`.
// Malformed dead records are deleted at once; answers how many.
size_t ScanRecords(const std::string& folder, const std::string& own, std::vector<std::unique_ptr<DeadRecord>>* dead,
                   LiveNames* live)
{
    size_t deleted = 0;
    for (const std::string& name : XpListRecordNames(folder, kExtension, kMaxRecordsPerCall)) {
        const std::string path = folder + "/" + name;
        if (path == own)
            continue;
        auto record = std::make_unique<DeadRecord>();
        const XpResult taken = record->file.Take(path);
        // Held, or replaced by its live writer between the open and the
        // look at the name: either way a live run's.  A record that is gone
        // by now reads as nothing.
        if (taken == XP_E_TRY_LOCK || taken == XP_E_NOT_FOUND) {
            AddLiveRecord(path, live);
            continue;
        }
        if (taken != XP_OK)
            continue;
        if (!dead) {
            record->file.Release();
            continue;
        }
        std::string bytes;
        if (record->file.Read(kMaxRecordBytes, &bytes) != XP_OK || !VfImportRunRecord::Decode(bytes, &record->contents)) {
            // Nothing it says is trusted, not even a path to clean.
            if (record->file.Remove() == XP_OK)
                ++deleted;
            continue;
        }
        dead->push_back(std::move(record));
    }
    return deleted;
}

} // namespace

bool VfImportRunRecord::IsFolderNamedByAnotherLiveRun(const XpString& datedFolder) const
{
    const std::string folder = RunsFolder(false);
    if (folder.empty())
        return false;
    LiveNames live;
    ScanRecords(folder, m_record.Path(), nullptr, &live);
    return live.folders.count(XpWithoutTrailingSlashes(XpNativePath(datedFolder))) != 0;
}

size_t VfImportRunRecord::CleanDeadRuns()
{
    const std::string folder = RunsFolder(false);
    if (folder.empty())
        return 0;
    // Records whose writer died before naming them.
    XpRemoveStaleTemporariesIn(folder, kMaxRecordsPerCall);

    std::vector<std::unique_ptr<DeadRecord>> dead;
    LiveNames live;
    size_t deleted = ScanRecords(folder, std::string(), &dead, &live);

    VolumeReadiness volumes;
    for (const std::unique_ptr<DeadRecord>& record : dead) {
        const Contents& contents = record->contents;
        bool later = !contents.datedFolder.empty() && !volumes.IsReady(contents.volumeRoot);
        for (const std::string& named : FoldersNamed(contents))
            later = later || live.folders.count(named) != 0;
        if (later) {
            record->file.Release();
            continue;
        }
        // A list path used again by a live run (a caller's list, or a name
        // the dead run chose but never made) is that run's list: the rest of
        // the record is cleaned and the record goes.
        const bool listIsLive = !contents.contentList.empty() && live.contentLists.count(contents.contentList) != 0;
        CleanAfter(contents, listIsLive);
        if (record->file.Remove() == XP_OK)
            ++deleted;
    }
    return deleted;
}
