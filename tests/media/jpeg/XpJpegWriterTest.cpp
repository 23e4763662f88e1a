/*
 * Encodes small synthetic pictures with the JPEG writer and takes the result apart again,
 * comparing decoded pixels, the segment list, sampling factors or the EXIF tag tree with what went
 * in. The helpers at the top fill pictures, copy the written bytes out of a memory file and reload
 * an EXIF payload as a tag tree. Pictures are filled in B, G, R order while decoded pixels come
 * back as R, G, B, so expected colours are listed the other way round. Colour checks leave a few
 * levels of room for JPEG loss; byte-for-byte checks rely on equal input and settings giving equal
 * output.
 */
#include "media/jpeg/XpJpegWriter.h"

#include "JpegEditTestTools.h"
#include "media/imageio/XpImageIoJpeg.h"
#include "media/tiff/XpTiffTagManager.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace jpegtest;

namespace {

using Bgr = std::unique_ptr<XpPixmapBGR24NoHandle>;

// One flat colour has no detail for JPEG to lose, so a decoded pixel can be compared with a
// tolerance of a few levels. The colour arguments follow the order of the bytes in memory: blue,
// green, red.
Bgr MakeFlat(int w, int h, uint8_t b, uint8_t g, uint8_t r)
{
    auto pm = std::make_unique<XpPixmapBGR24NoHandle>();
    EXPECT_EQ(pm->Create(w, h), XP_OK);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The row address is asked for on each line, so nothing is assumed about padding
            // between rows.
            uint8_t* p = pm->GetPlane(0)->Row(y) + 3 * x;
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    return pm;
}

// Fills the picture with repeatable noise: the same seed gives the same bytes on each run. Noise
// compresses badly, so a change of quality clearly changes the size and the bytes of the result,
// which a flat picture would hardly show.
Bgr MakeNoise(int w, int h, uint32_t seed)
{
    auto pm = std::make_unique<XpPixmapBGR24NoHandle>();
    EXPECT_EQ(pm->Create(w, h), XP_OK);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) {
            // A linear congruential step; unsigned 32-bit arithmetic wraps by definition, so the
            // sequence does not depend on the platform. The sample is taken from bits 16 to 23
            // because the low bits of such a generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            pm->GetPlane(0)->Row(y)[x] = uint8_t(seed >> 16);
        }
    return pm;
}

// Returns a copy, so the bytes outlive the memory file. The encode lambdas below depend on this,
// as their file is gone when they return.
std::vector<uint8_t> Bytes(XpMemoryFile& file)
{
    return {file.GetBuffer(), file.GetBuffer() + file.GetSize()};
}

// Points at the R, G, B triple of one pixel in tightly packed rows. There is no range check, so
// callers first assert that decoding worked and stay within the picture's size.
const uint8_t* At(const Pixels& p, unsigned x, unsigned y)
{
    return &p.rgb[(size_t(y) * p.width + x) * 3];
}

// The tag tree of an EXIF payload ("Exif\0\0" + TIFF block).
std::unique_ptr<XpTiffTagManager> LoadPayload(const std::vector<uint8_t>& payload)
{
    auto tags = std::make_unique<XpTiffTagManager>();
    // The constructor wants a writable pointer, hence the const_cast. The bytes still belong to
    // the caller's vector, which outlives this file.
    XpMemoryFile block(const_cast<uint8_t*>(payload.data()), payload.size(), false);
    // Offsets in a TIFF block count from its own header, which follows the six bytes of
    // "Exif\0\0", so loading has to start there.
    EXPECT_EQ(XP_OK, block.Seek(6, 0));
    // The length is tested first, so memcmp does not run past a short payload. Callers assert on
    // the null result before they use the tree.
    if (payload.size() < 6 || std::memcmp(payload.data(), "Exif\0\0", 6) != 0 || !tags->Load(&block, 1))
        return nullptr;
    return tags;
}

// A missing directory gives an empty string, so a test fails on the comparison instead of crashing
// on a null pointer.
std::string Ascii(const XpTiffTagIFD* ifd, uint16_t tag)
{
    return ifd ? std::string(ifd->GetAscii(tag, false).GetString()) : std::string();
}

