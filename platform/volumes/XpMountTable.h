#pragma once
// The kernel's mount table (/proc/self/mountinfo), the one source of what is
// mounted where.  LUMAROO_MOUNTINFO names a file read in its place, so tests
// can describe any set of mounts without mounting anything.

#include "platform/base/XpResult.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct XpMountEntry
{
    uint32_t mountId = 0;
    uint32_t parentId = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root;       // the folder of the file system that is mounted
    std::string mountPoint; // decoded, without a trailing "/" except for "/"
    std::string mountOptions;
    std::string fsType; // with its subtype ("fuse.sshfs")
    std::string source; // decoded
    std::string superOptions;
};

// The path of the table: LUMAROO_MOUNTINFO when set, else /proc/self/mountinfo.
std::string XpMountInfoPath();

// True while LUMAROO_MOUNTINFO redirects the table (the test overrides of
// XpMountSuperOption are honoured only then).
bool XpMountTableIsRedirected();

// Parses the text of a mountinfo file; malformed lines are skipped.
std::vector<XpMountEntry> XpParseMountInfo(std::string_view text);

// Reads and parses the current table.
[[nodiscard]] XpResult XpReadMountTable(std::vector<XpMountEntry>* entries);

// The current table as last parsed, read again only when it changed: the
// kernel's table when a poll of it reports a change of the mounts, a
// redirected one when its file is another or was written.  Null when the
// table cannot be read.  For the path functions, which ask once per file.
std::shared_ptr<const std::vector<XpMountEntry>> XpCurrentMountTable();

// Decodes the octal escapes ("\040" for a blank) that the kernel writes.
std::string XpDecodeMountField(std::string_view field);

// The value of the option `name` in a comma-separated option list.
bool XpFindMountOption(std::string_view options, std::string_view name, std::string* value);

// A "lumaroo.*" super option of a redirected table (false otherwise).
bool XpMountSuperOption(const XpMountEntry& entry, std::string_view name, std::string* value);

// The entry whose mount point is the longest prefix of the absolute, resolved
// path `path`, ending at a "/" boundary; of stacked mounts the last one wins.
// Null when the table has no entry for it.
const XpMountEntry* XpFindMountOf(const std::vector<XpMountEntry>& entries, std::string_view path);

// The mount point with exactly one trailing "/".
std::string XpMountRootText(const XpMountEntry& entry);
