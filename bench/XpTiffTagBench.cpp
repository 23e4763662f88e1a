// Loading the tag trees of camera JPEG files: each file's segments are read
// up to its EXIF segment, the block is loaded in maker-note mode 0, and
// every entry is turned into text, as a metadata listing does.
// LUMAROO_BENCH_JPEG_DIR names a folder of JPEG files; without it, the
// benchmark uses a generated block in memory.  bench/tags-vs-exiv2 compares
// a whole listing program with exiv2 -pv over the same files.

#include "media/tiff/XpTiffTagManager.h"
#include "bench/support/ExifBlock.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Walks a directory and, by recursion, the directories its entries hold. The summed text length
// gives the caller a result that depends on every conversion.
size_t TextAll(const XpTiffTagIFD* ifd)
{
    size_t chars = 0;
    for (int i = 0; i < ifd->GetEntryCount(); ++i) {
        const XpTiffTagDataBase* entry = ifd->GetEntry(uint32_t(i));
        // ASCII (2) and UNDEFINED (7) entries take a single ToString call whatever their count.
        // Others take one call per value, at most 20: a count of 3 gives 3 calls, 500 gives 20,
        // and 0 gives none.
        const uint32_t shown = entry->GetType() == 2 || entry->GetType() == 7 ? 1 : std::min(entry->GetCount(), 20u);
        for (uint32_t k = 0; k < shown; ++k)
            chars += size_t(entry->ToString(k).GetLength());
        // This test is what makes the downcast below valid.
        if (entry->GetType() != XP_TIFF_TYPE_IFD_HOLDER)
            continue;
        const auto* holder = static_cast<const XpTiffTagDataIFD*>(entry);
        for (uint32_t k = 0; k < holder->GetIFDCount(); ++k)
            chars += TextAll(holder->GetIFD(k));
    }
    return chars;
}

// An unset variable gives an empty list, which the caller reports as an error. Subfolders are not
// entered, and the extension must match exactly, in lower case.
std::vector<std::string> BenchFiles()
{
    std::vector<std::string> files;
    const char* dir = std::getenv("LUMAROO_BENCH_JPEG_DIR");
    if (!dir)
        return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".jpg")
            files.push_back(entry.path().string());
    }
    return files;
}

// Opening and reading the files happens inside the loop, so the time covers file access as well as
// parsing and text.
void BM_LoadTagTreesOfJpegFiles(benchmark::State& state)
{
    const std::vector<std::string> files = BenchFiles();
    if (files.empty()) {
        state.SkipWithError("LUMAROO_BENCH_JPEG_DIR names no folder of JPEG files");
        return;
    }
    // Kept outside the loop so that its storage is reused from file to file.
    std::vector<uint8_t> block;
    for (auto _ : state) {
        size_t chars = 0;
        for (const std::string& path : files) {
            // A file that cannot be read, or whose block does not load, is passed over without
            // stopping the run.
            if (!ReadExifBlock(path.c_str(), block))
                continue;
            XpMemoryFile stream(block.data(), block.size(), false);
            XpTiffTagManager tags;
            if (!tags.Load(&stream, 0))
                continue;
            for (uint32_t i = 0; i < tags.GetIFDCount(); ++i)
                chars += TextAll(tags.GetIFD(i));
        }
        benchmark::DoNotOptimize(chars);
    }
    // Counts the files listed, including those passed over in the loop.
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_LoadTagTreesOfJpegFiles)->Unit(benchmark::kMillisecond);

// One camera-like block in memory: IFD0, EXIF with 30 entries, GPS, IFD1.
std::vector<uint8_t> GeneratedBlock()
{
    XpTiffTagManager tags;
    tags.Create();
    auto* ifd0 = new XpTiffTagIFD;
    auto* ifd1 = new XpTiffTagIFD;
    // The order of these two calls makes ifd0 the first directory and ifd1 the second. The tree
    // keeps the pointers, so both can still be filled in below.
    tags.GetRoot()->AddIFD(ifd0);
    tags.GetRoot()->AddIFD(ifd1);
    ifd0->SetAscii(271, "VEXA");
    ifd0->SetAscii(272, "DSC X1");
    ifd0->SetAscii(306, "2007:06:21 06:07:47");
    ifd0->SetRational(282, 72, 1);
    ifd0->SetRational(283, 72, 1);
    // 34665 is the standard tag pointing to the EXIF directory, as 34853 below is for GPS.
    auto* exifHolder = new XpTiffTagDataIFD(34665);
    auto* exif = new XpTiffTagIFD;
    exifHolder->AddIFD(exif);
    ifd0->SetTag(exifHolder);
    // Tags 37000 to 37029 with the values 0/10 to 29/10; none collides with 36867 below.
    for (uint16_t t = 0; t < 30; ++t)
        exif->SetRational(uint16_t(37000 + t), t, 10);
    exif->SetAscii(36867, "2007:06:21 06:07:47");
    auto* gpsHolder = new XpTiffTagDataIFD(34853);
    auto* gps = new XpTiffTagIFD;
    gpsHolder->AddIFD(gps);
    ifd0->SetTag(gpsHolder);
    gps->SetAscii(1, "N");
    // Tag 2 is the GPS latitude, which EXIF defines as three rationals.
    auto* lat = new XpTiffTagData<XpTiffTagTypeRational>(2, 3);
    gps->SetTag(lat);
    ifd1->SetShort(259, 6);
    XpMemoryFile out;
    tags.Store(&out);
    return {out.GetBuffer(), out.GetBuffer() + out.GetSize()};
}

// Times building and freeing the tree from memory, with no file access and no text conversion.
void BM_LoadGeneratedBlock(benchmark::State& state)
{
    std::vector<uint8_t> block = GeneratedBlock();
    for (auto _ : state) {
        XpMemoryFile stream(block.data(), block.size(), false);
        XpTiffTagManager tags;
        benchmark::DoNotOptimize(tags.Load(&stream, 0));
    }
}
BENCHMARK(BM_LoadGeneratedBlock);

void BM_StoreGeneratedBlock(benchmark::State& state)
{
    // The tree to store comes from loading the generated bytes once, outside the timing. Block and
    // stream are declared before the manager and so outlive it.
    std::vector<uint8_t> block = GeneratedBlock();
    XpMemoryFile stream(block.data(), block.size(), false);
    XpTiffTagManager tags;
    tags.Load(&stream, 0);
    for (auto _ : state) {
        // An empty file for each pass, so growing the output buffer is part of the cost.
        XpMemoryFile out;
        benchmark::DoNotOptimize(tags.Store(&out));
    }
}
BENCHMARK(BM_StoreGeneratedBlock);

} // namespace
