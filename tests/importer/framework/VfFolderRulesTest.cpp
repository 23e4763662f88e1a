/*
 * Tests which folders VfFolderRules accepts. The fixture builds a folder tree, describes fake
 * devices, partitions and mounts over it, and points HOME, XDG_CONFIG_HOME and TMPDIR into it, so
 * that volumes and profile folders are those of the described machine. A table then sets one rule
 * or a pair of them on fresh VfFolderRules and asks IsFolderAllowed. Further tests cover the
 * length limit, an oversized type list, unusual HOME and TMPDIR values, and ownership, which needs
 * a child process under another user id.
 */
#include "importer/framework/VfFolderRules.h"
#include "platform/paths/XpPath.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"
#include "platform/support/ScopedVariable.h"
#include "platform/system/XpEnvironment.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Follows symbolic links, so that the mount table below the root is written with resolved paths
// even when the temporary folder is itself reached through a link. If realpath fails, the path is
// returned unchanged.
std::string Resolved(const std::string& path)
{
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

// A machine described in a folder: a user's home with picture and document
// folders, another user's home, a temporary folder, a fixed data volume, a
// removable card, a disk on USB that does not call itself removable, a
// network share and a camera's built-in memory.
class FolderRulesTest : public ::testing::Test
{
protected:
    // The initializers run in the order the members are declared: root needs machine, home needs
    // root, and the variables need both. TMPDIR ends in a slash here, and the table still expects
    // tmp itself to be refused.
    FolderRulesTest()
        : root(Resolved(machine.Dir())), home(root + "/home/u"), homeVariable("HOME", home),
          configVariable("XDG_CONFIG_HOME", home + "/.config"),
          tempVariable("TMPDIR", root + "/tmp/")
    {
        for (const char* folder :
             {"home/u/.config", "home/u/Pictures/2024", "home/u/Documents", "home/u/stuff",
              "home/u/.cache/thumbs", "home/other/Pictures", "tmp/run", "data/photos",
              "data/.hidden/sub", "data/excluded/inner", ".outer/vol/sub", "media/CARD/DCIM",
              "media/USBDISK/photos", "net/share", "media/CAM/DCIM"})
            machine.MakeFolder(folder);
        // Names Pictures as a user folder of this profile. Documents is not listed, yet the table
        // expects the profile rule to let it through too.
        std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
        // An empty file of this name in the volume's top folder is what makes media/CAM built-in
        // memory in the table. media/CARD has no such file and stays allowed under the same rule.
        FakeVolumes::WriteFile(root + "/media/CAM/BLTINMEM.IND", "");

        const std::string reader = machine.AddDevice("pci0000:00/0000:00:14.0/usb1/1-1", "usb");
        const std::string readerLun =
            machine.AddDevice(reader + "/1-1:1.0/host6/target6:0:0/6:0:0:0", "scsi");
        // Disk sdz is marked removable and holds partition 8:1. The CARD mount below repeats these
        // numbers, which tie the mount to its device.
        machine.AddPartition(machine.AddDisk(readerLun, "sdz", true, 8, 0), "sdz1", 1, 8, 1);
        const std::string disk = machine.AddDevice("pci0000:00/0000:00:14.0/usb2/2-1", "usb");
        const std::string diskLun =
            machine.AddDevice(disk + "/2-1:1.0/host7/target7:0:0/7:0:0:0", "scsi");
        // Disk sdy is not marked removable, so only its place below a USB device gives it away.
        // Its partition 8:17 is the one the USBDISK mount names.
        machine.AddPartition(machine.AddDisk(diskLun, "sdy", false, 8, 16), "sdy1", 1, 8, 17);

        machine.AddMount("/", "ext4", "/dev/sda1", "rw", 8, 33);
        machine.AddMount(root + "/data", "tmpfs", "tmpfs");
        machine.AddMount(root + "/.outer/vol", "tmpfs", "tmpfs");
        machine.AddMount(root + "/media/CARD", "vfat", "/dev/sdz1", "rw", 8, 1);
        machine.AddMount(root + "/media/USBDISK", "ext4", "/dev/sdy1", "rw", 8, 17);
        machine.AddMount(root + "/net/share", "nfs4", "server:/export");
        machine.AddMount(root + "/media/CAM", "tmpfs", "tmpfs");
        machine.Commit();
    }

    XpString P(const std::string& relative) const
    {
        return XpPathFromNative(root + "/" + relative);
    }

    // Declared first and therefore destroyed last, after the variables that point into its folder.
    FakeVolumes machine;
    std::string root;
    std::string home;
    ScopedVariable homeVariable;
    ScopedVariable configVariable;
    ScopedVariable tempVariable;
};

struct RuleCase
{
    const char* rule;
    std::function<void(VfFolderRules&)> configure;
    std::string path; // below the machine's folder, or absolute when it starts with "/"
    bool allowed;
};

TEST_F(FolderRulesTest, EachRuleRefusesOnlyItsFolders)
{
    const auto none = [](VfFolderRules&) {};
    // The second argument decides whether the bus counts. With true the USB disk that is not
    // marked removable is refused, with false it passes. The card is refused either way, since its
    // disk carries the mark.
    const auto removable = [](VfFolderRules& r) { r.SetAllowRemovable(false, true); };
    const auto removableNoBus = [](VfFolderRules& r) { r.SetAllowRemovable(false, false); };
    const auto network = [](VfFolderRules& r) { r.SetAllowNetwork(false); };
    const auto roots = [](VfFolderRules& r) { r.SetAllowRoot(false); };
    const auto hidden = [](VfFolderRules& r) { r.SetAllowHidden(false); };
    const auto programs = [](VfFolderRules& r) { r.SetAllowProgramFiles(false); };
    const auto system = [](VfFolderRules& r) { r.SetAllowWindowsFolder(false); };
    const auto profiles = [](VfFolderRules& r) { r.SetAllowProfileFolders(false); };
    const auto temp = [](VfFolderRules& r) { r.SetAllowTempFolder(false); };
    const auto profilesAndTemp = [](VfFolderRules& r) {
        r.SetAllowProfileFolders(false);
        r.SetAllowTempFolder(false);
    };
    const auto camera = [](VfFolderRules& r) { r.SetAllowBuiltInMemory(false); };
    const auto fixedOnly = [](VfFolderRules& r) {
        const int types[] = {XP_DRIVE_FIXED};
        r.SetAllowedDriveTypes(types, 1);
    };
    // The excluded folder is given with a trailing slash and must still match the same path
    // without one.
    const auto excluded = [this](VfFolderRules& r) {
        r.SetExcludedFolders({P("data/excluded/inner/")});
    };

    // Some rows show where a rule ends. The root rule refuses mount points such as data, but not
    // media, a plain folder on the "/" mount. The hidden rule looks only below the mount point:
    // .outer/vol/sub passes although .outer is hidden, while data/.hidden/sub is refused because
    // of its parent. An exclusion also reaches upwards: with data/excluded/inner excluded, data
    // and data/excluded are refused and data/photos passes.
    const RuleCase cases[] = {
        {"default", none, "data/photos", true},
        {"default", none, "media/CARD/DCIM", true},
        {"default", none, "/", true},
        {"not a folder", none, "data/missing", false},
        {"not a folder", none, "media/CAM/BLTINMEM.IND", false},
        {"built-in memory", camera, "media/CAM/DCIM", false},
        {"built-in memory", camera, "media/CARD/DCIM", true},
        {"removable", removable, "media/CARD/DCIM", false},
        {"removable", removableNoBus, "media/CARD/DCIM", false},
        {"removable", removable, "media/USBDISK/photos", false},
        {"removable", removableNoBus, "media/USBDISK/photos", true},
        {"removable", removable, "data/photos", true},
        {"network", network, "net/share", false},
        {"network", network, "data/photos", true},
        {"root", roots, "data", false},
        {"root", roots, "/", false},
        {"root", roots, "media/CARD", false},
        {"root", roots, "data/photos", true},
        {"root", roots, "media", true},
        {"hidden", hidden, "data/.hidden", false},
        {"hidden", hidden, "data/.hidden/sub", false},
        {"hidden", hidden, ".outer/vol/sub", true},
        {"hidden", hidden, "data/photos", true},
        {"program files", programs, "/usr/share", false},
        {"program files", programs, "/opt", false},
        {"program files", programs, "data/photos", true},
        {"system", system, "/etc", false},
        {"system", system, "/usr/share", true},
        {"profiles", profiles, "home/u/Pictures/2024", true},
        {"profiles", profiles, "home/u/Documents", true},
        {"profiles", profiles, "home/u/stuff", false},
        {"profiles", profiles, "home/u", false},
        {"profiles", profiles, "home", false},
        {"profiles", profiles, "home/other/Pictures", false},
        {"profiles", profiles, "data/photos", true},
        {"temp", temp, "tmp", false},
        {"temp", temp, "tmp/run", false},
        {"temp", temp, "data/photos", true},
        {"profiles and temp", profilesAndTemp, "home/u/stuff", false},
        {"profiles and temp", profilesAndTemp, "tmp/run", false},
        {"drive types", fixedOnly, "data/photos", true},
        {"drive types", fixedOnly, "media/CARD/DCIM", false},
        {"drive types", fixedOnly, "net/share", false},
        {"excluded", excluded, "data/excluded", false},
        {"excluded", excluded, "data/excluded/inner", false},
        {"excluded", excluded, "data", false},
        {"excluded", excluded, "data/photos", true},
    };
    for (const RuleCase& c : cases) {
        // Rules are made anew for every row, so that no restriction carries over into the next
        // case.
        VfFolderRules rules;
        c.configure(rules);
        const XpString path = c.path[0] == '/' ? XpPathFromNative(c.path) : P(c.path);
        EXPECT_EQ(rules.IsFolderAllowed(path), c.allowed) << c.rule << ": " << c.path;
    }
}

TEST_F(FolderRulesTest, TheLengthLimitCountsCharacters)
{
    // A folder whose path has exactly 230 characters, the last one not ASCII.
    const std::string prefix = root + "/data/";
    // Keeps the subtraction below from wrapping, as size() is unsigned, and leaves at least 31
    // characters for the name.
    ASSERT_LT(prefix.size(), 200u);
    // With a prefix of 50 characters this gives 179 times x and one é: 230 characters in all, but
    // 231 bytes in UTF-8. A limit that counted bytes would refuse the path at 230.
    const std::string name = std::string(230 - prefix.size() - 1, 'x') + "\xC3\xA9";
    machine.MakeFolder("data/" + name);
    const XpString path = XpPathFromNative(prefix + name);
    ASSERT_EQ(path.GetLength(), 230);
    // A maximum of 0 means no limit. Otherwise the limit is inclusive: 230 lets the path through
    // and 229 refuses it.
    const struct
    {
        int maximum;
        bool allowed;
    } cases[] = {{0, true}, {230, true}, {229, false}, {231, true}};
    for (const auto& c : cases) {
        VfFolderRules rules;
        rules.SetMaxLength(c.maximum);
        EXPECT_EQ(rules.IsFolderAllowed(path), c.allowed) << c.maximum;
    }
}

TEST_F(FolderRulesTest, TooManyDriveTypesAreIgnored)
{
    const int eleven[11] = {XP_DRIVE_CDROM, XP_DRIVE_CDROM, XP_DRIVE_CDROM, XP_DRIVE_CDROM,
                            XP_DRIVE_CDROM, XP_DRIVE_CDROM, XP_DRIVE_CDROM, XP_DRIVE_CDROM,
                            XP_DRIVE_CDROM, XP_DRIVE_CDROM, XP_DRIVE_CDROM};
    VfFolderRules rules;
    // A list of eleven is dropped as a whole and leaves the drives unrestricted, so data/photos
    // passes. Ten entries are accepted, and a list that names only CD-ROM drives then refuses the
    // fixed volume.
    rules.SetAllowedDriveTypes(eleven, 11);
    EXPECT_TRUE(rules.IsFolderAllowed(P("data/photos")));
    rules.SetAllowedDriveTypes(eleven, 10);
    EXPECT_FALSE(rules.IsFolderAllowed(P("data/photos")));
}

TEST_F(FolderRulesTest, NoProfilesFolderForAHomeDirectlyBelowTheRoot)
{
    // The folder above /root is "/", and taking that for the profiles folder would put every path
    // inside it. GetProfilesFolder therefore reports failure, and the profile rule refuses
    // nothing.
    ScopedVariable rootHome("HOME", "/root");
    VfFolderRules rules;
    rules.SetAllowProfileFolders(false);
    XpString profiles;
    EXPECT_FALSE(VfFolderRules::GetProfilesFolder(profiles));
    EXPECT_TRUE(rules.IsFolderAllowed(P("home/other/Pictures")));
    EXPECT_TRUE(rules.IsFolderAllowed(L"/root"));
}

TEST_F(FolderRulesTest, AnAllowedTemporaryFolderInsideTheProfileIsLetThrough)
{
    // The temporary folder now lies inside the profile, where two rules overlap. While temporary
    // folders are allowed, .cache/thumbs passes although the profile rule refuses stuff beside it.
    // Forbidding them takes that exception away.
    ScopedVariable tempInHome("TMPDIR", home + "/.cache");
    VfFolderRules rules;
    rules.SetAllowProfileFolders(false);
    EXPECT_TRUE(rules.IsFolderAllowed(P("home/u/.cache/thumbs")));
    EXPECT_FALSE(rules.IsFolderAllowed(P("home/u/stuff")));
    rules.SetAllowTempFolder(false);
    EXPECT_FALSE(rules.IsFolderAllowed(P("home/u/.cache/thumbs")));
}

TEST_F(FolderRulesTest, AMissingTemporaryFolderRefusesNothing)
{
    ScopedVariable missingTemp("TMPDIR", root + "/no-such-tmp");
    VfFolderRules rules;
    rules.SetAllowTempFolder(false);
    EXPECT_TRUE(rules.IsFolderAllowed(P("tmp/run")));
    // False does not mean "inside" here: with no temporary folder to compare against, the answer
    // is false even for data/photos, while IsFolderAllowed still refuses nothing on that ground.
    EXPECT_FALSE(rules.IsOutsideTempFolder(P("data/photos")));
}

// Root passes the security and writability tests everywhere, so they are
// checked as another user in a child process.
TEST_F(FolderRulesTest, OwnershipAndWritabilityAsAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // The other user must be able to enter the machine's folder. Otherwise the folders would be
    // out of reach in the child and its answers would say nothing about the rules.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    machine.MakeFolder("data/theirs");
    ASSERT_EQ(::chown((root + "/data/theirs").c_str(), 65534, 65534), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so that it does not run the fixture's destructors on
    // the folder the parent still uses.
    if (child == 0) {
        // The group goes first, because once the user id is no longer 0 the process may not change
        // its group ids freely. Exit code 2 marks a failed switch, 1 a wrong answer from the
        // rules.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        VfFolderRules secure;
        secure.SetSkipSecurityTest(false);
        VfFolderRules writable;
        writable.SetAllowUnwritable(false);
        // data/photos belongs to root and data/theirs to the child's user, so both rules refuse
        // the first and accept the second. Default rules accept data/photos, which shows that the
        // refusal comes from the rule.
        const bool ok = VfFolderRules().IsFolderAllowed(P("data/photos")) &&
                        !secure.IsFolderAllowed(P("data/photos")) &&
                        !secure.IsFolderAllowed(L"/") && secure.IsFolderAllowed(P("data/theirs")) &&
                        !writable.IsFolderAllowed(P("data/photos")) &&
                        writable.IsFolderAllowed(P("data/theirs"));
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // What is printed on failure is the raw wait status, not the exit code: on Linux an exit code
    // of 1 shows as 256.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FolderRulesPaths, SameOrInsideIsOrdinal)
{
    // Paths are compared with regard to case and by whole parts: pictures is not Pictures, and
    // Pictures2 begins with the same characters without being inside.
    EXPECT_TRUE(VfFolderRules::IsSameOrInside(L"/home/u/Pictures", L"/home/u/Pictures/2024"));
    EXPECT_TRUE(VfFolderRules::IsSameOrInside(L"/home/u/Pictures", L"/home/u/Pictures"));
    EXPECT_FALSE(VfFolderRules::IsSameOrInside(L"/home/u/Pictures", L"/home/u/pictures/2024"));
    EXPECT_FALSE(VfFolderRules::IsSameOrInside(L"/home/u/Pictures", L"/home/u/Pictures2"));
}

} // namespace
