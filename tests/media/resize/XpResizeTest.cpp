/*
 * Checks the picture resizers against bytes worked out by hand or by a plain reference sum. Small
 * pictures come from a function or a list of values, pass through an in-place or a to-destination
 * resize, and are read back one channel at a time as integers. The average, halving, box and cubic
 * paths are held to exact values. The Lanczos tests first check the weight tables and the kernel,
 * then compare the width pass with a simple 64-bit version, and last run whole pictures within a
 * tolerance of one.
 */
#include "media/resize/XpResize.h"
#include "media/resize/XpResizeSteps.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// A w × h BGR pixel map whose three channels of pixel (x, y) are f(x, y).
using Pixmap = std::unique_ptr<XpPixmapBGR24NoHandle>;

// f is called three times for each pixel, once per channel, so it must give the same value each
// time. Values are cut to 8 bits. A failed Create is only recorded, because ASSERT needs a
// function that returns void.
template <typename F> Pixmap MakeGrey(int w, int h, F f)
{
    auto pm = std::make_unique<XpPixmapBGR24NoHandle>();
    EXPECT_EQ(pm->Create(w, h), XP_OK);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                pm->Row(y)[3 * x + k] = uint8_t(f(x, y));
    return pm;
}

Pixmap MakeRow(const std::vector<int>& values)
{
    return MakeGrey(int(values.size()), 1, [&](int x, int) { return values[size_t(x)]; });
}

Pixmap MakeColumn(const std::vector<int>& values)
{
    return MakeGrey(1, int(values.size()), [&](int, int y) { return values[size_t(y)]; });
}

// Channel 0 of every pixel of row y, or of column x.
std::vector<int> RowOf(const XpPixmapBase& pm, int y = 0)
{
    std::vector<int> out;
    // The byte step between pixels comes from the pixmap's own bit depth instead of a fixed 3.
    for (int x = 0; x < pm.Width(); ++x)
        out.push_back(pm.Row(y)[pm.PlaneBitsPerPixel(0) / 8 * x]);
    return out;
}

std::vector<int> ColumnOf(const XpPixmapBase& pm, int x = 0)
{
    std::vector<int> out;
    for (int y = 0; y < pm.Height(); ++y)
        out.push_back(pm.Row(y)[pm.PlaneBitsPerPixel(0) / 8 * x]);
    return out;
}

// One line of values, used by the tests both as a single row and as a single column.
struct VectorCase
{
    std::vector<int> in;
    int outSize;
    // The first area case, 5 to 3, traced: each output covers 5/3 pixels, so the weights are 3 and
    // 2, then 1, 3, 1, then 2 and 3, over 5. That gives (30 + 40) / 5 = 14, 150 / 5 = 30 and (80 +
    // 150) / 5 = 46, each stored one lower as 13, 29, 45.
    std::vector<int> expected;
};

// Exact vectors of the area average and the cubic enlargement, along rows
// and along columns (the passes are separate code).
const VectorCase kVectors[] = {
    // Area: the reciprocal is rounded down, so exact multiples of d give one
    // less than the true average.
    {{10, 20, 30, 40, 50}, 3, {13, 29, 45}},
    {{255, 255, 255, 255, 255}, 3, {254, 254, 254}},
    {{0, 255, 0, 255, 0, 255}, 4, {84, 84, 169, 169}},
    // Cubic: end points aligned, linear next to the ends, the last copied.
    {{0, 100, 200, 255}, 7, {0, 50, 100, 153, 200, 228, 255}},
    {{10, 250}, 5, {10, 70, 130, 190, 250}},
    // Linear runs under truncation: 3 × (1/6) + 0.5 stays below 1.
    {{0, 3}, 7, {0, 0, 1, 2, 2, 2, 3}},
    // Replicate from a single pixel.
    {{77}, 4, {77, 77, 77, 77}},
    // Halve.
    {{1, 2, 5, 8}, 2, {1, 6}},
};

