// The JPEG reader against djpeg's output, its marker walks, thumbnails,
// profiles, sizes and the failures of damaged files.

#include "media/imageio/XpImageIoJpeg.h"

#include "JpegTestSupport.h"
#include "media/icc/XpIccProfile.h"
#include "platform/files/XpMemoryFile.h"
#include "media/support/IccProfileBuilder.h"
#include "media/support/TiffBlockBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testing_tiff::TiffBlockBuilder;

namespace {

// Holds a temporary folder and one reader for the whole test. Most tests make a file with
// MakeJpeg, alter its bytes in memory and pass them to Decode or Thumbnail; GetLastError then
// belongs to the latest of these calls.
class JpegReaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so no test has to check
        // for the tools again.
        if (!HaveTools({"convert", "djpeg", "exiftool"}))
            GTEST_SKIP() << "ImageMagick, djpeg or exiftool missing";
    }

    // Copies the bytes because the stream needs a writable buffer and the callers pass const data.
    // Colour conversion is off; orient turns the picture by its EXIF orientation. Null means
    // failure, and the caller owns the result.
    std::unique_ptr<XpImagePixmap> Decode(const std::vector<uint8_t>& bytes, int scale = 1, bool orient = false)
    {
        std::vector<uint8_t> copy = bytes;
        XpMemoryFile stream(copy.data(), copy.size(), false);
        return std::unique_ptr<XpImagePixmap>(reader.ReadImage(&stream, 0, scale, nullptr, false, orient));
    }

    // Null does not always mean an error here: a file without a thumbnail gives null with XP_OK.
    std::unique_ptr<XpImagePixmap> Thumbnail(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> copy = bytes;
        XpMemoryFile stream(copy.data(), copy.size(), false);
        return std::unique_ptr<XpImagePixmap>(reader.ReadThumbnail(&stream, 0));
    }

    TestTempDir dir;
    XpImageIoJpeg reader;
};

// An EXIF block: IFD0 with an orientation (0: none) and, when a thumbnail
// is given, IFD1 pointing at it behind the block.
std::vector<uint8_t> ExifBlock(uint16_t orientation, const std::vector<uint8_t>& thumbnail = {})
{
    // Built twice, as the thumbnail goes behind the block and its offset is the block's size. Tags
    // 513 and 514 are LONG in both passes, so the size does not change between them.
    auto build = [&](uint32_t thumbnailOffset) {
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        // Written in every case, so IFD0 has an entry even with orientation 0 and no thumbnail.
        b.Ascii(ifd0, 271, "Maker");
        if (orientation)
            b.Short(ifd0, 274, orientation);
        if (!thumbnail.empty()) {
            const int ifd1 = b.AddDirectory();
            b.Next(ifd0, ifd1);
            b.Long(ifd1, 513, thumbnailOffset);
            b.Long(ifd1, 514, uint32_t(thumbnail.size()));
        }
        return b.Build();
    };
    // If the first pass gives 80 bytes, the second writes 80 into tag 513. The offset counts from
    // the start of the block, not of the JPEG file.
    std::vector<uint8_t> block = build(0);
    block = build(uint32_t(block.size()));
    block.insert(block.end(), thumbnail.begin(), thumbnail.end());
    return block;
}

// Each file is decoded by both the reader and djpeg, and the two pictures may differ by one step
// per sample. The cases vary chroma sampling, scale, progressive coding and restart markers.
TEST_F(JpegReaderTest, DecodedPixelsMatchDjpeg)
{
    // The djpeg options have to ask for the same output as scale. The option -rgb makes djpeg
    // write a colour file for a grey JPEG, so that it has three samples per pixel like the
    // reader's picture.
    struct Case
    {
        const char* name;
        const char* recipe;
        int scale;
        const char* djpegOptions;
    };
    // Neither side is a multiple of 8: 503 = 62 * 8 + 7 and 351 = 43 * 8 + 7. The last blocks of
    // each row and column are therefore only partly visible, which exercises the edges.
    const char* logo = "logo: -resize 503x351!";
    const Case cases[] = {
        {"420", "-sampling-factor 2x2", 1, ""},
        {"420", "-sampling-factor 2x2", 2, "-scale 1/2 -nosmooth"},
        {"420", "-sampling-factor 2x2", 4, "-scale 1/4 -nosmooth"},
        {"420", "-sampling-factor 2x2", 8, "-scale 1/8 -nosmooth"},
        {"422", "-sampling-factor 2x1", 1, ""},
        {"422", "-sampling-factor 2x1", 2, "-scale 1/2 -nosmooth"},
        {"444", "-sampling-factor 1x1", 1, ""},
        {"444", "-sampling-factor 1x1", 8, "-scale 1/8 -nosmooth"},
        {"grey", "-colorspace Gray", 1, "-rgb"},
        {"grey", "-colorspace Gray", 4, "-rgb -scale 1/4 -nosmooth"},
        {"progressive", "-interlace JPEG -sampling-factor 2x2", 1, ""},
        {"restart", "-define jpeg:restart-interval=2", 1, ""},
    };
    // Files larger than the 64 KiB input buffer need several refills.
    const Case large[] = {
        {"large", "+noise Random -quality 95", 1, ""},
        {"large", "+noise Random -quality 95", 8, "-scale 1/8 -nosmooth"},
        {"largeprogressive", "+noise Random -quality 95 -interlace JPEG", 1, ""},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(large), std::end(large));
    for (const Case& c : all) {
        SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(c.scale));
        const std::string name = std::string(c.name) + ".jpg";
        const std::vector<uint8_t> jpeg =
            MakeJpeg(dir, name, std::string(logo) + " -quality 85 " + c.recipe);
        // A prefix test, so it covers both large files. It guards the purpose of these cases: if
        // the file shrank below three buffers of 65536 bytes, the refills would no longer be
        // exercised.
        if (std::string(c.name).rfind("large", 0) == 0) {
            ASSERT_GT(jpeg.size(), 3u * 65536);
        }
        // The integer transform is named so that the reference does not depend on a default. The
        // file ref.ppm is overwritten by each case and has to be read before the next one.
        ASSERT_TRUE(dir.Run(std::string("djpeg -dct int ") + c.djpegOptions + " -outfile ref.ppm " + name));
        PpmImage reference;
        ASSERT_TRUE(ReadPpm(dir.Native("ref.ppm"), &reference));
        auto picture = Decode(jpeg, c.scale);
        ASSERT_TRUE(picture);
        EXPECT_EQ(reader.GetLastError(), XP_OK);
        EXPECT_LE(MaxSampleDifference(*picture, reference), 1);
    }
}

