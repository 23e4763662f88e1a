/*
 * Checks the pixel transforms on tiny pictures whose results can be worked out by hand: turning,
 * cropping, colour conversion, sharpening and the 16-bit colour tables. MakeNumbered() gives each
 * pixel its own value, so a misplaced pixel shows, while MakeFlat() gives one colour for tests of
 * arithmetic. Most transforms return a new picture, held here by a unique_ptr, or null when there
 * is nothing to produce. The in-place ones return a status or change the picture directly, and a
 * refused call must leave the pixels as they were.
 */
#include "media/transform/XpPixelTransforms.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bgr = std::unique_ptr<XpPixmapBGR24NoHandle>;

// Every pixel gets a distinct (B, G, R) = (x, y, x + 16·y + 1).
Bgr MakeNumbered(int w, int h)
{
    auto pm = std::make_unique<XpPixmapBGR24NoHandle>();
    EXPECT_EQ(pm->Create(w, h), XP_OK);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = pm->Row(y) + 3 * x;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            // Distinct for widths up to 16; pixel (1, 2) gets 1 + 32 + 1 = 34. The added 1 keeps
            // the first pixel apart from zeroed memory.
            p[2] = uint8_t(x + 16 * y + 1);
        }
    return pm;
}

Bgr MakeFlat(int w, int h, uint8_t b, uint8_t g, uint8_t r)
{
    auto pm = std::make_unique<XpPixmapBGR24NoHandle>();
    EXPECT_EQ(pm->Create(w, h), XP_OK);
    // The fill takes red first, while this helper takes its arguments in the memory order blue,
    // green, red.
    FillPixmapColor(pm.get(), r, g, b);
    return pm;
}

// Copies just the Width() * 3 picture bytes of each row, so that padding at the row ends cannot
// make equal pictures differ.
std::vector<uint8_t> Pixels(const XpPixmapBase& pm)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < pm.Height(); ++y)
        out.insert(out.end(), pm.Row(y), pm.Row(y) + pm.Width() * 3);
    return out;
}

uint8_t Red(const XpPixmapBase& pm, int x, int y)
{
    return pm.Row(y)[3 * x + 2];
}

TEST(RotatePixmap, QuarterTurnsMoveTheCorners)
{
    Bgr src = MakeNumbered(3, 2);
    const uint8_t topLeft = Red(*src, 0, 0);
    // In a 3 × 2 picture the first pixel lands top-right after a clockwise quarter turn,
    // bottom-left after three, and at (2, 1) after a half turn.
    Bgr r90(RotatePixmap90(*src));
    ASSERT_NE(r90, nullptr);
    EXPECT_EQ(r90->Width(), 2);
    EXPECT_EQ(r90->Height(), 3);
    EXPECT_EQ(Red(*r90, 1, 0), topLeft); // top-right
    Bgr r270(RotatePixmap270(*src));
    ASSERT_NE(r270, nullptr);
    EXPECT_EQ(Red(*r270, 0, 2), topLeft); // bottom-left
    Bgr r180(RotatePixmap180(*src));
    ASSERT_NE(r180, nullptr);
    EXPECT_EQ(Red(*r180, 2, 1), topLeft);
}

TEST(RotatePixmap, FourTurnsGiveTheOriginal)
{
    using Rotate = XpPixmapBGR24NoHandle* (*)(const XpPixmapBase&);
    struct Case
    {
        Rotate rotate;
        int times;
    };
    const Case cases[] = {{RotatePixmap90, 4}, {RotatePixmap270, 4}, {RotatePixmap180, 2}};
    for (const auto& c : cases) {
        // Covers wide, tall, single-column and square pictures, since a mix-up of width and height
        // would not show on a square alone.
        for (const auto& size : {std::pair{3, 2}, std::pair{5, 7}, std::pair{1, 4}, std::pair{6, 6}}) {
            Bgr src = MakeNumbered(size.first, size.second);
            Bgr cur(src->Clone());
            for (int i = 0; i < c.times; ++i) {
                // The turned picture is made before reset() deletes the old one, so the source is
                // still alive while it is read.
                cur.reset(c.rotate(*cur));
                ASSERT_NE(cur, nullptr);
            }
            EXPECT_EQ(cur->Width(), src->Width());
            EXPECT_EQ(Pixels(*cur), Pixels(*src)) << size.first << "x" << size.second;
        }
    }
    // 90 then 270 is the identity too.
    Bgr src = MakeNumbered(4, 3);
    Bgr turned(RotatePixmap90(*src));
    Bgr back(RotatePixmap270(*turned));
    EXPECT_EQ(Pixels(*back), Pixels(*src));
    // Never created, so it has no pixels to turn.
    XpPixmapBGR24NoHandle empty;
    EXPECT_EQ(RotatePixmap90(empty), nullptr);
}

