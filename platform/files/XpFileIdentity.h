#pragma once
// What tells one file apart from another that took its name or its bytes:
// device, inode, size, and the modification and change times to the
// nanosecond.  The change time moves on every write and every time change,
// so a file rewritten in place with its modification time put back still
// differs.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <ctime>

struct stat;
struct statx;

struct XpFileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    timespec modified{};
    timespec changed{};
    // Type and permission bits, as taken; not compared (a change of them
    // moves the change time, which is).
    uint32_t mode = 0;
    // False until taken from a file: an identity never taken matches nothing.
    bool known = false;

    bool operator==(const XpFileIdentity& other) const;
    bool operator!=(const XpFileIdentity& other) const { return !(*this == other); }

    static XpFileIdentity FromStat(const struct stat& st);
    // Unknown unless the look gave every part compared.
    static XpFileIdentity FromStatx(const struct statx& sx);
    // Of the file the open descriptor refers to.
    [[nodiscard]] static XpResult OfDescriptor(int fd, XpFileIdentity* identity);
    // Of the entry at `path` itself: a link is not followed.
    [[nodiscard]] static XpResult OfPath(const XpString& path, XpFileIdentity* identity);
    // The same file by device and inode, with the size and modification
    // time it had: a file system gives a freed inode number to the next new
    // file at once, so the number alone does not tell a file from the one
    // that took its place.
    bool IsSameFile(const XpFileIdentity& other) const;
    // Known, and nobody may write the file by its permission bits.
    bool IsWriteProtected() const;
};

// Unlinks the entry at `path` (a link is not followed) only while it is
// still the file `made` stands for (IsSameFile): a name that another writer
// has taken since keeps that writer's file.  0x8105 when the name is gone;
// 0x8119 when it names another file or `made` was never taken.
[[nodiscard]] XpResult XpUnlinkIfSameFile(const XpString& path, const XpFileIdentity& made);