TEST(ResizePixmapBGR24, ExactVectorsAlongRows)
{
    for (const auto& c : kVectors) {
        // The resize works in place, so each case needs a fresh picture.
        Pixmap pm = MakeRow(c.in);
        ASSERT_EQ(ResizePixmapBGR24(pm.get(), c.outSize, 1), XP_OK);
        ASSERT_EQ(pm->Width(), c.outSize);
        EXPECT_EQ(RowOf(*pm), c.expected) << "from " << c.in.size();
    }
}

TEST(ResizePixmapBGR24, ExactVectorsAlongColumns)
{
    for (const auto& c : kVectors) {
        Pixmap pm = MakeColumn(c.in);
        // The width stays 1, so only the height code can change the values.
        ASSERT_EQ(ResizePixmapBGR24(pm.get(), 1, c.outSize), XP_OK);
        ASSERT_EQ(pm->Height(), c.outSize);
        EXPECT_EQ(ColumnOf(*pm), c.expected) << "from " << c.in.size();
    }
}

// Starts from upward rounding, which is neither the usual mode nor truncation. A resize that ran
// in the caller's mode would turn the second value into 1, and one that restored a fixed default
// would fail the mode check.
TEST(ResizePixmapBGR24, CubicRunsUnderTruncationAndRestoresTheMode)
{
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    Pixmap pm = MakeRow({0, 3});
    ASSERT_EQ(ResizePixmapBGR24(pm.get(), 7, 1), XP_OK);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // The rounding mode outlives the test, so it is set back to nearest before later tests run in
    // this thread.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(RowOf(*pm), (std::vector<int>{0, 0, 1, 2, 2, 2, 3}));
}

TEST(ResizePixmapBGR24, ChoosesTheStepBySize)
{
    // Blocks (1, 0 / 1, 2): the 2 × 2 box gives 1, halving the width gives
    // (1 + 0) >> 1 = 0, halving the height (1 + 1) >> 1 = 1.  A constant 255
    // stays 255 through boxes and halvings but loses one per area pass.
    auto block = [](int x, int y) { return (x % 2 == 0) ? 1 : (y % 2 == 0 ? 0 : 2); };
    struct Case
    {
        int W, H, w, h, value; // value: channel 0 of pixel (0, 0) afterwards
        bool constant;
    };
    // In the first case, halving the width and then the height would give 0 and 1, then (0 + 1) >>
    // 1 = 0, so the expected 1 rules out that order. In the last case 99 does not divide 300, and
    // the width is then averaged too although 300 / 100 is whole: 255 becomes 254, then 253.
    const Case cases[] = {
        {640, 480, 320, 240, 1, false},
        {640, 480, 320, 480, 0, false},
        {640, 480, 640, 240, 1, false},
        {640, 480, 320, 240, 255, true},
        {300, 300, 100, 100, 255, true},
        {300, 300, 100, 99, 253, true},
    };
    for (const auto& c : cases) {
        Pixmap pm =
            c.constant ? MakeGrey(c.W, c.H, [](int, int) { return 255; }) : MakeGrey(c.W, c.H, block);
        ASSERT_EQ(ResizePixmapBGR24(pm.get(), c.w, c.h), XP_OK);
        ASSERT_EQ(pm->Width(), c.w);
        ASSERT_EQ(pm->Height(), c.h);
        EXPECT_EQ(pm->Row(0)[0], c.value) << c.W << "x" << c.H << " -> " << c.w << "x" << c.h;
    }
}

// A source one pixel wide or high has no neighbour to interpolate with, so its value is repeated
// across the new size while the other dimension stays as it was.
TEST(ResizePixmapBGR24, ReplicatesSinglePixelLines)
{
    Pixmap column = MakeColumn({5, 6, 7});
    ASSERT_EQ(ResizePixmapBGR24(column.get(), 10, 3), XP_OK);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(RowOf(*column, y), std::vector<int>(10, 5 + y));
    Pixmap row = MakeRow({5, 6, 7});
    ASSERT_EQ(ResizePixmapBGR24(row.get(), 3, 10), XP_OK);
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(RowOf(*row, y), (std::vector<int>{5, 6, 7}));
}

