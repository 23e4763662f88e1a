/*
 * Works out what lies behind a mount table entry: its block device in sysfs, drive type, serial,
 * file system name, label and partition. Most probes try several sources in turn, starting with a
 * mount option that overrides the rest, then what an ordinary user can read, and last libblkid on
 * the device itself. XpFindBlockDevice is the common base for bus, disk and partition facts.
 * XpTimedStatVfs runs statvfs on its own thread and shares a running probe between callers of the
 * same path through a registry, so a dead mount ties up one thread instead of one for each call.
 */
#include "platform/volumes/XpVolumeProbe.h"

#include "platform/files/XpScopedFd.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"
#include "platform/thread/XpThread.h"

#include <algorithm>
#include <array>
#include <blkid/blkid.h>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::array kPseudoFileSystems = {
    "proc",
    "sysfs",
    "cgroup",
    "cgroup2",
    "devtmpfs",
    "devpts",
    "securityfs",
    "debugfs",
    "tracefs",
    "bpf",
    "mqueue",
    "hugetlbfs",
    "pstore",
    "autofs",
    "fusectl",
    "binfmt_misc",
    "configfs",
    "nsfs",
    "efivarfs",
    "rpc_pipefs",
    "selinuxfs",
    "overlay",
    "squashfs",
    "fuse.portal",
    "fuse.gvfsd-fuse",
};

constexpr std::array kRemoteFileSystems = {
    "nfs",
    "nfs4",
    "cifs",
    "smb3",
    "smbfs",
    "fuse.sshfs",
    "9p",
    "ceph",
    "afs",
    "glusterfs",
    "davfs",
};

// System folders whose mounts are never volumes; /run/media is the exception.
constexpr std::array kSystemFolders = {"/boot", "/proc", "/sys", "/dev", "/run"};

// A FAT volume with fewer clusters than this is FAT12 or FAT16.
constexpr uint64_t kFat32MinClusters = 65525;

// sysfs attributes are short; anything longer is not one.
constexpr size_t kMaxAttributeBytes = 4096;

bool IsAtOrBelow(std::string_view path, std::string_view folder)
{
    if (path.substr(0, folder.size()) != folder)
        return false;
    // The prefix has to end at a component border: "/dev" covers "/dev" and "/dev/shm" but not
    // "/device".
    return path.size() == folder.size() || path[folder.size()] == '/';
}

bool IsSystemMountPoint(std::string_view mountPoint)
{
    if (mountPoint == "/")
        return true;
    // Must come before the list, where "/run" would otherwise take in "/run/media" as well.
    if (IsAtOrBelow(mountPoint, "/run/media"))
        return false;
    return std::any_of(kSystemFolders.begin(), kSystemFolders.end(),
                       [&](const char* folder) { return IsAtOrBelow(mountPoint, folder); });
}

// A mount point that is not a folder (a bind-mounted file) is no volume.  The
// cached attributes do: a dead network mount must not hang the listing.
bool IsFolderWithoutWaiting(const std::string& path)
{
    struct statx st
    {};
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0)
        return false;
    return S_ISDIR(st.stx_mode);
}

