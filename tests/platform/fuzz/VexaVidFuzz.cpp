// Arbitrary bytes as a card's ".VexaVID" on a volume without a serial: the
// identifier read must be the file's text up to its first zero byte (of the
// first 128) when that is 1 to 38 characters of hexadecimal digits, braces
// and dashes, and empty otherwise; and the file must be left as it was, with
// nothing written beside it.  A file whose text is empty is the mark of a
// writer at work and is waited on by design; the target passes it over.
#include "platform/system/XpEnvironment.h"
#include "platform/volumes/XpVolume.h"
#include "platform/paths/XpPath.h"
#include "platform/text/XpUtf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileBytes = 128;
constexpr size_t kMaxIdChars = 38;

std::string g_root;

bool WriteAll(const std::string& path, const void* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data, size) == static_cast<ssize_t>(size);
    return ::close(fd) == 0 && ok;
}

std::string ReadAll(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, size_t(n));
    ::close(fd);
    return bytes;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* item = ::readdir(dir))
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                names.emplace_back(item->d_name);
        ::closedir(dir);
    }
    return names;
}

void CleanUp()
{
    ::unlink((g_root + "/.VexaVID").c_str());
    ::rmdir(g_root.c_str());
    ::unlink((g_root + ".mountinfo").c_str());
}

// A card at a fresh folder whose mount line gives it no serial, so that the
// identifier comes from ".VexaVID".
void SetUp()
{
    char root[] = "/tmp/lumaroo-vexavid-fuzz-XXXXXX";
    if (!::mkdtemp(root))
        std::abort();
    g_root = root;
    std::atexit(CleanUp);
    const std::string table = g_root + ".mountinfo";
    const std::string line = "900 1 8:241 / " + g_root + " rw - vfat /dev/sdz1 rw,lumaroo.serial=0\n";
    if (!WriteAll(table, line.data(), line.size()) || ::setenv("LUMAROO_MOUNTINFO", table.c_str(), 1) != 0 ||
        ::setenv("LUMAROO_SYSFS_ROOT", "/nonexistent/lumaroo-sysfs", 1) != 0)
        std::abort();
    XpEnvironment::RefreshForTests();
}

std::string Expected(std::string_view bytes)
{
    const std::string_view text = bytes.substr(0, std::min(kFileBytes, bytes.find('\0')));
    if (text.empty() || text.size() > kMaxIdChars)
        return {};
    for (const char c : text)
        if (std::string_view("0123456789ABCDEFabcdef{}-").find(c) == std::string_view::npos)
            return {};
    return std::string(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (SetUp(), true);
    (void)ready;
    if (size == 0 || data[0] == 0 || size > 4096)
        return 0;
    const std::string path = g_root + "/.VexaVID";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!WriteAll(path, data, size))
        std::abort();
    XpVolume volume(XpPathFromNative(g_root));
    const std::string id = XpWideToUtf8(volume.GetVolumeId().View());
    if (id != Expected(bytes))
        __builtin_trap();
    if (ReadAll(path) != bytes || Names(g_root) != std::vector<std::string>{".VexaVID"})
        __builtin_trap();
    return 0;
}