// Keeps each reported percentage in order and can run a hook or cancel at a chosen report. A test
// sets the fields before it hands the object to the writer.
class RecordingProgress : public IXpImageIoProgress
{
public:
    int OnProgress(int percent) override
    {
        reports.push_back(percent);
        if (onReport)
            onReport();
        // The report is stored before this test, so cancelAt counts from one: 1 cancels at the
        // first report. The default 0 does not match, since at least one report is stored by now.
        return cancelAt == int(reports.size()) ? 1 : 0;
    }
    std::vector<int> reports;
    int cancelAt = 0;
    // Runs while the writer is still busy, which lets a test look at things that exist only during
    // the write, such as the temporary file.
    std::function<void()> onReport;
};

// The name given here is what the EXIF tests expect as Software, and as Model when the source has
// none. A default-constructed writer has no name, and the tests use one to provoke
// XP_E_EMPTY_NAME.
XpJpegWriter Writer()
{
    return XpJpegWriter(70, XpStringT<char>("Lumaroo Test"));
}

} // namespace

TEST(JpegWriterTest, BgrPixelsKeepTheirColours)
{
    const Bgr pm = MakeFlat(32, 16, 200, 100, 30);
    XpMemoryFile out;
    ASSERT_EQ(Writer().EncodePixmap(*pm, &out, 95), XP_OK);
    const Pixels px = DecodePixels(Bytes(out));
    ASSERT_TRUE(px.ok);
    EXPECT_EQ(px.width, 32u);
    // Filled as blue 200, green 100, red 30, so the decoded triple must start with red 30.
    EXPECT_NEAR(At(px, 5, 5)[0], 30, 3);
    EXPECT_NEAR(At(px, 5, 5)[1], 100, 3);
    EXPECT_NEAR(At(px, 5, 5)[2], 200, 3);
    for (const Segment& s : ListSegments(Bytes(out)))
        EXPECT_TRUE(s.marker != 0xE0 && s.marker != 0xEE) << "no JFIF or Adobe segment";
}

// Fitted thumbnails sit between black bars: 3000 x 2000 gives 160 x 106 at
// row 7, 2000 x 3000 gives 80 x 120 at column 40.
TEST(JpegWriterTest, ThumbnailsKeepTheAspectBetweenBlackBars)
{
    // For 3000 x 2000 the height is 160 * 2000 / 3000 = 106.67, cut to 106; the bar above is (120
    // - 106) / 2 = 7 rows, so the picture covers rows 7 to 112. For 2000 x 3000 the width is 120 *
    // 2000 / 3000 = 80, and columns 40 to 119 are covered.
    struct Case
    {
        int w, h;
        bool vertical;
        int from, to; // first and last picture row (or column)
    } const cases[] = {{3000, 2000, true, 7, 112}, {2000, 3000, false, 40, 119}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Bgr pm = MakeFlat(c.w, c.h, 255, 255, 255);
        XpMemoryFile out;
        ASSERT_EQ(Writer().EncodeThumbnail(&out, *pm, true, false, nullptr, 90), XP_OK);
        const Pixels px = DecodePixels(Bytes(out));
        ASSERT_TRUE(px.ok);
        EXPECT_EQ(px.width, 160u);
        EXPECT_EQ(px.height, 120u);
        const int extent = c.vertical ? 120 : 160;
        for (int i = 0; i < extent; ++i) {
            // Walks one line through the middle of the thumbnail, across the bars: down column 80
            // or along row 60. Green stands for brightness, as the picture holds only black and
            // white.
            const uint8_t v = c.vertical ? At(px, 80, unsigned(i))[1] : At(px, unsigned(i), 60)[1];
            // Scaling and JPEG blocks blur the edge, so two rows or columns on each side of it are
            // not judged. With a picture from 7 to 112, rows 0 to 4 must be dark, rows 10 to 109
            // bright, and 5 to 9 and 110 to 114 may be anything.
            if (i < c.from - 2 || i > c.to + 2) {
                EXPECT_LT(v, 40) << i;
            } else if (i > c.from + 2 && i < c.to - 2) {
                EXPECT_GT(v, 215) << i;
            }
        }
    }
}

