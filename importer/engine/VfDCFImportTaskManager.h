#pragma once
// The import engine.  Prepare turns the run's settings into a queue of
// import tasks (one per DCF object of each DCF root of the source, and one
// per other file when asked) with one weighted progress step each; Start
// runs them on the import thread, which copies into the dated folder, writes
// the content list and the import history, deletes the sources when asked
// (after a question, unless the run is automatic), starts the browser and
// posts VfIdImportFinished as its last act.  A failed or rolled-back run
// deletes what it copied instead.  A source is deleted only after its
// copies are on the medium whole.
//
// Notifications posted by the run (sender: an XfPointer on the manager that
// does not own it; no target):
//   VfIdImportedFile (2), broadcast, data VfDCFImportedTnFile: after each
//     task that ran without error, the file that stands for the object;
//   XfIdDefault (0) prompt XfNotificationInformation: the question before
//     the sources are deleted, interactive runs only; reply 1 deletes, any
//     other reply keeps them;
//   VfIdDeletingSources (3), broadcast: the deletion begins;
//   XfIdDefault (0) XfNotificationProgress per deletion callback, and at
//     100 % an XfNotificationInternal 0 that ends the file's step;
//   VfIdImportFinished (20028), broadcast: the run has ended; result,
//     completion and protected files are final.
// The tasks post their own progress (XfNotificationProgress 0) and end of
// task (XfNotificationInternal 0).

#include "importer/engine/VfDCFImportHistory.h"
#include "importer/engine/VfDCFImportTask.h"
#include "importer/engine/VfImportRunEnd.h"
#include "importer/engine/VfImportRunRecord.h"
#include "importer/engine/VfSourceDeletion.h"
#include "media/dcf/XpDCFObj.h"
#include "media/types/XpFormatChecker.h"
#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpFileSystemSync.h"
#include "platform/ini/XpIniElement.h"
#include "platform/text/XpString.h"
#include "platform/time/XpDateTime.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>
#include <string>
#include <vector>

class VfDCFImportConfig;
class XfViewProgress;
struct XfViewStep;
class XpDCFRootDir;
class XpThread;

// How much one batch of copies may hold before it is made durable and
// named: the task that reaches the bytes or the time closes it; a task that
// would pass the files opens the next (a task larger than that goes alone).
struct VfCopyBatchLimits
{
    size_t files = 64;
    uint64_t bytes = uint64_t(64) << 20;
    std::chrono::milliseconds writing{500};
};

class VfDCFImportTaskManager : public IXpFileOpProgressObserver
{
public:
    using PathList = std::vector<XpString>;

    VfDCFImportTaskManager();
    // Joins the import thread without a time limit and deletes a
    // content-list file that is still empty.
    ~VfDCFImportTaskManager() override;
    VfDCFImportTaskManager(const VfDCFImportTaskManager&) = delete;
    VfDCFImportTaskManager& operator=(const VfDCFImportTaskManager&) = delete;

    // On the user-interface thread, before Start.  Takes the run's switches
    // from the settings, records the source's volume root and (with
    // differential import) its identifier, loads the history, queues the
    // tasks and gives the view its steps.  A stop ends the history's load
    // and leaves no task.  Always 0: a run with nothing to do is refused by
    // Start.
    [[nodiscard]] XpResult Prepare(VfDCFImportConfig* config, XfViewProgress* view);
    [[nodiscard]] XpResult PrepareFromPath(const XpString& sourcePath, const XpString& destRoot, const XpString& subfolderName,
                             XfViewProgress* view, bool rollbackOnCancel, bool launchBrowser);
    [[nodiscard]] XpResult PrepareFromFolder(const XpSharedPtr<XpDir>& source, const XpString& destRoot,
                               const XpString& subfolderName, XfViewProgress* view, bool rollbackOnCancel, bool launchBrowser);
    void ClearTasks();
    int64_t CountAllFiles() const;
    size_t CountTasks() const { return m_queue.size(); }

    // 0x8000 for an empty queue or when the import thread cannot start
    // (nothing runs and no final notification comes); else 0.
    [[nodiscard]] XpResult Start();
    // The run itself, on the import thread.
    [[nodiscard]] XpResult Run();