std::string LastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The subsystem of a sysfs device folder: the last component of its link.
std::string SubsystemOf(const std::string& folder)
{
    // readlink adds no terminator, so one byte is kept free for it. A target such as
    // "../../../bus/usb" yields "usb".
    char target[4096];
    const ssize_t n = readlink((folder + "/subsystem").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    target[n] = '\0';
    return LastComponent(target);
}

// Climbs from the disk towards the sysfs root and takes the nearest folder on a known bus, passing
// layers such as scsi on the way. If none matches, bus and busPath stay as they were.
void FindBus(const std::string& sysfsRoot, XpBlockDevice* device)
{
    for (std::string folder = device->diskPath; folder.size() > sysfsRoot.size() && folder != "/";
         folder = XpNativeFolderOf(folder)) {
        const std::string subsystem = SubsystemOf(folder);
        if (subsystem == "usb" || subsystem == "mmc" || subsystem == "firewire" || subsystem == "pcmcia") {
            device->bus = subsystem;
            device->busPath = folder;
            return;
        }
    }
}

std::string DeviceFolderOf(const XpMountEntry& entry, const std::string& sysfsRoot)
{
    // Device numbers name the device exactly, whatever the source is called. Major 0 belongs to
    // mounts without a block device of their own, so there, or when the number does not resolve,
    // the name under /dev is tried.
    if (entry.major != 0) {
        const std::string byNumber =
            XpResolvedPath(sysfsRoot + "/dev/block/" + std::to_string(entry.major) + ":" + std::to_string(entry.minor));
        if (!byNumber.empty())
            return byNumber;
    }
    if (entry.source.rfind("/dev/", 0) != 0)
        return {};
    const std::string name = LastComponent(entry.source);
    // These names would resolve to a folder of the class tree instead of to a device.
    if (name.empty() || name == "." || name == "..")
        return {};
    return XpResolvedPath(sysfsRoot + "/class/block/" + name);
}

struct BlkidValues
{
    std::string uuid;
    std::string type;
    std::string version;
    std::string label;
};

// libblkid on a device or an image file; reading a device needs root.
bool ProbeWithBlkid(const std::string& source, BlkidValues* values)
{
    if (source.empty() || source[0] != '/')
        return false;
    struct stat st
    {};
    // Limits the probe to block devices and regular files, so that a source such as a pipe or a
    // character device is not opened.
    if (stat(source.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)))
        return false;
    blkid_probe probe = blkid_new_probe_from_filename(source.c_str());
    if (!probe)
        return false;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION | BLKID_SUBLKS_LABEL);
    // blkid_do_safeprobe returns 0 only for one clear result; nothing found, conflicting
    // signatures and errors all count as not found.
    const bool found = blkid_do_safeprobe(probe) == 0;
    if (found) {
        auto lookup = [&](const char* name, std::string* out) {
            const char* data = nullptr;
            size_t size = 0;
            // The data belongs to the probe and is copied before blkid_free_probe. The reported
            // size can include the closing zero, which strnlen drops.
            if (blkid_probe_lookup_value(probe, name, &data, &size) == 0 && data)
                *out = std::string(data, strnlen(data, size));
        };
        lookup("UUID", &values->uuid);
        lookup("TYPE", &values->type);
        lookup("VERSION", &values->version);
        lookup("LABEL", &values->label);
    }
    blkid_free_probe(probe);
    return found;
}

bool IsFatType(std::string_view fsType)
{
    return fsType == "vfat" || fsType == "msdos";
}

// The name of a /dev/disk/by-* link that points at the mount's source.
std::string DiskLinkNameFor(const char* folder, const XpMountEntry& entry)
{
    if (entry.source.empty() || entry.source[0] != '/')
        return {};
    const std::string source = XpResolvedPath(entry.source);
    if (source.empty())
        return {};
    DIR* dir = opendir(folder);
    if (!dir)
        return {};
    std::string found;
    while (const dirent* item = readdir(dir)) {
        if (item->d_name[0] == '.')
            continue;
        // Both sides are resolved, so the match holds even when the mount names its device through
        // another link. The name is returned still escaped; callers pass it through
        // DecodeUdevName.
        if (XpResolvedPath(std::string(folder) + "/" + item->d_name) == source) {
            found = item->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// udev writes link names with "\xHH" escapes.
std::string DecodeUdevName(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned value = 0;
        // Both characters after \x must be hexadecimal digits, otherwise the backslash is copied
        // as it stands. "MY\x20CARD" becomes "MY CARD": i moves 3 here and 1 in the loop, past the
        // four characters.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::from_chars(name.data() + i + 2, name.data() + i + 4, value, 16).ptr == name.data() + i + 4) {
            out.push_back(static_cast<char>(value));
            i += 3;
            continue;
        }
        out.push_back(name[i]);
    }
    return out;
}

// At most 8 digits are accepted, so the value fits in 32 bits. A text that goes wrong midway, such
// as "12G4", can still change *value, so callers have to go by the return value.
bool ParseHex32(std::string_view text, uint32_t* value)
{
    if (text.empty() || text.size() > 8)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

uint32_t FatVolumeIdOf(const XpMountEntry& entry)
{
    // The mount folder is opened, not the device, so this works without the right to read the
    // device. Zero stands for no answer.
    const int fd = open(entry.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint32_t id = 0;
    const bool ok = ioctl(fd, FAT_IOCTL_GET_VOLUME_ID, &id) == 0;
    close(fd);
    return ok ? id : 0;
}

// One statvfs call shared by its thread and everyone waiting for it. The mutex guards finished, ok
// and result; shared ownership keeps it alive after a waiter has given up.
struct StatProbe
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    struct statvfs result
    {};
};

// Never destroyed: a probe thread may still finish after exit has begun.
struct StatProbeRegistry
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<StatProbe>> probes;
};

StatProbeRegistry& Probes()
{
    static StatProbeRegistry* registry = new StatProbeRegistry;
    return *registry;
}

struct StatProbeTask
{
    std::shared_ptr<StatProbe> probe;
    std::string path;
};

void RunStatProbe(const std::shared_ptr<StatProbe>& probe, const std::string& path)
{
    struct statvfs st
    {};
    // Called with no lock held, because it may block for as long as the mount is dead.
    const bool ok = statvfs(path.c_str(), &st) == 0;
    {
        std::lock_guard probeLock(probe->mutex);
        probe->ok = ok;
        probe->result = st;
        probe->finished = true;
    }
    probe->done.notify_all();
    StatProbeRegistry& registry = Probes();
    // The probe's lock is released by now, so the two mutexes are never held together and cannot
    // deadlock. Removing the entry makes the next call ask the system again; callers who already
    // hold the probe still get its result.
    std::lock_guard lock(registry.mutex);
    auto it = registry.probes.find(path);
    if (it != registry.probes.end() && it->second == probe)
        registry.probes.erase(it);
}

unsigned StatProbeThread(void* data)
{
    // Takes over the task, which XpTimedStatVfs frees itself only when no thread could be created.
    const std::unique_ptr<StatProbeTask> task(static_cast<StatProbeTask*>(data));
    RunStatProbe(task->probe, task->path);
    return 0;
}

} // namespace

