// Arbitrary bytes as the start of a card's volume, probed as the serial and
// file-system probes probe an image: a mount of unknown type whose source is
// the image, so that the serial comes from the boot sector read by libblkid.
// Whatever the bytes, the probes must not crash; when the image reads as a
// FAT volume, the serial must be the boot sector's volume ID (at 0x43 for
// FAT32, 0x27 after an extended boot signature otherwise, else none).  The
// bytes also go, as text, through the rule that turns a UUID into a serial.
#include "platform/system/XpEnvironment.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

uint32_t LittleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The volume ID of a FAT12 or FAT16 boot sector comes after its extended
// boot signature and is none without one; FAT32 always has one.
uint32_t VolumeId(const uint8_t* sector, bool fat32)
{
    if (fat32)
        return LittleEndian32(sector + 0x43);
    const bool extended = sector[0x26] == 0x28 || sector[0x26] == 0x29;
    return extended ? LittleEndian32(sector + 0x27) : 0;
}

bool AllHex(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

uint32_t HexValue(std::string_view text)
{
    uint32_t value = 0;
    for (const char c : text)
        value = value << 4 | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return value;
}

// "XXXX-XXXX" its 32 bits, 16 hex digits the low 32 bits, a 128-bit UUID
// its first four bytes; anything else 0.
uint32_t ReferenceSerial(std::string_view uuid)
{
    if (uuid.size() == 9 && uuid[4] == '-' && AllHex(uuid.substr(0, 4)) && AllHex(uuid.substr(5)))
        return HexValue(uuid.substr(0, 4)) << 16 | HexValue(uuid.substr(5));
    if (uuid.size() == 16 && AllHex(uuid.substr(8)))
        return HexValue(uuid.substr(8));
    if (uuid.size() == 36 && uuid[8] == '-' && uuid[13] == '-' && uuid[18] == '-' && uuid[23] == '-' &&
        AllHex(uuid.substr(0, 8)))
        return HexValue(uuid.substr(0, 8));
    return 0;
}

void ProbeImage(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("volume", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    if (::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    XpMountEntry entry;
    entry.mountPoint = "/nonexistent/lumaroo-card";
    // "fuseblk" leaves the serial and the FAT kind to the image alone: no
    // kernel call, and no FAT answer unless libblkid reads a FAT volume.
    entry.fsType = "fuseblk";
    entry.source = "/proc/self/fd/" + std::to_string(fd);
    const uint32_t serial = XpProbeSerial(entry);
    const std::string kind = XpProbeFileSystemName(entry);
    XpProbeLabel(entry);
    ::close(fd);
    if (kind == "FAT32" && size >= 0x47 && serial != VolumeId(data, true))
        __builtin_trap();
    if (kind == "FAT" && size >= 0x2B && serial != VolumeId(data, false))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        const bool set = ::setenv("LUMAROO_SYSFS_ROOT", "/nonexistent/lumaroo-sysfs", 1) == 0;
        XpEnvironment::RefreshForTests();
        return set;
    }();
    if (!ready)
        std::abort();
    if (size > 1 << 20)
        return 0;
    if (size <= 64) {
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        if (XpSerialFromUuid(text) != ReferenceSerial(text))
            __builtin_trap();
    }
    ProbeImage(data, size);
    return 0;
}
