#pragma once
// What the system knows about one mounted volume, found from the mount table,
// sysfs and the file system itself.  This layer speaks Linux; XpVolume gives
// it the meaning of a drive.  LUMAROO_SYSFS_ROOT names a folder used in place
// of /sys, and while the mount table is redirected the "lumaroo.serial",
// "lumaroo.label", "lumaroo.fat" and "lumaroo.partition" super options of a
// mount line override the probes.

#include "platform/volumes/XpMountTable.h"

#include <cstdint>
#include <string>
#include <sys/statvfs.h>
#include <vector>

// Drive types, numbered as Windows numbers them.
enum : uint32_t {
    XP_DRIVE_UNKNOWN = 0,
    XP_DRIVE_NO_ROOT_DIR = 1,
    XP_DRIVE_REMOVABLE = 2,
    XP_DRIVE_FIXED = 3,
    XP_DRIVE_REMOTE = 4,
    XP_DRIVE_CDROM = 5,
};

// The block device behind a mount, as sysfs describes it.
struct XpBlockDevice
{
    std::string path;     // resolved sysfs folder of the mounted device
    std::string name;     // "sdz1", "mmcblk0p1", "sr0"
    std::string diskPath; // the whole disk (the folder above a partition)
    std::string diskName;
    uint32_t partition = 0; // 0 for a whole disk
    bool removable = false; // the disk's "removable" attribute is 1
    std::string bus;        // "usb", "mmc", "firewire", "pcmcia" or ""
    std::string busPath;    // the first ancestor on that bus
};

// The folder standing for /sys.
std::string XpSysfsRoot();

// A sysfs attribute's text without its trailing newline and blanks; false
// when it cannot be read or is longer than any attribute.
bool XpReadSysfsAttribute(const std::string& path, std::string* text);

// The device behind the mount; false for a mount without one (tmpfs, nfs).
bool XpFindBlockDevice(const XpMountEntry& entry, XpBlockDevice* device);

// The mount points that are volumes, in mount-point order, each once (the
// last of stacked mounts).  Floppy drives only when asked for.
std::vector<XpMountEntry> XpListVolumeMounts(const std::vector<XpMountEntry>& table, bool includeFloppies);

// The volume list of the current mount table.
std::vector<XpMountEntry> XpCurrentVolumeMounts(bool includeFloppies);

// The volume mounted at `root` (a mount point, trailing "/" optional).
bool XpFindVolumeMount(const std::string& root, XpMountEntry* entry);

bool XpIsPseudoFileSystem(std::string_view fsType);
bool XpIsRemoteFileSystem(std::string_view fsType);
bool XpIsFloppyMount(const XpMountEntry& entry);

uint32_t XpProbeDriveType(const XpMountEntry& entry);

// The 32-bit serial number, 0 when the volume has none.
uint32_t XpProbeSerial(const XpMountEntry& entry);

// "FAT", "FAT32", "NTFS" or "" for anything else.
std::string XpProbeFileSystemName(const XpMountEntry& entry);

std::string XpProbeLabel(const XpMountEntry& entry);
uint32_t XpProbePartitionNumber(const XpMountEntry& entry);

// The serial a file-system UUID stands for: "XXXX-XXXX" its 32 bits, 16 hex
// digits (NTFS) the low 32 bits, a 128-bit UUID its first four bytes; else 0.
uint32_t XpSerialFromUuid(std::string_view uuid);

// statvfs of `path` on a helper thread: a mount that does not answer within
// `timeoutMs` counts as failed, and a later call for the same path waits for
// the probe already running instead of starting another.
bool XpTimedStatVfs(const std::string& path, struct statvfs* out, int timeoutMs = 2000);