// Guards against swapped channels: with red and blue exchanged, p.b would be near 255 and p.r near
// 0. The margin of 2 leaves room for the lossy colour conversion.
TEST_F(JpegReaderTest, PureRedArrivesAsBlueGreenRed)
{
    auto picture = Decode(MakeJpeg(dir, "red.jpg", "-size 16x16 xc:red -quality 100"));
    ASSERT_TRUE(picture);
    const Bgr p = PixelAt(*picture, 8, 8);
    EXPECT_LE(p.b, 2);
    EXPECT_LE(p.g, 2);
    EXPECT_GE(p.r, 253);
}

// The scaled side is the quotient rounded up: 1001 / 2 gives 501, and 17 x 9 at scale 8 gives 3 x
// 2, from 2.125 and 1.125. Rounding down would lose the last column and row.
TEST_F(JpegReaderTest, ScaledSizesRoundUp)
{
    struct Case
    {
        int width, height, scale, outWidth, outHeight;
    };
    const Case cases[] = {
        {1001, 1001, 2, 501, 501},
        {4000, 3000, 8, 500, 375},
        {17, 9, 8, 3, 2},
        {17, 9, 1, 17, 9},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        auto picture = Decode(MakeJpeg(dir, "s.jpg", "-size " + size + " xc:gray -quality 30"), c.scale);
        ASSERT_TRUE(picture) << size;
        EXPECT_EQ(XpSize(picture->Width(), picture->Height()), XpSize(c.outWidth, c.outHeight)) << size;
    }
}

TEST_F(JpegReaderTest, ScalesOtherThanOneTwoFourEightAreRefused)
{
    const std::vector<uint8_t> jpeg = MakeJpeg(dir, "a.jpg", "-size 8x8 xc:gray");
    // Zero and a negative value belong to the list because a scale is used as a divisor. The file
    // itself is intact, so the code can come only from the scale.
    for (int scale : {0, 3, 5, 16, -1}) {
        EXPECT_FALSE(Decode(jpeg, scale)) << scale;
        EXPECT_EQ(reader.GetLastError(), XP_E_BAD_PARAMETER) << scale;
    }
}

TEST_F(JpegReaderTest, ProgressEvery256RowsThenHundredAndCancel)
{
    std::vector<uint8_t> jpeg = MakeJpeg(dir, "p.jpg", "-size 16x1000 xc:gray");
    XpMemoryFile stream(jpeg.data(), jpeg.size(), false);
    RecordingProgress progress;
    std::unique_ptr<XpImagePixmap> picture(reader.ReadImage(&stream, 0, 1, &progress, false, false));
    ASSERT_TRUE(picture);
    EXPECT_EQ(progress.calls, (std::vector<int>{0, 25, 51, 76, 100}));

    // This progress object cancels at the value 51. The recorded calls must end there, which shows
    // that no further rows are reported after the cancel.
    RecordingProgress cancelling(51);
    EXPECT_EQ(reader.ReadImage(&stream, 0, 1, &cancelling, false, false), nullptr);
    EXPECT_EQ(reader.GetLastError(), XP_E_PROGRESS_CANCELLED);
    EXPECT_EQ(cancelling.calls, (std::vector<int>{0, 25, 51}));

    // A cancel in the very last call still counts: all rows are decoded by then, yet the result is
    // null.
    RecordingProgress cancellingAtEnd(100);
    EXPECT_EQ(reader.ReadImage(&stream, 0, 1, &cancellingAtEnd, false, false), nullptr);
    EXPECT_EQ(reader.GetLastError(), XP_E_PROGRESS_CANCELLED);
}

