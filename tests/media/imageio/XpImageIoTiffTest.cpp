// The TIFF reader against ImageMagick's rendering for each layout and
// compression, and its thinning, orientation, colour-space, size and
// failure rules.

#include "media/imageio/XpImageIoTiff.h"

#include "ImageIoTestSupport.h"
#include "media/support/IccProfileBuilder.h"
#include "media/support/TiffBlockBuilder.h"
#include "media/icc/XpIccProfile.h"
#include "media/transform/XpPixelTransforms.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for each test, so neither the files in dir nor the
// reader's last error carry over from one test to the next.
class TiffReaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the bodies may use the
        // tools without checking for them.
        if (!HaveTools({"convert", "tiffset", "exiftool"}))
            GTEST_SKIP() << "ImageMagick, libtiff tools or exiftool missing";
    }

    // Makes `name` from an ImageMagick recipe.
    void Make(const std::string& name, const std::string& recipe)
    {
        // A fatal assertion leaves only the function it stands in: after a failed recipe the
        // failure is recorded, but the calling test goes on.
        ASSERT_TRUE(dir.Run("convert " + recipe + " " + name)) << recipe;
    }

    // The two flags are in the opposite order to ReadImage, which takes srgb before orient. Each
    // call replaces the shared reader's last error, so check GetLastError before the next Read.
    std::unique_ptr<XpImagePixmap> Read(const std::string& name, int scale = 1, bool orient = false,
                                        bool srgb = false, IXpImageIoProgress* progress = nullptr)
    {
        return std::unique_ptr<XpImagePixmap>(reader.ReadImage(dir.Path(name), scale, progress, srgb, orient));
    }

    TestTempDir dir;
    XpImageIoTiff reader;
};

