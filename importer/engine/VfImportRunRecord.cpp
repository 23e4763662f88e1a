#include "importer/engine/VfImportRunRecord.h"

#include "media/dcf/XpDCFObj.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpScopedFd.h"
#include "platform/files/XpTempFile.h"
#include "platform/folders/XpSpecialFolder.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/suite/XpSuiteLocations.h"
#include "platform/volumes/XpVolume.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr std::string_view kMagic{"LMRRUN2\n", 8};
constexpr size_t kFieldCount = 6;
// The form records had before they named a mark.
constexpr std::string_view kEarlierMagic{"LMRRUN1\n", 8};
constexpr size_t kEarlierFieldCount = 4;
constexpr const char kExtension[] = ".run";
// A path the kernel accepts is shorter than PATH_MAX.
constexpr size_t kMaxPathBytes = 4095;
// Six fields and the magic fit with room to spare; anything longer is
// damage, and reading it whole would let one file cost any amount of memory.
constexpr size_t kMaxRecordBytes = 65536;
// Records looked at per call: a folder flooded with records cannot hold up
// a run; the next run takes the rest.
constexpr size_t kMaxRecordsPerCall = 256;
// A list is replaced once per run: a few temporaries are all a kill leaves.
constexpr size_t kListTemporariesPerRecord = 16;
// A history is saved once per run.
constexpr size_t kHistoryTemporariesPerCall = 16;
// The mark: a fixed prefix and 32 random hex digits.  Hidden, and unlike
// the temporaries' form, so no cleanup of copies takes it for one.
constexpr std::string_view kMarkPrefix = ".lumaroo-run-";
constexpr size_t kMarkRandomBytes = 16;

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

std::string LastName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string NewMarkName()
{
    const std::string random = XpRandomHex(kMarkRandomBytes);
    return random.empty() ? random : std::string(kMarkPrefix) + random;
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
    return IsCleanAbsolute(c.highestLevel) && c.highestLevel != "/" &&
           XpNativeIsSameOrBelow(c.datedFolder, c.highestLevel);
}