TEST(ResizePixmapBGR24, Codes)
{
    XpPixmapBGR24NoHandle empty;
    EXPECT_EQ(ResizePixmapBGR24(&empty, 3, 3), XP_E_FAIL);
    EXPECT_EQ(ResizePixmapBGR24(nullptr, 3, 3), XP_E_FAIL);
    Pixmap pm = MakeRow({1, 2, 3});
    // Asking for the present size succeeds without replacing the pixel buffer, which the equal
    // pointer shows.
    const uint8_t* before = pm->Pixels();
    EXPECT_EQ(ResizePixmapBGR24(pm.get(), 3, 1), XP_OK);
    EXPECT_EQ(pm->Pixels(), before);
    EXPECT_EQ(ResizePixmapBGR24(pm.get(), 0, 1), XP_E_FAIL);
    EXPECT_EQ(ResizePixmapBGR24(pm.get(), 2, -1), XP_E_FAIL);
    // A width of 70000 is reported as out of memory, not as the general failure that zero and
    // negative sizes give.
    EXPECT_EQ(ResizePixmapBGR24(pm.get(), 70000, 1), XP_E_OUT_OF_MEMORY);
    EXPECT_EQ(RowOf(*pm), (std::vector<int>{1, 2, 3})); // unchanged
    XpPixmapBGRA32 bgra;
    ASSERT_EQ(bgra.Create(4, 4), XP_OK);
    // Each in-place function accepts only its own pixel format: four-byte pixels fail here,
    // three-byte pixels in the next call.
    EXPECT_EQ(ResizePixmapBGR24(&bgra, 2, 2), XP_E_FAIL);
    EXPECT_EQ(ResizePixmapBGRA32(pm.get(), 2, 2), XP_E_FAIL);
}

// The destination's own dimensions set the target size, so it must be created before the call. An
// empty picture on either side is a failure.
TEST(ResizePixmapToBGR24, CopiesSameSizeAndResizesOtherwise)
{
    Pixmap src = MakeRow({10, 20, 30, 40, 50});
    XpPixmapBGR24 same;
    ASSERT_EQ(same.Create(5, 1), XP_OK);
    EXPECT_EQ(ResizePixmapToBGR24(&same, src.get()), XP_OK);
    EXPECT_EQ(RowOf(same), (std::vector<int>{10, 20, 30, 40, 50}));
    XpPixmapBGR24 smaller;
    ASSERT_EQ(smaller.Create(3, 1), XP_OK);
    EXPECT_EQ(ResizePixmapToBGR24(&smaller, src.get()), XP_OK);
    EXPECT_EQ(RowOf(smaller), (std::vector<int>{13, 29, 45}));
    XpPixmapBGR24NoHandle empty;
    EXPECT_EQ(ResizePixmapToBGR24(&smaller, &empty), XP_E_FAIL);
    EXPECT_EQ(ResizePixmapToBGR24(&empty, src.get()), XP_E_FAIL);
}

TEST(ResizePixmapBGRA32, TreatsAlphaAsAChannel)
{
    XpPixmapBGRA32 pm;
    ASSERT_EQ(pm.Create(5, 1), XP_OK);
    const int values[] = {10, 20, 30, 40, 50};
    for (int x = 0; x < 5; ++x)
        for (int k = 0; k < 4; ++k)
            pm.Row(0)[4 * x + k] = uint8_t(values[x]);
    ASSERT_EQ(ResizePixmapBGRA32(&pm, 3, 1), XP_OK);
    // Three pixels of four bytes without padding, so the stride has shrunk along with the width.
    ASSERT_EQ(pm.Stride(), 12);
    const int expected[3] = {13, 29, 45};
    for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(pm.Row(0)[4 * x + k], expected[x]) << x << "," << k;

    XpPixmapBGRA32 big;
    ASSERT_EQ(big.Create(4, 4), XP_OK);
    // Each byte holds its own offset, so an expected average can be read from positions: a row is
    // 16 bytes, and the four alpha bytes add up to 52, giving 13.
    for (uint32_t i = 0; i < big.ByteSize(); ++i)
        big.Pixels()[i] = uint8_t(i);
    XpPixmapBGRA32 half;
    ASSERT_EQ(half.Create(2, 2), XP_OK);
    ASSERT_EQ(ResizePixmapToBGRA32(&half, &big), XP_OK);
    // Alpha of pixel (0, 0): bytes 3, 7, 19, 23 of the source.
    EXPECT_EQ(half.Row(0)[3], (3 + 7 + 19 + 23) >> 2);
}

