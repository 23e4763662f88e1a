// The raw-preview readers: sizes from the tags or the picture-data block,
// the preview cut to the picture's aspect, thumbnails, the in-place edit
// gate, and bounded reads of damaged containers.

#include "media/imageio/XpImageIoKPQ.h"
#include "media/imageio/XpImageIoMRW.h"

#include "ImageIoTestSupport.h"
#include "RawTestSupport.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture for both readers. The tests build small KPQ or MRW files around one shared JPEG preview,
// through BuildKpq and BuildMrw, then open them by path or through a memory stream and compare
// sizes, pixels and result codes. Since the preview is 4:3 and most pictures are declared near
// 3:2, the height of a decoded picture tells whether it was cut.
class RawReaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here keeps the test bodies from running, even those that read nothing but tags,
        // because the builders are handed the preview bytes too.
        if (!HaveTools({"convert"}))
            GTEST_SKIP() << "ImageMagick missing";
        // A 640 x 480 preview whose top 27 rows are red: the part a 3:2
        // cut removes.
        ASSERT_TRUE(dir.Run("convert -size 640x480 xc:gray -fill red -draw 'rectangle 0,0 639,26' "
                            "-quality 90 preview.jpg"));
        // Reached once the tool has succeeded; a fatal failure above ends SetUp and the test body
        // does not run with an empty preview.
        preview = dir.Read("preview.jpg");
    }

    // gtest makes a new fixture object for each test, so files written by one test do not come
    // from another's member.
    TestTempDir dir;
    std::vector<uint8_t> preview;
};

// Packs both dimensions into one value, so a failed comparison covers width and height together.
XpSize SizeOf(const XpPixmapBase& p)
{
    return XpSize(p.Width(), p.Height());
}

