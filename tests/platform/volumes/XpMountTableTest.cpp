/*
 * Feeds mount table text to the parser and checks the steps built on it: decoding escaped fields,
 * finding an option by name and choosing the mount that a path belongs to. Most tests work on
 * literal text and touch no state. The last two read a table through XpReadMountTable, whose
 * source depends on LUMAROO_MOUNTINFO, so that variable has to be unset again before the kernel's
 * table can be read.
 */
#include "platform/volumes/XpMountTable.h"
#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

namespace {

TEST(XpMountTable, ParsesFieldsOptionalTagsAndEscapes)
{
    // Five lines give three entries: the garbage line and the one with a relative mount point are
    // dropped, while the last is kept with empty super options. The tags before the lone dash vary
    // in number, so the fields after it cannot be found by a fixed index.
    const auto entries = XpParseMountInfo(
        "36 35 98:0 /mnt1 /media/u/My\\040Card rw,noatime master:1 shared:2 - vfat /dev/sdz1 rw,lumaroo.serial=1A2B3C4D\n"
        "garbage line\n"
        "37 35 0:44 / /srv/data/ rw - tmpfs none rw\n"
        "38 35 0:45 / relative rw - tmpfs none rw\n"
        "39 35 0:46 / /no/super rw - tmpfs none\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mountId, 36u);
    EXPECT_EQ(entries[0].parentId, 35u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].mountPoint, "/media/u/My Card");
    EXPECT_EQ(entries[0].fsType, "vfat");
    EXPECT_EQ(entries[0].source, "/dev/sdz1");
    EXPECT_EQ(entries[0].superOptions, "rw,lumaroo.serial=1A2B3C4D");
    EXPECT_EQ(entries[1].mountPoint, "/srv/data");
    EXPECT_EQ(XpMountRootText(entries[1]), "/srv/data/");
    EXPECT_EQ(entries[2].superOptions, "");
}

TEST(XpMountTable, DecodesOnlyWellFormedOctalEscapes)
{
    // A backslash needs three octal digits after it: \134 is 64 + 24 + 4 = 92, the backslash
    // itself. Two digits, an 8 or a 9 leave the text as it was, and so does \000, which would put
    // a zero byte into a path.
    const struct
    {
        const char* field;
        const char* decoded;
    } cases[] = {
        {"a\\040b", "a b"},
        {"tab\\011", "tab\t"},
        {"back\\134slash", "back\\slash"},
        {"short\\04", "short\\04"},
        {"notoctal\\089", "notoctal\\089"},
        {"nul\\000", "nul\\000"},
        {"end\\", "end\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpDecodeMountField(c.field), c.decoded) << c.field;
}

TEST(XpMountTable, FindsOptionsByWholeName)
{
    std::string value;
    EXPECT_TRUE(XpFindMountOption("rw,lumaroo.fat=32,ro", "lumaroo.fat", &value));
    EXPECT_EQ(value, "32");
    // The value still holds 32 from the call above, so this also shows that an option without "="
    // clears it.
    EXPECT_TRUE(XpFindMountOption("rw,ro", "ro", &value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(XpFindMountOption("rw,lumaroo.fatx=1", "lumaroo.fat", &value));
    EXPECT_FALSE(XpFindMountOption("", "ro", &value));
}

TEST(XpMountTable, LongestPrefixAtSeparatorAndLastOfStackedMountsWins)
{
    const auto entries = XpParseMountInfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:17 / /media/u/CARD rw - vfat /dev/sdb1 rw\n"
        "3 1 8:33 / /media/u/CARD rw - exfat /dev/sdc1 rw\n"
        "4 1 0:50 / /media/u/CARD/inner rw - tmpfs none rw\n");
    // Mounts 2 and 3 share a mount point and the later one wins. CARD2 and innerx begin with the
    // name of a mount but do not continue with a separator, so they fall back to mounts 1 and 3.
    const struct
    {
        const char* path;
        uint32_t mountId;
    } cases[] = {
        {"/media/u/CARD", 3},
        {"/media/u/CARD/DCIM/100ABCDE", 3},
        {"/media/u/CARD2/DCIM", 1},
        {"/media/u/CAR", 1},
        {"/media/u/CARD/inner/x", 4},
        {"/media/u/CARD/innerx", 3},
        {"/", 1},
    };
    for (const auto& c : cases) {
        const XpMountEntry* entry = XpFindMountOf(entries, c.path);
        ASSERT_NE(entry, nullptr) << c.path;
        EXPECT_EQ(entry->mountId, c.mountId) << c.path;
    }
    EXPECT_EQ(XpFindMountOf({}, "/x"), nullptr);
}

TEST(XpMountTable, SuperOptionOverridesOnlyWhileRedirected)
{
    XpMountEntry entry;
    entry.superOptions = "rw,lumaroo.serial=BEEF";
    std::string value;
    unsetenv("LUMAROO_MOUNTINFO");
    // The refresh must follow each change of the variable, otherwise the lookup could go on using
    // the earlier setting.
    XpEnvironment::RefreshForTests();
    EXPECT_FALSE(XpMountSuperOption(entry, "lumaroo.serial", &value));
    EXPECT_EQ(XpMountInfoPath(), "/proc/self/mountinfo");
    setenv("LUMAROO_MOUNTINFO", "/nonexistent/mountinfo", 1);
    XpEnvironment::RefreshForTests();
    EXPECT_TRUE(XpMountSuperOption(entry, "lumaroo.serial", &value));
    EXPECT_EQ(value, "BEEF");
    std::vector<XpMountEntry> table;
    EXPECT_EQ(XpReadMountTable(&table), XP_E_PATH_NOT_FOUND);
    // The variable belongs to the whole process. The checks above are EXPECT, not ASSERT, so this
    // cleanup is reached even when one of them fails.
    unsetenv("LUMAROO_MOUNTINFO");
    XpEnvironment::RefreshForTests();
}

TEST(XpMountTable, ReadsTheKernelTable)
{
    std::vector<XpMountEntry> table;
    ASSERT_EQ(XpReadMountTable(&table), XP_OK);
    const XpMountEntry* root = XpFindMountOf(table, "/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->mountPoint, "/");
}

} // namespace
