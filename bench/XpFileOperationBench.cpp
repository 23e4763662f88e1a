// Copies a tree of 200 files of 8 MB with XpFileOperation (each copy flushed
// to the disk) and, in the same run, with `cp -r` followed by `sync` (the
// same bytes, equally on the disk at the end), in 7 pairs that alternate
// which copy goes first, and reports the median and the minimum of the pair
// ratios.  The goal is a median ratio of at most 1.10.  As the physical
// limit it also measures, in the same run, how long writing the tree's bytes
// straight to the disk takes (O_DIRECT, one file, then fsync).
// LUMAROO_BENCH_DIR chooses the folder (default: the temporary folder).

#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/paths/XpPath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 200;
constexpr size_t kFileSize = 8 * 1024 * 1024;
constexpr int kPairs = 7;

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

// Seconds to write `bytes` to a new file under `folder` bypassing the page
// cache, with a final fsync; negative when the file system refuses O_DIRECT.
double DirectWriteSeconds(const std::string& folder, size_t bytes)
{
    constexpr size_t kBlock = 4 * 1024 * 1024;
    const std::string path = folder + "/direct-write";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    void* buffer = nullptr;
    if (::posix_memalign(&buffer, 4096, kBlock) != 0) {
        ::close(fd);
        return -1;
    }
    std::fill_n(static_cast<char*>(buffer), kBlock, 'x');
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (size_t done = 0; ok && done < bytes; done += kBlock)
        ok = ::write(fd, buffer, kBlock) == ssize_t(kBlock);
    ok = ok && ::fsync(fd) == 0;
    const double seconds = Seconds(start);
    ::close(fd);
    ::free(buffer);
    ::unlink(path.c_str());
    return ok ? seconds : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_CopyTreeAgainstCpAndSync(benchmark::State& state)
{
    const std::string root = BenchFolder();
    if (root.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    MakeSourceTree(root + "/src");
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> ratios;
    std::vector<double> direct;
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
        ours.push_back(oursSeconds);
        reference.push_back(cpSeconds);
        ratios.push_back(oursSeconds / cpSeconds);
        state.SetIterationTime(oursSeconds);
        std::system(("rm -rf '" + oursDir + "' '" + cpDir + "' && sync").c_str());
        // The disk's own speed, measured between the pairs so that it sees
        // the same state of the disk as the copies.
        const double seconds = DirectWriteSeconds(root, kFiles * kFileSize);
        if (seconds > 0)
            direct.push_back(seconds);
    }
    std::system(("rm -rf '" + root + "'").c_str());
    if (ratios.empty())
        return;
    state.counters["ours_s"] = Median(ours);
    state.counters["cp_sync_s"] = Median(reference);
    state.counters["ratio_median"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    std::printf("%zu pairs: XpFileOperation %.3f s, cp -r + sync %.3f s (medians); pair ratio median %.3f, "
                "minimum %.3f (goal: median <= 1.10)\n",
                ratios.size(), Median(ours), Median(reference), Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()));
    const double megabytes = double(kFiles) * double(kFileSize) / (1024 * 1024);
    if (direct.empty()) {
        std::printf("direct write: the file system refuses O_DIRECT, no physical limit measured\n");
    } else {
        state.counters["direct_write_s"] = Median(direct);
        std::printf("direct write of the same %.0f MiB: %.3f s median (%.0f MiB/s), the physical limit\n",
                    megabytes, Median(direct), megabytes / Median(direct));
    }
}

BENCHMARK(BM_CopyTreeAgainstCpAndSync)->UseManualTime()->Iterations(kPairs)->Unit(benchmark::kMillisecond);

} // namespace
