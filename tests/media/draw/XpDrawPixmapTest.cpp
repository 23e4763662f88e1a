/*
 * Checks the scaling and drawing of 24-bit pixel maps, from the choice of a scaler down to single
 * pixels. DrawPixmap is run against an in-memory target that records the rectangles copied to it,
 * so both the copies and the resulting surface can be examined. Sources usually carry their
 * coordinates as colours, while surfaces start out in one flat colour, which makes a wrong
 * position or a write outside the clip box visible. The scaled drawing test takes the scalers' own
 * output as its reference, and the scalers and reducers are then checked by themselves against
 * worked values.
 */
#include "media/draw/XpDrawPixmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bgr = std::unique_ptr<XpPixmapBGR24NoHandle>;

// Pixel (x, y) holds (x, y, x ^ y) so every position can be told apart.
Bgr MakeNumbered(int w, int h)
{
    // Callers get a pixel map they own. A failing Create is reported but does not stop the
    // function, as ASSERT cannot be used where a value is returned.
    auto pm = std::make_unique<XpPixmapBGR24NoHandle>();
    EXPECT_EQ(pm->Create(w, h), XP_OK);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each row is addressed through Row, so nothing is assumed about padding between rows;
            // a pixel takes three bytes.
            uint8_t* p = pm->Row(y) + 3 * x;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            // Blue is the column and green the row, which identifies a pixel in pictures up to 256
            // on a side. The third byte mixes both and keeps just the low eight bits.
            p[2] = uint8_t((x * 7) ^ (y * 13));
        }
    return pm;
}

Bgr MakeFlat(int w, int h, uint8_t v)
{
    auto pm = std::make_unique<XpPixmapBGR24NoHandle>();
    EXPECT_EQ(pm->Create(w, h), XP_OK);
    FillPixmapColor(pm.get(), v, v, v);
    return pm;
}

