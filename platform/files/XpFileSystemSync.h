#pragma once
// How the data written into one folder is made durable: by one flush of the
// folder's whole file system, or by one flush per file.  A whole flush
// (syncfs) is taken only where its answer covers every file written since
// the folder was opened: on ext4, xfs and btrfs, whose write-out errors the
// kernel keeps per file system and reports to syncfs from Linux 5.8 on.
// Elsewhere (FAT, exFAT, FUSE, network and memory file systems, older
// kernels) each file is flushed on its own.

#include "platform/base/XpResult.h"
#include "platform/files/XpScopedFd.h"

#include <cstdint>
#include <string>

enum class XpDurability
{
    PerFile,
    WholeFileSystem,
};

// The choice for a file system of kind `fsType` (statfs f_type) under the
// kernel of release `kernelRelease` (uname's "6.1.0-18-amd64").
XpDurability XpDurabilityFor(int64_t fsType, const std::string& kernelRelease);

class XpFileSystemSync
{
public:
    // Opens `folder`; the file system's write-out errors count from here.
    [[nodiscard]] XpResult Open(const std::string& folder);
    bool IsOpen() const { return m_fd.IsValid(); }
    XpDurability Durability() const { return m_durability; }
    // Flushes the folder's whole file system and answers the first write-out
    // error it saw since Open (or since the last Sync).
    [[nodiscard]] XpResult Sync();
    void Close();

private:
    XpScopedFd m_fd;
    XpDurability m_durability = XpDurability::PerFile;
    std::string m_folder;
};
