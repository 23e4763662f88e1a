#include "importer/engine/VfDCFImportTaskManager.h"

#include "importer/engine/VfContentList.h"
#include "importer/engine/VfDCFImportConfig.h"
#include "importer/framework/XfApplication.h"
#include "importer/framework/XfNotification.h"
#include "importer/framework/XfNotificationWithPrompt.h"
#include "importer/framework/XfView.h"
#include "media/dcf/XpDCFDir.h"
#include "platform/files/XpFile.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/suite/XpSuiteLocations.h"
#include "platform/system/XpProgress.h"
#include "platform/system/XpTestStall.h"
#include "platform/thread/XpThread.h"
#include "platform/volumes/XpVolume.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace {

// The smallest weight of a step: tiny files still move the bar.
constexpr double kMinimumWeight = 4096.0;
// Deleting a file costs about a ninth of copying it.
constexpr double kDeletionShare = 0.1111111111111111;
// The reply of the removal question that deletes.
constexpr int kReplyOk = 1;
// How long the question is waited for between two looks at a stop.
constexpr int kQuestionSliceSeconds = 1;
// Dated folder names tried when live runs hold the ones before; past these
// the run shares the folder it has, without cleaning it.
constexpr int kDatedFolderChoices = 1000;

// Kept in the native form, which is what names the file, at a quarter of
// the wide form's room; an ASCII letter is one byte of it.
std::string Folded(const XpString& text)
{
    std::string folded = XpNativePath(text);
    for (char& ch : folded) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return folded;
}

bool HasExtension(const XpString& path, const wchar_t* extension)
{
    return GetExtension(path).CompareNoCase(extension) == 0;
}

XpSharedPtr<XfObject> SenderFor(void* manager)
{
    return XpSharedPtr<XfObject>(new XfPointer(manager, false));
}

void PostInternal(void* manager, int id, const XpSharedPtr<XfObject>& data)
{
    XfPostNotification(XpSharedPtr<XfNotification>(
        new XfNotificationInternal(XpSharedPtr<XfDocument>(), SenderFor(manager), id, data, false, true)));
}

// The AVF_INFO index files of a card whose recordings a camera keeps an
// index of: with all three there, the sources stay.
bool HasAvfIndex(const XpString& root)
{
    const XpString folder = JoinPath(root, XpString(L"AVF_INFO"));
    for (const wchar_t* name : {L"AVIN0001.INP", L"AVIN0001.INT", L"AVIN0001.BNP"}) {
        if (!FileExists(JoinPath(folder, XpString(name))))
            return false;
    }
    return true;
}

// The highest missing level of the dated folder: every folder the run makes
// is flushed with the copies.
XpString FirstMissingLevel(const XpString& datedFolder)
{
    XpString firstMissing;
    for (std::string level = XpWithoutTrailingSlashes(XpNativePath(datedFolder));
         !level.empty() && !IsDirectory(XpPathFromNative(level)); level = XpNativeFolderOf(level)) {
        firstMissing = XpPathFromNative(level);
        if (XpNativeFolderOf(level) == level)
            break;
    }
    return firstMissing;
}

// "<name>(n)" for the name of `folder` without a "(digits)" of its own.
XpString NumberedSibling(const XpString& folder, int number)
{
    const std::string native = XpWithoutTrailingSlashes(XpNativePath(folder));
    std::string base = native.substr(native.rfind('/') + 1);
    if (base.size() > 2 && base.back() == ')') {
        const size_t open = base.rfind('(');
        const bool digits = open != std::string::npos && open + 2 < base.size() &&
                            base.find_first_not_of("0123456789", open + 1) == base.size() - 1;
        if (digits)
            base.erase(open);
    }
    const std::string parent = XpNativeFolderOf(native);
    return XpPathFromNative((parent == "/" ? parent : parent + "/") + base + "(" + std::to_string(number) + ")");
}

// A folder named like a photo takes up its number in the DCF folder, but it
// is no photo: as a link or a FIFO, which the walk never hands out, it is
// not copied, recorded or deleted.  The object goes on without it; null
// when the object held nothing else.
XpSharedPtr<XpDCFObj> FilesOf(const XpSharedPtr<XpDCFObj>& object)
{
    bool folders = false;
    for (size_t i = 0; i < object->GetFileCount() && !folders; ++i)
        folders = object->GetFile(i)->IsDir();
    if (!folders)
        return object;
    XpSharedPtr<XpDCFObj> files(new XpDCFObj);
    for (size_t i = 0; i < object->GetFileCount(); ++i) {
        if (!object->GetFile(i)->IsDir())
            // Adding a file to an object cannot fail.
            XpIgnoreResult(files->AddFile(object->GetFile(i)));
    }
    return files->GetFileCount() != 0 ? files : XpSharedPtr<XpDCFObj>();
}

} // namespace

const XpString* FindStringNoCase(const XpString* first, const XpString* last, const XpString& text)
{
    for (; first != last; ++first) {
        if (first->CompareNoCase(text.GetString()) == 0)
            return first;
    }
    return last;
}

