/*
 * Checks lossless turning at the level of DCT coefficients, without going through the path-based
 * editor. Pictures are made with ImageMagick, turned through open file objects, and compared both
 * with a small model built from two primitive block moves and with jpegtran's output. Further
 * tests cover which sizes, segments, payloads and damaged or excessive inputs are accepted. The
 * table that combines a requested turn with a stored orientation is checked separately by
 * following pixel positions.
 */
#include "media/jpeg/XpJpegLossless.h"

#include "JpegEditTestTools.h"
#include "media/imageio/XpImageIoJpeg.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

using namespace jpegtest;

namespace {

// A component as a grid of blocks, for building the expected results from the
// two primitive moves: mirroring the columns and transposing.
struct Grid
{
    unsigned w = 0, h = 0;
    // Row by row, 64 coefficients per block in natural order, vertical frequency times 8 plus
    // horizontal. In a grid 4 blocks wide, block (1, 2) starts at (1 * 4 + 2) * 64 = 384.
    std::vector<JCOEF> blocks;
    JCOEF* At(unsigned r, unsigned c) { return &blocks[(size_t(r) * w + c) * 64]; }
    const JCOEF* At(unsigned r, unsigned c) const { return &blocks[(size_t(r) * w + c) * 64]; }
};

// Mirrors left to right: block columns swap ends, and inside a block the coefficients of odd
// horizontal frequency change sign, because their cosines are odd about the block's centre. Index
// 9 (row 1, column 1) is negated, while index 8 (row 1, column 0) is kept.
Grid MirrorColumns(const Grid& in)
{
    Grid out = in;
    for (unsigned r = 0; r < in.h; ++r)
        for (unsigned c = 0; c < in.w; ++c)
            for (int k = 0; k < 64; ++k)
                out.At(r, c)[k] = static_cast<JCOEF>((k % 8) % 2 ? -in.At(r, in.w - 1 - c)[k] : in.At(r, in.w - 1 - c)[k]);
    return out;
}

// Exchanges rows and columns twice, once for the blocks in the picture and once for the
// frequencies in each block. Index 1 of the result comes from index 8 of the source block.
Grid Transpose(const Grid& in)
{
    Grid out;
    out.w = in.h;
    out.h = in.w;
    out.blocks.resize(in.blocks.size());
    for (unsigned r = 0; r < out.h; ++r)
        for (unsigned c = 0; c < out.w; ++c)
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    out.At(r, c)[v * 8 + u] = in.At(c, r)[u * 8 + v];
    return out;
}

// Every transform as a sequence of the primitives: flip vertically is
// transpose, mirror, transpose.
Grid Expected(const Grid& g, int transform)
{
    // Reusing the mirror this way keeps the sign rule in a single place: rows become columns, are
    // mirrored, and become rows again.
    const auto flipV = [](const Grid& x) { return Transpose(MirrorColumns(Transpose(x))); };
    // The innermost call happens first. Transform 5 transposes and then mirrors: pixel (x, y) goes
    // to (y, x) and then to (h - 1 - y, x), a quarter turn clockwise. Number 7 flips vertically
    // after the transpose and so turns the other way.
    switch (transform) {
    case 1: return MirrorColumns(g);
    case 2: return flipV(g);
    case 3: return Transpose(g);
    case 4: return flipV(MirrorColumns(Transpose(g)));
    case 5: return MirrorColumns(Transpose(g));
    case 6: return flipV(MirrorColumns(g));
    case 7: return flipV(Transpose(g));
    default: return g;
    }
}

Grid GridOf(const Component& c)
{
    return Grid{c.widthInBlocks, c.heightInBlocks, c.blocks};
}

// A quantisation step belongs to one frequency, so the table must be transposed together with the
// coefficients or they would be scaled wrongly on decoding. For example q[1] moves to t[8].
std::vector<uint16_t> TransposedTable(const std::vector<uint16_t>& q)
{
    std::vector<uint16_t> t(64);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            t[j * 8 + i] = q[i * 8 + j];
    return t;
}

// Maps transform numbers 0 to 7 to jpegtran's options by position; the index is not checked, so
// callers must stay in that range.
const char* JpegtranSwitch(int transform)
{
    static const char* const kSwitches[] = {"", "-flip horizontal", "-flip vertical", "-transpose",
                                            "-transverse", "-rotate 90", "-rotate 180", "-rotate 270"};
    return kSwitches[transform];
}

// Returns the first error. The destination is opened after the source, so a missing source ends
// the call before any output is touched. Both files are closed whether or not the transform
// succeeds, and a failing close counts against the test.
XpResult TransformFile(const std::string& in, const std::string& out, int transform, XpMemoryFile* payload = nullptr)
{
    XpFile source(Wide(in));
    XpFile destination(Wide(out));
    XpResult r = source.Open(XP_FILE_READ);
    if (r != XP_OK)
        return r;
    r = destination.Open(XP_FILE_WRITE);
    if (r != XP_OK)
        return r;
    r = TransformJpeg(payload, &source, &destination, transform);
    EXPECT_EQ(XP_OK, destination.Close());
    EXPECT_EQ(XP_OK, source.Close());
    return r;
}

class JpegLosslessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveTool("convert") || !HaveTool("jpegtran"))
            GTEST_SKIP() << "needs ImageMagick and jpegtran";
    }
    TempDir dir;
};

