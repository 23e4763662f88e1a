// EXIF blocks written by exiftool, an implementation independent of ours,
// into JPEG files made by ImageMagick.

#include "media/exif/XpExifValues.h"
#include "media/exif/XpGPSInfo.h"
#include "media/tiff/XpTiffTagManager.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A file that cannot be opened gives an empty vector, in which FindExifBlock() finds nothing.
std::vector<uint8_t> ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Position of the TIFF header inside the JPEG's APP1 "Exif\0\0" segment.
int64_t FindExifBlock(const std::vector<uint8_t>& jpeg)
{
    // Skips the two bytes of the start-of-image marker, which has no length field.
    size_t at = 2;
    // The loop needs a marker and its length, four bytes, to be present. It also ends where a
    // segment does not begin with 0xFF.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // APP1 also carries other data such as XMP, so the signature is compared as well. The ten
        // bytes are marker, length and signature; for a segment right after the start of the image
        // the TIFF header is at 2 + 10 = 12.
        if (marker == 0xE1 && at + 10 <= jpeg.size() && std::memcmp(&jpeg[at + 4], "Exif\0\0", 6) == 0)
            return int64_t(at + 10);
        // Compressed image data follow the start-of-scan segment, and they can no longer be walked
        // by lengths.
        if (marker == 0xDA)
            break;
        // The big-endian length counts its own two bytes but not the marker. A length of 16
        // therefore moves on by 18.
        at += 2 + length;
    }
    return -1;
}

// A base of -1 stands for a failed command as well as for a JPEG without an EXIF block, so tests
// check it before they use the bytes.
struct ExifToolJpeg
{
    std::vector<uint8_t> bytes;
    int64_t base = -1;
};

// The tags go into the shell command as they are, so values with spaces must bring their own
// quotes. The name keeps the files of different calls apart.
ExifToolJpeg MakeJpeg(const std::string& name, const std::string& tags)
{
    const std::string path = std::string(LUMAROO_BUILD_DIR) + "/exiftool-" + name + ".jpg";
    // exiftool runs only if the image was made, and -overwrite_original stops it from leaving a
    // backup copy beside the file.
    const std::string make = "convert -size 32x24 xc:red '" + path + "' && exiftool -q -overwrite_original " +
                             tags + " '" + path + "'";
    ExifToolJpeg jpeg;
    if (std::system(make.c_str()) != 0)
        return jpeg;
    jpeg.bytes = ReadWhole(path);
    jpeg.base = FindExifBlock(jpeg.bytes);
    std::remove(path.c_str());
    return jpeg;
}

const char kCameraTags[] =
    "-Make=VEXA -Model='DSC X1' -DateTimeOriginal='2007:06:21 06:07:47' -ModifyDate='2007:06:22 07:08:09' "
    "-ExposureTime=1/250 -FNumber=2.8 -ISO=200 -FocalLength=35 "
    "-GPSLatitude='35 39 30.00' -GPSLatitudeRef=N -GPSLongitude='139 44 24.00' -GPSLongitudeRef=E -ColorSpace=sRGB";

TEST(XpExifTool, CameraValuesInBothByteOrders)
{
    // The order serves both as part of the file name and as the value of -ExifByteOrder.
    for (const char* order : {"II", "MM"}) {
        ExifToolJpeg jpeg = MakeJpeg(order, std::string(kCameraTags) + " -ExifByteOrder=" + order);
        ASSERT_GT(jpeg.base, 0) << "exiftool or ImageMagick missing, or no EXIF segment";
        XpMemoryFile stream(jpeg.bytes.data(), jpeg.bytes.size(), false);
        // The manager reads from the current position, so the stream is first moved from the start
        // of the JPEG to the TIFF header.
        EXPECT_EQ(XP_OK, stream.Seek(jpeg.base, 0));
        XpTiffTagManager tags;
        ASSERT_TRUE(tags.Load(&stream, 0)) << order;
        EXPECT_EQ(tags.IsBigEndian(), order[0] == 'M');
        XpTiffTagIFD* ifd0 = tags.GetIFD(0);
        ASSERT_NE(ifd0, nullptr);
        EXPECT_EQ(ifd0->GetAsciiText(271, false), XpString(L"VEXA"));
        EXPECT_EQ(ifd0->GetAsciiText(272, false), XpString(L"DSC X1"));
        EXPECT_EQ(ifd0->GetAscii(306, false), XpStringT<char>("2007:06:22 07:08:09"));
        ASSERT_NE(tags.GetExifIFD(), nullptr);
        // DateTimeOriginal lives in the EXIF directory. With the second argument true, a lookup
        // that starts at IFD0 reaches it there.
        EXPECT_EQ(ifd0->GetAscii(36867, true), XpStringT<char>("2007:06:21 06:07:47"));
        EXPECT_EQ(tags.GetExposureTimeText(), XpString(L"1/250"));
        double f = 0;
        ASSERT_TRUE(tags.GetFNumber(f));
        EXPECT_DOUBLE_EQ(f, 2.8);
        EXPECT_EQ(ifd0->GetShort(34855, true, 0), 200);
        EXPECT_DOUBLE_EQ(ifd0->GetRational(37386, true, 0), 35.0);
        XpGPSPosition position;
        ASSERT_TRUE(tags.GetGPSPosition(position));
        // 35 + 39/60 + 30/3600 = 35.658333, and 139 + 44/60 + 24/3600 = 139.74.
        EXPECT_NEAR(position.GetLatitude(), 35.658333, 1e-6);
        EXPECT_NEAR(position.GetLongitude(), 139.74, 1e-6);
        EXPECT_FALSE(tags.IsAdobeRGB());
    }
}

TEST(XpExifTool, FractionalSecondsAndSouthWest)
{
    ExifToolJpeg jpeg = MakeJpeg("sw", "-GPSLatitude='33 51 35.9' -GPSLatitudeRef=S "
                                       "-GPSLongitude='70 39 0.5' -GPSLongitudeRef=W -ColorSpace=Uncalibrated");
    ASSERT_GT(jpeg.base, 0);
    XpMemoryFile stream(jpeg.bytes.data(), jpeg.bytes.size(), false);
    EXPECT_EQ(XP_OK, stream.Seek(jpeg.base, 0));
    XpTiffTagManager tags;
    ASSERT_TRUE(tags.Load(&stream, 0));
    XpGPSPosition position;
    ASSERT_TRUE(tags.GetGPSPosition(position));
    // South and west make the result negative: about -33.859972 and -70.650139. The fractions 35.9
    // and 0.5 would be lost if seconds were read as whole numbers.
    EXPECT_NEAR(position.GetLatitude(), -(33 + 51 / 60.0 + 35.9 / 3600), 1e-6);
    EXPECT_NEAR(position.GetLongitude(), -(70 + 39 / 60.0 + 0.5 / 3600), 1e-6);
    // The file has no ICC profile, and an uncalibrated colour space alone is then taken as Adobe
    // RGB.
    EXPECT_TRUE(tags.IsAdobeRGB());
}

} // namespace
