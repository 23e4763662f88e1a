/*
 * Copies one source, a DCF object or a single file, into a destination folder and then answers
 * what was copied, what was read and which sources may be deleted. For a DCF object, control runs
 * from Begin through Flush or MarkDurable to Complete, while a single file is handled whole in
 * Execute. The identity taken of a source while it was copied stays paired by index with its path,
 * and that pair is what reaches the history. ReleaseSource swaps the live source for stored pairs,
 * so deletable files and imported paths must be asked for before it, whereas AddToHistory works on
 * either side.
 */
#include "importer/engine/VfDCFImportTask.h"

#include "importer/engine/VfDCFImportHistory.h"
#include "importer/framework/XfApplication.h"
#include "importer/framework/XfNotification.h"
#include "media/dcf/XpDCFObj.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpProgress.h"

#include <chrono>
#include <utility>

namespace {

// A notification per block of every file would cost more than the copy of
// a small one, and a bar cannot show steps this short.
constexpr int64_t kProgressSpacingMs = 100;

// A steady clock is unaffected by changes to the system time, so the difference of two readings is
// never negative.
int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One clock serves all tasks. It never holds null, because SetProgressClock stores the system's
// clock instead, so ReportProgress calls through it unchecked.
std::atomic<VfDCFImportTask::ProgressClock> g_progressClock{&SteadyMilliseconds};

XpSharedPtr<XfObject> SenderFor(void* task)
{
    // Receivers never follow a sender: the task may be gone by delivery.
    return XpSharedPtr<XfObject>(new XfPointer(task, false));
}

// Every path of an enumerable source, in enumeration order.
[[nodiscard]] XpResult AppendEntryPaths(XpAbstractDir* folder, std::vector<XpString>& out)
{
    const XpResult result = folder->BeginEnum(XP_ENUM_ALL, XpString());
    if (XpFailed(result))
        return result;
    for (XpSharedPtr<XpAbstractFSObj> entry = folder->Next(); entry; entry = folder->Next())
        out.push_back(entry->GetPath());
    // A failure here is returned with the paths already appended, so a failed result does not mean
    // that out is unchanged.
    return folder->EndEnum();
}

} // namespace

VfDCFImportTask::VfDCFImportTask() = default;
VfDCFImportTask::~VfDCFImportTask() = default;
VfDCFImportTaskDCFObj::~VfDCFImportTaskDCFObj() = default;
VfDCFImportTaskNormalFile::~VfDCFImportTaskNormalFile() = default;
VfDCFImportedTnFile::~VfDCFImportedTnFile() = default;

int64_t VfDCFImportTask::CountFiles()
{
    if (!m_source)
        return 0;
    if (m_source->IsFile())
        return 1;
    // A DCF object takes this way: it is walked like a folder whose entries are its files.
    XpAbstractDir* folder = dynamic_cast<XpAbstractDir*>(m_source.Get());
    if (!folder || XpFailed(folder->BeginEnum(XP_ENUM_ALL, XpString())))
        return 0;
    int64_t count = 0;
    while (folder->Next())
        ++count;
    // Ending a walk only releases its handle.
    XpIgnoreResult(folder->EndEnum());
    return count;
}

XpResult VfDCFImportTask::GetSourceFiles(std::vector<XpString>& out)
{
    // After the release m_source is null, so this branch has to come before the check for a
    // source.
    if (m_released) {
        for (const std::string& path : m_releasedPaths)
            out.push_back(XpPathFromNative(path));
        return XP_OK;
    }
    if (!m_source)
        return XP_E_NO_OBJECT;
    if (m_source->IsFile()) {
        out.push_back(m_source->GetPath());
        return XP_OK;
    }
    XpAbstractDir* folder = dynamic_cast<XpAbstractDir*>(m_source.Get());
    if (!folder)
        return XP_E_NO_OBJECT;
    return AppendEntryPaths(folder, out);
}

XpResult VfDCFImportTask::GetSourceIdentities(std::vector<XpFileIdentity>& out)
{
    if (m_released) {
        out.insert(out.end(), m_releasedIdentities.begin(), m_releasedIdentities.end());
        return XP_OK;
    }
    std::vector<XpString> paths;
    const XpResult result = GetSourceFiles(paths);
    if (XpFailed(result))
        return result;
    // Nothing is known here of what a copy read, but the count must still match: three paths get
    // three unknown identities.
    out.insert(out.end(), paths.size(), XpFileIdentity());
    return XP_OK;
}