TEST(CropPixmap, LimitsTheRectangleToThePicture)
{
    struct Case
    {
        // Left, top, right, bottom, with right and bottom exclusive: {1, 2, 3, 4} is 2 × 2.
        XpRect r;
        int w, h; // 0, 0: null
        int firstRed;
    };
    Bgr src = MakeNumbered(4, 4);
    // The first rectangle is cut back to the whole picture on all four sides. The last three have
    // no area left inside it and give null.
    const Case cases[] = {
        {{-5, -5, 10, 10}, 4, 4, 1},
        {{1, 2, 3, 4}, 2, 2, 1 + 1 + 32},
        {{3, 3, 4, 4}, 1, 1, 1 + 3 + 48},
        {{3, 0, 1, 4}, 0, 0, 0}, // left > right
        {{5, 0, 9, 4}, 0, 0, 0}, // outside
        {{0, 2, 4, 2}, 0, 0, 0}, // empty
    };
    for (const auto& c : cases) {
        Bgr crop(CropPixmap(*src, c.r));
        if (c.w == 0) {
            EXPECT_EQ(crop, nullptr);
            continue;
        }
        ASSERT_NE(crop, nullptr);
        EXPECT_EQ(crop->Width(), c.w);
        EXPECT_EQ(crop->Height(), c.h);
        EXPECT_EQ(Red(*crop, 0, 0), c.firstRed);
    }
}

TEST(CropPixmapYCbCr, CropsPackedPixels)
{
    XpPixmapYCbCr src;
    ASSERT_EQ(src.Create(3, 3), XP_OK);
    for (uint32_t i = 0; i < src.ByteSize(); ++i)
        src.Pixels()[i] = uint8_t(i);
    // Right and bottom are cut from 5 to 3, which leaves 2 × 2 pixels.
    std::unique_ptr<XpPixmapYCbCr> crop(CropPixmapYCbCr(src, {1, 1, 5, 5}));
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->Width(), 2);
    EXPECT_EQ(crop->Row(0)[0], 12); // row 1 (9 bytes) + pixel 1
    // Row 2 starts at byte 18 and the crop 3 bytes later, so its sixth byte is 18 + 3 + 5 = 26,
    // the last one of the source.
    EXPECT_EQ(crop->Row(1)[5], 26);
}

TEST(CropPixmapInPlace, RefusesRectanglesOutsideThePicture)
{
    Bgr pm = MakeNumbered(4, 3);
    const std::vector<uint8_t> before = Pixels(*pm);
    // Unlike CropPixmap(), the in-place version does not cut the rectangle to fit. In turn these
    // are too wide, negative, too tall, reversed and of zero width.
    for (const XpRect& r : {XpRect(0, 0, 5, 3), XpRect(-1, 0, 2, 2), XpRect(0, 0, 4, 4), XpRect(3, 0, 1, 2),
                            XpRect(2, 1, 2, 3)}) {
        EXPECT_EQ(CropPixmapInPlace(pm.get(), r), XP_E_FAIL);
        EXPECT_EQ(Pixels(*pm), before);
    }
    // Right and bottom may equal the width and height, since they are exclusive.
    EXPECT_EQ(CropPixmapInPlace(pm.get(), {1, 1, 4, 3}), XP_OK);
    EXPECT_EQ(pm->Width(), 3);
    EXPECT_EQ(pm->Height(), 2);
    EXPECT_EQ(Red(*pm, 0, 0), 1 + 1 + 16);
}