// Returns the three bytes as a vector so that one comparison covers the pixel and a failure prints
// it. The coordinates are not checked and must lie inside the picture.
std::vector<uint8_t> PixelOf(const XpPixmapBase& pm, int x, int y)
{
    const uint8_t* p = pm.Row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

TEST(ChoosePixmapScaler, Table)
{
    using S = XpPixmapScaler;
    struct Case
    {
        int wDest, hDest, wSrc, hSrc, quality, maxQuality;
        XpPixmapScalerChoice expected;
    };
    // The factor is the largest listed power of two that still leaves the source at least as wide
    // as the destination: 200 to 100 gives 2, while 150 gives 1 because 75 would be too small. For
    // 1600 by 101 the width alone earns 16, as 1600 / 16 = 100, although the height hardly
    // shrinks. Pre-reduction appears at quality 3; quality 2 shrinks with the bilinear scaler
    // directly, and 0 uses nearest.
    const Case cases[] = {
        // Both shrinking: quality decides.
        {100, 100, 1000, 1000, 3, 3, {S::Bilinear, 8}}, // 1000 / 16 = 62 < 100
        {100, 100, 4000, 4000, 3, 3, {S::Bilinear, 1}}, // 4000 / 32 = 125 >= 100: none
        {100, 100, 200, 200, 3, 0, {S::Bilinear, 2}},
        {100, 100, 150, 150, 3, 0, {S::Bilinear, 1}},
        {100, 100, 1600, 100 + 1, 3, 0, {S::Bilinear, 16}},
        {100, 100, 1000, 1000, 0, 3, {S::Nearest, 1}},
        {100, 100, 1000, 1000, 2, 0, {S::Bilinear, 1}},
        // Both enlarging: maxQuality decides.
        {400, 400, 100, 100, 3, 0, {S::Nearest, 1}},
        {400, 400, 100, 100, 0, 1, {S::Bilinear, 1}},
        {400, 400, 100, 100, 0, 3, {S::Bilinear, 1}},
        // Mixed or one direction unchanged: the smaller of the two.
        {400, 50, 100, 100, 3, 1, {S::Bilinear, 1}},
        {400, 50, 100, 100, 3, 0, {S::Nearest, 1}},
        {100, 50, 100, 100, 0, 3, {S::Nearest, 1}},
        {100, 200, 100, 100, 2, 2, {S::Bilinear, 1}},
    };
    for (const auto& c : cases) {
        const XpPixmapScalerChoice got = ChoosePixmapScaler(c.wDest, c.hDest, c.wSrc, c.hSrc, c.quality, c.maxQuality);
        EXPECT_EQ(got, c.expected) << c.wSrc << "x" << c.hSrc << " -> " << c.wDest << "x" << c.hDest << " q"
                                   << c.quality << "/" << c.maxQuality;
    }
}

TEST(DrawPixmap, NothingOutsideTheClipBox)
{
    Bgr surface = MakeFlat(50, 50, 9);
    XpMemoryDrawTarget target(surface.get(), {0, 0, 20, 20});
    Bgr src = MakeNumbered(10, 10);
    // The first call lies right of and below the clip box at equal size. The second shares rows
    // with it but no columns, and is scaled, so both drawing paths must give up without issuing an
    // empty copy.
    DrawPixmap(&target, 25, 25, 10, 10, src.get(), 0, 0, 10, 10, 1, 1);
    DrawPixmap(&target, 25, 0, 30, 30, src.get(), 0, 0, 10, 10, 1, 1);
    EXPECT_TRUE(target.Copies().empty());
}

TEST(DrawPixmap, EqualSizesCopyTheVisiblePart)
{
    Bgr surface = MakeFlat(40, 40, 9);
    XpMemoryDrawTarget target(surface.get(), {5, 5, 30, 30});
    Bgr src = MakeNumbered(20, 20);
    DrawPixmap(&target, 0, 0, 10, 10, src.get(), 3, 4, 10, 10, 0, 0);
    ASSERT_EQ(target.Copies().size(), 1u);
    // Right and bottom are exclusive. The destination covers 0 to 9 and the clip box starts at 5,
    // which leaves 5 to 9 in both directions.
    EXPECT_EQ(target.Copies()[0], XpRect(5, 5, 10, 10));
    // Clipping five pixels off the left and top must advance the source equally: 3 + 5 = 8 and 4 +
    // 5 = 9.
    EXPECT_EQ(PixelOf(*surface, 5, 5), PixelOf(*src, 8, 9));
    EXPECT_EQ(PixelOf(*surface, 9, 9), PixelOf(*src, 12, 13));
    EXPECT_EQ(PixelOf(*surface, 4, 5), std::vector<uint8_t>(3, 9));
}

TEST(DrawPixmap, BlockEndingAtTheBottomRowDrawsItInASecondCopy)
{
    Bgr surface = MakeFlat(60, 60, 9);
    XpMemoryDrawTarget target(surface.get(), {0, 0, 60, 60});
    Bgr src = MakeNumbered(20, 40);
    // The block takes source rows 10 to 39, so it ends exactly at the bottom of the 40-row
    // picture; that is the case which splits the copy.
    DrawPixmap(&target, 5, 5, 20, 30, src.get(), 0, 10, 20, 30, 1, 1);
    ASSERT_EQ(target.Copies().size(), 2u);
    // The first copy holds 29 of the 30 rows. The second adds the last row from its second pixel
    // on, hence a left edge of 6 instead of 5.
    EXPECT_EQ(target.Copies()[0], XpRect(5, 5, 25, 34));
    EXPECT_EQ(target.Copies()[1], XpRect(6, 34, 25, 35));
    EXPECT_EQ(PixelOf(*surface, 5, 5), PixelOf(*src, 0, 10));
    EXPECT_EQ(PixelOf(*surface, 6, 34), PixelOf(*src, 1, 39));
    EXPECT_EQ(PixelOf(*surface, 5, 34), std::vector<uint8_t>(3, 9)); // the bottom-left pixel is not drawn
}

// Drawing through the target equals scaling the whole destination
// rectangle into a picture of its own, seen through the clip box.
TEST(DrawPixmap, ScaledDrawingMatchesTheScalersThroughTheClip)
{
    struct Case
    {
        int w, h, wDest, hDest, quality, maxQuality;
    };
    const Case cases[] = {
        {40, 30, 90, 70, 1, 1},   // bilinear enlargement
        {40, 30, 90, 70, 1, 0},   // nearest enlargement
        {200, 160, 23, 19, 3, 3}, // pre-reduced by 8
        {200, 160, 70, 50, 1, 1}, // bilinear reduction
        {40, 30, 90, 20, 3, 1},   // mixed directions
    };
    for (const auto& c : cases) {
        Bgr src = MakeNumbered(c.w, c.h);
        Bgr surface = MakeFlat(120, 120, 9);
        // The destination starts at (3, 4), left of and above this box, so the first visible pixel
        // is (7, 8) of the scaled picture. A scaler that restarted its stepping at the clip edge
        // would give different pixels.
        const XpRect clip(10, 12, 60, 50);
        XpMemoryDrawTarget target(surface.get(), clip);
        DrawPixmap(&target, 3, 4, c.wDest, c.hDest, src.get(), 0, 0, c.w, c.h, c.quality, c.maxQuality);

        Bgr expected = MakeFlat(c.wDest, c.hDest, 0);
        const XpPixmapScalerChoice choice = ChoosePixmapScaler(c.wDest, c.hDest, c.w, c.h, c.quality, c.maxQuality);
        if (choice.scaler == XpPixmapScaler::Nearest) {
            DrawPixmapNearest(expected.get(), 0, 0, c.wDest, c.hDest, src.get(), 0, 0, c.w, c.h);
        } else if (choice.reduceFactor == 8) {
            // Repeats the pre-reduction by hand: 200 by 160 becomes 25 by 20, and that whole
            // picture is then the source of the bilinear step.
            XpPixmapBGR24NoHandle reduced;
            ASSERT_EQ(ReducePixmap8(src.get(), &reduced), XP_OK);
            DrawPixmapBilinear(expected.get(), 0, 0, c.wDest, c.hDest, &reduced, 0, 0, reduced.Width(),
                               reduced.Height());
        } else {
            // Guards the reference itself: a new case that selects a factor of 2, 4 or 16 stops
            // here and needs its own branch above.
            ASSERT_EQ(choice.reduceFactor, 1);
            DrawPixmapBilinear(expected.get(), 0, 0, c.wDest, c.hDest, src.get(), 0, 0, c.w, c.h);
        }
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 120; ++x) {
                // A pixel may change only where the clip box and the destination rectangle
                // overlap; elsewhere it must still hold 9.
                const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom &&
                                    x >= 3 && x < 3 + c.wDest && y >= 4 && y < 4 + c.hDest;
                const auto want = inside ? PixelOf(*expected, x - 3, y - 4) : std::vector<uint8_t>(3, 9);
                // ASSERT ends the test at the first wrong pixel, which avoids thousands of similar
                // failures.
                ASSERT_EQ(PixelOf(*surface, x, y), want) << c.w << "->" << c.wDest << " at " << x << "," << y;
            }
        }
    }
}

