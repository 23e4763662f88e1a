/*
 * Shrinks and enlarges rows of 3- or 4-byte pixels, either by direct averages of two or three
 * neighbours or by table-driven passes that handle one direction at a time. An area or cubic pass
 * first builds its table from the two sizes, then applies it to each row, so the position
 * arithmetic is done once per output column or row. Area passes work in integers throughout, while
 * cubic passes must set truncation before they build their steps and keep it until the last blend.
 * Sizes are not checked here, so the caller has to choose a step that fits the ratio.
 */
#include "media/resize/XpResizeSteps.h"

#include "media/resize/XpRoundingModeScope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// ---------------------------------------------------------------------------
// Area average.  Source and output pixels are laid on a common grid of
// L = n·m/g units: a source pixel covers s = m/g units, an output pixel
// d = n/g.  s and d are computed directly, so L itself never has to fit an
// int.  The carry walk below decides, once per direction, which source pixel
// contributes how many units to which output.

struct AreaTap
{
    int32_t index;
    uint32_t units;
};

// The taps of output x are taps[first[x]] up to, not including, taps[first[x + 1]], and their
// units add up to d.
struct AreaTable
{
    std::vector<uint32_t> first; // outputs + 1 offsets into taps
    std::vector<AreaTap> taps;
    uint64_t reciprocal = 0; // floor(2^32 / d)
};

// Reduces n source pixels to m outputs. For 5 to 2, s = 2 and d = 5: output 0 takes 2, 2 and 1
// units of pixels 0, 1 and 2, and output 1 takes 1, 2 and 2 units of pixels 2, 3 and 4. Needs m <=
// n: the carry c is smaller than s, so only then can it never exceed the d units of one output.
AreaTable BuildAreaTable(int n, int m)
{
    const int64_t g = std::gcd(int64_t(n), int64_t(m));
    const int64_t s = m / g;
    const int64_t d = n / g;
    AreaTable table;
    table.reciprocal = (uint64_t(1) << 32) / uint64_t(d);
    table.first.reserve(size_t(m) + 1);
    int64_t c = 0;
    int32_t p = 0;
    for (int out = 0; out < m; ++out) {
        table.first.push_back(uint32_t(table.taps.size()));
        // Units of pixel p that the previous output left over; they finish that pixel, so p moves
        // on.
        if (c >= 1)
            table.taps.push_back({p++, uint32_t(c)});
        // From here c counts the units already filled in this output; whole source pixels go in
        // while they fit.
        while (d >= c + s) {
            table.taps.push_back({p++, uint32_t(s)});
            c += s;
        }
        // The last pixel straddles the border. It gives only the missing units and p stays,
        // because the next output starts with its remainder.
        if (c < d) {
            table.taps.push_back({p, uint32_t(d - c)});
            c += s;
        }
        // What is left is the unused part of pixel p: in the 5 to 2 example c goes from 4 to 6 and
        // then to 1.
        c -= d;
    }
    // The closing offset lets the last output find the end of its taps in the same way as the
    // others.
    table.first.push_back(uint32_t(table.taps.size()));
    return table;
}

// The upper half of sum × R: floor(sum / d), or one less.
inline uint8_t AreaByte(uint32_t sum, uint64_t reciprocal)
{
    // Neither factor exceeds 2^32 and the sum stays below it, so the product fits 64 bits. For d =
    // 5, R is 858993459: a sum of 1275 (all 255) gives 254, just short of 255. The sum itself fits
    // 32 bits as long as 255·d does.
    return uint8_t((uint64_t(sum) * reciprocal) >> 32);
}

// ---------------------------------------------------------------------------
// Cubic enlargement.  Positions align the end points: output j sits at
// j·(n−1)/(m−1) source pixels.

enum class CubicRun { Linear,
                      Cubic,
                      Last };

// One output position: source index i, fraction f towards i + 1, and 16.16 weights for pixels i−1
// to i+2. The weights are filled in for every step but used only by Cubic runs.
struct CubicStep
{
    int32_t i = 0;
    double f = 0;
    int32_t w[4] = {};
    CubicRun run = CubicRun::Linear;
};

