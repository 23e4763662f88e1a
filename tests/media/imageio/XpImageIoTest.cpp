// The reader interface's own behaviour: path forms, the scale chosen for a
// box, the fit afterwards, orientation turns and the edit path forms.

#include "media/imageio/XpImageIo.h"

#include "ImageIoTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A reader whose pictures are plain grey blocks of a given stored size.
class FakeReader : public XpImageIo
{
public:
    using XpImageIo::ReadImage;
    using XpImageIo::ReadImageFit;
    using XpImageIo::ReadThumbnail;

    explicit FakeReader(XpSize stored) : m_stored(stored) {}

    // Sizes round up, so 700 x 100 at scale 4 gives (700 + 3) / 4 = 175 by (100 + 3) / 4 = 25. The
    // stream is ignored, so the files the tests pass must exist but need not hold a picture.
    XpImagePixmap* ReadImage(XpAbstractFile*, int64_t, int scale, IXpImageIoProgress*, bool, bool) override
    {
        scales.push_back(scale);
        auto picture = std::make_unique<XpImagePixmap>();
        const int w = (m_stored.width + scale - 1) / scale;
        const int h = (m_stored.height + scale - 1) / scale;
        if (picture->Create(w, h) != XP_OK) {
            SetLastError(XP_E_OUT_OF_MEMORY);
            return nullptr;
        }
        // Clears the code of an earlier failure; the missing-file test counts on this to get from
        // XP_E_NOT_FOUND back to XP_OK.
        SetLastError(XP_OK);
        return picture.release();
    }
    // The code set here differs from XP_E_NOT_FOUND, so a test that sees the latter knows the open
    // failed before this override was reached.
    XpImagePixmap* ReadThumbnail(XpAbstractFile*, int64_t) override
    {
        SetLastError(XP_E_UNSUPPORTED);
        return nullptr;
    }
    // Stream, offset and flag go unused, which lets BaseDefaults ask for the size with a null
    // stream.
    XpResult QueryImageSize(XpAbstractFile*, int64_t, XpSize* size, bool) override
    {
        *size = m_stored;
        return XP_OK;
    }

    // One entry for each ReadImage call, in order; an empty list proves that no read was started.
    std::vector<int> scales;

private:
    XpSize m_stored;
};

// The larger of the two side ratios picks the scale: 1000 x 1000 gives 1000 / 160 = 6 and 1000 /
// 120 = 8, hence 8. The fit drops fractions: 700 x 100 is read at scale 4 as 175 x 25, and 25 *
// 160 / 175 = 22.8 becomes 22.
TEST(XpImageIoTest, ReadImageFitChoosesTheScaleByTheRatioToTheBox)
{
    struct Case
    {
        XpSize stored;
        XpSize box;
        int scale;
        XpSize result;
    };
    const Case cases[] = {
        {{4000, 3000}, {160, 120}, 8, {160, 120}}, // r = 25: 500 x 375 resized
        {{300, 200}, {160, 120}, 1, {160, 106}},   // r = 1
        {{640, 480}, {160, 120}, 4, {160, 120}},   // r = 4: exactly the box, no resize
        {{100, 50}, {160, 120}, 1, {160, 80}},     // small pictures are enlarged
        {{1000, 1000}, {160, 120}, 8, {120, 120}}, // r = 8 by height
        {{700, 100}, {160, 120}, 4, {160, 22}},
    };
    TestTempDir dir;
    const XpString path = dir.Write("x.bin", std::vector<uint8_t>{1, 2, 3});
    for (const Case& c : cases) {
        // A new reader for each case keeps scales down to the calls of that case.
        FakeReader reader(c.stored);
        std::unique_ptr<XpImagePixmap> picture(reader.ReadImageFit(path, c.box, nullptr, false, false));
        ASSERT_TRUE(picture) << c.stored.width;
        ASSERT_EQ(reader.scales.size(), 1u);
        EXPECT_EQ(reader.scales[0], c.scale) << c.stored.width;
        EXPECT_EQ(XpSize(picture->Width(), picture->Height()), c.result) << c.stored.width;
        EXPECT_EQ(reader.GetLastError(), XP_OK);
    }
}

TEST(XpImageIoTest, ReadImageFitRefusesAnEmptyBoxBeforeReading)
{
    TestTempDir dir;
    const XpString path = dir.Write("x.bin", std::vector<uint8_t>{1});
    // The file exists, so the expected code cannot come from a failed open, and the empty scales
    // list shows that the box is checked before any decoding.
    for (XpSize box : {XpSize(0, 120), XpSize(160, 0), XpSize(-1, 10)}) {
        FakeReader reader({100, 100});
        EXPECT_EQ(reader.ReadImageFit(path, box, nullptr, false, false), nullptr);
        EXPECT_EQ(reader.GetLastError(), XP_E_BAD_PARAMETER);
        EXPECT_TRUE(reader.scales.empty());
    }
}

