/*
 * Builds a pretend machine out of ordinary files: a mount table and a sysfs tree in a temporary
 * folder, which two environment variables point to. Mounts are collected in memory and reach the
 * table file only through Commit, while devices, attributes and links go to disk at once. A test
 * therefore adds or removes mounts, commits, and then asks the platform layer. Separately,
 * RunInPrivateMountNamespace lets a test make real mounts in a forked child.
 */
#include "platform/support/FakeVolumes.h"

#include "platform/system/XpEnvironment.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string EscapeMountField(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char buffer[8];
            // A space becomes \040, so "/mnt/My Card" is written as "/mnt/My\040Card" and stays
            // one field.
            snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

FakeVolumes::FakeVolumes()
{
    char pattern[] = "/tmp/lumaroo-volumes-XXXXXX";
    m_dir = mkdtemp(pattern);
    fs::create_directories(SysfsRoot() + "/devices");
    fs::create_directories(SysfsRoot() + "/dev/block");
    fs::create_directories(SysfsRoot() + "/class/block");
    // Writes the table with its two fixed lines, so the file exists before the variable names it.
    Commit();
    setenv("LUMAROO_MOUNTINFO", MountInfoPath().c_str(), 1);
    setenv("LUMAROO_SYSFS_ROOT", SysfsRoot().c_str(), 1);
    XpEnvironment::RefreshForTests();
}

FakeVolumes::~FakeVolumes()
{
    unsetenv("LUMAROO_MOUNTINFO");
    unsetenv("LUMAROO_SYSFS_ROOT");
    XpEnvironment::RefreshForTests();
    std::error_code ignored;
    // A test may have taken rights away from the folder itself; without them remove_all could not
    // empty it.
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_dir, ignored);
}

std::string FakeVolumes::MakeFolder(const std::string& relative)
{
    const std::string path = m_dir + "/" + relative;
    fs::create_directories(path);
    return path;
}

void FakeVolumes::WriteFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void FakeVolumes::AddMount(const std::string& mountPoint, const std::string& fsType, const std::string& source,
                           const std::string& superOptions, uint32_t major, uint32_t minor, const std::string& mountOptions)
{
    const uint32_t id = m_nextId++;
    // The first mount gives, for example, "100 1 8:17 / /mnt/a rw,relatime shared:1 - vfat
    // /dev/sdb1 rw". Numbers go on rising after a removal, so no id is used twice.
    m_lines.push_back(std::to_string(id) + " 1 " + std::to_string(major) + ":" + std::to_string(minor) + " / " + EscapeMountField(mountPoint) + " " + mountOptions + " shared:1 - " + fsType + " " + EscapeMountField(source) + " " + superOptions);
}

void FakeVolumes::RemoveMount(const std::string& mountPoint)
{
    std::string field = " ";
    field += EscapeMountField(mountPoint);
    field += ' ';
    std::erase_if(m_lines, [&](const std::string& line) {
        // The mount point is the fifth field.
        size_t pos = 0;
        // Four searches stop at the space before the fifth field: in "100 1 8:17 / /mnt/a rw" at
        // 3, 5, 10 and 12. As the compared text has a space at both ends, "/mnt/a" does not match
        // "/mnt/ab".
        for (int i = 0; i < 4; ++i)
            pos = line.find(' ', pos + 1);
        return line.compare(pos, field.size(), field) == 0;
    });
}

std::string FakeVolumes::MountLines() const
{
    // These two are not in m_lines, so RemoveMount cannot take them out.
    std::string text = "22 1 0:21 / /proc rw,relatime - proc proc rw\n"
                       "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
    for (const std::string& line : m_lines)
        text += line + "\n";
    return text;
}

void FakeVolumes::Commit(bool inPlace)
{
    if (inPlace) {
        WriteFile(MountInfoPath(), MountLines());
        return;
    }
    // The new file lies in the same folder, so the rename replaces the table in one step and a
    // reader never meets half of it.
    const std::string temp = MountInfoPath() + ".new";
    WriteFile(temp, MountLines());
    fs::rename(temp, MountInfoPath());
}