    // 0x8000 before any run.
    [[nodiscard]] XpResult GetResult() const { return m_result.load(std::memory_order_acquire); }
    // The last run ended without its progress view being cancelled.
    bool IsCompleted() const { return m_completed.load(std::memory_order_acquire); }
    // The run has posted VfIdImportFinished: what it did is final.  Any
    // thread.
    bool HasEnded() const { return m_ended.load(std::memory_order_acquire); }
    // An imported object had a read-only source and removal was not declined.
    bool HasProtectedFiles() const { return m_protectedFiles.load(std::memory_order_acquire); }
    // The run is cancelled: its progress view, or the manager's own flag
    // (the dialog's Cancel sets both, a stop sets the flag).
    bool IsCancelled() const;
    // Whether the dated folder was a folder when the run could last tell:
    // when it could not be made, just before the run's own rollback removed
    // it, else when the run ended.  True for a run that never reached it.
    bool DestinationWasFolder() const { return m_destinationWasFolder.load(std::memory_order_acquire); }

    // The progress dialog's Cancel sets this from the user-interface thread;
    // the tasks and the deletion observer read it.
    void RequestCancel() { m_cancelRequest.store(true, std::memory_order_release); }
    bool IsCancelRequested() const { return m_cancelRequest.load(std::memory_order_acquire); }
    // A stop asked by a signal, after the view's cancel: unlike the user's
    // Cancel, the copies always roll back, the removal question keeps the
    // sources, nothing is deleted after the copies, and a deletion under way
    // ends after its current file.
    void RequestStop()
    {
        MarkStop();
        RequestCancel();
    }
    // The stop alone, set on the signal's own thread before the progress
    // dialog's Cancel runs, so that the run never reads that Cancel as the
    // user's.  Only stores a flag and wakes what waits on it: any thread.
    void MarkStop()
    {
        m_stopRequest.store(true, std::memory_order_release);
        m_stopRequest.notify_all();
    }
    bool IsStopRequested() const { return m_stopRequest.load(std::memory_order_acquire); }

    // As recorded at preparation: after a card is pulled, a new look-up of
    // the source path resolves to the mount below it.
    const XpString& GetSourceRoot() const { return m_sourceRoot; }
    // Empty unless differential import was on (and the volume had one).
    const XpString& GetSourceVolumeId() const { return m_sourceVolumeId; }
    const XpString& GetDestinationFolder() const { return m_destinationFolder; }
    const XpString& GetContentListPath() const { return m_contentListPath; }
    bool GetRemoveSources() const { return m_removeSources; }
    bool GetDifferential() const { return m_differential; }
    bool GetImportNonDCFFiles() const { return m_importNonDCFFiles; }
    bool GetAutomatic() const { return m_automatic; }

    // The deletion's observer: posts the progress of one file and, at 100 %,
    // the end of its step.  Deletions do not stop on the answer; a stop
    // ends them between two files.
    bool OnProgress(double percent) override;
    // Posts VfIdImportedFile with the file that stands for the object: the
    // first .THM, else .JPG, else .TIF/.KPZ/.KPX/.KPQ, else the first path
    // when its kind is known; nothing otherwise.  0.
    [[nodiscard]] XpResult PostThumbnailFile(const PathList& paths);
    // Starts the browser with the content list unless the run was given
    // one; a browser that cannot start costs the list file.
    [[nodiscard]] XpResult LaunchBrowser();
    virtual XpString GetBrowserExePath();
    // 0x8101 unless the content-list path names a regular file (through a
    // link) that is empty; the path itself is unlinked, never a target.
    [[nodiscard]] XpResult DeleteEmptyContentList();

    // The content list of the run: see VfContentList.
    [[nodiscard]] XpResult WriteContentList(const std::vector<PathList>& imported, std::vector<size_t>* failed);
    [[nodiscard]] static XpResult FillContentEntry(const PathList& paths, XpIniElement* element);
    static XpSharedPtr<XpDCFObj> MakeObjectFromPaths(const PathList& paths);
    [[nodiscard]] static XpResult FillObjectProperties(XpDCFObj* object, XpIniElement* element);
    [[nodiscard]] static XpResult FillExifProperties(XpDCFObj* object, XpIniElement* element);
    [[nodiscard]] static XpResult AddDateProperty(XpIniElement* element, const wchar_t* key, const XpDateTime& date);

protected:
    // The import thread; null when it cannot start.
    virtual XpThread* StartImportThread();
    // A task for one DCF object, before its source is set.
    virtual XpSharedPtr<VfDCFImportTask> NewDCFObjTask();