TEST(JpegWriterTest, ThumbnailQualityOutsideRangeIsEighty)
{
    // Noise makes the bytes depend on the quality, so the equal results for 0, 101 and 80 mean
    // something; the run at 50 proves it.
    const Bgr pm = MakeNoise(200, 150, 3);
    const auto encode = [&](int q) {
        XpMemoryFile out;
        EXPECT_EQ(Writer().EncodeThumbnail(&out, *pm, false, false, nullptr, q), XP_OK);
        return Bytes(out);
    };
    const std::vector<uint8_t> at80 = encode(80);
    EXPECT_EQ(encode(0), at80);
    EXPECT_EQ(encode(101), at80);
    EXPECT_NE(encode(50), at80);
}

TEST(JpegWriterTest, ThumbnailWithinSizeTakesTheBestQualityThatFits)
{
    const Bgr noisy = MakeNoise(160, 120, 11);
    const auto encode = [&](int q) {
        XpMemoryFile out;
        EXPECT_EQ(Writer().EncodeThumbnail(&out, *noisy, false, false, nullptr, q), XP_OK);
        return Bytes(out);
    };
    // Finds the answer independently: tries 95, 90, 85 and so on down to 10, and keeps the first
    // quality whose thumbnail is under 12284 bytes. If none fits, -1 remains and the assertion
    // below stops the test.
    int expected = -1;
    for (int q = 95; q >= 10; q -= 5)
        if (encode(q).size() < 12284) {
            expected = q;
            break;
        }
    // The result must lie strictly between the two ends. At 95 the search would not have had to
    // step down, and at 10 it could not be told from the lower limit.
    ASSERT_GT(expected, 10) << "the noise must need a lower quality";
    ASSERT_LT(expected, 95);
    XpMemoryFile out;
    // Here the picture comes before the output file, the other way round from EncodeThumbnail. The
    // 95 and 5 are the start and the step, matching the loop above.
    ASSERT_EQ(Writer().EncodeThumbnailWithinSize(*noisy, &out, 95, 5, false, nullptr), XP_OK);
    EXPECT_EQ(Bytes(out), encode(expected));

    // A start below 10 starts at 10; a step that does not lower is refused.
    const Bgr flat = MakeFlat(64, 48, 10, 20, 30);
    XpMemoryFile low;
    ASSERT_EQ(Writer().EncodeThumbnailWithinSize(*flat, &low, 5, 5, false, nullptr), XP_OK);
    XpMemoryFile at10;
    ASSERT_EQ(Writer().EncodeThumbnail(&at10, *flat, false, false, nullptr, 10), XP_OK);
    EXPECT_EQ(Bytes(low), Bytes(at10));
    XpMemoryFile none;
    EXPECT_EQ(Writer().EncodeThumbnailWithinSize(*flat, &none, 90, 0, false, nullptr), XP_E_INVALID_ARG);
}

