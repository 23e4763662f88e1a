#pragma once
// A folder held open by its descriptor.  What is done through it happens in
// the folder that was opened, even when a name on the way to it is renamed
// or swapped for a link meanwhile: a cleanup that checked a folder acts on
// the folder it checked, and on nothing a path would lead to later.

#include "platform/base/XpResult.h"
#include "platform/files/XpScopedFd.h"

#include <dirent.h>
#include <string>

class XpFolderHandle
{
public:
    // Opens the folder `path`; a link in its last name, or anything else
    // that is not a folder, is refused (XP_E_FILE_INVALID), the names
    // before it are looked up as usual.
    [[nodiscard]] XpResult Open(const std::string& path);
    // The folder that holds this one, whatever name leads to it now.
    [[nodiscard]] XpResult OpenParent(XpFolderHandle* parent) const;
    void Close() { m_fd.Reset(); }

    bool IsOpen() const { return m_fd.IsValid(); }
    int Fd() const { return m_fd.Get(); }
    // A listing of the folder's entries on a descriptor of its own, which
    // leaves this one where it is; the caller closes it (closedir).  Null
    // when it cannot be made.
    DIR* OpenListing() const;

    // `name` is a regular file in the folder, not a link to one.
    bool HasRegularFile(const std::string& name) const;
    // Makes the empty file `name` (mode 0600; never over an entry that
    // exists, a dangling link included), then flushes the folder so that
    // the name outlives a crash of the machine.
    [[nodiscard]] XpResult CreateEmptyFile(const std::string& name);
    // Removes the entry `name` when it is not a folder, then flushes the
    // folder.
    [[nodiscard]] XpResult RemoveFile(const std::string& name);
    // Removes `name` only when it is an empty regular file, looked at
    // without following a link.
    bool RemoveIfEmptyRegularFile(const std::string& name);
    // Removes the entry `name` as itself, never what it leads to: a link,
    // FIFO, socket or device node goes; a folder only while empty; a
    // regular file stays.
    bool RemoveUnlessRegularFile(const std::string& name);
    // Removes the folder `name` only when it is the folder `child` holds
    // and it is empty.
    bool RemoveEmptyFolder(const std::string& name, const XpFolderHandle& child);

private:
    XpScopedFd m_fd;
};