TEST(ConvertYCbCrToBgr, Table)
{
    struct Case
    {
        uint8_t y, cb, cr, b, g, r;
    };
    const Case cases[] = {
        {255, 128, 128, 255, 255, 255},
        {0, 128, 128, 0, 0, 0},
        {128, 128, 128, 129, 127, 129}, // 128 · 257 − 32768 = +128 of chroma
        {76, 85, 255, 0, 0, 254},       // pure red, as JPEG codes it
    };
    XpPixmapYCbCr src;
    // One pixel per case, all in a single row, so index i addresses both the case and its pixel.
    ASSERT_EQ(src.Create(int(std::size(cases)), 1), XP_OK);
    for (size_t i = 0; i < std::size(cases); ++i) {
        src.Row(0)[3 * i] = cases[i].y;
        src.Row(0)[3 * i + 1] = cases[i].cb;
        src.Row(0)[3 * i + 2] = cases[i].cr;
    }
    Bgr bgr(ConvertYCbCrToBgr(src));
    ASSERT_NE(bgr, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const uint8_t* p = bgr->Row(0) + 3 * i;
        EXPECT_EQ(p[0], cases[i].b) << i;
        EXPECT_EQ(p[1], cases[i].g) << i;
        // Red may be off by one; blue and green must match exactly.
        EXPECT_NEAR(p[2], cases[i].r, 1) << i;
    }
}

TEST(ConvertYCbCr420ToYCbCr, RepeatsChromaOverBlocks)
{
    XpPixmapYCbCr420 src;
    ASSERT_EQ(src.Create(5, 3), XP_OK);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            src.GetPlane(0)->Row(y)[x] = uint8_t(10 * y + x);
    // Only two chroma columns and one chroma row are filled for 5 × 3 pixels. The odd last column
    // and row have no sample of their own.
    src.GetPlane(1)->Row(0)[0] = 100;
    src.GetPlane(1)->Row(0)[1] = 101;
    src.GetPlane(2)->Row(0)[0] = 200;
    src.GetPlane(2)->Row(0)[1] = 201;
    std::unique_ptr<XpPixmapYCbCr> out(ConvertYCbCr420ToYCbCr(src));
    ASSERT_NE(out, nullptr);
    // Row 2 and column 4 would halve to chroma row 1 and column 2, past the filled samples, so the
    // last ones are repeated. Luma is copied as it is: 10 * 2 + 4 = 24.
    const uint8_t* row2 = out->Row(2);
    EXPECT_EQ(row2[3 * 4], 24);
    EXPECT_EQ(row2[3 * 4 + 1], 101); // column 4 takes chroma column 1
    EXPECT_EQ(row2[3 * 4 + 2], 201);
    EXPECT_EQ(out->Row(0)[1], 100);
    EXPECT_EQ(out->Row(1)[3 * 2 + 1], 101);

    // One pixel high: no chroma rows; the chroma is neutral.
    XpPixmapYCbCr420 thin;
    ASSERT_EQ(thin.Create(4, 1), XP_OK);
    std::unique_ptr<XpPixmapYCbCr> thinOut(ConvertYCbCr420ToYCbCr(thin));
    ASSERT_NE(thinOut, nullptr);
    EXPECT_EQ(thinOut->Row(0)[1], 128);
    EXPECT_EQ(thinOut->Row(0)[3 * 3 + 2], 128);
}

TEST(YCbCr420FromYuyv, SplitsPackedRows)
{
    // 4 × 2 pixels, rows of 10 bytes (2 bytes of padding).
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    // The bytes run Y, Cb, Y, Cr, so luma sits at the even offsets of a row. The second row starts
    // at byte 10, after the padding.
    std::unique_ptr<XpPixmapYCbCr420> pm(YCbCr420FromYuyv(data.data(), 4, 2, 10));
    ASSERT_NE(pm, nullptr);
    const std::vector<int> y0 = {0, 2, 4, 6}, y1 = {10, 12, 14, 16};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(pm->GetPlane(0)->Row(0)[x], y0[size_t(x)]);
        EXPECT_EQ(pm->GetPlane(0)->Row(1)[x], y1[size_t(x)]);
    }
    // Each pair of rows shares one chroma row: here Cb comes from the upper row (bytes 1 and 5)
    // and Cr from the lower one (10 + 3 and 10 + 7).
    EXPECT_EQ(pm->GetPlane(1)->Row(0)[0], 1);
    EXPECT_EQ(pm->GetPlane(1)->Row(0)[1], 5);
    EXPECT_EQ(pm->GetPlane(2)->Row(0)[0], 13);
    EXPECT_EQ(pm->GetPlane(2)->Row(0)[1], 17);
    // A row size of 0 means no padding: 4 pixels of 2 bytes put the second row at byte 8.
    std::unique_ptr<XpPixmapYCbCr420> packed(YCbCr420FromYuyv(data.data(), 4, 2, 0));
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->GetPlane(0)->Row(1)[0], 8);
}

