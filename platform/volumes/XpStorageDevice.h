#pragma once
// Which storage device lies behind a volume: its bus, vendor and product, and
// for USB devices the serial number and device revision, read from sysfs.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

// Bus types of the answers.
enum : int {
    XP_STORAGE_BUS_NONE = 0,
    XP_STORAGE_BUS_USB = 3,
    XP_STORAGE_BUS_IEEE1394 = 4,
    XP_STORAGE_BUS_PCMCIA = 5,
};

// `volume` is the volume's root or any path on it.  With checkPresent a
// volume root that does not exist gives 0x8105 before anything else is
// looked at.  0x8116 when no USB, FireWire or PCMCIA device is behind it;
// then the outputs are unchanged.  Identifiers that the device does not tell
// are -1.
[[nodiscard]] XpResult GetStorageDeviceVendorAndProduct(const XpString& volume, int* busType, int* vendorId, int* productId,
                                                        XpString* vendorName, XpString* productName, bool checkPresent);

// The USB serial number text and the device revision (its BCD number);
// 0x8116 for a device that is not on USB.
[[nodiscard]] XpResult GetStorageDeviceUsbSerialAndRevision(const XpString& volume, XpString* serial, int* revision,
                                                            bool checkPresent);

[[nodiscard]] XpResult GetStorageDeviceUsbSerial(const XpString& volume, XpString* serial, bool checkPresent);