bool AllFilesListed(const XpSharedPtr<XpDCFObj>& object, const std::vector<XpString>* list)
{
    if (!object || !list || XpFailed(object->BeginEnum(XP_ENUM_ALL, XpString())))
        return false;
    bool listed = true;
    for (XpSharedPtr<XpAbstractFSObj> file = object->Next(); file && listed; file = object->Next()) {
        const XpString* end = list->data() + list->size();
        listed = FindStringNoCase(list->data(), end, file->GetPath()) != end;
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(object->EndEnum());
    return listed;
}

double DeletionWeight(const XpString& path)
{
    XpFile file(path);
    const int64_t size = file.GetSize();
    return std::max(static_cast<double>(size), kMinimumWeight) * kDeletionShare;
}

void VfDCFImportTaskManager::ScheduledPaths::Add(const XpString& path)
{
    m_paths.insert(Folded(path));
}

bool VfDCFImportTaskManager::ScheduledPaths::Contains(const XpString& path) const
{
    return m_paths.count(Folded(path)) != 0;
}

bool VfDCFImportTaskManager::ScheduledPaths::ContainsAll(XpDCFObj* object) const
{
    if (!object || XpFailed(object->BeginEnum(XP_ENUM_ALL, XpString())))
        return false;
    bool listed = true;
    for (XpSharedPtr<XpAbstractFSObj> file = object->Next(); file && listed; file = object->Next())
        listed = Contains(file->GetPath());
    // Ending a walk only releases its handle.
    XpIgnoreResult(object->EndEnum());
    return listed;
}

VfDCFImportTaskManager::VfDCFImportTaskManager() = default;

VfDCFImportTaskManager::~VfDCFImportTaskManager()
{
    if (m_thread)
        XpThread::Join(m_thread);
    m_thread = nullptr;
    // A destructor cannot report; a list that stays is a plain empty file.
    XpIgnoreResult(DeleteEmptyContentList());
}

bool VfDCFImportTaskManager::IsCancelled() const
{
    return IsCancelRequested() || (m_view && m_view->IsCancelled());
}

void VfDCFImportTaskManager::ClearTasks()
{
    while (!m_queue.empty())
        m_queue.pop_front();
}

int64_t VfDCFImportTaskManager::CountAllFiles() const
{
    const std::deque<XpSharedPtr<VfDCFImportTask>> queue = m_queue;
    int64_t count = 0;
    for (const XpSharedPtr<VfDCFImportTask>& task : queue) {
        if (task)
            count += task->CountFiles();
    }
    return count;
}

XpResult VfDCFImportTaskManager::PrepareFromPath(const XpString& sourcePath, const XpString& destRoot,
                                                 const XpString& subfolderName, XfViewProgress* view, bool rollbackOnCancel, bool launchBrowser)
{
    return PrepareFromFolder(XpMakeShared<XpDir>(sourcePath), destRoot, subfolderName, view, rollbackOnCancel,
                             launchBrowser);
}

XpResult VfDCFImportTaskManager::PrepareFromFolder(const XpSharedPtr<XpDir>& source, const XpString& destRoot,
                                                   const XpString& subfolderName, XfViewProgress* view, bool rollbackOnCancel, bool launchBrowser)
{
    VfDCFImportConfig config;
    config.SetSourceFolder(source);
    config.SetDestDir(destRoot);
    config.SetSubfolderName(subfolderName);
    config.SetRollbackOnCancel(rollbackOnCancel);
    config.SetLaunchBrowser(launchBrowser);
    config.SetAutomaticImport(false);
    config.SetDifferantialImport(false);
    config.SetRemoveAfterImport(false);
    return Prepare(&config, view);
}

void VfDCFImportTaskManager::RecordSource(const XpSharedPtr<XpDir>& source, const VfDCFImportConfig& config)
{
    const XpString sourcePath = source ? source->GetPath() : XpString();
    m_sourceRoot = GetPathRoot(sourcePath);
    m_sourceVolumeId = XpString();
    m_volumeRootNative.clear();
    m_excludedRoot.clear();
    if (!m_sourceRoot.IsEmpty())
        m_volumeRootNative = XpWithoutTrailingSlashes(ResolvePathNative(XpNativePath(m_sourceRoot)));
    if (!config.GetDestDir().IsEmpty())
        m_excludedRoot = XpWithoutTrailingSlashes(ResolvePathNative(XpNativePath(config.GetDestDir())));
}

XpResult VfDCFImportTaskManager::Prepare(VfDCFImportConfig* config, XfViewProgress* view)
{
    if (!config)
        return XP_E_INVALID_ARG;
    m_destinationFolder = config->GetDestinationFolder();
    const XpSharedPtr<XpDir> source = config->GetSourceFolder();
    RecordSource(source, *config);
    const XpString sourcePath = source ? source->GetPath() : XpString();

    XpVolume volume(m_sourceRoot);
    const XpMediaKind mediaKind = volume.GetMediaKind();
    m_removeSources = mediaKind != XP_MEDIA_DEVICE && config->GetRemoveAfterImport();
    if (m_removeSources && mediaKind == XP_MEDIA_MEMORY_CARD && HasAvfIndex(m_sourceRoot))
        m_removeSources = false;
    m_differential = config->GetDifferantialImport();
    m_callersContentList = config->HasContentListPath();
    // The record names a list of the run's own before the list exists, so
    // that a kill in between leaves nothing no record names.  Without a
    // record the run goes on; only a kill's leftovers would stay.
    m_contentListPath = config->GetContentListPath(
        [this](const XpString& list) { XpIgnoreResult(m_runRecord.Begin(list, false)); });
    if (m_callersContentList)
        XpIgnoreResult(m_runRecord.Begin(m_contentListPath, true));
    m_launchBrowser = config->GetLaunchBrowser();
    m_automatic = config->GetAutomaticImport();
    m_view = view;
    m_result.store(XP_OK, std::memory_order_release);
    m_completed.store(false, std::memory_order_release);
    m_rollbackOnCancel = config->GetRollbackOnCancel();
    m_fileTypes = config->GetFileTypes();
    m_importNonDCFFiles = config->GetImportNonDCFFiles();

    // A run nobody watches takes only a camera card's own pictures: a fixed
    // or network volume named on a command line keeps every other file, and
    // nothing on it is deleted.
    if (m_automatic && (!volume.IsRemovable() || volume.IsRemote() || !HasDCFRoot(sourcePath))) {
        m_importNonDCFFiles = false;
        m_removeSources = false;
    }
    // The card as it is now bounds every later deletion: a folder swapped
    // for a link after the copies cannot lead it elsewhere.
    if (m_removeSources)
        // Without an anchor every source is kept: the deletion reaches nothing.
        XpIgnoreResult(m_deletion.Anchor(m_sourceRoot, sourcePath));

    // A history of its own per preparation: records of an earlier
    // preparation would be saved twice.
    m_history = VfDCFImportHistory();
    if (m_differential) {
        m_sourceVolumeId = XpVolume(sourcePath).GetVolumeId();
        m_history = VfDCFImportHistory(m_sourceVolumeId);
        // A missing or damaged history imports what it does not know; an unreadable one keeps the sources at the save.
        // A stop ends the load: a damaged history may take long to read.
        XpIgnoreResult(m_history.Load(&m_stopRequest));
    }

    ClearTasks();
    // Asked to end: the card is not read, and Start finds nothing to do.
    if (IsStopRequested())
        return XP_OK;
    std::vector<XfViewStep> steps;
    ScheduledPaths scheduled;
    ScheduledPaths* list = m_importNonDCFFiles ? &scheduled : nullptr;
    if (source) {
        const VfDCFImportHistory::Walk walk(m_history);
        for (int kind : {XP_DCF_ROOT_DCIM, XP_DCF_ROOT_MP_ROOT, XP_DCF_ROOT_FXVEXA})
            // A DCF root that cannot be scanned adds nothing to the run.
            XpIgnoreResult(AddDCFTasks(FindDCFRoot(source.Get(), kind), m_destinationFolder, steps, list));
        if (m_importNonDCFFiles)
            // A folder that cannot be walked adds nothing to the run.
            XpIgnoreResult(AddNormalFileTasks(source, m_destinationFolder, steps, list));
    }

    if (!m_queue.empty() && view) {
        if (m_removeSources) {
            std::vector<PathList> objects;
            for (const XpSharedPtr<VfDCFImportTask>& task : m_queue) {
                PathList deletable;
                if (XpSucceeded(task->GetDeletableFiles(deletable)))
                    objects.push_back(std::move(deletable));
            }
            for (const XpString& path : VfSourceDeletion::DeletableOnce(objects))
                steps.push_back({0, 0, DeletionWeight(path)});
        }
        view->SetSteps(steps.data(), static_cast<int>(steps.size()));
    }
    return XP_OK;
}

XpResult VfDCFImportTaskManager::AddDCFTasks(const XpSharedPtr<XpDCFRootDir>& root,
                                             const XpString& destinationFolder, std::vector<XfViewStep>& steps, ScheduledPaths* list)
{
    if (!root)
        return XP_E_INVALID_ARG;
    const XpResult begun = root->BeginObjectScan();
    if (XpFailed(begun))
        return begun;
    // The companions' volume, resolved and opened once for the objects of
    // a folder.
    XpString folder;
    std::unique_ptr<XpPlainFileFinder> companions;
    for (XpSharedPtr<XpDCFObj> found = root->NextObject(); found; found = root->NextObject()) {
        // A walk that finds objects is a run that moves, however long the card.
        XpProgress::Step();
        XpTestStall::At(XpStallPoint::Walk);
        const XpSharedPtr<XpDCFObj> object = FilesOf(found);
        if (!object)
            continue;
        const XpSharedPtr<XpAbstractFSObj> asEntry = XpStaticPointerCast<XpAbstractFSObj>(object);
        if (m_differential && m_history.IsDCFObjImported(asEntry))
            continue;
        if (list && list->ContainsAll(object.Get()))
            continue;
        const XpString objectFolder = object->GetFolder();
        if (!companions || objectFolder != folder) {
            folder = objectFolder;
            companions = std::make_unique<XpPlainFileFinder>(GetPathRoot(folder));
        }
        // A companion that is not there is simply not part of the object.
        XpIgnoreResult(object->AddExtensionFiles(*companions));
        XpSharedPtr<VfDCFImportTask> task = NewDCFObjTask();
        task->SetSource(asEntry);
        task->SetDestDir(destinationFolder);
        m_queue.push_back(task);
        steps.push_back({0, 0, std::max(static_cast<double>(object->GetSize()), kMinimumWeight)});
        if (list) {
            PathList paths;
            // A task without a source lists nothing.
            XpIgnoreResult(task->GetSourceFiles(paths));
            for (const XpString& path : paths)
                list->Add(path);
        }
    }
    return root->EndObjectScan();
}

bool VfDCFImportTaskManager::IsExcludedFolder(const XpString& path) const
{
    const std::string native = XpWithoutTrailingSlashes(ResolvePathNative(XpNativePath(path)));
    if (XpNativeIsSameOrBelow(native, m_excludedRoot))
        return true;
    if (m_volumeRootNative.empty() || XpNativeFolderOf(native) != m_volumeRootNative)
        return false;
    const std::string name = native.substr(native.rfind('/') + 1);
    return name == ".Trash" || name.rfind(".Trash-", 0) == 0;
}

XpResult VfDCFImportTaskManager::AddNormalFileTasks(const XpSharedPtr<XpDir>& folder,
                                                    const XpString& destinationFolder, std::vector<XfViewStep>& steps, ScheduledPaths* list)
{
    if (!folder)
        return XP_E_INVALID_ARG;
    const XpResult begun = folder->BeginEnum(XP_ENUM_ALL, XpString());
    if (XpFailed(begun))
        return begun;
    XpResult walk = XP_OK;
    for (XpSharedPtr<XpAbstractFSObj> entry = folder->Next(); entry && XpSucceeded(walk); entry = folder->Next()) {
        XpProgress::Step();
        const XpString path = entry->GetPath();
        if (!entry->IsFile()) {
            if (!IsExcludedFolder(path))
                walk = AddNormalFileTasks(XpDynamicPointerCast<XpDir>(entry), destinationFolder, steps, list);
            continue;
        }
        if (list && list->Contains(path))
            continue;
        if (!m_fileTypes.empty() &&
            std::find(m_fileTypes.begin(), m_fileTypes.end(), XpFormatChecker::GetTypeByExtension(path)) ==
                m_fileTypes.end())
            continue;
        if (m_differential && m_history.IsDCFObjImported(entry))
            continue;
        XpSharedPtr<VfDCFImportTask> task(new VfDCFImportTaskNormalFile());
        task->SetSource(entry);
        task->SetDestDir(destinationFolder);
        m_queue.push_back(task);
        steps.push_back({0, 0, std::max(static_cast<double>(entry->GetSize()), kMinimumWeight)});
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(folder->EndEnum());
    return walk;
}

XpResult VfDCFImportTaskManager::Start()
{
    if (m_thread)
        return XP_E_FAIL;
    if (m_queue.empty()) {
        // Nothing to copy, perhaps because a killed run copied and deleted
        // everything: what that run left is still cleaned.
        VfImportRunRecord::CleanDeadRuns();
        return XP_E_FAIL;
    }
    m_thread = StartImportThread();
    // Without a thread no final notification would ever come: the caller
    // must hear that nothing runs.
    return m_thread ? XP_OK : XP_E_FAIL;
}

XpThread* VfDCFImportTaskManager::StartImportThread()
{
    return XpThread::Create(&VfDCFImportTaskManager::ImportThreadEntry, this);
}

XpSharedPtr<VfDCFImportTask> VfDCFImportTaskManager::NewDCFObjTask()
{
    return XpSharedPtr<VfDCFImportTask>(new VfDCFImportTaskDCFObj());
}

unsigned VfDCFImportTaskManager::ImportThreadEntry(void* manager)
{
    return static_cast<unsigned>(static_cast<VfDCFImportTaskManager*>(manager)->Run());
}

VfDCFImportTaskManager::PathList VfDCFImportTaskManager::FoldersToFlush(const XpString& firstMissing) const
{
    PathList folders;
    const std::string dated = XpWithoutTrailingSlashes(XpNativePath(m_destinationFolder));
    folders.push_back(XpPathFromNative(dated));
    std::string level = dated;
    const std::string top = firstMissing.IsEmpty() ? dated : XpWithoutTrailingSlashes(XpNativePath(firstMissing));
    while (level != top && level.size() > top.size()) {
        level = XpNativeFolderOf(level);
        folders.push_back(XpPathFromNative(level));
    }
    const std::string parent = XpNativeFolderOf(top);
    if (parent != top)
        folders.push_back(XpPathFromNative(parent));
    return folders;
}

XpResult VfDCFImportTaskManager::FlushFolders(const PathList& folders) const
{
    for (const XpString& folder : folders) {
        const XpResult result = XpFileOperation::FlushDirectory(folder);
        if (XpFailed(result))
            return result;
    }
    return XP_OK;
}

bool VfDCFImportTaskManager::CheckCopiesAndRecord(std::vector<Imported>* imported)
{
    bool allWhole = true;
    for (Imported& object : *imported) {
        object.whole = VfSourceDeletion::CopiesAreWhole(object.object);
        allWhole = allWhole && object.whole;
    }
    // Only what is in the destination is recorded: a record would make the
    // next differential import skip a photo that exists nowhere else.
    const VfDCFImportHistory::Walk walk(m_history);
    for (const Imported& object : *imported) {
        if (object.whole)
            // A record that cannot be made only costs a second import of the object.
            XpIgnoreResult(object.task->AddToHistory(&m_history));
    }
    return allWhole;
}

bool VfDCFImportTaskManager::IsDeletionDue(const std::vector<Imported>& imported,
                                           const std::vector<size_t>& failedEntries) const
{
    if (!m_removeSources)
        return false;
    for (size_t i = 0; i < imported.size(); ++i) {
        if (!imported[i].object.sources.empty() &&
            std::find(failedEntries.begin(), failedEntries.end(), i) == failedEntries.end())
            return true;
    }
    return false;
}

XpResult VfDCFImportTaskManager::DeleteSources(const std::vector<Imported>& imported,
                                               const std::vector<size_t>& failedEntries)
{
    std::vector<VfSourceDeletion::Object> objects;
    for (size_t i = 0; i < imported.size(); ++i) {
        if (std::find(failedEntries.begin(), failedEntries.end(), i) == failedEntries.end() &&
            !imported[i].object.sources.empty())
            objects.push_back(imported[i].object);
    }
    // A stop ends the deletion after the current file; nothing comes back.
    return m_deletion.Run(objects, this, &m_stopRequest);
}

bool VfDCFImportTaskManager::AskBeforeDeleting()
{
    if (IsStopRequested())
        return false;
    XpSharedPtr<XfNotification> question(
        new XfNotificationInformation(XpSharedPtr<XfDocument>(), SenderFor(this), XfIdDefault, XpSharedPtr<XfObject>()));
    XfPostNotification(question);
    // Waited for in slices, so that a stop while the question is open ends
    // the wait even when nobody answers.
    while (question->WaitForReply(kQuestionSliceSeconds) == XP_E_TIMEOUT) {
        if (IsStopRequested())
            return false;
    }
    return question->GetReply() == kReplyOk &&
           DecideRunEnd(VfRunPhase::Question, ReadState(false)) == VfRunEnd::Finish;
}

void VfDCFImportTaskManager::RollBack(const std::vector<Imported>& imported, bool createdNow)
{
    // A dated folder that this rollback removes was a usable folder: the
    // run's failure lies elsewhere.
    RecordDestination();
    for (const Imported& task : imported) {
        for (size_t i = 0; i < task.object.copies.size(); ++i) {
            // A name that is no longer the file this run made keeps what
            // another writer put there.
            const XpFileIdentity made = i < task.copyIds.size() ? task.copyIds[i] : XpFileIdentity();
            const XpResult removed = XpUnlinkIfSameFile(XpPathFromNative(task.object.copies[i]), made);
            if (XpFailed(removed) && removed != XP_E_FILE_INVALID)
                break;
        }
    }
    // The folder is empty only without its mark.
    m_runRecord.UnmarkDatedFolder();
    if (createdNow)
        // Undoing the run: a folder that stays is reported by the run's result.
        XpIgnoreResult(XpFileOperation::RemoveDirectory(m_destinationFolder, false, nullptr));
}

void VfDCFImportTaskManager::RecordDestination()
{
    if (m_destinationRecorded)
        return;
    m_destinationRecorded = true;
    m_destinationWasFolder.store(IsDirectory(m_destinationFolder), std::memory_order_release);
}

void VfDCFImportTaskManager::PostFinished()
{
    PostInternal(this, VfIdImportFinished, XpSharedPtr<XfObject>());
}

VfRunState VfDCFImportTaskManager::ReadState(bool failed) const
{
    VfRunState state;
    state.failed = failed;
    // The stop first: it sets the cancel after itself, so a stop seen here
    // is never taken for the user's Cancel.
    state.stopped = IsStopRequested();
    state.cancelled = state.stopped || IsCancelled();
    state.rollbackOnCancel = m_rollbackOnCancel;
    return state;
}

bool VfDCFImportTaskManager::ContentListRefused() const
{
    if (!m_callersContentList || m_contentListPath.IsEmpty())
        return false;
    struct stat st
    {};
    const std::string native = XpNativePath(m_contentListPath);
    // A dangling link is refused too: writing through it would create its
    // target wherever it points, a file the caller never named.
    return ::lstat(native.c_str(), &st) == 0 && !IsRegularFile(m_contentListPath);
}

bool VfDCFImportTaskManager::ClaimDatedFolder(XpString* firstMissing)
{
    // The record names the folder before the look at the others: of two
    // runs that choose one name at once, at least one sees the other's
    // record and moves on, so the check needs no repeat once the folder is
    // made.
    int number = 0;
    for (;;) {
        *firstMissing = FirstMissingLevel(m_destinationFolder);
        // Recorded before they exist: a kill in between leaves nothing unnamed.
        // Without a record the run goes on; only a kill's leftovers would stay.
        XpIgnoreResult(m_runRecord.AddFolders(m_destinationFolder, *firstMissing));
        if (!m_runRecord.IsFolderNamedByAnotherLiveRun(m_destinationFolder))
            return true;
        XpString next;
        while (next.IsEmpty() && ++number <= kDatedFolderChoices) {
            const XpString candidate = NumberedSibling(m_destinationFolder, number);
            if (!PathExists(candidate, nullptr) && !m_runRecord.IsFolderNamedByAnotherLiveRun(candidate))
                next = candidate;
        }
        if (next.IsEmpty())
            return false;
        m_destinationFolder = next;
        for (const XpSharedPtr<VfDCFImportTask>& task : m_queue)
            task->SetDestDir(m_destinationFolder);
    }
}

XpResult VfDCFImportTaskManager::MakeDatedFolder(bool* createdNow)
{
    const XpResult result = XpFileOperation::CreateDirectoryTree(m_destinationFolder);
    *createdNow = result == XP_OK;
    if (result == XP_E_EXISTS)
        return XP_OK;
    if (XpFailed(result))
        RecordDestination();
    return result;
}

XpResult VfDCFImportTaskManager::Run()
{
    m_ended.store(false, std::memory_order_release);
    m_destinationRecorded = false;
    m_destinationWasFolder.store(true, std::memory_order_release);
    const XpResult result = RunSteps();
    RecordDestination();
    // Only an empty list goes; one that stays is a plain empty file.
    XpIgnoreResult(DeleteEmptyContentList());
    m_runRecord.End();
    m_result.store(result, std::memory_order_release);
    m_completed.store(!IsCancelled(), std::memory_order_release);
    m_ended.store(true, std::memory_order_release);
    PostFinished();
    return result;
}

XpResult VfDCFImportTaskManager::RunSteps()
{
    // First, so that a run refused or failing at its folder still cleans;
    // before this run names or makes any folder, so that nothing the
    // cleaning removes is one this run counts on.
    VfImportRunRecord::CleanDeadRuns();
    if (ContentListRefused()) {
        // The run never reached the destination: it is not what failed.
        m_destinationRecorded = true;
        return XP_E_ACCESS_DENIED;
    }
    XpString firstMissing;
    const bool exclusive = ClaimDatedFolder(&firstMissing);
    bool createdNow = false;
    XpResult result = MakeDatedFolder(&createdNow);
    if (XpFailed(result))
        return result;
    // The mark proves the folder this run's to the cleanup after a kill.
    // Without one, what a kill leaves in it stays for the user.
    XpIgnoreResult(m_runRecord.MarkDatedFolder());
    // What copies of a killed run left in this folder goes before the first
    // copy, so no leftover is taken for a file of this run.  A folder that
    // a live run shares holds that run's reservations, unlocked between
    // their making and their writing: they are not leftovers.
    if (exclusive)
        XpDCFObj::RemoveCopyLeftovers(m_destinationFolder);

    std::vector<Imported> imported;
    // At most one per task, and no copy of them all as the list grows.
    imported.reserve(m_queue.size());
    VfRunEnd end = VfRunEnd::RollBack;
    result = CopyAll(&imported, &end);
    if (end == VfRunEnd::RollBack || imported.empty()) {
        RollBack(imported, createdNow);
        return result;
    }
    return Finish(imported, firstMissing);
}

XpResult VfDCFImportTaskManager::CopyAll(std::vector<Imported>* imported, VfRunEnd* end)
{
    // A batch of copies is written out to the disk together, made durable
    // with one flush where the file system allows it, and only then named.
    // The flush of one batch runs while the next is written; the flushed
    // batch is named once that write is over, so at most one batch flushes
    // while one is written.  The batch written last, and one that a cancel
    // or a failure cut short, waits with the one flushing for the run's
    // decision on the copies.  Everything that follows from a task waits
    // until its copies are durable and named.
    XpResult result = XP_OK;
    m_copiesKept.store(false, std::memory_order_release);
    CopyBatch first;
    CopyBatch second;
    CopyBatch* written = &first;
    CopyBatch* flushing = &second;
    while (!m_queue.empty() && !IsCancelled()) {
        result = WriteBatch(written);
        if (XpFailed(result) || m_queue.empty() || IsCancelled())
            break;
        result = NameBatch(flushing, imported);
        if (XpFailed(result)) {
            // Written after the failed flush began: a run that flushed
            // before writing on would never have written it.
            AbandonBatch(written);
            break;
        }
        StartFlush(written);
        std::swap(written, flushing);
    }
    // Read once: the waiting batches and the rest of the run follow the
    // same decision even when a cancel comes in between.
    VfRunState state = ReadState(XpFailed(result));
    *end = DecideRunEnd(VfRunPhase::Copies, state);
    if (*end == VfRunEnd::RollBack) {
        AbandonBatch(flushing);
        AbandonBatch(written);
        return result;
    }
    // A finished copy phase stays one: a stop from now on no longer cuts
    // the flushes.
    m_copiesKept.store(true, std::memory_order_release);
    for (CopyBatch* batch : {flushing, written}) {
        const XpResult completed = NameBatch(batch, imported);
        if (XpFailed(completed)) {
            AbandonBatch(written);
            state.failed = true;
            *end = DecideRunEnd(VfRunPhase::Copies, state);
            return completed;
        }
    }
    return result;
}

XpResult VfDCFImportTaskManager::WriteBatch(CopyBatch* batch)
{
    batch->tasks.clear();
    batch->files = 0;
    batch->bytes = 0;
    // Before the first write, so that a flush of the whole file system
    // answers for every write of the batch.  Ignored: a folder that cannot
    // be opened is flushed file by file.
    XpIgnoreResult(batch->sync.Open(XpNativePath(m_destinationFolder)));
    batch->begun = std::chrono::steady_clock::now();
    while (!m_queue.empty() && !IsCancelled()) {
        const XpSharedPtr<VfDCFImportTask> task = m_queue.front();
        const size_t files = size_t(std::max<int64_t>(task->CountFiles(), 0));
        if (!batch->tasks.empty() && batch->files + files > m_batchLimits.files)
            return XP_OK;
        const XpResult result = task->Begin(&m_cancelRequest);
        m_queue.pop_front();
        if (XpFailed(result))
            return result;
        batch->tasks.push_back(task);
        batch->files += files;
        batch->bytes += task->GetUnflushedBytes();
        if (batch->bytes >= m_batchLimits.bytes ||
            std::chrono::steady_clock::now() - batch->begun >= m_batchLimits.writing)
            return XP_OK;
    }
    return XP_OK;
}

VfDCFImportTaskManager::CopyBatch::~CopyBatch()
{
    WaitForFlush(this);
}

void VfDCFImportTaskManager::StartFlush(CopyBatch* batch)
{
    batch->owner = this;
    batch->flushed = XP_OK;
    batch->flusher = XpThread::Create(&VfDCFImportTaskManager::FlushThreadEntry, batch);
    if (!batch->flusher)
        // Without a thread the copies are still made durable, only without
        // the overlap.
        batch->flushed = FlushBatch(batch);
}

unsigned VfDCFImportTaskManager::FlushThreadEntry(void* data)
{
    CopyBatch* batch = static_cast<CopyBatch*>(data);
    batch->flushed = batch->owner->FlushBatch(batch);
    return static_cast<unsigned>(batch->flushed);
}

void VfDCFImportTaskManager::WaitForFlush(CopyBatch* batch)
{
    if (!batch->flusher)
        return;
    // The answer is the batch's own; the join only orders it before its
    // reading.
    XpThread::Join(batch->flusher);
    batch->flusher = nullptr;
}

XpResult VfDCFImportTaskManager::FinishFlush(CopyBatch* batch)
{
    if (batch->owner) {
        WaitForFlush(batch);
        batch->owner = nullptr;
        // A flush cut short may have read a stop that came just after the
        // copies were kept: the rest is flushed here, before any name.
        if (batch->flushed != XP_E_CANCELLED)
            return batch->flushed;
    }
    return FlushBatch(batch);
}

bool VfDCFImportTaskManager::IsFlushCut() const
{
    return !m_copiesKept.load(std::memory_order_acquire) &&
           DecideRunEnd(VfRunPhase::Copies, ReadState(false)) == VfRunEnd::RollBack;
}

XpResult VfDCFImportTaskManager::FlushBatch(CopyBatch* batch)
{
    XpTestStall::At(XpStallPoint::Flush);
    if (batch->sync.IsOpen() && ChooseDurability(batch->sync.Durability()) == XpDurability::WholeFileSystem) {
        const XpResult synced = batch->sync.Sync();
        if (XpFailed(synced))
            return synced;
        for (const XpSharedPtr<VfDCFImportTask>& task : batch->tasks)
            task->MarkDurable();
        return XP_OK;
    }
    // Issued after the batch's writes, whose write-out has run meanwhile.
    // A run that will roll its copies back ends between two objects: on a
    // slow destination the whole batch would outlast a signal's grace.
    for (const XpSharedPtr<VfDCFImportTask>& task : batch->tasks) {
        if (IsFlushCut())
            return XP_E_CANCELLED;
        const XpResult flushed = task->Flush();
        if (XpFailed(flushed))
            return flushed;
    }
    return XP_OK;
}

XpResult VfDCFImportTaskManager::NameBatch(CopyBatch* batch, std::vector<Imported>* imported)
{
    if (batch->tasks.empty()) {
        AbandonBatch(batch);
        return XP_OK;
    }
    XpResult result = FinishFlush(batch);
    size_t named = 0;
    while (XpSucceeded(result) && named < batch->tasks.size())
        result = CompleteTask(batch->tasks[named++], imported);
    // A task whose naming failed removed its own copies.
    batch->tasks.erase(batch->tasks.begin(), batch->tasks.begin() + std::ptrdiff_t(named));
    AbandonBatch(batch);
    return result;
}

void VfDCFImportTaskManager::AbandonBatch(CopyBatch* batch)
{
    // A flush still running owns the tasks until it ends.
    WaitForFlush(batch);
    batch->owner = nullptr;
    for (const XpSharedPtr<VfDCFImportTask>& task : batch->tasks)
        task->Abandon();
    batch->tasks.clear();
    batch->sync.Close();
}

XpResult VfDCFImportTaskManager::CompleteTask(const XpSharedPtr<VfDCFImportTask>& task,
                                              std::vector<Imported>* imported)
{
    const XpResult result = task->Complete();
    if (XpFailed(result))
        return result;
    Imported done;
    done.task = task;
    done.object = VfSourceDeletion::ObjectOf(*task);
    if (!m_removeSources) {
        done.object.sources.clear();
        done.object.identities.clear();
    }
    // The files the copies wrote and named: a rollback removes only these.
    task->GetImportedIdentities(done.copyIds);
    done.copyIds.resize(done.object.copies.size());
    // Posting the picture of an object answers 0.
    XpIgnoreResult(PostThumbnailFile(task->GetImportedFiles()));
    if (task->IsSourceReadOnly())
        m_protectedFiles.store(true, std::memory_order_release);
    // What follows needs only the facts taken above and the source's paths:
    // a run of many objects would otherwise hold every object until its end.
    task->ReleaseSource();
    imported->push_back(std::move(done));
    return XP_OK;
}

XpResult VfDCFImportTaskManager::Finish(std::vector<Imported>& imported, const XpString& firstMissing)
{
    // The copies are flushed one by one; their names, and the folders made
    // for them, become durable here, before anything points at them.
    XpResult result = FlushFolders(FoldersToFlush(firstMissing));
    if (XpFailed(result))
        return result;

    const bool allWhole = CheckCopiesAndRecord(&imported);
    std::vector<size_t> listed;
    for (size_t i = 0; i < imported.size(); ++i) {
        if (imported[i].whole)
            listed.push_back(i);
    }
    std::vector<size_t> failedLists;
    // Each entry's paths are made as it is written: the list never holds
    // every object's at once.
    result = VfContentList::WriteContentList(
        m_destinationFolder, m_contentListPath, m_callersContentList, listed.size(),
        [&](size_t entry) {
            PathList paths;
            for (const std::string& copy : imported[listed[entry]].object.copies)
                paths.push_back(XpPathFromNative(copy));
            return paths;
        },
        &failedLists);
    if (XpFailed(result))
        return result;
    // The entries that failed in the list keep their sources; an object the
    // list left out keeps every source of the run (below).
    std::vector<size_t> failedEntries;
    for (size_t entry : failedLists)
        failedEntries.push_back(listed[entry]);

    // The history outranks the removal: sources deleted while the history
    // does not know their copies would be taken for new on the next card.
    const XpResult saved = m_differential ? m_history.Save() : XP_OK;
    if (XpFailed(saved))
        return saved;
    if (!allWhole)
        return XP_E_NOT_FOUND;
    if (DecideRunEnd(VfRunPhase::AfterCopies, ReadState(false)) != VfRunEnd::Finish)
        return result;
    if (IsDeletionDue(imported, failedEntries))
        result = RemoveSources(imported, failedEntries, result);
    if (XpSucceeded(result) && !IsStopRequested())
        // A browser that cannot start costs the list file, not the run's result.
        XpIgnoreResult(LaunchBrowser());
    return result;
}

XpResult VfDCFImportTaskManager::RemoveSources(const std::vector<Imported>& imported,
                                               const std::vector<size_t>& failedEntries, XpResult result)
{
    if (!m_automatic && !AskBeforeDeleting()) {
        m_protectedFiles.store(false, std::memory_order_release);
        return result;
    }
    PostInternal(this, VfIdDeletingSources, XpSharedPtr<XfObject>());
    return DeleteSources(imported, failedEntries);
}

bool VfDCFImportTaskManager::OnProgress(double percent)
{
    XpSharedPtr<XfNotificationProgress> progress(
        new XfNotificationProgress(XpSharedPtr<XfDocument>(), SenderFor(this), XfIdDefault, XpSharedPtr<XfObject>()));
    progress->SetPercent(static_cast<int>(percent));
    XfPostNotification(XpStaticPointerCast<XfNotification>(progress));
    if (percent >= 100.0)
        PostInternal(this, XfIdDefault, XpSharedPtr<XfObject>());
    return IsCancelled();
}

XpResult VfDCFImportTaskManager::PostThumbnailFile(const PathList& paths)
{
    if (paths.empty())
        return XP_OK;
    const XpString* chosen = nullptr;
    for (const wchar_t* extension : {L".THM", L".JPG"}) {
        for (const XpString& path : paths) {
            if (!chosen && HasExtension(path, extension))
                chosen = &path;
        }
    }
    for (const XpString& path : paths) {
        for (const wchar_t* extension : {L".TIF", L".KPZ", L".KPX", L".KPQ"}) {
            if (!chosen && HasExtension(path, extension))
                chosen = &path;
        }
    }
    if (!chosen && XpFormatChecker::GetTypeByExtension(paths.front()) != XP_MEDIA_UNKNOWN)
        chosen = &paths.front();
    if (chosen)
        PostInternal(this, VfIdImportedFile, XpSharedPtr<XfObject>(new VfDCFImportedTnFile(*chosen)));
    return XP_OK;
}

XpString VfDCFImportTaskManager::GetBrowserExePath()
{
    return ::GetBrowserExePath();
}

XpResult VfDCFImportTaskManager::LaunchBrowser()
{
    if (!m_launchBrowser)
        return XP_OK;
    XpString arguments;
    arguments.Format(L"/i \"%s\"", m_contentListPath);
    const XpResult result = RunProgram(GetBrowserExePath(), arguments, nullptr, nullptr);
    if (XpFailed(result) && IsRegularFile(m_contentListPath))
        // The start's failure is the answer; a list that stays is harmless.
        XpIgnoreResult(XpFileOperation::Delete(m_contentListPath, false));
    return result;
}

XpResult VfDCFImportTaskManager::DeleteEmptyContentList()
{
    // A device or a pipe reads as empty: only a regular file is a list.
    if (m_contentListPath.IsEmpty() || !IsRegularFile(m_contentListPath) ||
        GetFileSizeByPath(m_contentListPath.GetString()) != 0)
        return XP_E_NO_OBJECT;
    return XpFileOperation::DeleteFile(m_contentListPath, false, false, nullptr);
}

XpResult VfDCFImportTaskManager::WriteContentList(const std::vector<PathList>& imported, std::vector<size_t>* failed)
{
    return VfContentList::WriteContentList(m_destinationFolder, m_contentListPath, m_callersContentList, imported,
                                           failed);
}

XpResult VfDCFImportTaskManager::FillContentEntry(const PathList& paths, XpIniElement* element)
{
    return VfContentList::FillContentEntry(paths, element);
}

XpSharedPtr<XpDCFObj> VfDCFImportTaskManager::MakeObjectFromPaths(const PathList& paths)
{
    return VfContentList::MakeObjectFromPaths(paths);
}

XpResult VfDCFImportTaskManager::FillObjectProperties(XpDCFObj* object, XpIniElement* element)
{
    return VfContentList::FillObjectProperties(object, element);
}

XpResult VfDCFImportTaskManager::FillExifProperties(XpDCFObj* object, XpIniElement* element)
{
    return VfContentList::FillExifProperties(object, element);
}

XpResult VfDCFImportTaskManager::AddDateProperty(XpIniElement* element, const wchar_t* key, const XpDateTime& date)
{
    return VfContentList::AddDateProperty(element, key, date);
}
