#pragma once
// Hidden temporary files beside the file they become, all in one name form:
// ".<name>.lmr-XXXXXX" (six letters or digits).  A writer holds an
// open-file-description lock on its temporary while it writes, so the
// leftover of a killed writer can be told from a live one: cleanup removes
// only temporaries of that exact form whose lock it can take, and never a
// name a user could have chosen (".<name>.lmr-" followed by exactly six
// letters or digits, nothing else).

#include "platform/base/XpResult.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/files/XpFolderHandle.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

class XpTempFile
{
public:
    XpTempFile() = default;
    // Unlocks; a temporary made by Create and neither committed nor unlocked
    // is removed.
    ~XpTempFile();
    XpTempFile(XpTempFile&& other) noexcept;
    XpTempFile& operator=(XpTempFile&& other) noexcept;
    XpTempFile(const XpTempFile&) = delete;
    XpTempFile& operator=(const XpTempFile&) = delete;

    // A new temporary beside `target`, created exclusively with `mode` (less
    // the umask) and locked.  `made`, where asked, receives its identity.
    [[nodiscard]] XpResult Create(const std::string& target, mode_t mode, XpFileIdentity* made = nullptr);
    // Locks again a temporary this process made and unlocked; fails when it
    // was removed meanwhile or another holds it.  The caller removes it.
    [[nodiscard]] XpResult Relock(const std::string& path);
    // Gives up the lock but leaves the file: it marks a reservation.
    void Unlock();
    // Keeps the lock, but the file is the caller's to remove: it stays when
    // this object goes (as after Relock).
    void Keep();
    // Waits until the data written to the temporary, through any
    // descriptor since this one was opened, is on the disk.
    [[nodiscard]] XpResult Flush();
    // Renames the temporary over `target`; afterwards it is no longer ours.
    [[nodiscard]] XpResult CommitTo(const std::string& target);
    // Renames the temporary to `target` only while no file has that name:
    // XP_E_EXISTS when one has (the temporary stays ours and locked),
    // XP_E_NOT_SUPPORTED where the file system cannot rename so.  Afterwards
    // it is no longer ours.
    [[nodiscard]] XpResult ClaimName(const std::string& target);
    // True when names in this temporary's folder can be claimed with
    // ClaimName, so that no empty file needs to reserve them.  The file
    // system is asked once per folder and process, by renaming the
    // temporary to a fresh temporary name.  LUMAROO_RESERVE_NAMES=1 answers
    // false everywhere (tests of the reserving path).
    bool CanClaimNames();
    // Removes the temporary now (a failed write).
    void Remove();

    bool IsLocked() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The temporary as it was made or locked again (its device and inode).
    const XpFileIdentity& Identity() const { return m_identity; }
    const std::string& Path() const { return m_path; }

private:
    void Close();

    std::string m_path;
    int m_fd = -1;
    XpFileIdentity m_identity;
    bool m_owned = false;
};

// Renames `from` to `to` only while no file has that name: XP_E_EXISTS when
// one has, XP_E_NOT_SUPPORTED where the file system cannot rename so.
[[nodiscard]] XpResult XpRenameWithoutReplacing(const std::string& from, const std::string& to);

// XP_OK when no entry, not even a dangling link, has the name `path`;
// XP_E_EXISTS when one has, else the error of the look.
[[nodiscard]] XpResult XpNameIsFree(const std::string& path);

// Fills `bytes` from the kernel's random source; false when it cannot.
bool XpFillRandom(unsigned char* bytes, size_t size);
// 2 x `bytes` lower-case hex digits from the kernel's random source; empty
// when it cannot give them.
std::string XpRandomHex(size_t bytes);

// The name form's fixed parts for `target`: "<folder>/.<name>.lmr-".  Very
// long names are shortened at a character boundary so the temporary's name
// still fits the file system.
std::string XpTemporaryPrefixFor(const std::string& target);
// True when `fileName` (one component) has the exact temporary form; the
// name it stands for goes to `targetName` (possibly shortened).
bool XpIsTemporaryName(const std::string& fileName, std::string* targetName);

// Removes at most `maxCount` unlocked temporaries of `target`; answers how
// many went.
size_t XpRemoveStaleTemporaries(const std::string& target, size_t maxCount);
// Removes at most `maxCount` unlocked temporaries in `folder`, each with the
// empty file of its name that it marks as reserved (a reservation whose copy
// never arrived); a file with data is never removed.  Answers how many
// temporaries went.
size_t XpRemoveStaleTemporariesIn(const std::string& folder, size_t maxCount);
// The same through a folder held open: nothing outside it is reached.
size_t XpRemoveStaleTemporariesIn(const XpFolderHandle& folder, size_t maxCount);
// Removes at most `maxCount` unlocked temporaries of the file `name` in
// `folder` (of every file when `name` is empty); the files they stand for
// stay.  Answers how many went.
size_t XpRemoveStaleTemporariesOf(const XpFolderHandle& folder, const std::string& name, size_t maxCount);