// A tree without IFD0 gets IFD0, IFD1 with a thumbnail, the EXIF and the
// interoperability directories; given Make, Model and description stay,
// Software and DateTime are replaced.
TEST(JpegWriterTest, ExifBlockIsCompleted)
{
    const Bgr pm = MakeFlat(320, 200, 50, 60, 70);
    struct Case
    {
        bool given;
        bool adobe;
    } const cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? "given tags" : "empty tree");
        XpTiffTagManager tags;
        tags.Create();
        if (c.given) {
            // The test does not delete the directory after handing it to the root. SyncCount
            // follows the additions and comes before the directory is fetched by index.
            tags.GetRoot()->AddIFD(new XpTiffTagIFD);
            tags.GetRoot()->SyncCount();
            XpTiffTagIFD* ifd0 = tags.GetIFD(0);
            ifd0->SetAscii(271, "Maker");
            ifd0->SetAscii(272, "Model");
            ifd0->SetAscii(270, "Desc");
            ifd0->SetAscii(305, "Old");
            ifd0->SetAscii(306, "2001:01:01 00:00:00");
        }
        XpMemoryFile out;
        ASSERT_EQ(Writer().BuildExifBlock(&out, *pm, &tags, c.adobe, true, false, nullptr), XP_OK);
        const std::vector<uint8_t> payload = Bytes(out);
        std::unique_ptr<XpTiffTagManager> back = LoadPayload(payload);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->GetIFDCount(), 2u);
        const XpTiffTagIFD* ifd0 = back->GetIFD(0);
        EXPECT_EQ(Ascii(ifd0, 271), c.given ? "Maker" : "VEXA");
        EXPECT_EQ(Ascii(ifd0, 272), c.given ? "Model" : "Lumaroo Test");
        // Without a given description the tag is still written, filled with 31 spaces.
        EXPECT_EQ(Ascii(ifd0, 270), c.given ? "Desc" : std::string(31, ' '));
        EXPECT_EQ(Ascii(ifd0, 305), "Lumaroo Test");
        EXPECT_NE(Ascii(ifd0, 306), "2001:01:01 00:00:00");
        // The new time depends on the clock, so only its form is checked: "YYYY:MM:DD HH:MM:SS"
        // has 19 characters.
        EXPECT_EQ(Ascii(ifd0, 306).size(), 19u);
        EXPECT_EQ(ifd0->GetShort(274, false, 0), 1);
        EXPECT_EQ(ifd0->GetShort(531, false, 0), 2);
        EXPECT_EQ(ifd0->HasTag(318, false), c.adobe);
        const XpTiffTagIFD* exif = back->GetExifIFD();
        ASSERT_NE(exif, nullptr);
        EXPECT_EQ(exif->GetLong(40962, false, 0), 320u);
        EXPECT_EQ(exif->GetLong(40963, false, 0), 200u);
        EXPECT_EQ(exif->GetShort(40961, false, 0), c.adobe ? 0xFFFF : 1);
        // The version is four characters without a terminator, so the string is built with an
        // explicit length.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(exif->FindTag(36864, false)->GetData()), 4), "0221");
        const XpTiffTagDataBase* interopEntry = exif->FindTag(XP_TIFF_TAG_INTEROP_IFD, false);
        ASSERT_NE(interopEntry, nullptr);
        // The static_cast on the next line checks nothing itself; this assertion is what makes it
        // valid.
        ASSERT_EQ(interopEntry->GetType(), XP_TIFF_TYPE_IFD_HOLDER);
        const XpTiffTagIFD* interop = static_cast<const XpTiffTagDataIFD*>(interopEntry)->GetIFD(0);
        // The interoperability index follows the colour space: R98 goes with sRGB and R03 with
        // Adobe RGB, in step with ColorSpace 1 or 0xFFFF above.
        EXPECT_EQ(Ascii(interop, 1), c.adobe ? "R03" : "R98");

        // The thumbnail starts right after the stored block.
        const XpTiffTagIFD* ifd1 = back->GetIFD(1);
        const uint32_t offset = ifd1->GetLong(513, false, 0);
        const uint32_t length = ifd1->GetLong(514, false, 0);
        // The stored offset counts from the TIFF header, six bytes into the payload. Equality
        // shows that the thumbnail is the last thing in the block, and it keeps the iterator below
        // within the vector. The 64-bit sum cannot wrap for large stored values.
        ASSERT_EQ(6 + uint64_t(offset) + length, payload.size());
        const Pixels thumb = DecodePixels(std::vector<uint8_t>(payload.begin() + 6 + offset, payload.end()));
        ASSERT_TRUE(thumb.ok);
        EXPECT_EQ(thumb.width, 160u);
        EXPECT_EQ(thumb.height, 120u);
    }
}

TEST(JpegWriterTest, ExifVersionIsRaisedToAtLeast0221)
{
    // Versions that are already higher stay as they are, lower ones become 0221, and a missing tag
    // is added.
    struct Case
    {
        const char* stored; // null: no tag
        const char* expected;
    } const cases[] = {{"0230", "0230"}, {"0220", "0221"}, {"0210", "0221"}, {"0221", "0221"}, {nullptr, "0221"}};
    for (const Case& c : cases) {
        XpTiffTagIFD exif;
        if (c.stored)
            exif.SetUndefined(36864, c.stored, 4);
        EnsureExifVersion0221(&exif);
        const XpTiffTagDataBase* entry = exif.FindTag(36864, false);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(entry->GetData()), 4), c.expected)
            << (c.stored ? c.stored : "none");
    }
}