bool XpReadSysfsAttribute(const std::string& path, std::string* text)
{
    if (XpReadSmallFile(path, kMaxAttributeBytes, text) != XP_OK)
        return false;
    // The kernel ends most attributes with a newline; without this step comparisons such as
    // removable == "1" would fail.
    while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
        text->pop_back();
    return true;
}

std::string XpSysfsRoot()
{
    // An empty variable counts as unset. The path is returned unresolved, so callers resolve it
    // before comparing it with device folders.
    const std::optional<std::string> root = XpEnvironment::Get("LUMAROO_SYSFS_ROOT");
    if (root && !root->empty())
        return *root;
    return "/sys";
}

bool XpFindBlockDevice(const XpMountEntry& entry, XpBlockDevice* device)
{
    const std::string sysfsRoot = XpResolvedPath(XpSysfsRoot());
    if (sysfsRoot.empty())
        return false;
    const std::string folder = DeviceFolderOf(entry, sysfsRoot);
    // The slash keeps a sibling such as "/sysother" from passing as part of "/sys". A link that
    // leads out of the tree is refused as well.
    if (folder.empty() || folder.rfind(sysfsRoot + "/", 0) != 0)
        return false;
    XpBlockDevice found;
    found.path = folder;
    found.name = LastComponent(folder);
    std::string partition;
    // The attribute exists only in partition folders, whose parent is the disk: block/sda/sda1
    // gives partition 1 and disk sda. Without it the folder is itself the disk.
    if (XpReadSysfsAttribute(folder + "/partition", &partition)) {
        uint32_t number = 0;
        std::from_chars(partition.data(), partition.data() + partition.size(), number);
        found.partition = number;
        found.diskPath = XpNativeFolderOf(folder);
    } else {
        found.diskPath = folder;
    }
    found.diskName = LastComponent(found.diskPath);
    std::string removable;
    // Read from the disk's folder, since a partition has no such attribute.
    found.removable = XpReadSysfsAttribute(found.diskPath + "/removable", &removable) && removable == "1";
    FindBus(sysfsRoot, &found);
    if (device)
        *device = std::move(found);
    return true;
}

bool XpIsPseudoFileSystem(std::string_view fsType)
{
    return std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(), fsType) != kPseudoFileSystems.end();
}

bool XpIsRemoteFileSystem(std::string_view fsType)
{
    return std::find(kRemoteFileSystems.begin(), kRemoteFileSystems.end(), fsType) != kRemoteFileSystems.end();
}

bool XpIsFloppyMount(const XpMountEntry& entry)
{
    const std::string name = LastComponent(entry.source);
    // The source name alone settles it for something like /dev/fd0, even without sysfs; the disk
    // name covers mounts made through another path.
    if (entry.source.rfind("/dev/", 0) == 0 && name.rfind("fd", 0) == 0)
        return true;
    XpBlockDevice device;
    return XpFindBlockDevice(entry, &device) && device.diskName.rfind("fd", 0) == 0;
}

