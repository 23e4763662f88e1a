/*
 * Runs JPEG edits on real files in a temporary directory and checks the results with outside tools
 * and a separate reader. Source pictures are made as plain JPEGs, tagged by exiftool or given a
 * hand-built TIFF block, passed to the editor, then read back as coefficients, raw bytes or tags.
 * For turns, jpegtran supplies the reference coefficients. Edits that must fail are judged by
 * their result code and by what stays on disk: an unchanged source, no output and no temporary
 * file. The last test needs no files and works on a tag tree in memory.
 */
#include "media/jpeg/XpJpegLossless.h"

#include "JpegEditTestTools.h"
#include "media/exif/XpGPSInfo.h"
#include "media/imageio/XpImageIoJpeg.h"
#include "media/jpeg/XpJpegWriter.h"
#include "media/support/TiffBlockBuilder.h"
#include "media/tiff/XpTiffTagManager.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/stat.h>

using namespace jpegtest;

namespace {

struct Editor
{
    // The object that performs the edits. TagsOf reads through a separate default-constructed
    // object, so its checks do not lean on state an edit may have left in this one.
    XpImageIoJpeg io{70, XpStringT<wchar_t>(L"Lumaroo Test")};
};

// Returns a clone owned by the caller, because the reader, the file and the shared pointer all end
// with this function. The result is null when the file does not open or has no tags, so callers
// assert on it before use.
std::unique_ptr<XpTiffTagManager> TagsOf(const std::string& path)
{
    XpImageIoJpeg reader;
    XpFile file(Wide(path));
    if (file.Open(XP_FILE_READ) != XP_OK)
        return nullptr;
    XpSharedPtr<XpTiffTagManager> tags = reader.ReadTags(&file, 0);
    return tags ? std::unique_ptr<XpTiffTagManager>(tags->Clone()) : nullptr;
}

// Coefficients of `a` equal those of `b` turned by jpegtran's transform.
bool SameAsJpegtran(const std::string& input, const std::string& output, const char* jpegtranSwitch,
                    const TempDir& dir)
{
    // The reference always has this one name, so a later call in the same test replaces it.
    const std::string ref = dir.File("ref.jpg");
    // With -perfect jpegtran fails instead of leaving edge blocks unturned, so a picture of
    // partial MCUs makes this function return false. An empty switch asks for a plain copy, which
    // is the reference when no turn is expected. Metadata is dropped with -copy none because only
    // coefficients are compared.
    if (Shell(std::string("jpegtran -perfect -copy none ") + jpegtranSwitch + " -outfile '" + ref + "' '" + input +
              "'") != 0)
        return false;
    const Coefficients a = ReadCoefficients(ReadBytes(output));
    const Coefficients b = ReadCoefficients(ReadBytes(ref));
    if (!a.ok || !b.ok || a.components.size() != b.components.size() || a.width != b.width)
        return false;
    // Comparing quantised coefficients rather than pixels proves that nothing was decoded and
    // compressed again: one changed value in one block is enough to fail.
    for (size_t i = 0; i < a.components.size(); ++i)
        if (a.components[i].blocks != b.components[i].blocks)
            return false;
    return true;
}

class JpegEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the tests need not look
        // for these three tools themselves.
        if (!HaveTool("convert") || !HaveTool("jpegtran") || !HaveTool("exiftool"))
            GTEST_SKIP() << "needs ImageMagick, jpegtran and exiftool";
    }

    // A 64 x 48 4:2:2 photo with EXIF: orientation, pixel sizes, a thumbnail.
    std::string MakePhoto(const std::string& name, int orientation)
    {
        // The tagged size of 4000 x 3000 differs on purpose from the real 64 x 48: a test can then
        // tell exchanged tag values from values recomputed from the picture. Picture and thumbnail
        // are both wider than high, so a quarter turn shows in either.
        const std::string path = dir.File(name);
        const std::string thumb = dir.File("thumb-src.jpg");
        // EXPECT is used here since the ASSERT macros return without a value and so cannot stand
        // in a function returning a string.
        EXPECT_TRUE(MakeJpeg(path, 64, 48, "2x1"));
        EXPECT_TRUE(MakeJpeg(thumb, 160, 120, "2x1"));
        // The # after Orientation makes exiftool take the number itself instead of a description.
        // The thumbnail argument is quoted because the shell would read its < as a redirection.
        EXPECT_EQ(Shell("exiftool -q -overwrite_original -Make=Maker -Orientation#=" + std::to_string(orientation) +
                        " -ExifIFD:ExifImageWidth=4000 -ExifIFD:ExifImageHeight=3000 '-ThumbnailImage<=" + thumb +
                        "' '" + path + "'"),
                  0);
        return path;
    }

    TempDir dir;
};

} // namespace