TEST(XpImageIoTest, PathFormsOfAMissingFile)
{
    TestTempDir dir;
    const XpString missing = dir.Path("missing.jpg");
    FakeReader reader({10, 10});
    EXPECT_EQ(reader.ReadThumbnail(missing), nullptr);
    EXPECT_EQ(reader.GetLastError(), XP_E_NOT_FOUND);

    // Code-returning path forms return the open's code without storing it.
    delete reader.ReadImage(dir.Write("ok.bin", std::vector<uint8_t>{1}), 1, nullptr, false, false);
    // Pins the stored code at XP_OK, so the check after the two size calls can tell that neither
    // of them overwrote it.
    ASSERT_EQ(reader.GetLastError(), XP_OK);
    XpSize size;
    EXPECT_EQ(reader.GetImageSize(missing, &size), XP_E_NOT_FOUND);
    EXPECT_EQ(reader.GetRawImageSize(missing, &size), XP_E_NOT_FOUND);
    EXPECT_EQ(reader.GetLastError(), XP_OK);

    // Edit path forms require the file and never create it.
    EXPECT_EQ(reader.SetOrientation(missing, 1), XP_E_NOT_FOUND);
    EXPECT_EQ(reader.SetDateTime(missing, XpDateTime::GetCurrentTime(), true), XP_E_NOT_FOUND);
    EXPECT_EQ(reader.SetDateTimeOriginal(missing, XpDateTime::GetCurrentTime()), XP_E_NOT_FOUND);
    EXPECT_EQ(reader.WriteMakerNoteValue(missing, 1), XP_E_NOT_FOUND);
    int value = 0;
    EXPECT_EQ(reader.ReadMakerNoteValue(missing, &value), XP_E_NOT_FOUND);
    EXPECT_FALSE(FileExistsForTest(missing));
}

TEST(XpImageIoTest, BaseDefaults)
{
    FakeReader reader({10, 10});
    EXPECT_EQ(reader.GetMakerNoteMode(), 0);
    EXPECT_EQ(reader.SeekToTiffHeader(nullptr, 0), XP_E_BAD_FORMAT);
    EXPECT_EQ(reader.ReadIccProfile(nullptr, 0), nullptr);
    EXPECT_EQ(reader.GetLastError(), XP_E_UNSUPPORTED);
    XpSize size;
    EXPECT_EQ(reader.GetImageSize(nullptr, 0, &size), XP_OK);
    EXPECT_EQ(size, XpSize(10, 10));
}

TEST(XpImageIoTest, ApplyOrientationTurnsOnlyForThreeSixAndEight)
{
    struct Case
    {
        int orientation;
        bool turned;
        XpSize size;
        // Where the top-left source pixel ends up.
        int x, y;
    };
    // For 6 the 3 x 2 picture becomes 2 x 3 and pixel (0, 0) lands at (1, 0), a clockwise turn; 8
    // sends it to (0, 2), the other way. Bit 16, set in 0x10006 and 0x10001, makes no difference
    // to the outcome.
    const Case cases[] = {
        {1, false, {3, 2}, 0, 0},
        {5, false, {3, 2}, 0, 0},
        {0, false, {3, 2}, 0, 0},
        {3, true, {3, 2}, 2, 1},
        {6, true, {2, 3}, 1, 0},
        {8, true, {2, 3}, 0, 2},
        {0x10006, true, {2, 3}, 1, 0},
        {0x10001, false, {3, 2}, 0, 0},
    };
    for (const Case& c : cases) {
        FakeReader reader({1, 1});
        auto* picture = new XpImagePixmap();
        ASSERT_EQ(picture->Create(3, 2), XP_OK);
        // This byte is the mark that the last check looks for. With three bytes to a pixel it is
        // found at x * 3, so for orientation 3 at Row(1)[6].
        picture->Row(0)[0] = 200;
        // An unturned picture comes back as the same pointer. The test deletes result alone, so
        // ApplyOrientation has to dispose of the source whenever it returns another picture.
        XpImagePixmap* result = reader.ApplyOrientation(picture, c.orientation);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result == picture, !c.turned) << c.orientation;
        EXPECT_EQ(XpSize(result->Width(), result->Height()), c.size) << c.orientation;
        EXPECT_EQ(result->Row(c.y)[c.x * 3], 200) << c.orientation;
        delete result;
    }
}

} // namespace
