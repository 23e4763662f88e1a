/*
 * Checks volume objects from the outside, over faked devices and mounts but real folders and
 * marker files. A volume is made from a path, takes the mount point above it as its own path, and
 * answers questions about type, media, space and identity from there. The identifier has several
 * sources: a serial, a VOLUMEID.IND file or a .VexaVID file, which is created when the others give
 * nothing. SetUp adds devices alone, so a test first adds its volumes, then commits, and only then
 * creates the objects.
 */
#include "platform/volumes/XpVolume.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

XpString W(const std::string& text)
{
    return XpPathFromNative(text);
}

// Reads in binary and appends by count, so zero bytes survive; the tests compare the padding of
// .VexaVID this way. A file that cannot be opened gives an empty text.
std::string ReadAll(const std::string& path)
{
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        fclose(f);
    }
    return text;
}

// Cards and disks of every kind the importer meets, described by files.
class VolumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string usb = machine.AddDevice("pci0000:00/usb1/1-1", "usb");
        const std::string lun = machine.AddDevice(usb + "/1-1:1.0/host6/target6:0:0/6:0:0:0", "scsi");
        machine.AddPartition(machine.AddDisk(lun, "sdz", true, 8, 0), "sdz1", 1, 8, 1);
        machine.AddPartition(machine.AddDisk(lun, "sdy", false, 8, 16), "sdy1", 1, 8, 17);
        const std::string slot = machine.AddDevice("platform/sdhci/mmc_host/mmc0/mmc0:0001", "mmc");
        machine.AddPartition(machine.AddDisk(slot, "mmcblk0", false, 179, 0), "mmcblk0p1", 1, 179, 1);
        const std::string ata = machine.AddDevice("pci0000:00/ata1/host0/target0:0:0/0:0:0:0", "scsi");
        machine.AddDisk(ata, "sr0", true, 11, 0);
    }

    // Creates the folder and its mount line but does not commit, so that a test can add several
    // volumes and commit them together.
    std::string AddVolume(const std::string& name, const std::string& fsType, const std::string& source,
                          const std::string& options, uint32_t major, uint32_t minor)
    {
        const std::string folder = machine.MakeFolder("media/" + name);
        machine.AddMount(folder, fsType, source, options, major, minor);
        return folder;
    }

    FakeVolumes machine;
};

