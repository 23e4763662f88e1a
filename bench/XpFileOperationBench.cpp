// Copies a tree of 200 files of 8 MB with XpFileOperation (each copy flushed
// to the disk) and, in the same run, with `cp -r` followed by `sync`, and
// reports both times and their ratio.  The goal is a ratio of at most 1.10.
// LUMAROO_BENCH_DIR chooses the folder (default: the temporary folder).

#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/paths/XpPath.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 200;
constexpr size_t kFileSize = 8 * 1024 * 1024;

std::string BenchFolder()
{
    const char* dir = std::getenv("LUMAROO_BENCH_DIR");
    std::string base = dir && *dir ? dir : "/tmp";
    base += "/lumaroo-copy-bench-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

void MakeSourceTree(const std::string& root)
{
    std::string block(kFileSize, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131) >> 3);
    for (int f = 0; f < kFiles; ++f) {
        const std::string folder = root + "/DCIM/" + std::to_string(100 + f / 50) + "ABCDE";
        std::system(("mkdir -p '" + folder + "'").c_str());
        char name[32];
        std::snprintf(name, sizeof name, "/ABCD%04d.JPG", f);
        block[0] = static_cast<char>(f);
        std::ofstream(folder + name, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::system("sync");
}

// Progress as the import follows it: one call per block.
class CountingObserver : public IXpFileOpProgressObserver
{
public:
    bool OnProgress(double) override
    {
        ++calls;
        return false;
    }
    uint64_t calls = 0;
};

// The import's way: walk the tree, make each folder, copy each file into it.
XpResult CopyTree(const XpString& from, const XpString& to, CountingObserver& observer)
{
    XpResult r = XpFileOperation::CreateDirectoryTree(to);
    if (r != XP_OK && r != XP_E_EXISTS)
        return r;
    XpDir dir(from);
    r = dir.BeginEnum(XP_ENUM_ALL, XpString());
    if (r != XP_OK)
        return r;
    while (XpSharedPtr<XpAbstractFSObj> entry = dir.Next()) {
        const XpString target = JoinPath(to, GetFileName(entry->GetPath()));
        if (entry->IsDir()) {
            r = CopyTree(entry->GetPath(), target, observer);
        } else {
            XpFile source(entry->GetPath());
            r = source.Open(XP_FILE_READ | XP_FILE_SEQUENTIAL);
            if (r == XP_OK)
                r = XpFileOperation::CopyToFolder(&source, to, false, &observer, nullptr);
        }
        if (r != XP_OK)
            return r;
    }
    return XP_OK;
}

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CopyTreeAgainstCpAndSync(benchmark::State& state)
{
    const std::string root = BenchFolder();
    if (root.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    MakeSourceTree(root + "/src");
    double ours = 0;
    double reference = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string oursDir = root + "/ours" + std::to_string(round);
        const std::string cpDir = root + "/cp" + std::to_string(round);
        ++round;

        // The two copies take turns at going first, so neither profits from
        // the other's traces in the page cache or the journal.
        double oursSeconds = 0;
        double cpSeconds = 0;
        bool failed = false;
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == (round % 2 == 1)) {
                CountingObserver observer;
                const auto start = std::chrono::steady_clock::now();
                failed |= CopyTree(XpPathFromNative(root + "/src"), XpPathFromNative(oursDir), observer) != XP_OK;
                oursSeconds = Seconds(start);
            } else {
                const auto start = std::chrono::steady_clock::now();
                failed |= std::system(("cp -r '" + root + "/src' '" + cpDir + "' && sync").c_str()) != 0;
                cpSeconds = Seconds(start);
            }
        }
        if (failed) {
            state.SkipWithError("a copy failed");
            break;
        }
        ours += oursSeconds;
        reference += cpSeconds;
        state.SetIterationTime(oursSeconds);
        std::system(("rm -rf '" + oursDir + "' '" + cpDir + "' && sync").c_str());
    }
    std::system(("rm -rf '" + root + "'").c_str());
    if (round > 0 && reference > 0) {
        state.counters["ours_s"] = ours / round;
        state.counters["cp_sync_s"] = reference / round;
        state.counters["ratio"] = ours / reference;
        std::printf("XpFileOperation %.3f s, cp -r + sync %.3f s, ratio %.3f (goal <= 1.10)\n", ours / round,
                    reference / round, ours / reference);
    }
}

BENCHMARK(BM_CopyTreeAgainstCpAndSync)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace
