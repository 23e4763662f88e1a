#pragma once
// Copies, moves and deletions of files and folders with progress and
// cancellation, and the creation of folders and of new files under names
// nobody else holds.  A copy is flushed to the medium before it counts as
// done and leaves no partial file behind; a file it was to replace survives
// a failed copy.

#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <string>
#include <vector>

// Receives the progress of a file operation; an answer of true asks a copy
// or concatenation to stop.
class IXpFileOpProgressObserver
{
public:
    IXpFileOpProgressObserver() = default;
    virtual ~IXpFileOpProgressObserver();
    virtual bool OnProgress(double percent) = 0;

    XpString source;
    XpString destination;
    double percent = 0;
    uint64_t filesDone = 0;
    uint64_t filesTotal = 0;
    int32_t cancel = 0;
};

class XpTempFile;
struct XpFileIdentity;

using XpPathList = std::vector<XpString>;
using XpStreamList = std::vector<XpSharedPtr<XpAbstractFile>>;

class XpFileOperation
{
public:
    // Block size of every own copy: one buffer per operation, one progress
    // call per block.
    static constexpr uint32_t kBlockSize = 0x40000;

    [[nodiscard]] static XpResult Delete(const XpString& path, bool toRecycleBin);
    static bool CanWriteFile(const XpString& path);
    static bool IsNetworkPath(const XpString& path);
    static XpString CreateUniqueFile(const XpString& folder, const XpString& prefix, uint32_t width,
                                     const XpString& infix, const XpString& suffix);
    static bool IsDirectoryWritable(const XpString& folder);
    static int64_t GetTotalSize(const XpStreamList& streams);
    [[nodiscard]] static XpResult RemoveDirectory(const XpString& path, bool recursive, IXpFileOpProgressObserver* observer);

    // The observer sees `destination`, also while a replacement is written
    // under a temporary name.  A source whose identity (XpFileIdentity, from
    // the descriptor read) or, for a stream that is no disk file, whose size
    // changes while it is read gives 0x8113 and no copy.  `readIdentity`,
    // where asked, receives the identity of the file read once the copy
    // succeeded (unknown for a stream that is no disk file).
    [[nodiscard]] static XpResult CopyFileData(XpAbstractFile* source, const XpString& destination,
                                 IXpFileOpProgressObserver* observer);
    // CopyFileData into the locked `temporary`, flushed and renamed over
    // `destination` (its reservation) only when complete.  On failure the
    // temporary stays for the caller to remove.
    [[nodiscard]] static XpResult CopyFileDataVia(XpAbstractFile* source, XpTempFile& temporary, const XpString& destination,
                                    IXpFileOpProgressObserver* observer, XpFileIdentity* readIdentity = nullptr);
    // The first half of CopyFileDataVia: the data written into the locked
    // `temporary` with its write-out started, not flushed and not renamed.
    // The caller flushes the temporary (XpTempFile::Flush) before it
    // commits it; on failure the temporary stays for the caller to remove.
    // A disk source (XpFile) must have been opened by its Open, and is
    // written through the temporary's own descriptor.  `written`, where
    // asked, receives the identity of the complete temporary (the file its
    // name will hold).
    [[nodiscard]] static XpResult WriteFileDataTo(XpAbstractFile* source, XpTempFile& temporary, const XpString& shown,
                                    IXpFileOpProgressObserver* observer, XpFileIdentity* readIdentity = nullptr,
                                    XpFileIdentity* written = nullptr);
    [[nodiscard]] static XpResult CopyToFolder(XpAbstractFile* source, const XpString& folder, bool allowRenaming,
                                 IXpFileOpProgressObserver* observer, XpString* finalPath,
                                 XpFileIdentity* readIdentity = nullptr);
    [[nodiscard]] static XpResult CopyFile(const XpString& source, const XpString& destination, bool viaShell,
                             IXpFileOpProgressObserver* observer);
    [[nodiscard]] static XpResult MoveFile(const XpString& source, const XpString& destination, bool viaShell,
                             IXpFileOpProgressObserver* observer);
    [[nodiscard]] static XpResult CopyFileViaTemp(const XpString& source, const XpString& destination, bool viaShell,
                                    IXpFileOpProgressObserver* observer);
    [[nodiscard]] static XpResult ConcatenateFiles(const XpStreamList& sources, XpAbstractFile* destination,
                                     IXpFileOpProgressObserver* observer);
    [[nodiscard]] static XpResult ConcatenateFilesViaTemp(const XpPathList& sources, const XpString& destination,
                                            IXpFileOpProgressObserver* observer);