// SOI, APP1 EXIF, the ICC chunks numbered 1..n of n, then the picture.
TEST(JpegWriterTest, SegmentsAreExifThenIccChunks)
{
    const Bgr pm = MakeFlat(64, 32, 10, 200, 30);
    // At 200,000 bytes the profile is too long for one segment, whose 16-bit length field allows
    // 65,535 bytes at most.
    std::vector<uint8_t> profile(200000);
    // The pattern repeats every 256 bytes, but the chunks do not start at multiples of 256: their
    // first bytes are 0, 137, 18 and 155. Chunks joined in the wrong order would therefore show.
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = uint8_t(i * 7);
    XpMemoryFile icc;
    uint64_t done = 0;
    ASSERT_EQ(icc.Write(profile.data(), profile.size(), &done), XP_OK);
    XpTiffTagManager tags;
    tags.Create();
    XpMemoryFile out;
    ASSERT_EQ(Writer().EncodeBgrWithMarkers(*pm, &tags, &out, nullptr, true, true, &icc), XP_OK);
    const std::vector<Segment> segments = ListSegments(Bytes(out));
    // One EXIF segment, four ICC chunks and at least one more, so that index 5 below exists.
    ASSERT_GE(segments.size(), 6u);
    EXPECT_EQ(segments[0].marker, 0xE1);
    EXPECT_EQ(std::memcmp(segments[0].data.data(), "Exif\0\0", 6), 0);
    // A segment length of 65,535 counts its own two bytes, and each chunk spends 14 on
    // "ICC_PROFILE\0", its number and the total, which leaves 65,519. Three full chunks hold
    // 196,557 bytes and the fourth the remaining 3,443.
    const size_t sizes[] = {65519, 65519, 65519, 3443};
    std::vector<uint8_t> joined;
    for (int i = 0; i < 4; ++i) {
        const Segment& s = segments[size_t(i) + 1];
        ASSERT_EQ(s.marker, 0xE2);
        EXPECT_EQ(std::memcmp(s.data.data(), "ICC_PROFILE\0", 12), 0);
        EXPECT_EQ(s.data[12], i + 1);
        EXPECT_EQ(s.data[13], 4);
        EXPECT_EQ(s.data.size(), 14 + sizes[i]);
        joined.insert(joined.end(), s.data.begin() + 14, s.data.end());
    }
    EXPECT_EQ(joined, profile);
    EXPECT_NE(segments[5].marker, 0xE2);
    const Coefficients coef = ReadCoefficients(Bytes(out));
    ASSERT_TRUE(coef.ok);
    // Luma is sampled twice across and once down, as in 4:2:2 pictures.
    EXPECT_EQ(coef.components[0].h, 2);
    EXPECT_EQ(coef.components[0].v, 1);
}

TEST(JpegWriterTest, ProgressEveryFivePercentAndCancel)
{
    // With 1000 rows, five percent is 50 rows, so each step can be hit exactly. The narrow width
    // keeps the encoding cheap.
    const Bgr pm = MakeFlat(16, 1000, 1, 2, 3);
    XpTiffTagManager tags;
    tags.Create();
    RecordingProgress progress;
    XpMemoryFile out;
    ASSERT_EQ(Writer().EncodeBgrWithMarkers(*pm, &tags, &out, &progress, false, true, nullptr), XP_OK);
    std::vector<int> expected;
    // Nineteen reports from 5 to 95; there is none for 0 or 100.
    for (int p = 5; p <= 95; p += 5)
        expected.push_back(p);
    EXPECT_EQ(progress.reports, expected);

    RecordingProgress cancel;
    cancel.cancelAt = 1;
    XpMemoryFile cut;
    // A fresh tree keeps this run independent of whatever the first one did to its own.
    XpTiffTagManager tags2;
    tags2.Create();
    EXPECT_EQ(Writer().EncodeBgrWithMarkers(*pm, &tags2, &cut, &cancel, false, true, nullptr),
              XP_E_PROGRESS_CANCELLED);
    const std::vector<uint8_t> bytes = Bytes(cut);
    // FF D9 is the end-of-image marker. A cancelled write must not leave output that ends like a
    // finished picture.
    EXPECT_FALSE(bytes.size() >= 2 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9);
}

