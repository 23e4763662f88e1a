#pragma once
// The byte stream on a disk file.  Times set while the file is open stay
// pending and are applied when it closes, so that a copy can carry its
// source's times although writing would change them.

#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/time/XpDateTime.h"

#include <cstdint>
#include <ctime>
#include <string>

class XpFile : public XpAbstractFile
{
public:
    XpFile();
    explicit XpFile(const XpString& path);
    explicit XpFile(int byteOrder);
    XpFile(const XpString& path, int byteOrder);
    XpFile(const XpFile&) = delete;
    XpFile& operator=(const XpFile&) = delete;
    ~XpFile() override;

    XpString GetTitle() const override;
    int64_t GetSize() override;
    [[nodiscard]] XpResult GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) override;
    [[nodiscard]] XpResult SetTimes(const XpDateTime* created, const XpDateTime* modified, const XpDateTime* accessed) override;
    bool IsReadOnly() override;
    bool IsHidden() override;

    using XpAbstractFile::Open;
    [[nodiscard]] XpResult Open(int mode) override;
    [[nodiscard]] XpResult Close() override;
    [[nodiscard]] XpResult Read(void* buffer, uint64_t size, uint64_t* done) override;
    [[nodiscard]] XpResult Write(const void* buffer, uint64_t size, uint64_t* done) override;
    [[nodiscard]] XpResult Flush() override;
    [[nodiscard]] XpResult Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    [[nodiscard]] XpResult SetSize(uint64_t size) override;

    [[nodiscard]] virtual XpResult Open(const XpString& path, int mode);
    [[nodiscard]] virtual XpResult SetFilePath(const XpString& path);
    virtual XpString GetFilePath() const;
    [[nodiscard]] virtual XpResult ApplyTimes(const XpDateTime* created, const XpDateTime* modified, const XpDateTime* accessed);

    bool IsOpen() const { return m_fd >= 0; }
    // Copies up to `size` bytes from the current position of `source` to the
    // current position of this file, inside the kernel where the file systems
    // allow it, else through `scratch` (at least `size` bytes); the answers
    // are those of Read (short at the end of the data) and Write.
    [[nodiscard]] XpResult CopyFrom(XpFile& source, uint64_t size, uint64_t* done, void* scratch);
    // Starts writing the given range to the medium without waiting, so that
    // a later Flush has less to wait for.
    void StartWriteback(int64_t offset, int64_t length);
    // The modification time to the nanosecond, for copies that keep it exactly.
    [[nodiscard]] XpResult GetModificationTimeExact(timespec* modified);
    [[nodiscard]] XpResult SetModificationTimeExact(const timespec& modified);
    // The identity of the open file, from its descriptor; 0x810E when closed.
    [[nodiscard]] XpResult GetIdentity(XpFileIdentity* identity) const;
    // The identity the file had when Open opened it, without asking the
    // file system again; 0x810E when closed or not opened by Open.
    [[nodiscard]] XpResult GetIdentityAtOpen(XpFileIdentity* identity) const;
    // Works on `fd`, which the caller keeps open and closes (whatever it
    // holds on the descriptor, such as a lock, stays with it): Close only
    // lets go of it.  The path names the file in messages; `known`, where
    // the caller has it, is what the descriptor is (GetIdentityAtOpen).
    [[nodiscard]] XpResult Borrow(int fd, const XpFileIdentity& known = XpFileIdentity());
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_borrowed = false;
    XpFileIdentity m_openIdentity;
    bool m_kernelCopyRefused = false;
    XpSharedPtr<XpDateTime> m_pendingCreated;
    XpSharedPtr<XpDateTime> m_pendingModified;
    XpSharedPtr<XpDateTime> m_pendingAccessed;
};

// The size of the file at `path`; -1 for a null path or a file that cannot
// be found.
int64_t GetFileSizeByPath(const wchar_t* path);
// The times of the file or folder at `path` as the system reads them: the
// creation time is the birth time where the file system keeps a reliable one,
// else the modification time.  0x8105 when the path cannot be examined.
[[nodiscard]] XpResult GetPathTimes(const XpString& path, XpDateTime* created, XpDateTime* modified, XpDateTime* accessed);
// What one look at a file gives, for callers that examine many files of a
// few folders: the times GetPathTimes gives and the size XpFile::GetSize
// gives, with the file system's birth-time rule decided once per folder by
// the caller (XpHasReliableBirthTime of the folder).  `standsAlone` is false
// for a link and for the root of a mount: there the path's folder says
// nothing of the file.  `identity` is what the same look saw, so that a
// caller can tell that the facts are those of a file it knows.  0x8105
// when the path cannot be examined.
struct XpFileFacts
{
    XpDateTime created;
    XpDateTime modified;
    int64_t size = -1;
    bool standsAlone = false;
    XpFileIdentity identity;
};
[[nodiscard]] XpResult XpReadFileFacts(const std::string& native, bool reliableBirthTime, XpFileFacts* out);
// Whether the file system holding `native` keeps birth times that stay
// true across drivers and mounts.
bool XpHasReliableBirthTime(const std::string& native);
// Creates an empty file unless one exists.
[[nodiscard]] XpResult CreateFileIfMissing(const XpString& path);