    [[nodiscard]] static XpResult DeleteFile(const XpString& path, bool toRecycleBin, bool viaShell,
                               IXpFileOpProgressObserver* observer);
    [[nodiscard]] static XpResult DeleteFiles(const XpPathList& paths, bool toRecycleBin, bool viaShell,
                                IXpFileOpProgressObserver* observer);
    [[nodiscard]] static XpResult CopyFiles(const XpPathList& paths, const XpString& folder, bool viaShell,
                              IXpFileOpProgressObserver* observer);
    [[nodiscard]] static XpResult MoveFiles(const XpPathList& paths, const XpString& folder, bool viaShell,
                              IXpFileOpProgressObserver* observer);

    // One folder level.
    [[nodiscard]] static XpResult MakeDirectory(const XpString& path);
    // Index of `ch` at or after `start`; -1 when there is none.
    static int32_t FindCharFrom(int32_t start, const XpString& path, wchar_t ch);
    // Every missing level of an absolute path: 0 when the last level was
    // made, 0x810A when it was there already.
    [[nodiscard]] static XpResult CreateDirectoryTree(const XpString& path);
    // An empty file that must not exist yet: exactly one of several callers
    // that try one name gets 0, the others 0x810A.
    [[nodiscard]] static XpResult CreateNewFile(const XpString& path);
    // Makes the folder's entries (names made, renamed or removed in it)
    // durable on the medium; the file contents are each file's own flush.
    [[nodiscard]] static XpResult FlushDirectory(const XpString& path);
};

// The recycle bin and the shell's own file operations do not exist here;
// these answer the failure codes of the operations they stand for.
[[nodiscard]] XpResult DeleteToRecycleBin(const XpString& path);
[[nodiscard]] XpResult DeleteFileList(const XpPathList& paths, bool toRecycleBin);
[[nodiscard]] XpResult ShellCopyFiles(const XpPathList& paths, const XpString& folder);
[[nodiscard]] XpResult ShellMoveFiles(const XpPathList& paths, const XpString& folder);
[[nodiscard]] XpResult ShellCopyOrMoveFiles(const XpPathList& paths, const XpString& folder, bool move);
[[nodiscard]] XpResult ShellCopyOrMoveFilePairs(const XpPathList& sources, const XpPathList& destinations, bool move);
// Every path followed by a NUL, and one more NUL; empty for an empty list.
std::wstring MakeDoubleNulList(const XpPathList& paths);

[[nodiscard]] XpResult DeleteFilePermanently(const XpString& path);
[[nodiscard]] XpResult CopyFileWithProgress(const XpString& source, const XpString& destination,
                              IXpFileOpProgressObserver* observer);
[[nodiscard]] XpResult MoveFileWithProgress(const XpString& source, const XpString& destination,
                              IXpFileOpProgressObserver* observer);
[[nodiscard]] XpResult CopyOrMoveFile(IXpFileOpProgressObserver* observer, const XpString& source, const XpString& destination,
                        bool move);
// Renames `existingPath` to `newPath`, replacing a file there; a busy file is
// tried again.
[[nodiscard]] XpResult MoveFileReplace(const XpString& newPath, const XpString& existingPath);
