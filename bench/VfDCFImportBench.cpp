// The import engine at card scale.
//
// WholeImport: a card of 24-megapixel JPEGs with EXIF thumbnails and a few
// movies (2 GB; LUMAROO_BENCH_CARD_MB changes it) imported by the engine
// alone (copies, folder flush, content list, no removal) against `cp -r` +
// `sync` of the same files, in 9 pairs whose order alternates (the disk's
// speed drifts within a run); it reports the median of the pair ratios and
// the import against the disk's direct write speed measured in the same
// run.  It leaves out the process, the interface, thumbnails and the
// differential import, and the card shares the destination's file system:
// the program as a user runs it is measured by bench/import-vs-cp.
//
// Preparation: a card of 10,000 DCF objects prepared against a history of
// 100,000 records (goal: under 1 s).
//
// LUMAROO_BENCH_DIR chooses the folder (default: the temporary folder).

#include "bench/support/BenchFolder.h"
#include "importer/engine/VfDCFImportConfig.h"
#include "importer/engine/VfDCFImportTaskManager.h"
#include "platform/files/XpFileOperation.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// One real 24-megapixel JPEG with an EXIF thumbnail, then copies of it
// (each with a byte of its own at the end, so no file system can share
// them) up to the card's size, and three movies of 50 MB.
bool MakeCard(const std::string& card, uint64_t megabytes)
{
    const std::string folder = card + "/DCIM/100ABCDE";
    const std::string first = folder + "/DSC00001.JPG";
    if (!Run("mkdir -p '" + folder + "' '" + card + "/MP_ROOT/100LMV01'") ||
        !Run("convert -size 6000x4000 plasma:fractal -quality 92 '" + first + "' 2>/dev/null") ||
        !Run("convert -size 160x120 xc:gray '" + card + "/thumb.jpg' && exiftool -q -overwrite_original "
                                                        "'-ThumbnailImage<=" +
             card + "/thumb.jpg' -DateTimeOriginal='2026:05:01 10:11:12' '" + first + "'"))
        return false;
    std::ifstream in(first, std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint64_t budget = megabytes << 20;
    uint64_t total = jpeg.size();
    for (int n = 2; total + jpeg.size() < budget - (150u << 20) && n < 10000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/DSC%05d.JPG", n);
        std::string copy = jpeg;
        copy.push_back(static_cast<char>(n));
        std::ofstream(folder + name, std::ios::binary).write(copy.data(), static_cast<std::streamsize>(copy.size()));
        total += copy.size();
    }
    for (int n = 1; n <= 3; ++n) {
        const std::string movie = card + "/MP_ROOT/100LMV01/LMR0000" + std::to_string(n) + ".MP4";
        if (!Run("head -c 52428800 /dev/urandom > '" + movie + "'"))
            return false;
    }
    return Run("sync");
}

double TimeImport(const std::string& card, const std::string& destRoot, const std::string& list)
{
    VfDCFImportConfig config;
    config.SetSourceFolder(XpPathFromNative(card));
    config.SetDestDir(XpPathFromNative(destRoot));
    config.SetSubfolderName(XpPathFromNative("run"));
    config.SetDifferantialImport(false);
    config.SetRemoveAfterImport(false);
    config.SetImportNonDCFFiles(false);
    config.SetLaunchBrowser(false);
    config.SetContentListPath(XpPathFromNative(list));
    const Clock::time_point begun = Clock::now();
    VfDCFImportTaskManager manager;
    if (manager.Prepare(&config, nullptr) != XP_OK)
        return -1.0;
    const XpResult result = manager.Run();
    const double seconds = Seconds(begun);
    return result == XP_OK ? seconds : -1.0;
}

double TimeCopy(const std::string& card, const std::string& dest)
{
    const Clock::time_point begun = Clock::now();
    if (!Run("cp -r '" + card + "' '" + dest + "' && sync"))
        return -1.0;
    return Seconds(begun);
}

double DirectWriteSeconds(const std::string& folder, uint64_t megabytes)
{
    const Clock::time_point begun = Clock::now();
    const bool ok = Run("dd if=/dev/zero of='" + folder + "/direct' bs=4M count=" + std::to_string(megabytes / 4) +
                        " oflag=direct status=none");
    const double seconds = Seconds(begun);
    Run("rm -f '" + folder + "/direct'");
    return ok ? seconds : -1.0;
}

void WholeImport(benchmark::State& state)
{
    const char* size = std::getenv("LUMAROO_BENCH_CARD_MB");
    const uint64_t megabytes = size && *size ? std::strtoull(size, nullptr, 10) : 2048;
    const std::string root = BenchFolder("lumaroo-import-bench");
    const std::string card = root + "/card";
    if (root.empty() || !MakeCard(card, megabytes)) {
        state.SkipWithError("cannot make the card (convert, exiftool)");
        return;
    }
    std::vector<double> ratios;
    double importSeconds = 0.0;
    double copySeconds = 0.0;
    for (auto _ : state) {
        for (int pair = 0; pair < 9; ++pair) {
            Run("rm -rf '" + root + "/dest' '" + root + "/cp' && mkdir -p '" + root + "/dest' && sync");
            double imported = 0.0;
            double copied = 0.0;
            if (pair % 2 == 0) {
                imported = TimeImport(card, root + "/dest", root + "/list.xml");
                copied = TimeCopy(card, root + "/cp");
            } else {
                copied = TimeCopy(card, root + "/cp");
                imported = TimeImport(card, root + "/dest", root + "/list.xml");
            }
            if (imported < 0 || copied <= 0) {
                state.SkipWithError("a run failed");
                break;
            }
            ratios.push_back(imported / copied);
            importSeconds += imported;
            copySeconds += copied;
        }
    }
    const double direct = DirectWriteSeconds(root, megabytes);
    state.counters["import_s"] = importSeconds / std::max<size_t>(ratios.size(), 1);
    state.counters["cp_sync_s"] = copySeconds / std::max<size_t>(ratios.size(), 1);
    state.counters["median_ratio"] = Median(ratios);
    state.counters["direct_write_s"] = direct;
    state.counters["vs_direct"] = direct > 0 ? importSeconds / std::max<size_t>(ratios.size(), 1) / direct : 0.0;
    Run("rm -rf '" + root + "'");
}
BENCHMARK(WholeImport)->Iterations(1)->Unit(benchmark::kSecond);

// Grows a saved history to 100,000 records with records of other cards'
// paths, in the file form.
bool PadHistory(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind("</array>");
    if (end == std::string::npos)
        return false;
    std::string records;
    for (int i = 0; i < 95000; ++i) {
        char record[256];
        std::snprintf(record, sizeof record,
                      "<dict><key>Created</key><date>2026:05:01T10:11:12Z</date><key>Modified</key>"
                      "<date>2026:05:01T10:11:12Z</date><key>Path</key><string>DCIM\\%03dOTHER\\LMR_%05d.JPG</string>"
                      "<key>Size</key><integer>1</integer></dict>",
                      100 + i / 9999, i % 9999);
        records += record;
    }
    text.insert(end, records);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return true;
}

void Preparation(benchmark::State& state)
{
    const std::string root = BenchFolder("lumaroo-prepare-bench");
    const std::string card = root + "/card";
    Run("mkdir -p '" + root + "/data' '" + root + "/dest'");
    // The card is a volume of its own with a serial, so the history is found.
    std::ofstream(root + "/mountinfo") << "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                                       << "100 28 8:1 / " << card
                                       << " rw,relatime - vfat /dev/sdz1 rw,lumaroo.serial=1A2B3C4D\n";
    setenv("LUMAROO_MOUNTINFO", (root + "/mountinfo").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    XpEnvironment::RefreshForTests();

    // 10,000 objects of one file each, half of them imported before.
    VfDCFImportHistory earlier(XpPathFromNative("1a2b3c4d"));
    for (int n = 0; n < 10000; ++n) {
        const std::string folder = card + "/DCIM/" + std::to_string(100 + n / 5000) + "ABCDE";
        char name[32];
        std::snprintf(name, sizeof name, "/DSC%05d.JPG", n % 5000 + 1);
        if (n % 5000 == 0)
            Run("mkdir -p '" + folder + "'");
        std::ofstream(folder + name) << "x";
        if (n % 2 == 0 && earlier.AddOrUpdate(XpPathFromNative(folder + name)) != XP_OK) {
            state.SkipWithError("cannot record a file of the card");
            return;
        }
    }
    if (XpFailed(earlier.Save()) || !PadHistory(XpNativePath(earlier.GetFilePath()))) {
        state.SkipWithError("cannot write the history");
        return;
    }

    // What the history's own load costs, apart from the preparation.
    const Clock::time_point loadBegun = Clock::now();
    {
        VfDCFImportHistory history(XpPathFromNative("1a2b3c4d"));
        if (history.Load() != XP_OK) {
            state.SkipWithError("cannot load the history");
            return;
        }
        state.counters["history_load_ms"] = Seconds(loadBegun) * 1000.0;
    }

    size_t tasks = 0;
    for (auto _ : state) {
        VfDCFImportConfig config;
        config.SetSourceFolder(XpPathFromNative(card));
        config.SetDestDir(XpPathFromNative(root + "/dest"));
        config.SetSubfolderName(XpPathFromNative("run"));
        config.SetDifferantialImport(true);
        config.SetImportNonDCFFiles(true);
        config.SetContentListPath(XpPathFromNative(root + "/list.xml"));
        auto manager = std::make_unique<VfDCFImportTaskManager>();
        if (manager->Prepare(&config, nullptr) != XP_OK) {
            state.SkipWithError("cannot prepare");
            return;
        }
        tasks = manager->CountTasks();
        // Dropping 100,000 records is not the preparation's cost.
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
    state.counters["tasks"] = static_cast<double>(tasks);
    unsetenv("LUMAROO_MOUNTINFO");
    unsetenv("XDG_DATA_HOME");
    XpEnvironment::RefreshForTests();
    Run("rm -rf '" + root + "'");
}
BENCHMARK(Preparation)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