// Adds an entry even for a path that cannot be asked, so that the identity at index i always
// belongs to the imported path at index i. A rollback relies on that pairing to decide which files
// it may remove.
void VfDCFImportTask::GetImportedIdentities(std::vector<XpFileIdentity>& out)
{
    for (const XpString& path : GetImportedFiles()) {
        XpFileIdentity identity;
        // Unknown when the path cannot be asked: that copy then matches nothing.
        XpIgnoreResult(XpFileIdentity::OfPath(path, &identity));
        out.push_back(identity);
    }
}

bool VfDCFImportTask::IsSourceReadOnly()
{
    return m_source && m_source->IsReadOnly();
}

void VfDCFImportTask::Abandon()
{
    for (const XpString& path : m_importedFiles)
        // Undoing a copy: a file that cannot go is left for the caller's folder removal to report.
        XpIgnoreResult(XpFileOperation::Delete(path, false));
    // With the list empty, a second call deletes nothing and GetImportedFiles no longer names
    // removed copies.
    m_importedFiles.clear();
}

// Both vectors are expected to come in empty, because the size check covers their whole content.
// With three paths and two identities, all three become unknown, since nothing tells which one is
// missing.
XpResult VfDCFImportTask::GetSourcesAsRead(std::vector<XpString>& paths, std::vector<XpFileIdentity>& read)
{
    const XpResult listed = GetSourceFiles(paths);
    // Identities that do not pair up with the paths would record one file
    // as another: none is taken then, and nothing is recorded.
    if (XpFailed(GetSourceIdentities(read)) || read.size() != paths.size())
        read.assign(paths.size(), XpFileIdentity());
    // Only the listing decides the result; identities that could not be had are replaced by
    // unknown ones and are not a failure.
    return listed;
}

void VfDCFImportTask::ReleaseSource()
{
    // The stored lists are already the answer; a repeat would only rebuild them from themselves.
    if (m_released)
        return;
    std::vector<XpString> paths;
    std::vector<XpFileIdentity> read;
    // A source that cannot be listed leaves nothing to record, as before.
    XpIgnoreResult(GetSourcesAsRead(paths, read));
    m_releasedPaths.clear();
    m_releasedPaths.reserve(paths.size());
    for (const XpString& path : paths)
        m_releasedPaths.push_back(XpNativePath(path));
    m_releasedIdentities = std::move(read);
    // Set only after the lists are gathered: the flag sends GetSourceFiles and GetSourceIdentities
    // to the stored lists, which would still be empty before this point.
    m_released = true;
    m_source = XpSharedPtr<XpAbstractFSObj>();
    // Assigning a new vector gives up the storage as well, which clear() would keep for as long as
    // the task lives.
    m_importedFiles = std::vector<XpString>();
}

// Expects a history that is not null; both AddToHistory versions check that first. The two lists
// have equal length here, so one index serves both.
XpResult VfDCFImportTask::RecordSources(VfDCFImportHistory* history)
{
    std::vector<XpString> paths;
    std::vector<XpFileIdentity> read;
    XP_RETURN_IF_FAILED(GetSourcesAsRead(paths, read));
    for (size_t i = 0; i < paths.size(); ++i) {
        // A record not made only costs a second import of the file.
        XpIgnoreResult(history->AddOrUpdateIfUnchanged(paths[i], read[i]));
        // Each record looks at its source on the card.
        XpProgress::Step();
    }
    return XP_OK;
}

void VfDCFImportTask::SetProgressClock(ProgressClock clock)
{
    g_progressClock.store(clock ? clock : &SteadyMilliseconds, std::memory_order_relaxed);
}

bool VfDCFImportTask::ReportProgress(double percent)
{
    // Read before the spacing check, so that a report too early to be posted still tells the copy
    // to stop. Without a flag the copy is never cancelled.
    const bool cancelled = m_cancel && m_cancel->load(std::memory_order_acquire);
    const int64_t now = g_progressClock.load(std::memory_order_relaxed)();
    // The first report only starts the spacing. With reports at 0, 60, 100, 150 and 210 ms, those
    // at 100 and 210 are posted: 60 and 50 ms are too short a gap, 100 and 110 are enough.
    if (!m_progressStarted) {
        m_progressStarted = true;
        m_lastProgress = now;
        return cancelled;
    }
    if (now - m_lastProgress < kProgressSpacingMs)
        return cancelled;
    m_lastProgress = now;
    XpSharedPtr<XfNotificationProgress> progress(
        new XfNotificationProgress(XpSharedPtr<XfDocument>(), SenderFor(this), XfIdDefault, XpSharedPtr<XfObject>()));
    progress->SetPercent(static_cast<int>(percent));
    XfPostNotification(XpStaticPointerCast<XfNotification>(progress));
    return cancelled;
}