TEST(PaintPixmap, ReleasesItsPixelMap)
{
    // The shared pointer takes over the raw pointer given up by the unique one, so the pixel map
    // has a single owner again.
    XpSharedPtr<XpPixmapBase> shared(MakeNumbered(4, 4).release());
    Bgr surface = MakeFlat(10, 10, 0);
    XpMemoryDrawTarget target(surface.get(), {0, 0, 10, 10});
    XpPaintPixmapArgs args;
    args.dc = &target;
    args.wDest = args.hDest = 8;
    args.pixmap = shared;
    args.wSrc = args.hSrc = 4;
    args.quality = args.maxQuality = 0;
    PaintPixmap(args);
    args.pixmap.Reset();
    // The copy in args held the second reference. Once it is reset, a count of 1 shows that
    // PaintPixmap kept none of its own.
    EXPECT_EQ(shared.UseCount(), 1);
    EXPECT_EQ(PixelOf(*surface, 7, 7), PixelOf(*shared, 3, 3));
}

// ---------------------------------------------------------------------------

TEST(DrawPixmapNearest, PowerOfTwoEnlargementRepeatsPixels)
{
    Bgr src = MakeNumbered(3, 2);
    Bgr dst = MakeFlat(6, 8, 0);
    DrawPixmapNearest(dst.get(), 0, 0, 6, 8, src.get(), 0, 0, 3, 2);
    // The factors are 2 across and 4 down. Such steps are exact in 16-bit fixed point (32768 and
    // 16384), so plain integer division predicts the source pixel.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(PixelOf(*dst, x, y), PixelOf(*src, x / 2, y / 4)) << x << "," << y;
    // Without centring and with a truncated step, 3× takes the left
    // neighbour at the start of each cell: 3 × (65536 / 9) >> 16 = 0.
    Bgr triple = MakeFlat(9, 2, 0);
    DrawPixmapNearest(triple.get(), 0, 0, 9, 2, src.get(), 0, 0, 3, 2);
    EXPECT_EQ(PixelOf(*triple, 3, 0), PixelOf(*src, 0, 0));
    // The step 3 / 9 truncates to 21845 / 65536. Three steps make 65535, just short of column 1,
    // while four make 87380 and reach it.
    EXPECT_EQ(PixelOf(*triple, 4, 0), PixelOf(*src, 1, 0));
}