struct SamplingCase
{
    const char* sampling;
    int width, height;
};

} // namespace

// Each of the seven transforms against the block mapping built from the
// primitives, and against jpegtran: identical coefficients, quantisation
// tables and decoded pixels.
TEST_F(JpegLosslessTest, TransformsMoveCoefficientsExactly)
{
    // Each size is a whole number of MCUs, as a turn requires: 2x1 has MCUs of 16 x 8, so 64 x 40
    // is 4 by 5 of them; 2x2 has 16 x 16 and 48 x 32 is 3 by 2. Width and height differ so that a
    // forgotten exchange is noticed.
    const SamplingCase cases[] = {{"2x1", 64, 40}, {"2x2", 48, 32}, {"1x1", 40, 24}, {"1x2", 32, 48}};
    for (const SamplingCase& sc : cases) {
        const std::string input = dir.File(std::string("in-") + sc.sampling + ".jpg");
        ASSERT_TRUE(MakeJpeg(input, sc.width, sc.height, sc.sampling));
        const Coefficients original = ReadCoefficients(ReadBytes(input));
        ASSERT_TRUE(original.ok);
        for (int t = 1; t <= 7; ++t) {
            SCOPED_TRACE(std::string(sc.sampling) + " transform " + std::to_string(t));
            const std::string mine = dir.File("mine.jpg");
            const std::string theirs = dir.File("theirs.jpg");
            ASSERT_EQ(TransformFile(input, mine, t), XP_OK);
            // The quality of the reference depends on -perfect: jpegtran would otherwise accept a
            // picture it cannot turn completely.
            ASSERT_EQ(Shell(std::string("jpegtran -perfect -copy none ") + JpegtranSwitch(t) + " -outfile '" + theirs +
                            "' '" + input + "'"),
                      0);
            const Coefficients got = ReadCoefficients(ReadBytes(mine));
            const Coefficients ref = ReadCoefficients(ReadBytes(theirs));
            ASSERT_TRUE(got.ok);
            ASSERT_TRUE(ref.ok);
            const bool transposes = JpegTransformTransposes(t);
            EXPECT_EQ(got.width, transposes ? original.height : original.width);
            EXPECT_EQ(got.height, transposes ? original.width : original.height);
            ASSERT_EQ(got.components.size(), original.components.size());
            for (size_t ci = 0; ci < got.components.size(); ++ci) {
                const Component& in = original.components[ci];
                const Component& out = got.components[ci];
                // Turning the picture on its side turns the subsampling too: a 2x1 luma component
                // becomes 1x2.
                EXPECT_EQ(out.h, transposes ? in.v : in.h);
                EXPECT_EQ(out.v, transposes ? in.h : in.v);
                EXPECT_EQ(out.quant, transposes ? TransposedTable(in.quant) : in.quant);
                // The model is independent of libjpeg's own transforms, so the result is held
                // against two references that do not share code with each other.
                const Grid expected = Expected(GridOf(in), t);
                EXPECT_EQ(out.widthInBlocks, expected.w);
                EXPECT_EQ(out.heightInBlocks, expected.h);
                EXPECT_TRUE(out.blocks == expected.blocks);
                EXPECT_TRUE(out.blocks == ref.components[ci].blocks);
                EXPECT_EQ(out.quant, ref.components[ci].quant);
            }
            // Both files go through the same decoder, so equal coefficients and tables must give
            // equal pixels; a difference would point to the headers.
            const Pixels a = DecodePixels(ReadBytes(mine));
            const Pixels b = DecodePixels(ReadBytes(theirs));
            ASSERT_TRUE(a.ok && b.ok);
            EXPECT_EQ(a.width, b.width);
            EXPECT_TRUE(a.rgb == b.rgb);
        }
    }
}

