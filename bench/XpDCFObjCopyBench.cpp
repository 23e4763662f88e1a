// Copies one DCF object of N one-byte files that share one file number (what
// a hostile card can offer) with progress on, for N = 5,000, 10,000 and
// 20,000.  The goal is a cost linear in N: the same items per second at
// every N, and an O(N) fit in the complexity line.  Each file is flushed, so
// the disk's flush time sets the absolute numbers.
// LUMAROO_BENCH_DIR chooses the folder (default: the temporary folder).

#include "media/dcf/XpDCFObj.h"
#include "platform/paths/XpPath.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string BenchFolder()
{
    const char* dir = std::getenv("LUMAROO_BENCH_DIR");
    std::string base = dir && *dir ? dir : "/tmp";
    base += "/lumaroo-object-bench-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// Four letters before the number, so every file keeps DCF number 0001.
std::string NameOf(int64_t i)
{
    char name[16];
    std::snprintf(name, sizeof name, "%c%c%c%c0001.JPG", 'A' + int(i / 17576 % 26), 'A' + int(i / 676 % 26),
                  'A' + int(i / 26 % 26), 'A' + int(i % 26));
    return name;
}

class IgnoringObserver : public IXpFileOpProgressObserver
{
public:
    bool OnProgress(double) override
    {
        ++calls;
        return false;
    }
    uint64_t calls = 0;
};

void BM_ObjectOfOneByteFiles(benchmark::State& state)
{
    const int64_t count = state.range(0);
    const std::string root = BenchFolder();
    if (root.empty()) {
        state.SkipWithError("no bench folder");
        return;
    }
    std::system(("mkdir -p '" + root + "/S'").c_str());
    XpDCFObj object;
    for (int64_t i = 0; i < count; ++i) {
        const std::string path = root + "/S/" + NameOf(i);
        std::ofstream(path, std::ios::binary) << 'x';
        if (object.AddFilePath(XpPathFromNative(path).GetString()) != XP_OK) {
            state.SkipWithError("cannot list the copy's files");
            return;
        }
    }
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string destination = root + "/D" + std::to_string(run++);
        std::system(("mkdir -p '" + destination + "'").c_str());
        IgnoringObserver observer;
        state.ResumeTiming();
        if (object.CopyTo(XpPathFromNative(destination), &observer) != XP_OK)
            state.SkipWithError("copy failed");
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
    std::system(("rm -rf '" + root + "'").c_str());
}

BENCHMARK(BM_ObjectOfOneByteFiles)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
