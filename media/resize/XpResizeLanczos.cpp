#include "media/resize/XpResizeSteps.h"

#include "media/resize/XpRoundingModeScope.h"
#include "platform/thread/XpFpuRoundingGuard.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

const double kPi = 4 * std::atan(1.0);

// A weight as a 16.16 integer; false when it does not fit (a vanishing sum).
bool ToFixedWeight(double raw, double inverseSum, int32_t* out)
{
    const int w = XpFpuToInt(raw * inverseSum * 65536);
    if (w == INT_MIN)
        return false;
    *out = w;
    return true;
}

// Normalises the raw weights of output i.  Raw weights that sum to (almost)
// nothing, as when a single tap lands on a zero of the kernel, would give
// infinite weights; such an output takes its nearest source pixel instead.
void StoreWeights(LanczosTable* table, int i, const std::vector<double>& raw, int nearest, int sourceSize)
{
    const size_t base = size_t(i) * size_t(table->t);
    double sum = 0;
    for (double r : raw)
        sum += r;
    bool ok = std::fabs(sum) > 1e-9;
    for (size_t k = 0; ok && k < raw.size(); ++k)
        ok = ToFixedWeight(raw[k], 1 / sum, &table->weights[base + k]);
    if (ok)
        return;
    std::fill_n(table->weights.begin() + ptrdiff_t(base), table->t, 0);
    table->weights[base] = 65536;
    table->indices[base] = std::clamp(nearest, 0, sourceSize - 1);
}

void PrepareTable(LanczosTable* table, int outputs, int taps)
{
    table->n = outputs;
    table->t = taps;
    table->weights.assign(size_t(outputs) * size_t(taps), 0);
    table->indices.assign(size_t(outputs) * size_t(taps), 0);
}

inline uint8_t LanczosByte(int64_t s)
{
    s += 0x8000;
    if (s <= 0xFFFF)
        return 0;
    if (s >= 0xFF0000)
        return 255;
    return uint8_t(s >> 16);
}

} // namespace

double Lanczos3(double x)
{
    if (std::fabs(x) < 2.220446049250313e-16)
        return 1;
    if (std::fabs(x) >= 3)
        return 0;
    return std::sin(kPi * x) * std::sin(kPi * (x * 0.3333333333333333)) / (kPi * kPi * x * x / 3);
}

// Weights are measured in output pixels, so the kernel spans 6·N/M sources.
void BuildLanczosTableDown(LanczosTable* table, int sourceSize, int outputSize)
{
    XpRoundingModeScope truncate(FE_TOWARDZERO);
    const int64_t taps = (int64_t(outputSize) + 6 * int64_t(sourceSize) - 1) / outputSize;
    PrepareTable(table, outputSize, int(taps));
    const double n = sourceSize;
    const double m = outputSize;
    std::vector<double> raw(static_cast<size_t>(taps));
    for (int i = 0; i < outputSize; ++i) {
        const int start = int(std::floor(((i - 3) + 0.5) * n * (1 / m) + 0.5));
        for (int k = 0; k < taps; ++k) {
            const int j = start + k;
            table->indices[size_t(i) * size_t(taps) + size_t(k)] = std::clamp(j, 0, sourceSize - 1);
            raw[size_t(k)] = Lanczos3((j + 0.5) * m * (1 / n) - (i + 0.5));
        }
        StoreWeights(table, i, raw, int((i + 0.5) * n / m), sourceSize);
    }
}

// Weights are measured in source pixels: six taps around the centre.
void BuildLanczosTableUp(LanczosTable* table, int sourceSize, int outputSize)
{
    XpRoundingModeScope truncate(FE_TOWARDZERO);
    constexpr int taps = 6;
    PrepareTable(table, outputSize, taps);
    const double n = sourceSize;
    const double m = outputSize;
    std::vector<double> raw(taps);
    for (int i = 0; i < outputSize; ++i) {
        const double c = (i + 0.5) * n * (1 / m);
        const int start = int(std::floor(c - 2.5));
        for (int k = 0; k < taps; ++k) {
            table->indices[size_t(i) * taps + size_t(k)] = std::clamp(start + k, 0, sourceSize - 1);
            raw[size_t(k)] = Lanczos3(start + k + 0.5 - c);
        }
        StoreWeights(table, i, raw, int(c), sourceSize);
    }
}