TEST_F(JpegLosslessTest, GreyAndProgressiveSourcesTurn)
{
    const std::string grey = dir.File("grey.jpg");
    const std::string progressive = dir.File("prog.jpg");
    // Grey has a single component and 8 x 8 MCUs, so 40 x 24 is whole; the progressive picture has
    // 16 x 16 MCUs and 48 x 32 is whole as well.
    ASSERT_TRUE(MakeJpeg(grey, 40, 24, "1x1", "-colorspace Gray"));
    ASSERT_TRUE(MakeJpeg(progressive, 48, 32, "2x2", "-interlace JPEG"));
    for (const std::string& input : {grey, progressive}) {
        SCOPED_TRACE(input);
        const std::string mine = dir.File("mine.jpg");
        const std::string theirs = dir.File("theirs.jpg");
        ASSERT_EQ(TransformFile(input, mine, 5), XP_OK);
        ASSERT_EQ(Shell("jpegtran -perfect -copy none -rotate 90 -outfile '" + theirs + "' '" + input + "'"), 0);
        // Coefficients are compared and not file bytes, so the way either program codes its scans
        // does not matter.
        const Coefficients got = ReadCoefficients(ReadBytes(mine));
        const Coefficients ref = ReadCoefficients(ReadBytes(theirs));
        ASSERT_TRUE(got.ok && ref.ok);
        ASSERT_EQ(got.components.size(), ref.components.size());
        for (size_t ci = 0; ci < got.components.size(); ++ci)
            EXPECT_TRUE(got.components[ci].blocks == ref.components[ci].blocks);
    }
}

// Only whole MCUs are moved: 4:2:2 has 16 x 8 MCUs.
TEST_F(JpegLosslessTest, PicturesOfPartialMcusAreRefused)
{
    // 4000 = 250 * 16 and 3000 = 375 * 8 are whole, 4001 leaves one column and 3004 leaves four
    // rows. Transform 0 moves nothing, so 4001 is accepted there. The last row is refused even
    // though a horizontal flip would leave the rows in place: both directions must be whole for
    // every turn tested here.
    struct Case
    {
        int width, height, transform;
        XpResult expected;
    } const cases[] = {
        {4000, 3000, 5, XP_OK},
        {4001, 3000, 5, XP_E_UNSUPPORTED},
        {4000, 3000, 0, XP_OK},
        {4001, 3000, 0, XP_OK},
        {4000, 3004, 1, XP_E_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " t" + std::to_string(c.transform));
        const std::string input = dir.File("big.jpg");
        ASSERT_EQ(Shell("convert -size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                        " gradient:red-blue -sampling-factor 2x1 -quality 80 '" + input + "'"),
                  0);
        const std::string output = dir.File("out.jpg");
        EXPECT_EQ(TransformFile(input, output, c.transform), c.expected);
        // A refused picture has no result to read.
        if (c.expected != XP_OK)
            continue;
        const Coefficients got = ReadCoefficients(ReadBytes(output));
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.width, c.transform == 5 ? unsigned(c.height) : unsigned(c.width));
    }
}

