#include "platform/files/XpFileOperation.h"

#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/files/XpTempFile.h"
#include "platform/paths/XpPath.h"
#include "platform/volumes/XpMountTable.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/system/XpProgress.h"
#include "platform/system/XpTestStall.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

IXpFileOpProgressObserver::~IXpFileOpProgressObserver() = default;

namespace {

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

Buffer NewBuffer()
{
    return Buffer(static_cast<uint8_t*>(std::malloc(XpFileOperation::kBlockSize)));
}

bool Report(IXpFileOpProgressObserver* observer, double percent)
{
    if (!observer)
        return false;
    observer->percent = percent;
    return observer->OnProgress(percent);
}

bool LstatPath(const XpString& path, struct stat* st)
{
    const std::string native = XpNativePath(path);
    return !native.empty() && ::lstat(native.c_str(), st) == 0;
}

// Makes a completed rename or new name durable.
void SyncFolderOf(const XpString& path)
{
    XpString folder = GetDirectory(path);
    const std::string native = folder.IsEmpty() ? std::string(".") : XpNativePath(folder);
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Carries the source's times and read-only and hidden state over to a
// finished copy.  Times come first: a read-only file may refuse them.
void CopyAttributes(XpAbstractFile* source, XpFile& destination)
{
    XpFile* diskSource = dynamic_cast<XpFile*>(source);
    timespec modified{};
    if (diskSource && diskSource->GetModificationTimeExact(&modified) == XP_OK) {
        // The copy is whole; a time that cannot be kept costs no data.
        XpIgnoreResult(destination.SetModificationTimeExact(modified));
    } else {
        XpDateTime created;
        XpDateTime modifiedDate;
        if (source->GetTimes(&created, &modifiedDate, nullptr) == XP_OK)
            XpIgnoreResult(destination.SetTimes(&created, &modifiedDate, nullptr));
    }
    // Likewise a read-only or hidden state that cannot be kept.
    XpIgnoreResult(SetReadOnlyFile(destination.GetPath(), source->IsReadOnly()));
    XpIgnoreResult(SetHiddenFile(destination.GetPath(), source->IsHidden()));
}

} // namespace

XpResult DeleteToRecycleBin(const XpString&)
{
    return XP_E_DELETE;
}

XpResult DeleteFilePermanently(const XpString& path)
{
    const std::string native = XpNativePath(path);
    if (::unlink(native.c_str()) == 0) {
        XpProgress::Step();
        return XP_OK;
    }
    const XpResult r = XpResultFromLastErrno(errno, native.c_str());
    return r == XP_E_FAIL || r == XP_E_FILE ? XP_E_DELETE : r;
}

XpResult XpFileOperation::Delete(const XpString& path, bool toRecycleBin)
{
    return toRecycleBin ? DeleteToRecycleBin(path) : DeleteFilePermanently(path);
}

bool XpFileOperation::CanWriteFile(const XpString& path)
{
    if (!FileExists(path) || IsReadOnlyFile(path))
        return false;
    XpFile file(path);
    if (file.Open(XP_FILE_READ_WRITE) != XP_OK)
        return false;
    return file.Close() == XP_OK;
}

bool XpFileOperation::IsNetworkPath(const XpString& path)
{
    static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs",
                                          "9p", "ceph", "afs", "glusterfs", "davfs"};
    const std::string resolved = ResolvePathNative(XpNativePath(path));
    const std::shared_ptr<const std::vector<XpMountEntry>> table = resolved.empty() ? nullptr : XpCurrentMountTable();
    if (!table)
        return false;
    const XpMountEntry* entry = XpFindMountOf(*table, resolved);
    if (!entry)
        return false;
    for (const char* type : kRemote) {
        if (entry->fsType == type)
            return true;
    }
    return false;
}

XpString XpFileOperation::CreateUniqueFile(const XpString& folder, const XpString& prefix, uint32_t width,
                                           const XpString& infix, const XpString& suffix)
{
    if (width == 0)
        return XpString();
    XpString format;
    format.Format(L"%%s%%0%ud%%s%%s", width);
    XpString path;
    for (int32_t counter = 0;; ++counter) {
        XpString name;
        name.Format(format.GetString(), prefix, counter, infix, suffix);
        path = JoinPath(folder, name);
        XpResult r = CreateNewFile(path);
        if (r != XP_OK && r != XP_E_EXISTS && PathExists(path, nullptr))
            r = XP_E_EXISTS;
        if (r != XP_E_EXISTS || counter == INT32_MAX)
            break;
    }
    return PathExists(path, nullptr) ? path : XpString();
}