    // Copies written one after another and not yet named, made durable
    // together.
    struct CopyBatch
    {
        CopyBatch() = default;
        // Waits for a flush still running: no thread outlives its batch.
        ~CopyBatch();
        CopyBatch(const CopyBatch&) = delete;
        CopyBatch& operator=(const CopyBatch&) = delete;

        std::vector<XpSharedPtr<VfDCFImportTask>> tasks;
        size_t files = 0;
        uint64_t bytes = 0;
        std::chrono::steady_clock::time_point begun;
        // Of the dated folder, opened before the batch's first write.
        XpFileSystemSync sync;
        // The flush running while the next batch is written; null once
        // waited for.
        XpThread* flusher = nullptr;
        VfDCFImportTaskManager* owner = nullptr;
        XpResult flushed = XP_OK;
    };
    // Makes every copy of the batch durable, or fails for all of them.  Runs
    // on a thread of its own while the import thread writes the next batch:
    // it touches only the batch it is given.  File by file, a run that will
    // roll its copies back ends it between two objects with 0x8115.
    [[nodiscard]] virtual XpResult FlushBatch(CopyBatch* batch);
    // How the batch is made durable; `found` is what its file system allows.
    virtual XpDurability ChooseDurability(XpDurability found) { return found; }

    VfCopyBatchLimits m_batchLimits;

private:
    // Paths scheduled by earlier DCF roots, looked up without regard to case
    // in constant time.
    class ScheduledPaths
    {
    public:
        void Add(const XpString& path);
        bool Contains(const XpString& path) const;
        bool ContainsAll(XpDCFObj* object) const;
        bool Empty() const { return m_paths.empty(); }

    private:
        std::unordered_set<std::string> m_paths;
    };

    [[nodiscard]] XpResult AddDCFTasks(const XpSharedPtr<XpDCFRootDir>& root, const XpString& destinationFolder,
                         std::vector<XfViewStep>& steps, ScheduledPaths* list);
    [[nodiscard]] XpResult AddNormalFileTasks(const XpSharedPtr<XpDir>& folder, const XpString& destinationFolder,
                                std::vector<XfViewStep>& steps, ScheduledPaths* list);
    // The destination root and what lies below it, and the trash folders at
    // the volume root, hold nothing to import.
    bool IsExcludedFolder(const XpString& path) const;
    void RecordSource(const XpSharedPtr<XpDir>& source, const VfDCFImportConfig& config);