// The new APP1 follows SOI directly; the source's other APPn and COM
// segments follow in file order, its APP1 segments are left out.  Without a
// payload everything is copied.
TEST_F(JpegLosslessTest, NewExifSegmentComesFirstAndOthersFollowInOrder)
{
    if (!HaveTool("exiftool"))
        GTEST_SKIP() << "needs exiftool";
    const std::string input = dir.File("markers.jpg");
    ASSERT_TRUE(MakeJpeg(input, 32, 16, "2x1"));
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -Make=Old -XMP:Title=Here -IPTC:Keywords=k -Comment=note '" +
                    input + "'"),
              0);
    const std::vector<Segment> before = ListSegments(ReadBytes(input));
    std::vector<int> kept;
    for (const Segment& s : before)
        if (s.marker == 0xFE || (s.marker >= 0xE0 && s.marker <= 0xEF && s.marker != 0xE1))
            kept.push_back(s.marker);
    // Pins the fixture: JFIF, the Photoshop segment that carries IPTC, and the comment. EXIF and
    // XMP both travel in APP1 and are left out of this list.
    ASSERT_EQ(kept, (std::vector<int>{0xE0, 0xED, 0xFE}));

    // The smallest block that looks like EXIF: the identifier, a little-endian TIFF header
    // pointing to offset 8, and a directory there with no entries and no successor.
    const uint8_t payloadBytes[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    XpMemoryFile payload;
    uint64_t done = 0;
    ASSERT_EQ(payload.Write(payloadBytes, sizeof(payloadBytes), &done), XP_OK);
    const std::string output = dir.File("out.jpg");
    ASSERT_EQ(TransformFile(input, output, 6, &payload), XP_OK);
    // The transform empties the payload it was given, so a caller that needs it again has to write
    // it again.
    EXPECT_EQ(payload.GetSize(), 0);

    const std::vector<uint8_t> bytes = ReadBytes(output);
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0xE1);
    EXPECT_EQ(std::memcmp(&bytes[6], payloadBytes, sizeof(payloadBytes)), 0);
    EXPECT_EQ(bytes[12], 'I');
    std::vector<int> after;
    int app1 = 0;
    for (const Segment& s : ListSegments(bytes)) {
        if (s.marker == 0xE1) {
            ++app1;
            continue;
        }
        if (s.marker == 0xFE || (s.marker >= 0xE0 && s.marker <= 0xEF))
            after.push_back(s.marker);
    }
    // The source had APP1 segments for EXIF and XMP; exactly one may remain, the new one.
    EXPECT_EQ(app1, 1);
    EXPECT_EQ(after, kept);

    // No payload: the old EXIF segment is carried over unchanged.
    const std::string copy = dir.File("copy.jpg");
    ASSERT_EQ(TransformFile(input, copy, 0), XP_OK);
    const std::vector<Segment> copied = ListSegments(ReadBytes(copy));
    bool foundOld = false;
    // The source holds more than one APP1, so the EXIF segment is picked by its identifier and
    // then looked for with identical content in the copy.
    for (const Segment& s : before)
        if (s.marker == 0xE1 && std::memcmp(s.data.data(), "Exif", 4) == 0)
            for (const Segment& c : copied)
                foundOld = foundOld || (c.marker == 0xE1 && c.data == s.data);
    EXPECT_TRUE(foundOld);
}

