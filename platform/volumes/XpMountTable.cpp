/*
 * Turns the text of a mountinfo file into entries and answers questions about them: which mount
 * holds a path, and what an option is set to. XpReadMountTable reads the whole file anew, while
 * XpCurrentMountTable shares one parsed table between callers and reads again when a poll or a
 * file stamp shows a change. Both take the path from the environment snapshot at each call, so a
 * redirection takes effect as soon as the snapshot holds it. The shared table is handed out as
 * constant data, and a caller's pointer keeps its table alive after the cache has moved on.
 */
#include "platform/volumes/XpMountTable.h"

#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A mount table beyond this is not a mount table; reading stops there.
constexpr size_t kMaxTableBytes = 16 * 1024 * 1024;

// Runs of blanks count as one separator. The views point into the line, whose text must outlive
// them.
std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            break;
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(start, end - start));
        pos = end;
    }
    return fields;
}

// The whole text must be a number: "12a", an empty text and 4294967296, which exceeds 32 bits, are
// refused.
bool ParseU32(std::string_view text, uint32_t* value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDevice(std::string_view text, uint32_t* major, uint32_t* minor)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    return ParseU32(text.substr(0, colon), major) && ParseU32(text.substr(colon + 1), minor);
}

bool ParseLine(std::string_view line, XpMountEntry* entry)
{
    const std::vector<std::string_view> fields = SplitFields(line);
    // id parent maj:min root point options [optional...] - type source super
    size_t dash = 6;
    // The number of optional fields varies, so the search for "-" starts right after the six fixed
    // ones. In "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" it stops at index 7, with the type
    // at 8, the source at 9 and the super options at 10.
    while (dash < fields.size() && fields[dash] != "-")
        ++dash;
    // The type and the source must follow the dash. Without a dash the index equals the field
    // count, so this test refuses that line too; missing super options are accepted.
    if (fields.size() < 6 || dash + 2 >= fields.size())
        return false;
    if (!ParseU32(fields[0], &entry->mountId) || !ParseU32(fields[1], &entry->parentId))
        return false;
    if (!ParseDevice(fields[2], &entry->major, &entry->minor))
        return false;
    // Decoding has to come after splitting: a blank decoded earlier would cut a name in two. Both
    // option lists are stored undecoded.
    entry->root = XpDecodeMountField(fields[3]);
    entry->mountPoint = XpWithoutTrailingSlashes(XpDecodeMountField(fields[4]));
    if (entry->mountPoint.empty() || entry->mountPoint[0] != '/')
        return false;
    entry->mountOptions = std::string(fields[5]);
    entry->fsType = XpDecodeMountField(fields[dash + 1]);
    entry->source = XpDecodeMountField(fields[dash + 2]);
    entry->superOptions = dash + 3 < fields.size() ? std::string(fields[dash + 3]) : std::string();
    return true;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

bool IsBelowOrEqual(std::string_view path, std::string_view mountPoint)
{
    // The root needs its own case because the character after its "/" is not another "/". For
    // other mount points, "/mnt/a" covers "/mnt/a/b" but not "/mnt/ab".
    if (mountPoint == "/")
        return !path.empty() && path[0] == '/';
    if (path.substr(0, mountPoint.size()) != mountPoint)
        return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

} // namespace

// An empty variable counts as unset. XpMountTableIsRedirected applies the same test, and the two
// must agree, as XpCurrentMountTable uses both.
std::string XpMountInfoPath()
{
    const std::optional<std::string> redirected = XpEnvironment::Get("LUMAROO_MOUNTINFO");
    if (redirected && !redirected->empty())
        return *redirected;
    return "/proc/self/mountinfo";
}

bool XpMountTableIsRedirected()
{
    const std::optional<std::string> redirected = XpEnvironment::Get("LUMAROO_MOUNTINFO");
    return redirected && !redirected->empty();
}

std::string XpDecodeMountField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. Decoded characters are not looked at
            // again, so "\134040" becomes a backslash followed by the plain text "040".
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511, which does not fit a byte, and a zero byte would end
            // the name early in C calls. Such escapes stay as they are written.
            if (value <= 0xFF && value != 0) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<XpMountEntry> XpParseMountInfo(std::string_view text)
{
    std::vector<XpMountEntry> entries;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        // A fresh entry per line keeps fields of a line refused halfway out of the next one.
        XpMountEntry entry;
        if (ParseLine(text.substr(pos, end - pos), &entry))
            entries.push_back(std::move(entry));
        pos = end + 1;
    }
    return entries;
}

// The caller's list is replaced only on success; after a failure it is as it was.
XpResult XpReadMountTable(std::vector<XpMountEntry>* entries)
{
    if (!entries)
        return XP_E_INVALID_ARG;
    const std::string path = XpMountInfoPath();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return XpResultFromLastErrno(errno, path.c_str());
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            const int err = errno;
            close(fd);
            return XpResultFromLastErrno(err);
        }
        // The block that would pass the limit is dropped, and the text before it is parsed.
        if (n == 0 || text.size() + static_cast<size_t>(n) > kMaxTableBytes)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    *entries = XpParseMountInfo(text);
    return XP_OK;
}