TEST_F(VolumeTest, EnumeratesVolumesWithTheirProperties)
{
    const std::string card = AddVolume("CARD", "vfat", "/dev/sdz1", "rw,lumaroo.serial=1A2B3C4D,lumaroo.fat=16", 8, 1);
    const std::string hdd = AddVolume("HDD", "vfat", "/dev/sdy1", "rw,lumaroo.serial=BEEF,lumaroo.fat=32", 8, 17);
    const std::string floppyLike = AddVolume("HDDFLOX", "vfat", "/dev/sdy1", "rw,lumaroo.serial=BEEF,lumaroo.fat=16", 8, 17);
    const std::string sd = AddVolume("SD", "vfat", "/dev/mmcblk0p1", "rw,lumaroo.serial=0,lumaroo.fat=32", 179, 1);
    const std::string cd = AddVolume("cdrom", "iso9660", "/dev/sr0", "ro", 11, 0);
    const std::string share = AddVolume("share", "cifs", "//server/share", "rw", 0, 50);
    const std::string device = AddVolume("device", "vfat", "/dev/sdz1", "rw,lumaroo.serial=0,lumaroo.fat=32", 8, 1);
    machine.Commit();
    // The marker files decide the media kind and can change more than that. HDD and HDDFLOX name
    // the same partition and carry the same marker, yet the FAT16 one counts as removable and the
    // FAT32 one does not, while both stay fixed drives. On the device volume BLTINMEM.IND
    // outweighs FLOXCARD.IND, and on the CD the marker is a folder and has no effect.
    FakeVolumes::WriteFile(floppyLike + "/FLOXCARD.IND", "");
    FakeVolumes::WriteFile(hdd + "/FLOXCARD.IND", "");
    FakeVolumes::WriteFile(sd + "/VOLUMEID.IND", std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x00", 9));
    FakeVolumes::WriteFile(device + "/FLOXCARD.IND", "");
    FakeVolumes::WriteFile(device + "/BLTINMEM.IND", "");
    FakeVolumes::WriteFile(card + "/VEXACF.IND", "");
    fs::create_directories(cd + "/FLOXCARD.IND");

    // Listed in the order of enumeration, where capital letters sort before small ones, so SD
    // precedes cdrom. The serial BEEF is padded to eight lowercase digits. SD has serial 0 and
    // takes its id from VOLUMEID.IND.
    const struct
    {
        std::string root;
        uint32_t driveType;
        bool removable;
        bool remote;
        bool cdrom;
        XpFileSystemKind fileSystem;
        XpMediaKind media;
        const wchar_t* id;
    } expected[] = {
        {card + "/", XP_DRIVE_REMOVABLE, true, false, false, XP_FILE_SYSTEM_FAT, XP_MEDIA_COMPACT_FLASH, L"1a2b3c4d"},
        {hdd + "/", XP_DRIVE_FIXED, false, false, false, XP_FILE_SYSTEM_FAT32, XP_MEDIA_MEMORY_CARD, L"0000beef"},
        {floppyLike + "/", XP_DRIVE_FIXED, true, false, false, XP_FILE_SYSTEM_FAT, XP_MEDIA_MEMORY_CARD, L"0000beef"},
        {sd + "/", XP_DRIVE_REMOVABLE, true, false, false, XP_FILE_SYSTEM_FAT32, XP_MEDIA_OTHER, L"0123456789abcdef00"},
        {cd + "/", XP_DRIVE_CDROM, true, false, true, XP_FILE_SYSTEM_OTHER, XP_MEDIA_OTHER, nullptr},
        {device + "/", XP_DRIVE_REMOVABLE, true, false, false, XP_FILE_SYSTEM_FAT32, XP_MEDIA_DEVICE, nullptr},
        {share + "/", XP_DRIVE_REMOTE, true, true, false, XP_FILE_SYSTEM_OTHER, XP_MEDIA_OTHER, nullptr},
    };
    XpVolumeEnumerator enumerator;
    size_t index = 0;
    while (XpSharedPtr<XpAbstractFSObj> object = enumerator.Next()) {
        // Must stop the test before the next line reads past the table, in case the enumeration
        // returns more volumes than expected. The check after the loop catches too few.
        ASSERT_LT(index, std::size(expected));
        const auto& e = expected[index++];
        SCOPED_TRACE(e.root);
        auto volume = XpDynamicPointerCast<XpVolume>(object);
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->GetPath(), W(e.root));
        EXPECT_EQ(volume->GetDriveType(), e.driveType);
        EXPECT_EQ(volume->IsRemovable(), e.removable);
        EXPECT_EQ(volume->IsRemote(), e.remote);
        EXPECT_EQ(volume->IsCDROM(), e.cdrom);
        EXPECT_EQ(volume->GetFileSystem(), e.fileSystem);
        EXPECT_EQ(volume->GetMediaKind(), e.media);
        // Null means that the id is left unchecked for this volume.
        if (e.id) {
            EXPECT_EQ(volume->GetVolumeId(), e.id);
        }
    }
    EXPECT_EQ(index, std::size(expected));
    EXPECT_FALSE(enumerator.Next());
}

TEST_F(VolumeTest, PathOfAVolumeIsItsMountPoint)
{
    const std::string card = AddVolume("CARD", "vfat", "/dev/sdz1", "rw", 8, 1);
    machine.Commit();
    fs::create_directories(card + "/DCIM/100ABCDE");
    EXPECT_EQ(XpVolume(W(card + "/DCIM/100ABCDE")).GetPath(), W(card + "/"));
    EXPECT_EQ(XpVolume(W(card)).GetPath(), W(card + "/"));
    // The folder does not exist, and the nearest mount above it is still found. An empty path
    // gives an empty volume path and a cluster size of 4096 instead of an error.
    EXPECT_EQ(XpVolume(W(card + "/DCIM/missing/x.jpg")).GetPath(), W(card + "/"));
    EXPECT_EQ(XpVolume(L"").GetPath(), L"");
    EXPECT_EQ(XpVolume(L"").GetClusterSize(), 4096u);
    EXPECT_EQ(XpVolume(W(card)).GetTitle(), L"CARD");
}

TEST_F(VolumeTest, TitleIsTheLabelWhenThereIsOne)
{
    // The folder is named differently from the label, so the test can tell which of the two became
    // the title.
    const std::string card = AddVolume("sdz1", "vfat", "/dev/sdz1", "rw,lumaroo.label=TEST_CAMERA", 8, 1);
    machine.Commit();
    EXPECT_EQ(XpVolume(W(card)).GetTitle(), L"TEST_CAMERA");
}