TEST_F(JpegLosslessTest, PayloadsAboveOneSegmentAreRefused)
{
    const std::string input = dir.File("in.jpg");
    ASSERT_TRUE(MakeJpeg(input, 16, 8, "2x1"));
    // The two-byte length field counts itself, so a segment carries at most 65535 - 2 = 65533
    // bytes. The sizes test the limit, one above it and one far above it.
    for (uint64_t size : {uint64_t(65533), uint64_t(65534), uint64_t(70000)}) {
        // Created anew in every round, since a successful transform leaves it empty.
        XpMemoryFile payload;
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), "Exif", 4);
        uint64_t done = 0;
        ASSERT_EQ(payload.Write(bytes.data(), bytes.size(), &done), XP_OK);
        EXPECT_EQ(TransformFile(input, dir.File("out.jpg"), 1, &payload), size <= 65533 ? XP_OK : XP_E_CODEC) << size;
    }
}

// A source whose picture data is cut short is not turned into a complete
// looking copy: the edit fails.
TEST_F(JpegLosslessTest, DamagedSourcesFail)
{
    const std::string input = dir.File("in.jpg");
    // 64 x 64 is whole at 4:2:0, so none of the failures below can come from partial MCUs.
    ASSERT_TRUE(MakeJpeg(input, 64, 64, "2x2"));
    const std::vector<uint8_t> whole = ReadBytes(input);
    // The rows fail at different stages: in the picture data, at the first bytes, at the marker
    // after SOI, and at the end of the picture. The file of 20 bytes simply stops among the
    // headers and has its own result code, XP_E_END_OF_DATA.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        XpResult expected;
    } const cases[] = {
        {"cut", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() * 2 / 3)), XP_E_BAD_FORMAT},
        {"not jpeg", {'G', 'I', 'F', '8', '9', 'a'}, XP_E_BAD_FORMAT},
        {"bad marker", {0xFF, 0xD8, 0x00, 0x00}, XP_E_BAD_FORMAT},
        {"header only", std::vector<uint8_t>(whole.begin(), whole.begin() + 20), XP_E_END_OF_DATA},
        {"no picture", {0xFF, 0xD8, 0xFF, 0xD9}, XP_E_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("damaged.jpg");
        WriteBytes(path, c.bytes);
        EXPECT_EQ(TransformFile(path, dir.File("out.jpg"), 5), c.expected);
    }
    // Only the failure itself is asked for, as the code comes from opening the file and not from
    // the transform.
    EXPECT_EQ(TransformFile(dir.File("missing.jpg"), dir.File("out.jpg"), 5) == XP_OK, false);
}

// A progressive file whose last scan is repeated: each scan is a pass over
// the whole picture, so thousands of them, a few bytes each, would keep the
// edit busy for hours on a large picture.  The reader and the edit refuse
// more scans than any camera writes, and take a handful of extra ones.
TEST_F(JpegLosslessTest, FilesWithThousandsOfScansAreRefused)
{
    const std::string input = dir.File("prog.jpg");
    ASSERT_TRUE(MakeJpeg(input, 48, 32, "2x2", "-interlace JPEG"));
    const std::vector<uint8_t> whole = ReadBytes(input);
    ASSERT_GT(whole.size(), 4u);
    // Starts at the two bytes of EOI and walks back to the last SOS marker, FF DA. The bytes of
    // coded data cannot imitate it, because there an FF is followed by 00 or a restart marker.
    size_t lastScan = whole.size() - 2;
    while (lastScan > 0 && !(whole[lastScan] == 0xFF && whole[lastScan + 1] == 0xDA))
        --lastScan;
    ASSERT_GT(lastScan, 0u);
    const std::vector<uint8_t> scan(whole.begin() + long(lastScan), whole.end() - 2);
    for (const int repeats : {10, 3000}) {
        SCOPED_TRACE(repeats);
        // EOI is taken off, the copies of the last scan are appended and EOI is put back, so the
        // file stays well formed apart from its number of scans.
        std::vector<uint8_t> bytes(whole.begin(), whole.end() - 2);
        for (int i = 0; i < repeats; ++i)
            bytes.insert(bytes.end(), scan.begin(), scan.end());
        bytes.push_back(0xFF);
        bytes.push_back(0xD9);
        const std::string path = dir.File("scans.jpg");
        WriteBytes(path, bytes);
        // The 100 just separates the two values in the loop; the real limit lies somewhere between
        // them and is not fixed by this test.
        const XpResult expected = repeats < 100 ? XP_OK : XP_E_BAD_FORMAT;
        EXPECT_EQ(TransformFile(path, dir.File("out.jpg"), 5), expected);

        // The reader gets the same bytes as the edit and must come to the same verdict, giving no
        // picture where the edit gives an error.
        XpMemoryFile stream(bytes.data(), bytes.size(), false);
        XpImageIoJpeg reader;
        std::unique_ptr<XpImagePixmap> picture(reader.ReadImage(&stream, 0, 1, nullptr, false, false));
        EXPECT_EQ(picture != nullptr, expected == XP_OK);
    }
}

