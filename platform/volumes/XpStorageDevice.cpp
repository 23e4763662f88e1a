/*
 * Finds which USB, FireWire or PCMCIA device a volume sits on by going from a path to its mount,
 * from the mount to its block device in sysfs, and from there up to the folder that holds the
 * identifiers. The vendor query and the serial query take the same steps: an optional presence
 * check, FindDevice, FindAttributes, then plain attribute reads from the folder found. Outputs are
 * written after those steps succeed, and a null output is skipped. Nothing is kept between calls,
 * so each one looks the device up afresh.
 */
#include "platform/volumes/XpStorageDevice.h"

#include "platform/files/XpScopedFd.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/text/XpUtf.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DeviceAttributes
{
    int busType = XP_STORAGE_BUS_NONE;
    std::string folder; // the device folder that carries the attributes
};

bool ReadAttribute(const std::string& folder, const char* name, std::string* text)
{
    return XpReadSysfsAttribute(folder + "/" + name, text);
}

// Takes the number with or without a 0x prefix: "0x1234" and "1234" both give 4660. The whole text
// has to be hexadecimal, so "12 34" or an empty attribute gives -1.
int ReadHexAttribute(const std::string& folder, const char* name)
{
    std::string text;
    if (!ReadAttribute(folder, name, &text))
        return -1;
    std::string_view digits = text;
    if (digits.substr(0, 2) == "0x")
        digits.remove_prefix(2);
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // A value above 0x7FFFFFFF would turn negative as an int and could pass for the -1 that means
    // unknown, so it is refused.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || value > 0x7FFFFFFF)
        return -1;
    return static_cast<int>(value);
}

bool HasAttribute(const std::string& folder, const char* name)
{
    struct stat st
    {};
    return stat((folder + "/" + name).c_str(), &st) == 0;
}

// The device folder that answers for the bus: for USB the device itself (the
// interface folders below it carry no identifiers).
std::string IdentifyingFolder(const XpBlockDevice& device, const char* marker)
{
    const std::string sysfsRoot = XpResolvedPath(XpSysfsRoot());
    if (sysfsRoot.empty())
        return {};
    // Climbs from the bus folder and stops before the sysfs root itself. Comparing lengths is
    // enough because busPath lies below the same resolved root. For USB the climb may start at an
    // interface such as 1-2:1.0 and end one step up at 1-2, which has idVendor.
    for (std::string folder = device.busPath; folder.size() > sysfsRoot.size(); folder = XpNativeFolderOf(folder)) {
        if (HasAttribute(folder, marker))
            return folder;
    }
    return {};
}

[[nodiscard]] XpResult CheckPresent(const std::string& volume, bool checkPresent)
{
    struct stat st
    {};
    // Any stat failure counts as not found, not just a missing path.
    if (checkPresent && stat(volume.c_str(), &st) != 0)
        return XP_E_NOT_FOUND;
    return XP_OK;
}

bool FindDevice(const std::string& volume, XpBlockDevice* device)
{
    XpMountEntry entry;
    // The path is first reduced to its volume root, because the mount lookup matches whole roots
    // and not paths below them.
    return XpFindVolumeMount(VolumeRootOfNative(volume), &entry) && XpFindBlockDevice(entry, device);
}

bool FindAttributes(const XpBlockDevice& device, DeviceAttributes* attributes)
{
    if (device.bus == "usb") {
        attributes->busType = XP_STORAGE_BUS_USB;
        attributes->folder = IdentifyingFolder(device, "idVendor");
    } else if (device.bus == "firewire") {
        attributes->busType = XP_STORAGE_BUS_IEEE1394;
        attributes->folder = IdentifyingFolder(device, "vendor");
    } else if (device.bus == "pcmcia") {
        attributes->busType = XP_STORAGE_BUS_PCMCIA;
        attributes->folder = IdentifyingFolder(device, "manf_id");
    } else {
        // A disk on the mmc bus, or one with no recognised bus, ends here, and the callers turn
        // that into XP_E_NOT_SUPPORTED.
        return false;
    }
    // Without the marker the bus is still known, so the call goes on with the bus folder;
    // identifiers missing there come out as -1.
    if (attributes->folder.empty())
        attributes->folder = device.busPath;
    return true;
}

XpString WideText(const std::string& text)
{
    const std::wstring wide = XpUtf8ToWide(text);
    return XpString(wide.data(), static_cast<int32_t>(wide.size()));
}

void CopyName(const std::string& folder, const char* attribute, XpString* out)
{
    std::string text;
    if (out) {
        ReadAttribute(folder, attribute, &text);
        *out = WideText(text);
    }
}

std::string NativeText(const XpString& path)
{
    return XpWideToUtf8(path.View());
}

} // namespace

XpResult GetStorageDeviceVendorAndProduct(const XpString& volume, int* busType, int* vendorId, int* productId,
                                          XpString* vendorName, XpString* productName, bool checkPresent)
{
    const std::string path = NativeText(volume);
    if (XpResult r = CheckPresent(path, checkPresent); XpFailed(r))
        return r;
    XpBlockDevice device;
    DeviceAttributes attributes;
    if (!FindDevice(path, &device) || !FindAttributes(device, &attributes))
        return XP_E_NOT_SUPPORTED;
    // The USB names are the defaults. The other two buses replace all four keys together, since
    // each bus driver names its attributes differently.
    const char* vendorKey = "idVendor";
    const char* productKey = "idProduct";
    const char* vendorNameKey = "manufacturer";
    const char* productNameKey = "product";
    if (attributes.busType == XP_STORAGE_BUS_IEEE1394) {
        vendorKey = "vendor";
        productKey = "model";
        vendorNameKey = "vendor_name";
        productNameKey = "model_name";
    } else if (attributes.busType == XP_STORAGE_BUS_PCMCIA) {
        vendorKey = "manf_id";
        productKey = "card_id";
        vendorNameKey = "prod_id1";
        productNameKey = "prod_id2";
    }
    if (busType)
        *busType = attributes.busType;
    if (vendorId)
        *vendorId = ReadHexAttribute(attributes.folder, vendorKey);
    if (productId)
        *productId = ReadHexAttribute(attributes.folder, productKey);
    CopyName(attributes.folder, vendorNameKey, vendorName);
    CopyName(attributes.folder, productNameKey, productName);
    return XP_OK;
}

XpResult GetStorageDeviceUsbSerialAndRevision(const XpString& volume, XpString* serial, int* revision,
                                              bool checkPresent)
{
    const std::string path = NativeText(volume);
    if (XpResult r = CheckPresent(path, checkPresent); XpFailed(r))
        return r;
    XpBlockDevice device;
    DeviceAttributes attributes;
    if (!FindDevice(path, &device) || !FindAttributes(device, &attributes) || attributes.busType != XP_STORAGE_BUS_USB)
        return XP_E_NOT_SUPPORTED;
    CopyName(attributes.folder, "serial", serial);
    // The attribute holds BCD digits, and reading them as hexadecimal keeps one decimal digit in
    // each group of four bits: "0110" gives 0x0110, which reads as revision 1.10.
    if (revision)
        *revision = ReadHexAttribute(attributes.folder, "bcdDevice");
    return XP_OK;
}

XpResult GetStorageDeviceUsbSerial(const XpString& volume, XpString* serial, bool checkPresent)
{
    int revision = 0;
    return GetStorageDeviceUsbSerialAndRevision(volume, serial, &revision, checkPresent);
}