// Covers the marker check that runs over the segments before decoding, first alone and then
// through the reader. Data that ends where a marker or a segment's content should follow gives
// XP_E_END_OF_DATA; bytes that cannot be a marker or a length give XP_E_BAD_FORMAT.
TEST_F(JpegReaderTest, MarkerPreCheck)
{
    // In the last case the length 0x1000 announces 4096 bytes, of which none follow. A length
    // below 2 is invalid because the length field counts its own two bytes.
    struct Case
    {
        std::vector<uint8_t> bytes;
        XpResult result;
    };
    const Case cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xDB, 0, 4}, XP_OK},                   // no APPn at all
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xC0}, XP_OK}, // APP0, then SOF
        {{0xFF, 0xD8, 0x00}, XP_E_BAD_FORMAT},                     // stray byte, no marker
        {{0xFF, 0xD8, 0x00, 0x00}, XP_E_BAD_FORMAT},               // not a marker
        {{0xFF, 0xD8, 0xFF}, XP_E_BAD_FORMAT},                     // ends inside a marker
        {{0xFF, 0xD8}, XP_E_END_OF_DATA},                          // nothing after SOI
        // Stray bytes, a stuffed FF 00 and fill bytes before a marker are
        // skipped as the decoder skips them.
        {{0xFF, 0xD8, 0x00, 0x12, 0xFF, 0xE0, 0, 4, 1, 2, 0, 0xFF, 0x00, 0xFF, 0xFF, 0xC0}, XP_OK},
        {{0xFF, 0xD9, 0xFF, 0xDB}, XP_E_BAD_FORMAT},                   // no start of image
        {{}, XP_E_END_OF_DATA},                                        // empty stream
        {{0xFF, 0xD8, 0xFF, 0xE1, 0, 1, 0xFF, 0xDB}, XP_E_BAD_FORMAT}, // length below 2
        {{0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0}, XP_E_END_OF_DATA},         // segment past the end
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        XpMemoryFile stream(bytes.data(), bytes.size(), false);
        EXPECT_EQ(ValidateJpegMarkers(&stream), c.result) << testing::PrintToString(c.bytes);
    }
    // Fill bytes up to the end of the data: the end-of-image marker that
    // stands for the missing data ends the header search.
    std::vector<uint8_t> fill = {0xFF, 0xD8, 0xFF, 0xFF};
    // Decode and the size query have to end with the same code here, although they are separate
    // calls into the reader.
    EXPECT_FALSE(Decode(fill));
    EXPECT_EQ(reader.GetLastError(), XP_E_BAD_FORMAT);
    XpMemoryFile fillStream(fill.data(), fill.size(), false);
    XpSize size;
    EXPECT_EQ(reader.QueryImageSize(&fillStream, 0, &size, false), XP_E_BAD_FORMAT);
    // A file that starts FF D8 00 fails the decode with the format code.
    std::vector<uint8_t> bad = {0xFF, 0xD8, 0x00, 0x00, 0x00};
    EXPECT_FALSE(Decode(bad));
    EXPECT_EQ(reader.GetLastError(), XP_E_BAD_FORMAT);
    std::vector<uint8_t> empty;
    // An empty vector may return a null data pointer, so this also runs the reader on a stream
    // without a buffer.
    XpMemoryFile emptyStream(empty.data(), 0, false);
    EXPECT_EQ(reader.ReadImage(&emptyStream, 0, 1, nullptr, false, false), nullptr);
    EXPECT_EQ(reader.GetLastError(), XP_E_END_OF_DATA);
}

// QueryImageSize gives the sides as stored, and GetImageSize exchanges them for orientations 5 to
// 8. Of a 40 x 30 file with orientation 6 the first says 40 x 30 and the second 30 x 40.
TEST_F(JpegReaderTest, SizeFromTheHeaderExchangedForTurningOrientations)
{
    const std::vector<uint8_t> plain = MakeJpeg(dir, "o.jpg", "-size 40x30 xc:gray");
    // Orientation 0 stands for an EXIF block without tag 274, which has to act like the upright
    // case.
    for (uint16_t orientation = 0; orientation <= 8; ++orientation) {
        std::vector<uint8_t> jpeg = InsertSegments(plain, {ExifSegment(ExifBlock(orientation))});
        XpMemoryFile stream(jpeg.data(), jpeg.size(), false);
        XpSize size;
        ASSERT_EQ(reader.QueryImageSize(&stream, 0, &size, true), XP_OK);
        EXPECT_EQ(size, XpSize(40, 30)) << orientation;
        ASSERT_EQ(reader.GetImageSize(&stream, 0, &size), XP_OK);
        EXPECT_EQ(size, orientation >= 5 ? XpSize(30, 40) : XpSize(40, 30)) << orientation;
    }
    // Not a JPEG, and a header the library refuses.
    std::vector<uint8_t> notJpeg = {'I', 'I', 42, 0};
    XpMemoryFile stream(notJpeg.data(), notJpeg.size(), false);
    XpSize size;
    EXPECT_EQ(reader.QueryImageSize(&stream, 0, &size, false), XP_E_BAD_FORMAT);
    // Valid markers but no frame header: a table segment with one data byte, then the end of the
    // image. The size can come only from a frame header, so the query has to fail.
    std::vector<uint8_t> noFrame = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xD9};
    XpMemoryFile noFrameStream(noFrame.data(), noFrame.size(), false);
    EXPECT_EQ(reader.QueryImageSize(&noFrameStream, 0, &size, false), XP_E_BAD_FORMAT);
}

// Without the flag the picture stays as stored, even for orientation 6. Orientation 5 keeps 40 x
// 30 when decoded with the flag, although GetImageSize exchanges the sides for it.
TEST_F(JpegReaderTest, OrientationTurnsThePictureOnlyWhenAsked)
{
    const std::vector<uint8_t> plain = MakeJpeg(dir, "o.jpg", "-size 40x30 xc:gray");
    struct Case
    {
        uint16_t orientation;
        bool apply;
        XpSize size;
    };
    const Case cases[] = {
        {6, true, {30, 40}},
        {8, true, {30, 40}},
        {3, true, {40, 30}},
        {6, false, {40, 30}},
        {5, true, {40, 30}},
    };
    for (const Case& c : cases) {
        auto picture = Decode(InsertSegments(plain, {ExifSegment(ExifBlock(c.orientation))}), 1, c.apply);
        ASSERT_TRUE(picture);
        EXPECT_EQ(XpSize(picture->Width(), picture->Height()), c.size) << c.orientation;
    }
}