TEST(SharpenPixmap, KeepsFlatPicturesAndEdges)
{
    // The weights are 40 for the pixel and -1 for each of its eight neighbours. They add up to 32,
    // and * 8 >> 8 divides by 32, so a flat colour stays the same. The narrow sizes have no pixel
    // with all eight neighbours.
    for (const auto& size : {std::pair{5, 4}, std::pair{1, 5}, std::pair{5, 1}, std::pair{2, 2}}) {
        Bgr flat = MakeFlat(size.first, size.second, 10, 120, 250);
        // Starts black, so a border pixel that was never written would differ from the flat
        // source.
        Bgr out = MakeFlat(size.first, size.second, 0, 0, 0);
        EXPECT_EQ(SharpenPixmap(out.get(), *flat), XP_OK);
        EXPECT_EQ(Pixels(*out), Pixels(*flat)) << size.first << "x" << size.second;
    }
    // A single bright pixel: ((40·200 − 0) · 8) >> 8 = 250, neighbours
    // ((0 − 200) · 8) >> 8 = −7 → 0.
    Bgr dot = MakeFlat(3, 3, 0, 0, 0);
    dot->Row(1)[3] = 200;
    Bgr copy(dot->Clone());
    EXPECT_EQ(SharpenPixmapInPlace(dot.get()), XP_OK);
    EXPECT_EQ(dot->Row(1)[3], 250);
    EXPECT_EQ(dot->Row(1)[0], 0);
    Bgr wide = MakeFlat(5, 3, 100, 100, 100);
    wide->Row(1)[6] = 200; // pixel (2, 1) blue
    EXPECT_EQ(SharpenPixmapInPlace(wide.get()), XP_OK);
    // (8000 - 800) * 8 >> 8 = 225 for the bright pixel. Its left neighbour gets (4000 - 700 - 200)
    // * 8 >> 8 = 96, darker than the 100 around it.
    EXPECT_EQ(wide->Row(1)[6], ((40 * 200 - 8 * 100) * 8) >> 8);
    EXPECT_EQ(wide->Row(1)[3], ((40 * 100 - 7 * 100 - 200) * 8) >> 8);
}

// A pixel map that is not 24-bit BGR, or a destination of another size, is
// refused and left as it was, in place too.
TEST(SharpenPixmap, RefusesPixelMapsItCannotSharpenAndKeepsThem)
{
    // Takes the whole buffer, padding included, so that any stray write shows. A null picture
    // gives an empty vector, which lets the case without a destination run through the same loop.
    const auto bytes = [](const XpPixmapBase* pm) {
        return pm ? std::vector<uint8_t>(pm->Pixels(), pm->Pixels() + pm->ByteSize()) : std::vector<uint8_t>();
    };
    XpPixmapBGRA32 bgra;
    ASSERT_EQ(bgra.Create(4, 3), XP_OK);
    for (uint32_t i = 0; i < bgra.ByteSize(); ++i)
        bgra.Pixels()[i] = uint8_t(7 * i + 1);
    const std::vector<uint8_t> before = bytes(&bgra);
    EXPECT_NE(SharpenPixmapInPlace(&bgra), XP_OK);
    EXPECT_EQ(bytes(&bgra), before);

    Bgr src = MakeNumbered(4, 3);
    Bgr smaller = MakeFlat(3, 3, 9, 9, 9);
    Bgr out = MakeFlat(4, 3, 9, 9, 9);
    // Each case breaks one condition and keeps the others valid, so one missing check cannot hide
    // behind another.
    const struct
    {
        const char* what;
        XpPixmapBase* dst;
        const XpPixmapBase& source;
    } cases[] = {
        {"no destination", nullptr, *src},
        {"a destination of another size", smaller.get(), *src},
        {"a source that is not BGR", out.get(), bgra},
        {"a destination that is not BGR", &bgra, *src},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> kept = bytes(c.dst);
        EXPECT_NE(SharpenPixmap(c.dst, c.source), XP_OK);
        EXPECT_EQ(bytes(c.dst), kept);
    }
}

