/*
 * Checks the two-way replacement of path prefixes by tokens, so that a stored path can follow a
 * folder or volume to another place. The fixture builds a fake machine with a home folder and
 * mounts, and each test then creates a converter that takes its first pairs from that state.
 * ToAlias and FromAlias are compared on paths while pairs and volumes are added and removed.
 */
#include "platform/volumes/XpFilePathConverter.h"
#include "platform/paths/XpPath.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"
#include "platform/system/XpEnvironment.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Documents in the home folder, a fixed disk at <dir>/srv/data with serial
// 12AB34CD on partition 1, a removable card, and a fixed disk without serial.
class FilePathConverterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = machine.MakeFolder("home/u");
        setenv("HOME", home.c_str(), 1);
        // Keeps the configuration lookup inside the fake home, so a desktop setting of the real
        // user cannot move the documents folder.
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        XpEnvironment::RefreshForTests();
        documents = home + "/Documents";
        data = machine.MakeFolder("srv/data");
        card = machine.MakeFolder("media/CARD");
        noSerial = machine.MakeFolder("srv/noserial");
        machine.AddMount(data, "ext4", "/dev/sdy2", "rw,lumaroo.serial=12AB34CD,lumaroo.partition=1");
        machine.AddMount(noSerial, "ext4", "/dev/sdy3", "rw");
        const std::string lun = machine.AddDevice("pci0000:00/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "scsi");
        machine.AddPartition(machine.AddDisk(lun, "sdz", true, 8, 0), "sdz1", 1, 8, 1);
        // The card has a serial too, so being removable is what denies it a token, not a missing
        // number.
        machine.AddMount(card, "vfat", "/dev/sdz1", "rw,lumaroo.serial=1A2B3C4D", 8, 1);
        machine.Commit();
    }

    static XpString W(const std::string& text) { return XpPathFromNative(text); }

    FakeVolumes machine;
    std::string home, documents, data, card, noSerial;
};

