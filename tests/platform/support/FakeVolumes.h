#pragma once
// A described machine for volume tests: a mount table file and a sysfs tree in
// a temporary folder, named to the platform layer through LUMAROO_MOUNTINFO
// and LUMAROO_SYSFS_ROOT for the fixture's lifetime.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class FakeVolumes
{
public:
    FakeVolumes();
    ~FakeVolumes();
    FakeVolumes(const FakeVolumes&) = delete;
    FakeVolumes& operator=(const FakeVolumes&) = delete;

    // The fixture's own folder; mount points are usually made below it.
    const std::string& Dir() const { return m_dir; }
    std::string MountInfoPath() const { return m_dir + "/mountinfo"; }
    std::string SysfsRoot() const { return m_dir + "/sys"; }

    // A folder below Dir(), created with its parents; returns its path.
    std::string MakeFolder(const std::string& relative);
    // A file with the given bytes, folders created.
    static void WriteFile(const std::string& path, const std::string& bytes);

    // Appends a mount line; `mountPoint` is written with the kernel's escapes.
    void AddMount(const std::string& mountPoint, const std::string& fsType, const std::string& source,
                  const std::string& superOptions = "rw", uint32_t major = 0, uint32_t minor = 0,
                  const std::string& mountOptions = "rw,relatime");
    // Removes every line of the mount point.
    void RemoveMount(const std::string& mountPoint);
    // Writes the table: by rename, as a whole new file, or in place.
    void Commit(bool inPlace = false);

    // A device folder below sys/devices with its subsystem link.
    std::string AddDevice(const std::string& relative, const std::string& subsystem);
    // A disk below `parent` (a device folder, relative to sys/devices) with its
    // dev/block and class/block links; returns its relative path.
    std::string AddDisk(const std::string& parent, const std::string& name, bool removable, uint32_t major,
                        uint32_t minor);
    std::string AddPartition(const std::string& disk, const std::string& name, uint32_t number, uint32_t major,
                             uint32_t minor);
    void SetAttribute(const std::string& deviceRelative, const std::string& name, const std::string& value);
    // A removable FAT card in a USB reader on `port` ("1-1"): disk `disk`
    // (major 8, `minor`) with one partition mounted at `mountPoint`, whose
    // volume has the serial number `serial` (8 hex digits).
    void AddUsbFatCard(const std::string& port, const std::string& disk, uint32_t minor,
                       const std::string& mountPoint, const std::string& serial);

    std::string MountLines() const;

private:
    void LinkBlock(const std::string& relative, const std::string& name, uint32_t major, uint32_t minor);

    std::string m_dir;
    std::vector<std::string> m_lines;
    uint32_t m_nextId = 100;
};

// Writes `text` escaped as the kernel writes mount-table fields.
std::string EscapeMountField(const std::string& text);

// Runs `body` in a forked child inside a private mount namespace.  Returns
// the child's exit code, or -1 when the machine refuses the namespace (the
// caller skips).  The body returns 0 for success.
int RunInPrivateMountNamespace(int (*body)(void*), void* context);

// A check inside such a body: a failure is told on stderr and ends the body
// with 1 (gtest's checks cannot report from the forked child).
#define CHILD_CHECK(condition)                                                            \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                                     \
        }                                                                                 \
    } while (0)