    // One task that ran without error, kept until the run decides what to
    // record and delete.  The task has given up its source by then.
    struct Imported
    {
        XpSharedPtr<VfDCFImportTask> task;
        // Its copies with the sizes read, and (with removal) its deletable
        // sources with the identities read.
        VfSourceDeletion::Object object;
        // The files its copies are, as named: a rollback removes a copy
        // only while its name is still that file.
        std::vector<XpFileIdentity> copyIds;
        // Passed the check of its copies before the content list.
        bool whole = false;
    };
    // The run from its first step to the decision on its copies; Run adds
    // what every run does at its end.
    [[nodiscard]] XpResult RunSteps();
    // A caller's list that exists and is not a regular file is neither
    // written nor removed: the run refuses it before touching anything.
    bool ContentListRefused() const;
    // Makes the dated folder this run's alone: when another live run's
    // record names it, the first "<name>(n)" that neither exists nor is
    // named by one is taken, and the record follows.  False when none was
    // found and the folder is shared.
    bool ClaimDatedFolder(XpString* firstMissing);
    [[nodiscard]] XpResult MakeDatedFolder(bool* createdNow);
    // The copies, a batch at a time; `end` is what the run does with them.
    [[nodiscard]] XpResult CopyAll(std::vector<Imported>* imported, VfRunEnd* end);
    VfRunState ReadState(bool failed) const;
    // Begins tasks into a new batch until it is full, the queue is empty,
    // a cancel comes or a task fails.
    [[nodiscard]] XpResult WriteBatch(CopyBatch* batch);
    // Starts the batch's flush on a thread of its own (here, when no thread
    // can be had).
    void StartFlush(CopyBatch* batch);
    // The answer of the flush started, or of one made now; a flush cut
    // short (0x8115) is made again, so that it is cut again or made whole.
    [[nodiscard]] XpResult FinishFlush(CopyBatch* batch);
    // The run will roll its copies back, and has not kept them yet: a flush
    // file by file stops at the next object.  Any thread.
    bool IsFlushCut() const;
    static void WaitForFlush(CopyBatch* batch);
    static unsigned FlushThreadEntry(void* batch);
    // Flushes the batch, or waits for its flush, and names its copies in
    // run order; the tasks not named when a step fails are abandoned.  The
    // batch is empty after.
    [[nodiscard]] XpResult NameBatch(CopyBatch* batch, std::vector<Imported>* imported);
    void AbandonBatch(CopyBatch* batch);
    // The naming of a task's durable copies, and what follows from them;
    // nothing is kept when it fails.
    [[nodiscard]] XpResult CompleteTask(const XpSharedPtr<VfDCFImportTask>& task, std::vector<Imported>* imported);
    // Every folder whose entries the run changed: the dated folder, the
    // folders it made above it and the parent of the topmost.
    PathList FoldersToFlush(const XpString& firstMissing) const;
    [[nodiscard]] XpResult FlushFolders(const PathList& folders) const;
    // Checks each object's copies and adds the history records of those
    // that pass, in run order; false when any object failed.
    bool CheckCopiesAndRecord(std::vector<Imported>* imported);
    bool IsDeletionDue(const std::vector<Imported>& imported, const std::vector<size_t>& failedEntries) const;
    // The removal after the copies: the question (unless automatic), then
    // the deletion; `result` is the run's answer so far.
    [[nodiscard]] XpResult RemoveSources(const std::vector<Imported>& imported, const std::vector<size_t>& failedEntries,
                           XpResult result);
    [[nodiscard]] XpResult DeleteSources(const std::vector<Imported>& imported, const std::vector<size_t>& failedEntries);
    void RollBack(const std::vector<Imported>& imported, bool createdNow);
    // The content list, the history, the deletion and the browser of a run
    // whose copies stay.
    [[nodiscard]] XpResult Finish(std::vector<Imported>& imported, const XpString& firstMissing);
    // Once per run, at the first moment the answer is known.
    void RecordDestination();
    void PostFinished();
    // A stop before or while the question is open keeps the sources.
    bool AskBeforeDeleting();

    static unsigned ImportThreadEntry(void* manager);

    std::deque<XpSharedPtr<VfDCFImportTask>> m_queue;
    XpThread* m_thread = nullptr;
    XpString m_destinationFolder;
    VfDCFImportHistory m_history;
    bool m_removeSources = false;
    bool m_differential = false;
    XpString m_contentListPath;
    bool m_callersContentList = false;
    bool m_launchBrowser = false;
    XfViewProgress* m_view = nullptr;
    std::atomic<XpResult> m_result{XP_E_FAIL};
    std::atomic<bool> m_completed{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_protectedFiles{false};
    bool m_automatic = false;
    bool m_rollbackOnCancel = true;
    std::vector<MediaTypeCode> m_fileTypes;
    std::atomic<bool> m_cancelRequest{false};
    std::atomic<bool> m_stopRequest{false};
    // The run's decision on its copies read "keep"; read by the flusher.
    std::atomic<bool> m_copiesKept{false};
    std::atomic<bool> m_destinationWasFolder{true};
    // Anchored at the card's root at preparation, when sources may go.
    VfSourceDeletion m_deletion;
    // From the preparation's content list to the end of the run.
    VfImportRunRecord m_runRecord;
    bool m_destinationRecorded = false;

    bool m_importNonDCFFiles = false;
    XpString m_sourceRoot;
    XpString m_sourceVolumeId;
    // Resolved once per preparation for the walk's exclusions.
    std::string m_excludedRoot;
    std::string m_volumeRootNative;
};

// The first element of [first, last) equal to `text` with ASCII case
// folding, else `last`.
const XpString* FindStringNoCase(const XpString* first, const XpString* last, const XpString& text);
// Every file of the object is in the list (an object without files is);
// false for a null object or list or an object that cannot be enumerated.
bool AllFilesListed(const XpSharedPtr<XpDCFObj>& object, const std::vector<XpString>* list);
// The progress weight of deleting one file: its size, at least 4096, over 9.
double DeletionWeight(const XpString& path);
