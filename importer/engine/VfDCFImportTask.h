#pragma once
// One unit of an import's work: a DCF object (every file of one DCF folder
// that shares one number, with its companion files) or one other file,
// copied into the run's dated folder.  The import thread runs a task once
// and then asks it what it produced, which of its sources may be deleted
// and which records it adds to the import history.  Tasks post their copy
// progress and their end as notifications and stop when the run's cancel
// flag is set.

#include "importer/framework/XfObject.h"
#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/files/XpAbstractFSObj.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/files/XpFileOperation.h"
#include "platform/text/XpString.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class VfDCFImportHistory;

class VfDCFImportTask : public XfObject
{
public:
    VfDCFImportTask();
    ~VfDCFImportTask() override;

    virtual void SetSource(XpSharedPtr<XpAbstractFSObj> source)
    {
        m_source = source;
        m_released = false;
        m_releasedPaths.clear();
        m_releasedIdentities.clear();
    }
    virtual XpSharedPtr<XpAbstractFSObj> GetSource() const { return m_source; }
    virtual void SetDestDir(const XpString& folder) { m_destDir = folder; }
    virtual XpString GetDestDir() const { return m_destDir; }
    // 1 for a file, the number of entries of an object, 0 without a source
    // or when the object cannot be enumerated.
    virtual int64_t CountFiles();
    // Copies the source into the destination folder.  `cancel` is the run's
    // flag, written by another thread: once set, the copy stops with 0x8115
    // and leaves nothing behind.
    [[nodiscard]] virtual XpResult Execute(std::atomic<bool>* cancel) = 0;
    // Execute in steps, so that the import thread makes the copies of
    // several tasks durable together: Begin copies without giving the
    // copies their names; Flush makes them durable one by one, or
    // MarkDurable says that the file system was flushed whole since Begin;
    // Complete makes durable what is not yet and names the copies; Abandon
    // (instead of Complete) removes them.  A task without steps does all its
    // work in Begin; its Abandon removes the copies Begin made.
    [[nodiscard]] virtual XpResult Begin(std::atomic<bool>* cancel) { return Execute(cancel); }
    [[nodiscard]] virtual XpResult Flush() { return XP_OK; }
    virtual void MarkDurable() {}
    [[nodiscard]] virtual XpResult Complete() { return XP_OK; }
    virtual void Abandon();
    // The bytes the last Begin wrote that still wait for a flush.
    virtual uint64_t GetUnflushedBytes() const { return 0; }
    // The full destination paths of the last Execute.
    virtual const std::vector<XpString>& GetImportedFiles() const { return m_importedFiles; }
    // Appends one identity per path of GetImportedFiles, in its order: of
    // the file the copy wrote there where the task knows it, else of what
    // the path holds now (unknown when it cannot be asked).
    virtual void GetImportedIdentities(std::vector<XpFileIdentity>& out);
    // True when a source file is write-protected (its files are then not
    // deletable).
    virtual bool IsSourceReadOnly();
    // Appends the source's file paths.
    [[nodiscard]] virtual XpResult GetSourceFiles(std::vector<XpString>& out);
    // Appends one identity per path GetSourceFiles appends, in its order:
    // the file as the last copy read it, unknown for a file not copied.
    [[nodiscard]] virtual XpResult GetSourceIdentities(std::vector<XpFileIdentity>& out);
    // Appends the source files that may be deleted after the import: none
    // of a read-only source.
    [[nodiscard]] virtual XpResult GetDeletableFiles(std::vector<XpString>& out) = 0;
    // Records each source file that is still the file its copy read
    // (VfDCFImportHistory::AddOrUpdateIfUnchanged); a file changed since,
    // or not read, gets no record and keeps any older one.
    [[nodiscard]] virtual XpResult AddToHistory(VfDCFImportHistory* history) = 0;
    // Once the run has taken what it keeps of a completed task (its copies,
    // their sizes and identities, its deletable sources): drops the source
    // with its files and the copy's state, and keeps the source's paths with
    // the identities its copy read, protected or not, which GetSourceFiles,
    // GetSourceIdentities and AddToHistory answer from then on.  A run of
    // many objects holds its tasks until their history is written.
    virtual void ReleaseSource();