TEST_F(FilePathConverterTest, AliasesDocumentsAndFixedVolumes)
{
    XpFilePathConverter converter(L"<MYDOCUMENTS>", L"<%08X%08X>");
    const struct
    {
        std::string real;
        std::string alias;
    } cases[] = {
        {documents + "/Photos", "<MYDOCUMENTS>/Photos"},
        {documents, "<MYDOCUMENTS>"},
        {data + "/Pics", "<12AB34CD00000001>/Pics"},
        {data, "<12AB34CD00000001>"},
        // Look-alike prefixes, other case, removable and serial-less volumes
        // stay as they are.
        {documents + "Old/x", documents + "Old/x"},
        {data + "2/Pics", data + "2/Pics"},
        {machine.Dir() + "/SRV/data/Pics", machine.Dir() + "/SRV/data/Pics"},
        {card + "/DCIM", card + "/DCIM"},
        {noSerial + "/x", noSerial + "/x"},
        {"relative/path", "relative/path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(converter.ToAlias(W(c.real)), W(c.alias)) << c.real;
        EXPECT_EQ(converter.FromAlias(W(c.alias)), W(c.real)) << c.alias;
    }
    // A token counts only as a whole path component, and one for an unknown volume, here partition
    // 2, is left as it is.
    EXPECT_EQ(converter.FromAlias(L"<MYDOCUMENTS>x/y"), L"<MYDOCUMENTS>x/y");
    EXPECT_EQ(converter.FromAlias(L"<12AB34CD00000002>/Pics"), L"<12AB34CD00000002>/Pics");
}

TEST_F(FilePathConverterTest, AddAliasMovesThePairToTheEnd)
{
    XpFilePathConverter converter(L"<MYDOCUMENTS>", L"<%08X%08X>");
    converter.AddAlias(L"/a", L"<A>");
    converter.AddAlias(L"/a/b", L"<B>");
    // The first matching pair wins, not the longest. Adding /a again puts it behind /a/b, so the
    // same path then becomes <B>/c.
    EXPECT_EQ(converter.ToAlias(L"/a/b/c"), L"<A>/b/c");
    converter.AddAlias(L"/a", L"<A2>");
    EXPECT_EQ(converter.ToAlias(L"/a/b/c"), L"<B>/c");
    EXPECT_EQ(converter.ToAlias(L"/a/x"), L"<A2>/x");
    converter.SetAlias(L"/a", L"<A3>");
    EXPECT_EQ(converter.ToAlias(L"/a/x"), L"<A3>/x");
    converter.RemoveAlias(L"/a");
    EXPECT_EQ(converter.ToAlias(L"/a/x"), L"/a/x");
    // A prefix that ends with "/" covers everything below it.
    converter.AddAlias(L"/r/", L"<R>/");
    EXPECT_EQ(converter.ToAlias(L"/r/x"), L"<R>/x");
}

TEST_F(FilePathConverterTest, EmptyEntriesNeverMatch)
{
    XpFilePathConverter converter(L"<MYDOCUMENTS>", L"<%08X%08X>");
    // An empty prefix would match every path, so such a pair has to be ignored in both directions.
    converter.AddAlias(L"", L"<EMPTY>");
    EXPECT_EQ(converter.ToAlias(L"/any/path"), L"/any/path");
    EXPECT_EQ(converter.FromAlias(L"<EMPTY>/x"), L"<EMPTY>/x");
    // An empty alias would turn /real/x into /x, which could not be converted back.
    converter.AddAlias(L"/real", L"");
    EXPECT_EQ(converter.ToAlias(L"/real/x"), L"/real/x");
}

TEST_F(FilePathConverterTest, VolumeArrivalAndRemovalChangeTheTokens)
{
    XpFilePathConverter converter(L"<MYDOCUMENTS>", L"<%08X%08X>");
    const std::string extra = machine.MakeFolder("srv/extra");
    machine.AddMount(extra, "xfs", "/dev/sdw1", "rw,lumaroo.serial=BEEF");
    machine.Commit();
    // The volume was mounted after the converter was built, and it gets no token until its arrival
    // is announced.
    EXPECT_EQ(converter.ToAlias(W(extra + "/x")), W(extra + "/x"));
    converter.OnVolumeArrived(W(extra + "/"));
    // The mount gives no partition, so that half of the token is 0, and the short serial is padded
    // to 0000BEEF.
    EXPECT_EQ(converter.ToAlias(W(extra + "/x")), L"<0000BEEF00000000>/x");
    converter.OnVolumeRemoved(W(extra + "/"));
    EXPECT_EQ(converter.ToAlias(W(extra + "/x")), W(extra + "/x"));
    converter.OnVolumeRemoved(W(data + "/"));
    EXPECT_EQ(converter.ToAlias(W(data + "/x")), W(data + "/x"));
    // A root that is no volume of this machine is ignored and does not bring back the token
    // removed above.
    converter.OnVolumeArrived(L"E:\\");
    EXPECT_EQ(converter.ToAlias(W(data + "/x")), W(data + "/x"));
}

TEST_F(FilePathConverterTest, DriveTokensOfSeveralVolumesAtOnce)
{
    XpFilePathConverter converter(L"<MYDOCUMENTS>", L"<%08X%08X>");
    const std::string extra = machine.MakeFolder("srv/extra");
    machine.AddMount(extra, "xfs", "/dev/sdw1", "rw,lumaroo.serial=BEEF");
    machine.Commit();
    // Removable, serial-less and unmounted roots get no token.
    converter.AddDriveTokens({W(extra + "/"), W(card + "/"), W(noSerial + "/"), W(machine.Dir() + "/gone/")});
    EXPECT_EQ(converter.ToAlias(W(extra + "/x")), L"<0000BEEF00000000>/x");
    EXPECT_EQ(converter.ToAlias(W(card + "/x")), W(card + "/x"));
    EXPECT_EQ(converter.ToAlias(W(noSerial + "/x")), W(noSerial + "/x"));

    // The list mixes a volume added later, one known from the start and a card that has no token.
    // The documents pair is not a drive token and must survive.
    converter.RemoveDriveTokens({W(extra + "/"), W(data + "/"), W(card + "/")});
    EXPECT_EQ(converter.ToAlias(W(extra + "/x")), W(extra + "/x"));
    EXPECT_EQ(converter.ToAlias(W(data + "/x")), W(data + "/x"));
    EXPECT_EQ(converter.ToAlias(W(documents + "/x")), L"<MYDOCUMENTS>/x");
    // An empty list removes nothing; it does not mean all volumes.
    converter.RemoveDriveTokens({});
    EXPECT_EQ(converter.ToAlias(W(documents + "/x")), L"<MYDOCUMENTS>/x");
}

} // namespace
