#pragma once
// Small services of the operating system used across the system.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <memory>

class XpNamedObject;

struct XpProcessMemoryStatus
{
    uint64_t totalPhysical = 0;     // bytes
    uint64_t availablePhysical = 0; // bytes
};

// Process settings applied once at start, before any other thread runs.
void ApplyProcessDefaults();

// The process's umask, read from /proc/self/status: setting it to read it
// would let another thread create a file without it for a moment.  0077,
// the strictest, when it cannot be read.
uint32_t XpProcessUmask();

// The system answers as Windows NT 6.1: platform 2, so that the NT
// branches of the callers run.  Outputs other than `platform` may be null.
[[nodiscard]] XpResult GetOSVersion(int* platform, int* major, int* minor);
bool IsWindowsNT();

XpProcessMemoryStatus GetMemoryStatus();
uint64_t GetTotalPhysicalMemory();
uint64_t GetAvailablePhysicalMemory();
int GetProcessorCount();
// Seconds since 1970-01-01 00:00:00 UTC.
int64_t GetTime64Now();

// The name of the instance mutex for a program: its path with every "\"
// made "/" and A-Z lower-cased, behind "Global\" when asked and the major
// version is above 4.
XpString XpInstanceMutexName(const XpString& programPath, bool global, int majorVersion);

// Tells whether this is the first running instance of the program, through a
// mutex named after the program's path that lives as long as the object.
class SingleInstanceMutex
{
public:
    explicit SingleInstanceMutex(bool global);
    ~SingleInstanceMutex();

    SingleInstanceMutex(const SingleInstanceMutex&) = delete;
    SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

    bool IsFirstInstance() const { return m_firstInstance; }

private:
    bool m_firstInstance = false;
    std::unique_ptr<XpNamedObject> m_mutex;
};