// The orientation decides the turn when asked to; it ends as 1; quarter
// turns exchange the pixel sizes; the new EXIF segment comes first.
TEST_F(JpegEditTest, TransformWithExifFollowsOrientationTable)
{
    // The rows cover a stored orientation alone (6 gives a quarter turn, 3 a half turn), one that
    // cancels the request (8 needs 270 degrees, the request adds 90, together none), one that is
    // ignored because honour is false, and a request on an upright picture.
    struct Case
    {
        int orientation, transform;
        bool honour;
        const char* jpegtranSwitch; // of the transform applied
        // True when the applied transform swaps width and height. It follows the combined turn and
        // not the request: the row {8, 5} asks for a quarter turn but exchanges nothing.
        bool exchanged;
    } const cases[] = {
        {6, 0, true, "-rotate 90", true},
        {8, 5, true, "", false},
        {6, 5, false, "-rotate 90", true},
        {1, 1, true, "-flip horizontal", false},
        {3, 0, true, "-rotate 180", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("o=" + std::to_string(c.orientation) + " t=" + std::to_string(c.transform));
        const std::string input = MakePhoto("in.jpg", c.orientation);
        const std::string output = dir.File("out.jpg");
        // The path form refuses an existing destination with XP_E_EXISTS, so the output of the
        // previous round has to go first.
        std::remove(output.c_str());
        Editor e;
        ASSERT_EQ(e.io.TransformJpegFile(Wide(input), Wide(output), c.transform, c.honour), XP_OK);
        EXPECT_TRUE(SameAsJpegtran(input, output, c.jpegtranSwitch, dir));
        const std::vector<uint8_t> bytes = ReadBytes(output);
        // The checks below read up to byte 12: two bytes of SOI, two of marker, two of length, six
        // of the Exif identifier, then the TIFF header with its two byte-order letters, 14 bytes
        // in all.
        ASSERT_GT(bytes.size(), 14u);
        EXPECT_EQ(bytes[3], 0xE1);
        EXPECT_EQ(std::memcmp(&bytes[6], "Exif\0\0", 6), 0);
        EXPECT_TRUE(bytes[12] == 'I' || bytes[12] == 'M');
        std::unique_ptr<XpTiffTagManager> tags = TagsOf(output);
        ASSERT_TRUE(tags);
        // Tag 274 is Orientation. It must end as 1 even where honour is false, since the picture
        // would otherwise be turned a second time by a viewer.
        EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false, 0), 1);
        int width = 0, height = 0;
        // Tags 40962 and 40963 are the EXIF pixel width and height; the helper accepts them stored
        // as SHORT or LONG.
        EXPECT_EQ(GetIfdShortOrLong(tags->GetExifIFD(), 40962, &width, false), XP_OK);
        EXPECT_EQ(GetIfdShortOrLong(tags->GetExifIFD(), 40963, &height, false), XP_OK);
        EXPECT_EQ(width, c.exchanged ? 3000 : 4000);
        EXPECT_EQ(height, c.exchanged ? 4000 : 3000);
        XpImageIoJpeg reader;
        XpFile file(Wide(output));
        ASSERT_EQ(file.Open(XP_FILE_READ), XP_OK);
        std::unique_ptr<XpImagePixmap> thumb(reader.ReadThumbnail(&file, 0));
        ASSERT_TRUE(thumb);
        // Upright like the picture when the stored orientation was honoured.
        if (c.honour) {
            // The source thumbnail is 160 x 120. For orientation 6 it must come out higher than
            // wide, for orientation 3 it stays wider than high.
            EXPECT_EQ(thumb->Width() > thumb->Height(), !c.exchanged);
        }
    }
}

