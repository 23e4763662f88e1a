// The GIF reader: first image over the logical screen, interlace order,
// transparency, colour-map bounds, kind detection and damaged files.

#include "media/imageio/XpImageIoGIF.h"

#include "GifTestSupport.h"
#include "ImageIoTestSupport.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const GifColor kRed{255, 0, 0};
const GifColor kGreen{0, 255, 0};
const GifColor kBlue{0, 0, 255};
const GifColor kWhite{255, 255, 255};

// One reader serves all decodes of a test, so GetLastError has to be read before the next call
// replaces the code.
class GifReaderTest : public testing::Test
{
protected:
    // Takes the bytes by value because the memory stream wants a writable buffer; the copy lives
    // until the call returns. A 0 x 0 box, the default, means no fitting. The caller owns the
    // picture, and null means the decode failed.
    std::unique_ptr<XpImagePixmap> Decode(std::vector<uint8_t> bytes, int maxWidth = 0, int maxHeight = 0)
    {
        XpMemoryFile stream(bytes.data(), bytes.size(), false);
        return std::unique_ptr<XpImagePixmap>(
            reader.ReadImageFit(&stream, 0, maxWidth, maxHeight, nullptr, false, false));
    }
    int Kind(std::vector<uint8_t> bytes)
    {
        XpMemoryFile stream(bytes.data(), bytes.size(), false);
        return reader.GetGifKind(&stream, 0);
    }

    XpImageIoGIF reader;
};

// GifColor is indexed red, green, blue, while the pixel is compared by field name, so the storage
// order in the picture does not matter.
bool IsColor(const XpImagePixmap& picture, int x, int y, GifColor c)
{
    const Bgr p = PixelAt(picture, x, y);
    return p.r == c[0] && p.g == c[1] && p.b == c[2];
}