// Runs under truncation (see XpRoundingModeScope).
std::vector<CubicStep> BuildCubicSteps(int n, int m)
{
    // Both n and m must be at least 2: m = 1 would divide by zero, and n = 1 would give a Linear
    // step that has no second pixel.
    std::vector<CubicStep> steps(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) {
        CubicStep& st = steps[size_t(j)];
        // The exact integer product first: dividing (n−1)/(m−1) first moves
        // integral positions just below the integer.
        const double p = double(int64_t(j) * (n - 1)) / double(m - 1);
        double ip = 0;
        st.f = std::modf(p, &ip);
        st.i = int32_t(ip);
        // With a = f, b = f − 1, c = f − 2 and t = f + 1, the weights are those of the cubic
        // through the four pixels at −1, 0, 1 and 2; 10922.67 is 65536/6 and 32768 is 65536/2.
        const double t = st.f + 1;
        const double a = t - 1;
        const double b = t - 2;
        const double c = t - 3;
        const double ab = b * a;
        // The conversion cuts towards zero, so negative weights lose up to a unit: f = 0.5 gives
        // −4095, 36864, 36864, −4095, which sum to 65538. CubicByte's clamp absorbs such an excess
        // at white.
        st.w[0] = int32_t(0.5 - c * ab * 10922.666666666666);
        st.w[1] = int32_t(c * b * t * 32768 + 0.5);
        st.w[2] = int32_t(0.5 - c * a * t * 32768);
        st.w[3] = int32_t(ab * t * 10922.666666666666 + 0.5);
        // Cubic needs a pixel before i and two after it; near the ends only a blend of two is
        // possible, and the final position has no right neighbour at all. For n = 5, i = 0 and 3
        // are Linear, 1 and 2 Cubic, 4 Last.
        if (st.i < 1)
            st.run = CubicRun::Linear;
        else if (st.i < n - 2)
            st.run = CubicRun::Cubic;
        else if (st.i < n - 1)
            st.run = CubicRun::Linear;
        else
            st.run = CubicRun::Last;
    }
    return steps;
}

inline uint8_t CubicLinearByte(uint8_t p0, uint8_t p1, double f)
{
    // Adding 0.5 before the cut rounds to nearest: 10 and 20 at f = 0.25 give 5 + 7.5 + 0.5 = 13.
    return uint8_t(int32_t(p1 * f + p0 * (1 - f) + 0.5));
}

inline uint8_t CubicByte(int32_t s)
{
    // Half a unit for rounding. The clamps are needed because negative outer weights overshoot:
    // pixels 0, 255, 255, 0 at f = 0.5 come to about 287.
    s += 0x8000;
    if (s < 0)
        s = 0;
    if (s > 0xFF0000)
        s = 0xFF0000;
    return uint8_t(s >> 16);
}

} // namespace

// ---------------------------------------------------------------------------

template <int Bpp>
void ResizeBox2x2(const XpPixelView& dst, const XpPixelView& src)
{
    // Only whole 2×2 blocks are read, so an odd last source row or column has no effect. The four
    // bytes are summed before the single cut, so the result can differ from halving width and then
    // height: 0, 1 over 1, 2 gives 1 here but 0 in two passes.
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* a = src.Row(2 * y);
        const uint8_t* b = src.Row(2 * y + 1);
        uint8_t* o = dst.Row(y);
        for (int x = 0; x < dst.width; ++x, a += 2 * Bpp, b += 2 * Bpp, o += Bpp)
            for (int k = 0; k < Bpp; ++k)
                o[k] = uint8_t((a[k] + a[k + Bpp] + b[k] + b[k + Bpp]) >> 2);
    }
}

