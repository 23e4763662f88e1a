/*
 * Checks how a path is mapped to a media type code and how such codes are sorted into JPEG-coded
 * pictures and movies. The extension alone decides for paths that do not exist on disk, but an
 * existing folder is recognised first, whatever its name ends in. Only that folder test touches
 * the file system.
 */
#include "media/types/XpFormatChecker.h"
#include "platform/paths/XpPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct ExtensionCase
{
    const wchar_t* path;
    MediaTypeCode code;
};

TEST(XpFormatChecker, TypeByExtensionTable)
{
    // What counts is the text after the last dot of the last path component. So "a.tar.JPG" and
    // ".jpg" match, while "dir.jpg/file" has no extension at all.
    const ExtensionCase cases[] = {
        {L"/c/DCIM/100ABCDE/ABCD0001.JPG", XP_MEDIA_JPEG},
        {L"/c/a.jpg", XP_MEDIA_JPEG},
        {L"/c/a.jpeg", XP_MEDIA_JPEG},
        {L"/c/a.Jpe", XP_MEDIA_JPEG},
        {L"/c/a.tar.JPG", XP_MEDIA_JPEG},
        {L"/c/.jpg", XP_MEDIA_JPEG},
        {L"/c/a.THM", XP_MEDIA_THUMBNAIL},
        {L"/c/a.tif", XP_MEDIA_TIFF},
        {L"/c/a.TIFF", XP_MEDIA_TIFF},
        {L"/c/a.gif", XP_MEDIA_GIF}, // never animated by extension
        {L"/c/a.kpq", XP_MEDIA_KPQ},
        {L"/c/a.kpz", XP_MEDIA_KPZ},
        {L"/c/a.mrw", XP_MEDIA_MRW},
        {L"/c/a.KPX", XP_MEDIA_KPX},
        {L"/c/a.mpg", XP_MEDIA_MPEG_PS},
        {L"/c/a.mpeg", XP_MEDIA_MPEG_PS},
        {L"/c/a.m2p", XP_MEDIA_MPEG2},
        {L"/c/a.m2t", XP_MEDIA_MPEG2},
        {L"/c/a.MTS", XP_MEDIA_MPEG2},
        {L"/c/a.m2ts", XP_MEDIA_MPEG2},
        {L"/c/a.mmv", XP_MEDIA_MMV},
        {L"/c/a.mp4", XP_MEDIA_MP4},
        {L"/c/a.AVI", XP_MEDIA_AVI},
        {L"/c/a.wmv", XP_MEDIA_WMV},
        // Side files get their codes only by content.
        {L"/c/a.modd", XP_MEDIA_UNKNOWN},
        {L"/c/a.moff", XP_MEDIA_UNKNOWN},
        {L"/c/a.vmlt", XP_MEDIA_UNKNOWN},
        {L"/c/a.vmlf", XP_MEDIA_UNKNOWN},
        {L"/c/a.png", XP_MEDIA_UNKNOWN},
        {L"/c/a.jpgx", XP_MEDIA_UNKNOWN},
        {L"/c/dir.jpg/file", XP_MEDIA_UNKNOWN},
        {L"/c/noextension", XP_MEDIA_UNKNOWN},
        {L"/c/a.g\u0130f", XP_MEDIA_UNKNOWN}, // only ASCII letters fold
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpFormatChecker::GetTypeByExtension(XpString(c.path)), c.code) << XpNativePath(XpString(c.path));
}

TEST(XpFormatChecker, FolderComesBeforeTheExtension)
{
    // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lumaroo-types-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern);
    // The folder has to exist: by its name alone the path would be taken for a JPEG.
    std::filesystem::create_directory(root / "album.jpg");
    const std::string folder = (root / "album.jpg").string();
    EXPECT_EQ(XpFormatChecker::GetTypeByExtension(XpPathFromNative(folder)), XP_MEDIA_FOLDER);
    std::filesystem::remove_all(root);
}

TEST(XpFormatChecker, JpegExtensions)
{
    // Thumbnail files count here too, although their type code is a different one.
    for (const wchar_t* path : {L"/a.jpg", L"/a.JPEG", L"/a.jpe", L"/a.Thm"})
        EXPECT_TRUE(XpFormatChecker::HasJpegExtension(XpString(path)));
    for (const wchar_t* path : {L"/a.tif", L"/a", L"/a.jpg/b", L"/a.jp"})
        EXPECT_FALSE(XpFormatChecker::HasJpegExtension(XpString(path)));
}

TEST(MediaTypeCode, FieldTests)
{
    struct Case
    {
        MediaTypeCode code;
        bool jpegCoded, movie;
    };
    // An animated GIF counts as a movie. The two flags are never both set, and folders and unknown
    // files have neither.
    const Case cases[] = {
        {XP_MEDIA_JPEG, true, false},
        {XP_MEDIA_JPEG_MAKER_NOTE, true, false},
        {XP_MEDIA_THUMBNAIL, true, false},
        {XP_MEDIA_TIFF, false, false},
        {XP_MEDIA_GIF_ANIMATED, false, true},
        {XP_MEDIA_MP4_KIND2, false, true},
        {XP_MEDIA_FOLDER, false, false},
        {XP_MEDIA_UNKNOWN, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaTypeIsJpegCoded(c.code), c.jpegCoded) << std::hex << c.code;
        EXPECT_EQ(MediaTypeIsMovie(c.code), c.movie) << std::hex << c.code;
    }
    // Pins the exact number. The top bit is set, so the cast keeps the comparison unsigned.
    EXPECT_EQ(uint32_t(XP_MEDIA_VMLF), 0x80003102u);
}

} // namespace