// The passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2. For ten rows that is 0, 8, then
// 4, then 2, 6, then 1, 3, 5, 7, 9.
TEST_F(GifReaderTest, InterlacedRowsFollowThePasses)
{
    // Stored line n has colour n; ten lines land in rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    std::vector<GifColor> map;
    // Entry i has red i * 10, so the red sample names the stored line. The background is entry 15,
    // red 150, which none of the ten lines uses; a row left unwritten would show up.
    for (int i = 0; i < 16; ++i)
        map.push_back({uint8_t(i * 10), 0, 0});
    std::vector<uint8_t> lines;
    for (int n = 0; n < 10; ++n)
        lines.push_back(uint8_t(n));
    auto picture = Decode(GifBuilder(1, 10, map, 15).Image(0, 0, 1, 10, lines, true).Finish());
    ASSERT_TRUE(picture);
    const int rows[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(PixelAt(*picture, 0, rows[n]).r, n * 10) << "stored line " << n;
}

// Every case decodes to the 4 x 2 screen, however large its image is. In the last one a 4 x 3
// image sits at (2, 1), so only its first two pixels, at (2, 1) and (3, 1), fall inside; the rest
// must be dropped without touching (3, 0).
TEST_F(GifReaderTest, TransparencyBackgroundAndBoundsOfTheColourMap)
{
    // Point i is compared with colour i, so both lists need the same length.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> gif;
        std::vector<std::pair<int, int>> points;
        std::vector<GifColor> colors;
    };
    // Screen 4 x 2, background entry 2 (blue).
    const Case cases[] = {
        {"transparent index shows the background",
         GifBuilder(4, 2, {kRed, kGreen, kBlue}, 2).Control(0, 1).Image(0, 0, 4, 2, {0, 1, 0, 1, 1, 1, 0, 0}).Finish(),
         {{0, 0}, {1, 0}, {3, 1}},
         {kRed, kBlue, kRed}},
        {"without a global map the background is black",
         GifBuilder(4, 2, {}, 0).Control(0, 1).Image(0, 0, 4, 2, {0, 1, 0, 1, 1, 1, 0, 0}, false, {kWhite, kGreen}).Finish(),
         {{0, 0}, {1, 0}},
         {kWhite, {0, 0, 0}}},
        {"transparency lasts for one image only",
         GifBuilder(4, 2, {kRed, kGreen, kBlue}, 2).Control(0, 0).Image(4, 0, 1, 1, {0}).Image(0, 0, 4, 2, std::vector<uint8_t>(8, 0)).Finish(),
         {{0, 0}},
         {kBlue}}, // the loop stops before the second image
        {"indices beyond the map leave the background",
         GifBuilder(4, 2, {kRed, kGreen, kBlue}, 2).Image(0, 0, 4, 2, {0, 3, 200, 1, 0, 0, 0, 0}).Finish(),
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
         {kRed, {0, 0, 0}, kBlue, kGreen}}, // entry 3 is the padding of the 4-entry map
        {"a background index beyond the map is black",
         GifBuilder(4, 2, {kRed, kGreen}, 9).Image(0, 0, 1, 1, {0}).Finish(),
         {{0, 0}, {3, 1}},
         {kRed, {0, 0, 0}}},
        {"an image without any colour map is not converted",
         GifBuilder(4, 2, {}, 0).Image(0, 0, 4, 2, std::vector<uint8_t>(8, 1)).Finish(),
         {{0, 0}},
         {{0, 0, 0}}},
        {"an image partly outside the screen writes the inside only",
         GifBuilder(4, 2, {kRed, kGreen, kBlue}, 2).Image(2, 1, 4, 3, std::vector<uint8_t>(12, 0)).Finish(),
         {{1, 1}, {2, 1}, {3, 1}, {3, 0}},
         {kBlue, kRed, kRed, kBlue}},
    };
    // A transparent, out-of-range or unconvertible pixel is not an error: each case has to return
    // a picture and XP_OK.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = Decode(c.gif);
        ASSERT_TRUE(picture);
        EXPECT_EQ(reader.GetLastError(), XP_OK);
        ASSERT_EQ(XpSize(picture->Width(), picture->Height()), XpSize(4, 2));
        for (size_t i = 0; i < c.points.size(); ++i)
            EXPECT_TRUE(IsColor(*picture, c.points[i].first, c.points[i].second, c.colors[i])) << i;
    }
}

// The kind depends on the delays met before the second image. A delay of 10 placed after that
// image is not reached, so the file counts as still, while a single image with a delay counts as
// animated.
TEST_F(GifReaderTest, KindStopsAtTheSecondImage)
{
    const std::vector<GifColor> map = {kRed, kBlue};
    const std::vector<uint8_t> px = {0};
    // The delay 0x100 has a zero low byte, so a reader that looked at one byte only would see 0
    // and call the file still.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> gif;
        int kind;
    };
    const Case cases[] = {
        {"no control block", GifBuilder(1, 1, map, 0).Image(0, 0, 1, 1, px).Finish(), XP_GIF_KIND_STILL},
        // The second frame's control block stands before the second image.
        {"delay 0 then 10", GifBuilder(1, 1, map, 0).Control(0, -1).Image(0, 0, 1, 1, px).Control(10, -1).Image(0, 0, 1, 1, px).Finish(), XP_GIF_KIND_ANIMATED},
        {"delay 10 for the third frame", GifBuilder(1, 1, map, 0).Control(0, -1).Image(0, 0, 1, 1, px).Image(0, 0, 1, 1, px).Control(10, -1).Image(0, 0, 1, 1, px).Finish(), XP_GIF_KIND_STILL},
        {"delay 10 first", GifBuilder(1, 1, map, 0).Control(10, -1).Image(0, 0, 1, 1, px).Control(10, -1).Image(0, 0, 1, 1, px).Finish(), XP_GIF_KIND_ANIMATED},
        {"delay in its high byte", GifBuilder(1, 1, map, 0).Control(0x100, -1).Image(0, 0, 1, 1, px).Finish(), XP_GIF_KIND_ANIMATED},
        {"short control block ignored", GifBuilder(1, 1, map, 0).Control(10, -1, 2).Image(0, 0, 1, 1, px).Finish(), XP_GIF_KIND_STILL},
        {"not a GIF", {'G', 'I', 'F', '8', '0', 'a'}, XP_GIF_KIND_UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kind(c.gif), c.kind) << c.name;
}