// Absent metadata must not leave an error code behind: the decode ends with XP_OK and the
// thumbnail call returns null, also with XP_OK.
TEST_F(JpegReaderTest, JpegWithoutExifOrProfileDecodesWithoutError)
{
    auto picture = Decode(MakeJpeg(dir, "plain.jpg", "-size 20x10 xc:gray -strip"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(reader.GetLastError(), XP_OK);
    // No thumbnail: null with no code.
    EXPECT_FALSE(Thumbnail(dir.Read("plain.jpg")));
    EXPECT_EQ(reader.GetLastError(), XP_OK);
}

TEST_F(JpegReaderTest, AdobeRgbConvertedOnlyWhenAsked)
{
    MakeJpeg(dir, "adobe.jpg", "-size 16x16 xc:'rgb(128,128,128)' -quality 100");
    // The # makes exiftool store the number as given. The value 65535 in the EXIF colour space tag
    // is what makes the reader take the file for Adobe RGB; no profile is embedded here.
    ASSERT_TRUE(dir.Run("exiftool -q -overwrite_original -ExifIFD:ColorSpace#=65535 adobe.jpg"));
    std::vector<uint8_t> jpeg = dir.Read("adobe.jpg");
    XpMemoryFile stream(jpeg.data(), jpeg.size(), false);
    // Both pictures come from the same bytes and differ only in the conversion flag. Mid grey has
    // to stay at 128 in the first and move away from it in the second.
    std::unique_ptr<XpImagePixmap> kept(reader.ReadImage(&stream, 0, 1, nullptr, false, false));
    std::unique_ptr<XpImagePixmap> converted(reader.ReadImage(&stream, 0, 1, nullptr, true, false));
    ASSERT_TRUE(kept && converted);
    EXPECT_EQ(PixelAt(*kept, 4, 4).g, 128);
    EXPECT_NE(PixelAt(*converted, 4, 4).g, 128);
}

// A 160 x 120 thumbnail whose white picture part fills rows 7 to 112, black
// bars above and below, as a camera stores one for a 3:2 picture.
std::vector<uint8_t> BarredThumbnail(const TestTempDir& dir)
{
    // The white part has 112 - 7 + 1 = 106 rows, with bars of 7 rows on both sides. That is the
    // 3:2 strip of a 160 pixel wide thumbnail: 160 * 2 / 3 = 106.67, rounded down.
    return MakeJpeg(dir, "thumb.jpg",
                    "-size 160x120 xc:black -fill white -draw 'rectangle 0,7 159,112' -quality 95");
}

// The thumbnail is cut to the aspect of the main picture, centred, and only then turned. For 300 x
// 200 that leaves 106 rows from (120 - 106) / 2 = 7 on; for 200 x 300 it leaves 120 * 2 / 3 = 80
// columns from 40 on.
TEST_F(JpegReaderTest, ExifThumbnailCroppedToThePictureAspect)
{
    // The last case has a 120 x 90 thumbnail, which stays whole although the main picture is 3:2;
    // the cut applies to the 160 x 120 one.
    struct Case
    {
        const char* main;
        const char* thumbnail; // empty: the barred 160 x 120 one
        uint16_t orientation;
        XpSize size;
        bool whiteTopRow;
    };
    const Case cases[] = {
        {"300x200", "", 1, {160, 106}, true},  // 3:2 cut to the strip from row 7
        {"400x300", "", 1, {160, 120}, false}, // 4:3 kept whole
        {"300x200", "", 6, {106, 160}, true},  // cut, then turned
        {"200x300", "", 1, {80, 120}, false},  // portrait: columns 40 to 119
        {"300x200", "120x90", 1, {120, 90}, false},
    };
    const std::vector<uint8_t> barred = BarredThumbnail(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.main) + " " + c.thumbnail);
        const std::vector<uint8_t> thumbnail =
            *c.thumbnail ? MakeJpeg(dir, "t2.jpg", std::string("-size ") + c.thumbnail + " xc:black") : barred;
        const std::vector<uint8_t> main = MakeJpeg(dir, "main.jpg", std::string("-size ") + c.main + " xc:gray");
        auto picture = Thumbnail(InsertSegments(main, {ExifSegment(ExifBlock(c.orientation, thumbnail))}));
        ASSERT_TRUE(picture);
        EXPECT_EQ(reader.GetLastError(), XP_OK);
        EXPECT_EQ(XpSize(picture->Width(), picture->Height()), c.size);
        // The corner pixel shows where the cut was made: white if the bar is gone, black if it is
        // still there. After the turn by orientation 6 the corner comes from the strip's lower
        // left, which is white too.
        EXPECT_EQ(PixelAt(*picture, 0, 0).g > 200, c.whiteTopRow);
    }
}