// A source without IFD1 gets none, even when a thumbnail could be made from
// its Photoshop segment; one with IFD1 keeps it with the new thumbnail.
TEST_F(JpegEditTest, TransformAddsNoThumbnailDirectoryWhereThereWasNone)
{
    const std::string input = dir.File("in.jpg");
    const std::string thumb = dir.File("t.jpg");
    ASSERT_TRUE(MakeJpeg(input, 64, 48, "2x1"));
    ASSERT_TRUE(MakeJpeg(thumb, 160, 120, "2x1"));
    // This thumbnail goes into the Photoshop segment and not into IFD1, which gives the edit a
    // thumbnail source while the EXIF tree has no directory for one.
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -Make=Maker -Orientation#=6 '-PhotoshopThumbnail<=" + thumb +
                    "' '" + input + "'"),
              0);
    std::unique_ptr<XpTiffTagManager> before = TagsOf(input);
    ASSERT_TRUE(before);
    // Guards the fixture: if exiftool had created IFD1, the first round would prove nothing.
    ASSERT_EQ(before->GetIFD(1), nullptr);
    Editor e;
    for (bool withIfd1 : {false, true}) {
        SCOPED_TRACE(withIfd1 ? "with IFD1" : "without IFD1");
        const std::string source = withIfd1 ? MakePhoto("photo.jpg", 6) : input;
        const std::string output = dir.File("out.jpg");
        std::remove(output.c_str());
        // The stored orientation is 6 in both sources, but honour is false, so just the requested
        // transform 5 is applied and the reference is a single turn by 90 degrees.
        ASSERT_EQ(e.io.TransformJpegFile(Wide(source), Wide(output), 5, false), XP_OK);
        EXPECT_TRUE(SameAsJpegtran(source, output, "-rotate 90", dir));
        std::unique_ptr<XpTiffTagManager> tags = TagsOf(output);
        ASSERT_TRUE(tags);
        EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false, 0), 1);
        EXPECT_EQ(tags->GetIFD(1) != nullptr, withIfd1);
        if (withIfd1) {
            // Tag 514 is the byte length of the thumbnail JPEG, so a directory kept without its
            // picture would fail here.
            EXPECT_GT(tags->GetIFD(1)->GetLong(514, false, 0), 0u);
        }
    }
}

// Covers two refusals with different duties: a destination that existed before must keep its
// content, while one that the edit created itself must be gone afterwards.
TEST_F(JpegEditTest, PathFormsRefuseExistingDestinationsAndCleanUp)
{
    const std::string input = MakePhoto("in.jpg", 1);
    const std::vector<uint8_t> original = ReadBytes(input);
    Editor e;
    const std::string taken = dir.File("taken.jpg");
    WriteBytes(taken, {'x'});
    EXPECT_EQ(e.io.TransformJpegFile(Wide(input), Wide(taken), 5, false), XP_E_EXISTS);
    EXPECT_EQ(ReadBytes(taken), (std::vector<uint8_t>{'x'}));

    // A picture of partial MCUs: refused, the destination is removed.
    const std::string odd = dir.File("odd.jpg");
    // At 4:2:2 an MCU is 16 pixels wide and 65 = 4 * 16 + 1, so one column is left over and a turn
    // cannot move whole MCUs.
    ASSERT_TRUE(MakeJpeg(odd, 65, 48, "2x1"));
    // The Make tag gives the picture an EXIF block, so the refusal is tested on the path that also
    // rewrites tags.
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -Make=Maker '" + odd + "'"), 0);
    const std::string out = dir.File("out.jpg");
    EXPECT_EQ(e.io.TransformJpegFile(Wide(odd), Wide(out), 5, false), XP_E_UNSUPPORTED);
    EXPECT_FALSE(FileExists(Wide(out)));
    EXPECT_EQ(ReadBytes(input), original);
}