// Checks where the picture size is taken from and which source wins when several are present. The
// last two columns differ for turned pictures: GetImageSize gives the upright size,
// GetRawImageSize the stored one.
TEST_F(RawReaderTest, KpqSizesFromTheTags)
{
    struct Case
    {
        const char* name;
        const char* extension;
        KpqLayout layout;
        XpResult result;
        XpSize size;
        XpSize raw;
    };
    // Starts from a default layout and applies the change, so a case names just the fields that
    // matter to it. The default carries no size at all, which the "nothing" case relies on.
    auto layout = [](auto change) {
        KpqLayout k;
        change(k);
        return k;
    };
    // Precedence shown by the rows: a known model replaces the tag sizes and is still turned by
    // orientation 6, so 3264 x 2448 becomes 2448 x 3264. The model must match whole, as QCM-R4100
    // keeps its 10 x 20. The maker's pair beats the SubIFD and holds the height first: {2592,
    // 3872} gives 3872 x 2592. A zero in the pair drops it and the SubIFD's 100 x 50 stands.
    // 100000 needs LONG because a SHORT ends at 65535.
    const Case cases[] = {
        {"IFD0 sizes", ".kpq", layout([](KpqLayout& k) { k.width = 3888; k.height = 2592; }), XP_OK, {3888, 2592}, {3888, 2592}},
        {"turned", ".kpq", layout([](KpqLayout& k) { k.width = 3888; k.height = 2592; k.orientation = 6; }), XP_OK, {2592, 3888}, {3888, 2592}},
        {"LONG sizes", ".kpq", layout([](KpqLayout& k) { k.width = 100000; k.height = 20; k.longSizes = true; }), XP_OK, {100000, 20}, {100000, 20}},
        {"model R410", ".kpq", layout([](KpqLayout& k) { k.width = 640; k.height = 480; k.model = "QCM-R410"; k.orientation = 6; }), XP_OK, {2448, 3264}, {3264, 2448}},
        {"model R2", ".kpq", layout([](KpqLayout& k) { k.width = 1; k.height = 1; k.model = "QCM-R2"; }), XP_OK, {3072, 2304}, {3072, 2304}},
        {"other model", ".kpq", layout([](KpqLayout& k) { k.width = 10; k.height = 20; k.model = "QCM-R4100"; }), XP_OK, {10, 20}, {10, 20}},
        {"one SubIFD", ".kpx", layout([](KpqLayout& k) { k.subIfds = {{3872, 2592}}; }), XP_OK, {3872, 2592}, {3872, 2592}},
        {"SubIFD and the maker's pair", ".kpx", layout([](KpqLayout& k) { k.subIfds = {{100, 50}}; k.makerPictureSize = {2592, 3872}; }), XP_OK, {3872, 2592}, {3872, 2592}},
        {"model code 2", ".kpz", layout([](KpqLayout& k) { k.subIfds = {{100, 50}}; k.makerModelCode = 2; }), XP_OK, {3888, 2592}, {3888, 2592}},
        {"model code 256", ".kpz", layout([](KpqLayout& k) { k.subIfds = {{100, 50}}; k.makerModelCode = 256; }), XP_OK, {3872, 2592}, {3872, 2592}},
        {"maker note stays bytes in KPQ files", ".kpq", layout([](KpqLayout& k) { k.subIfds = {{100, 50}}; k.makerModelCode = 2; }), XP_OK, {100, 50}, {100, 50}},
        {"pair with a zero", ".kpx", layout([](KpqLayout& k) { k.subIfds = {{100, 50}}; k.makerPictureSize = {0, 3872}; }), XP_OK, {100, 50}, {100, 50}},
        {"nothing", ".kpq", layout([](KpqLayout&) {}), XP_E_BAD_FORMAT, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XpString path = dir.Write(std::string("f") + c.extension, BuildKpq(c.layout, preview));
        // A new reader per case, so tags or a mode left by the case before cannot supply a size.
        XpImageIoKPQ reader;
        XpSize size;
        XpSize raw;
        EXPECT_EQ(reader.GetImageSize(path, &size), c.result);
        EXPECT_EQ(reader.GetRawImageSize(path, &raw), c.result);
        // On failure just the code is checked; the contents of the size are left open.
        if (c.result == XP_OK) {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(raw, c.raw);
        }
    }
    // Two SubIFDs give no size without the maker's pair.
    XpImageIoKPQ reader;
    XpSize size;
    EXPECT_EQ(reader.GetImageSize(dir.Write("two.kpx", BuildKpqWithTwoSubIfds(10, 20, 30, 40)), &size),
              XP_E_BAD_FORMAT);
}

// The mode starts at 1 and changes when tags are read by path, following the extension without
// regard to case. The tags are the same in each case, so the name alone makes the difference.
TEST_F(RawReaderTest, KpqMakerNoteModeFollowsTheFileType)
{
    KpqLayout k;
    k.width = 10;
    k.height = 10;
    struct Case
    {
        const char* name;
        int mode;
    };
    for (const Case& c : {Case{"a.kpz", 2}, Case{"a.kpx", 2}, Case{"a.kpq", 1}, Case{"a.KPZ", 2}}) {
        XpImageIoKPQ reader;
        EXPECT_EQ(reader.GetMakerNoteMode(), 1);
        EXPECT_TRUE(reader.ReadTags(dir.Write(c.name, BuildKpq(k, preview))));
        EXPECT_EQ(reader.GetMakerNoteMode(), c.mode) << c.name;
    }
}

// The picture is 3:2, so the 640 x 480 preview keeps 640 * 2592 / 3888 = 426.67 rows, rounded down
// to 426. The 54 spare rows go half from the top and half from the bottom, 27 each, which is
// exactly the height of the red bar.
TEST_F(RawReaderTest, KpqPreviewCutToThePictureAspect)
{
    KpqLayout k;
    k.width = 3888;
    k.height = 2592;
    std::vector<uint8_t> file = BuildKpq(k, preview);
    XpMemoryFile stream(file.data(), file.size(), false);
    XpImageIoKPQ reader;

    std::unique_ptr<XpImagePixmap> full(reader.ReadImage(&stream, 0, 1, nullptr, false, false));
    ASSERT_TRUE(full);
    EXPECT_EQ(SizeOf(*full), XpSize(640, 426));
    // The red bar above row 27 is gone.
    EXPECT_LT(PixelAt(*full, 10, 0).r, 160);

    // Scaling works on the cut picture: 426 / 2 = 213, where the whole preview would give 240.
    std::unique_ptr<XpImagePixmap> half(reader.ReadImage(&stream, 0, 2, nullptr, false, false));
    ASSERT_TRUE(half);
    EXPECT_EQ(SizeOf(*half), XpSize(320, 213));

    // The longer side fills the box and the other rounds down: 100 * 426 / 640 = 66.56, so 66. The
    // thumbnail below follows the same rule from 160: 106.5 becomes 106.
    std::unique_ptr<XpImagePixmap> fitted(reader.ReadImageFit(&stream, 0, 100, 100, nullptr, false, false));
    ASSERT_TRUE(fitted);
    EXPECT_EQ(SizeOf(*fitted), XpSize(100, 66));

    std::unique_ptr<XpImagePixmap> thumbnail(reader.ReadThumbnail(&stream, 0));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(SizeOf(*thumbnail), XpSize(160, 106));

    // A divisor of zero or less is refused with a code before it can be used for scaling; the same
    // holds for an empty box in ReadImageFit.
    for (int divisor : {0, -2}) {
        EXPECT_EQ(reader.ReadImage(&stream, 0, divisor, nullptr, false, false), nullptr);
        EXPECT_EQ(reader.GetLastError(), XP_E_BAD_PARAMETER);
    }
    EXPECT_EQ(reader.ReadImageFit(&stream, 0, 0, 100, nullptr, false, false), nullptr);
    EXPECT_EQ(reader.GetLastError(), XP_E_BAD_PARAMETER);

    XpSize previewSize;
    EXPECT_EQ(reader.GetPreviewSize(dir.Write("p.kpq", file), &previewSize), XP_OK);
    EXPECT_EQ(previewSize, XpSize(640, 426));
}

// First part: the last argument of ReadImageFit turns the result upright, while ReadThumbnail and
// GetPreviewSize turn it without being asked. The cut comes out as 640 x 426 in stored terms and
// 426 x 640 upright.
TEST_F(RawReaderTest, KpqOrientationAndPreviewReferences)
{
    KpqLayout turned;
    turned.width = 3888;
    turned.height = 2592;
    turned.orientation = 6;
    std::vector<uint8_t> file = BuildKpq(turned, preview);
    XpMemoryFile stream(file.data(), file.size(), false);
    XpImageIoKPQ reader;
    // The box is larger than the picture, and the result stays 426 x 640: fitting does not
    // enlarge.
    std::unique_ptr<XpImagePixmap> upright(reader.ReadImageFit(&stream, 0, 1000, 1000, nullptr, false, true));
    ASSERT_TRUE(upright);
    EXPECT_EQ(SizeOf(*upright), XpSize(426, 640));
    std::unique_ptr<XpImagePixmap> asStored(reader.ReadImage(&stream, 0, 1, nullptr, false, false));
    ASSERT_TRUE(asStored);
    EXPECT_EQ(SizeOf(*asStored), XpSize(640, 426));
    std::unique_ptr<XpImagePixmap> thumbnail(reader.ReadThumbnail(&stream, 0));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(SizeOf(*thumbnail), XpSize(106, 160));
    XpSize previewSize;
    EXPECT_EQ(reader.GetPreviewSize(dir.Write("t.kpq", file), &previewSize), XP_OK);
    EXPECT_EQ(previewSize, XpSize(426, 640));

    struct Case
    {
        const char* name;
        KpqLayout layout;
        XpResult result;
        bool picture;
    };
    KpqLayout inIfd1 = turned;
    inIfd1.previewInIfd1 = true;
    // An offset of 0 counts as a file without a preview, not as an error: the result is null with
    // XP_OK. Callers must therefore test the pointer as well as the code. A missing tag gives
    // XP_E_MISSING instead.
    KpqLayout zero = turned;
    zero.zeroPreviewOffset = true;
    KpqLayout none = turned;
    none.previewTag = false;
    KpqLayout noSize;
    noSize.previewTag = true;
    const Case cases[] = {
        {"preview offset in IFD1", inIfd1, XP_OK, true},
        {"preview offset 0", zero, XP_OK, false},
        {"no preview offset", none, XP_E_MISSING, false},
        {"no picture size: the preview whole", noSize, XP_OK, true},
    };
    // One reader serves the cases in turn. The last one succeeds right after XP_E_MISSING, so a
    // read must replace the code left by the read before it.
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = BuildKpq(c.layout, preview);
        XpMemoryFile s(bytes.data(), bytes.size(), false);
        std::unique_ptr<XpImagePixmap> picture(reader.ReadImage(&s, 0, 1, nullptr, false, false));
        EXPECT_EQ(bool(picture), c.picture) << c.name;
        EXPECT_EQ(reader.GetLastError(), c.result) << c.name;
    }
}