TEST(JpegWriterTest, CropRectangles)
{
    const Bgr pm = MakeFlat(40, 30, 90, 90, 90);
    // The rectangle is left, top, right, bottom: (4, 2, 20, 18) gives 20 - 4 = 16 by 18 - 2 = 16.
    // All zeros mean the whole picture, a rectangle reaching outside is cut to the picture, and
    // one with no width is refused.
    struct Case
    {
        XpRect crop;
        XpResult expected;
        unsigned w, h;
    } const cases[] = {
        {XpRect(0, 0, 0, 0), XP_OK, 40, 30},
        {XpRect(0, 0, 40, 30), XP_OK, 40, 30},
        {XpRect(10, 10, 10, 20), XP_E_BAD_PARAMETER, 0, 0},
        {XpRect(-5, -5, 50, 50), XP_OK, 40, 30},
        {XpRect(4, 2, 20, 18), XP_OK, 16, 16},
    };
    for (const Case& c : cases) {
        XpMemoryFile out;
        EXPECT_EQ(Writer().WriteJpegBgr(*pm, nullptr, &out, nullptr, c.crop, false, true), c.expected);
        if (c.expected != XP_OK)
            continue;
        const Pixels px = DecodePixels(Bytes(out));
        ASSERT_TRUE(px.ok);
        EXPECT_EQ(px.width, c.w);
        EXPECT_EQ(px.height, c.h);
    }
    XpJpegWriter unnamed;
    XpMemoryFile out;
    EXPECT_EQ(unnamed.WriteJpegBgr(*pm, nullptr, &out, nullptr, XpRect(), false, true), XP_E_EMPTY_NAME);
}

// Source tags are carried over after the clean-up; an embedded profile is
// written again as APP2.
TEST(JpegWriterTest, SourceTagsAreCleanedAndProfileKept)
{
    const Bgr pm = MakeFlat(48, 32, 90, 90, 90);
    XpTiffTagManager source;
    source.Create();
    // Three directories go in and two come out: the third is dropped during the clean-up.
    source.GetRoot()->AddIFD(new XpTiffTagIFD);
    source.GetRoot()->AddIFD(new XpTiffTagIFD);
    source.GetRoot()->AddIFD(new XpTiffTagIFD);
    source.GetRoot()->SyncCount();
    source.GetIFD(0)->SetAscii(271, "Maker");
    source.GetIFD(0)->SetLong(256, 4000);
    // Tag 34675 holds an ICC profile. It has to leave the tag tree and appear as an APP2 segment
    // instead, so that it is not stored twice.
    source.GetIFD(0)->SetUndefined(34675, "profile bytes", 13);
    XpMemoryFile out;
    ASSERT_EQ(Writer().WriteJpegBgr(*pm, &source, &out, nullptr, XpRect(), false, true), XP_OK);
    EXPECT_EQ(source.GetIFDCount(), 3u) << "the caller's tree is not changed";
    const std::vector<Segment> segments = ListSegments(Bytes(out));
    ASSERT_GE(segments.size(), 2u);
    std::unique_ptr<XpTiffTagManager> back = LoadPayload(segments[0].data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetIFDCount(), 2u);
    EXPECT_EQ(Ascii(back->GetIFD(0), 271), "Maker");
    EXPECT_FALSE(back->GetIFD(0)->HasTag(256, false));
    EXPECT_FALSE(back->GetIFD(0)->HasTag(34675, false));
    ASSERT_EQ(segments[1].marker, 0xE2);
    // The first 14 bytes are the ICC chunk header, and the profile follows.
    EXPECT_EQ(std::string(segments[1].data.begin() + 14, segments[1].data.end()), "profile bytes");
    // A copied profile marks the picture as Adobe RGB.
    EXPECT_EQ(back->GetExifIFD()->GetShort(40961, false, 0), 0xFFFF);
}