// Callers fill m_importedFiles before this call, so the paths are in place when the notification
// goes out.
void VfDCFImportTask::PostTaskEnd()
{
    XfPostNotification(XpSharedPtr<XfNotification>(new XfNotificationInternal(
        XpSharedPtr<XfDocument>(), SenderFor(this), XfIdDefault, XpSharedPtr<XfObject>(), false, true)));
}

// Needs no Flush in between, because Complete makes durable whatever is not yet. The end is posted
// once: by Begin when the copy fails, otherwise by Complete.
XpResult VfDCFImportTaskDCFObj::Execute(std::atomic<bool>* cancel)
{
    const XpResult begun = Begin(cancel);
    if (XpFailed(begun))
        return begun;
    return Complete();
}

XpResult VfDCFImportTaskDCFObj::Begin(std::atomic<bool>* cancel)
{
    XpDCFObj* object = dynamic_cast<XpDCFObj*>(m_source.Get());
    if (!object)
        return XP_E_NO_OBJECT;
    // Set before the copy starts, because the copy reports to this task through OnProgress, which
    // reads the flag.
    m_cancel = cancel;
    const XpResult result = object->BeginCopy(m_destDir, this);
    // Complete does not follow a failed Begin, so the paths are taken and the end is posted here.
    // After a success both are left to Complete.
    if (XpFailed(result)) {
        m_importedFiles = object->GetCopiedPaths();
        PostTaskEnd();
    }
    return result;
}

XpResult VfDCFImportTaskDCFObj::Flush()
{
    XpDCFObj* object = dynamic_cast<XpDCFObj*>(m_source.Get());
    if (!object)
        return XP_E_NO_OBJECT;
    return object->FlushCopy();
}

void VfDCFImportTaskDCFObj::MarkDurable()
{
    if (XpDCFObj* object = dynamic_cast<XpDCFObj*>(m_source.Get()))
        object->MarkCopyDurable();
}

// The import thread adds this up over a batch and closes the batch once its byte limit is reached.
uint64_t VfDCFImportTaskDCFObj::GetUnflushedBytes() const
{
    const XpDCFObj* object = dynamic_cast<const XpDCFObj*>(m_source.Get());
    return object ? object->GetCopyBytes() : 0;
}

XpResult VfDCFImportTaskDCFObj::Complete()
{
    XpDCFObj* object = dynamic_cast<XpDCFObj*>(m_source.Get());
    if (!object)
        return XP_E_NO_OBJECT;
    const XpResult result = object->FinishCopy();
    // Taken after FinishCopy, which gives the copies their names, and taken on failure too.
    m_importedFiles = object->GetCopiedPaths();
    PostTaskEnd();
    return result;
}

// The object removes its own copies. The base version goes by m_importedFiles, which a successful
// Begin has not filled yet.
void VfDCFImportTaskDCFObj::Abandon()
{
    if (XpDCFObj* object = dynamic_cast<XpDCFObj*>(m_source.Get()))
        object->AbandonCopy();
}

void VfDCFImportTaskDCFObj::GetImportedIdentities(std::vector<XpFileIdentity>& out)
{
    const XpDCFObj* object = dynamic_cast<const XpDCFObj*>(m_source.Get());
    // Identities are matched to paths by index alone, so a differing count makes them useless and
    // the paths themselves are asked instead.
    if (!object || object->GetCopiedIdentities().size() != m_importedFiles.size()) {
        VfDCFImportTask::GetImportedIdentities(out);
        return;
    }
    const std::vector<XpFileIdentity>& copied = object->GetCopiedIdentities();
    out.insert(out.end(), copied.begin(), copied.end());
}

