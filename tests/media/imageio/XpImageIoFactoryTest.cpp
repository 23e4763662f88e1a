/*
 * Checks which reader class the factory picks for a media type code and for a path, and that tags
 * can be read from a path in one call. KindOf turns the returned pointer into an enum value
 * through dynamic_cast, so the tables of both reader tests can compare plain values. CardBuilder
 * supplies the folder and files for the path tests.
 */
#include "media/imageio/XpImageIoFactory.h"
#include "media/imageio/XpImageIoGIF.h"
#include "media/imageio/XpImageIoJpeg.h"
#include "media/imageio/XpImageIoKPQ.h"
#include "media/imageio/XpImageIoTiff.h"
#include "media/movie/XpImageIoMovie.h"
#include "media/support/CardBuilder.h"
#include "media/tiff/XpTiffTagManager.h"

#include <gtest/gtest.h>

namespace {

enum class Reader { kNone,
                    kJpeg,
                    kMovie,
                    kTiff,
                    kGif,
                    kRaw };

// Null maps to kNone. An object of an unlisted class also returns kNone but records a failure
// first, so a row that expects no reader cannot pass by accident.
Reader KindOf(const XpSharedPtr<XpImageIo>& reader)
{
    if (!reader)
        return Reader::kNone;
    if (dynamic_cast<XpImageIoJpeg*>(reader.Get()))
        return Reader::kJpeg;
    if (dynamic_cast<XpImageIoMovie*>(reader.Get()))
        return Reader::kMovie;
    if (dynamic_cast<XpImageIoTiff*>(reader.Get()))
        return Reader::kTiff;
    if (dynamic_cast<XpImageIoGIF*>(reader.Get()))
        return Reader::kGif;
    if (dynamic_cast<XpImageIoKPQ*>(reader.Get()))
        return Reader::kRaw;
    ADD_FAILURE() << "a reader of another class";
    return Reader::kNone;
}

// The type code alone decides here, no file is involved. The animated GIF goes to the movie reader
// and the still one to the GIF reader, while an MRW code has no reader.
TEST(ImageIoFactory, ReaderForType)
{
    struct Row
    {
        MediaTypeCode code;
        Reader reader;
    };
    const Row rows[] = {
        {XP_MEDIA_JPEG, Reader::kJpeg},
        {XP_MEDIA_JPEG_PLAIN, Reader::kJpeg},
        {XP_MEDIA_JPEG_MAKER_NOTE, Reader::kJpeg},
        {XP_MEDIA_DCF_STILL_MP4, Reader::kJpeg},
        {XP_MEDIA_DCF_STILL_MPEG1, Reader::kJpeg},
        {XP_MEDIA_THUMBNAIL, Reader::kJpeg},
        {XP_MEDIA_GIF_ANIMATED, Reader::kMovie},
        {XP_MEDIA_MPEG2_PS, Reader::kMovie},
        {XP_MEDIA_MP4_KIND1, Reader::kMovie},
        {XP_MEDIA_AVI_DV, Reader::kMovie},
        {XP_MEDIA_TIFF, Reader::kTiff},
        {XP_MEDIA_GIF, Reader::kGif},
        {XP_MEDIA_KPQ, Reader::kRaw},
        {XP_MEDIA_KPZ, Reader::kRaw},
        {XP_MEDIA_KPX, Reader::kRaw},
        {XP_MEDIA_KPX_OLD_MODEL, Reader::kRaw},
        {XP_MEDIA_KPX_OTHER_MODEL, Reader::kRaw},
        {XP_MEDIA_MRW, Reader::kNone},
        {XP_MEDIA_FOLDER, Reader::kNone},
        {XP_MEDIA_UNKNOWN, Reader::kNone},
        {XP_MEDIA_MODD, Reader::kNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(KindOf(CreateImageIoForType(row.code)), row.reader);
    }
}

// The test creates nothing but the folder, so the other rows rest on the extension, in either
// letter case. The folder named folder.jpg has to give null despite its extension.
TEST(ImageIoFactory, ReaderForPath)
{
    CardBuilder card;
    card.Folder("folder.jpg");
    struct Row
    {
        const char* name;
        Reader reader;
    };
    const Row rows[] = {
        {"a.jpg", Reader::kJpeg},
        {"a.JPEG", Reader::kJpeg},
        {"a.jpe", Reader::kJpeg},
        {"a.thm", Reader::kJpeg},
        {"a.mrw", Reader::kNone},
        {"a.xyz", Reader::kNone},
        {"folder.jpg", Reader::kNone},
        {"a.mpg", Reader::kMovie},
        {"a.MP4", Reader::kMovie},
        {"a.gif", Reader::kGif},
        {"a.TIF", Reader::kTiff},
        {"a.kpx", Reader::kRaw},
        {"a.KPQ", Reader::kRaw},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KindOf(CreateImageIo(card.Path(row.name))), row.reader);
    }
    // Both pointers are held at once, so different addresses prove that each call makes a new
    // object.
    const XpSharedPtr<XpImageIo> first = CreateImageIo(card.Path("a.jpg"));
    const XpSharedPtr<XpImageIo> second = CreateImageIo(card.Path("a.jpg"));
    EXPECT_NE(first.Get(), second.Get());
}

TEST(ImageIoFactory, TagsInOneCall)
{
    CardBuilder card;
    ASSERT_TRUE(card.Jpeg("a.jpg", "2006:05:01 10:20:30"));
    const XpSharedPtr<XpTiffTagManager> tags = ReadImageTags(card.Path("a.jpg"));
    ASSERT_TRUE(tags);
    ASSERT_TRUE(tags->GetIFD(0));
    EXPECT_EQ(std::string(tags->GetIFD(0)->GetAscii(36867, true).GetString()), "2006:05:01 10:20:30");
    // This file exists but its type has no reader; the next path is not created at all. Both have
    // to end in null.
    card.File("a.mrw", "x");
    EXPECT_FALSE(ReadImageTags(card.Path("a.mrw")));
    EXPECT_FALSE(ReadImageTags(card.Path("none.xyz")));
}

} // namespace