TEST(JpegOrientationTable, CombinesRequestWithStoredOrientation)
{
    // Examples: Orientation 6 with no request turns by 90 degrees; 8 with a
    // quarter turn clockwise needs no turn.
    EXPECT_EQ(JpegTransformForOrientation(0, 6), 5);
    // Orientation 8 needs 270 degrees to stand upright; the requested 90 complete the circle.
    EXPECT_EQ(JpegTransformForOrientation(5, 8), 0);
    EXPECT_EQ(JpegTransformForOrientation(0, 1), 0);
    // Values outside 1 to 8 count as upright, so the request comes back unchanged.
    EXPECT_EQ(JpegTransformForOrientation(3, 9), 3);
    EXPECT_EQ(JpegTransformForOrientation(3, 0), 3);

    // Every entry is "make upright, then apply the request", checked on the
    // pixel positions of a 3 x 2 picture.
    using Point = std::array<int, 2>;
    const int w = 3, h = 2;
    // Where pixel (x, y) of a w x h picture lands under transform t.
    const auto move = [](int t, Point p, int pw, int ph) -> std::array<int, 4> {
        // The result carries the new position and the new picture size, because after a quarter
        // turn the next move has to work with exchanged sides.
        const int x = p[0], y = p[1];
        switch (t) {
        case 1: return {pw - 1 - x, y, pw, ph};
        case 2: return {x, ph - 1 - y, pw, ph};
        case 3: return {y, x, ph, pw};
        case 4: return {ph - 1 - y, pw - 1 - x, ph, pw};
        case 5: return {ph - 1 - y, x, ph, pw};
        case 6: return {pw - 1 - x, ph - 1 - y, pw, ph};
        case 7: return {y, pw - 1 - x, ph, pw};
        default: return {x, y, pw, ph};
        }
    };
    // The transform that makes a picture stored with orientation o upright.
    const int upright[9] = {0, 0, 1, 6, 2, 3, 5, 4, 7};
    // Goes through all 64 pairs of request and orientation, and for each pair through the six
    // pixels.
    for (int t = 0; t < 8; ++t) {
        for (int o = 1; o <= 8; ++o) {
            const int combined = JpegTransformForOrientation(t, o);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // Example with t = 5 and o = 6: pixel (0, 0) of the 3 x 2 picture first goes
                    // to (1, 0) in 2 x 3, then to (2, 1) in 3 x 2. The direct way gives the same
                    // with transform 6, a half turn.
                    const auto a = move(upright[o], {x, y}, w, h);
                    const auto viaTwo = move(t, {a[0], a[1]}, a[2], a[3]);
                    const auto direct = move(combined, {x, y}, w, h);
                    EXPECT_EQ(viaTwo, direct) << "t=" << t << " o=" << o;
                }
            }
        }
    }
}