TEST_F(JpegEditTest, ImageUniqueIdIsThirtyTwoHexDigits)
{
    const std::string input = MakePhoto("in.jpg", 1);
    Editor e;
    // The second word is 1 so that its digits are nearly all leading zeros: formatting without
    // padding to 16 digits would give a shorter string and fail.
    const uint64_t id[2] = {0x0123456789abcdefull, 1};
    ASSERT_EQ(e.io.SetImageUniqueIdInPlace(Wide(input), id), XP_OK);
    std::unique_ptr<XpTiffTagManager> tags = TagsOf(input);
    ASSERT_TRUE(tags);
    const XpTiffTagDataBase* entry = tags->GetExifIFD()->FindTag(42016, false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), 2);
    // ASCII values count their terminating zero: 32 digits plus one.
    EXPECT_EQ(entry->GetCount(), 33u);
    EXPECT_EQ(std::string(static_cast<const char*>(entry->GetData())), "0123456789abcdef0000000000000001");
    uint64_t back[2] = {};
    // Reading the text back into two words checks that the parser and the writer agree on word
    // order, high-order digit first.
    EXPECT_EQ(e.io.GetImageUniqueId(Wide(input), back), XP_OK);
    EXPECT_EQ(back[0], id[0]);
    EXPECT_EQ(back[1], id[1]);
    // The thumbnail is carried over.
    XpFile file(Wide(input));
    ASSERT_EQ(file.Open(XP_FILE_READ), XP_OK);
    std::unique_ptr<XpImagePixmap> thumb(e.io.ReadThumbnail(&file, 0));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->Width(), 160);
}