std::vector<XpMountEntry> XpListVolumeMounts(const std::vector<XpMountEntry>& table, bool includeFloppies)
{
    // Of stacked mounts only the last one is visible.
    std::map<std::string, const XpMountEntry*> visible;
    // Later entries replace earlier ones with the same root, and the map yields the roots in
    // sorted order. Filtering comes afterwards, so a volume covered by a pseudo file system drops
    // out instead of showing up from underneath.
    for (const XpMountEntry& entry : table)
        visible[XpMountRootText(entry)] = &entry;
    std::vector<XpMountEntry> volumes;
    for (const auto& [root, entry] : visible) {
        if (XpIsPseudoFileSystem(entry->fsType) || IsSystemMountPoint(entry->mountPoint))
            continue;
        if (!includeFloppies && XpIsFloppyMount(*entry))
            continue;
        if (!IsFolderWithoutWaiting(entry->mountPoint))
            continue;
        volumes.push_back(*entry);
    }
    return volumes;
}

std::vector<XpMountEntry> XpCurrentVolumeMounts(bool includeFloppies)
{
    std::vector<XpMountEntry> table;
    if (XpFailed(XpReadMountTable(&table)))
        return {};
    return XpListVolumeMounts(table, includeFloppies);
}

// Matches the root's exact text, with or without the closing slash: "/media/card" and
// "/media/card/" find the same entry. The last match wins, as in the listing, but system and
// pseudo mounts are not filtered out here.
bool XpFindVolumeMount(const std::string& root, XpMountEntry* entry)
{
    std::vector<XpMountEntry> table;
    if (root.empty() || XpFailed(XpReadMountTable(&table)))
        return false;
    std::string wanted = root;
    if (wanted.back() != '/')
        wanted.push_back('/');
    const XpMountEntry* found = nullptr;
    for (const XpMountEntry& candidate : table) {
        if (XpMountRootText(candidate) == wanted)
            found = &candidate;
    }
    if (!found)
        return false;
    if (entry)
        *entry = *found;
    return true;
}

// The file system type is looked at first, so remote mounts and discs are settled without sysfs.
// Whatever matches no rule counts as fixed.
uint32_t XpProbeDriveType(const XpMountEntry& entry)
{
    if (XpIsRemoteFileSystem(entry.fsType))
        return XP_DRIVE_REMOTE;
    if (entry.fsType == "iso9660" || entry.fsType == "udf")
        return XP_DRIVE_CDROM;
    if (entry.fsType == "tmpfs" || entry.fsType == "ramfs")
        return XP_DRIVE_FIXED;
    XpBlockDevice device;
    const bool hasDevice = XpFindBlockDevice(entry, &device);
    if (hasDevice && device.diskName.rfind("sr", 0) == 0)
        return XP_DRIVE_CDROM;
    if (!hasDevice && entry.source.rfind("/dev/sr", 0) == 0)
        return XP_DRIVE_CDROM;
    // An mmc disk counts as removable even when its own removable attribute says otherwise.
    if (hasDevice && (device.removable || device.bus == "mmc"))
        return XP_DRIVE_REMOVABLE;
    return XP_DRIVE_FIXED;
}

// Reduces the identifier forms to 32 bits by their length. "1234-ABCD" gives 0x1234ABCD, the 16
// digits "0123456789ABCDEF" give the lower half 0x89ABCDEF, and a full UUID gives its first eight
// digits. Any other form gives 0.
uint32_t XpSerialFromUuid(std::string_view uuid)
{
    uint32_t value = 0;
    if (uuid.size() == 9 && uuid[4] == '-') {
        const std::string digits = std::string(uuid.substr(0, 4)) + std::string(uuid.substr(5));
        return ParseHex32(digits, &value) ? value : 0;
    }
    if (uuid.size() == 16)
        return ParseHex32(uuid.substr(8), &value) ? value : 0;
    if (uuid.size() == 36 && uuid[8] == '-' && uuid[13] == '-' && uuid[18] == '-' && uuid[23] == '-')
        return ParseHex32(uuid.substr(0, 8), &value) ? value : 0;
    return 0;
}