TEST(ResizePixmapBGR24, LargeReductionDoesNotNeedTheProductToFit)
{
    // n·m/g beyond 32 bits: 65521 and 65519 are primes.
    Pixmap pm = MakeGrey(65521, 2, [](int x, int) { return x & 0xFF; });
    // The sizes share no factor, so the ratio cannot be reduced, and their product 4292870399 lies
    // above INT32_MAX. The two rows are equal, so halving the height keeps the values.
    ASSERT_EQ(ResizePixmapBGR24(pm.get(), 65519, 1), XP_OK);
    EXPECT_EQ(pm->Width(), 65519);
    EXPECT_EQ(pm->Row(0)[0], 0);
    // In units of 1/65519 pixel an output covers 65521 units. Output 300 therefore starts 300 × 2
    // = 600 units into source pixel 300, whose value is 300 & 0xFF = 44, and leaves 65519 - 600 =
    // 64919 units of it.
    EXPECT_EQ(pm->Row(0)[3 * 300], 44); // 64919 units of 44 and 602 of 45
}

// ---------------------------------------------------------------------------
// Lanczos-3

TEST(LanczosTables, TapsAndClamping)
{
    LanczosTable down;
    BuildLanczosTableDown(&down, 1000, 100);
    // The kernel reaches 3 pixels to each side and is stretched by the ratio 10 when reducing: 2 ×
    // 3 × 10 = 60 taps. An enlargement does not stretch it and keeps 6.
    EXPECT_EQ(down.t, 60);
    EXPECT_EQ(down.n, 100);
    LanczosTable up;
    BuildLanczosTableUp(&up, 10, 37);
    EXPECT_EQ(up.t, 6);
    for (const LanczosTable* table : {&down, &up}) {
        const int sourceSize = table == &down ? 1000 : 10;
        for (int i = 0; i < table->n; ++i) {
            int64_t sum = 0;
            for (int k = 0; k < table->t; ++k) {
                // Both arrays are flat, with t entries in a row for each output. Taps beyond an
                // edge must be clamped into the source, because the passes use these indices to
                // read pixels.
                const int idx = table->indices[size_t(i * table->t + k)];
                EXPECT_GE(idx, 0);
                EXPECT_LT(idx, sourceSize);
                sum += table->weights[size_t(i * table->t + k)];
            }
            // 65536 stands for a weight of one. Each weight is a whole number and loses its
            // fraction, so a row's sum is only near that value.
            EXPECT_NEAR(double(sum), 65536.0, 40.0) << i;
        }
    }
    // The first output of the enlargement starts before the first pixel.
    EXPECT_EQ(up.indices[0], 0);
    EXPECT_EQ(up.indices[1], 0);
    FreeLanczosTable(&down);
    EXPECT_EQ(down.n, 0);
    EXPECT_TRUE(down.weights.empty());
}

// Zero needs its own case, since the formula would divide by zero there, and from 3 outwards the
// result is exactly 0. At 1 the sine of pi is not quite zero in floating point, hence the
// tolerance. At 0.5 the product is 0.63662 × 0.95493.
TEST(LanczosTables, KernelValues)
{
    EXPECT_EQ(Lanczos3(0), 1);
    EXPECT_EQ(Lanczos3(3), 0);
    EXPECT_EQ(Lanczos3(-3.5), 0);
    EXPECT_NEAR(Lanczos3(1), 0, 1e-12);
    EXPECT_NEAR(Lanczos3(0.5), 0.6079271, 1e-6);
}