// The modes the copy read are those the file had moments ago; a file
// protected since then has a new change time, which the deletion's own
// check of each source sees.
bool VfDCFImportTaskDCFObj::IsSourceReadOnly()
{
    XpDCFObj* object = dynamic_cast<XpDCFObj*>(m_source.Get());
    if (!object)
        return false;
    const std::vector<XpFileIdentity>& read = object->GetReadIdentities();
    bool readOnly = false;
    for (size_t i = 0; i < object->GetFileCount(); ++i) {
        // Entries that are not files are skipped, but i still counts them, because the identities
        // line up with all entries.
        if (!XpDynamicPointerCast<XpAbstractFile>(object->GetFile(i)))
            continue;
        // One file without a known identity makes the answer from the copy incomplete. The object
        // is then asked as a whole, whatever the files before it showed.
        if (i >= read.size() || !read[i].known)
            return object->IsReadOnly();
        // The loop goes on after a protected file, since a later unknown identity still hands the
        // question to the object.
        readOnly = readOnly || read[i].IsWriteProtected();
    }
    return readOnly;
}

// The object's entries are its source files, so its identities align.
XpResult VfDCFImportTaskDCFObj::GetSourceIdentities(std::vector<XpFileIdentity>& out)
{
    if (m_released)
        return VfDCFImportTask::GetSourceIdentities(out);
    XpDCFObj* object = dynamic_cast<XpDCFObj*>(m_source.Get());
    if (!object)
        return XP_E_NO_OBJECT;
    const std::vector<XpFileIdentity>& read = object->GetReadIdentities();
    // Goes by the object's entries and not by the identities: with three entries and two
    // identities read, the third is reported as unknown.
    for (size_t i = 0; i < object->GetFileCount(); ++i)
        out.push_back(i < read.size() ? read[i] : XpFileIdentity());
    return XP_OK;
}

XpResult VfDCFImportTaskDCFObj::GetDeletableFiles(std::vector<XpString>& out)
{
    XpDCFObj* object = dynamic_cast<XpDCFObj*>(m_source.Get());
    if (!object)
        return XP_E_NO_OBJECT;
    // One protected file keeps the whole object. An empty list with XP_OK means nothing to delete,
    // not a failure.
    if (IsSourceReadOnly())
        return XP_OK;
    return AppendEntryPaths(object, out);
}

XpResult VfDCFImportTaskDCFObj::AddToHistory(VfDCFImportHistory* history)
{
    if (!history)
        return XP_E_INVALID_ARG;
    // A released task has no source left to test, and its stored paths are enough for the records.
    if (!m_released && !dynamic_cast<XpDCFObj*>(m_source.Get()))
        return XP_E_NO_OBJECT;
    return RecordSources(history);
}

XpResult VfDCFImportTaskNormalFile::Execute(std::atomic<bool>* cancel)
{
    XpAbstractFile* file = dynamic_cast<XpAbstractFile*>(m_source.Get());
    if (!file)
        return XP_E_NO_OBJECT;
    const XpResult opened = file->Open(XP_FILE_READ);
    if (XpFailed(opened))
        return opened;
    m_cancel = cancel;
    XpString finalPath;
    // Reset first, so that a copy that fails early cannot leave the identity of an earlier one
    // behind.
    m_readIdentity = XpFileIdentity();
    const XpResult result = XpFileOperation::CopyToFolder(file, m_destDir, true, this, &finalPath, &m_readIdentity);
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(file->Close());
    // A failed copy names no file: an empty entry would stand for nothing.
    if (XpSucceeded(result))
        m_importedFiles.push_back(finalPath);
    // Posted for a failed copy as well, since the task has ended either way.
    PostTaskEnd();
    return result;
}

XpResult VfDCFImportTaskNormalFile::GetSourceIdentities(std::vector<XpFileIdentity>& out)
{
    if (m_released)
        return VfDCFImportTask::GetSourceIdentities(out);
    if (!m_source)
        return XP_E_NO_OBJECT;
    // A single file has one path and so one identity, which stays unknown until Execute has read
    // the file.
    out.push_back(m_readIdentity);
    return XP_OK;
}

XpResult VfDCFImportTaskNormalFile::GetDeletableFiles(std::vector<XpString>& out)
{
    // Without a source, as after ReleaseSource, nothing is appended and the answer is still XP_OK.
    if (m_source && !m_source->IsReadOnly())
        out.push_back(m_source->GetPath());
    return XP_OK;
}

XpResult VfDCFImportTaskNormalFile::AddToHistory(VfDCFImportHistory* history)
{
    if (!history || (!m_source && !m_released))
        return XP_E_INVALID_ARG;
    return RecordSources(history);
}