uint32_t XpProbeSerial(const XpMountEntry& entry)
{
    std::string text;
    uint32_t value = 0;
    // The option settles the answer even when its text is malformed, which gives 0. Likewise, a
    // UUID link found below is final even if no serial can be taken from it.
    if (XpMountSuperOption(entry, "lumaroo.serial", &text))
        return ParseHex32(text, &value) ? value : 0;
    if (IsFatType(entry.fsType)) {
        value = FatVolumeIdOf(entry);
        if (value != 0)
            return value;
    }
    const std::string uuid = DecodeUdevName(DiskLinkNameFor("/dev/disk/by-uuid", entry));
    if (!uuid.empty())
        return XpSerialFromUuid(uuid);
    BlkidValues values;
    if (ProbeWithBlkid(entry.source, &values))
        return XpSerialFromUuid(values.uuid);
    return 0;
}

std::string XpProbeFileSystemName(const XpMountEntry& entry)
{
    if (entry.fsType == "ntfs" || entry.fsType == "ntfs3" || entry.fsType == "ntfs-3g")
        return "NTFS";
    std::string text;
    const bool overridden = XpMountSuperOption(entry, "lumaroo.fat", &text);
    BlkidValues values;
    bool probed = false;
    // The type fuseblk does not tell which file system is behind it, so libblkid has to. NTFS is
    // answered before the override counts, and anything but vfat, a failed probe included, gives
    // an empty name.
    if (entry.fsType == "fuseblk") {
        probed = ProbeWithBlkid(entry.source, &values);
        if (values.type == "ntfs")
            return "NTFS";
        if (values.type != "vfat")
            return {};
    } else if (!IsFatType(entry.fsType)) {
        return {};
    }
    if (overridden)
        return text == "32" ? "FAT32" : "FAT";
    if (!probed)
        probed = ProbeWithBlkid(entry.source, &values);
    if (probed && !values.version.empty())
        return values.version == "FAT32" ? "FAT32" : "FAT";
    struct statvfs st
    {};
    if (!XpTimedStatVfs(entry.mountPoint, &st))
        return {};
    // For FAT, Linux reports f_blocks in clusters, so the count can be compared with the limit:
    // 65524 is still FAT, 65525 is FAT32.
    return st.f_blocks < kFat32MinClusters ? "FAT" : "FAT32";
}

std::string XpProbeLabel(const XpMountEntry& entry)
{
    std::string text;
    // The option wins even when its text is empty, which makes it possible to state that a volume
    // has no label.
    if (XpMountSuperOption(entry, "lumaroo.label", &text))
        return text;
    const std::string label = DecodeUdevName(DiskLinkNameFor("/dev/disk/by-label", entry));
    if (!label.empty())
        return label;
    BlkidValues values;
    if (ProbeWithBlkid(entry.source, &values))
        return values.label;
    return {};
}

uint32_t XpProbePartitionNumber(const XpMountEntry& entry)
{
    std::string text;
    uint32_t value = 0;
    if (XpMountSuperOption(entry, "lumaroo.partition", &text)) {
        // A text without a leading number leaves 0, the same answer as for a mount with no
        // partition.
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
    XpBlockDevice device;
    return XpFindBlockDevice(entry, &device) ? device.partition : 0;
}

// Returns false both when statvfs fails and when the time runs out, and leaves *out unchanged in
// both cases. After a timeout the probe stays registered, so the next call for the same path text
// waits on it instead of starting another thread.
bool XpTimedStatVfs(const std::string& path, struct statvfs* out, int timeoutMs)
{
    std::shared_ptr<StatProbe> probe;
    {
        StatProbeRegistry& registry = Probes();
        // Held until the new probe is registered. A fast thread has to wait for this lock before
        // removing its entry; otherwise it could look too early, and the finished probe would stay
        // in the map with an outdated result.
        std::lock_guard lock(registry.mutex);
        auto it = registry.probes.find(path);
        if (it != registry.probes.end()) {
            probe = it->second;
        } else {
            probe = std::make_shared<StatProbe>();
            // Detached: a mount that never answers keeps its thread, and only
            // that one, until the kernel gives up on it.
            auto* task = new StatProbeTask{probe, path};
            XpThread* thread = XpThread::Create(StatProbeThread, task);
            if (!thread) {
                delete task;
                return false;
            }
            delete thread;
            registry.probes.emplace(path, probe);
        }
    }
    std::unique_lock lock(probe->mutex);
    // The predicate covers a probe that finished before the wait began, as well as spurious
    // wake-ups.
    if (!probe->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return probe->finished; }))
        return false;
    if (probe->ok && out)
        *out = probe->result;
    return probe->ok;
}