// Edits by path depend on the extension and, for .kpx, on the software string: one beginning
// "KAMX-K700 v" marks an old file that must not be changed. Both setters have to give the same
// answer.
TEST_F(RawReaderTest, KpqEditsOnlyKpzAndNewerKpx)
{
    KpqLayout k;
    k.width = 100;
    k.height = 50;
    k.orientation = 1;
    KpqLayout old = k;
    old.software = "KAMX-K700 v1.03";
    KpqLayout newer = k;
    newer.software = "KAMX-K7";

    struct Case
    {
        const char* name;
        KpqLayout layout;
        XpResult result;
    };
    const Case cases[] = {
        {"a.kpq", k, XP_E_UNSUPPORTED},
        {"b.kpz", k, XP_OK},
        {"c.kpx", old, XP_E_UNSUPPORTED},
        {"d.kpx", newer, XP_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = BuildKpq(c.layout, preview);
        const XpString path = dir.Write(c.name, before);
        XpImageIoKPQ reader;
        EXPECT_EQ(reader.SetOrientation(path, 1), c.result);
        EXPECT_EQ(reader.SetDateTimeOriginal(path, XpDateTime(2020, 1, 2, 3, 4, 5)), c.result);
        if (c.result != XP_OK) {
            // A refused edit must leave the file byte for byte as it was, including after the
            // second attempt.
            EXPECT_EQ(dir.Read(c.name), before);
            continue;
        }
        XpSize size;
        // Both edits are checked after the second one, so writing the date must not undo the turn.
        EXPECT_EQ(reader.GetImageSize(path, &size), XP_OK);
        EXPECT_EQ(size, XpSize(50, 100)); // one step from 1 along the cycle: a quarter turn
        const XpSharedPtr<XpTiffTagManager> tags = reader.ReadTags(path);
        ASSERT_TRUE(tags && tags->GetExifIFD());
        EXPECT_EQ(std::string(tags->GetExifIFD()->GetAscii(36867, false).GetString()), "2020:01:02 03:04:05");
    }
    XpImageIoKPQ reader;
    // The path has an accepted extension, so the failure comes from the absent file, and the
    // attempt must not create one.
    EXPECT_EQ(reader.SetOrientation(dir.Path("missing.kpz"), 1), XP_E_NOT_FOUND);
    EXPECT_FALSE(FileExistsForTest(dir.Path("missing.kpz")));
    std::vector<uint8_t> bytes = BuildKpq(k, preview);
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    // These bytes are accepted when written as b.kpz; through a stream both setters refuse them.
    EXPECT_EQ(reader.SetOrientation(&stream, 0, 1), XP_E_UNSUPPORTED);
    EXPECT_EQ(reader.SetDateTimeOriginal(&stream, 0, XpDateTime(2020, 1, 2, 3, 4, 5)), XP_E_UNSUPPORTED);
}

// The match covers the eleven characters "KAMX-K700 v", is case-sensitive, and applies to .kpx in
// either case of the extension. "KAMX-K700" alone has nine characters and does not count as old.
TEST_F(RawReaderTest, OldKpxModelNeedsElevenCharacters)
{
    struct Case
    {
        const char* name;
        const char* software;
        bool old;
    };
    const Case cases[] = {
        {"a.kpx", "KAMX-K700 v2.1", true},
        {"b.KPX", "KAMX-K700 v", true},
        {"c.kpx", "KAMX-K700", false},
        {"d.kpx", "kamx-k700 v1", false},
        {"e.kpz", "KAMX-K700 v1", false},
    };
    for (const Case& c : cases) {
        KpqLayout k;
        k.width = 1;
        k.height = 1;
        k.software = c.software;
        EXPECT_EQ(IsOldKpxModel(dir.Write(c.name, BuildKpq(k, preview))), c.old) << c.name;
    }
    // A file that is absent or has no readable tags is reported as not old, so false does not
    // prove that the file can be edited.
    EXPECT_FALSE(IsOldKpxModel(dir.Path("missing.kpx")));
    EXPECT_FALSE(IsOldKpxModel(dir.Write("junk.kpx", {1, 2, 3})));
}

// The size must come out the same in either byte order and wherever the TTW block stands among the
// others. A PRD block of 20 bytes is too short to give one.
TEST_F(RawReaderTest, MrwSizesAndBlocks)
{
    struct Case
    {
        const char* name;
        MrwLayout layout;
        XpResult result;
        XpSize size;
    };
    auto layout = [](auto change) {
        MrwLayout m;
        change(m);
        return m;
    };
    const Case cases[] = {
        {"big-endian", layout([](MrwLayout&) {}), XP_OK, {3008, 2000}},
        {"little-endian", layout([](MrwLayout& m) { m.bigEndian = false; }), XP_OK, {3008, 2000}},
        {"TTW after PRD and another block", layout([](MrwLayout& m) { m.ttwFirst = false; m.otherBlock = true; }), XP_OK, {3008, 2000}},
        {"turned", layout([](MrwLayout& m) { m.orientation = 8; }), XP_OK, {2000, 3008}},
        {"PRD of 20 bytes", layout([](MrwLayout& m) { m.prdSize = 20; }), XP_E_BAD_FORMAT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = BuildMrw(c.layout, preview);
        XpMemoryFile stream(file.data(), file.size(), false);
        XpImageIoMRW reader;
        XpSize size;
        EXPECT_EQ(reader.QueryImageSize(&stream, 0, &size, false), c.result);
        if (c.result == XP_OK) {
            EXPECT_EQ(size, c.size);
            // With true as the last argument the orientation is ignored, so the turned case also
            // gives 3008 x 2000 here.
            EXPECT_EQ(reader.QueryImageSize(&stream, 0, &size, true), XP_OK);
            EXPECT_EQ(size, XpSize(3008, 2000));
        }
    }
    // Without a TTW block there is no TIFF header to seek to, so ReadTags returns null and the
    // maker note mode keeps its starting value of 1.
    MrwLayout noTtw;
    noTtw.withTtw = false;
    std::vector<uint8_t> file = BuildMrw(noTtw, preview);
    XpMemoryFile stream(file.data(), file.size(), false);
    XpImageIoMRW reader;
    EXPECT_EQ(reader.SeekToTiffHeader(&stream, 0), XP_E_MISSING);
    EXPECT_FALSE(reader.ReadTags(&stream, 0));
    EXPECT_EQ(reader.GetMakerNoteMode(), 1);
}

// The preview is cut to 3008 x 2000: 640 * 2000 / 3008 = 425.53, so 425 rows. Without a usable PRD
// size there is no aspect to cut to and the 480 rows remain.
TEST_F(RawReaderTest, MrwPreviewFromTheMakerNote)
{
    struct Case
    {
        const char* name;
        MrwLayout layout;
        XpResult result;
        XpSize size;
    };
    auto layout = [](auto change) {
        MrwLayout m;
        change(m);
        return m;
    };
    // The length 0xFFFFFFF0 is 16 short of 2^32, so adding it to an offset of 16 or more in 32
    // bits wraps to a small number. A bounds check has to reject it without being misled by such a
    // sum.
    const Case cases[] = {
        {"offset and length", layout([](MrwLayout&) {}), XP_OK, {640, 425}},
        {"tag 128", layout([](MrwLayout& m) { m.previewByOffset = false; m.bigEndian = false; }), XP_OK, {640, 425}},
        {"length past the end", layout([](MrwLayout& m) { m.lengthOverride = 0xFFFFFFF0u; }), XP_E_BAD_FORMAT, {}},
        {"maker note without its header", layout([](MrwLayout& m) { m.makerHeader = false; }), XP_E_BAD_FORMAT, {}},
        {"no picture size: the preview whole", layout([](MrwLayout& m) { m.prdSize = 8; }), XP_OK, {640, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = BuildMrw(c.layout, preview);
        XpMemoryFile stream(file.data(), file.size(), false);
        XpImageIoMRW reader;
        std::unique_ptr<XpImagePixmap> picture(reader.ReadImage(&stream, 0, 1, nullptr, false, false));
        EXPECT_EQ(reader.GetLastError(), c.result);
        ASSERT_EQ(bool(picture), c.result == XP_OK);
        if (!picture)
            continue;
        EXPECT_EQ(SizeOf(*picture), c.size);
        std::unique_ptr<XpImagePixmap> thumbnail(reader.ReadThumbnail(&stream, 0));
        ASSERT_TRUE(thumbnail);
        // Unlike the KPQ thumbnail this one is not cut: 160 x 120 is the whole 4:3 preview divided
        // by 4.
        EXPECT_EQ(SizeOf(*thumbnail), XpSize(160, 120));
    }

    MrwLayout turned;
    turned.orientation = 6;
    std::vector<uint8_t> file = BuildMrw(turned, preview);
    XpImageIoMRW reader;
    XpSize size;
    EXPECT_EQ(reader.GetPreviewSize(dir.Write("t.mrw", file), &size), XP_OK);
    // GetPreviewSize reports the whole preview, turned but uncut. ReadImageFit below does cut: 425
    // x 640 fitted into 200 gives 200 * 425 / 640 = 132.8, so 132.
    EXPECT_EQ(size, XpSize(480, 640));
    XpMemoryFile stream(file.data(), file.size(), false);
    std::unique_ptr<XpImagePixmap> fitted(reader.ReadImageFit(&stream, 0, 200, 200, nullptr, false, true));
    ASSERT_TRUE(fitted);
    EXPECT_EQ(SizeOf(*fitted), XpSize(132, 200));
}

// A single reader goes through the damaged inputs one after another, so it must also recover from
// the failures before.
TEST_F(RawReaderTest, DamagedMrwContainers)
{
    const std::vector<uint8_t> good = BuildMrw(MrwLayout{}, preview);
    XpImageIoMRW reader;
    XpSize size;
    // Not a container.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    XpMemoryFile notMrw(tiff.data(), tiff.size(), false);
    EXPECT_EQ(reader.QueryImageSize(&notMrw, 0, &size, true), XP_E_BAD_FORMAT);
    // A block size that points far past the end; a length of 0.
    std::vector<uint8_t> far = good;
    // The block's size field becomes 0xFFFFFFFF, the same in either byte order. The exact error is
    // left open; success is what must not happen.
    far[12] = far[13] = far[14] = far[15] = 0xFF;
    XpMemoryFile farStream(far.data(), far.size(), false);
    EXPECT_NE(reader.QueryImageSize(&farStream, 0, &size, true), XP_OK);
    // The signature is right but the length leaves no room for blocks, so the answer is
    // XP_E_MISSING rather than XP_E_BAD_FORMAT.
    std::vector<uint8_t> empty = {0, 'M', 'R', 'M', 0, 0, 0, 0};
    XpMemoryFile emptyStream(empty.data(), empty.size(), false);
    EXPECT_EQ(reader.QueryImageSize(&emptyStream, 0, &size, true), XP_E_MISSING);
    // Cut anywhere: a code or a picture, never a crash.
    for (size_t keep = 0; keep < good.size(); keep += 97) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(keep));
        XpMemoryFile stream(cut.data(), cut.size(), false);
        std::unique_ptr<XpImagePixmap> picture(reader.ReadThumbnail(&stream, 0));
        // A picture is allowed, since a cut late in the JPEG data may still decode; a null result
        // must come with an error code.
        if (!picture) {
            EXPECT_NE(reader.GetLastError(), XP_OK) << keep;
        }
    }
}

} // namespace
