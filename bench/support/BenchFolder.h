#pragma once
// A new folder for one benchmark's files, under LUMAROO_BENCH_DIR or /tmp;
// empty when none can be made.

#include <cstdlib>
#include <string>
#include <vector>

inline std::string BenchFolder(const char* name)
{
    const char* dir = std::getenv("LUMAROO_BENCH_DIR");
    std::string base = dir && *dir ? dir : "/tmp";
    base += std::string("/") + name + "-XXXXXX";
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}