// Checks a block laid out by another writer, not by ExifBlock. Main picture and thumbnail are both
// 4:3, so nothing is cut, and orientation 8 turns 160 x 120 into 120 x 160.
TEST_F(JpegReaderTest, ExifToolWrittenThumbnailIsRead)
{
    MakeJpeg(dir, "main.jpg", "-size 400x300 xc:gray");
    MakeJpeg(dir, "t.jpg", "-size 160x120 xc:red");
    ASSERT_TRUE(dir.Run("exiftool -q -overwrite_original '-ThumbnailImage<=t.jpg' -Orientation#=8 main.jpg"));
    auto picture = Thumbnail(dir.Read("main.jpg"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(XpSize(picture->Width(), picture->Height()), XpSize(120, 160));
    EXPECT_GT(PixelAt(*picture, 5, 5).r, 240);
}

// Both kinds of thumbnail are in the file, with different colours and sizes, so the result shows
// which one was taken. The EXIF segment stands first, so the Photoshop one is preferred by kind
// and not by position.
TEST_F(JpegReaderTest, PhotoshopThumbnailPreferredAndRawFormatSkipped)
{
    const std::vector<uint8_t> main = MakeJpeg(dir, "main.jpg", "-size 400x300 xc:gray");
    const std::vector<uint8_t> red = MakeJpeg(dir, "red.jpg", "-size 64x48 xc:red");
    const std::vector<uint8_t> blue = MakeJpeg(dir, "blue.jpg", "-size 160x120 xc:blue");
    const std::vector<uint8_t> exif = ExifSegment(ExifBlock(1, blue));

    auto preferred = Thumbnail(InsertSegments(main, {exif, PhotoshopSegment(0x040C, PhotoshopThumbnailData(1, red))}));
    ASSERT_TRUE(preferred);
    EXPECT_EQ(XpSize(preferred->Width(), preferred->Height()), XpSize(64, 48));
    EXPECT_GT(PixelAt(*preferred, 1, 1).r, 240);

    // Format 0 marks the resource data as something other than a JPEG stream. The reader then
    // falls back to the EXIF thumbnail instead of failing.
    auto skipped = Thumbnail(InsertSegments(main, {exif, PhotoshopSegment(0x040C, PhotoshopThumbnailData(0, red))}));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(XpSize(skipped->Width(), skipped->Height()), XpSize(160, 120));
    EXPECT_GT(PixelAt(*skipped, 1, 1).b, 240);
}

// Each part damages a different link in the chain from the segment to the thumbnail bytes. The
// result must be null in all of them, and the first three also fix the code.
TEST_F(JpegReaderTest, DamagedThumbnailReferencesGiveCodes)
{
    const std::vector<uint8_t> main = MakeJpeg(dir, "main.jpg", "-size 40x30 xc:gray");
    const std::vector<uint8_t> blue = MakeJpeg(dir, "blue.jpg", "-size 16x12 xc:blue");

    // IFD1 without a LONG 513.
    TiffBlockBuilder noOffset;
    const int a0 = noOffset.AddDirectory();
    const int a1 = noOffset.AddDirectory();
    noOffset.Next(a0, a1);
    // Tag 513 is present but as a SHORT. Only a LONG counts as an offset, so the reader reports it
    // as missing.
    noOffset.Short(a1, 513, 8);
    EXPECT_FALSE(Thumbnail(InsertSegments(main, {ExifSegment(noOffset.Build())})));
    EXPECT_EQ(reader.GetLastError(), XP_E_MISSING);

    // An offset at or past the end of the segment.
    TiffBlockBuilder far;
    const int b0 = far.AddDirectory();
    const int b1 = far.AddDirectory();
    far.Next(b0, b1);
    // Close to the 32-bit limit, so adding even 16 to it in 32 bits would wrap round to 0 and pass
    // a careless bounds check.
    far.Long(b1, 513, 0xFFFFFFF0u);
    EXPECT_FALSE(Thumbnail(InsertSegments(main, {ExifSegment(far.Build())})));
    EXPECT_EQ(reader.GetLastError(), XP_E_BAD_FORMAT);

    // "Exif" followed by a non-zero byte: a tag tree but no segment to take
    // the thumbnail from.
    std::vector<uint8_t> odd = ExifSegment(ExifBlock(1, blue));
    // Bytes 0 to 3 are marker and length, 4 to 7 the letters Exif, so index 8 is the first of the
    // two zero bytes behind them.
    odd[8] = 'X';
    EXPECT_FALSE(Thumbnail(InsertSegments(main, {odd})));
    EXPECT_EQ(reader.GetLastError(), XP_E_MISSING);

    // Photoshop resources whose sizes reach past their segment.
    std::vector<uint8_t> resource = PhotoshopSegment(0x040C, PhotoshopThumbnailData(1, blue));
    // The largest unsigned value, the largest signed value, and the length of the whole segment,
    // which is just too much because the heads in front of the data are part of it.
    for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu, uint32_t(resource.size())}) {
        std::vector<uint8_t> bad = resource;
        // The size field comes after 4 bytes of marker and length, 14 of signature and 8 of
        // resource head: type, id and empty name. It is big-endian.
        const size_t at = 4 + 14 + 8;
        bad[at] = uint8_t(size >> 24);
        bad[at + 1] = uint8_t(size >> 16);
        bad[at + 2] = uint8_t(size >> 8);
        bad[at + 3] = uint8_t(size);
        EXPECT_FALSE(Thumbnail(InsertSegments(main, {bad}))) << size;
    }
}

// The sequence and count bytes do not steer the joining. Chunks numbered 2, 1, 3 are joined as
// they stand, giving b b a c, and a lone chunk that announces two is accepted.
TEST_F(JpegReaderTest, IccChunksJoinedInFileOrder)
{
    const std::vector<uint8_t> main = MakeJpeg(dir, "main.jpg", "-size 8x8 xc:gray -strip");
    // The third case is an APP2 segment of 8 data bytes, while the head of a chunk takes 14: the
    // 12-byte name and the two counters. It has to be passed over, not read beyond its end.
    struct Case
    {
        std::vector<std::vector<uint8_t>> chunks;
        std::vector<uint8_t> joined;
        XpResult result;
    };
    const Case cases[] = {
        {{IccChunk(2, 3, {'b', 'b'}), IccChunk(1, 3, {'a'}), IccChunk(3, 3, {'c'})}, {'b', 'b', 'a', 'c'}, XP_OK},
        {{IccChunk(1, 2, {'a', 'a', 'a'})}, {'a', 'a', 'a'}, XP_OK},
        {{JpegSegmentBytes(0xE2, TextBytes("ICC_PROF", 8))}, {}, XP_E_MISSING}, // shorter than its head
        {{}, {}, XP_E_MISSING},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> jpeg = InsertSegments(main, c.chunks);
        XpMemoryFile stream(jpeg.data(), jpeg.size(), false);
        // The caller owns the returned memory file, whose whole content is the joined data without
        // the chunk heads.
        std::unique_ptr<XpMemoryFile> data(reader.ReadIccProfileData(&stream, 0));
        EXPECT_EQ(reader.GetLastError(), c.result);
        if (c.result != XP_OK) {
            // On failure no object may come back, and there is nothing more to compare in this
            // case.
            EXPECT_FALSE(data);
            continue;
        }
        ASSERT_TRUE(data);
        EXPECT_EQ(std::vector<uint8_t>(data->GetBuffer(), data->GetBuffer() + data->GetSize()), c.joined);
        // Not a profile: the profile reader's code, no object.
        EXPECT_EQ(reader.ReadIccProfile(&stream, 0), nullptr);
        EXPECT_NE(reader.GetLastError(), XP_OK);
    }
}

