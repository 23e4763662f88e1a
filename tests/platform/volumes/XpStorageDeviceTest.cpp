/*
 * Builds a fake device tree with a USB card reader, a FireWire disk and an SD slot, mounts a
 * folder from each, and asks for the identity of the device behind a path. The answer takes three
 * steps: from the path to its mount, from there to the block device, and up the tree to the
 * ancestor that holds the ids. Failing calls must leave the caller's variables as they were, which
 * the tests check with marker values.
 */
#include "platform/volumes/XpStorageDevice.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"

#include <gtest/gtest.h>

namespace {

class StorageDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string usb = machine.AddDevice("pci0000:00/0000:00:14.0/usb1/1-1", "usb");
        machine.SetAttribute(usb, "idVendor", "1234");
        machine.SetAttribute(usb, "idProduct", "00a0");
        machine.SetAttribute(usb, "manufacturer", "Generic");
        machine.SetAttribute(usb, "product", "Card Reader");
        machine.SetAttribute(usb, "serial", "000000001206");
        machine.SetAttribute(usb, "bcdDevice", "0100");
        // The interface is on the usb bus too but gets no attributes, so a search upwards from the
        // disk must go past it to the device above, where idVendor and idProduct are.
        const std::string iface = machine.AddDevice(usb + "/1-1:1.0", "usb");
        const std::string lun = machine.AddDevice(iface + "/host6/target6:0:0/6:0:0:0", "scsi");
        machine.AddPartition(machine.AddDisk(lun, "sdz", true, 8, 0), "sdz1", 1, 8, 1);

        const std::string fw = machine.AddDevice("pci0000:00/0000:00:1e.0/fw0/fw0.0", "firewire");
        // FireWire ids are written with a 0x prefix and the USB ones without; both are read as
        // hex, so 0x00d04b gives 0xD04B and 00a0 gives 0xA0.
        machine.SetAttribute(fw, "vendor", "0x00d04b");
        machine.SetAttribute(fw, "model", "0x000001");
        machine.SetAttribute(fw, "vendor_name", "Lumen");
        machine.SetAttribute(fw, "model_name", "FW Disk");
        const std::string fwLun = machine.AddDevice(fw + "/host8/target8:0:0/8:0:0:0", "scsi");
        machine.AddDisk(fwLun, "sdx", false, 8, 32);

        const std::string slot = machine.AddDevice("platform/sdhci/mmc_host/mmc0/mmc0:0001", "mmc");
        machine.AddPartition(machine.AddDisk(slot, "mmcblk0", false, 179, 0), "mmcblk0p1", 1, 179, 1);

        card = machine.MakeFolder("media/CARD");
        fwDisk = machine.MakeFolder("media/FW");
        sd = machine.MakeFolder("media/SD");
        machine.AddMount(card, "vfat", "/dev/sdz1", "rw", 8, 1);
        // This file system sits on the whole disk, without a partition, so the lookup cannot count
        // on finding one.
        machine.AddMount(fwDisk, "ext4", "/dev/sdx", "rw", 8, 32);
        machine.AddMount(sd, "vfat", "/dev/mmcblk0p1", "rw", 179, 1);
        machine.Commit();
    }

    static XpString Wide(const std::string& text)
    {
        return XpStringA(text.c_str()).ToWide();
    }

    FakeVolumes machine;
    std::string card, fwDisk, sd;
};

TEST_F(StorageDeviceTest, VendorAndProductOfEachBus)
{
    const struct
    {
        std::string path;
        XpResult result;
        int bus;
        int vendor;
        int product;
        const wchar_t* vendorName;
        const wchar_t* productName;
    } cases[] = {
        {card, XP_OK, XP_STORAGE_BUS_USB, 0x1234, 0xA0, L"Generic", L"Card Reader"},
        {card + "/DCIM", XP_OK, XP_STORAGE_BUS_USB, 0x1234, 0xA0, L"Generic", L"Card Reader"},
        {fwDisk, XP_OK, XP_STORAGE_BUS_IEEE1394, 0xD04B, 1, L"Lumen", L"FW Disk"},
        {sd, XP_E_NOT_SUPPORTED, -7, -7, -7, L"unchanged", L"unchanged"},
        {machine.Dir() + "/missing", XP_E_NOT_FOUND, -7, -7, -7, L"unchanged", L"unchanged"},
    };
    // The folder has to exist before the loop, since a path that is missing on disk gives
    // XP_E_NOT_FOUND, as in the last case.
    machine.MakeFolder("media/CARD/DCIM");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // None of the successful cases expects -7 or "unchanged", so finding them afterwards
        // proves that a failed call wrote nothing. They are set anew in each round to keep one
        // case from hiding behind another.
        int bus = -7, vendor = -7, product = -7;
        XpString vendorName = L"unchanged", productName = L"unchanged";
        EXPECT_EQ(GetStorageDeviceVendorAndProduct(Wide(c.path), &bus, &vendor, &product, &vendorName, &productName,
                                                   true),
                  c.result);
        EXPECT_EQ(bus, c.bus);
        EXPECT_EQ(vendor, c.vendor);
        EXPECT_EQ(product, c.product);
        EXPECT_EQ(vendorName, c.vendorName);
        EXPECT_EQ(productName, c.productName);
    }
}

TEST_F(StorageDeviceTest, NamesAreOptional)
{
    int bus = 0, vendor = 0, product = 0;
    EXPECT_EQ(GetStorageDeviceVendorAndProduct(Wide(card), &bus, &vendor, &product, nullptr, nullptr, false), XP_OK);
    EXPECT_EQ(vendor, 0x1234);
}

TEST_F(StorageDeviceTest, UsbSerialAndRevisionOnlyForUsb)
{
    XpString serial;
    int revision = 0;
    EXPECT_EQ(GetStorageDeviceUsbSerialAndRevision(Wide(card), &serial, &revision, true), XP_OK);
    EXPECT_EQ(serial, L"000000001206");
    // The attribute text 0100 is read as hex, giving 256 and not 100.
    EXPECT_EQ(revision, 0x100);
    XpString other = L"x";
    EXPECT_EQ(GetStorageDeviceUsbSerial(Wide(fwDisk), &other, true), XP_E_NOT_SUPPORTED);
    EXPECT_EQ(other, L"x");
    // A missing path is told apart from an existing one on another bus, which gives
    // XP_E_NOT_SUPPORTED.
    EXPECT_EQ(GetStorageDeviceUsbSerial(Wide(machine.Dir() + "/missing"), &other, true), XP_E_NOT_FOUND);
}

} // namespace