TEST(DrawPixmapNearest, SourceRectangleReachingOutsideStaysInside)
{
    Bgr src = MakeNumbered(5, 5);
    Bgr dst = MakeFlat(8, 8, 9);
    // These calls matter mostly for what they must not touch: the source starts at -1 here, and in
    // the next call the destination hangs over the left edge while the source runs to 7 in a
    // picture of 5.
    DrawPixmapNearest(dst.get(), 0, 0, 2, 2, src.get(), -1, -1, 3, 3);
    DrawPixmapNearest(dst.get(), -3, 2, 7, 7, src.get(), 2, 2, 5, 5);
    // One destination pixel spans 5000 source pixels, or 327680000 in 16.16 fixed point; seven
    // such steps are 2293760000, more than a signed 32-bit integer holds.
    DrawPixmapNearest(dst.get(), 0, 0, 8, 8, src.get(), 0, 0, 40000, 40000); // steps beyond 32 bits
    EXPECT_EQ(PixelOf(*dst, 0, 0), PixelOf(*src, 0, 0));
}

TEST(DrawPixmapBilinear, EdgesClampTheTaps)
{
    // Two columns 0 and 255 stretched to 4: positions 5, 1029, 2053, 3077
    // (1/2048); the last ones clamp to i = 0 with fx = 2047.
    auto src = std::make_unique<XpPixmapBGR24NoHandle>();
    ASSERT_EQ(src->Create(2, 1), XP_OK);
    // Sets the right pixel to 255. The left one is not written, so the expected values depend on
    // Create leaving it at zero.
    std::memset(src->Row(0) + 3, 255, 3);
    Bgr dst = MakeFlat(4, 1, 9);
    DrawPixmapBilinear(dst.get(), 0, 0, 4, 1, src.get(), 0, 0, 2, 1);
    // Evaluates to 0, 128, 254 and 254. Full 255 is not reached because the weight of the right
    // pixel stops at 2047 / 2048.
    const int expected[] = {(255 * 5) >> 11, (255 * 1029) >> 11, (255 * 2047) >> 11, (255 * 2047) >> 11};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(dst->Row(0)[3 * x], expected[x]) << x;
}

TEST(DrawPixmapBilinear, SinglePixelSourcesUseOneColumnOrRow)
{
    // With one column or row there is no second neighbour to blend with. A flat 77 must come out
    // as exactly 77, so a tap outside the picture or weights that do not add up would show.
    for (const auto& size : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
        Bgr src = MakeFlat(size.first, size.second, 77);
        Bgr dst = MakeFlat(12, 12, 0);
        DrawPixmapBilinear(dst.get(), 0, 0, 12, 12, src.get(), 0, 0, size.first, size.second);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(dst->Row(y)[3 * x], 77) << x << "," << y;
    }
}

