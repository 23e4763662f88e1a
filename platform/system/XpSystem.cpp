#include "platform/system/XpSystem.h"

#include "platform/sync/XpNamedObject.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int kPlatformNT = 2;
constexpr int kMajorVersion = 6;
constexpr int kMinorVersion = 1;

XpString ProgramPath()
{
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return XpString();
    return XpStringA(buffer, static_cast<int32_t>(n)).ToWide();
}

// A value of /proc/meminfo in bytes ("MemTotal:  16318908 kB").
bool ReadMemInfo(const char* line, const char* key, uint64_t* bytes)
{
    const size_t keyLength = std::strlen(key);
    if (std::strncmp(line, key, keyLength) != 0 || line[keyLength] != ':')
        return false;
    unsigned long long kib = 0;
    if (std::sscanf(line + keyLength + 1, "%llu", &kib) != 1)
        return false;
    *bytes = static_cast<uint64_t>(kib) * 1024;
    return true;
}

} // namespace

void ApplyProcessDefaults()
{
    // DPI awareness has no counterpart here, and the floating-point
    // environment stays at rounding to nearest (conversions that must
    // truncate or round say so).  A write to a closed pipe fails with EPIPE
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The heap's tuning: one arena for every thread, so that the import
    // thread reuses what the preparation's objects gave back instead of
    // growing a heap of its own beside that idle memory.  Before any thread.
    mallopt(M_ARENA_MAX, 1);
}

uint32_t XpProcessUmask()
{
    constexpr uint32_t kUnknown = 0077;
    FILE* file = std::fopen("/proc/self/status", "re");
    if (!file)
        return kUnknown;
    uint32_t mask = kUnknown;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = value & 0777;
            break;
        }
    }
    std::fclose(file);
    return mask;
}

XpResult GetOSVersion(int* platform, int* major, int* minor)
{
    if (platform)
        *platform = kPlatformNT;
    if (major)
        *major = kMajorVersion;
    if (minor)
        *minor = kMinorVersion;
    return XP_OK;
}

bool IsWindowsNT()
{
    int platform = 0;
    return GetOSVersion(&platform, nullptr, nullptr) == XP_OK && platform == kPlatformNT;
}

XpProcessMemoryStatus GetMemoryStatus()
{
    XpProcessMemoryStatus status;
    FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file)
        return status;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        if (!ReadMemInfo(line, "MemTotal", &status.totalPhysical))
            ReadMemInfo(line, "MemAvailable", &status.availablePhysical);
    }
    std::fclose(file);
    return status;
}

uint64_t GetTotalPhysicalMemory()
{
    return GetMemoryStatus().totalPhysical;
}

uint64_t GetAvailablePhysicalMemory()
{
    return GetMemoryStatus().availablePhysical;
}

int GetProcessorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int64_t GetTime64Now()
{
    return static_cast<int64_t>(::time(nullptr));
}

XpString XpInstanceMutexName(const XpString& programPath, bool global, int majorVersion)
{
    XpString name;
    for (const wchar_t ch : programPath.View()) {
        if (ch == L'\\')
            name += L'/';
        else if (ch >= L'A' && ch <= L'Z')
            name += static_cast<wchar_t>(ch - L'A' + L'a');
        else
            name += ch;
    }
    if (global && majorVersion > 4)
        return XpString(L"Global\\") + name;
    return name;
}

SingleInstanceMutex::SingleInstanceMutex(bool global)
{
    int major = 0;
    int platform = 0;
    // Answers 0 always.
    XpIgnoreResult(GetOSVersion(&platform, &major, nullptr));
    const XpString name = XpInstanceMutexName(ProgramPath(), global, major);
    bool alreadyExisted = false;
    m_mutex = XpNamedObject::Create(XpNamedObject::Kind::Mutex, name, &alreadyExisted);
    // Without a usable mutex nothing can tell a second instance apart, and
    // refusing to run at all would be worse than running twice.
    m_firstInstance = !m_mutex || !alreadyExisted;
}

SingleInstanceMutex::~SingleInstanceMutex() = default;
