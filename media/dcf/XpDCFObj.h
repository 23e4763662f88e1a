#pragma once
// One DCF object: every file of one DCF folder that shares one file number
// (a picture, its raw file, its thumbnail file, a movie).  The import names,
// dates, copies and deletes an object as a unit.

#include "media/types/XpFormatChecker.h"
#include "platform/files/XpAbstractFSObj.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpFolderHandle.h"
#include "platform/files/XpTempFile.h"
#include "platform/paths/XpPath.h"
#include "platform/time/XpDateTime.h"

#include <cstdint>
#include <vector>

class XpDCFObj : public XpAbstractDir, public IXpFileOpProgressObserver
{
public:
    XpDCFObj();
    ~XpDCFObj() override;

    XpString GetTitle() const override;
    [[nodiscard]] XpResult GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) override;
    bool IsReadOnly() override;
    bool IsHidden() override { return false; }
    [[nodiscard]] XpResult BeginEnum(int flags, const XpString& pattern) override;
    XpSharedPtr<XpAbstractFSObj> Next() override;
    [[nodiscard]] XpResult EndEnum() override { return XP_OK; }

    // Permanently, stopping at the first file that cannot be deleted.
    [[nodiscard]] virtual XpResult DeleteAll();
    // Every file into destFolder under names nobody holds; a failure or a
    // cancel leaves none of the object's files there.  A file appears under
    // its name only whole and flushed; until then the hidden temporary the
    // file is written to holds its name: where the file system can rename
    // without replacing, the name stays free and is claimed by that rename
    // (a name taken meanwhile moves the object to the next free number);
    // elsewhere the name is an empty reservation that the temporary marks.
    [[nodiscard]] virtual XpResult CopyTo(const XpString& destFolder, IXpFileOpProgressObserver* observer);
    // CopyTo in halves, so that the files of several objects are written
    // out to the disk together.  BeginCopy reserves the names and writes
    // every file into its temporary, starting its write-out; FlushCopy
    // flushes each temporary, or MarkCopyDurable says that the caller
    // flushed the whole file system since BeginCopy; FinishCopy flushes what
    // is not durable yet and only then renames each temporary over its name.
    // A failure of any step, or AbandonCopy between them, leaves none of the
    // object's files, temporaries or reservations.
    [[nodiscard]] XpResult BeginCopy(const XpString& destFolder, IXpFileOpProgressObserver* observer);
    [[nodiscard]] XpResult FlushCopy();
    void MarkCopyDurable();
    [[nodiscard]] XpResult FinishCopy();
    void AbandonCopy();
    // The bytes the last BeginCopy wrote (as sized before it, or for an
    // object of one file when that file opened).
    uint64_t GetCopyBytes() const { return m_totalBytes; }
    // What copies killed in destFolder left: unlocked temporaries and the
    // empty reservations they mark (bounded per call).  Once per run, before
    // its first copy into that folder.  Answers the count removed.
    static size_t RemoveCopyLeftovers(const XpString& destFolder);
    // The same in a folder held open, for a cleanup that checked it.
    static size_t RemoveCopyLeftovers(const XpFolderHandle& destFolder);

    bool OnProgress(double percent) override;

    [[nodiscard]] XpResult AddFile(XpSharedPtr<XpAbstractFSObj> file);
    [[nodiscard]] XpResult AddFilePath(const wchar_t* path);
    // The maker's companion movie and TIFF of this object, when they exist.
    [[nodiscard]] XpResult AddExtensionFiles();
    // The same, looked for by a finder on the volume root of the object's
    // folder, for a caller that resolves and opens it once for a folder's
    // objects.
    [[nodiscard]] XpResult AddExtensionFiles(XpPlainFileFinder& companions);
    // The folder of the object's first file; empty without files.
    XpString GetFolder() const;

    int GetFileNumber() const;
    int GetFolderNumber() const;
    XpSharedPtr<XpAbstractFSObj> FindFileByExtension(const XpString& extension) const;
    // The still that stands for the object: TIF, JPG, KPZ, KPQ, KPX, in this
    // priority.
    XpSharedPtr<XpAbstractFSObj> GetMainFile() const;
    XpSharedPtr<XpAbstractFSObj> GetThumbnailFile() const;

    MediaTypeCode GetObjectType() const;
    XpDateTime GetDate() const;
    // The same answers, taking what a ".jpg" main file says from `mainFacts`
    // (read of the main file by the caller) instead of reading it again; null
    // reads it.
    MediaTypeCode GetObjectType(const XpJpegStillFacts* mainFacts) const;
    XpDateTime GetDate(const XpJpegStillFacts* mainFacts) const;

    XpString GetExtensionFilePath(const XpString& root, const XpString& folderPrefix, const XpString& filePrefix,
                                  const XpString& extension) const;
    XpString GetMpegExtensionPath() const;
    XpString GetTiffExtensionPath() const;

    // Where a maker's folders keep an object's companion file.
    struct ExtensionPlace
    {
        const wchar_t* root;
        const wchar_t* folderPrefix;
        const wchar_t* filePrefix;
        const wchar_t* extension;
    };
    static constexpr ExtensionPlace kMpegExtension{L"FXVEXA", L"MOMLV", L"DSC0", L".MPG"};
    static constexpr ExtensionPlace kTiffExtension{L"FXVEXA", L"IMCIF", L"DSC0", L".TIF"};

    // One reserved (empty, exclusively created) destination per file entry,
    // in list order; entries that are not files get an empty name.
    [[nodiscard]] XpResult ReserveDestinationNames(std::vector<XpString>* names, const XpString& destFolder);

    const std::vector<XpString>& GetCopiedPaths() const { return m_copied; }
    // One identity per copied path (GetCopiedPaths), of the file the copy
    // wrote and named there.
    const std::vector<XpFileIdentity>& GetCopiedIdentities() const { return m_copiedIds; }
    // One identity per file entry (GetFile), in list order: the file as the
    // last copy read it, taken from the descriptor it read; unknown for an
    // entry that is not a file or was not copied whole.
    const std::vector<XpFileIdentity>& GetReadIdentities() const { return m_readIdentities; }
    size_t GetFileCount() const { return m_files.size(); }
    XpSharedPtr<XpAbstractFSObj> GetFile(size_t index) const { return m_files[index]; }