    // Milliseconds of a steady clock, which spaces the percent
    // notifications of every task; null sets the system's again.  A seam
    // for tests, set while no task runs.
    using ProgressClock = int64_t (*)();
    static void SetProgressClock(ProgressClock clock);

protected:
    // Reads the cancel on every call: true when the copy is to stop.  Posts
    // the copy's progress for this task at most once per 100 ms, the first
    // 100 ms after the copy's first report: a short copy posts only its end.
    bool ReportProgress(double percent);
    void PostTaskEnd();
    // AddToHistory of the source's files with their read identities.
    [[nodiscard]] XpResult RecordSources(VfDCFImportHistory* history);
    // The source's paths and, one per path, the identity its copy read
    // (unknown ones when they do not pair up); GetSourceFiles's answer.
    [[nodiscard]] XpResult GetSourcesAsRead(std::vector<XpString>& paths, std::vector<XpFileIdentity>& read);

    XpSharedPtr<XpAbstractFSObj> m_source;
    XpString m_destDir;
    std::vector<XpString> m_importedFiles;
    std::atomic<bool>* m_cancel = nullptr;
    // The source's paths after ReleaseSource, in their native form, which
    // is all that is ever done with them.
    std::vector<std::string> m_releasedPaths;
    // One per released path: the file as the copy read it.
    std::vector<XpFileIdentity> m_releasedIdentities;
    bool m_released = false;

private:
    bool m_progressStarted = false;
    int64_t m_lastProgress = 0;
};

class VfDCFImportTaskDCFObj : public VfDCFImportTask, public IXpFileOpProgressObserver
{
public:
    ~VfDCFImportTaskDCFObj() override;

    // 0x8101 when the source is not a DCF object (nothing is posted).
    [[nodiscard]] XpResult Execute(std::atomic<bool>* cancel) override;
    // The task's end is posted when Begin fails or when Complete ends.
    [[nodiscard]] XpResult Begin(std::atomic<bool>* cancel) override;
    [[nodiscard]] XpResult Flush() override;
    void MarkDurable() override;
    [[nodiscard]] XpResult Complete() override;
    void Abandon() override;
    uint64_t GetUnflushedBytes() const override;
    void GetImportedIdentities(std::vector<XpFileIdentity>& out) override;
    // As the last copy read them, when it read every file.
    bool IsSourceReadOnly() override;
    [[nodiscard]] XpResult GetSourceIdentities(std::vector<XpFileIdentity>& out) override;
    [[nodiscard]] XpResult GetDeletableFiles(std::vector<XpString>& out) override;
    [[nodiscard]] XpResult AddToHistory(VfDCFImportHistory* history) override;
    bool OnProgress(double percent) override { return ReportProgress(percent); }
};

class VfDCFImportTaskNormalFile : public VfDCFImportTask, public IXpFileOpProgressObserver
{
public:
    ~VfDCFImportTaskNormalFile() override;

    // The file lands under its own name, or "<title> (n)<extension>" from
    // n = 2 when that name is taken.
    [[nodiscard]] XpResult Execute(std::atomic<bool>* cancel) override;
    [[nodiscard]] XpResult GetSourceIdentities(std::vector<XpFileIdentity>& out) override;
    [[nodiscard]] XpResult GetDeletableFiles(std::vector<XpString>& out) override;
    [[nodiscard]] XpResult AddToHistory(VfDCFImportHistory* history) override;
    bool OnProgress(double percent) override { return ReportProgress(percent); }

private:
    XpFileIdentity m_readIdentity;
};

// The data of notification VfIdImportedFile: the full destination path of
// the file that stands for an imported object, whose thumbnail the progress
// dialog shows.
class VfDCFImportedTnFile : public XfObject, public XpString
{
public:
    explicit VfDCFImportedTnFile(const XpString& path) : XpString(path) {}
    ~VfDCFImportedTnFile() override;
};