// Fitting keeps the aspect and also enlarges: 50 x 20 in a 100 x 100 box grows by min(2, 5) = 2 to
// 100 x 40, and in a 25 x 25 box shrinks by half to 25 x 10.
TEST_F(GifReaderTest, SizesFitsAndThumbnails)
{
    const std::vector<uint8_t> gif = GifBuilder(50, 20, {kRed, kBlue}, 0).Image(0, 0, 50, 20, std::vector<uint8_t>(1000, 1)).Finish();
    std::vector<uint8_t> bytes = gif;
    // Shared by the size query, the full read and the thumbnail call without a rewind here, so
    // each call has to find the start by itself.
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    XpSize size;
    EXPECT_EQ(reader.QueryImageSize(&stream, 0, &size, false), XP_OK);
    EXPECT_EQ(size, XpSize(50, 20));

    auto fitted = Decode(gif, 100, 100);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(XpSize(fitted->Width(), fitted->Height()), XpSize(100, 40));
    EXPECT_TRUE(IsColor(*fitted, 50, 20, kBlue));

    // The scale of 4 is not applied to a GIF: the picture keeps its 50 x 20 pixels.
    std::unique_ptr<XpImagePixmap> full(reader.ReadImage(&stream, 0, 4, nullptr, true, true));
    ASSERT_TRUE(full);
    EXPECT_EQ(XpSize(full->Width(), full->Height()), XpSize(50, 20));

    // A GIF has no embedded thumbnail to offer, so the call gives null together with a code.
    EXPECT_EQ(reader.ReadThumbnail(&stream, 0), nullptr);
    EXPECT_EQ(reader.GetLastError(), XP_E_UNSUPPORTED);

    // Through the path form too, a 0 x 0 box is no box: the whole picture.
    TestTempDir dir;
    std::unique_ptr<XpImagePixmap> unboxed(reader.ReadImageFit(dir.Write("s.gif", gif), XpSize(0, 0), nullptr,
                                                               false, false));
    ASSERT_TRUE(unboxed);
    EXPECT_EQ(XpSize(unboxed->Width(), unboxed->Height()), XpSize(50, 20));
    std::unique_ptr<XpImagePixmap> boxed(reader.ReadImageFit(dir.Path("s.gif"), XpSize(25, 25), nullptr, false,
                                                             false));
    ASSERT_TRUE(boxed);
    EXPECT_EQ(XpSize(boxed->Width(), boxed->Height()), XpSize(25, 10));
}