template <int Bpp>
void ResizeBox3x3(const XpPixelView& dst, const XpPixelView& src)
{
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* r0 = src.Row(3 * y);
        const uint8_t* r1 = src.Row(3 * y + 1);
        const uint8_t* r2 = src.Row(3 * y + 2);
        uint8_t* o = dst.Row(y);
        for (int x = 0; x < dst.width; ++x, r0 += 3 * Bpp, r1 += 3 * Bpp, r2 += 3 * Bpp, o += Bpp) {
            for (int k = 0; k < Bpp; ++k) {
                // Nine bytes sum to at most 2295; the division cuts the fraction off.
                const unsigned sum = r0[k] + r0[k + Bpp] + r0[k + 2 * Bpp] + r1[k] + r1[k + Bpp] +
                                     r1[k + 2 * Bpp] + r2[k] + r2[k + Bpp] + r2[k + 2 * Bpp];
                o[k] = uint8_t(sum / 9);
            }
        }
    }
}

template <int Bpp>
void ResizeHalveWidth(const XpPixelView& dst, const XpPixelView& src)
{
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* p = src.Row(y);
        uint8_t* o = dst.Row(y);
        for (int x = 0; x < dst.width; ++x, p += 2 * Bpp, o += Bpp)
            for (int k = 0; k < Bpp; ++k)
                o[k] = uint8_t((p[k] + p[k + Bpp]) >> 1);
    }
}

template <int Bpp>
void ResizeAreaWidth(const XpPixelView& dst, const XpPixelView& src)
{
    // One table serves all rows, since the horizontal shares do not depend on y.
    const AreaTable table = BuildAreaTable(src.width, dst.width);
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* row = src.Row(y);
        uint8_t* o = dst.Row(y);
        for (int x = 0; x < dst.width; ++x, o += Bpp) {
            uint32_t sum[Bpp] = {};
            for (uint32_t t = table.first[size_t(x)]; t < table.first[size_t(x) + 1]; ++t) {
                const uint8_t* p = row + ptrdiff_t(table.taps[t].index) * Bpp;
                for (int k = 0; k < Bpp; ++k)
                    sum[k] += table.taps[t].units * p[k];
            }
            for (int k = 0; k < Bpp; ++k)
                o[k] = AreaByte(sum[k], table.reciprocal);
        }
    }
}

template <int Bpp>
void ResizeReplicateWidth(const XpPixelView& dst, const XpPixelView& src)
{
    // p is not advanced within a row: every output repeats the row's first pixel, which suits a
    // source one pixel wide.
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* p = src.Row(y);
        uint8_t* o = dst.Row(y);
        for (int x = 0; x < dst.width; ++x, o += Bpp)
            std::memcpy(o, p, Bpp);
    }
}

template <int Bpp>
void ResizeCubicWidth(const XpPixelView& dst, const XpPixelView& src)
{
    // Must come before BuildCubicSteps and last through the loop, because CubicLinearByte also
    // computes in floating point.
    XpRoundingModeScope truncate(FE_TOWARDZERO);
    const int n = src.width;
    const std::vector<CubicStep> steps = BuildCubicSteps(n, dst.width);
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* row = src.Row(y);
        uint8_t* o = dst.Row(y);
        for (const CubicStep& st : steps) {
            const uint8_t* p = row + ptrdiff_t(st.i) * Bpp;
            for (int k = 0; k < Bpp; ++k) {
                switch (st.run) {
                case CubicRun::Linear:
                    o[k] = CubicLinearByte(p[k], p[k + Bpp], st.f);
                    break;
                case CubicRun::Cubic:
                    o[k] = CubicByte(p[k - Bpp] * st.w[0] + p[k] * st.w[1] + p[k + Bpp] * st.w[2] +
                                     p[k + 2 * Bpp] * st.w[3]);
                    break;
                case CubicRun::Last:
                    o[k] = row[ptrdiff_t(n - 1) * Bpp + k];
                    break;
                }
            }
            o += Bpp;
        }
    }
}

template <int Bpp>
void ResizeHalveHeight(const XpPixelView& dst, const XpPixelView& src)
{
    const int bytes = dst.width * Bpp;
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* a = src.Row(2 * y);
        const uint8_t* b = src.Row(2 * y + 1);
        uint8_t* o = dst.Row(y);
        for (int x = 0; x < bytes; ++x)
            o[x] = uint8_t((a[x] + b[x]) >> 1);
    }
}