private:
    [[nodiscard]] XpResult ReservePass(std::vector<XpString>* names, std::vector<XpString>* markers,
                                       std::vector<XpTempFile>* held, const XpString& destFolder, int number,
                                       bool* claiming);
    // The names of one pass with `number`, nothing made; XP_E_EXISTS when
    // the numbers run out.
    [[nodiscard]] XpResult PassNames(std::vector<XpString>* names, const XpString& destFolder, int number) const;
    [[nodiscard]] XpResult ClaimPendingNames();
    [[nodiscard]] XpResult TakeNextFreeNumber();
    [[nodiscard]] XpResult ReserveNames(std::vector<XpString>* names, std::vector<XpString>* markers,
                                        std::vector<XpTempFile>* held, const XpString& destFolder, int* number,
                                        bool* claiming);
    // The companion at `place` below the volume root, when it is a plain
    // file there.
    XpString ExtensionFileOn(const XpString& volumeRoot, const ExtensionPlace& place) const;
    // The companion's path below the volume root; empty without numbers.
    XpString ExtensionRelative(const ExtensionPlace& place) const;
    [[nodiscard]] XpResult WriteFiles();
    [[nodiscard]] XpResult HoldPendingFile(size_t index);
    [[nodiscard]] XpResult FlushPendingFile(size_t index);
    [[nodiscard]] XpResult NamePendingFile(size_t index);
    void ClearPending();
    void ReadSizes();
    void TakeSizeAtOpen(size_t index);

    std::vector<XpSharedPtr<XpAbstractFSObj>> m_files;
    size_t m_cursor = 0;
    std::vector<XpString> m_copied;
    std::vector<XpFileIdentity> m_copiedIds;
    std::vector<XpFileIdentity> m_readIdentities;
    IXpFileOpProgressObserver* m_callerObserver = nullptr;
    uint64_t m_bytesDone = 0;
    // Read once per copy.
    std::vector<uint64_t> m_sizes;
    uint64_t m_totalBytes = 0;
    // The one file's size is taken when it opens.
    bool m_sizeAtOpen = false;
    uint64_t m_currentSize = 0;
    // The copy between BeginCopy and FinishCopy.
    bool m_pending = false;
    std::vector<XpString> m_pendingNames;
    std::vector<XpString> m_pendingMarkers;
    // Of the last reservation pass, per file entry: what this copy made
    // under each name and each marker.
    std::vector<XpFileIdentity> m_reservedIds;
    std::vector<XpFileIdentity> m_markerIds;
    std::vector<XpTempFile> m_pendingTemporaries;
    std::vector<bool> m_committed;
    std::vector<bool> m_durable;
    size_t m_copiedBefore = 0;
    // The names are claimed by renames that never replace, with no empty
    // file reserving them meanwhile; only the markers hold them.
    bool m_claiming = false;
    bool m_holding = false; // the names are held against the process's other copies
    int m_pendingNumber = 0;
    XpString m_pendingFolder;
};
