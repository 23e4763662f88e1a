#pragma once
// Small record files that stand for a live process: the holder keeps an
// open-file-description write lock on its record for as long as it lives, so
// another process (or another description in this one) can tell a record
// whose holder died (its lock can be taken) from a live one.  The lock is on
// the open file description, not on the process, so threads, fork and other
// descriptors of the same file never release or share it by accident.
//
// A record is always replaced whole: written to a locked hidden temporary in
// the same folder (the form of XpTempFile), flushed, renamed over the name,
// and the folder flushed.  The descriptor of the temporary is kept, so the
// name never shows a file its holder does not lock.
//
// Why a taker checks the name after taking the lock: it may have opened the
// old file just before its holder renamed the new one over it, and take the
// old file's lock once the holder lets go of it.  That file no longer has
// the name, so the taker leaves it; the name's new file is locked from
// before its rename.  A holder that removes its record unlinks the name
// before releasing the lock, for the same reason.

#include "platform/base/XpResult.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class XpLockedRecord
{
public:
    XpLockedRecord() = default;
    // Releases the lock and leaves the file, as a killed holder would.
    ~XpLockedRecord();
    XpLockedRecord(XpLockedRecord&& other) noexcept;
    XpLockedRecord& operator=(XpLockedRecord&& other) noexcept;
    XpLockedRecord(const XpLockedRecord&) = delete;
    XpLockedRecord& operator=(const XpLockedRecord&) = delete;

    // A new record "<folder>/<32 random hex digits><extension>" (mode 0600)
    // holding `bytes`, locked before its name appears.  When only the
    // folder's flush fails, the record exists and is held, and the error
    // says it may not outlive a crash of the machine.
    [[nodiscard]] XpResult Create(const std::string& folder, const std::string& extension, std::string_view bytes);
    // The record's bytes replaced durably under the same name; a failure
    // before the rename leaves the old bytes, held as before.
    [[nodiscard]] XpResult Replace(std::string_view bytes);
    // Unlinks the name, then releases the lock.
    void Remove();
    // Releases the lock and leaves the file.
    void Release();

    bool IsHeld() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

private:
    // Writes `bytes` to a locked temporary beside `target`, flushed, and
    // renames it there; `fd` receives its descriptor.
    [[nodiscard]] static XpResult WriteInPlaceOf(const std::string& target, std::string_view bytes, int* fd);

    std::string m_path;
    int m_fd = -1;
};

// A record whose holder is gone, taken over by the process that cleans up
// after it.
class XpAbandonedRecord
{
public:
    XpAbandonedRecord() = default;
    ~XpAbandonedRecord();
    XpAbandonedRecord(const XpAbandonedRecord&) = delete;
    XpAbandonedRecord& operator=(const XpAbandonedRecord&) = delete;

    // Opens `path` without following a link, requires a regular file, takes
    // its write lock without waiting and checks that the name still names
    // it.  XP_E_TRY_LOCK while a holder (or another taker) has it;
    // XP_E_NOT_FOUND when it is gone or was replaced meanwhile;
    // XP_E_FILE_INVALID for anything that is not a regular file.
    [[nodiscard]] XpResult Take(const std::string& path);
    // The whole file when it has at most `maxBytes` bytes; a longer file
    // gives XP_E_FILE_INVALID, and never more than `maxBytes` + 1 bytes are
    // read.
    [[nodiscard]] XpResult Read(size_t maxBytes, std::string* bytes) const;
    // Unlinks the name (which still names the taken file: nobody else can
    // replace it while the lock is ours), then releases the lock.
    [[nodiscard]] XpResult Remove();
    // Releases the lock and leaves the file for a later taker.
    void Release();

private:
    std::string m_path;
    int m_fd = -1;
};

// Walks the entries of `folder` named like records: not hidden, ending
// with `extension`, with something before it; in no particular order.
// `visit` hears the name of each regular file and answers whether it looked
// at that record (opened it); the walk ends after `maxLookedAt` of them, so
// that entries it cannot open or need not read never use up the bound.
// With `removeOthers`, an entry of such a name that is not a regular file
// is removed as itself (a link, a FIFO, a device node, a folder only while
// empty): no record's writer makes one.
void XpVisitRecords(const std::string& folder, const std::string& extension, size_t maxLookedAt, bool removeOthers,
                    const std::function<bool(const std::string& name)>& visit);