// Uses a real profile embedded by exiftool, so the reader has to accept the segment as another
// program writes it, both as a profile object and as a tag.
TEST_F(JpegReaderTest, ProfileFromExifToolIsReadAndJoinsTheTags)
{
    const std::vector<uint8_t> profile = testing_icc::DisplayProfile();
    dir.Write("test.icc", profile);
    MakeJpeg(dir, "p.jpg", "-size 8x8 xc:gray -strip");
    // The orientation is set too, so the file has an EXIF block and a tag tree that the profile
    // can join.
    ASSERT_TRUE(dir.Run("exiftool -q -overwrite_original '-ICC_Profile<=test.icc' -Orientation#=1 p.jpg"));
    std::vector<uint8_t> jpeg = dir.Read("p.jpg");
    XpMemoryFile stream(jpeg.data(), jpeg.size(), false);
    std::unique_ptr<icc_profile> icc(reader.ReadIccProfile(&stream, 0));
    EXPECT_TRUE(icc);
    EXPECT_EQ(reader.GetLastError(), XP_OK);

    const XpSharedPtr<XpTiffTagManager> tags = reader.ReadTags(&stream, 0);
    ASSERT_TRUE(tags);
    EXPECT_EQ(reader.GetLastError(), XP_OK);
    // Tag 34675 is the TIFF entry for an ICC profile and type 7 is UNDEFINED. In a JPEG the
    // profile sits in its own segments, so ReadTags has to add this entry to IFD0; its size must
    // equal that of the profile put in.
    const XpTiffTagDataBase* entry = tags->GetIFD(0)->FindTag(34675, false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), 7);
    EXPECT_EQ(entry->GetDataSize(), profile.size());
}

// On success the stream is left on the first byte of the tag block, which the in-place edits
// depend on. The search steps over other segments and stray bytes but stops at the frame header.
TEST_F(JpegReaderTest, SeekToTiffHeaderFindsExifAmongTheSegmentsBeforeTheFrame)
{
    const std::vector<uint8_t> main = MakeJpeg(dir, "main.jpg", "-size 8x8 xc:gray -strip");
    const std::vector<uint8_t> block = ExifBlock(1);
    const std::vector<uint8_t> app0 = JpegSegmentBytes(0xE0, TextBytes("JFIF\0\1\1", 7));
    // Also an APP1 segment, so the marker alone does not identify EXIF; the search has to look at
    // the text that follows it.
    const std::vector<uint8_t> xmp = JpegSegmentBytes(0xE1, TextBytes("http://ns.adobe.com/xap/1.0/\0", 29));
    const std::vector<uint8_t> comment = JpegSegmentBytes(0xFE, TextBytes("camera", 6));
    const std::vector<uint8_t> stray = {0x00, 0x0A};
    struct Case
    {
        std::vector<uint8_t> jpeg;
        XpResult result;
        int64_t position;
    };
    // The terms are 2 bytes for the start marker, the segments in between, and 10 for the EXIF
    // segment's own head: 4 of marker and length, 6 of signature. Here that is 2 + 11 + 33 + 10 =
    // 56.
    const int64_t afterApp0Xmp = 2 + int64_t(app0.size() + xmp.size()) + 10;
    const Case cases[] = {
        {InsertSegments(main, {ExifSegment(block)}), XP_OK, 2 + 4 + 6},
        {InsertSegments(main, {app0, xmp, ExifSegment(block)}), XP_OK, afterApp0Xmp},
        {InsertSegments(main, {comment, ExifSegment(block)}), XP_OK, 2 + int64_t(comment.size()) + 10},
        {InsertSegments(main, {app0, stray, ExifSegment(block)}), XP_OK, 2 + int64_t(app0.size()) + 2 + 10},
        {Concat({{0xFF, 0xD8, 0xFF, 0xDB, 0, 2}, ExifSegment(block)}), XP_OK, 2 + 4 + 10},
        {main, XP_E_MISSING, -1},
        // After the frame header nothing more is looked at.
        {Concat({{0xFF, 0xD8, 0xFF, 0xC0, 0, 2}, ExifSegment(block)}), XP_E_MISSING, -1},
        {Concat({{0xFF, 0xD8, 0xFF, 0xFE, 0, 1}, ExifSegment(block)}), XP_E_MISSING, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> jpeg = c.jpeg;
        XpMemoryFile stream(jpeg.data(), jpeg.size(), false);
        EXPECT_EQ(reader.SeekToTiffHeader(&stream, 0), c.result);
        if (c.result == XP_OK) {
            // The position is compared only after a success; the -1 in the failing cases is a
            // filler.
            EXPECT_EQ(stream.Tell(), c.position);
        }
    }
}

// Real devices leave stray bytes between segments and put a comment before
// the EXIF segment; size, picture, thumbnail and tags all survive.
TEST_F(JpegReaderTest, CameraFilesWithStrayBytesOrACommentFirstKeepTheirData)
{
    // Without -strip the file might carry metadata of its own; this way the inserted segments are
    // the only source of tags.
    const std::vector<uint8_t> main = MakeJpeg(dir, "main.jpg", "-size 300x200 xc:gray -strip");
    const std::vector<uint8_t> thumbnail = MakeJpeg(dir, "t.jpg", "-size 160x120 xc:red");
    const std::vector<uint8_t> exif = ExifSegment(ExifBlock(6, thumbnail));
    const std::vector<uint8_t> comment = JpegSegmentBytes(0xFE, TextBytes("camera", 6));
    const std::vector<uint8_t> stray = {0x00, 0x00, 0x1F};
    const std::vector<std::vector<uint8_t>> layouts[] = {
        {exif, stray},
        {stray, exif},
        {comment, exif},
        {comment, stray, exif, stray},
    };
    // All four layouts must give the same answers. Orientation 6 turns 300 x 200 into 200 x 300,
    // and the 160 x 120 thumbnail is cut to 160 x 106 and then turned to 106 x 160.
    for (const auto& segments : layouts) {
        const std::vector<uint8_t> jpeg = InsertSegments(main, segments);
        // Prints the first 16 bytes on a failure, which is enough to tell which layout was in use.
        SCOPED_TRACE(testing::PrintToString(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 16)));
        std::vector<uint8_t> copy = jpeg;
        XpMemoryFile stream(copy.data(), copy.size(), false);
        XpSize size;
        ASSERT_EQ(reader.GetImageSize(&stream, 0, &size), XP_OK);
        EXPECT_EQ(size, XpSize(200, 300));
        XpSharedPtr<XpTiffTagManager> tags = reader.ReadTags(&stream, 0);
        ASSERT_TRUE(tags && tags->GetIFD(0));
        EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false, 0), 6);
        auto picture = Decode(jpeg, 1, true);
        ASSERT_TRUE(picture);
        EXPECT_EQ(XpSize(picture->Width(), picture->Height()), XpSize(200, 300));
        auto small = Thumbnail(jpeg);
        ASSERT_TRUE(small);
        EXPECT_EQ(XpSize(small->Width(), small->Height()), XpSize(106, 160));
        EXPECT_GT(PixelAt(*small, 5, 5).r, 240);
    }
}