bool XpFileOperation::IsDirectoryWritable(const XpString& folder)
{
    if (!IsDirectory(folder))
        return false;
    for (uint32_t counter = 0;; ++counter) {
        XpString name;
        name.Format(L".%08x.tmp", counter);
        const XpString probe = JoinPath(folder, name);
        const XpResult r = CreateNewFile(probe);
        if (r == XP_OK) {
            // Only a probe; a leftover of its form is harmless.
            XpIgnoreResult(DeleteFilePermanently(probe));
            return true;
        }
        if (r != XP_E_EXISTS)
            return false;
        if (CanWriteFile(probe))
            return true;
        if (counter == UINT32_MAX)
            return false;
    }
}

int64_t XpFileOperation::GetTotalSize(const XpStreamList& streams)
{
    int64_t total = 0;
    for (const XpSharedPtr<XpAbstractFile>& stream : streams) {
        if (!stream)
            continue;
        const int64_t size = stream->GetSize();
        if (size > 0)
            total += size;
    }
    return total;
}

namespace {

// The entries a recursive removal will take, counted as it walks: links and
// special files once each, folders of other mounts once and never entered.
uint64_t CountRemovalEntries(const XpString& path)
{
    XpDir dir(path);
    if (dir.BeginEnum(XP_ENUM_ALL | XP_ENUM_EVERY_ENTRY, XpString()) != XP_OK)
        return 0;
    uint64_t count = 0;
    while (XpSharedPtr<XpAbstractFSObj> entry = dir.Next()) {
        ++count;
        if (!entry->IsDir())
            continue;
        struct stat parent
        {};
        struct stat child
        {};
        if (LstatPath(path, &parent) && LstatPath(entry->GetPath(), &child) && parent.st_dev == child.st_dev)
            count += CountRemovalEntries(entry->GetPath());
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(dir.EndEnum());
    return count;
}

// Removes one folder entry of a recursive removal.  A link is removed as
// itself and never entered; a folder on another file system (a mount point)
// is not entered either, so its removal fails instead of emptying that volume.
[[nodiscard]] XpResult RemoveEntry(const XpString& folder, XpAbstractFSObj& entry, IXpFileOpProgressObserver* observer)
{
    const XpString path = entry.GetPath();
    if (entry.IsDir()) {
        struct stat parent
        {};
        struct stat child
        {};
        if (!LstatPath(folder, &parent) || !LstatPath(path, &child) || parent.st_dev == child.st_dev)
            return XpFileOperation::RemoveDirectory(path, true, observer);
        const XpResult r = RemoveEmptyDirectory(path);
        if (observer)
            ++observer->filesDone;
        return r;
    }
    if (observer) {
        observer->source = path;
        observer->OnProgress(0);
    }
    const XpResult r = DeleteFilePermanently(path);
    if (observer)
        ++observer->filesDone;
    return r;
}

} // namespace

XpResult XpFileOperation::RemoveDirectory(const XpString& path, bool recursive, IXpFileOpProgressObserver* observer)
{
    if (!recursive && !observer)
        return RemoveEmptyDirectory(path);
    if (!recursive) {
        observer->source = path;
        observer->filesDone = 0;
        observer->filesTotal = 1;
        observer->OnProgress(0);
        const XpResult r = RemoveEmptyDirectory(path);
        if (r != XP_OK)
            return r;
        observer->OnProgress(0);
        return XP_OK;
    }
    XpDir dir(path);
    if (observer && observer->filesTotal == 0) {
        observer->filesTotal = CountRemovalEntries(path) + 1;
        observer->filesDone = 0;
    }
    XpResult r = dir.BeginEnum(XP_ENUM_ALL | XP_ENUM_EVERY_ENTRY, XpString());
    if (r != XP_OK)
        return r;
    while (r == XP_OK) {
        XpSharedPtr<XpAbstractFSObj> entry = dir.Next();
        if (!entry)
            break;
        r = RemoveEntry(path, *entry, observer);
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(dir.EndEnum());
    if (r != XP_OK)
        return r;
    if (observer) {
        observer->source = path;
        observer->OnProgress(0);
    }
    r = RemoveEmptyDirectory(path);
    if (observer)
        ++observer->filesDone;
    return r;
}

namespace {

// What a source looked like when its copy began; a copy whose source
// differs at its end read a file being rewritten and is no copy.  A disk
// file is known by its identity, taken from the descriptor the copy reads,
// so a rewrite that puts the modification time back still shows; any other
// stream by its size.
struct SourceStamp
{
    int64_t size = -1;
    XpFileIdentity identity;

    bool operator==(const SourceStamp& other) const { return size == other.size && identity == other.identity; }
};

SourceStamp StampOf(XpAbstractFile& source)
{
    SourceStamp stamp;
    XpFile* disk = dynamic_cast<XpFile*>(&source);
    if (disk && disk->GetIdentity(&stamp.identity) == XP_OK) {
        stamp.size = stamp.identity.size;
        return stamp;
    }
    stamp.size = source.GetSize();
    return stamp;
}

// The data steps of an own copy: blocks from `source` into the open
// `target` until the data ends, a failure, or a cancel.  The observer sees
// `shown` as the destination, never a temporary name.
[[nodiscard]] XpResult CopyBlocks(XpAbstractFile& source, XpFile& target, const XpString& shown, int64_t total,
                                  IXpFileOpProgressObserver* observer, bool* cancelled, uint64_t* written = nullptr)
{
    Buffer buffer = NewBuffer();
    if (!buffer)
        return XP_E_OUT_OF_MEMORY;
    if (observer) {
        observer->source = source.GetPath();
        observer->destination = shown;
        observer->cancel = 0;
    }
    *cancelled = Report(observer, 0);
    XpFile* diskSource = dynamic_cast<XpFile*>(&source);
    uint64_t copied = 0;
    while (!*cancelled) {
        // No more than the size the source had: a read past it would only
        // find its end.  A source that grew meanwhile is told by the
        // caller's check of the source after the copy.
        const uint64_t left = total >= 0 && copied < static_cast<uint64_t>(total) ? static_cast<uint64_t>(total) - copied : 0;
        const uint64_t want = left > 0 ? std::min<uint64_t>(left, XpFileOperation::kBlockSize) : XpFileOperation::kBlockSize;
        uint64_t got = 0;
        XpResult r = XP_OK;
        if (diskSource) {
            r = target.CopyFrom(*diskSource, want, &got, buffer.get());
        } else {
            r = source.Read(buffer.get(), want, &got);
            if (got > 0 && (r == XP_OK || r == XP_E_END_OF_DATA)) {
                const XpResult w = target.Write(buffer.get(), got, nullptr);
                if (w != XP_OK)
                    return w;
            }
        }
        if (r != XP_OK && r != XP_E_END_OF_DATA)
            return r;
        if (got > 0) {
            XpProgress::Step();
            target.StartWriteback(static_cast<int64_t>(copied), static_cast<int64_t>(got));
            copied += got;
            if (written)
                *written = copied;
            // A source growing while it is read is being rewritten.
            if (total >= 0 && copied > static_cast<uint64_t>(total))
                return XP_E_COPY;
            if (observer) {
                const double percent = total > 0 ? static_cast<double>(copied) * 100.0 / static_cast<double>(total) : 100.0;
                *cancelled = Report(observer, percent);
            }
            XpTestStall::At(XpStallPoint::Copy);
        }
        if (got < XpFileOperation::kBlockSize || r == XP_E_END_OF_DATA)
            break;
    }
    return XP_OK;
}

// Copies the open `source` into `target` (an existing file, truncated),
// flushed and with the source's attributes; `shown` is the name the
// observer sees.  The caller removes `target` on failure once it was
// opened (`opened`).
[[nodiscard]] XpResult WriteCopy(XpAbstractFile& source, const XpString& target, const XpString& shown,
                                 IXpFileOpProgressObserver* observer, bool* opened, XpFileIdentity* readIdentity,
                                 bool flush = true)
{
    XpFile file(target);
    XpResult r = file.Open(XP_FILE_WRITE);
    if (r != XP_OK)
        return r;
    *opened = true;
    const SourceStamp before = StampOf(source);
    bool cancelled = false;
    r = CopyBlocks(source, file, shown, before.size, observer, &cancelled);
    if (r == XP_OK && !cancelled && (file.GetSize() != before.size || !(StampOf(source) == before)))
        r = XP_E_COPY;
    if (r == XP_OK && !cancelled && flush)
        r = file.Flush();
    const XpResult closed = file.Close();
    if (r == XP_OK)
        r = closed;
    if (cancelled)
        return XP_E_CANCELLED;
    if (r != XP_OK)
        return r;
    // The copy takes its attributes before it replaces anything, so the
    // destination never shows the new data with the wrong times.
    CopyAttributes(&source, file);
    if (readIdentity)
        *readIdentity = before.identity;
    return XP_OK;
}

} // namespace

XpResult XpFileOperation::CopyFileData(XpAbstractFile* source, const XpString& destination,
                                       IXpFileOpProgressObserver* observer)
{
    if (!source)
        return XP_E_INVALID_ARG;
    // A destination that holds data is replaced only by a complete copy.
    struct stat existing
    {};
    const bool replacing = LstatPath(destination, &existing) && S_ISREG(existing.st_mode) && existing.st_size > 0;
    bool opened = false;
    if (!replacing) {
        const XpResult r = WriteCopy(*source, destination, destination, observer, &opened, nullptr);
        if (r != XP_OK && opened)
            // Undoing a failed copy; its own error is the answer.
            XpIgnoreResult(DeleteFilePermanently(destination));
        return r;
    }
    XpTempFile temporary;
    XpResult r = temporary.Create(XpNativePath(destination), 0666);
    if (r != XP_OK)
        return r;
    r = WriteCopy(*source, XpPathFromNative(temporary.Path()), destination, observer, &opened, nullptr);
    if (r == XP_OK)
        r = temporary.CommitTo(XpNativePath(destination));
    if (r != XP_OK)
        return r;
    SyncFolderOf(destination);
    return XP_OK;
}

XpResult XpFileOperation::CopyFileDataVia(XpAbstractFile* source, XpTempFile& temporary, const XpString& destination,
                                          IXpFileOpProgressObserver* observer, XpFileIdentity* readIdentity)
{
    if (!source || temporary.Path().empty())
        return XP_E_INVALID_ARG;
    bool opened = false;
    const XpResult r =
        WriteCopy(*source, XpPathFromNative(temporary.Path()), destination, observer, &opened, readIdentity);
    if (r != XP_OK)
        return r;
    return temporary.CommitTo(XpNativePath(destination));
}

namespace {

// The source's times and write protection onto the temporary, through its
// descriptor; `read` is the source as its read ended.  `made` receives what
// the temporary is afterwards.
[[nodiscard]] XpResult CopyAttributesTo(int fd, const XpFileIdentity& read, const std::string& native, XpFileIdentity* made)
{
    const timespec times[2] = {{0, UTIME_OMIT}, read.modified};
    // The copy is whole; a time that cannot be kept costs no data.
    (void)::futimens(fd, times);
    struct stat st
    {};
    if (::fstat(fd, &st) != 0)
        return XpResultFromLastErrno(errno, native.c_str());
    const mode_t writable = S_IWUSR | S_IWGRP | S_IWOTH;
    const mode_t was = st.st_mode & 07777;
    const mode_t mode = (read.mode & writable) == 0 ? was & ~writable : was | S_IWUSR;
    // Rare (a protected source, or a umask without the owner's write): the
    // usual copy makes no call for it.  A mode that cannot be kept costs no
    // data either.
    if (mode != was && ::fchmod(fd, mode) == 0 && ::fstat(fd, &st) != 0)
        return XpResultFromLastErrno(errno, native.c_str());
    *made = XpFileIdentity::FromStat(st);
    return XP_OK;
}

} // namespace

// A disk source is copied through the temporary's own descriptor, with the
// identities taken where the copy has them anyway: the source's at its open
// and at the end of its read, the temporary's once complete.
XpResult XpFileOperation::WriteFileDataTo(XpAbstractFile* source, XpTempFile& temporary, const XpString& shown,
                                          IXpFileOpProgressObserver* observer, XpFileIdentity* readIdentity,
                                          XpFileIdentity* written)
{
    if (!source || !temporary.IsLocked())
        return XP_E_INVALID_ARG;
    if (written)
        *written = XpFileIdentity();
    XpFile* disk = dynamic_cast<XpFile*>(source);
    XpFileIdentity before;
    if (!disk || disk->GetIdentityAtOpen(&before) != XP_OK) {
        bool opened = false;
        const XpResult r =
            WriteCopy(*source, XpPathFromNative(temporary.Path()), shown, observer, &opened, readIdentity, false);
        if (r == XP_OK && written)
            XpIgnoreResult(XpFileIdentity::OfDescriptor(temporary.Fd(), written));
        return r;
    }
    XpFile target(XpPathFromNative(temporary.Path()));
    XpResult r = target.Borrow(temporary.Fd(), temporary.Identity());
    if (r != XP_OK)
        return r;
    bool cancelled = false;
    uint64_t copied = 0;
    r = CopyBlocks(*source, target, shown, before.size, observer, &cancelled, &copied);
    // Borrowed: nothing to close.
    XpIgnoreResult(target.Close());
    if (cancelled)
        return XP_E_CANCELLED;
    if (r != XP_OK)
        return r;
    XpFileIdentity after;
    if (disk->GetIdentity(&after) != XP_OK || after != before || copied != static_cast<uint64_t>(before.size))
        return XP_E_COPY;
    XpFileIdentity made;
    r = CopyAttributesTo(temporary.Fd(), after, temporary.Path(), &made);
    if (r != XP_OK)
        return r;
    // What the disk holds under the temporary, not only what was handed to it.
    if (made.size != before.size)
        return XP_E_COPY;
    if (readIdentity)
        *readIdentity = after;
    if (written)
        *written = made;
    return XP_OK;
}

namespace {

// Reserves `target` the way object copies do: its hidden temporary first,
// so that an empty reservation left by a kill is always marked as one.  The
// answers are those of CreateNewFile.
[[nodiscard]] XpResult ReserveMarked(const XpString& target, XpTempFile* marker)
{
    if (marker->Create(XpNativePath(target), 0666) != XP_OK) {
        const XpResult plain = XpFileOperation::CreateNewFile(target);
        if (plain == XP_OK)
            // Undoing a reservation; the marker's failure is the answer.
            XpIgnoreResult(DeleteFilePermanently(target));
        return plain == XP_OK ? XP_E_FILE : plain;
    }
    const XpResult r = XpFileOperation::CreateNewFile(target);
    if (r != XP_OK)
        marker->Remove();
    return r;
}

} // namespace

// The data goes to the hidden temporary and replaces the reservation only
// whole and flushed: a kill never leaves part of a file under its name.
XpResult XpFileOperation::CopyToFolder(XpAbstractFile* source, const XpString& folder, bool allowRenaming,
                                       IXpFileOpProgressObserver* observer, XpString* finalPath,
                                       XpFileIdentity* readIdentity)
{
    if (!source)
        return XP_E_INVALID_ARG;
    const XpString sourcePath = source->GetPath();
    XpString target = JoinPath(folder, GetFileName(sourcePath));
    XpTempFile marker;
    XpResult r = ReserveMarked(target, &marker);
    if (r == XP_E_EXISTS && allowRenaming) {
        const XpString base = GetBaseName(sourcePath);
        const XpString extension = GetExtension(sourcePath);
        for (uint32_t n = 2; r == XP_E_EXISTS && n != 0; ++n) {
            XpString name = base;
            name.AppendFormat(L" (%u)", n);
            name += extension;
            target = JoinPath(folder, name);
            r = ReserveMarked(target, &marker);
        }
    }
    if (r != XP_OK)
        return r;
    r = CopyFileDataVia(source, marker, target, observer, readIdentity);
    if (r != XP_OK) {
        // The reservation before its marker, as everywhere.
        // Undoing a failed copy; its own error is the answer.
        XpIgnoreResult(DeleteFilePermanently(target));
        marker.Remove();
        return r;
    }
    if (finalPath)
        *finalPath = target;
    return XP_OK;
}

XpResult MoveFileReplace(const XpString& newPath, const XpString& existingPath)
{
    const std::string from = XpNativePath(existingPath);
    const std::string to = XpNativePath(newPath);
    for (int attempt = 0;; ++attempt) {
        if (::rename(from.c_str(), to.c_str()) == 0)
            return XP_OK;
        const int err = errno;
        if ((err != EBUSY && err != ETXTBSY) || attempt == 10)
            return XpResultFromLastErrno(err, err == ENOENT ? from.c_str() : to.c_str());
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

namespace {

// The own copy behind CopyOrMoveFile: to a hidden name beside the
// destination, flushed, then renamed over it, so that an existing
// destination survives any failure.  Progress follows the system copy's
// callback: the share done after each block, when the size is known.
[[nodiscard]] XpResult CopyWholeFile(const XpString& source, const XpString& destination, IXpFileOpProgressObserver* observer)
{
    XpFile in(source);
    XpResult r = in.Open(XP_FILE_READ | XP_FILE_SEQUENTIAL);
    if (r != XP_OK)
        return r;
    XpTempFile temporary;
    r = temporary.Create(XpNativePath(destination), 0666);
    if (r != XP_OK && !IsDirectory(GetDirectory(destination)))
        return XP_E_PATH_NOT_FOUND;
    if (r != XP_OK)
        return r;
    XpFile out(XpPathFromNative(temporary.Path()));
    r = out.Open(XP_FILE_WRITE);
    if (r != XP_OK)
        return r;
    Buffer buffer = NewBuffer();
    if (!buffer)
        r = XP_E_OUT_OF_MEMORY;
    const SourceStamp before = StampOf(in);
    const int64_t total = before.size;
    uint64_t copied = 0;
    while (r == XP_OK) {
        uint64_t got = 0;
        const XpResult read = out.CopyFrom(in, XpFileOperation::kBlockSize, &got, buffer.get());
        if (read != XP_OK && read != XP_E_END_OF_DATA) {
            r = read;
            break;
        }
        if (got == 0)
            break;
        XpProgress::Step();
        out.StartWriteback(static_cast<int64_t>(copied), static_cast<int64_t>(got));
        copied += got;
        if (static_cast<int64_t>(copied) > total) {
            r = XP_E_COPY;
            break;
        }
        if (observer && total > 0) {
            const double percent = static_cast<double>(copied) / static_cast<double>(total) * 100.0;
            observer->percent = percent;
            observer->cancel = observer->OnProgress(percent) ? 1 : 0;
            if (observer->cancel)
                r = XP_E_CANCELLED;
        }
    }
    if (r == XP_OK && (static_cast<int64_t>(copied) != total || !(StampOf(in) == before)))
        r = XP_E_COPY;
    if (r == XP_OK)
        r = out.Flush();
    const XpResult closed = out.Close();
    if (r == XP_OK)
        r = closed;
    if (r != XP_OK)
        return r;
    // The system copy keeps the modification time and the permissions.
    if (before.identity.known)
        // The copy is whole; a time that cannot be kept costs no data.
        XpIgnoreResult(out.SetModificationTimeExact(before.identity.modified));
    struct stat st
    {};
    if (LstatPath(source, &st))
        ::fchmod(temporary.Fd(), st.st_mode & 07777);
    r = temporary.CommitTo(XpNativePath(destination));
    if (r != XP_OK)
        return r;
    SyncFolderOf(destination);
    return XP_OK;
}

} // namespace

XpResult CopyOrMoveFile(IXpFileOpProgressObserver* observer, const XpString& source, const XpString& destination,
                        bool move)
{
    if (observer) {
        observer->percent = 0;
        observer->source = source;
        observer->destination = destination;
    }
    if (move && GetDirectory(source) == GetDirectory(destination)) {
        Report(observer, 0);
        const XpResult r = MoveFileReplace(destination, source);
        Report(observer, 100);
        return r;
    }
    const int64_t size = GetFileSizeByPath(source.GetString());
    // Within one file system a move is a rename; across file systems the
    // data is copied and flushed, and only then is the source deleted.
    if (move) {
        const std::string from = XpNativePath(source);
        const std::string to = XpNativePath(destination);
        if (::rename(from.c_str(), to.c_str()) == 0) {
            Report(observer, 100);
            return XP_OK;
        }
        if (errno != EXDEV)
            return XpResultFromLastErrno(errno, errno == ENOENT ? from.c_str() : to.c_str());
    }
    if (observer && size == 0)
        Report(observer, 0);
    const XpResult r = CopyWholeFile(source, destination, observer);
    if (r == XP_OK && observer && size == 0)
        Report(observer, 100);
    if (r == XP_OK)
        return move ? DeleteFilePermanently(source) : XP_OK;
    if (observer && observer->cancel)
        return XP_E_CANCELLED;
    if (r == XP_E_NOT_READY)
        return XP_E_NOT_FOUND;
    return r;
}

XpResult CopyFileWithProgress(const XpString& source, const XpString& destination, IXpFileOpProgressObserver* observer)
{
    return CopyOrMoveFile(observer, source, destination, false);
}

XpResult MoveFileWithProgress(const XpString& source, const XpString& destination, IXpFileOpProgressObserver* observer)
{
    return CopyOrMoveFile(observer, source, destination, true);
}

XpResult XpFileOperation::CopyFile(const XpString& source, const XpString& destination, bool viaShell,
                                   IXpFileOpProgressObserver* observer)
{
    if (viaShell)
        return ShellCopyFiles(XpPathList{source}, GetDirectory(destination));
    return CopyFileWithProgress(source, destination, observer);
}

XpResult XpFileOperation::MoveFile(const XpString& source, const XpString& destination, bool viaShell,
                                   IXpFileOpProgressObserver* observer)
{
    if (viaShell)
        return ShellMoveFiles(XpPathList{source}, GetDirectory(destination));
    return MoveFileWithProgress(source, destination, observer);
}

// The temporary is a hidden, locked one of the one form, so that a killed
// copy leaves nothing a later cleanup cannot recognise.
XpResult XpFileOperation::CopyFileViaTemp(const XpString& source, const XpString& destination, bool viaShell,
                                          IXpFileOpProgressObserver* observer)
{
    XpTempFile temporary;
    if (temporary.Create(XpNativePath(destination), 0666) != XP_OK)
        return XP_E_FILE;
    const XpResult reserve = CreateNewFile(destination);
    if (reserve != XP_OK && reserve != XP_E_EXISTS)
        return reserve;
    XpResult r = CopyFile(source, XpPathFromNative(temporary.Path()), viaShell, observer);
    if (r == XP_OK)
        r = temporary.CommitTo(XpNativePath(destination));
    if (r != XP_OK && reserve == XP_OK)
        // Undoing a failed copy; its own error is the answer.
        XpIgnoreResult(DeleteFilePermanently(destination));
    return r;
}

namespace {

// One source of a concatenation, appended block by block.
[[nodiscard]] XpResult AppendSource(XpAbstractFile& source, XpAbstractFile& destination, uint8_t* buffer, int64_t total,
                                    uint64_t* written, IXpFileOpProgressObserver* observer)
{
    XpResult r = source.Open(XP_FILE_READ);
    if (r != XP_OK)
        return r;
    const int64_t size = source.GetSize();
    if (observer) {
        observer->source = source.GetPath();
        ++observer->filesDone;
    }
    uint64_t taken = 0;
    while (r == XP_OK && size > 0 && taken < static_cast<uint64_t>(size)) {
        uint64_t got = 0;
        const XpResult read = source.Read(buffer, XpFileOperation::kBlockSize, &got);
        if (read != XP_OK && read != XP_E_END_OF_DATA) {
            r = read;
            break;
        }
        // A source that ends before its size would otherwise be read forever.
        if (got == 0) {
            r = XP_E_COPY;
            break;
        }
        r = destination.Write(buffer, got, nullptr);
        XpProgress::Step();
        taken += got;
        if (r == XP_OK && observer) {
            *written += got;
            const double percent =
                total > 0 ? static_cast<double>(*written) * 100.0 / static_cast<double>(total) : 100.0;
            if (Report(observer, percent))
                r = XP_E_CANCELLED;
        }
    }
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(source.Close());
    return r;
}

} // namespace

XpResult XpFileOperation::ConcatenateFiles(const XpStreamList& sources, XpAbstractFile* destination,
                                           IXpFileOpProgressObserver* observer)
{
    if (!destination)
        return XP_E_INVALID_ARG;
    XpResult r = destination->Open(XP_FILE_WRITE);
    if (r != XP_OK)
        return r;
    Buffer buffer = NewBuffer();
    if (!buffer) {
        // Already failing: the memory error is the answer.
        XpIgnoreResult(destination->Close());
        return XP_E_OUT_OF_MEMORY;
    }
    const int64_t total = GetTotalSize(sources);
    uint64_t written = 0;
    if (observer) {
        observer->filesTotal = sources.size();
        observer->filesDone = 0;
    }
    for (const XpSharedPtr<XpAbstractFile>& source : sources) {
        if (r != XP_OK)
            break;
        if (source)
            r = AppendSource(*source, *destination, buffer.get(), total, &written, observer);
    }
    buffer.reset();
    const XpResult closed = destination->Close();
    return r == XP_OK ? closed : r;
}

XpResult XpFileOperation::ConcatenateFilesViaTemp(const XpPathList& sources, const XpString& destination,
                                                  IXpFileOpProgressObserver* observer)
{
    XpTempFile temporary;
    if (temporary.Create(XpNativePath(destination), 0666) != XP_OK)
        return XP_E_FILE;
    XpStreamList streams;
    for (const XpString& path : sources)
        streams.push_back(XpSharedPtr<XpAbstractFile>(new XpFile(path)));
    XpSharedPtr<XpFile> out(new XpFile(XpPathFromNative(temporary.Path())));
    XpResult r = ConcatenateFiles(streams, out.Get(), observer);
    if (r == XP_OK)
        r = temporary.CommitTo(XpNativePath(destination));
    return r;
}

XpResult XpFileOperation::DeleteFile(const XpString& path, bool toRecycleBin, bool viaShell,
                                     IXpFileOpProgressObserver* observer)
{
    if (viaShell)
        return DeleteFiles(XpPathList{path}, toRecycleBin, true, nullptr);
    if (observer)
        observer->source = path;
    Report(observer, 0);
    const XpResult r = Delete(path, toRecycleBin);
    Report(observer, 100);
    if (observer)
        ++observer->filesDone;
    return r;
}

XpResult XpFileOperation::DeleteFiles(const XpPathList& paths, bool toRecycleBin, bool viaShell,
                                      IXpFileOpProgressObserver* observer)
{
    if (viaShell)
        return DeleteFileList(paths, toRecycleBin);
    if (observer)
        observer->filesTotal = paths.size();
    for (const XpString& path : paths) {
        if (observer)
            observer->source = path;
        Report(observer, 0);
        const XpResult r = DeleteFile(path, toRecycleBin, false, nullptr);
        Report(observer, 100);
        if (r != XP_OK)
            return r;
    }
    return XP_OK;
}

XpResult XpFileOperation::CopyFiles(const XpPathList& paths, const XpString& folder, bool viaShell,
                                    IXpFileOpProgressObserver* observer)
{
    if (viaShell)
        return ShellCopyFiles(paths, folder);
    for (const XpString& path : paths) {
        const XpResult r = CopyFile(path, JoinPath(folder, GetFileName(path)), false, observer);
        if (r != XP_OK)
            return r;
    }
    return XP_OK;
}

XpResult XpFileOperation::MoveFiles(const XpPathList& paths, const XpString& folder, bool viaShell,
                                    IXpFileOpProgressObserver* observer)
{
    if (viaShell)
        return ShellMoveFiles(paths, folder);
    for (const XpString& path : paths) {
        const XpResult r = MoveFile(path, JoinPath(folder, GetFileName(path)), false, observer);
        if (r != XP_OK)
            return r;
    }
    return XP_OK;
}

XpResult DeleteFileList(const XpPathList& paths, bool toRecycleBin)
{
    if (toRecycleBin)
        return XP_E_DELETE;
    for (const XpString& path : paths) {
        const XpResult r = XpFileOperation::DeleteFile(path, false, false, nullptr);
        if (r != XP_OK)
            return r;
    }
    return XP_OK;
}

XpResult ShellCopyFiles(const XpPathList& paths, const XpString& folder)
{
    return ShellCopyOrMoveFiles(paths, folder, false);
}

XpResult ShellMoveFiles(const XpPathList& paths, const XpString& folder)
{
    return ShellCopyOrMoveFiles(paths, folder, true);
}

XpResult ShellCopyOrMoveFiles(const XpPathList&, const XpString&, bool move)
{
    return move ? XP_E_MOVE : XP_E_COPY;
}

XpResult ShellCopyOrMoveFilePairs(const XpPathList& sources, const XpPathList& destinations, bool move)
{
    if (sources.empty())
        return XP_E_OUT_OF_MEMORY;
    if (destinations.empty())
        return XP_OK;
    return move ? XP_E_MOVE : XP_E_COPY;
}

std::wstring MakeDoubleNulList(const XpPathList& paths)
{
    std::wstring list;
    if (paths.empty())
        return list;
    for (const XpString& path : paths) {
        list.append(path.View());
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    return list;
}