// `count` NUL-ended fields and nothing after them.
bool SplitFields(std::string_view bytes, size_t count, std::vector<std::string>* fields)
{
    fields->clear();
    for (size_t i = 0; i < count; ++i) {
        const size_t end = bytes.find('\0');
        if (end == std::string_view::npos || end > kMaxPathBytes)
            return false;
        fields->emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    return bytes.empty();
}

bool DecodeFields(std::string_view bytes, VfImportRunRecord::Contents* contents)
{
    std::vector<std::string> fields;
    if (bytes.substr(0, kMagic.size()) == kMagic) {
        if (!SplitFields(bytes.substr(kMagic.size()), kFieldCount, &fields) ||
            (!fields[0].empty() && !fields[1].empty()))
            return false;
        contents->callersList = !fields[1].empty();
        contents->contentList = contents->callersList ? fields[1] : fields[0];
        contents->volumeRoot = fields[2];
        contents->datedFolder = fields[3];
        contents->highestLevel = fields[4];
        contents->mark = fields[5];
        // A folder is named only with its mark.
        return contents->datedFolder.empty() ? contents->mark.empty()
                                             : VfImportRunRecord::IsMarkName(contents->mark);
    }
    if (bytes.substr(0, kEarlierMagic.size()) == kEarlierMagic) {
        if (!SplitFields(bytes.substr(kEarlierMagic.size()), kEarlierFieldCount, &fields))
            return false;
        *contents = {fields[0], fields[1], fields[2], fields[3], std::string(), false};
        return true;
    }
    return false;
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

// The folder that holds the lists runs make, as records name it (resolved);
// empty when it does not exist.
std::string RunListFolder()
{
    return XpWithoutTrailingSlashes(ResolvePathNative(XpNativePath(GetImportDataFolder())));
}

// A list the dead run made itself: in the import-data folder, under its
// name form.  A caller's list, wherever it is, is the caller's.
void CleanList(const VfImportRunRecord::Contents& contents, const std::string& listFolder)
{
    if (contents.contentList.empty() || contents.callersList || listFolder.empty() ||
        XpNativeFolderOf(contents.contentList) != listFolder)
        return;
    const std::string name = LastName(contents.contentList);
    XpFolderHandle folder;
    if (!IsImportDataFileName(XpPathFromNative(name)) || folder.Open(listFolder) != XP_OK)
        return;
    // A replacement of the list cut short by the kill stays beside it under
    // the temporary form; its lock tells a live writer's from a dead one's.
    XpRemoveStaleTemporariesOf(folder, name, kListTemporariesPerRecord);
    folder.RemoveIfEmptyRegularFile(name);
}

// Only a dated folder that holds the record's mark is the run's: from there
// on, everything is done through that folder and the ones found above it.
void CleanFolders(const VfImportRunRecord::Contents& contents)
{
    XpFolderHandle folder;
    if (contents.mark.empty() || folder.Open(contents.datedFolder) != XP_OK || !folder.HasRegularFile(contents.mark))
        return;
    XpDCFObj::RemoveCopyLeftovers(folder);
    // The mark goes last but for the folders: a kill before this point
    // leaves the proof for the next run.
    if (folder.RemoveFile(contents.mark) != XP_OK)
        return;
    // A folder that keeps entries keeps every folder above it; a level that
    // is no longer the folder below's parent under its recorded name is
    // not the run's.
    for (const std::string& level : FoldersMade(contents)) {
        XpFolderHandle parent;
        if (folder.OpenParent(&parent) != XP_OK || !parent.RemoveEmptyFolder(LastName(level), folder))
            return;
        folder = std::move(parent);
    }
}

} // namespace

VfImportRunRecord::~VfImportRunRecord()
{
    End();
}

bool VfImportRunRecord::IsMarkName(const std::string& name)
{
    if (name.size() != kMarkPrefix.size() + 2 * kMarkRandomBytes || name.compare(0, kMarkPrefix.size(), kMarkPrefix) != 0)
        return false;
    return name.find_first_not_of("0123456789abcdef", kMarkPrefix.size()) == std::string::npos;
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
    const std::string none;
    std::string bytes(kMagic);
    for (const std::string* field :
         {contents.callersList ? &none : &contents.contentList, contents.callersList ? &contents.contentList : &none,
          &contents.volumeRoot, &contents.datedFolder, &contents.highestLevel, &contents.mark}) {
        bytes += *field;
        bytes.push_back('\0');
    }
    return bytes;
}

bool VfImportRunRecord::Decode(std::string_view bytes, Contents* contents)
{
    Contents decoded;
    if (bytes.size() > kMaxRecordBytes || !DecodeFields(bytes, &decoded))
        return false;
    if (!decoded.contentList.empty() && !IsCleanAbsolute(decoded.contentList))
        return false;
    if (!ValidFolders(decoded))
        return false;
    *contents = std::move(decoded);
    return true;
}

XpResult VfImportRunRecord::Begin(const XpString& contentListPath, bool callersList)
{
    End();
    const std::string folder = RunsFolder(true);
    if (folder.empty())
        return XP_OK;
    Contents contents;
    contents.contentList = RecordedListPath(XpNativePath(contentListPath));
    contents.callersList = callersList && !contents.contentList.empty();
    const XpResult r = m_record.Create(folder, kExtension, Encode(contents));
    if (m_record.IsHeld())
        m_contents = contents;
    return r;
}

XpResult VfImportRunRecord::AddFolders(const XpString& datedFolder, const XpString& highestLevelAboutToCreate)
{
    if (!m_record.IsHeld())
        return XP_OK;
    m_foldersAdded = ReplaceFolders(datedFolder, highestLevelAboutToCreate);
    return m_foldersAdded;
}

XpResult VfImportRunRecord::ReplaceFolders(const XpString& datedFolder, const XpString& highestLevelAboutToCreate)
{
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
    // One mark name for the run, whichever folder it settles on.
    if (contents.mark.empty())
        contents.mark = NewMarkName();
    if (contents.mark.empty())
        return XP_E_FAIL;
    UnmarkDatedFolder();
    const XpResult r = m_record.Replace(Encode(contents));
    if (r == XP_OK)
        m_contents = contents;
    return r;
}

XpResult VfImportRunRecord::MarkDatedFolder()
{
    if (!m_record.IsHeld() || m_contents.mark.empty())
        return XP_OK;
    // The folder the record still names may be another live run's.
    if (XpFailed(m_foldersAdded))
        return m_foldersAdded;
    UnmarkDatedFolder();
    XpFolderHandle folder;
    XP_RETURN_IF_FAILED(folder.Open(m_contents.datedFolder));
    const XpResult made = folder.CreateEmptyFile(m_contents.mark);
    // Made but perhaps not durable (the flush failed): it still goes at
    // the end.
    if (folder.HasRegularFile(m_contents.mark))
        m_marked = std::move(folder);
    return made;
}

void VfImportRunRecord::UnmarkDatedFolder()
{
    if (!m_marked.IsOpen())
        return;
    // A mark that cannot go stays for the cleanup after this run's record,
    // which is gone by then: it is an empty hidden file the user may remove.
    XpIgnoreResult(m_marked.RemoveFile(m_contents.mark));
    m_marked.Close();
}

void VfImportRunRecord::End()
{
    // The mark first: a record without its mark acts on no folder.
    UnmarkDatedFolder();
    m_record.Remove();
    m_contents = Contents();
    m_foldersAdded = XP_OK;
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
// `dead` (when given; entries named like records that are not files then
// go as themselves) and gathers what the others name into `live`.
// Malformed dead records are deleted at once; answers how many.
size_t ScanRecords(const std::string& folder, const std::string& own, std::vector<std::unique_ptr<DeadRecord>>* dead,
                   LiveNames* live)
{
    size_t deleted = 0;
    XpVisitRecords(folder, kExtension, kMaxRecordsPerCall, dead != nullptr, [&](const std::string& name) {
        const std::string path = folder + "/" + name;
        if (path == own)
            return false;
        auto record = std::make_unique<DeadRecord>();
        const XpResult taken = record->file.Take(path);
        // Held, or replaced by its live writer between the open and the
        // look at the name: either way a live run's.  A record that is gone
        // by now reads as nothing.
        if (taken == XP_E_TRY_LOCK || taken == XP_E_NOT_FOUND) {
            AddLiveRecord(path, live);
            return true;
        }
        // One that cannot be opened (another user's) is not looked at, and
        // does not hold up the others.
        if (taken != XP_OK)
            return false;
        if (!dead) {
            record->file.Release();
            return true;
        }
        std::string bytes;
        if (record->file.Read(kMaxRecordBytes, &bytes) != XP_OK || !VfImportRunRecord::Decode(bytes, &record->contents)) {
            // Nothing it says is trusted, not even a path to clean.
            if (record->file.Remove() == XP_OK)
                ++deleted;
            return true;
        }
        dead->push_back(std::move(record));
        return true;
    });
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
    {
        // Records whose writer died before naming them, and the histories'
        // replacements that a kill cut short (they are saved beside the
        // records' folder).
        XpFolderHandle runs;
        if (runs.Open(folder) == XP_OK)
            XpRemoveStaleTemporariesIn(runs, kMaxRecordsPerCall);
        XpFolderHandle histories;
        if (histories.Open(XpNativeFolderOf(folder)) == XP_OK)
            XpRemoveStaleTemporariesOf(histories, std::string(), kHistoryTemporariesPerCall);
    }

    std::vector<std::unique_ptr<DeadRecord>> dead;
    LiveNames live;
    size_t deleted = ScanRecords(folder, std::string(), &dead, &live);

    VolumeReadiness volumes;
    const std::string listFolder = dead.empty() ? std::string() : RunListFolder();
    for (const std::unique_ptr<DeadRecord>& record : dead) {
        const Contents& contents = record->contents;
        // Only a folder the record may act on makes it wait.
        bool later = !contents.mark.empty() && !volumes.IsReady(contents.volumeRoot);
        for (const std::string& named : FoldersNamed(contents))
            later = later || (!contents.mark.empty() && live.folders.count(named) != 0);
        if (later) {
            record->file.Release();
            continue;
        }
        CleanFolders(contents);
        // A list path used again by a live run (a name the dead run chose
        // but never made) is that run's list: the rest of the record is
        // cleaned and the record goes.
        if (live.contentLists.count(contents.contentList) == 0)
            CleanList(contents, listFolder);
        if (record->file.Remove() == XP_OK)
            ++deleted;
    }
    return deleted;
}