TEST(ColorLookupTables, RoundToNearest)
{
    const ColorLookupTables& t = GetColorLookupTables();
    EXPECT_EQ(t.LinearToSrgb[0], 0);
    EXPECT_EQ(t.LinearToSrgb[65535], 65535);
    // Still on the straight part of the sRGB curve: 205 * 12.92 = 2648.6, which cutting off would
    // turn into 2648. The way back, 2650 / 12.92 = 205.1, gives 205.
    EXPECT_EQ(t.LinearToSrgb[205], 2649); // 2648.6
    EXPECT_EQ(t.SrgbToLinear[2650], 205);
    // A byte is widened to 16 bits by * 257, so that 255 becomes 65535.
    EXPECT_EQ(t.AdobeRgbToLinear[128 * 257], 14394); // 14393.97
    EXPECT_EQ(t.AdobeRgbToLinear[0], 0);
    EXPECT_EQ(t.AdobeRgbToLinear[65535], 65535);
    EXPECT_EQ(t.LinearToAdobeRgb[65535], 65535);
}

TEST(ColorLookupTables, BuiltTheSameUnderTheCallersMode)
{
    // Cutting off instead of rounding to nearest would change many entries if the builder relied
    // on the caller's mode.
    ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
    auto again = std::make_unique<ColorLookupTables>();
    BuildColorLookupTables(again.get());
    // The builder must also hand the caller's mode back. A failed EXPECT does not end the test, so
    // the next line still restores rounding to nearest for the tests that follow.
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(std::memcmp(again.get(), &GetColorLookupTables(), sizeof(ColorLookupTables)), 0);
}

TEST(ConvertAdobeRgbToSrgb, Table)
{
    struct Case
    {
        uint8_t b, g, r, eb, eg, er;
    };
    // Grey 128 becomes 129 because the two curves differ: it is about 0.2196 in linear light,
    // which sRGB codes as 0.506, and 0.506 * 255 = 129.
    const Case cases[] = {
        {128, 128, 128, 129, 129, 129}, // grey stays grey
        {0, 0, 0, 0, 0, 0},
        {255, 255, 255, 255, 255, 255},
        {0, 0, 255, 0, 0, 255}, // pure red stays
        {0, 255, 0, 0, 255, 0}, // green saturates the others at 0
    };
    for (const auto& c : cases) {
        Bgr pm = MakeFlat(2, 1, c.b, c.g, c.r);
        ConvertAdobeRgbToSrgb(pm.get());
        const uint8_t* p = pm->Row(0);
        EXPECT_EQ(p[0], c.eb);
        EXPECT_EQ(p[1], c.eg);
        EXPECT_EQ(p[2], c.er);
    }
    // Every grey must keep three equal channels; even a one-step rounding difference between them
    // would tint it.
    for (int v = 0; v < 256; ++v) {
        Bgr grey = MakeFlat(1, 1, uint8_t(v), uint8_t(v), uint8_t(v));
        ConvertAdobeRgbToSrgb(grey.get());
        EXPECT_EQ(grey->Row(0)[0], grey->Row(0)[1]) << v;
        EXPECT_EQ(grey->Row(0)[2], grey->Row(0)[1]) << v;
    }
}

TEST(PixelTransformHelpers, GcdAndClamp)
{
    EXPECT_EQ(GreatestCommonDivisor(6000, 160), 80);
    EXPECT_EQ(GreatestCommonDivisor(5, 3), 1);
    // Not symmetric: a second argument of 0 gives 0, while a first argument of 0 gives the other
    // number. Code that divides by the result has to rule out the first case.
    EXPECT_EQ(GreatestCommonDivisor(7, 0), 0);
    EXPECT_EQ(GreatestCommonDivisor(0, 7), 7);
    EXPECT_EQ(ClampToByte(-3), 0);
    EXPECT_EQ(ClampToByte(255), 255);
    EXPECT_EQ(ClampToByte(300), 255);
    EXPECT_EQ(ClampToByte(17), 17);
}

} // namespace
