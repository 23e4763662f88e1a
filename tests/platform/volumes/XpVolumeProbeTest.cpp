/*
 * Describes a whole machine through fake sysfs entries and a fake mount table, then checks what
 * the probes make of it. A mount entry is the common input: the tests look it up by folder and
 * pass it to functions for drive type, serial, file system name, label and partition. The lumaroo
 * options in the mount lines supply values that would otherwise be read from a real device, and
 * one test leaves them out to read an image file instead. Mounts added later in a test need a
 * further Commit.
 */
#include "platform/volumes/XpVolumeProbe.h"
#include "platform/support/FakeVolumes.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The machine every probe test sees: a USB card reader with a card, a USB
// hard disk, an SD slot, a CD, a network share, a RAM disk and the system's
// own mounts that are never volumes.
class VolumeProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string usb = machine.AddDevice("pci0000:00/0000:00:14.0/usb1/1-1", "usb");
        machine.AddDevice(usb + "/1-1:1.0", "usb");
        const std::string lun = machine.AddDevice(usb + "/1-1:1.0/host6/target6:0:0/6:0:0:0", "scsi");
        const std::string reader = machine.AddDisk(lun, "sdz", true, 8, 0);
        machine.AddPartition(reader, "sdz1", 1, 8, 1);

        const std::string usbDisk = machine.AddDevice("pci0000:00/0000:00:14.0/usb2/2-1", "usb");
        const std::string diskLun = machine.AddDevice(usbDisk + "/2-1:1.0/host7/target7:0:0/7:0:0:0", "scsi");
        const std::string hardDisk = machine.AddDisk(diskLun, "sdy", false, 8, 16);
        machine.AddPartition(hardDisk, "sdy2", 2, 8, 18);

        const std::string slot = machine.AddDevice("platform/sdhci/mmc_host/mmc0/mmc0:0001", "mmc");
        // Added with false, like the USB hard disk and unlike the card reader, yet a card in this
        // slot is expected to be removable. The bus must therefore count as well as that flag.
        const std::string sd = machine.AddDisk(slot, "mmcblk0", false, 179, 0);
        machine.AddPartition(sd, "mmcblk0p1", 1, 179, 1);

        const std::string ata = machine.AddDevice("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "scsi");
        machine.AddDisk(ata, "sr0", true, 11, 0);
        const std::string floppy = machine.AddDevice("platform/floppy.0", "platform");
        machine.AddDisk(floppy, "fd0", true, 2, 0);

        card = machine.MakeFolder("media/u/CARD");
        // CARD2 is never mounted; it is a plain folder whose name begins like that of the card.
        machine.MakeFolder("media/u/CARD2");
        usbHdd = machine.MakeFolder("media/u/Backup Disk");
        sdCard = machine.MakeFolder("run/media/u/SD");
        cd = machine.MakeFolder("media/cdrom");
        share = machine.MakeFolder("net/share");
        ramdisk = machine.MakeFolder("ram");
        floppyDir = machine.MakeFolder("floppy");
        // A mount point that is a regular file; it must not show up in the list of volumes.
        notAFolder = machine.Dir() + "/plain-file";
        FakeVolumes::WriteFile(notAFolder, "x");

        // The last two numbers are the device number and must match those given to AddPartition,
        // here 8:1, for the mount to lead to sdz1 that way. Mounts without a block device, such as
        // the share and the RAM disk, have major number 0.
        machine.AddMount(card, "vfat", "/dev/sdz1", "rw,lumaroo.serial=1A2B3C4D,lumaroo.fat=16,lumaroo.label=CARD", 8, 1);
        machine.AddMount(usbHdd, "ntfs3", "/dev/sdy2", "rw,lumaroo.serial=12AB34CD", 8, 18);
        machine.AddMount(sdCard, "vfat", "/dev/mmcblk0p1", "rw,lumaroo.fat=32", 179, 1);
        machine.AddMount(cd, "iso9660", "/dev/sr0", "ro", 11, 0);
        machine.AddMount(share, "nfs4", "server:/export", "rw,vers=4.2", 0, 52);
        machine.AddMount(ramdisk, "tmpfs", "tmpfs", "rw,size=1024k", 0, 53);
        machine.AddMount(floppyDir, "vfat", "/dev/fd0", "rw", 2, 0);
        // Existing system folders: left out for where they are, not for
        // being missing.
        machine.AddMount("/dev/shm", "tmpfs", "tmpfs", "rw", 0, 60);
        machine.AddMount("/sys/fs/cgroup", "tmpfs", "tmpfs", "rw", 0, 62);
        machine.AddMount("/sys/kernel/debug", "debugfs", "debugfs", "rw");
        machine.AddMount(machine.Dir() + "/portal", "fuse.portal", "portal", "rw");
        machine.AddMount(notAFolder, "ext4", "/dev/vda", "rw", 254, 0);
        // This folder is never created, so the mount is in the table but must be missing from the
        // list.
        machine.AddMount(machine.Dir() + "/gone", "tmpfs", "tmpfs", "rw", 0, 61);
        machine.Commit();
    }

    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    // After a failed lookup the caller goes on with whatever the entry then holds, and the folder
    // in the message tells which one it was.
    XpMountEntry MountOf(const std::string& folder)
    {
        XpMountEntry entry;
        EXPECT_TRUE(XpFindVolumeMount(folder, &entry)) << folder;
        return entry;
    }

    FakeVolumes machine;
    std::string card, usbHdd, sdCard, cd, share, ramdisk, floppyDir, notAFolder;
};