TEST(LanczosTables, VanishingWeightSumFallsBackToNearestPixel)
{
    // Reduction tables used for a strong enlargement have single taps that
    // can fall on a zero of the kernel.
    LanczosTable table;
    BuildLanczosTableDown(&table, 1, 10);
    ASSERT_EQ(table.t, 1);
    // raw × (1 / raw) may truncate to 65535; a zero raw weight takes the
    // nearest pixel with 65536 instead of an infinite weight.
    int fallbacks = 0;
    for (int i = 0; i < table.n; ++i) {
        EXPECT_GE(table.weights[size_t(i)], 65535) << i;
        EXPECT_LE(table.weights[size_t(i)], 65536) << i;
        // The source has a single pixel, so 0 is the only valid index.
        EXPECT_EQ(table.indices[size_t(i)], 0);
        fallbacks += table.weights[size_t(i)] == 65536;
    }
    EXPECT_GT(fallbacks, 0);
}

// The width pass sums in 32 bits where no sum can leave them; every output
// byte must still be the plain 64-bit sum of weight times pixel, rounded and
// clamped, for reductions and enlargements of many sizes and for tables
// whose weights are too large for 32 bits.
uint8_t PlainLanczosByte(int64_t sum)
{
    // Adds half of 65536 to round to nearest: 100 × 65536 + 40000 becomes 6626368, which shifts
    // down to 101.
    sum += 0x8000;
    // Negative kernel lobes can push a sum below 0 or above 255. Without the clamp the cast would
    // wrap, turning 256 into 0.
    return sum <= 0xFFFF ? 0 : sum >= 0xFF0000 ? 255
                                               : uint8_t(sum >> 16);
}

std::vector<uint8_t> PlainWidthPass(const std::vector<uint8_t>& src, int height, int srcWidth,
                                    const LanczosTable& table)
{
    std::vector<uint8_t> out(size_t(table.n) * 3 * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < table.n; ++x) {
            for (int c = 0; c < 3; ++c) {
                int64_t sum = 0;
                for (int k = 0; k < table.t; ++k) {
                    const size_t at = size_t(x) * size_t(table.t) + size_t(k);
                    // Widened before multiplying, since a weight near INT32_MAX times 255 does not
                    // fit in 32 bits.
                    sum += int64_t(table.weights[at]) *
                           src[(size_t(y) * size_t(srcWidth) + size_t(table.indices[at])) * 3 + size_t(c)];
                }
                out[(size_t(y) * size_t(table.n) + size_t(x)) * 3 + size_t(c)] = PlainLanczosByte(sum);
            }
        }
    }
    return out;
}

// Works on its own copy of src, so the reference pass sees the same input. The views only point
// into the two local vectors, and out must have its full size before the call.
std::vector<uint8_t> WidthPass(std::vector<uint8_t> src, int height, int srcWidth, const LanczosTable& table)
{
    std::vector<uint8_t> out(size_t(table.n) * 3 * size_t(height));
    const XpPixelView from{src.data(), srcWidth, height, ptrdiff_t(srcWidth) * 3};
    const XpPixelView to{out.data(), table.n, height, ptrdiff_t(table.n) * 3};
    LanczosPassWidth(to, from, table);
    return out;
}