namespace {

// What tells that a redirected table's file changed.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    // A size no real file has, so a default stamp differs from any that StampOf fills in and
    // forces another read.
    off_t size = -1;
    timespec modified{};
    // Shows a rewrite even when the modification time was set back afterwards.
    timespec changed{};

    bool operator==(const FileStamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

bool StampOf(const std::string& path, FileStamp* stamp)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    *stamp = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

// The kernel reports every change of the process's mounts since the last
// poll of the same descriptor as POLLPRI.
bool KernelTableChanged(int watch)
{
    // The zero timeout makes this a question, not a wait.
    pollfd p{watch, POLLPRI, 0};
    int n;
    do
        n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    // A failed poll counts as a change: reading once too often is better than returning an
    // outdated table.
    return n < 0 || (p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
}

// The lock guards the other members. The stamp matters for a redirected file, the watch for the
// kernel's table.
struct TableCache
{
    std::mutex lock;
    std::string path;
    int watch = -1; // on the kernel's table
    FileStamp stamp;
    std::shared_ptr<const std::vector<XpMountEntry>> entries;
};

TableCache& Cache()
{
    // Never destroyed: threads may still ask while the process ends.
    static TableCache* cache = new TableCache();
    return *cache;
}

} // namespace

std::shared_ptr<const std::vector<XpMountEntry>> XpCurrentMountTable()
{
    TableCache& cache = Cache();
    // Held through the read as well, so threads that find the table outdated wait for one read
    // instead of each doing their own.
    const std::lock_guard<std::mutex> guard(cache.lock);
    const std::string path = XpMountInfoPath();
    const bool redirected = XpMountTableIsRedirected();
    FileStamp stamp;
    if (redirected && !StampOf(path, &stamp))
        return nullptr;
    if (cache.entries && cache.path == path) {
        // A different path, such as after switching the redirection on or off, skips this test.
        // Without a working watch the kernel's table is read at each call.
        if (redirected ? stamp == cache.stamp : cache.watch >= 0 && !KernelTableChanged(cache.watch))
            return cache.entries;
    }
    // Dropped before reading, so that a failed read leaves nothing cached and the next call tries
    // again.
    cache.entries.reset();
    cache.path = path;
    cache.stamp = stamp;
    if (!redirected && cache.watch < 0) {
        // Opened before the read: a change during it shows at the next poll.
        cache.watch = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (cache.watch >= 0)
            KernelTableChanged(cache.watch);
    }
    auto entries = std::make_shared<std::vector<XpMountEntry>>();
    if (XpReadMountTable(entries.get()) != XP_OK)
        return nullptr;
    // A file changed while it was read is read again at the next call.
    if (redirected && (!StampOf(path, &cache.stamp) || !(cache.stamp == stamp)))
        cache.stamp = FileStamp{};
    cache.entries = std::move(entries);
    return cache.entries;
}

// The first option of that name decides. In "rw,uid=1000", "uid" gives "1000", "rw" gives an empty
// value, and "ui" is not found because neither the end nor "=" follows it. The value may be null,
// and it stays untouched when nothing is found.
bool XpFindMountOption(std::string_view options, std::string_view name, std::string* value)
{
    size_t pos = 0;
    while (pos <= options.size()) {
        size_t end = options.find(',', pos);
        if (end == std::string_view::npos)
            end = options.size();
        const std::string_view option = options.substr(pos, end - pos);
        if (option.substr(0, name.size()) == name) {
            if (option.size() == name.size()) {
                if (value)
                    value->clear();
                return true;
            }
            if (option[name.size()] == '=') {
                if (value)
                    *value = std::string(option.substr(name.size() + 1));
                return true;
            }
        }
        pos = end + 1;
    }
    return false;
}

bool XpMountSuperOption(const XpMountEntry& entry, std::string_view name, std::string* value)
{
    if (!XpMountTableIsRedirected())
        return false;
    return XpFindMountOption(entry.superOptions, name, value);
}

// The result points into the given entries, so the caller must keep them alive, including the
// shared pointer they came from.
const XpMountEntry* XpFindMountOf(const std::vector<XpMountEntry>& entries, std::string_view path)
{
    const XpMountEntry* best = nullptr;
    for (const XpMountEntry& entry : entries) {
        if (!IsBelowOrEqual(path, entry.mountPoint))
            continue;
        // Using >= lets a later entry replace one of equal length: of two mounts on "/media/a",
        // the second is returned.
        if (!best || entry.mountPoint.size() >= best->mountPoint.size())
            best = &entry;
    }
    return best;
}

std::string XpMountRootText(const XpMountEntry& entry)
{
    // Adding a slash here would give "//"; other mount points are stored without one.
    if (entry.mountPoint == "/")
        return "/";
    return entry.mountPoint + "/";
}