TEST(ReducePixmap, LeftoversTakeTheFirstLeftoverLine)
{
    Bgr src = MakeNumbered(6, 6);
    XpPixmapBGR24NoHandle out;
    ASSERT_EQ(ReducePixmap4(src.get(), &out), XP_OK);
    ASSERT_EQ(out.Width(), 2);
    ASSERT_EQ(out.Height(), 2);
    // Integer division truncates: 24 / 16 gives 1.
    EXPECT_EQ(out.Row(0)[0], (0 + 1 + 2 + 3) * 4 / 16); // blue = x, full block
    EXPECT_EQ(out.Row(0)[3], 4);                        // column 4 over rows 0-3
    EXPECT_EQ(out.Row(0)[4], (0 + 1 + 2 + 3) / 4);      // green = y
    // Two columns and two rows are left over beyond the full block, and the corner output is a
    // plain copy of their first pixel.
    EXPECT_EQ(PixelOf(out, 1, 1), PixelOf(*src, 4, 4)); // the corner
    EXPECT_EQ(out.Row(1)[1], 4);                        // row 4 under the full block

    struct Case
    {
        XpResult (*reduce)(const XpPixmapBase*, XpPixmapBase*);
        int w, h, ow, oh;
    };
    // Output sizes round up, so a partial block still yields a pixel: 17 by 8 reduced by 8 gives 3
    // by 1, and 33 rows reduced by 16 give 3.
    const Case cases[] = {{ReducePixmap2, 5, 4, 3, 2}, {ReducePixmap8, 17, 8, 3, 1}, {ReducePixmap16, 3, 3, 1, 1}, {ReducePixmap16, 32, 33, 2, 3}};
    for (const auto& c : cases) {
        Bgr in = MakeNumbered(c.w, c.h);
        XpPixmapBGR24NoHandle reduced;
        ASSERT_EQ(c.reduce(in.get(), &reduced), XP_OK);
        EXPECT_EQ(reduced.Width(), c.ow);
        EXPECT_EQ(reduced.Height(), c.oh);
    }
    Bgr tiny = MakeNumbered(3, 3);
    XpPixmapBGR24NoHandle one;
    ASSERT_EQ(ReducePixmap16(tiny.get(), &one), XP_OK);
    // A picture smaller than one block has leftovers in both directions, so the corner rule
    // applies and the single output pixel is source pixel (0, 0), not an average.
    EXPECT_EQ(PixelOf(one, 0, 0), PixelOf(*tiny, 0, 0));
}

TEST(BlitPixmap, ClipsAgainstBothPictures)
{
    struct Case
    {
        int xDest, yDest, w, h, xSrc, ySrc;
        int copied; // pixels changed in dst
    };
    // The copied area is what remains after both pictures cut the rectangle. A destination of -2
    // leaves 2 by 4 = 8, a source of (-1, -1) leaves 3 by 3 = 9, and a source of (5, 6) in an 8 by
    // 8 picture leaves 3 by 2 = 6. Touching an edge or having no width copies nothing.
    const Case cases[] = {
        {0, 0, 4, 4, 0, 0, 16},
        {-2, 0, 4, 4, 0, 0, 8},
        {0, 0, 4, 4, -1, -1, 9},
        {6, 6, 4, 4, 0, 0, 4},
        {0, 0, 4, 4, 4, 4, 16},
        {0, 0, 4, 4, 5, 6, 6},
        {0, 0, 4, 4, 8, 0, 0},
        {-4, 0, 4, 4, 0, 0, 0},
        {0, 0, 0, 4, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Bgr src = MakeFlat(8, 8, 200);
        Bgr dst = MakeFlat(8, 8, 0);
        BlitPixmap(dst.get(), c.xDest, c.yDest, c.w, c.h, src.get(), c.xSrc, c.ySrc);
        // Source and destination are flat and different, so counting the pixels that turned 200
        // gives the area copied; their position is not checked.
        int changed = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                changed += dst->Row(y)[3 * x] == 200;
        EXPECT_EQ(changed, c.copied) << c.xDest << "," << c.yDest << " from " << c.xSrc << "," << c.ySrc;
    }
}

} // namespace