// Two outcomes are told apart: a file cut in its pixel data still gives a picture and XP_OK, while
// one cut before the end of its screen description gives null and a code.
TEST_F(GifReaderTest, DamagedFiles)
{
    const std::vector<uint8_t> gif =
        GifBuilder(64, 64, {kRed, kBlue}, 1).Image(0, 0, 64, 64, std::vector<uint8_t>(64 * 64, 0)).Finish();
    // Cut inside the pixel data: the part decoded so far on the background.
    std::vector<uint8_t> cut(gif.begin(), gif.begin() + long(gif.size() / 2));
    // The image is all red on a blue background, so the colour of a pixel shows whether it was
    // decoded before the cut: the first one was, the last one was not.
    auto partial = Decode(cut);
    ASSERT_TRUE(partial);
    EXPECT_EQ(reader.GetLastError(), XP_OK);
    EXPECT_TRUE(IsColor(*partial, 0, 0, kRed));
    EXPECT_TRUE(IsColor(*partial, 63, 63, kBlue));

    XpSize size;
    // An empty file, half a signature, and a cut after 9 of the 13 bytes that signature and screen
    // description take. Decode and size query must agree on the code.
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{}, std::vector<uint8_t>{'G', 'I', 'F'},
                                     std::vector<uint8_t>(gif.begin(), gif.begin() + 9)}) {
        EXPECT_FALSE(Decode(bad));
        EXPECT_EQ(reader.GetLastError(), XP_E_BAD_FORMAT);
        XpMemoryFile stream(bad.data(), bad.size(), false);
        EXPECT_EQ(reader.QueryImageSize(&stream, 0, &size, false), XP_E_BAD_FORMAT);
    }
    // A logical screen outside the pixel budget.
    auto huge = Decode(GifBuilder(0, 5, {kRed}, 0).Finish());
    // A width of 0 is refused with the memory code, not the format code.
    EXPECT_FALSE(huge);
    EXPECT_EQ(reader.GetLastError(), XP_E_OUT_OF_MEMORY);

    // Bytes flipped everywhere: a code or a picture, never a crash.
    for (size_t at = 0; at < 200; ++at) {
        // A fresh copy each round keeps the damage to one byte at a time. The results are not
        // compared, since a flipped byte may still leave a readable picture.
        std::vector<uint8_t> flipped = gif;
        flipped[at] ^= 0xA5;
        auto picture = Decode(flipped);
        Kind(flipped);
    }
}

TEST_F(GifReaderTest, PathFormOfTheKind)
{
    TestTempDir dir;
    // One image with a delay of 5 is enough for the animated kind.
    const XpString path = dir.Write("a.gif", GifBuilder(1, 1, {kRed}, 0).Control(5, -1).Image(0, 0, 1, 1, {0}).Finish());
    EXPECT_EQ(reader.GetGifKind(path), XP_GIF_KIND_ANIMATED);
    // The kind alone cannot tell a file that is not there from one that is no GIF; the error code
    // does.
    EXPECT_EQ(reader.GetGifKind(dir.Path("missing.gif")), XP_GIF_KIND_UNKNOWN);
    EXPECT_EQ(reader.GetLastError(), XP_E_NOT_FOUND);
}

// Compares the reader with ImageMagick on files it wrote itself, which covers real LZW data,
// interlacing and local choices that the hand-built files do not have.
TEST_F(GifReaderTest, ImageMagickFilesMatchItsOwnRendering)
{
    if (!HaveTools({"convert"}))
        GTEST_SKIP() << "ImageMagick missing";
    TestTempDir dir;
    // The recipe stands between the convert command and the output name. It passes through the
    // shell, hence the escaped parentheses.
    struct Case
    {
        const char* name;
        const char* recipe;
        int kind;
    };
    const Case cases[] = {
        {"still.gif", "logo: -resize 81x61! -colors 64", XP_GIF_KIND_STILL},
        {"interlaced.gif", "logo: -resize 81x61! -colors 32 -interlace GIF", XP_GIF_KIND_STILL},
        {"animated.gif", "-delay 20 logo: -resize 40x30! -colors 16 \\( +clone -negate \\) -loop 0", XP_GIF_KIND_ANIMATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dir.Run(std::string("convert ") + c.recipe + " " + c.name));
        // The [0] selects the first frame, which is what the reader returns for the animated file.
        // The quotes keep the shell from treating the brackets as a pattern.
        ASSERT_TRUE(dir.Run(std::string("convert '") + c.name + "[0]' -depth 8 ref.ppm"));
        PpmImage reference;
        ASSERT_TRUE(ReadPpm(dir.Native("ref.ppm"), &reference));
        std::unique_ptr<XpImagePixmap> picture(reader.ReadImage(dir.Path(c.name), 1, nullptr, false, false));
        ASSERT_TRUE(picture);
        // A difference of one step per sample is allowed for rounding.
        EXPECT_LE(MaxSampleDifference(*picture, reference), 1);
        EXPECT_EQ(reader.GetGifKind(dir.Path(c.name)), c.kind);
    }
}

} // namespace