// GPS written in place through a free "-n" name, read back, then removed.
TEST_F(JpegEditTest, GpsInPlaceThroughFreeTemporaryName)
{
    const std::string input = MakePhoto("a.jpg", 1);
    // Mode 0604 is not what a new file gets under the common umask of 022 (0644), so finding it
    // again after the edit shows that the permissions were carried over.
    ASSERT_EQ(chmod(input.c_str(), 0604), 0);
    // Occupies the first temporary name. The edit has to step over it and must neither overwrite
    // nor delete it.
    WriteBytes(dir.File("a.jpg-0"), {'k', 'e', 'e', 'p'});
    Editor e;
    XpGPSInfo gps;
    gps.latitudeRef.value = 'N';
    gps.latitudeRef.SetValid(true);
    gps.latitude.numerators[0] = 35;
    gps.latitude.denominators[0] = 1;
    gps.latitude.numerators[1] = 39;
    gps.latitude.denominators[1] = 1;
    // Seconds are stored as 3000/100, that is 30.00, so the position is 35 degrees 39 minutes 30
    // seconds. The unreduced fraction also shows whether the rational comes back as written.
    gps.latitude.numerators[2] = 3000;
    gps.latitude.denominators[2] = 100;
    gps.latitude.SetValid(true);
    ASSERT_EQ(e.io.SetGpsInfoInPlace(Wide(input), gps, true), XP_OK);
    EXPECT_EQ(ReadBytes(dir.File("a.jpg-0")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // The name after the occupied one must not be left behind once the edit is done.
    EXPECT_FALSE(FileExists(Wide(dir.File("a.jpg-1"))));
    struct stat st
    {};
    ASSERT_EQ(stat(input.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);

    XpGPSInfo back;
    ASSERT_EQ(e.io.GetGpsInfo(Wide(input), back), XP_OK);
    EXPECT_TRUE(back.latitude.IsValid());
    EXPECT_EQ(back.latitude.numerators[2], 3000u);
    EXPECT_EQ(back.latitudeRef.value, 'N');
    // The status of a pipeline is that of its last command, and grep returns 1 when it finds no
    // match. Expecting 1 therefore means that exiftool's validation printed no line with Error.
    EXPECT_EQ(Shell("exiftool -q -validate -error '" + input + "' | grep -q Error"), 1);

    const int64_t size = int64_t(ReadBytes(input).size());
    // Removal keeps the file length, yet a later read must report the GPS data as missing.
    ASSERT_EQ(e.io.RemoveGpsInfo(Wide(input)), XP_OK);
    EXPECT_EQ(int64_t(ReadBytes(input).size()), size);
    EXPECT_EQ(e.io.GetGpsInfo(Wide(input), back), XP_E_MISSING);

    const std::string missing = dir.File("missing.jpg");
    // A source that does not exist must fail without being created, and without leaving a
    // temporary file next to it.
    EXPECT_NE(e.io.RemoveGpsInfo(Wide(missing)), XP_OK);
    EXPECT_NE(e.io.SetGpsInfoInPlace(Wide(missing), gps, true), XP_OK);
    EXPECT_FALSE(FileExists(Wide(missing)));
    EXPECT_FALSE(FileExists(Wide(missing + "-0")));
}

// Tag edits on a picture without EXIF report XP_E_MISSING and write nothing, whereas a turn still
// works, since it does not need tags.
TEST_F(JpegEditTest, FilesWithoutExifAreLeftAlone)
{
    const std::string input = dir.File("plain.jpg");
    ASSERT_TRUE(MakeJpeg(input, 32, 16, "2x1"));
    const std::vector<uint8_t> original = ReadBytes(input);
    Editor e;
    XpGPSInfo gps;
    XpMemoryFile destination;
    XpFile source(Wide(input));
    ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
    EXPECT_EQ(e.io.SetGpsInfo(&source, &destination, gps, false), XP_E_MISSING);
    EXPECT_EQ(destination.GetSize(), 0);
    // Closed before the in-place edit below works on the same path.
    EXPECT_EQ(XP_OK, source.Close());
    const uint64_t id[2] = {1, 2};
    EXPECT_EQ(e.io.SetImageUniqueIdInPlace(Wide(input), id), XP_E_MISSING);
    EXPECT_EQ(ReadBytes(input), original);
    EXPECT_FALSE(FileExists(Wide(input + "-0")));

    // Without EXIF a turn copies every segment as it stands.
    const std::string out = dir.File("out.jpg");
    // Honour is true, but there is no orientation to read, so the requested half turn is applied
    // unchanged.
    ASSERT_EQ(e.io.TransformJpegFile(Wide(input), Wide(out), 6, true), XP_OK);
    EXPECT_TRUE(SameAsJpegtran(input, out, "-rotate 180", dir));
}

// A maker-note preview behind the EXIF segment moves behind the new file, at
// a multiple of 4096, and entry 136 follows it.
TEST_F(JpegEditTest, MakerNotePreviewMovesBehindTheNewFile)
{
    using testing_tiff::TiffBlockBuilder;
    const std::string plain = dir.File("plain.jpg");
    ASSERT_TRUE(MakeJpeg(plain, 64, 48, "2x1"));
    // Preview offsets count from the TIFF header, which starts at byte 12 of the file, so the
    // preview begins at file byte 70012. That is beyond the reach of one segment, whose length
    // field ends at 65535.
    const uint32_t previewOffset = 70000;
    // One MiB is 256 * 4096, so a preview that starts on a multiple of 4096 also ends on one; the
    // size check further down relies on this.
    const uint32_t previewLength = 1 << 20;
    TiffBlockBuilder b;
    const int ifd0 = b.AddDirectory();
    const int exif = b.AddDirectory();
    const int maker = b.AddDirectory(true, 0);
    const int sub = b.AddDirectory();
    b.Ascii(ifd0, 271, "Maker");
    b.Short(ifd0, 274, 1);
    // The chain of directories is IFD0, EXIF, maker note, sub-directory. The preview entries 136
    // (offset) and 137 (length) sit in the last one.
    b.Pointer(ifd0, 34665, exif);
    b.MakerNote(exif, maker);
    b.Pointer(maker, 45096, sub);
    b.Long(sub, 136, previewOffset);
    b.Long(sub, 137, previewLength);
    std::vector<uint8_t> block = b.Build();
    XpMemoryFile payload;
    uint64_t done = 0;
    ASSERT_EQ(payload.Write("Exif\0\0", 6, &done), XP_OK);
    ASSERT_EQ(payload.Write(block.data(), block.size(), &done), XP_OK);
    const std::string input = dir.File("maker.jpg");
    {
        // The inner scope ends the lifetime of both files before the result is read back by path.
        XpFile src(Wide(plain)), dst(Wide(input));
        ASSERT_EQ(src.Open(XP_FILE_READ), XP_OK);
        ASSERT_EQ(dst.Open(XP_FILE_WRITE), XP_OK);
        // Transform 0 with a payload moves no blocks and just places the built EXIF segment in
        // front of the picture.
        ASSERT_EQ(TransformJpeg(&payload, &src, &dst, 0), XP_OK);
    }
    std::vector<uint8_t> bytes = ReadBytes(input);
    // The picture has to end before the preview position, as the resize below must pad the file
    // and not cut it.
    ASSERT_LT(bytes.size(), 12u + previewOffset);
    bytes.resize(12 + previewOffset, 0);
    // The bytes run through 5, 18, 31 and so on modulo 256 and repeat after 256 steps, so a
    // preview copied from a place a few bytes off does not match.
    for (uint32_t i = 0; i < previewLength; ++i)
        bytes.push_back(uint8_t(i * 13 + 5));
    WriteBytes(input, bytes);
    Editor e;
    XpImageIoJpeg reader;
    {
        XpFile probe(Wide(input));
        ASSERT_EQ(probe.Open(XP_FILE_READ), XP_OK);
        XpSharedPtr<XpTiffTagManager> tags = reader.ReadTags(&probe, 0);
        ASSERT_TRUE(tags);
        // Without this the later checks could fail for a fixture the reader does not understand,
        // not for a wrong edit.
        ASSERT_NE(tags->GetMakerNoteSubIFD(), nullptr) << "the fixture's maker note is read as a directory";
    }

    const std::string output = dir.File("out.jpg");
    ASSERT_EQ(e.io.TransformJpegFile(Wide(input), Wide(output), 5, false), XP_OK);
    const std::vector<uint8_t> out = ReadBytes(output);
    ASSERT_EQ(out.size() % 4096, 0u);
    ASSERT_GT(out.size(), previewLength);
    // The preview is the tail of the file, so its start follows from the two sizes.
    const size_t at = out.size() - previewLength;
    EXPECT_TRUE(std::equal(out.begin() + long(at), out.end(), bytes.begin() + 12 + previewOffset));
    std::unique_ptr<XpTiffTagManager> tags = TagsOf(output);
    ASSERT_TRUE(tags);
    ASSERT_NE(tags->GetMakerNoteSubIFD(), nullptr);
    // The entry counts from the TIFF header and not from the start of the file: a preview at file
    // byte 12288 would be stored as 12276.
    EXPECT_EQ(tags->GetMakerNoteSubIFD()->GetLong(136, false, 0), at - 12);

    // A preview said to reach past the source's end is refused before any
    // memory is taken for it; the destination is removed.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
    WriteBytes(input, cut);
    // Needed because the path form does not replace an existing file, and the result would then be
    // XP_E_EXISTS.
    std::remove(output.c_str());
    EXPECT_EQ(e.io.TransformJpegFile(Wide(input), Wide(output), 0, false), XP_E_BAD_FORMAT);
    EXPECT_FALSE(FileExists(Wide(output)));
}

// An EXIF segment that cannot take the new values fails the edit and leaves
// the file as it was.
TEST_F(JpegEditTest, TooLargeExifFailsTheEdit)
{
    using testing_tiff::TiffBlockBuilder;
    // Builds the same small tree with a description of the given length. Called with 0 it measures
    // what everything else takes up, so that the filler can be sized from it.
    const auto block = [](size_t description) {
        TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int exif = b.AddDirectory();
        b.Ascii(ifd0, 270, std::string(description, 'd'));
        b.Ascii(ifd0, 271, "Maker");
        b.Pointer(ifd0, 34665, exif);
        b.Undefined(exif, 36864, {'0', '2', '2', '1'});
        return b.Build();
    };
    // A payload of 65500 bytes: the new DateTime alone does not fit.
    const size_t bare = 6 + block(0).size();
    std::vector<uint8_t> tiff = block(65500 - bare);
    // Fixes the block at 65494 bytes whatever padding the builder added; with the six-byte
    // identifier the payload is exactly 65500.
    tiff.resize(65500 - 6, 0);
    XpMemoryFile payload;
    uint64_t done = 0;
    ASSERT_EQ(payload.Write("Exif\0\0", 6, &done), XP_OK);
    ASSERT_EQ(payload.Write(tiff.data(), tiff.size(), &done), XP_OK);
    const std::string plain = dir.File("plain.jpg");
    ASSERT_TRUE(MakeJpeg(plain, 32, 16, "2x1"));
    const std::string input = dir.File("full.jpg");
    {
        XpFile src(Wide(plain)), dst(Wide(input));
        ASSERT_EQ(src.Open(XP_FILE_READ), XP_OK);
        ASSERT_EQ(dst.Open(XP_FILE_WRITE), XP_OK);
        ASSERT_EQ(TransformJpeg(&payload, &src, &dst, 0), XP_OK);
    }
    const std::vector<uint8_t> original = ReadBytes(input);
    Editor e;
    const std::string out = dir.File("out.jpg");
    // The source is a picture of whole MCUs (32 x 16 at 4:2:2), so the failure comes from the tags
    // and not from the turn.
    EXPECT_EQ(e.io.TransformJpegFile(Wide(input), Wide(out), 5, false), XP_E_CODEC);
    EXPECT_FALSE(FileExists(Wide(out)));
    XpGPSInfo gps;
    // One small value is enough here, as the segment is nearly full before the edit begins.
    gps.altitude.numerator = 5;
    gps.altitude.denominator = 1;
    gps.altitude.SetValid(true);
    EXPECT_EQ(e.io.SetGpsInfoInPlace(Wide(input), gps, false), XP_E_CODEC);
    const uint64_t id[2] = {1, 2};
    EXPECT_EQ(e.io.SetImageUniqueIdInPlace(Wide(input), id), XP_E_CODEC);
    EXPECT_EQ(ReadBytes(input), original);
    EXPECT_FALSE(FileExists(Wide(input + "-0")));
}

// An in-place edit that fails half-way (the file system fills up) leaves the
// original byte for byte and no temporary file.  The test binary runs itself
// inside a private mount namespace with a small tmpfs; skipped where that is
// refused.
TEST_F(JpegEditTest, FailedInPlaceEditLeavesOriginal)
{
    // The branch taken by the second process: it makes just the one edit on the given file and
    // leaves through exit, with 0 for a full disk, 1 for success and 2 for another error, so it
    // never reaches the set-up below and cannot start itself again.
    if (const char* target = std::getenv("LUMAROO_JPEG_FULL_DISK_FILE")) {
        Editor e;
        const uint64_t id[2] = {7, 8};
        const XpResult r = e.io.SetImageUniqueIdInPlace(Wide(target), id);
        std::exit(r == XP_E_DISK_FULL ? 0 : r == XP_OK ? 1
                                                       : 2);
    }
    // A private mount namespace usually needs privileges, so the test first tries one with a
    // command that does nothing.
    if (Shell("unshare -m true") != 0)
        GTEST_SKIP() << "no private mount namespace here";
    const std::string input = dir.File("big.jpg");
    ASSERT_TRUE(MakeJpeg(input, 640, 480, "2x1"));
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -Make=Maker -DateTimeOriginal='2020:01:02 03:04:05' '" + input +
                    "'"),
              0);
    const size_t size = ReadBytes(input).size();
    const std::string mnt = dir.File("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    char self[4096] = {};
    // One byte is held back because readlink does not terminate the string; the zeroed buffer
    // does.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    // Room for the original and a fraction of the copy.
    const size_t room = (size + size / 3) / 1024 + 8;
    // Status 77 marks a refused mount and 78 a failed copy. The reports go to the outer directory,
    // since the tmpfs is gone once the namespace ends. The file cmp receives its word only when
    // both pictures are equal, and ls -A also lists names starting with a dot, so a hidden
    // temporary file would show. As ls runs last, its status is the script's.
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string(room) + "k tmpfs '" + mnt + "' || exit 77; cp '" + input +
        "' '" + mnt + "/a.jpg' || exit 78; LUMAROO_JPEG_FULL_DISK_FILE='" + mnt + "/a.jpg' '" + self +
        "' --gtest_filter=JpegEditTest.FailedInPlaceEditLeavesOriginal >/dev/null 2>&1; echo $? > '" +
        dir.File("rc") + "'; cmp -s '" + mnt + "/a.jpg' '" + input + "' && echo same > '" + dir.File("cmp") +
        "'; ls -A '" + mnt + "' > '" + dir.File("list") + "'";
    const int status = Shell("unshare -m sh -c \"" + script + "\"");
    if (status == 77)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> rc = ReadBytes(dir.File("rc"));
    EXPECT_EQ(std::string(rc.begin(), rc.end()), "0\n") << "the edit failed for want of room";
    const std::vector<uint8_t> same = ReadBytes(dir.File("cmp"));
    EXPECT_EQ(std::string(same.begin(), same.end()), "same\n");
    const std::vector<uint8_t> list = ReadBytes(dir.File("list"));
    EXPECT_EQ(std::string(list.begin(), list.end()), "a.jpg\n");
}

// A tree whose new segment could grow past one APP1 loses the maker note's
// large entries 2 and 128; the preview position is reported either way, and
// directories after IFD1 are dropped.
TEST(JpegEditTags, PrepareForRewriteTrimsWhatCannotFit)
{
    // Both rounds use the same tree except for the description: 70000 characters are more than one
    // APP1 can hold, 100 leave plenty of room.
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "small");
        XpSharedPtr<XpTiffTagManager> tags(new XpTiffTagManager);
        tags->Create();
        // Three directories, so that one follows IFD1 and the drop to two can be seen.
        for (int i = 0; i < 3; ++i)
            tags->GetRoot()->AddIFD(new XpTiffTagIFD);
        tags->GetRoot()->SyncCount();
        XpTiffTagIFD* ifd0 = tags->GetIFD(0);
        ifd0->SetAscii(270, std::string(large ? 70000 : 100, 'd').c_str());
        // The nesting is built by hand from holder entries: IFD0 holds EXIF, EXIF holds the maker
        // note, the maker note holds the sub-directory. Each count is synchronised after its
        // directory is added.
        auto* exifHolder = new XpTiffTagDataIFD(XP_TIFF_TAG_EXIF_IFD);
        auto* exif = new XpTiffTagIFD;
        exifHolder->AddIFD(exif);
        exifHolder->SyncCount();
        ifd0->SetTag(exifHolder);
        auto* makerHolder = new XpTiffTagDataIFD(XP_TIFF_TAG_MAKER_NOTE);
        auto* maker = new XpTiffTagIFD;
        maker->SetMakerNote(true);
        makerHolder->AddIFD(maker);
        makerHolder->SyncCount();
        exif->SetTag(makerHolder);
        auto* subHolder = new XpTiffTagDataIFD(XP_TIFF_TAG_MAKER_NOTE_SUBIFD);
        auto* sub = new XpTiffTagIFD;
        subHolder->AddIFD(sub);
        subHolder->SyncCount();
        maker->SetTag(subHolder);
        // Entries 2 and 128 hold two bytes each here, so it is the size of the whole tree and not
        // their own that decides whether they go.
        sub->SetUndefined(2, "xx", 2);
        sub->SetUndefined(128, "yy", 2);
        sub->SetLong(136, 5000);
        sub->SetLong(137, 600);
        exif->SetUndefined(36864, "0210", 4);

        uint32_t offset = 0, length = 0;
        // The tree is changed in place and its own IFD0 is returned, which is why the pointers
        // taken above can be used for the checks.
        ASSERT_EQ(PrepareTagsForRewrite(tags, &offset, &length, true), ifd0);
        EXPECT_EQ(offset, 5000u);
        EXPECT_EQ(length, 600u);
        EXPECT_EQ(tags->GetIFDCount(), 2u);
        EXPECT_EQ(sub->HasTag(2, false), !large);
        EXPECT_EQ(sub->HasTag(128, false), !large);
        // Tag 306 is DateTime, whose text form YYYY:MM:DD HH:MM:SS has 19 characters. The fixture
        // does not set it, so the call must have added it.
        EXPECT_EQ(ifd0->GetAscii(306, false).GetLength(), 19);
        // The EXIF version was put in as 0210 and has to be raised to 0221. It is four bytes
        // without a terminating zero, hence the explicit length.
        EXPECT_EQ(std::string(static_cast<const char*>(exif->FindTag(36864, false)->GetData()), 4), "0221");
    }
}
