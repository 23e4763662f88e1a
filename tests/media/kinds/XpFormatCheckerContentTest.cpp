/*
 * Checks how media files are classified and dated from their extension and bytes, using small
 * hand-built headers and files made by ImageMagick, exiftool and ffmpeg. Many tests are tables: a
 * row's bytes are written to a scratch folder and the answer is compared with the expected code,
 * date or length. Further tests hold the answers from a single read of a JPEG head against those
 * of the path-based calls, and run the header parsers over truncated and distorted input. The last
 * tests cover the lists of supported and analyzable types, one of which is built once per process,
 * so the folder of its first caller matters.
 */
#include "media/imageio/XpImageIoJpeg.h"
#include "media/kinds/XpJpegStillFacts.h"
#include "media/kinds/XpMovieHeaders.h"
#include "media/support/CardBuilder.h"
#include "media/support/MovieHeaderBuilder.h"
#include "media/support/TagTreeTestUtil.h"
#include "media/support/TiffBlockBuilder.h"
#include "media/types/XpFormatChecker.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/time/XpDateTime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <vector>

using namespace movie_headers;

namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A JPEG from ImageMagick with an EXIF block spliced in after its SOI.
std::string JpegWithExif(const CardBuilder& card, const std::vector<uint8_t>& tiffBlock)
{
    card.Jpeg("base.jpg");
    const std::string jpeg = ReadAll(card.Native("base.jpg"));
    std::string app1 = std::string("Exif\0\0", 6) + std::string(tiffBlock.begin(), tiffBlock.end());
    // The length field counts its own two bytes and the payload but not the FF E1 marker. It has
    // 16 bits, so the payload may not exceed 65,533 bytes.
    const std::string segment = std::string("\xFF\xE1", 2) + Be16(uint32_t(app1.size() + 2)) + app1;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// Builds the chain IFD0, EXIF directory, maker note, with one maker entry whose first byte is the
// mark. In the table below mark 1 makes a ".jpg" a maker-note picture and mark 0 leaves it plain,
// so the entry's value decides and not its mere presence.
std::vector<uint8_t> MakerNoteBlock(uint8_t mark)
{
    testing_tiff::TiffBlockBuilder b;
    const int ifd0 = b.AddDirectory();
    const int exif = b.AddDirectory();
    const int maker = b.AddDirectory(true);
    b.Pointer(ifd0, 34665, exif);
    b.MakerNote(exif, maker);
    b.Undefined(maker, 4096, {mark, 0, 0, 0});
    return b.Build();
}

// A TIFF block with nothing but a Software string in IFD0, which is what tells the two kinds of
// ".kpx" apart in the table below.
std::string KpxWithSoftware(const std::string& software)
{
    testing_tiff::TiffBlockBuilder b;
    const int ifd0 = b.AddDirectory();
    b.Ascii(ifd0, 305, software);
    const std::vector<uint8_t> block = b.Build();
    return std::string(block.begin(), block.end());
}

// Wraps a program map table with the given descriptors in a transport stream. With timeCoded the
// packets take the 192-byte form, where four extra bytes stand before each sync byte.
std::string PmtStream(int pid, const std::string& descriptors, int adaptation = -1, bool timeCoded = false)
{
    return TsStream(TsPacket(pid, true, PmtPayload(descriptors), adaptation), 2, timeCoded);
}

// Classification by content: extension and bytes give the code.
TEST(FormatCheckerContent, TypeByContent)
{
    CardBuilder card;
    struct Row
    {
        // Serves as the file name, whose extension picks the rule, and as the label printed on
        // failure.
        const char* name;
        // Literals holding NUL bytes are given an explicit length, because a plain C string would
        // end at the first NUL. The language descriptors are split after \x04 since the "e" of
        // "eng" would otherwise be read as another hex digit.
        std::string bytes;
        MediaTypeCode code;
    };
    card.Folder("made");
    // One frame here and two in the next file: the number of pictures is what separates the two
    // GIF codes. Both are made in a folder apart from the one the table writes to.
    EXPECT_TRUE(CardBuilder::Run("convert -size 8x8 xc:red '" + card.Native("made/still.gif") + "'"));
    EXPECT_TRUE(CardBuilder::Run("convert -delay 10 -size 8x8 xc:red xc:blue '" + card.Native("made/animated.gif") +
                                 "'"));
    const std::string makerJpeg = JpegWithExif(card, MakerNoteBlock(1));
    const std::string unmarkedJpeg = JpegWithExif(card, MakerNoteBlock(0));
    const std::string hdmv = PmtStream(0x100, Registration("HDMV", 4));
    const std::string tshv = PmtStream(0x81, Registration("TSHV", 11));
    // Only ".jpg" is searched for the maker mark; the same bytes as ".jpeg" or ".jpe" stay plain.
    // In the pack headers 0x21 means MPEG-1 and 0x44 MPEG-2; 0x64 has the 0x20 bit of one and the
    // 0x40 bit of the other and counts as MPEG-1, while 0x84 has neither. A transport stream needs
    // the right PID and descriptor length, but its registration may come after another descriptor.
    // Damaged content gives plain for ".jpg" but unknown for ".gif".
    const Row rows[] = {
        {"a.jpg", makerJpeg, XP_MEDIA_JPEG_MAKER_NOTE},
        {"a.JPG", makerJpeg, XP_MEDIA_JPEG_MAKER_NOTE},
        {"b.jpg", unmarkedJpeg, XP_MEDIA_JPEG_PLAIN},
        {"a.jpeg", makerJpeg, XP_MEDIA_JPEG_PLAIN},
        {"a.jpe", makerJpeg, XP_MEDIA_JPEG_PLAIN},
        {"c.jpg", "not a jpeg", XP_MEDIA_JPEG_PLAIN},
        {"a.thm", "", XP_MEDIA_THUMBNAIL},
        {"a.KPZ", "", XP_MEDIA_KPZ},
        {"a.kpq", "", XP_MEDIA_KPQ},
        {"a.mrw", "", XP_MEDIA_MRW},
        {"a.tif", "", XP_MEDIA_TIFF},
        {"a.TIFF", "", XP_MEDIA_TIFF},
        {"old.kpx", KpxWithSoftware("KAMX-K700 v1.02"), XP_MEDIA_KPX_OLD_MODEL},
        {"nine.kpx", KpxWithSoftware("KAMX-K700"), XP_MEDIA_KPX_OTHER_MODEL},
        {"new.kpx", KpxWithSoftware("KAMX-K800 v1.00"), XP_MEDIA_KPX_OTHER_MODEL},
        {"bad.kpx", "garbage", XP_MEDIA_KPX_OTHER_MODEL},
        {"still.gif", ReadAll(card.Native("made/still.gif")), XP_MEDIA_GIF},
        {"animated.gif", ReadAll(card.Native("made/animated.gif")), XP_MEDIA_GIF_ANIMATED},
        {"bad.gif", "GIF89a", XP_MEDIA_UNKNOWN},
        {"a.modd", "", XP_MEDIA_MODD},
        {"a.moff", "", XP_MEDIA_MOFF},
        {"a.vmlt", "", XP_MEDIA_VMLT},
        {"a.VMLF", "", XP_MEDIA_VMLF},
        {"mpeg1.mpg", PackHeader(0x21), XP_MEDIA_MPEG1_PS},
        {"both.mpg", PackHeader(0x64), XP_MEDIA_MPEG1_PS},
        {"mpeg2.MPEG", PackHeader(0x44), XP_MEDIA_MPEG2_PS},
        {"neither.mpg", PackHeader(0x84), XP_MEDIA_UNKNOWN},
        {"sequence.mpg", std::string("\0\0\1\xB3\x44", 5), XP_MEDIA_UNKNOWN},
        {"short.mpg", std::string("\0\0\1\xBA", 4), XP_MEDIA_UNKNOWN},
        {"hdmv.m2ts", hdmv, XP_MEDIA_MPEG2_TS_HDMV},
        {"hdv.m2t", tshv, XP_MEDIA_MPEG2_TS_HDV},
        {"tc.MTS", PmtStream(0x100, Registration("HDMV", 4), -1, true), XP_MEDIA_MPEG2_TS_HDMV},
        {"adapt.mts", PmtStream(0x100, Registration("HDMV", 4), 7), XP_MEDIA_MPEG2_TS_HDMV},
        {"none.mts", PmtStream(0x100, std::string("\x0A\x04"
                                                  "eng\0",
                                                  6)),
         XP_MEDIA_UNKNOWN},
        {"length.mts", PmtStream(0x100, Registration("HDMV", 5)), XP_MEDIA_UNKNOWN},
        {"pid.mts", PmtStream(0x200, Registration("HDMV", 4)), XP_MEDIA_UNKNOWN},
        {"second.mts", PmtStream(0x100, std::string("\x0A\x04"
                                                    "eng\0",
                                                    6) +
                                            Registration("TSHV", 11)),
         XP_MEDIA_MPEG2_TS_HDV},
        {"nosync.mts", std::string(2000, '\0'), XP_MEDIA_UNKNOWN},
        {"short.mts", hdmv.substr(0, 959), XP_MEDIA_UNKNOWN},
        {"a.mmv", "", XP_MEDIA_MMV},
        {"a.wmv", "", XP_MEDIA_WMV},
        {"dv.avi", Avi(AviOptions().Handler("dvsd")), XP_MEDIA_AVI_DV},
        {"name.avi", Avi(AviOptions().StreamName(std::string("VEXA DSC MOVIE\0", 15))), XP_MEDIA_AVI_MAKER_MJPEG},
        {"lower.avi", Avi(AviOptions().Handler("mjpg").StreamName(std::string("VEXA DSC MOVIE\0", 15))),
         XP_MEDIA_AVI_MAKER_MJPEG},
        {"unterminated.avi", Avi(AviOptions().StreamName("VEXA DSC MOVIEX")), XP_MEDIA_UNKNOWN},
        {"software.avi", Avi(AviOptions().Software("VEXA DSC MJPEG 1.0")), XP_MEDIA_AVI_MAKER_MJPEG},
        {"other.avi", Avi(AviOptions().Software("VEXA DSC MJPEGX")), XP_MEDIA_UNKNOWN},
        {"plain.avi", Avi(AviOptions()), XP_MEDIA_UNKNOWN},
        {"xvid.avi", Avi(AviOptions().Handler("XVID").Software("VEXA DSC MJPEG 1.0")), XP_MEDIA_UNKNOWN},
        {"short.avi", Avi(AviOptions().Handler("dvsd")).substr(0, 999), XP_MEDIA_UNKNOWN},
        {"a.xyz", "", XP_MEDIA_UNKNOWN},
        {"noext", "", XP_MEDIA_UNKNOWN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each file is written just before it is judged, so names that differ only in case cannot
        // disturb each other.
        card.File(std::string("f/") + row.name, row.bytes);
        EXPECT_EQ(XpFormatChecker::GetTypeByContent(card.Path(std::string("f/") + row.name)), row.code);
    }
    // A folder is recognised before its extension is looked at.
    card.Folder("folder.jpg");
    EXPECT_EQ(XpFormatChecker::GetTypeByContent(card.Path("folder.jpg")), XP_MEDIA_FOLDER);
    // Decided by the extension alone: the file need not exist.
    EXPECT_EQ(XpFormatChecker::GetTypeByContent(card.Path("missing.m2p")), XP_MEDIA_MPEG2_PS);
    // These two extensions are settled by content, so a file that cannot be read gives unknown.
    EXPECT_EQ(XpFormatChecker::GetTypeByContent(card.Path("missing.mpg")), XP_MEDIA_UNKNOWN);
    EXPECT_EQ(XpFormatChecker::GetTypeByContent(card.Path("missing.avi")), XP_MEDIA_UNKNOWN);
}

TEST(FormatCheckerContent, TsPacketLayout)
{
    CardBuilder card;
    struct Row
    {
        std::string bytes;
        bool found;
        int size;
        int sync;
    };
    // The size is the distance between sync bytes and the sync value is the offset of the first
    // one: five bytes of junk move it to 5, and a time code in front of each packet gives 192 and
    // 4. Packets that start only at byte 576 are not found, so the search covers just the
    // beginning of the file.
    const Row rows[] = {
        {TsStream(NullPacket()), true, 188, 0},
        {std::string(5, '\0') + TsStream(NullPacket()), true, 188, 5},
        {TsStream(NullPacket(), 2, true), true, 192, 4},
        {std::string(960, '\0'), false, 0, 0},
        {std::string(576, '\0') + TsStream(NullPacket()), false, 0, 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        card.File("t.mts", rows[i].bytes);
        int size = 0;
        int sync = 0;
        EXPECT_EQ(XpFormatChecker::FindTsPacketLayout(card.Path("t.mts"), &size, &sync), rows[i].found);
        if (rows[i].found) {
            EXPECT_EQ(size, rows[i].size);
            EXPECT_EQ(sync, rows[i].sync);
        }
    }
    // The file still holds the last row's bytes, so this call with null outputs takes the path
    // where no layout is found.
    EXPECT_FALSE(XpFormatChecker::FindTsPacketLayout(card.Path("t.mts"), nullptr, nullptr));
}

// Movies made by ffmpeg: the container kinds a camera does not mark.
TEST(FormatCheckerContent, MoviesFromFfmpeg)
{
    CardBuilder card;
    // 720x480 at 30000/1001 frames a second is the NTSC format that the DV encoder accepts; a
    // fifth of a second keeps the files small.
    const std::string source = "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 0.2 ";
    ASSERT_TRUE(card.Movie("dv.avi", source + "-c:v dvvideo -pix_fmt yuv411p"));
    ASSERT_TRUE(card.Movie("mjpeg.avi", source + "-c:v mjpeg -q:v 5"));
    ASSERT_TRUE(card.Movie("mpeg2.mpg", source + "-c:v mpeg2video -f vob"));
    ASSERT_TRUE(card.Movie("mpeg1.mpg", source + "-c:v mpeg1video -f mpeg"));
    ASSERT_TRUE(card.Movie("plain.mts", source + "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 0"));
    ASSERT_TRUE(card.Movie("bdav.m2ts", source + "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1"));
    struct Row
    {
        const char* name;
        MediaTypeCode code;
    };
    // The codec alone does not make a camera movie: the Motion JPEG AVI and the plain transport
    // stream lack the names and registration the rules look for. The m2ts mode of ffmpeg writes
    // 192-byte packets and is recognised as HDMV.
    const Row rows[] = {
        {"dv.avi", XP_MEDIA_AVI_DV},
        {"mjpeg.avi", XP_MEDIA_UNKNOWN},
        {"mpeg2.mpg", XP_MEDIA_MPEG2_PS},
        {"mpeg1.mpg", XP_MEDIA_MPEG1_PS},
        {"plain.mts", XP_MEDIA_UNKNOWN},
        {"bdav.m2ts", XP_MEDIA_MPEG2_TS_HDMV},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(XpFormatChecker::GetTypeByContent(card.Path(row.name)), row.code);
        XpDateTime date;
        // None of these commands passes a creation time, so even the files of a recognised kind
        // must yield no shooting date.
        EXPECT_FALSE(XpFormatChecker::GetShootingDate(card.Path(row.name), &date));
    }
}

// One file and its expected shooting date. When found is false the date is not looked at, and rows
// leave it as {}.
struct DateRow
{
    const char* name;
    std::string bytes;
    bool found;
    XpDateTime date;
};

// Writes each row to a file and checks both the answer and the output argument, which has to keep
// its old value when no date is found.
void CheckShootingDates(const std::vector<DateRow>& rows)
{
    CardBuilder card;
    for (const DateRow& row : rows) {
        SCOPED_TRACE(row.name);
        card.File(row.name, row.bytes);
        // An arbitrary starting value that no row expects, so a write to the output on failure
        // would be noticed.
        XpDateTime date(1.5);
        EXPECT_EQ(XpFormatChecker::GetShootingDate(card.Path(row.name), &date), row.found);
        const XpDateTime expected = row.found ? row.date : XpDateTime(1.5); // else left as it was
        EXPECT_EQ(date.GetTime64(), expected.GetTime64());
    }
}

std::string DvFrame(const std::vector<std::string>& blocks)
{
    std::string frame;
    for (const std::string& block : blocks)
        frame += block;
    return frame;
}

// The audio chunk in front of the picture makes the reader step over a chunk by its size before it
// reaches the DV frame.
std::string DvAvi(const std::string& frame)
{
    return Avi(AviOptions().Handler("dvsd").Movi(Chunk("01wb", std::string(20, 'a')) + Chunk("00db", frame)));
}

TEST(FormatCheckerDates, MovieHeaders)
{
    const XpDateTime when(2006, 5, 1, 10, 20, 30);
    // The two flags choose whether the block carries the date and the time. The "split" row puts
    // them in separate blocks, and halves from different blocks are not joined.
    const std::string both = VauxBlock(true, true, 2006, 5, 1, 10, 20, 30);
    std::string packetTooLate = TsPacket(0x811, true, std::string(), 140); // no room for the date bytes
    // Each kind has one row that works and others that miss a single condition: an unknown month
    // name, month 13, an MPEG-1 pack before an otherwise good record, HDMV in place of TSHV. The
    // IDIT strings are 24 characters plus a newline and a NUL, 26 in all, including the one
    // without spaces, so that row fails on its form and not on its length. Bytes that give a date
    // as ".mpg" give none as ".mmv".
    const std::vector<DateRow> rows = {
        {"dv.avi", DvAvi(DvFrame({PlainDifBlock(), PlainDifBlock(), both})), true, when},
        {"dv1999.avi", DvAvi(DvFrame({VauxBlock(true, true, 1999, 12, 31, 23, 59, 58)})), true,
         XpDateTime(1999, 12, 31, 23, 59, 58)},
        {"split.avi",
         DvAvi(DvFrame({VauxBlock(true, false, 2006, 5, 1, 0, 0, 0), VauxBlock(false, true, 0, 0, 0, 10, 20, 30)})),
         false,
         {}},
        {"idit.avi", Avi(AviOptions().Software("VEXA DSC MJPEG 1.0").Idit(std::string("MON MAY 01 10:20:30 2006\n\0", 26))),
         true, when},
        {"dummy.avi", Avi(AviOptions().Software("VEXA DSC MJPEG 1.0").Idit(std::string("Mon Dum 01 10:20:30 2006\n\0", 26))), false, {}},
        {"unknown.avi",
         Avi(AviOptions().Software("VEXA DSC MJPEG 1.0").Idit(std::string("Mon Xyz 01 10:20:30 2006\n\0", 26))),
         false,
         {}},
        {"longword.avi",
         Avi(AviOptions().Software("VEXA DSC MJPEG 1.0").Idit(std::string("MondayMayThe1st_10:20:30\n\0", 26))),
         false,
         {}},
        {"bd.mpg", Mpeg2PsWithDate(0xBD, 2006, 5, 1, 10, 20, 30), true, when},
        {"bf.mpg", Mpeg2PsWithDate(0xBF, 2006, 5, 1, 10, 20, 30), true, when},
        {"baddate.mpg", Mpeg2PsWithDate(0xBF, 2006, 13, 1, 10, 20, 30), false, {}},
        {"short.mpg", PackHeader() + Pes(0xBD, std::string(10, '\0')) + Pes(0xE0, std::string(300, '\0')), false, {}},
        {"mpeg1.mpg", PackHeader(0x21) + Pes(0xBD, std::string(4, '\0') + AriRecord(2006, 5, 1, 10, 20, 30)), false, {}},
        {"hdv.m2t",
         PmtStream(0x81, Registration("TSHV", 11)) + TsPacket(0x811, true, HdvDatePayload(2006, 5, 1, 10, 20, 30)),
         true, when},
        {"late.m2t", PmtStream(0x81, Registration("TSHV", 11)) + packetTooLate, false, {}},
        {"hdmv.m2t",
         PmtStream(0x81, Registration("HDMV", 4)) + TsPacket(0x811, true, HdvDatePayload(2006, 5, 1, 10, 20, 30)),
         false,
         {}},
        {"a.mmv", Mpeg2PsWithDate(0xBD, 2006, 5, 1, 10, 20, 30), false, {}},
    };
    CheckShootingDates(rows);
}

TEST(FormatCheckerDates, DvFrameFromFfmpeg)
{
    CardBuilder card;
    ASSERT_TRUE(card.Movie("a.dv", "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 0.04 "
                                   "-metadata creation_time=2006-05-01T10:20:30 -c:v dvvideo -pix_fmt yuv411p -f dv"));
    // An NTSC DV frame is 10 sequences of 150 blocks of 80 bytes, 120,000 in all. Only the first
    // is kept, and the assertion catches an encoder run that produced less.
    const std::string frame = ReadAll(card.Native("a.dv")).substr(0, 120000);
    ASSERT_EQ(frame.size(), 120000u);
    CheckShootingDates({{"ffmpeg.avi", DvAvi(frame), true, XpDateTime(2006, 5, 1, 10, 20, 30)}});
}

TEST(FormatCheckerDates, StillsFromExiftool)
{
    CardBuilder card;
    ASSERT_TRUE(card.Jpeg("a.jpg", "2006:05:01 10:20:30"));
    ASSERT_TRUE(card.Jpeg("a.thm", "2005:04:03 02:01:00"));
    ASSERT_TRUE(card.Jpeg("none.jpg"));
    ASSERT_TRUE(CardBuilder::Run("convert -size 8x8 xc:red '" + card.Native("a.tif") + "' && exiftool -q "
                                                                                       "-overwrite_original '-DateTimeOriginal=2004:01:02 03:04:05' '" +
                                 card.Native("a.tif") + "'"));
    // The same TIFF bytes under another extension: ".kpq" is expected to give the date through the
    // same tags.
    ASSERT_TRUE(CardBuilder::Run("cp '" + card.Native("a.tif") + "' '" + card.Native("a.kpq") + "'"));
    struct Row
    {
        const char* name;
        bool found;
        XpDateTime date;
    };
    const Row rows[] = {
        {"a.jpg", true, XpDateTime(2006, 5, 1, 10, 20, 30)},
        {"a.thm", true, XpDateTime(2005, 4, 3, 2, 1, 0)},
        {"a.tif", true, XpDateTime(2004, 1, 2, 3, 4, 5)},
        {"a.kpq", true, XpDateTime(2004, 1, 2, 3, 4, 5)},
        {"none.jpg", false, {}},
        {"missing.jpg", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XpDateTime date;
        EXPECT_EQ(XpFormatChecker::GetShootingDate(card.Path(row.name), &date), row.found);
        if (row.found) {
            EXPECT_EQ(date.GetTime64(), row.date.GetTime64());
        }
    }
}

TEST(FormatCheckerDates, FileDatePrefersExifOneSecondAway)
{
    CardBuilder card;
    // The EXIF date wins only when it lies exactly one second before or after the modification
    // time. Against 10:20:30 the EXIF times :31 and :29 are taken, while :32 loses to the file's
    // own time; when both are equal the result is the same either way.
    struct Row
    {
        const char* exif;
        const char* mtime;
        bool exifWins;
    };
    const Row rows[] = {
        {"2006:05:01 10:20:31", "2006-05-01 10:20:30", true},
        {"2006:05:01 10:20:29", "2006-05-01 10:20:30", true},
        {"2006:05:01 10:20:32", "2006-05-01 10:20:30", false},
        {"2006:05:01 10:20:30", "2006-05-01 10:20:30", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exif);
        ASSERT_TRUE(card.Jpeg("a.jpg", "", row.exif));
        // Has to come after the file is made, because writing it sets the modification time to
        // now.
        ASSERT_TRUE(card.Touch("a.jpg", row.mtime));
        XpDateTime exif;
        ASSERT_TRUE(exif.Parse(XpString(XpUtf8ToWide(row.exif).c_str()), L"%04d:%02d:%02d %02d:%02d:%02d"));
        XpDateTime modified;
        // Outputs that are not wanted may be null; only a null path is refused, as the last line
        // of this test shows.
        ASSERT_EQ(XpFormatChecker::GetPathTimes(card.Path("a.jpg").GetString(), nullptr, &modified, nullptr), XP_OK);
        XpDateTime date;
        EXPECT_TRUE(XpFormatChecker::GetFileDate(card.Path("a.jpg"), &date));
        EXPECT_EQ(date.GetTime64(), row.exifWins ? exif.GetTime64() : modified.GetTime64());
    }
    // A movie without an EXIF date falls back to its modification time.
    card.File("movie.wmv", "x");
    ASSERT_TRUE(card.Touch("movie.wmv", "2001-02-03 04:05:06"));
    XpDateTime date;
    EXPECT_TRUE(XpFormatChecker::GetFileDate(card.Path("movie.wmv"), &date));
    EXPECT_EQ(date.GetTime64(), XpDateTime(2001, 2, 3, 4, 5, 6).GetTime64());
    EXPECT_EQ(XpFormatChecker::GetPathTimes(nullptr, nullptr, nullptr, nullptr), XP_E_INVALID_ARG);
}

// One JPEG segment: FF, the marker code, a big-endian length that counts itself, then the payload.
// The 16-bit length limits the payload to 65,533 bytes, so larger heads need several segments.
std::string Segment(uint8_t code, const std::string& payload)
{
    return std::string("\xFF", 1) + char(code) + Be16(uint32_t(payload.size() + 2)) + payload;
}

// Answers from one read of a ".jpg" still's head are the path forms'
// answers, whatever stands in its head and wherever its scan begins.
TEST(FormatCheckerJpegFacts, SameAnswersAsThePathForms)
{
    CardBuilder card;
    // The third argument sets the EXIF time one second away from the modification time used below,
    // so the file date comes from the EXIF data and not just from the file system.
    ASSERT_TRUE(card.Jpeg("dated.jpg", "2006:05:01 10:20:30", "2006:05:01 10:20:31"));
    ASSERT_TRUE(card.Touch("dated.jpg", "2006-05-01 10:20:30"));
    ASSERT_TRUE(card.Jpeg("plain.jpg"));
    // A progressive 64 x 48 picture marked with orientation 6, a quarter turn; the last check of
    // this test depends on both.
    ASSERT_TRUE(CardBuilder::Run("convert -size 64x48 gradient: -interlace Plane 'jpg:" + card.Native("prog.jpg") +
                                 "' && exiftool -q -overwrite_original -Orientation#=6 "
                                 "'-DateTimeOriginal=2007:01:02 03:04:05' -Make=Lumaroo '" +
                                 card.Native("prog.jpg") + "'"));
    const std::string dated = ReadAll(card.Native("dated.jpg"));
    const std::string marked = JpegWithExif(card, MakerNoteBlock(1));
    // Segments of 60,000 bytes before the EXIF block: the head is longer
    // than any first read.
    std::string bulky = dated.substr(0, 2);
    // Each segment takes 60,004 bytes with its marker and length, so the EXIF block starts more
    // than 240,000 bytes into the file.
    for (int i = 0; i < 4; ++i)
        bulky += Segment(0xE3, std::string(60000, char('a' + i)));
    bulky += dated.substr(2);
    // The two zero bytes after the comment belong to no segment. A reader has to look for the next
    // FF instead of expecting a marker exactly there.
    const std::string commented = dated.substr(0, 2) + Segment(0xFE, "comment") + std::string("\0\0", 2) +
                                  dated.substr(2);
    // A camera-sized file whose EXIF directory has an entry with its data
    // far past the head: the readers' bounds are the file's, not the head's.
    ASSERT_TRUE(CardBuilder::Run("convert -size 400x300 plasma:fractal 'jpg:" + card.Native("large.jpg") + "'"));
    const std::string large = ReadAll(card.Native("large.jpg"));
    // The block's size does not depend on the offset passed in, so it can be built once with 0 to
    // measure it and again with the real value.
    const auto farBlock = [](uint32_t offset) {
        testing_tiff::TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int exif = b.AddDirectory();
        b.Pointer(ifd0, 34665, exif);
        b.Ascii(exif, 36867, "2006:05:01 10:20:30");
        b.Field(exif, 0xC000, 7, 1000, offset);
        return b.Build();
    };
    // The spliced segment adds ten bytes besides the block: two for the marker, two for the length
    // and six for "Exif\0\0".
    const size_t farSize = large.size() + 10 + farBlock(0).size();
    // Offsets count from the TIFF header, which stands at byte 12: two for the start marker plus
    // the ten above. The 1,000 data bytes therefore begin 2,000 before the end of the file and lie
    // wholly inside it.
    const std::vector<uint8_t> block = farBlock(uint32_t(farSize - 12 - 2000));
    const std::string far = large.substr(0, 2) +
                            Segment(0xE1, std::string("Exif\0\0", 6) + std::string(block.begin(), block.end())) +
                            large.substr(2);
    ASSERT_EQ(far.size(), farSize);
    // Confirms the set-up: the head ends before that data, so a reader that took the head's end
    // for the file's end would reject the entry.
    ASSERT_LT(XpJpegHeadLength(reinterpret_cast<const uint8_t*>(far.data()), far.size()), far.size() - 2000);
    struct Row
    {
        const char* name;
        std::string bytes;
        // Whether the single read accepts the file at all. A picture cut after 300 bytes is still
        // accepted, while text and an empty file are not.
        bool readOnce;
    };
    const Row rows[] = {
        {"dated.jpg", dated, true},
        {"plain.jpg", ReadAll(card.Native("plain.jpg")), true},
        {"prog.jpg", ReadAll(card.Native("prog.jpg")), true},
        {"marked.jpg", marked, true},
        {"bulky.jpg", bulky, true},
        {"commented.jpg", commented, true},
        {"far.jpg", far, true},
        {"cut.jpg", dated.substr(0, 300), true},
        {"text.jpg", "not a jpeg", false},
        {"empty.jpg", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = std::string("f/") + row.name;
        card.File(name, row.bytes);
        // Writing set a new modification time, so it is put back to the moment the file date
        // checks count on.
        ASSERT_TRUE(card.Touch(name, "2006-05-01 10:20:30"));
        const XpString path = card.Path(name);
        XpJpegStillFacts facts;
        ASSERT_EQ(ReadJpegStillFacts(path, &facts), row.readOnce);
        if (!row.readOnce)
            continue;
        EXPECT_EQ(XpFormatChecker::GetTypeByContent(facts), XpFormatChecker::GetTypeByContent(path));
        XpDateTime fromFacts, fromPath;
        EXPECT_EQ(XpFormatChecker::GetShootingDate(facts, &fromFacts), XpFormatChecker::GetShootingDate(path, &fromPath));
        EXPECT_EQ(fromFacts.GetTime64(), fromPath.GetTime64());
        EXPECT_TRUE(XpFormatChecker::GetFileDate(facts, &fromFacts));
        EXPECT_TRUE(XpFormatChecker::GetFileDate(path, &fromPath));
        EXPECT_EQ(fromFacts.GetTime64(), fromPath.GetTime64());
        XpImageIoJpeg reader;
        XpSize size;
        // The size may be missing in both, as long as the two ways agree; only then are the
        // numbers compared.
        EXPECT_EQ(facts.hasSize, reader.GetImageSize(path, &size) == XP_OK);
        if (facts.hasSize) {
            EXPECT_EQ(facts.size.width, size.width);
            EXPECT_EQ(facts.size.height, size.height);
        }
        const XpSharedPtr<XpTiffTagManager> tags = reader.ReadTags(path);
        // Both trees must be there or both absent, so that the two dereferences below are valid.
        ASSERT_EQ(bool(facts.tags), bool(tags));
        if (tags) {
            EXPECT_TRUE(testing_tiff::SameTree(*facts.tags, *tags));
        }
    }
    // The cases above must reach the rules they are for.
    XpJpegStillFacts facts;
    // Two answers of "nothing found" would also have matched above, so these checks make sure that
    // the mark, the late EXIF block and the far entry were really reached.
    ASSERT_TRUE(ReadJpegStillFacts(card.Path("f/marked.jpg"), &facts));
    EXPECT_EQ(XpFormatChecker::GetTypeByContent(facts), XP_MEDIA_JPEG_MAKER_NOTE);
    ASSERT_TRUE(ReadJpegStillFacts(card.Path("f/bulky.jpg"), &facts));
    XpDateTime date;
    EXPECT_TRUE(XpFormatChecker::GetShootingDate(facts, &date));
    ASSERT_TRUE(ReadJpegStillFacts(card.Path("f/far.jpg"), &facts));
    EXPECT_TRUE(XpFormatChecker::GetShootingDate(facts, &date));
    ASSERT_TRUE(ReadJpegStillFacts(card.Path("f/prog.jpg"), &facts));
    // Orientation 6 turns the 64 x 48 picture on its side, and the size is reported as it is
    // shown: 48 wide.
    EXPECT_EQ(facts.size.width, 48);
}

// Where a JPEG head ends, judged from the bytes read so far.
TEST(FormatCheckerJpegFacts, HeadLength)
{
    // Added behind the scan header, or behind the point where the walk through the segments gives
    // up, as in the rows below.
    const uint64_t margin = 8 * 1024;
    const std::string soi("\xFF\xD8", 2);
    const std::string sos = Segment(0xDA, std::string(10, '\0'));
    const std::string app1 = Segment(0xE1, std::string(20, 'x'));
    struct Row
    {
        const char* what;
        std::string bytes;
        uint64_t length;
    };
    // With a 24-byte APP1 and a 14-byte scan header the first row gives 2 + 24 + 14 + 8192 = 8232.
    // A length of 1 is too small to be true; the walk stops at 4 + 1 = 5 and adds the margin. When
    // the bytes run out first, the answer is the least length that lets the walk go on: 4 to see
    // the marker code, 6 to see both length bytes, and one byte past the end of a cut segment. 0
    // means that this is no JPEG.
    const Row rows[] = {
        {"scan after a segment", soi + app1 + sos + "data", 2 + app1.size() + sos.size() + margin},
        {"fill bytes and stray bytes", soi + "\x12\xFF\xFF" + app1 + sos, 5 + app1.size() + sos.size() + margin},
        {"restart and stuffed codes", soi + std::string("\xFF\xD3\xFF\x00", 4) + sos, 6 + sos.size() + margin},
        {"end before a scan", soi + std::string("\xFF\xD9", 2), 4 + margin},
        {"length below its own two bytes", soi + std::string("\xFF\xE1\x00\x01", 4), 5 + margin},
        {"segment past the bytes", soi + app1.substr(0, 10), 2 + app1.size() + 1},
        {"marker code past the bytes", soi + "\xFF", 4},
        {"length past the bytes", soi + "\xFF\xE1\x00", 6},
        {"no start marker", "\xFF\xD9" + sos, 0},
        {"one byte", "\xFF", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(XpJpegHeadLength(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size()), row.length);
    }
}

// Every rule over every prefix of a valid header: the answer is the full
// answer or "no match", never a read past the bytes (sanitizers watch).
TEST(FormatCheckerTruncation, EveryPrefixOfValidHeaders)
{
    using Rule = std::function<int64_t(XpAbstractFile*)>;
    // Turns a date reader into a Rule, so that classifiers and readers can share one table: the
    // time as a number, or -1 when no date is found.
    auto date = [](bool (*read)(XpAbstractFile*, XpDateTime*)) {
        return Rule([read](XpAbstractFile* f) {
            XpDateTime d;
            return read(f, &d) ? d.GetTime64() : int64_t(-1);
        });
    };
    struct Row
    {
        const char* what;
        std::string bytes;
        Rule rule;
    };
    const std::string dv = VauxBlock(true, true, 2006, 5, 1, 10, 20, 30);
    const std::vector<Row> rows = {
        {"avi name", Avi(AviOptions().StreamName(std::string("VEXA DSC MOVIE\0", 15))), XpMovieHeaders::ClassifyAvi},
        {"avi software", Avi(AviOptions().Software("VEXA DSC MJPEG 1.0")), XpMovieHeaders::ClassifyAvi},
        {"idit", Avi(AviOptions().Idit(std::string("Mon May 01 10:20:30 2006\n\0", 26))),
         date(XpMovieHeaders::ReadAviIditDate)},
        {"dv", DvAvi(DvFrame({PlainDifBlock(), dv})), date(XpMovieHeaders::ReadDvAviDate)},
        {"mpeg pack", PackHeader(0x44), XpMovieHeaders::ClassifyMpegPackHeader},
        {"mpeg2 date", Mpeg2PsWithDate(0xBF, 2006, 5, 1, 10, 20, 30), date(XpMovieHeaders::ReadMpeg2PsDate)},
        {"ts kind", PmtStream(0x100, Registration("HDMV", 4), 3, true), XpMovieHeaders::GetTsKind},
        {"hdv date", NullPacket() + TsPacket(0x811, true, HdvDatePayload(2006, 5, 1, 10, 20, 30), 0),
         date(XpMovieHeaders::ReadHdvTsDate)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The memory file needs a writable pointer, and the rows are const.
        std::string whole = row.bytes;
        XpMemoryFile full(whole.data(), whole.size(), false);
        const int64_t expected = row.rule(&full);
        // The full header has to match; otherwise each prefix would pass by finding nothing.
        ASSERT_NE(expected, int64_t(-1));
        ASSERT_NE(expected, int64_t(XP_MEDIA_UNKNOWN));
        for (size_t length = 0; length < row.bytes.size(); ++length) {
            // A separate copy of exactly this length, so that a read past its end leaves the
            // allocation. A shorter view of the full string would hide such a read.
            std::vector<char> prefix(row.bytes.begin(), row.bytes.begin() + std::ptrdiff_t(length));
            XpMemoryFile cut(prefix.data(), prefix.size(), false);
            const int64_t got = row.rule(&cut);
            // A cut header may still be enough for the full answer. What must not happen is a
            // third result, such as another type or a date built from half a record.
            if (got != expected && got != -1 && got != int64_t(XP_MEDIA_UNKNOWN))
                ADD_FAILURE() << "length " << length << " gave " << got;
        }
    }
}

// Offsets taken from the bytes that point anywhere: sizes near 2^32 must
// not wrap, and a skip must never step backwards.
TEST(FormatCheckerTruncation, HostileSizes)
{
    std::string avi = Avi(AviOptions().StreamName(std::string("VEXA DSC MOVIE\0", 15)));
    // Each pass overwrites one four-byte field in a fresh copy, six places with six values, so
    // just one size is wrong at a time.
    for (const size_t at : {4u, 16u, 28u, 36u, 48u, 60u + 56u + 4u}) {
        // 0xFFFFFFFF plus 1 and 0xFFFFFFF0 plus 16 both wrap to 0 in 32 bits, and a size of 0
        // tempts a loop to stand still. The results are not compared; the calls only have to
        // return without touching memory outside the file.
        for (const uint32_t value : {0u, 0xFFFFFFFFu, 0xFFFFFFF0u, 0x7FFFFFFFu, 990u, 996u}) {
            std::string bytes = avi;
            bytes.replace(at, 4, Le32(value));
            XpMemoryFile file(bytes.data(), bytes.size(), false);
            XpDateTime d;
            XpMovieHeaders::ClassifyAvi(&file);
            XpMovieHeaders::ReadAviIditDate(&file, &d);
            XpMovieHeaders::ReadDvAviDate(&file, &d);
        }
    }
    // A private-stream packet shorter than the record it announces, then a
    // zero-length packet loop: the scan ends.
    std::string ps = PackHeader() + Pes(0xBF, std::string(60, '\0') + std::string(170, 'x'));
    // Skips the 14-byte pack header and the four-byte start code to reach the packet's length
    // field, and sets it to zero although 230 bytes follow.
    ps.replace(14 + 4, 2, Be16(0));
    ps += std::string("\0\0\1\xE0\0\0", 6);
    XpMemoryFile file(ps.data(), ps.size(), false);
    XpDateTime d;
    EXPECT_FALSE(XpMovieHeaders::ReadMpeg2PsDate(&file, &d));
}

TEST(FormatCheckerTypes, ListsWithoutPlugins)
{
    CardBuilder card;
    std::list<MediaTypeCode> supported;
    XpFormatChecker::GetSupportedTypes(&supported, card.Path());
    // Without plugins only still pictures are listed. Comparing whole lists also fixes their
    // order.
    EXPECT_EQ(supported, (std::list<MediaTypeCode>{XP_MEDIA_JPEG_PLAIN, XP_MEDIA_JPEG_MAKER_NOTE,
                                                   XP_MEDIA_DCF_STILL_MP4, XP_MEDIA_DCF_STILL_MPEG1, XP_MEDIA_TIFF,
                                                   XP_MEDIA_KPQ, XP_MEDIA_KPZ, XP_MEDIA_KPX_OLD_MODEL,
                                                   XP_MEDIA_KPX_OTHER_MODEL, XP_MEDIA_GIF}));
    std::list<MediaTypeCode> filtered{XP_MEDIA_MRW, XP_MEDIA_GIF, XP_MEDIA_WMV, XP_MEDIA_TIFF, XP_MEDIA_MP4_KIND1};
    // Old entries that must be gone afterwards: the call replaces the list and does not append to
    // it.
    std::list<MediaTypeCode> out{1, 2, 3};
    XpFormatChecker::FilterSupportedTypes(filtered, &out, card.Path());
    // GIF comes before TIFF as in the input, although the supported list has them the other way
    // round: filtering keeps the caller's order.
    EXPECT_EQ(out, (std::list<MediaTypeCode>{XP_MEDIA_GIF, XP_MEDIA_TIFF}));
}

TEST(FormatCheckerTypes, ListsWithAMoviePlugin)
{
    CardBuilder plugins;
    // The suite folder is a string macro, joined with the neighbouring literals at compile time.
    // The plugin is copied into a folder of its own, so nothing else there affects the lists.
    ASSERT_TRUE(CardBuilder::Run("cp '" LUMAROO_SUITE_DIR "/Shared2/MPTest.so' '" + plugins.Native("MPTest.so") + "'"));
    std::list<MediaTypeCode> supported;
    XpFormatChecker::GetSupportedTypes(&supported, plugins.Path());
    // The still types come first as before, and the types that depend on the plugin are added
    // behind them.
    EXPECT_EQ(supported,
              (std::list<MediaTypeCode>{XP_MEDIA_JPEG_PLAIN, XP_MEDIA_JPEG_MAKER_NOTE, XP_MEDIA_DCF_STILL_MP4,
                                        XP_MEDIA_DCF_STILL_MPEG1, XP_MEDIA_TIFF, XP_MEDIA_KPQ, XP_MEDIA_KPZ,
                                        XP_MEDIA_KPX_OLD_MODEL, XP_MEDIA_KPX_OTHER_MODEL, XP_MEDIA_GIF,
                                        XP_MEDIA_MPEG1_PS, XP_MEDIA_MPEG2_PS, XP_MEDIA_MPEG2_TS_HDV, XP_MEDIA_MMV,
                                        XP_MEDIA_MPEG2_TS_HDMV, XP_MEDIA_MP4_KIND1, XP_MEDIA_MP4_KIND2,
                                        XP_MEDIA_AVI_DV, XP_MEDIA_AVI_MAKER_MJPEG, XP_MEDIA_GIF_ANIMATED}));

    // The analyzable list is built once, from the first caller's folder.
    const std::list<MediaTypeCode> analyzable{
        XP_MEDIA_MPEG1_PS, XP_MEDIA_MPEG2_PS, XP_MEDIA_MPEG2_TS_HDV, XP_MEDIA_MMV,
        XP_MEDIA_MPEG2_TS_HDMV, XP_MEDIA_MP4_KIND1, XP_MEDIA_MP4_KIND2, XP_MEDIA_AVI_PLAIN,
        XP_MEDIA_AVI_DV, XP_MEDIA_AVI_MAKER_MJPEG, XP_MEDIA_WMV, XP_MEDIA_GIF_ANIMATED};
    std::list<MediaTypeCode> first;
    // This has to be the first call in the process. An earlier one with another folder would
    // already have fixed the list, and the comparison would fail.
    XpFormatChecker::GetAnalyzableTypes(&first, plugins.Path());
    EXPECT_EQ(first, analyzable);
    CardBuilder empty;
    std::list<MediaTypeCode> second{1};
    // The folder is empty, yet the movie types are still listed, which shows that the stored list
    // is used. The 1 put in beforehand must be gone.
    XpFormatChecker::GetAnalyzableTypes(&second, empty.Path());
    EXPECT_EQ(second, analyzable);
}

} // namespace