// A file that ends early still gives a picture of full size and XP_OK, so a caller cannot detect
// the cut from the code.
TEST_F(JpegReaderTest, TruncatedFilesDecodeWhatIsThere)
{
    const std::vector<uint8_t> jpeg = MakeJpeg(dir, "t.jpg", "logo: -resize 120x90! -quality 90");
    // Half the file, the file without its two-byte end marker, and a cut at 700 bytes. The last
    // has to stay behind the frame header, since the picture's size is still expected.
    for (size_t keep : {jpeg.size() / 2, jpeg.size() - 2, size_t(700)}) {
        std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(keep));
        auto picture = Decode(cut);
        ASSERT_TRUE(picture) << keep;
        EXPECT_EQ(reader.GetLastError(), XP_OK);
        EXPECT_EQ(XpSize(picture->Width(), picture->Height()), XpSize(120, 90));
    }
}

TEST_F(JpegReaderTest, DamagedAndUnsupportedFilesGiveCodes)
{
    // CMYK has no conversion to BGR in the library: its error exit.
    auto cmyk = Decode(MakeJpeg(dir, "cmyk.jpg", "-size 16x16 xc:red -colorspace CMYK"));
    EXPECT_FALSE(cmyk);
    EXPECT_EQ(reader.GetLastError(), XP_E_BAD_FORMAT);

    // Bytes flipped through the whole file: a code or a picture, never a crash.
    const std::vector<uint8_t> jpeg = MakeJpeg(dir, "d.jpg", "logo: -resize 64x48! -quality 90");
    // Starts behind the FF D8 so that the damage reaches the later parts of the reader. Every
    // seventh byte is flipped, one per round, which keeps the number of decodes bearable.
    for (size_t at = 2; at < jpeg.size(); at += 7) {
        std::vector<uint8_t> bad = jpeg;
        bad[at] ^= 0x5A;
        // Every third position that is divisible by 3 is decoded at scale 8 and the others at full
        // size, so both paths see damaged data.
        auto picture = Decode(bad, at % 3 == 0 ? 8 : 1);
        if (!picture) {
            // Null must come with a code here, unlike in a thumbnail call on a file that simply
            // has none.
            EXPECT_NE(reader.GetLastError(), XP_OK) << at;
        }
        // Only run to see that it returns; the picture, if there is one, is freed without a look
        // at it.
        delete Thumbnail(bad).release();
    }
}

// Reads through a path instead of a stream, with a reader that has done no work before. The box
// has the picture's aspect, so 1600 x 1200 fills 160 x 120 exactly.
TEST_F(JpegReaderTest, PathFormsReadFiles)
{
    MakeJpeg(dir, "big.jpg", "-size 1600x1200 xc:gray -quality 30");
    XpImageIoJpeg fresh;
    std::unique_ptr<XpImagePixmap> fitted(fresh.ReadImageFit(dir.Path("big.jpg"), XpSize(160, 120), nullptr, false, false));
    ASSERT_TRUE(fitted);
    EXPECT_EQ(XpSize(fitted->Width(), fitted->Height()), XpSize(160, 120));
    XpSize size;
    EXPECT_EQ(fresh.GetImageSize(dir.Path("big.jpg"), &size), XP_OK);
    EXPECT_EQ(size, XpSize(1600, 1200));
}