std::string FakeVolumes::AddDevice(const std::string& relative, const std::string& subsystem)
{
    const std::string path = SysfsRoot() + "/devices/" + relative;
    fs::create_directories(path);
    if (!subsystem.empty()) {
        std::error_code ignored;
        // create_symlink throws when the name exists, so an earlier link goes first. The new
        // link's target is not created here; the subsystem is told by the last part of the
        // target's path.
        fs::remove(path + "/subsystem", ignored);
        fs::create_symlink(SysfsRoot() + "/bus/" + subsystem, path + "/subsystem");
    }
    return relative;
}

void FakeVolumes::SetAttribute(const std::string& deviceRelative, const std::string& name, const std::string& value)
{
    WriteFile(SysfsRoot() + "/devices/" + deviceRelative + "/" + name, value + "\n");
}

void FakeVolumes::LinkBlock(const std::string& relative, const std::string& name, uint32_t major, uint32_t minor)
{
    const std::string number = std::to_string(major) + ":" + std::to_string(minor);
    // Both link folders lie two levels below the sysfs root, so the same relative target fits
    // each. Adding a number or name twice throws.
    fs::create_symlink("../../devices/" + relative, SysfsRoot() + "/dev/block/" + number);
    fs::create_symlink("../../devices/" + relative, SysfsRoot() + "/class/block/" + name);
}

std::string FakeVolumes::AddDisk(const std::string& parent, const std::string& name, bool removable, uint32_t major,
                                 uint32_t minor)
{
    const std::string relative = AddDevice(parent + "/block/" + name, "block");
    SetAttribute(relative, "removable", removable ? "1" : "0");
    LinkBlock(relative, name, major, minor);
    return relative;
}

std::string FakeVolumes::AddPartition(const std::string& disk, const std::string& name, uint32_t number,
                                      uint32_t major, uint32_t minor)
{
    const std::string relative = AddDevice(disk + "/" + name, "block");
    SetAttribute(relative, "partition", std::to_string(number));
    LinkBlock(relative, name, major, minor);
    return relative;
}

void FakeVolumes::AddUsbFatCard(const std::string& port, const std::string& disk, uint32_t minor,
                                const std::string& mountPoint, const std::string& serial)
{
    // With port "1-1", disk "sdb" and minor 16, the disk is 8:16 and its partition sdb1 is 8:17,
    // nested in the disk's folder. The mount still needs a Commit by the caller.
    const std::string usb = AddDevice("pci0000:00/0000:00:14.0/usb1/" + port, "usb");
    const std::string lun = AddDevice(usb + "/" + port + ":1.0/host6/target6:0:0/6:0:0:0", "scsi");
    AddPartition(AddDisk(lun, disk, true, 8, minor), disk + "1", 1, 8, minor + 1);
    AddMount(mountPoint, "vfat", "/dev/" + disk + "1", "rw,lumaroo.serial=" + serial + ",lumaroo.fat=32", 8,
             minor + 1);
}

int RunInPrivateMountNamespace(int (*body)(void*), void* context)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        close(pipeFds[0]);
        // A new namespace can still share mount events with the old one; making the whole tree
        // private keeps the body's mounts out of the parent's view.
        const bool isolated = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        // Told through the pipe, so that a refusal cannot be confused with an exit code of the
        // body.
        const char answer = isolated ? 1 : 0;
        (void)!write(pipeFds[1], &answer, 1);
        close(pipeFds[1]);
        if (!isolated)
            _exit(0);
        _exit(body(context));
    }
    // With this end closed, a child that dies before answering gives end of file here instead of a
    // read that blocks forever.
    close(pipeFds[1]);
    char answer = 0;
    const bool told = read(pipeFds[0], &answer, 1) == 1;
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!told || answer == 0)
        return -1;
    // Death by a signal becomes 128 plus its number, such as 139 for signal 11.
    if (!WIFEXITED(status))
        return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}
