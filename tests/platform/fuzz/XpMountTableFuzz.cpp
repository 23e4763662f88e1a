// Feeds arbitrary bytes to the mount-table reader as a mountinfo text.  It
// must never crash; every entry it keeps must write back, escaped as the
// kernel escapes, to a line that reads back to the same entry; its escape
// decoding, option lookup and mount-of-a-path answers must match plain
// readings of those rules; and the volume list drawn from the table must be
// ordered, without duplicates or pseudo file systems.
#include "platform/system/XpEnvironment.h"
#include "platform/volumes/XpMountTable.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The kernel writes these four as three octal digits in every path field.
std::string Mangle(std::string_view text)
{
    static const char kDigits[] = "01234567";
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            // The cast keeps a byte of 0x80 or more from turning negative, which would make the
            // shifts below index outside kDigits.
            const auto u = static_cast<unsigned char>(c);
            out += '\\';
            // A space is 32, so its digits are 0, 4 and 0 and it is written as \040; a backslash
            // is 92 and becomes \134.
            out += kDigits[u >> 6];
            out += kDigits[(u >> 3) & 7];
            out += kDigits[u & 7];
        } else {
            out += c;
        }
    }
    return out;
}

// One pass from left to right, and decoded characters are not scanned again: \134040 gives the
// four characters \040, not a space.
std::string ReferenceDecode(std::string_view field)
{
    std::string out;
    size_t i = 0;
    while (i < field.size()) {
        // An escape needs the backslash and three more characters. Since i is below the size, the
        // subtraction cannot wrap.
        if (field[i] == '\\' && field.size() - i >= 4) {
            const std::string_view digits = field.substr(i + 1, 3);
            const bool octal = digits.find_first_not_of("01234567") == std::string_view::npos;
            const int value = octal ? (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0') : 0;
            // \000 and values above one byte, such as \777 (511), are not escapes and stay as they
            // were written.
            if (value >= 1 && value <= 255) {
                out += char(value);
                i += 4;
                continue;
            }
        }
        // After a failed escape just the backslash is copied, so the next character may start an
        // escape: in \\040 the first backslash stays and the rest becomes a space.
        out += field[i++];
    }
    return out;
}

// The first match wins, and `value` is left alone when there is none. In "rw,uid=5" the name "uid"
// gives "5" and "rw" gives an empty value.
bool ReferenceOption(std::string_view options, std::string_view name, std::string* value)
{
    for (size_t start = 0;;) {
        const size_t comma = options.find(',', start);
        const std::string_view option = options.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                              : comma - start);
        // An empty name matches an empty option, as in an empty list or between two adjacent
        // commas.
        if (option == name) {
            *value = "";
            return true;
        }
        // The '=' must follow the name directly, so "uid" does not match "uidx=1".
        if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=') {
            *value = std::string(option.substr(name.size() + 1));
            return true;
        }
        if (comma == std::string_view::npos)
            return false;
        start = comma + 1;
    }
}

// The longest mount point holding the path wins, or null if none does. The result points into
// `entries` and lives no longer than they do.
const XpMountEntry* ReferenceMountOf(const std::vector<XpMountEntry>& entries, const std::string& path)
{
    const XpMountEntry* best = nullptr;
    for (const XpMountEntry& entry : entries) {
        const std::string& point = entry.mountPoint;
        // "/" is a case of its own because adding a slash would ask for "//". For the others the
        // added slash keeps "/media/a" from holding "/media/ax".
        const bool holds = point == "/" ? path.starts_with("/")
                                        : path == point || path.starts_with(point + "/");
        // With >=, the later of two mounts on the same point wins, since it covers the earlier
        // one.
        if (holds && (!best || point.size() >= best->mountPoint.size()))
            best = &entry;
    }
    return best;
}

bool SameEntry(const XpMountEntry& a, const XpMountEntry& b)
{
    return a.mountId == b.mountId && a.parentId == b.parentId && a.major == b.major && a.minor == b.minor &&
           a.root == b.root && a.mountPoint == b.mountPoint && a.mountOptions == b.mountOptions &&
           a.fsType == b.fsType && a.source == b.source && a.superOptions == b.superOptions;
}