template <int Bpp>
void ResizeAreaHeight(const XpPixelView& dst, const XpPixelView& src)
{
    const AreaTable table = BuildAreaTable(src.height, dst.height);
    const size_t bytes = size_t(dst.width) * Bpp;
    // Whole rows are accumulated tap by tap, so source memory is read along rows rather than down
    // columns.
    std::vector<uint32_t> sum(bytes);
    for (int y = 0; y < dst.height; ++y) {
        std::fill(sum.begin(), sum.end(), 0u);
        for (uint32_t t = table.first[size_t(y)]; t < table.first[size_t(y) + 1]; ++t) {
            const uint8_t* p = src.Row(table.taps[t].index);
            const uint32_t units = table.taps[t].units;
            for (size_t x = 0; x < bytes; ++x)
                sum[x] += units * p[x];
        }
        uint8_t* o = dst.Row(y);
        for (size_t x = 0; x < bytes; ++x)
            o[x] = AreaByte(sum[x], table.reciprocal);
    }
}

template <int Bpp>
void ResizeReplicateHeight(const XpPixelView& dst, const XpPixelView& src)
{
    for (int y = 0; y < dst.height; ++y)
        std::memcpy(dst.Row(y), src.Row(0), size_t(dst.width) * Bpp);
}

template <int Bpp>
void ResizeCubicHeight(const XpPixelView& dst, const XpPixelView& src)
{
    // The same scope rule as in ResizeCubicWidth; here one step applies to a whole output row, so
    // the run is chosen once per row.
    XpRoundingModeScope truncate(FE_TOWARDZERO);
    const int n = src.height;
    const std::vector<CubicStep> steps = BuildCubicSteps(n, dst.height);
    const int bytes = dst.width * Bpp;
    for (int y = 0; y < dst.height; ++y) {
        const CubicStep& st = steps[size_t(y)];
        uint8_t* o = dst.Row(y);
        switch (st.run) {
        case CubicRun::Linear: {
            const uint8_t* p0 = src.Row(st.i);
            const uint8_t* p1 = src.Row(st.i + 1);
            for (int x = 0; x < bytes; ++x)
                o[x] = CubicLinearByte(p0[x], p1[x], st.f);
            break;
        }
        case CubicRun::Cubic: {
            const uint8_t* pm = src.Row(st.i - 1);
            const uint8_t* p0 = src.Row(st.i);
            const uint8_t* p1 = src.Row(st.i + 1);
            const uint8_t* p2 = src.Row(st.i + 2);
            for (int x = 0; x < bytes; ++x)
                o[x] = CubicByte(pm[x] * st.w[0] + p0[x] * st.w[1] + p1[x] * st.w[2] + p2[x] * st.w[3]);
            break;
        }
        case CubicRun::Last:
            std::memcpy(o, src.Row(n - 1), size_t(bytes));
            break;
        }
    }
}

// The templates are defined in this source file, so other files can link only against the pixel
// sizes instantiated here.
#define XP_RESIZE_STEPS(Bpp)                                                          \
    template void ResizeBox2x2<Bpp>(const XpPixelView&, const XpPixelView&);          \
    template void ResizeBox3x3<Bpp>(const XpPixelView&, const XpPixelView&);          \
    template void ResizeHalveWidth<Bpp>(const XpPixelView&, const XpPixelView&);      \
    template void ResizeAreaWidth<Bpp>(const XpPixelView&, const XpPixelView&);       \
    template void ResizeReplicateWidth<Bpp>(const XpPixelView&, const XpPixelView&);  \
    template void ResizeCubicWidth<Bpp>(const XpPixelView&, const XpPixelView&);      \
    template void ResizeHalveHeight<Bpp>(const XpPixelView&, const XpPixelView&);     \
    template void ResizeAreaHeight<Bpp>(const XpPixelView&, const XpPixelView&);      \
    template void ResizeReplicateHeight<Bpp>(const XpPixelView&, const XpPixelView&); \
    template void ResizeCubicHeight<Bpp>(const XpPixelView&, const XpPixelView&);

XP_RESIZE_STEPS(3)
XP_RESIZE_STEPS(4)
