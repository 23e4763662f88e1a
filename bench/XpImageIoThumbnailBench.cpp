// The thumbnail path of the progress dialog over a folder of JPEG files:
// the EXIF thumbnail when the file has one, otherwise a 1/8 scaled decode
// fitted into 160 x 120.  LUMAROO_BENCH_JPEG_DIR names the folder.
// bench/thumbnail-vs-djpeg compares a whole program per file with djpeg
// on the same camera-sized files.

#include "media/imageio/XpImageIoJpeg.h"
#include "platform/text/XpUtf.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ListJpegs(const std::string& folder)
{
    std::vector<std::string> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return files;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg")
            files.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// The files of the folder whose names begin with `prefix`.
std::vector<XpString> Inputs(const char* prefix)
{
    std::vector<XpString> paths;
    const char* folder = std::getenv("LUMAROO_BENCH_JPEG_DIR");
    if (!folder)
        return paths;
    for (const std::string& file : ListJpegs(folder)) {
        const std::string name = file.substr(file.rfind('/') + 1);
        if (name.rfind(prefix, 0) == 0)
            paths.emplace_back(XpUtf8ToWide(file).c_str());
    }
    return paths;
}

// What the progress dialog does for one picture.
XpImagePixmap* ThumbnailOf(XpImageIoJpeg& reader, const XpString& path)
{
    XpImagePixmap* thumbnail = reader.ReadThumbnail(path);
    if (thumbnail)
        return thumbnail;
    return reader.ReadImageFit(path, XpSize(160, 120), nullptr, true, true);
}

void RunOver(benchmark::State& state, const char* prefix)
{
    const std::vector<XpString> paths = Inputs(prefix);
    if (paths.empty()) {
        state.SkipWithError("set LUMAROO_BENCH_JPEG_DIR (bench/thumbnail-vs-djpeg does)");
        return;
    }
    XpImageIoJpeg reader;
    for (auto _ : state) {
        for (const XpString& path : paths) {
            std::unique_ptr<XpImagePixmap> thumbnail(ThumbnailOf(reader, path));
            if (!thumbnail) {
                state.SkipWithError("a file gave no thumbnail");
                return;
            }
            benchmark::DoNotOptimize(thumbnail->Pixels());
        }
    }
    // One iteration is one pass over every file.
    state.counters["files"] = double(paths.size());
}

void BM_ThumbnailFromExif(benchmark::State& state)
{
    RunOver(state, "exif");
}

void BM_ThumbnailByScaledDecode(benchmark::State& state)
{
    RunOver(state, "plain");
}

} // namespace

BENCHMARK(BM_ThumbnailFromExif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailByScaledDecode)->Unit(benchmark::kMillisecond);