std::string LineOf(const XpMountEntry& e)
{
    std::string line = std::to_string(e.mountId) + " " + std::to_string(e.parentId) + " " + std::to_string(e.major) +
                       ":" + std::to_string(e.minor) + " " + Mangle(e.root) + " " + Mangle(e.mountPoint) + " " +
                       e.mountOptions + " - " + Mangle(e.fsType) + " " + Mangle(e.source);
    // Empty super options add no field, and so no trailing space.
    if (!e.superOptions.empty())
        line += " " + e.superOptions;
    return line;
}

void CheckEntry(const XpMountEntry& entry)
{
    const std::string& point = entry.mountPoint;
    // The empty test comes first because the others read the first and last characters.
    if (point.empty() || point[0] != '/' || (point.size() > 1 && point.back() == '/'))
        __builtin_trap();
    const std::vector<XpMountEntry> again = XpParseMountInfo(LineOf(entry) + "\n");
    if (again.size() != 1 || !SameEntry(again[0], entry))
        __builtin_trap();
    for (const std::string* options : {&entry.mountOptions, &entry.superOptions}) {
        for (std::string_view name : {"ro", "rw", "uid", "lumaroo.serial", "lumaroo.label", ""}) {
            std::string found, expected;
            const bool has = XpFindMountOption(*options, name, &found);
            if (has != ReferenceOption(*options, name, &expected) || (has && found != expected))
                __builtin_trap();
        }
    }
}

void CheckMountOf(const std::vector<XpMountEntry>& entries)
{
    for (const XpMountEntry& entry : entries) {
        // For "/media/a" these are "/media/a", "/media/a/x", "/media/ax" and "/media". A mount
        // directly under the root gives an empty last path, which no mount holds.
        for (const std::string& path : {entry.mountPoint, entry.mountPoint + "/x", entry.mountPoint + "x",
                                        entry.mountPoint.substr(0, entry.mountPoint.rfind('/'))}) {
            // Addresses are compared, so among equal entries both must pick the same one.
            if (XpFindMountOf(entries, path) != ReferenceMountOf(entries, path))
                __builtin_trap();
        }
    }
}

void CheckVolumes(const std::vector<XpMountEntry>& entries, bool includeFloppies)
{
    const std::vector<XpMountEntry> volumes = XpListVolumeMounts(entries, includeFloppies);
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (XpIsPseudoFileSystem(volumes[i].fsType))
            __builtin_trap();
        // Strict order between neighbours also rules out duplicates anywhere in the list.
        if (i > 0 && !(XpMountRootText(volumes[i - 1]) < XpMountRootText(volumes[i])))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // No device is looked up: the table names the machine's devices at random.
    static const bool noSysfs = [] {
        const bool set = ::setenv("LUMAROO_SYSFS_ROOT", "/nonexistent/lumaroo-sysfs", 1) == 0;
        XpEnvironment::RefreshForTests();
        return set;
    }();
    if (!noSysfs)
        std::abort();
    // CheckMountOf does work that grows with the square of the entry count, which this bound
    // limits.
    if (size > 1 << 16)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Any stretch of the input as one field: escapes decode as the rule says,
    // and what the kernel escapes decodes back.
    const std::string_view field = text.substr(0, text.find('\n'));
    if (XpDecodeMountField(field) != ReferenceDecode(field))
        __builtin_trap();
    // Mangle escapes every backslash, so none left in its output can be mistaken for the text's
    // own.
    if (field.find('\0') == std::string_view::npos && XpDecodeMountField(Mangle(field)) != field)
        __builtin_trap();

    const std::vector<XpMountEntry> entries = XpParseMountInfo(text);
    for (const XpMountEntry& entry : entries)
        CheckEntry(entry);
    CheckMountOf(entries);
    CheckVolumes(entries, false);
    CheckVolumes(entries, true);
    return 0;
}