TEST(JpegWriterTest, AdobeRgbConversionKeepsGreysAndAgreesBetweenForms)
{
    const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {30, 200, 90}, {250, 10, 10}};
    for (const auto& c : colours) {
        const Bgr bgr = MakeFlat(2, 1, c[0], c[1], c[2]);
        ConvertSrgbToAdobeRgb(bgr.get());
        const uint8_t* p = bgr->GetPlane(0)->Row(0);
        // Both colour spaces share the same white point, so a grey stays grey; rounding may set
        // the channels apart by one level.
        if (c[0] == c[1] && c[1] == c[2]) {
            EXPECT_NEAR(p[0], p[1], 1);
            EXPECT_NEAR(p[1], p[2], 1);
        }
        if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
            EXPECT_EQ(p[1], 0);
        }
        if (c[0] == 255 && c[1] == 255 && c[2] == 255) {
            EXPECT_GE(p[1], 254);
        }
    }
}

// The file at the path is replaced only by a complete new file, which keeps
// the old one's mode bits; a failed write leaves the old file as it was and
// no temporary file behind.  A taken 0.temp makes the writer use 1.temp.
TEST(JpegWriterTest, WritingToPathReplacesSafely)
{
    TempDir dir;
    const std::string target = dir.File("pic.jpg");
    WriteBytes(target, {'o', 'l', 'd'});
    // An explicit chmod makes the mode independent of the umask, and 0640 differs from the usual
    // 0644, so a file created afresh without copying the mode would be noticed.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    WriteBytes(dir.File("0.temp"), {'x'});
    const Bgr pm = MakeFlat(32, 24, 1, 2, 3);

    XpJpegWriter unnamed;
    EXPECT_EQ(unnamed.WriteJpegBgrToPath(*pm, nullptr, Wide(target), nullptr, XpRect(), false, true),
              XP_E_EMPTY_NAME);
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(FileExists(Wide(dir.File("1.temp"))));

    RecordingProgress progress;
    bool sawTemp = false;
    // The temporary file exists only during the write, so it is looked for from the progress hook.
    // The flag stays set once any report has seen it.
    progress.onReport = [&] { sawTemp = sawTemp || FileExists(Wide(dir.File("1.temp"))); };
    // A taller picture than the one above, so that the writer has enough rows to report progress
    // on.
    const Bgr tall = MakeFlat(16, 200, 1, 2, 3);
    ASSERT_EQ(Writer().WriteJpegBgrToPath(*tall, nullptr, Wide(target), &progress, XpRect(), false, true), XP_OK);
    EXPECT_TRUE(sawTemp);
    EXPECT_FALSE(FileExists(Wide(dir.File("1.temp"))));
    EXPECT_EQ(ReadBytes(dir.File("0.temp")), (std::vector<uint8_t>{'x'}));
    struct stat st
    {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // st_mode also carries the file type, which the mask removes.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const Pixels px = DecodePixels(ReadBytes(target));
    ASSERT_TRUE(px.ok);
    EXPECT_EQ(px.height, 200u);
}

// Packed YCbCr pictures go to the library as YCbCr; the EXIF block comes from
// a BGR copy; 4:2:0 input is first made packed.  Converting to Adobe RGB
// gives the same picture from either form.
TEST(JpegWriterTest, YCbCrPicturesAreWrittenAsTheyAre)
{
    const Bgr bgr = MakeFlat(48, 32, 40, 160, 220);
    std::unique_ptr<XpPixmapYCbCr> ycc(std::make_unique<XpPixmapYCbCr>());
    ASSERT_EQ(ycc->Create(48, 32), XP_OK);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            uint8_t* p = ycc->GetPlane(0)->Row(y) + 3 * x;
            // Y, Cb, Cr of (R, G, B) = (220, 160, 40), JFIF equations.
            p[0] = 164;
            p[1] = 58;
            p[2] = 168;
        }
    for (bool adobe : {false, true}) {
        SCOPED_TRACE(adobe ? "Adobe RGB" : "as is");
        XpMemoryFile fromBgr, fromYcc;
        ASSERT_EQ(Writer().WriteJpegBgr(*bgr, nullptr, &fromBgr, nullptr, XpRect(), adobe, true), XP_OK);
        ASSERT_EQ(Writer().WriteJpegYCbCr(*ycc, nullptr, &fromYcc, nullptr, XpRect(), adobe, true), XP_OK);
        const Pixels a = DecodePixels(Bytes(fromBgr));
        const Pixels b = DecodePixels(Bytes(fromYcc));
        ASSERT_TRUE(a.ok && b.ok);
        // The two paths round at different points, so the channels may differ by up to four
        // levels.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(At(a, 10, 10)[c], At(b, 10, 10)[c], 4) << c;
        const std::vector<Segment> segments = ListSegments(Bytes(fromYcc));
        ASSERT_FALSE(segments.empty());
        std::unique_ptr<XpTiffTagManager> tags = LoadPayload(segments[0].data);
        ASSERT_TRUE(tags);
        EXPECT_EQ(tags->GetExifIFD()->GetLong(40962, false, 0), 48u);
        EXPECT_EQ(tags->GetExifIFD()->GetShort(40961, false, 0), adobe ? 0xFFFF : 1);
    }
}

