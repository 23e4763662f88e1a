// The import history of a busy card: 100,000 records (about 19 MB) loaded
// from their file.
//
// HistoryLoad: the load's time, and the growth of the process's resident
// size against the file's size, at its peak during the load and after it
// (goal: at most 4x for both).
//
// HistoryLoadOnePath: a damaged history of 1,000,000 records that all name
// one path, against 1,000,000 records of as many paths (goal: the first
// loads within twice the time of the second, repeated_x at most 2).
//
// LUMAROO_BENCH_DIR chooses the folder (default: the temporary folder).

#include "bench/support/BenchFolder.h"
#include "importer/engine/VfDCFImportHistory.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

// Starts the peak of the resident size again from the current size.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// The file as the history writes it: records of 10,000 folders' worth of
// camera names, each with both dates and a size.
bool WriteHistory(const std::string& path, int records)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>ImportedFiles</key><array>";
    char record[320];
    for (int i = 0; i < records; ++i) {
        std::snprintf(record, sizeof record,
                      "<dict><key>Created</key><date>2026:05:01T10:%02d:%02dZ</date><key>Modified</key>"
                      "<date>2026:05:01T10:%02d:%02dZ</date><key>Path</key><string>DCIM\\%03dTESTA\\LMR_%04d.JPG</string>"
                      "<key>Size</key><integer>%d</integer></dict>",
                      i / 60 % 60, i % 60, i / 60 % 60, i % 60, 100 + i / 9999, i % 9999 + 1, 3000000 + i);
        text += record;
    }
    text += "</array></dict></plist>\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

void HistoryLoad(benchmark::State& state)
{
    const std::string root = BenchFolder("lumaroo-history-bench");
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    XpEnvironment::RefreshForTests();
    VfDCFImportHistory probe(XpPathFromNative("1a2b3c4d"));
    const std::string path = XpNativePath(probe.GetFilePath());
    if (!WriteHistory(path, 100000)) {
        state.SkipWithError("cannot write the history");
        return;
    }
    struct stat st
    {};
    ::stat(path.c_str(), &st);
    const double fileKb = static_cast<double>(st.st_size) / 1024.0;

    double peak = 0.0, after = 0.0, loadMs = 0.0;
    int runs = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        const long before = StatusKb("VmRSS");
        const bool peakKnown = ResetPeak();
        const Clock::time_point begun = Clock::now();
        auto history = std::make_unique<VfDCFImportHistory>(XpPathFromNative("1a2b3c4d"));
        if (XpFailed(history->Load())) {
            state.SkipWithError("the history did not load");
            break;
        }
        loadMs += std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        const long now = StatusKb("VmRSS");
        const long high = peakKnown ? StatusKb("VmHWM") : now;
        peak = std::max(peak, static_cast<double>(high - before) / fileKb);
        after = std::max(after, static_cast<double>(now - before) / fileKb);
        ++runs;
        // Dropping the records is not the load's cost.
        state.PauseTiming();
        history.reset();
        state.ResumeTiming();
    }
    state.counters["file_mb"] = fileKb / 1024.0;
    state.counters["load_ms"] = runs ? loadMs / runs : 0.0;
    state.counters["peak_growth_x"] = peak;
    state.counters["after_growth_x"] = after;
    ::unsetenv("XDG_DATA_HOME");
    XpEnvironment::RefreshForTests();
    std::system(("rm -rf '" + root + "'").c_str());
}
BENCHMARK(HistoryLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// One record, both dates and a size, `records` times over: a file the
// importer never writes, but a hand edit or damage may.
bool WriteOnePathHistory(const std::string& path, int records)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>ImportedFiles</key><array>";
    const std::string record = "<dict><key>Created</key><date>2026:05:01T10:11:12Z</date><key>Modified</key>"
                               "<date>2026:05:01T10:11:12Z</date><key>Path</key><string>DCIM\\100LUMAR\\"
                               "LMR_0001.JPG</string><key>Size</key><integer>3000000</integer></dict>";
    text.reserve(text.size() + record.size() * static_cast<size_t>(records) + 32);
    for (int i = 0; i < records; ++i)
        text += record;
    text += "</array></dict></plist>\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The mean time of loads of the history named `name`, in milliseconds; a
// negative time when one fails.
double MeanLoadMs(const XpString& name, int runs)
{
    double total = 0.0;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point begun = Clock::now();
        VfDCFImportHistory history(name);
        if (XpFailed(history.Load()))
            return -1.0;
        total += std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
    }
    return total / runs;
}

void HistoryLoadOnePath(benchmark::State& state)
{
    constexpr int kRecords = 1000000;
    constexpr int kRuns = 3;
    const std::string root = BenchFolder("lumaroo-history-bench");
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    XpEnvironment::RefreshForTests();
    const XpString distinct = XpPathFromNative("1a2b3c4d");
    const XpString repeated = XpPathFromNative("0000beef");
    if (!WriteHistory(XpNativePath(VfDCFImportHistory(distinct).GetFilePath()), kRecords) ||
        !WriteOnePathHistory(XpNativePath(VfDCFImportHistory(repeated).GetFilePath()), kRecords)) {
        state.SkipWithError("cannot write the histories");
        return;
    }
    double distinctMs = 0.0, repeatedMs = 0.0;
    for (auto _ : state) {
        distinctMs = MeanLoadMs(distinct, kRuns);
        repeatedMs = MeanLoadMs(repeated, kRuns);
        if (distinctMs < 0.0 || repeatedMs < 0.0) {
            state.SkipWithError("a history did not load");
            break;
        }
    }
    state.counters["distinct_ms"] = distinctMs;
    state.counters["repeated_ms"] = repeatedMs;
    state.counters["repeated_x"] = distinctMs > 0.0 ? repeatedMs / distinctMs : 0.0;
    ::unsetenv("XDG_DATA_HOME");
    XpEnvironment::RefreshForTests();
    std::system(("rm -rf '" + root + "'").c_str());
}
BENCHMARK(HistoryLoadOnePath)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