TEST_F(TiffReaderTest, LayoutsAndCompressionsMatchImageMagick)
{
    struct Case
    {
        const char* name;
        const char* options;
        // Zero selects the strict check, where no sample may be off by more than 1; any other
        // value limits the mean difference instead, as lossy JPEG data can decode slightly
        // differently in two decoders.
        double meanTolerance;
    };
    const Case cases[] = {
        {"strips", "-compress None -define tiff:rows-per-strip=7", 0},
        // libtiff 4.5 refuses uncompressed tiles read through callbacks unless
        // their size is a whole number of KiB: 32 x 32 x 3 bytes is.
        {"tiles", "-compress None -define tiff:tile-geometry=32x32", 0},
        {"lzwtiles", "-compress LZW -define tiff:tile-geometry=16x16", 0},
        {"lzw", "-compress LZW", 0},
        {"deflate", "-compress Zip", 0},
        {"jpeg", "-compress JPEG -quality 90", 1.5},
        {"16bit", "-compress None -depth 16", 0},
        {"bigendian", "-compress LZW -endian MSB", 0},
        {"grey", "-colorspace Gray -compress None", 0},
        {"palette", "-colors 16 -type Palette -compress None", 0},
        {"planar", "-compress None -interlace Plane", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".tif";
        // 75 x 53 is no multiple of the strip or tile sizes, so the partly filled edges are tested
        // too: 53 rows make seven strips of 7 and one of 4, and 75 columns make two tiles of 32
        // and 11 columns of a third.
        Make(name, std::string("logo: -resize 75x53! ") + c.options);
        // The reference is rendered from the TIFF itself, not from the logo, so what palette
        // reduction or JPEG compression lost is missing on both sides. The depth of 8 brings the
        // 16-bit case down to the reader's sample size.
        ASSERT_TRUE(dir.Run("convert " + name + " -depth 8 ref.ppm"));
        PpmImage reference;
        ASSERT_TRUE(ReadPpm(dir.Native("ref.ppm"), &reference));
        auto picture = Read(name);
        ASSERT_TRUE(picture);
        EXPECT_EQ(reader.GetLastError(), XP_OK);
        if (c.meanTolerance == 0)
            EXPECT_LE(MaxSampleDifference(*picture, reference), 1);
        else
            EXPECT_LE(MeanSampleDifference(*picture, reference), c.meanTolerance);
    }
}

TEST_F(TiffReaderTest, ScaleThinsRowsThenResizesTheWidth)
{
    // Rows alternate red and blue: every second row is kept.
    Make("rows.tif", "-size 101x51 pattern:horizontal2 -compress None");
    struct Case
    {
        int scale;
        XpSize size;
    };
    // Width rounds down and height rounds up, because the width is resized while the rows are
    // thinned starting with the first. At scale 4, 101 / 4 gives 25 columns and 51 / 4 = 12.75
    // gives 13 rows.
    for (const Case& c : {Case{1, {101, 51}}, Case{2, {50, 26}}, Case{4, {25, 13}}, Case{32, {3, 2}}}) {
        auto picture = Read("rows.tif", c.scale);
        ASSERT_TRUE(picture) << c.scale;
        EXPECT_EQ(XpSize(picture->Width(), picture->Height()), c.size) << c.scale;
    }
    // 32 is accepted above, so 64 lies beyond the largest scale, 3 falls between two accepted ones
    // and 0 would mean a division by zero.
    for (int scale : {0, 3, 64}) {
        EXPECT_FALSE(Read("rows.tif", scale));
        EXPECT_EQ(reader.GetLastError(), XP_E_BAD_PARAMETER) << scale;
    }
}

TEST_F(TiffReaderTest, ProgressAndCancel)
{
    Make("tall.tif", "-size 4x600 xc:gray -compress None");
    RecordingProgress progress;
    EXPECT_TRUE(Read("tall.tif", 1, false, false, &progress));
    // The values fit a report every 256 rows: 256 * 100 / 600 = 42 and 512 * 100 / 600 = 85,
    // framed by 0 and 100. A picture of fewer rows would not show the steps in between.
    EXPECT_EQ(progress.calls, (std::vector<int>{0, 42, 85, 100}));
    // 42 is the second value of the run above, so the cancel comes once rows have been decoded,
    // and the part already read must not be returned.
    RecordingProgress cancelling(42);
    EXPECT_FALSE(Read("tall.tif", 1, false, false, &cancelling));
    EXPECT_EQ(reader.GetLastError(), XP_E_PROGRESS_CANCELLED);
}

TEST_F(TiffReaderTest, OrientationsSixAndEightTurnCounterClockwise)
{
    Make("o.tif", "logo: -resize 40x30! -compress None");
    auto upright = Read("o.tif");
    ASSERT_TRUE(upright);
    for (int orientation : {6, 8}) {
        SCOPED_TRACE(orientation);
        // Tag 274 is the orientation. The copy is made anew for each value, so o.tif keeps its own
        // tag.
        ASSERT_TRUE(dir.Run("cp o.tif t.tif && tiffset -s 274 " + std::to_string(orientation) + " t.tif"));
        auto asStored = Read("t.tif", 1, false);
        auto turned = Read("t.tif", 1, true);
        ASSERT_TRUE(asStored && turned);
        EXPECT_EQ(XpSize(asStored->Width(), asStored->Height()), XpSize(40, 30));
        // Both 6 and 8 are held to this one rotation, unlike in ApplyOrientation's test, where the
        // two values turn in opposite directions.
        std::unique_ptr<XpPixmapBGR24NoHandle> expected(RotatePixmap270(*asStored));
        // Has to be fatal: the comparison below walks turned's byte count through both buffers,
        // which is only valid when the sizes agree.
        ASSERT_EQ(XpSize(turned->Width(), turned->Height()), XpSize(30, 40));
        EXPECT_TRUE(std::equal(turned->Pixels(), turned->Pixels() + turned->ByteSize(), expected->Pixels()));
        XpSize size;
        // The plain size is the one after orientation, with the sides swapped, while the raw size
        // stays as stored. Neither depends on the orient flag of an earlier read.
        EXPECT_EQ(reader.GetImageSize(dir.Path("t.tif"), &size), XP_OK);
        EXPECT_EQ(size, XpSize(30, 40));
        EXPECT_EQ(reader.GetRawImageSize(dir.Path("t.tif"), &size), XP_OK);
        EXPECT_EQ(size, XpSize(40, 30));
    }
}

TEST_F(TiffReaderTest, AdobeRgbColourSpaceConvertedOnlyWhenAsked)
{
    Make("a.tif", "-size 8x8 xc:'rgb(128,128,128)' -compress None");
    // The # makes exiftool take 65535 as the raw number instead of a printable name. This tag is
    // all that marks the file; no ICC profile is embedded.
    ASSERT_TRUE(dir.Run("exiftool -q -overwrite_original -ExifIFD:ColorSpace#=65535 a.tif"));
    auto kept = Read("a.tif", 1, false, false);
    auto converted = Read("a.tif", 1, false, true);
    ASSERT_TRUE(kept && converted);
    EXPECT_EQ(PixelAt(*kept, 2, 2).g, 128);
    // Checks just that the grey level moved, not its exact value, so the test does not depend on
    // the rounding of the conversion.
    EXPECT_NE(PixelAt(*converted, 2, 2).g, 128);
}

TEST_F(TiffReaderTest, DotRangeMapsEveryByte)
{
    Make("d.tif", "-size 4x4 xc:'rgb(255,200,100)' -compress None");
    struct Case
    {
        const char* range;
        // Blue comes first, so the source rgb(255,200,100) reads {100, 200, 255} when nothing is
        // changed.
        Bgr expected;
    };
    // v = ((x + lo - 255) * 255) / (hi - lo) + 255, limited to 0..255.
    const Case cases[] = {
        {"0 255", {100, 200, 255}},
        {"0 128", {0, 146, 255}},
        {"5 5", {100, 200, 255}}, // hi == lo: not applied
    };
    for (const Case& c : cases) {
        // With range 0 128 the green 200 gives (200 - 255) * 255 / 128 = -109.6, cut towards zero
        // to -109, and -109 + 255 = 146. Blue 100 comes to -53 and is limited to 0.
        ASSERT_TRUE(dir.Run(std::string("cp d.tif r.tif && tiffset -s 336 ") + c.range + " r.tif"));
        auto picture = Read("r.tif");
        ASSERT_TRUE(picture) << c.range;
        const Bgr p = PixelAt(*picture, 1, 1);
        EXPECT_EQ(p.b, c.expected.b) << c.range;
        EXPECT_EQ(p.g, c.expected.g) << c.range;
        EXPECT_EQ(p.r, c.expected.r) << c.range;
    }
}

// The built files hold a directory and no picture data, so the size has to come from the tags
// alone. 70000 does not fit the 16 bits of a SHORT, which is why those cases use LONG entries.
TEST_F(TiffReaderTest, SizesFromTheTagsShortOrLong)
{
    struct Case
    {
        bool longSizes;
        bool bigEndian;
        uint16_t orientation;
        XpSize size;
        XpSize raw;
    };
    const Case cases[] = {
        {false, false, 1, {300, 200}, {300, 200}},
        {true, false, 1, {70000, 2}, {70000, 2}},
        {true, true, 1, {70000, 2}, {70000, 2}},
        {false, true, 8, {200, 300}, {300, 200}},
    };
    for (const Case& c : cases) {
        testing_tiff::TiffBlockBuilder b(c.bigEndian);
        const int ifd0 = b.AddDirectory();
        if (c.longSizes) {
            b.Long(ifd0, 256, uint32_t(c.raw.width));
            b.Long(ifd0, 257, uint32_t(c.raw.height));
        } else {
            b.Short(ifd0, 256, uint16_t(c.raw.width));
            b.Short(ifd0, 257, uint16_t(c.raw.height));
        }
        b.Short(ifd0, 274, c.orientation);
        std::vector<uint8_t> bytes = b.Build();
        XpMemoryFile stream(bytes.data(), bytes.size(), false);
        XpSize size;
        EXPECT_EQ(reader.QueryImageSize(&stream, 0, &size, false), XP_OK);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(reader.QueryImageSize(&stream, 0, &size, true), XP_OK);
        EXPECT_EQ(size, c.raw);
    }
    // Without a width: XP_E_MISSING.
    testing_tiff::TiffBlockBuilder noWidth;
    // Only tag 257, the height, is written.
    noWidth.Short(noWidth.AddDirectory(), 257, 5);
    std::vector<uint8_t> bytes = noWidth.Build();
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    XpSize size;
    EXPECT_EQ(reader.QueryImageSize(&stream, 0, &size, false), XP_E_MISSING);

    // A picture wider than the pixel budget allows: no picture.
    Make("wide.tif", "-size 1x1 xc:gray -compress None");
    // Overwrites just the width tag, so the file now claims 70000 columns over the data of a
    // single pixel. The test asks for some error code without fixing which one.
    ASSERT_TRUE(dir.Run("tiffset -s 256 70000 wide.tif"));
    std::unique_ptr<XpImagePixmap> none(reader.ReadImage(dir.Path("wide.tif"), 1, nullptr, false, false));
    EXPECT_FALSE(none);
    EXPECT_NE(reader.GetLastError(), XP_OK);
}

TEST_F(TiffReaderTest, IccProfileFromIfd0)
{
    Make("p.tif", "-size 4x4 xc:gray -compress None");
    std::unique_ptr<icc_profile> none(reader.ReadIccProfile(dir.Path("p.tif")));
    EXPECT_FALSE(none);
    EXPECT_EQ(reader.GetLastError(), XP_E_MISSING);
    dir.Write("test.icc", testing_icc::DisplayProfile());
    // The <= form loads the tag from a file, and the single quotes keep the shell from taking < as
    // a redirection.
    ASSERT_TRUE(dir.Run("exiftool -q -overwrite_original '-ICC_Profile<=test.icc' p.tif"));
    std::unique_ptr<icc_profile> icc(reader.ReadIccProfile(dir.Path("p.tif")));
    EXPECT_TRUE(icc);
    EXPECT_EQ(reader.GetLastError(), XP_OK);
}

TEST_F(TiffReaderTest, FailuresGiveCodes)
{
    // A well-formed TIFF with 32-bit floating-point samples: it is the sample format that is
    // refused, hence a bad value and not a codec error.
    Make("f.tif", "logo: -resize 8x8! -define quantum:format=floating-point -depth 32");
    EXPECT_FALSE(Read("f.tif"));
    EXPECT_EQ(reader.GetLastError(), XP_E_BAD_VALUE);

    // Not TIFF at all, and the header alone.
    TestTempDir& d = dir;
    d.Write("x.tif", {'G', 'I', 'F', '8', '9', 'a', 0, 0});
    EXPECT_FALSE(Read("x.tif"));
    EXPECT_EQ(reader.GetLastError(), XP_E_CODEC);
    XpSize size;
    // The same bytes give another code here: the size query reports a bad format where the full
    // read reports a codec error.
    EXPECT_EQ(reader.GetImageSize(dir.Path("x.tif"), &size), XP_E_BAD_FORMAT);
    // The header places the first directory at offset 8, which is exactly where these eight bytes
    // end.
    d.Write("h.tif", {'I', 'I', 42, 0, 8, 0, 0, 0});
    EXPECT_FALSE(Read("h.tif"));
    EXPECT_NE(reader.GetLastError(), XP_OK);

    // No embedded thumbnail for TIFF.
    Make("t.tif", "-size 4x4 xc:gray -compress None");
    EXPECT_EQ(reader.ReadThumbnail(dir.Path("t.tif")), nullptr);

    // Truncated strips: decoding fails with the codec's code.
    Make("big.tif", "logo: -resize 120x90! -compress LZW");
    std::vector<uint8_t> bytes = dir.Read("big.tif");
    // The cuts fall in the middle of the file, near its start and one byte past the 8-byte header.
    // A picture may still come back; the rule tested is that a null result always has an error
    // code with it.
    for (size_t keep : {bytes.size() / 2, size_t(200), size_t(9)}) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(keep));
        XpMemoryFile stream(cut.data(), cut.size(), false);
        std::unique_ptr<XpImagePixmap> picture(reader.ReadImage(&stream, 0, 1, nullptr, false, false));
        if (!picture) {
            EXPECT_NE(reader.GetLastError(), XP_OK) << keep;
        }
    }
}

// Offsets inside a TIFF count from its own header, so the reader must add 100 to each of them.
// Pixel (5, 3) is the last of the 6 x 4 picture, which shows that the strip data was found as
// well.
TEST_F(TiffReaderTest, TiffInsideAStreamAtAnOffset)
{
    Make("o.tif", "-size 6x4 xc:red -compress None");
    std::vector<uint8_t> bytes(100, 0xEE);
    const std::vector<uint8_t> tiff = dir.Read("o.tif");
    bytes.insert(bytes.end(), tiff.begin(), tiff.end());
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    std::unique_ptr<XpImagePixmap> picture(reader.ReadImage(&stream, 100, 1, nullptr, false, false));
    ASSERT_TRUE(picture);
    EXPECT_EQ(PixelAt(*picture, 5, 3).r, 255);
    XpSize size;
    EXPECT_EQ(reader.QueryImageSize(&stream, 100, &size, false), XP_OK);
    EXPECT_EQ(size, XpSize(6, 4));
}

} // namespace