// Pictures narrower or flatter than the box's 1:120 still give a thumbnail,
// and a camera thumbnail of such a picture keeps a one-pixel strip.
TEST_F(JpegReaderTest, VeryTallOrWidePicturesKeepASideOfOnePixel)
{
    // Fitting 1 x 300 into 160 x 120 scales by 0.4, so the width would be 0.4 and is raised to 1.
    // For 300 x 1 the height 0.53 is raised in the same way. The strip cut from the camera
    // thumbnail needs the same lower bound.
    const struct
    {
        const char* size;
        XpSize fitted;
        XpSize strip;
    } cases[] = {{"1x300", {1, 120}, {1, 120}}, {"300x1", {160, 1}, {160, 1}}};
    const std::vector<uint8_t> barred = MakeJpeg(dir, "t.jpg", "-size 160x120 xc:gray");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        MakeJpeg(dir, "thin.jpg", std::string("-size ") + c.size + " xc:gray");
        std::unique_ptr<XpImagePixmap> fitted(reader.ReadImageFit(dir.Path("thin.jpg"), XpSize(160, 120), nullptr,
                                                                  false, false));
        ASSERT_TRUE(fitted);
        EXPECT_EQ(XpSize(fitted->Width(), fitted->Height()), c.fitted);
        auto strip = Thumbnail(InsertSegments(dir.Read("thin.jpg"), {ExifSegment(ExifBlock(1, barred))}));
        ASSERT_TRUE(strip);
        EXPECT_EQ(XpSize(strip->Width(), strip->Height()), c.strip);
    }
}

// The default quality is 70 with an empty name. The name is given as wide characters and comes
// back in UTF-8: U+00E9 turns into the two bytes C3 A9.
TEST(XpImageIoJpegConstruction, QualityAndSoftwareName)
{
    XpImageIoJpeg plain;
    EXPECT_EQ(plain.GetQuality(), 70);
    EXPECT_TRUE(plain.GetSoftwareName().IsEmpty());
    XpImageIoJpeg named(90, XpString(L"Lumaroo \u00e9"));
    EXPECT_EQ(named.GetQuality(), 90);
    EXPECT_EQ(std::string(named.GetSoftwareName().GetString()), "Lumaroo \xc3\xa9");
}

} // namespace

namespace {

// The interface's in-place edits through the JPEG reader's tag-block search.
TEST_F(JpegReaderTest, InPlaceEditsOfOrientationDatesAndTheMakerNoteValue)
{
    const std::vector<uint8_t> main = MakeJpeg(dir, "main.jpg", "-size 40x30 xc:gray -strip");
    // The block holds every tag the test is going to change, because the edits overwrite existing
    // values in the file. The dates have the same 19 characters as their replacements.
    TiffBlockBuilder b;
    const int ifd0 = b.AddDirectory();
    b.Short(ifd0, 274, 1);
    b.Ascii(ifd0, 306, "2001:01:01 01:01:01");
    const int exif = b.AddDirectory();
    b.Pointer(ifd0, 34665, exif);
    b.Ascii(exif, 36867, "2001:01:01 01:01:01");
    const int maker = b.AddDirectory(true);
    // The value that ReadMakerNoteValue and WriteMakerNoteValue work on, a LONG in the maker-note
    // directory.
    b.Long(maker, 8194, 7);
    b.MakerNote(exif, maker);
    const XpString path = dir.Write("e.jpg", InsertSegments(main, {ExifSegment(b.Build())}));

    XpImageIoJpeg editor;
    // The argument is not the EXIF value: after passing 1 the sides are exchanged, so tag 274,
    // which was 1, now holds one of the turning orientations.
    ASSERT_EQ(editor.SetOrientation(path, 1), XP_OK);
    XpSize size;
    EXPECT_EQ(editor.GetImageSize(path, &size), XP_OK);
    EXPECT_EQ(size, XpSize(30, 40));
    XpSharedPtr<XpTiffTagManager> tags = editor.ReadTags(path);
    ASSERT_TRUE(tags);
    // The edit stamps the current time as DateTime.
    EXPECT_NE(std::string(tags->GetIFD(0)->GetAscii(306, false).GetString()), "2001:01:01 01:01:01");

    // The two calls write different tags, 36867 in the EXIF directory and 306 in IFD0. Reading
    // both afterwards shows that the second call left the first date alone.
    ASSERT_EQ(editor.SetDateTimeOriginal(path, XpDateTime(2010, 2, 3, 4, 5, 6)), XP_OK);
    ASSERT_EQ(editor.SetDateTime(path, XpDateTime(2011, 3, 4, 5, 6, 7), false), XP_OK);
    tags = editor.ReadTags(path);
    ASSERT_TRUE(tags && tags->GetExifIFD());
    EXPECT_EQ(std::string(tags->GetExifIFD()->GetAscii(36867, false).GetString()), "2010:02:03 04:05:06");
    EXPECT_EQ(std::string(tags->GetIFD(0)->GetAscii(306, false).GetString()), "2011:03:04 05:06:07");

    int value = 0;
    EXPECT_EQ(editor.ReadMakerNoteValue(path, &value), XP_OK);
    EXPECT_EQ(value, 7);
    // Writing and reading back goes through the file, as the editor is given only the path each
    // time.
    EXPECT_EQ(editor.WriteMakerNoteValue(path, 12345), XP_OK);
    EXPECT_EQ(editor.ReadMakerNoteValue(path, &value), XP_OK);
    EXPECT_EQ(value, 12345);

    // Without EXIF: the tag-block search's code, the file untouched.
    const XpString plain = dir.Write("p.jpg", main);
    // The search for the tag block fails before anything is written, which the byte comparison at
    // the end confirms.
    EXPECT_EQ(editor.SetOrientation(plain, 1), XP_E_MISSING);
    EXPECT_EQ(editor.ReadMakerNoteValue(plain, &value), XP_E_MISSING);
    EXPECT_EQ(dir.Read("p.jpg"), main);
}

} // namespace