void FreeLanczosTable(LanczosTable* table)
{
    table->n = 0;
    table->t = 0;
    table->weights.clear();
    table->weights.shrink_to_fit();
    table->indices.clear();
    table->indices.shrink_to_fit();
}

namespace {

// Outputs whose taps read consecutive source pixels and whose sums cannot
// leave 32 bits (255 times the sum of the weights' sizes stays below 2^31).
// Those are summed in 32-bit integers along the row, which gives the same
// bytes as the general 64-bit loop: no sum is ever rounded or wrapped.  Only
// outputs at the picture's edges (clamped indices) and tables with
// pathological weights take the general loop.
std::vector<uint8_t> ConsecutiveNarrowOutputs(const LanczosTable& table)
{
    const size_t taps = size_t(table.t);
    std::vector<uint8_t> narrow(size_t(table.n), 0);
    for (size_t x = 0; x < narrow.size(); ++x) {
        const int32_t* w = &table.weights[x * taps];
        const int32_t* idx = &table.indices[x * taps];
        int64_t magnitude = 0;
        bool consecutive = true;
        for (size_t k = 0; k < taps; ++k) {
            magnitude += w[k] < 0 ? -int64_t(w[k]) : int64_t(w[k]);
            consecutive = consecutive && idx[k] == idx[0] + int32_t(k);
        }
        narrow[x] = consecutive && magnitude * 255 <= INT32_MAX;
    }
    return narrow;
}

void LanczosPixelNarrow(uint8_t* o, const uint8_t* p, const int32_t* w, size_t taps)
{
    int32_t s0 = 0;
    int32_t s1 = 0;
    int32_t s2 = 0;
    for (size_t k = 0; k < taps; ++k, p += 3) {
        s0 += w[k] * p[0];
        s1 += w[k] * p[1];
        s2 += w[k] * p[2];
    }
    o[0] = LanczosByte(s0);
    o[1] = LanczosByte(s1);
    o[2] = LanczosByte(s2);
}

void LanczosPixelWide(uint8_t* o, const uint8_t* row, const int32_t* w, const int32_t* idx, size_t taps)
{
    int64_t s[3] = {};
    for (size_t k = 0; k < taps; ++k) {
        const uint8_t* p = row + ptrdiff_t(idx[k]) * 3;
        s[0] += int64_t(w[k]) * p[0];
        s[1] += int64_t(w[k]) * p[1];
        s[2] += int64_t(w[k]) * p[2];
    }
    o[0] = LanczosByte(s[0]);
    o[1] = LanczosByte(s[1]);
    o[2] = LanczosByte(s[2]);
}

} // namespace

void LanczosPassWidth(const XpPixelView& dst, const XpPixelView& src, const LanczosTable& table)
{
    const size_t taps = size_t(table.t);
    const std::vector<uint8_t> narrow = ConsecutiveNarrowOutputs(table);
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* row = src.Row(y);
        uint8_t* o = dst.Row(y);
        for (int x = 0; x < dst.width; ++x, o += 3) {
            const int32_t* w = &table.weights[size_t(x) * taps];
            const int32_t* idx = &table.indices[size_t(x) * taps];
            if (narrow[size_t(x)])
                LanczosPixelNarrow(o, row + ptrdiff_t(idx[0]) * 3, w, taps);
            else
                LanczosPixelWide(o, row, w, idx, taps);
        }
    }
}

void LanczosPassHeight(const XpPixelView& dst, const XpPixelView& src, const LanczosTable& table)
{
    const size_t taps = size_t(table.t);
    const size_t bytes = size_t(dst.width) * 3;
    std::vector<int64_t> sum(bytes);
    for (int y = 0; y < dst.height; ++y) {
        std::fill(sum.begin(), sum.end(), 0);
        for (size_t k = 0; k < taps; ++k) {
            const int64_t w = table.weights[size_t(y) * taps + k];
            const uint8_t* p = src.Row(table.indices[size_t(y) * taps + k]);
            for (size_t x = 0; x < bytes; ++x)
                sum[x] += w * p[x];
        }
        uint8_t* o = dst.Row(y);
        for (size_t x = 0; x < bytes; ++x)
            o[x] = LanczosByte(sum[x]);
    }
}