TEST_F(VolumeProbeTest, ListsVolumesInMountPointOrder)
{
    std::vector<std::string> roots;
    for (const XpMountEntry& entry : XpCurrentVolumeMounts(false))
        roots.push_back(XpMountRootText(entry));
    // The order is that of the path bytes, not that of the AddMount calls: cdrom comes before u,
    // and "Backup Disk" before CARD. The floppy is absent because the argument is false; the
    // second listing passes true and must contain it.
    const std::vector<std::string> expected = {
        cd + "/",
        usbHdd + "/",
        card + "/",
        share + "/",
        ramdisk + "/",
        sdCard + "/",
    };
    EXPECT_EQ(roots, expected);

    roots.clear();
    for (const XpMountEntry& entry : XpCurrentVolumeMounts(true))
        roots.push_back(XpMountRootText(entry));
    EXPECT_NE(std::find(roots.begin(), roots.end(), floppyDir + "/"), roots.end());
}

TEST_F(VolumeProbeTest, DescribesEachVolume)
{
    // Zero and the empty text stand for "not known": the SD card has no serial option and gets 0.
    // The value 16 of lumaroo.fat becomes FAT and 32 becomes FAT32, while ntfs3 is reported as
    // NTFS. The CD has a block device but no partition, hence 0.
    const struct
    {
        std::string folder;
        uint32_t driveType;
        uint32_t serial;
        const char* fileSystem;
        const char* label;
        uint32_t partition;
        const char* bus;
    } cases[] = {
        {card, XP_DRIVE_REMOVABLE, 0x1A2B3C4D, "FAT", "CARD", 1, "usb"},
        {usbHdd, XP_DRIVE_FIXED, 0x12AB34CD, "NTFS", "", 2, "usb"},
        {sdCard, XP_DRIVE_REMOVABLE, 0, "FAT32", "", 1, "mmc"},
        {cd, XP_DRIVE_CDROM, 0, "", "", 0, ""},
        {share, XP_DRIVE_REMOTE, 0, "", "", 0, ""},
        {ramdisk, XP_DRIVE_FIXED, 0, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const XpMountEntry entry = MountOf(c.folder);
        EXPECT_EQ(XpProbeDriveType(entry), c.driveType);
        EXPECT_EQ(XpProbeSerial(entry), c.serial);
        EXPECT_EQ(XpProbeFileSystemName(entry), c.fileSystem);
        EXPECT_EQ(XpProbeLabel(entry), c.label);
        EXPECT_EQ(XpProbePartitionNumber(entry), c.partition);
        XpBlockDevice device;
        // The result is not checked, since the share and the RAM disk have no block device; the
        // bus is then expected to be empty.
        XpFindBlockDevice(entry, &device);
        EXPECT_EQ(device.bus, c.bus);
    }
}

TEST_F(VolumeProbeTest, StackedMountShowsTheLastOne)
{
    machine.AddMount(card, "tmpfs", "tmpfs", "rw", 0, 70);
    machine.Commit();
    const XpMountEntry entry = MountOf(card);
    EXPECT_EQ(entry.fsType, "tmpfs");
    EXPECT_EQ(XpProbeDriveType(entry), XP_DRIVE_FIXED);
    // Counts the mount point, which is in the table twice but must be listed once.
    size_t seen = 0;
    for (const XpMountEntry& volume : XpCurrentVolumeMounts(false))
        seen += volume.mountPoint == card;
    EXPECT_EQ(seen, 1u);
}

TEST_F(VolumeProbeTest, DeviceFoundBySourceNameWithoutDeviceNumber)
{
    // btrfs and fuseblk mounts carry an anonymous device number.
    const std::string folder = machine.MakeFolder("media/u/viaSource");
    // 0:80 matches no device added in SetUp, so the name sdz1 in the source is the remaining way
    // to the disk. The drive type then follows from the reader, although the number says nothing
    // about it.
    machine.AddMount(folder, "exfat", "/dev/sdz1", "rw", 0, 80);
    machine.Commit();
    const XpMountEntry entry = MountOf(folder);
    XpBlockDevice device;
    ASSERT_TRUE(XpFindBlockDevice(entry, &device));
    EXPECT_EQ(device.name, "sdz1");
    EXPECT_EQ(device.diskName, "sdz");
    EXPECT_EQ(XpProbeDriveType(entry), XP_DRIVE_REMOVABLE);
    EXPECT_EQ(XpProbeFileSystemName(entry), "");
}

TEST_F(VolumeProbeTest, SourceNamesCannotLeaveTheSysfsTree)
{
    const std::string folder = machine.MakeFolder("media/u/evil");
    // Joined to a sysfs folder as it stands, this name would climb out of it. It must yield no
    // device, and the caller may pass null when it wants just the yes or no.
    machine.AddMount(folder, "ext4", "/dev/../../..", "rw", 0, 81);
    machine.Commit();
    EXPECT_FALSE(XpFindBlockDevice(MountOf(folder), nullptr));
}

TEST(XpSerialFromUuid, TakesTheWindowsSerialOfEachUuidForm)
{
    // Three forms give a serial: four and four digits are joined, 16 digits keep the lower 32
    // bits, so 0123456789ABCDEF gives 89ABCDEF, and a long GUID gives its first eight digits. The
    // date form of a CD, letters that are not hex and an empty text give 0.
    const struct
    {
        const char* uuid;
        uint32_t serial;
    } cases[] = {
        {"1A2B-3C4D", 0x1A2B3C4D},
        {"beef-0001", 0xBEEF0001},
        {"0123456789ABCDEF", 0x89ABCDEF},
        {"c1f3e5a8-0b2d-4e6f-8a9b-0c1d2e3f4a5b", 0xC1F3E5A8},
        {"2023-05-01-10-20-30-00", 0},
        {"zzzz-zzzz", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpSerialFromUuid(c.uuid), c.serial) << c.uuid;
}

// libblkid reads the serial and the FAT kind from an image file as it would
// from a card's partition.
TEST_F(VolumeProbeTest, ReadsSerialAndFatKindOfAnImageWithBlkid)
{
    const std::string image = machine.Dir() + "/card.img";
    // The option -C creates the file, with a size of 8192 blocks of 1 KiB, and -i sets the serial
    // checked below. The mount has no lumaroo options, so the serial has to come from the image.
    const std::string command = "mkfs.vfat -C -i 1A2B3C4D " + image + " 8192 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "mkfs.vfat is not available";
    const std::string folder = machine.MakeFolder("media/u/IMAGE");
    machine.AddMount(folder, "vfat", image, "rw", 0, 90);
    machine.Commit();
    const XpMountEntry entry = MountOf(folder);
    EXPECT_EQ(XpProbeSerial(entry), 0x1A2B3C4Du);
    EXPECT_EQ(XpProbeFileSystemName(entry), "FAT");
}

TEST(XpTimedStatVfs, AnswersForALiveFolderAndFailsForAMissingOne)
{
    struct statvfs st
    {};
    EXPECT_TRUE(XpTimedStatVfs("/", &st));
    EXPECT_GT(st.f_blocks, 0u);
    EXPECT_FALSE(XpTimedStatVfs("/nonexistent-volume-root", &st));
}

} // namespace