TEST_F(VolumeTest, MediaKindMarkersMustBeFiles)
{
    const std::string card = AddVolume("CARD", "vfat", "/dev/sdz1", "rw", 8, 1);
    machine.Commit();
    XpVolume volume(W(card));
    // The text in sysref must begin with "Flash" in this spelling; four letters or a small f are
    // not enough. MODELCFG.IND needs ZQ and at least 32 bytes: 2 + 30 passes, 2 + 29 does not. One
    // volume object serves all cases, so the kind must be worked out again on each call.
    const struct
    {
        const char* name;
        std::string bytes;
        XpMediaKind media;
    } cases[] = {
        {"DATA/sysref", "Flash memory", XP_MEDIA_DEVICE},
        {"DATA/sysref", "Flas", XP_MEDIA_OTHER},
        {"DATA/sysref", "flash", XP_MEDIA_OTHER},
        {"MODELCFG.IND", "ZQ" + std::string(30, '\0'), XP_MEDIA_DEVICE},
        {"MODELCFG.IND", "ZQ" + std::string(29, '\0'), XP_MEDIA_OTHER},
        {"MODELCFG.IND", "QZ" + std::string(30, '\0'), XP_MEDIA_OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ":" + c.bytes);
        FakeVolumes::WriteFile(card + "/" + c.name, c.bytes);
        EXPECT_EQ(volume.GetMediaKind(), c.media);
        // Removed so that the next case, and the folder check after the loop, see no other marker.
        fs::remove(card + "/" + c.name);
    }
    fs::create_directories(card + "/BLTINMEM.IND");
    EXPECT_EQ(volume.GetMediaKind(), XP_MEDIA_OTHER);
}

TEST_F(VolumeTest, VexaVidIsMadeOnceAndReadBack)
{
    const std::string card = AddVolume("CARD", "vfat", "/dev/sdz1", "rw,lumaroo.serial=0", 8, 1);
    machine.Commit();
    XpVolume volume(W(card));
    const XpString id = volume.GetVolumeId();
    // Stops here on a wrong length, because the lines below index into the text.
    ASSERT_EQ(id.GetLength(), 38);
    EXPECT_TRUE(XpIsVolumeIdText(id));
    EXPECT_EQ(id[0], L'{');
    // After the brace, eight digits, a dash, four digits and another dash, index 15 is the first
    // digit of the third group, which holds the version of a GUID; 4 marks a random one.
    EXPECT_EQ(id[15], L'4');
    const std::string bytes = ReadAll(card + "/.VexaVID");
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(bytes.substr(0, 38), XpNativePath(id));
    // The text takes 38 of the 128 bytes and zeros fill the other 90.
    EXPECT_EQ(bytes.substr(38), std::string(90, '\0'));
    EXPECT_EQ(volume.GetVolumeId(), id);
    EXPECT_EQ(XpVolume(W(card + "/DCIM")).GetVolumeId(), id);
}

