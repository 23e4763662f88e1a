/*
 * Draws one pixmap through a memory target and through a painter target and compares the two
 * surfaces pixel by pixel, with the memory result as the reference. Both surfaces start with the
 * same background, so a pixel painted outside the clip or missed inside it counts as a difference.
 * A separate test checks that a wrapped BGR24 pixmap shares its rows with the image, and that a
 * pixmap of another format or without pixels gives a null image.
 */
#include "importer/ui/UiDrawTarget.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "UiTestApplication.h"

namespace {

// A picture whose every pixel differs from its neighbours.
void FillPattern(XpPixmapBase& pixmap)
{
    for (int y = 0; y < pixmap.Height(); ++y)
        for (int x = 0; x < pixmap.Width(); ++x) {
            // Rows are reached through Row because they may be padded; within a row a pixel takes
            // three bytes.
            uint8_t* p = pixmap.Row(y) + x * 3;
            p[0] = uint8_t(x * 7 + 1);  // B
            p[1] = uint8_t(y * 11 + 2); // G
            p[2] = uint8_t(x * y + 3);  // R
        }
}

constexpr QRgb kBackground = 0xFF102030;

} // namespace

// The painter target gives exactly what the memory target gives, for 1:1
// copies and scaled drawing, at an offset and clipped.
TEST(UiPainterDrawTarget, PaintsThePixelMapsPixelsAtAnOffsetAndClipped)
{
    UiTestApplication();
    XpPixmapBGR24NoHandle picture; // a width whose rows are padded
    ASSERT_EQ(picture.Create(13, 9), XP_OK);
    FillPattern(picture);
    // Thirteen pixels need 39 bytes. Without padding beyond that, code that took the width for the
    // row length would pass unnoticed.
    ASSERT_GT(picture.Stride(), 13 * 3);

    // In the case clipped on every side, the picture starts at (5, 4) and the clip at (8, 6), so
    // the first visible pixel is source column 3, row 2.
    const struct
    {
        const char* what;
        XpRect clip;
        int xDest, yDest, wDest, hDest;
        int xSrc, ySrc, wSrc, hSrc;
    } cases[] = {
        {"whole, offset", {0, 0, 40, 30}, 5, 4, 13, 9, 0, 0, 13, 9},
        {"clipped on every side", {8, 6, 14, 10}, 5, 4, 13, 9, 0, 0, 13, 9},
        {"part of the source", {0, 0, 40, 30}, 20, 2, 6, 5, 3, 2, 6, 5},
        {"bottom rows of the source", {0, 0, 40, 30}, 1, 1, 13, 4, 0, 5, 13, 4},
        // Drawn in two copies that the target itself must clip.
        {"bottom rows of the source, clipped", {3, 2, 10, 5}, 1, 1, 13, 4, 0, 5, 13, 4},
        {"partly outside the target", {0, 0, 40, 30}, -4, 25, 13, 9, 0, 0, 13, 9},
        {"outside the clip", {0, 0, 10, 10}, 20, 20, 13, 9, 0, 0, 13, 9},
        {"enlarged", {0, 0, 40, 30}, 2, 3, 26, 18, 0, 0, 13, 9},
        {"reduced and clipped", {4, 0, 40, 30}, 2, 3, 7, 5, 0, 0, 13, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XpPixmapBGR24NoHandle memory;
        ASSERT_EQ(memory.Create(40, 30), XP_OK);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                uint8_t* p = memory.Row(y) + x * 3;
                p[0] = qBlue(kBackground);
                p[1] = qGreen(kBackground);
                p[2] = qRed(kBackground);
            }
        XpMemoryDrawTarget expected(&memory, c.clip);
        DrawPixmap(&expected, c.xDest, c.yDest, c.wDest, c.hDest, &picture, c.xSrc, c.ySrc, c.wSrc, c.hSrc, 1, 1);

        QImage surface(40, 30, QImage::Format_RGB32);
        surface.fill(kBackground);
        {
            QPainter painter(&surface);
            // XpRect stores edges while QRect takes a width and a height, hence the conversion.
            // The enclosing block ends the painter before the surface is read.
            UiPainterDrawTarget target(&painter, QRect(c.clip.left, c.clip.top, c.clip.Width(), c.clip.Height()));
            DrawPixmap(&target, c.xDest, c.yDest, c.wDest, c.hDest, &picture, c.xSrc, c.ySrc, c.wSrc, c.hSrc, 1, 1);
        }
        int differences = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const uint8_t* p = memory.Row(y) + x * 3;
                // The count rises for each mismatch, but just the first three are reported, so a
                // wholly wrong picture does not flood the log.
                if (surface.pixel(x, y) != qRgb(p[2], p[1], p[0]) && differences++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
        EXPECT_EQ(differences, 0);
    }
}

TEST(UiPainterDrawTarget, WrapsThePixelsWithoutCopying)
{
    XpPixmapBGR24NoHandle picture;
    ASSERT_EQ(picture.Create(5, 3), XP_OK);
    FillPattern(picture);
    const QImage image = UiWrapPixmap(picture);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    // constBits is needed here: bits() may detach the image and return the address of a copy.
    EXPECT_EQ(image.constBits(), picture.Row(0));
    EXPECT_EQ(image.bytesPerLine(), picture.Stride());
    // FillPattern gives this pixel red 11, green 24 and blue 29, so swapped channels or a wrong
    // row length would show.
    EXPECT_EQ(image.pixel(4, 2), qRgb(4 * 2 + 3, 2 * 11 + 2, 4 * 7 + 1));

    XpPixmapBGRA32 other;
    ASSERT_EQ(other.Create(5, 3), XP_OK);
    EXPECT_TRUE(UiWrapPixmap(other).isNull());
    EXPECT_TRUE(UiWrapPixmap(XpPixmapBGR24NoHandle()).isNull());
}