TEST(LanczosPassWidth, GivesThePlainSumsBytes)
{
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    const int height = 3;
    const struct
    {
        int from, to;
    } sizes[] = {{6000, 1024}, {6000, 160}, {4000, 7}, {1000, 999}, {640, 480}, {101, 3}, {37, 36}, {10, 37}, {3, 1000}, {1, 10}, {7, 7}, {2, 1}, {1, 1}};
    for (const auto& size : sizes) {
        std::vector<uint8_t> src(size_t(size.from) * 3 * height);
        // About a quarter of the bytes are 0 or 255, making hard edges that overshoot and reach
        // the clamp.
        for (uint8_t& byte : src)
            byte = uint8_t(random() % 4 == 0 ? 255 * (random() & 1) : random());
        LanczosTable table;
        // Equal sizes, such as 7 to 7, take the enlargement table.
        if (size.to < size.from)
            BuildLanczosTableDown(&table, size.from, size.to);
        else
            BuildLanczosTableUp(&table, size.from, size.to);
        EXPECT_EQ(WidthPass(src, height, size.from, table), PlainWidthPass(src, height, size.from, table))
            << size.from << " -> " << size.to;
    }

    // Weights whose sums need more than 32 bits, consecutive or not.
    const int srcWidth = 40;
    std::vector<uint8_t> src(size_t(srcWidth) * 3 * height, 255);
    // With 1 << 23 a single product, 2139095040, still fits in a signed 32-bit integer, but two of
    // them do not. With the larger weights even one product is too big. The negative weight must
    // end at 0 and the others at 255.
    for (const int32_t big : {1 << 23, 1 << 30, -(1 << 30), INT32_MAX}) {
        LanczosTable table;
        table.n = 4;
        table.t = 6;
        table.weights.assign(24, big);
        table.indices.assign(24, 0);
        // Output i reads the six pixels from 5 × i on, so neighbouring outputs share one pixel and
        // the highest index is 20, inside the 40-pixel source.
        for (size_t k = 0; k < 24; ++k)
            table.indices[k] = int32_t(k % 6 + (k / 6) * 5);
        table.indices[23] = 0; // one output reads the picture's first pixel again, as at an edge
        EXPECT_EQ(WidthPass(src, height, srcWidth, table), PlainWidthPass(src, height, srcWidth, table)) << big;
    }
}

// Covers reducing, enlarging, an unchanged width and a single pixel, both in place and into a
// destination. The weights of an output do not add up to exactly 65536, so a flat 200 may come out
// one off.
TEST(ResizePixmapLanczos, KeepsFlatPicturesFlat)
{
    struct Case
    {
        int W, H, w, h;
    };
    const Case cases[] = {{40, 30, 16, 12}, {16, 12, 40, 30}, {40, 30, 40, 7}, {1, 1, 9, 9}};
    for (const auto& c : cases) {
        Pixmap pm = MakeGrey(c.W, c.H, [](int, int) { return 200; });
        ASSERT_EQ(ResizePixmapLanczos(pm.get(), c.w, c.h), XP_OK);
        ASSERT_EQ(pm->Width(), c.w);
        for (int y = 0; y < c.h; ++y)
            for (int v : RowOf(*pm, y))
                EXPECT_NEAR(v, 200, 1) << c.W << "->" << c.w;

        // A new source is needed because pm already has the target size.
        Pixmap src = MakeGrey(c.W, c.H, [](int, int) { return 200; });
        XpPixmapBGR24NoHandle dst;
        ASSERT_EQ(dst.Create(c.w, c.h), XP_OK);
        ASSERT_EQ(ResizePixmapToLanczos(&dst, src.get()), XP_OK);
        for (int y = 0; y < c.h; ++y)
            for (int v : RowOf(dst, y))
                EXPECT_NEAR(v, 200, 1) << c.W << "->" << c.w;
    }
}

TEST(ResizePixmapLanczos, Codes)
{
    XpPixmapBGR24NoHandle empty;
    EXPECT_EQ(ResizePixmapLanczos(&empty, 2, 2), XP_E_FAIL);
    Pixmap pm = MakeRow({1, 2, 3});
    EXPECT_EQ(ResizePixmapLanczos(pm.get(), 3, 1), XP_OK);
    EXPECT_EQ(ResizePixmapLanczos(pm.get(), 0, 1), XP_E_FAIL);
    XpPixmapBGR24NoHandle same;
    ASSERT_EQ(same.Create(3, 1), XP_OK);
    // With equal sizes the bytes must arrive exactly, without the tolerance of one that filtered
    // pictures get.
    EXPECT_EQ(ResizePixmapToLanczos(&same, pm.get()), XP_OK);
    EXPECT_EQ(RowOf(same), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ResizePixmapToLanczos(&same, &empty), XP_E_FAIL);
}

} // namespace
