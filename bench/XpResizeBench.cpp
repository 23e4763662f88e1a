// Resizing a 6000 × 4000 picture: to a 160 × 120 thumbnail (area average)
// and to 1024 pixels wide (the fast resize, which reduces by area, and the
// Lanczos-3 resize), plus a cubic enlargement.  LUMAROO_BENCH_BGR names a
// raw 6000 × 4000 B, G, R file to use instead of generated pixels.
// bench/resize-vs-imagemagick compares with ImageMagick, file to file.

#include "media/resize/XpResize.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

std::unique_ptr<XpPixmapBGR24NoHandle> MakeSource(int width, int height)
{
    auto pm = std::make_unique<XpPixmapBGR24NoHandle>();
    if (pm->Create(width, height) != XP_OK)
        std::abort();
    const char* path = std::getenv("LUMAROO_BENCH_BGR");
    if (path && width == kWidth && height == kHeight) {
        std::ifstream in(path, std::ios::binary);
        for (int y = 0; y < height; ++y)
            in.read(reinterpret_cast<char*>(pm->Row(y)), std::streamsize(width) * 3);
        if (!in)
            std::abort();
        return pm;
    }
    std::mt19937 random(42);
    for (uint32_t i = 0; i < pm->ByteSize(); ++i)
        pm->Pixels()[i] = uint8_t(random());
    return pm;
}

const XpPixmapBGR24NoHandle& Source()
{
    static const auto source = MakeSource(kWidth, kHeight);
    return *source;
}

void ResizeInto(benchmark::State& state, XpResult (*resize)(XpPixmapBase*, const XpPixmapBase*), int w, int h)
{
    const XpPixmapBGR24NoHandle& src = Source();
    XpPixmapBGR24NoHandle dst;
    if (dst.Create(w, h) != XP_OK)
        std::abort();
    for (auto _ : state) {
        benchmark::DoNotOptimize(resize(&dst, &src));
        benchmark::ClobberMemory();
    }
}

void BM_AreaTo160x120(benchmark::State& state)
{
    ResizeInto(state, ResizePixmapToBGR24, 160, 120);
}

void BM_FastTo1024Wide(benchmark::State& state)
{
    ResizeInto(state, ResizePixmapToBGR24, 1024, 682);
}

void BM_LanczosTo1024Wide(benchmark::State& state)
{
    ResizeInto(state, ResizePixmapToLanczos, 1024, 682);
}

// The in-place form as the readers call it: it also copies the picture.
void BM_InPlaceAreaTo160x120(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<XpPixmapBGR24NoHandle> pm(Source().Clone());
        state.ResumeTiming();
        benchmark::DoNotOptimize(ResizePixmapBGR24(pm.get(), 160, 120));
    }
}

// Cubic steps run only when enlarging: 1024 × 682 back up to 6000 × 4000.
void BM_CubicTo6000Wide(benchmark::State& state)
{
    static const auto small = MakeSource(1024, 682);
    XpPixmapBGR24NoHandle dst;
    if (dst.Create(kWidth, kHeight) != XP_OK)
        std::abort();
    for (auto _ : state)
        benchmark::DoNotOptimize(ResizePixmapToBGR24(&dst, small.get()));
}

} // namespace

BENCHMARK(BM_AreaTo160x120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InPlaceAreaTo160x120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastTo1024Wide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanczosTo1024Wide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubicTo6000Wide)->Unit(benchmark::kMillisecond);