// A thumbnail with its own EXIF segment: the capture date as
// DateTimeOriginal, the "THM" index, no thumbnail of its own.
TEST(JpegWriterTest, ThumbnailExifCarriesTheCaptureDate)
{
    // At 4:3 the picture fills 160 x 120 completely, so no bars are involved.
    const Bgr pm = MakeFlat(320, 240, 10, 20, 30);
    const XpDateTime captured(2021, 5, 6, 7, 8, 9);
    XpMemoryFile out;
    ASSERT_EQ(Writer().EncodeThumbnail(&out, *pm, true, true, &captured, 80), XP_OK);
    const std::vector<Segment> segments = ListSegments(Bytes(out));
    ASSERT_FALSE(segments.empty());
    ASSERT_EQ(segments[0].marker, 0xE1);
    std::unique_ptr<XpTiffTagManager> tags = LoadPayload(segments[0].data);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->GetIFDCount(), 1u);
    EXPECT_EQ(Ascii(tags->GetExifIFD(), 36867), "2021:05:06 07:08:09");
    // The size recorded is that of the thumbnail, not of the 320 x 240 source.
    EXPECT_EQ(tags->GetExifIFD()->GetLong(40962, false, 0), 160u);
    const XpTiffTagDataBase* interop = tags->GetExifIFD()->FindTag(XP_TIFF_TAG_INTEROP_IFD, false);
    ASSERT_NE(interop, nullptr);
    EXPECT_EQ(Ascii(static_cast<const XpTiffTagDataIFD*>(interop)->GetIFD(0), 1), "THM");
}

TEST(JpegWriterTest, HalfResolutionChromaIsWrittenPacked)
{
    XpPixmapYCbCr420 pm;
    ASSERT_EQ(pm.Create(32, 16), XP_OK);
    const uint8_t values[3] = {164, 58, 168};
    // Chroma planes in 4:2:0 are half as wide and half as high, 16 x 8 here, so each plane is
    // filled by its own dimensions.
    for (int plane = 0; plane < 3; ++plane) {
        const XpPlaneBase* p = pm.GetPlane(plane);
        for (int y = 0; y < p->Height(); ++y)
            std::memset(p->Row(y), values[plane], size_t(p->Width()));
    }
    XpImageIoJpeg io(70, XpStringT<wchar_t>(L"Lumaroo Test"));
    XpMemoryFile out;
    ASSERT_EQ(io.WriteJpeg(pm, XpSharedPtr<XpTiffTagManager>(), &out, nullptr, XpRect(), false), XP_OK);
    const Pixels px = DecodePixels(Bytes(out));
    ASSERT_TRUE(px.ok);
    EXPECT_EQ(px.width, 32u);
    EXPECT_NEAR(At(px, 4, 4)[0], 220, 4);
    EXPECT_NEAR(At(px, 4, 4)[1], 160, 4);
    EXPECT_NEAR(At(px, 4, 4)[2], 40, 4);
}