TEST_F(VolumeTest, VexaVidTextsThatAreNoIdentifierAreRefusedAndKept)
{
    const std::string card = AddVolume("CARD", "vfat", "/dev/sdz1", "rw", 8, 1);
    machine.Commit();
    // The id may end up in file names, so separators and dots are refused, as are a space and a
    // text of 39 characters. A GUID shape is not required: {1234} is accepted. Reading ends at the
    // first zero byte, and the explicit length of 29 is needed to get the bytes after it into the
    // sample.
    const struct
    {
        std::string bytes;
        const wchar_t* id;
    } cases[] = {
        {"../../x", L""},
        {"..\\..\\Documents\\report", L""},
        {"{12345678-ABCD-ef01-2345-6789ABCDEF01}", L"{12345678-ABCD-ef01-2345-6789ABCDEF01}"},
        {std::string("{1234}\0garbage after the zero", 29), L"{1234}"},
        {std::string(39, 'a'), L""},
        {"abc def", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        FakeVolumes::WriteFile(card + "/.VexaVID", c.bytes);
        EXPECT_EQ(XpVolume(W(card)).GetVolumeId(), c.id);
        // A refused file is neither replaced nor repaired, so no new identifier is written over
        // it.
        EXPECT_EQ(ReadAll(card + "/.VexaVID"), c.bytes);
    }
}

TEST_F(VolumeTest, SpaceAndClusterRounding)
{
    const std::string card = AddVolume("CARD", "vfat", "/dev/sdz1", "rw", 8, 1);
    machine.Commit();
    XpVolume volume(W(card));
    uint64_t total = 0, used = 0, freeBytes = 0;
    ASSERT_TRUE(volume.GetDiskSpace(&total, &used, &freeBytes));
    EXPECT_GT(total, 0u);
    EXPECT_LE(used, total);
    EXPECT_EQ(volume.GetTotalBytes(), static_cast<int64_t>(total));
    // Each output is optional, and with none the call still reports whether the space could be
    // read.
    EXPECT_TRUE(volume.GetDiskSpace(nullptr, nullptr, nullptr));
    const uint32_t cluster = volume.GetClusterSize();
    ASSERT_GT(cluster, 0u);
    // With a cluster of 4096 bytes, 1 becomes 4096, 4096 stays and 4097 becomes 8192. The largest
    // 64-bit value cannot be rounded up within a signed result, and -1 reports that.
    EXPECT_EQ(volume.RoundUpToCluster(0), 0);
    EXPECT_EQ(volume.RoundUpToCluster(1), cluster);
    EXPECT_EQ(volume.RoundUpToCluster(cluster), cluster);
    EXPECT_EQ(volume.RoundUpToCluster(cluster + 1), 2 * static_cast<int64_t>(cluster));
    EXPECT_EQ(volume.RoundUpToCluster(UINT64_MAX), -1);

    const std::string gone = AddVolume("GONE", "vfat", "/dev/sdz1", "rw", 8, 1);
    machine.Commit();
    // Removed after the commit, so the table still lists the mount. The path is therefore still
    // found, while questions that need the folder itself fail with -1 or XP_DRIVE_NO_ROOT_DIR.
    fs::remove(gone);
    EXPECT_EQ(XpVolume(W(gone)).GetPath(), W(gone + "/"));
    EXPECT_EQ(XpVolume(W(gone)).GetTotalBytes(), -1);
    EXPECT_EQ(XpVolume(W(gone)).GetDriveType(), XP_DRIVE_NO_ROOT_DIR);
}

TEST_F(VolumeTest, ReadinessAndFloppies)
{
    const std::string card = AddVolume("CARD", "vfat", "/dev/sdz1", "rw", 8, 1);
    const std::string floppy = AddVolume("floppy", "vfat", "/dev/fd0", "rw", 2, 0);
    machine.Commit();
    EXPECT_TRUE(IsVolumeReady(W(card + "/"), false));
    EXPECT_TRUE(IsVolumeReady(W(card), false));
    // A volume is ready only under its root, with or without the final slash; a folder below it is
    // refused. For a floppy the second argument has to be true.
    EXPECT_FALSE(IsVolumeReady(W(card + "/DCIM"), false));
    EXPECT_FALSE(IsVolumeReady(W(floppy + "/"), false));
    EXPECT_TRUE(IsVolumeReady(W(floppy + "/"), true));
    EXPECT_TRUE(IsFloppyDrive(W(floppy + "/")));
    EXPECT_FALSE(IsFloppyDrive(W(card + "/")));
    XpVolumeEnumerator enumerator;
    size_t seen = 0;
    while (enumerator.Next())
        ++seen;
    EXPECT_EQ(seen, 1u);
    // Begin starts the finished enumeration over, this time with floppies, so the count rises from
    // 1 to 2.
    EXPECT_EQ(enumerator.Begin(true), XP_OK);
    seen = 0;
    while (enumerator.Next())
        ++seen;
    EXPECT_EQ(seen, 2u);
}

TEST_F(VolumeTest, IdentifierOfAFatImageComesFromItsBootSector)
{
    const std::string image = machine.Dir() + "/card.img";
    const std::string command = "mkfs.vfat -C -i 1A2B3C4D " + image + " 8192 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "mkfs.vfat is not available";
    // The image itself is the mount source and no serial option is given, so the id must come from
    // the file system inside it.
    const std::string card = AddVolume("IMAGE", "vfat", image, "rw", 0, 90);
    machine.Commit();
    XpVolume volume(W(card));
    EXPECT_EQ(volume.GetVolumeId(), L"1a2b3c4d");
    EXPECT_EQ(volume.GetFileSystem(), XP_FILE_SYSTEM_FAT);
    // With a serial available no identifier file may be written to the card.
    EXPECT_FALSE(fs::exists(card + "/.VexaVID"));
}

TEST(XpVolumeGuid, FreshTextsAreGuidShapedAndDiffer)
{
    // Two texts are made in one process to show that they do not repeat. Index 9 is the first
    // dash, after the brace and eight digits, and 37 the last of the 38 characters.
    const XpString a = XpNewVolumeGuidText();
    const XpString b = XpNewVolumeGuidText();
    EXPECT_EQ(a.GetLength(), 38);
    EXPECT_NE(a, b);
    EXPECT_TRUE(XpIsVolumeIdText(a));
    EXPECT_EQ(a[9], L'-');
    EXPECT_EQ(a[37], L'}');
}

} // namespace
