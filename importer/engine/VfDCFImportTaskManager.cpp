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
#include "platform/thread/XpThread.h"
#include "platform/volumes/XpVolume.h"

#include <algorithm>
#include <set>

namespace {

// The smallest weight of a step: tiny files still move the bar.
constexpr double kMinimumWeight = 4096.0;
// Deleting a file costs about a ninth of copying it.
constexpr double kDeletionShare = 0.1111111111111111;
// The reply of the removal question that deletes.
constexpr int kReplyOk = 1;

std::wstring Folded(const XpString& text)
{
    std::wstring folded(text.View());
    for (wchar_t& ch : folded) {
        if (ch >= L'A' && ch <= L'Z')
            ch = static_cast<wchar_t>(ch - L'A' + L'a');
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

bool IsBelowOrSame(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return false;
    if (folder == "/")
        return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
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
    object->EndEnum();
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
    object->EndEnum();
    return listed;
}

VfDCFImportTaskManager::VfDCFImportTaskManager() = default;

VfDCFImportTaskManager::~VfDCFImportTaskManager()
{
    if (m_thread)
        XpThread::Join(m_thread);
    m_thread = nullptr;
    DeleteEmptyContentList();
}

bool VfDCFImportTaskManager::IsCancelled() const
{
    return m_view && m_view->IsCancelled();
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
        m_volumeRootNative = WithoutTrailingSlash(ResolvePathNative(XpNativePath(m_sourceRoot)));
    if (!config.GetDestDir().IsEmpty())
        m_excludedRoot = WithoutTrailingSlash(ResolvePathNative(XpNativePath(config.GetDestDir())));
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
    m_contentListPath = config->GetContentListPath();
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

    // A history of its own per preparation: records of an earlier
    // preparation would be saved twice.
    m_history = VfDCFImportHistory();
    if (m_differential) {
        m_sourceVolumeId = XpVolume(sourcePath).GetVolumeId();
        m_history = VfDCFImportHistory(m_sourceVolumeId);
        m_history.Load();
    }

    ClearTasks();
    std::vector<XfViewStep> steps;
    ScheduledPaths scheduled;
    ScheduledPaths* list = m_importNonDCFFiles ? &scheduled : nullptr;
    if (source) {
        for (int kind : {XP_DCF_ROOT_DCIM, XP_DCF_ROOT_MP_ROOT, XP_DCF_ROOT_FXVEXA})
            AddDCFTasks(FindDCFRoot(source.Get(), kind), m_destinationFolder, steps, list);
        if (m_importNonDCFFiles)
            AddNormalFileTasks(source, m_destinationFolder, steps, list);
    }

    if (!m_queue.empty() && view) {
        if (m_removeSources) {
            for (const XpSharedPtr<VfDCFImportTask>& task : m_queue) {
                PathList deletable;
                if (XpFailed(task->GetDeletableFiles(deletable)))
                    continue;
                for (const XpString& path : deletable)
                    steps.push_back({0, 0, DeletionWeight(path)});
            }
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
    for (XpSharedPtr<XpDCFObj> object = root->NextObject(); object; object = root->NextObject()) {
        const XpSharedPtr<XpAbstractFSObj> asEntry = XpStaticPointerCast<XpAbstractFSObj>(object);
        if (m_differential && m_history.IsDCFObjImported(asEntry))
            continue;
        if (list && list->ContainsAll(object.Get()))
            continue;
        object->AddExtensionFiles();
        XpSharedPtr<VfDCFImportTask> task = NewDCFObjTask();
        task->SetSource(asEntry);
        task->SetDestDir(destinationFolder);
        m_queue.push_back(task);
        steps.push_back({0, 0, std::max(static_cast<double>(object->GetSize()), kMinimumWeight)});
        if (list) {
            PathList paths;
            task->GetSourceFiles(paths);
            for (const XpString& path : paths)
                list->Add(path);
        }
    }
    return root->EndObjectScan();
}

bool VfDCFImportTaskManager::IsExcludedFolder(const XpString& path) const
{
    const std::string native = WithoutTrailingSlash(ResolvePathNative(XpNativePath(path)));
    if (IsBelowOrSame(native, m_excludedRoot))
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
    folder->EndEnum();
    return walk;
}

XpResult VfDCFImportTaskManager::Start()
{
    if (m_queue.empty() || m_thread)
        return XP_E_FAIL;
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
    const std::string dated = WithoutTrailingSlash(XpNativePath(m_destinationFolder));
    folders.push_back(XpPathFromNative(dated));
    std::string level = dated;
    const std::string top = firstMissing.IsEmpty() ? dated : WithoutTrailingSlash(XpNativePath(firstMissing));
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

bool VfDCFImportTaskManager::CopiesAreWhole(const Imported& task)
{
    if (task.sources.size() != task.destinations.size())
        return false;
    for (size_t i = 0; i < task.sources.size(); ++i) {
        const int64_t source = GetFileSizeByPath(task.sources[i].GetString());
        if (source < 0 || GetFileSizeByPath(task.destinations[i].GetString()) != source)
            return false;
    }
    return true;
}

XpResult VfDCFImportTaskManager::DeleteSources(const std::vector<Imported>& imported,
                                               const std::vector<size_t>& failedEntries)
{
    PathList doomed;
    std::set<std::string> deletedOnce;
    bool kept = false;
    for (size_t i = 0; i < imported.size(); ++i) {
        if (std::find(failedEntries.begin(), failedEntries.end(), i) != failedEntries.end())
            continue;
        if (imported[i].deletable.empty())
            continue;
        // Checked just before the deletion: a copy that lost bytes since it
        // was flushed keeps its sources.
        if (!CopiesAreWhole(imported[i])) {
            kept = true;
            continue;
        }
        for (const XpString& path : imported[i].deletable) {
            // A file two objects share (a movie companion both claim, or one
            // reached under two spellings) goes once: a second attempt would
            // fail and stop the deletion of every later source.
            const std::string native = XpNativePath(path);
            const std::string resolved = ResolvePathNative(native);
            if (deletedOnce.insert(resolved.empty() ? native : resolved).second)
                doomed.push_back(path);
        }
    }
    const XpResult deleted = doomed.empty() ? XP_OK : XpFileOperation::DeleteFiles(doomed, false, false, this);
    return kept || XpFailed(deleted) ? XP_E_DELETE : XP_OK;
}

bool VfDCFImportTaskManager::AskBeforeDeleting()
{
    XpSharedPtr<XfNotification> question(
        new XfNotificationInformation(XpSharedPtr<XfDocument>(), SenderFor(this), XfIdDefault, XpSharedPtr<XfObject>()));
    XfPostNotification(question);
    question->WaitForReply(-1);
    return question->GetReply() == kReplyOk;
}

void VfDCFImportTaskManager::RollBack(const std::vector<Imported>& imported, bool createdNow) const
{
    for (const Imported& task : imported) {
        for (const XpString& path : task.destinations) {
            if (XpFailed(XpFileOperation::Delete(path, false)))
                break;
        }
    }
    if (createdNow)
        XpFileOperation::RemoveDirectory(m_destinationFolder, false, nullptr);
}

void VfDCFImportTaskManager::PostFinished()
{
    PostInternal(this, VfIdImportFinished, XpSharedPtr<XfObject>());
}

XpResult VfDCFImportTaskManager::Run()
{
    // The highest missing level of the dated folder: every folder the run
    // makes is flushed with the copies.
    XpString firstMissing;
    for (std::string level = WithoutTrailingSlash(XpNativePath(m_destinationFolder));
         !level.empty() && !IsDirectory(XpPathFromNative(level)); level = XpNativeFolderOf(level)) {
        firstMissing = XpPathFromNative(level);
        if (XpNativeFolderOf(level) == level)
            break;
    }

    XpResult result = XpFileOperation::CreateDirectoryTree(m_destinationFolder);
    const bool createdNow = result == XP_OK;
    if (result == XP_E_EXISTS)
        result = XP_OK;

    std::vector<Imported> imported;
    if (XpSucceeded(result)) {
        // What copies of a killed run left in this folder goes before the
        // first copy, so no leftover is taken for a file of this run.
        XpDCFObj::RemoveCopyLeftovers(m_destinationFolder);
        // A pipeline of depth one: the copies of one task are written out
        // to the disk while the next task reads its source.  Everything that
        // follows from a task (its thumbnail, history, deletion) waits until
        // its copies are durable and named.
        XpSharedPtr<VfDCFImportTask> pending;
        while (!m_queue.empty() && !IsCancelled()) {
            const XpSharedPtr<VfDCFImportTask> task = m_queue.front();
            result = task->Begin(&m_cancelRequest);
            m_queue.pop_front();
            if (XpFailed(result))
                break;
            if (pending) {
                result = CompleteTask(pending, &imported);
                pending.Reset();
                if (XpFailed(result)) {
                    task->Abandon();
                    break;
                }
            }
            pending = task;
        }
        // Read once: the waiting task and the rest of the run follow the
        // same decision even when a cancel comes in between.
        const bool cancelled = IsCancelled();
        if (pending) {
            // The task before a cancel or a failure is kept when the run
            // keeps what it copied.
            const bool keeps = XpFailed(result) ? cancelled && !m_rollbackOnCancel : !cancelled || !m_rollbackOnCancel;
            if (keeps) {
                const XpResult completed = CompleteTask(pending, &imported);
                if (XpFailed(completed))
                    result = completed;
            } else {
                pending->Abandon();
            }
        }

        bool finish = true;
        if (XpFailed(result))
            finish = cancelled && !m_rollbackOnCancel;
        else if (cancelled)
            finish = !m_rollbackOnCancel;
        if (finish && imported.empty())
            finish = false;

        if (!finish) {
            RollBack(imported, createdNow);
        } else {
            result = Finish(imported, firstMissing);
        }
    }

    if (m_contentListPath.GetLength() > 0 && GetFileSizeByPath(m_contentListPath.GetString()) == 0)
        XpFileOperation::Delete(m_contentListPath, false);
    m_result.store(result, std::memory_order_release);
    m_completed.store(!IsCancelled(), std::memory_order_release);
    PostFinished();
    return result;
}

XpResult VfDCFImportTaskManager::CompleteTask(const XpSharedPtr<VfDCFImportTask>& task,
                                              std::vector<Imported>* imported)
{
    const XpResult result = task->Complete();
    if (XpFailed(result))
        return result;
    Imported done;
    done.destinations = task->GetImportedFiles();
    PostThumbnailFile(done.destinations);
    task->AddToHistory(&m_history);
    if (m_removeSources) {
        task->GetDeletableFiles(done.deletable);
        task->GetSourceFiles(done.sources);
    }
    const XpSharedPtr<XpAbstractFSObj> source = task->GetSource();
    if (source && source->IsReadOnly())
        m_protectedFiles.store(true, std::memory_order_release);
    imported->push_back(std::move(done));
    return XP_OK;
}

XpResult VfDCFImportTaskManager::Finish(const std::vector<Imported>& imported, const XpString& firstMissing)
{
    // The copies are flushed one by one; their names, and the folders made
    // for them, become durable here, before anything points at them.
    XpResult result = FlushFolders(FoldersToFlush(firstMissing));
    if (XpFailed(result))
        return result;

    std::vector<PathList> lists;
    lists.reserve(imported.size());
    for (const Imported& task : imported)
        lists.push_back(task.destinations);
    std::vector<size_t> failedEntries;
    result = WriteContentList(lists, &failedEntries);
    if (XpFailed(result))
        return result;

    const XpResult saved = m_differential ? m_history.Save() : XP_OK;
    result = saved;

    bool deletionDue = false;
    if (m_removeSources) {
        for (size_t i = 0; i < imported.size() && !deletionDue; ++i) {
            deletionDue = !imported[i].deletable.empty() &&
                          std::find(failedEntries.begin(), failedEntries.end(), i) == failedEntries.end();
        }
    }
    if (deletionDue) {
        if (!m_automatic && !AskBeforeDeleting()) {
            m_protectedFiles.store(false, std::memory_order_release);
        } else {
            PostInternal(this, VfIdDeletingSources, XpSharedPtr<XfObject>());
            const XpResult deleted = DeleteSources(imported, failedEntries);
            // A history that was not saved outranks the deletion's answer: the
            // next import would take the same pictures again.
            result = XpFailed(saved) ? saved : deleted;
        }
    }
    if (XpSucceeded(result))
        LaunchBrowser();
    return result;
}

bool VfDCFImportTaskManager::OnProgress(double percent)
{
    XpSharedPtr<XfNotificationProgress> progress(
        new XfNotificationProgress(XpSharedPtr<XfDocument>(), SenderFor(this), XfIdDefault, XpSharedPtr<XfObject>()));
    progress->SetPercent(static_cast<int>(percent));
    XfPostNotification(XpStaticPointerCast<XfNotification>(progress));
    if (percent >= 100.0)
        PostInternal(this, XfIdDefault, XpSharedPtr<XfObject>());
    return IsCancelRequested() || IsCancelled();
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
    if (XpFailed(result))
        XpFileOperation::Delete(m_contentListPath, false);
    return result;
}

XpResult VfDCFImportTaskManager::DeleteEmptyContentList()
{
    if (m_contentListPath.IsEmpty() || GetFileSizeByPath(m_contentListPath.GetString()) != 0)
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
