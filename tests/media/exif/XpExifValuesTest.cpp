/*
 * Covers the values derived from EXIF tags: exposure time, f-number, colour space, unique ID,
 * dates and GPS positions. Many tests run a table of cases, building a fresh ExifTree for each row
 * that needs tags, filling its directories directly and asking the manager for the finished value.
 * No file is parsed, so odd denominators, types and counts can be set one at a time. The GPS tests
 * go further: they compare degrees to the last bit and send an XpGPSInfo through a directory and
 * back.
 */
#include "media/exif/XpExifValues.h"
#include "media/exif/XpGPSInfo.h"
#include "media/tiff/XpTiffTagManager.h"
#include "media/support/IccProfileBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// A manager with IFD0 and an EXIF directory, both empty.
struct ExifTree
{
    XpTiffTagManager tags;
    XpTiffTagIFD* ifd0 = nullptr;
    XpTiffTagIFD* exif = nullptr;
    XpTiffTagIFD* gps = nullptr;

    ExifTree()
    {
        // Create() comes first, because the root it is asked for next has to exist. The pointer
        // tags 34665 and 34853 then hang the EXIF and GPS directories under IFD0, the same shape a
        // loaded file has. The members ifd0, exif and gps point into that tree, so they are of use
        // while tags lives.
        tags.Create();
        ifd0 = new XpTiffTagIFD;
        tags.GetRoot()->AddIFD(ifd0);
        auto* holder = new XpTiffTagDataIFD(34665);
        exif = new XpTiffTagIFD;
        holder->AddIFD(exif);
        ifd0->SetTag(holder);
        auto* gpsHolder = new XpTiffTagDataIFD(34853);
        gps = new XpTiffTagIFD;
        gpsHolder->AddIFD(gps);
        ifd0->SetTag(gpsHolder);
    }
};

TEST(XpExifValues, ExposureTimeTexts)
{
    struct Case
    {
        int64_t numerator, denominator;
        const wchar_t* text;
    };
    // From one second up the text has one decimal: 13/10 gives 1.3 and 5/4 gives 1.3. Below that
    // it is 1 over the reciprocal, with a decimal unless that is whole: 10/1250 gives 1/125, 10/16
    // gives 1/1.6. A zero denominator gives no text. The sign is dropped, and INT32_MIN needs the
    // 64-bit parameters because 2147483648 does not fit in 32 bits.
    const Case cases[] = {
        {1, 250, L"1/250"},
        {30, 1, L"30.0"},
        {10, 16, L"1/1.6"},
        {1, 2, L"1/2"},
        {0, 0, L""},
        {10, 1250, L"1/125"},
        {13, 10, L"1.3"},
        {2, 1, L"2.0"},
        {100, 105, L"1/1.0"},
        {20, 59, L"1/3.0"},
        {5, 4, L"1.3"},
        {4, 5, L"1/1.3"},
        {-1, -250, L"1/250"},
        {INT32_MIN, 1, L"2147483648.0"},
        {1, 0, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExposureTimeText(c.numerator, c.denominator), XpString(c.text)) << c.numerator << "/" << c.denominator;
}

TEST(XpExifValues, ExposureTimeFromTags)
{
    struct Case
    {
        const char* name;
        bool exposure;
        uint32_t n, d;
        bool speed;
        int32_t tvn, tvd;
        bool ok;
        uint32_t en, ed;
    };
    // An exposure time wins over a shutter speed and is passed on unchecked, even 1/0. A shutter
    // speed is an exponent of two looked up as a nominal time: 7 means 1/128 and gives 1/125.
    // Fractions behave like adding 0.5 and cutting off: 6.9 becomes 7, 6.4 becomes 6, and -4.8
    // becomes -4, hence 15 seconds and not the 30 of -5. The huge values must fail and not wrap
    // into the table.
    const Case cases[] = {
        {"exposure time as it stands", true, 1, 250, false, 0, 0, true, 1, 250},
        {"exposure time over zero passes", true, 1, 0, true, 7, 1, true, 1, 0},
        {"shutter speed 7", false, 0, 0, true, 7, 1, true, 1, 125},
        {"shutter speed 6.9", false, 0, 0, true, 69, 10, true, 1, 125},
        {"shutter speed 6.4", false, 0, 0, true, 64, 10, true, 1, 60},
        {"shutter speed -4.8", false, 0, 0, true, -48, 10, true, 15, 1},
        {"shutter speed 13 outside the table", false, 0, 0, true, 13, 1, false, 0, 0},
        {"shutter speed over zero", false, 0, 0, true, 7, 0, false, 0, 0},
        {"huge shutter speed", false, 0, 0, true, INT32_MAX, 1, false, 0, 0},
        {"huge negative shutter speed", false, 0, 0, true, INT32_MIN, 1, false, 0, 0},
        {"nothing", false, 0, 0, false, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        // A new tree for each row, so that the tags of one case cannot answer for the next.
        ExifTree t;
        if (c.exposure)
            t.exif->SetRational(33434, c.n, c.d);
        if (c.speed)
            t.exif->SetSRational(37377, c.tvn, c.tvd);
        uint32_t n = 0, d = 0;
        EXPECT_EQ(t.tags.GetExposureTime(n, d), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(n, c.en) << c.name;
            EXPECT_EQ(d, c.ed) << c.name;
        }
    }
    // A manager on which Create() was not called has no directories, and the getters must cope
    // with that.
    XpTiffTagManager none;
    uint32_t n = 0, d = 0;
    EXPECT_FALSE(none.GetExposureTime(n, d));
    EXPECT_TRUE(none.GetExposureTimeText().IsEmpty());
    ExifTree t;
    t.exif->SetRational(33434, 1, 250);
    EXPECT_EQ(t.tags.GetExposureTimeText(), XpString(L"1/250"));
}

TEST(XpExifValues, ApexTable)
{
    uint32_t n = 0, d = 0;
    // The table runs from -5 to 12, and both ends and their outer neighbours are tried. Negative
    // values are whole seconds, so the numerator carries the number; positive ones are fractions,
    // so the denominator does.
    EXPECT_TRUE(GetApexShutterSpeed(-5, n, d));
    EXPECT_EQ(n, 30u);
    EXPECT_TRUE(GetApexShutterSpeed(12, n, d));
    EXPECT_EQ(d, 4000u);
    EXPECT_FALSE(GetApexShutterSpeed(13, n, d));
    EXPECT_FALSE(GetApexShutterSpeed(-6, n, d));
    EXPECT_EQ(GetApexShutterText(8), XpString(L"1/250"));
    // This text comes from the table and has no decimal, where ExposureTimeText(30, 1) gives 30.0.
    EXPECT_EQ(GetApexShutterText(-5), XpString(L"30"));
    EXPECT_TRUE(GetApexShutterText(13).IsEmpty());
}

TEST(XpExifValues, FNumber)
{
    {
        ExifTree t;
        t.exif->SetRational(33437, 28, 10);
        double f = 0;
        ASSERT_TRUE(t.tags.GetFNumber(f));
        EXPECT_DOUBLE_EQ(f, 2.8);
    }
    {
        ExifTree t;
        // Without an FNumber the aperture value is used. It is an exponent too: the f-number is 2
        // to the power of 3/2, about 2.8284271.
        t.exif->SetRational(37378, 3, 1);
        double f = 0;
        ASSERT_TRUE(t.tags.GetFNumber(f));
        EXPECT_NEAR(f, 2.8284271, 1e-7);
        f = -1.0;
        EXPECT_FALSE(t.tags.GetFNumber(f));
        EXPECT_EQ(f, -1.0);
    }
    {
        // A SHORT FNumber holds 4 bytes: it is not read as a rational.
        ExifTree t;
        t.exif->SetShort(33437, 28);
        double f = 7;
        EXPECT_FALSE(t.tags.GetFNumber(f));
        // A failed call leaves the caller's number as it was.
        EXPECT_EQ(f, 7);
    }
    {
        ExifTree t;
        // An FNumber over zero is skipped in favour of the aperture value, 2 to the power of 2/2 =
        // 2. Exposure time differs here, since there 1/0 is handed on.
        t.exif->SetRational(33437, 28, 0);
        t.exif->SetRational(37378, 2, 1);
        double f = 0;
        ASSERT_TRUE(t.tags.GetFNumber(f));
        EXPECT_NEAR(f, 2.0, 1e-12);
    }
    EXPECT_NEAR(ApertureValueToFNumber(4), 4.0, 1e-12);
}

TEST(XpExifValues, AdobeRgb)
{
    using testing_icc::BuildProfile;
    using testing_icc::DescData;
    struct Case
    {
        const char* name;
        int colorSpace;          // -1: none
        const char* description; // nullptr: no profile; "": unreadable profile
        bool adobe;
    };
    // An uncalibrated colour space is taken as Adobe RGB unless a readable profile says something
    // else. The maker's description is accepted in mixed letter case, while the similar "Adobe RGB
    // (1998)" is not. The profile does not count by itself: without a colour space tag even the
    // maker's description gives false.
    const Case cases[] = {
        {"sRGB", 1, nullptr, false},
        {"uncalibrated without profile", 0xFFFF, nullptr, true},
        {"uncalibrated with the maker's profile", 0xFFFF, "adobe rgb 1998 (VEXA CORPORATION)", true},
        {"uncalibrated with another profile", 0xFFFF, "Adobe RGB (1998)", false},
        {"uncalibrated with an unreadable profile", 0xFFFF, "", true},
        {"no colour space", -1, "Adobe RGB 1998 (Vexa Corporation)", false},
    };
    for (const Case& c : cases) {
        ExifTree t;
        if (c.colorSpace >= 0)
            t.exif->SetShort(40961, uint16_t(c.colorSpace));
        if (c.description) {
            std::vector<uint8_t> icc = BuildProfile({{"desc", DescData(c.description)}});
            // Cuts the profile inside its 128-byte header, so no description can be read from it.
            if (!*c.description)
                icc.resize(60);
            // 34675 is the ICC profile tag, which belongs to IFD0, while the colour space is in
            // the EXIF directory.
            t.ifd0->SetUndefined(34675, icc.data(), uint32_t(icc.size()));
        }
        EXPECT_EQ(t.tags.IsAdobeRGB(), c.adobe) << c.name;
    }
}

TEST(XpExifValues, ImageUniqueId)
{
    struct Case
    {
        const char* text;
        XpResult result;
        uint64_t first, second;
    };
    // The ID is 32 hexadecimal digits in either letter case, and the first 16 make up the first
    // number. The bad digit in the last row is the very last one, so the zeros expected there show
    // that the first half is not handed out when the second fails.
    const Case cases[] = {
        {"0123456789abcdefFEDCBA9876543210", XP_OK, 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull},
        {"", XP_E_MISSING, 0, 0},
        {"0123456789abcdef", XP_E_BAD_VALUE, 0, 0},
        {"0123456789abcdefFEDCBA987654321g", XP_E_BAD_VALUE, 0, 0},
    };
    for (const Case& c : cases) {
        ExifTree t;
        t.exif->SetAscii(42016, c.text);
        uint64_t a = 0, b = 0;
        EXPECT_EQ(t.tags.GetImageUniqueID(a, b), c.result) << c.text;
        EXPECT_EQ(a, c.first);
        EXPECT_EQ(b, c.second);
    }
    // No directories at all gives the same answer as an empty text.
    XpTiffTagManager none;
    uint64_t a = 0, b = 0;
    EXPECT_EQ(none.GetImageUniqueID(a, b), XP_E_MISSING);
}

TEST(XpExifValues, MakerNoteMarker)
{
    // The marker has to be non-zero, since its mere presence with the value 0 gives false.
    for (uint8_t value : {0, 1}) {
        ExifTree t;
        auto* holder = new XpTiffTagDataIFD(37500);
        auto* maker = new XpTiffTagIFD;
        maker->SetUndefined(4096, &value, 1);
        holder->AddIFD(maker);
        t.exif->SetTag(holder);
        EXPECT_EQ(t.tags.HasMakerNoteTag4096(), value != 0);
    }
    // An EXIF directory without a maker note is also answered with false.
    ExifTree t;
    EXPECT_FALSE(t.tags.HasMakerNoteTag4096());
}

TEST(XpExifValues, ExifDateTexts)
{
    EXPECT_EQ(FormatExifDateTime(XpDateTime(2007, 6, 21, 6, 7, 47)), XpStringT<char>("2007:06:21 06:07:47"));
    // A date that is not valid gives an empty text, not one filled with zeros.
    EXPECT_TRUE(FormatExifDateTime(XpDateTime()).IsEmpty());
    // The clock decides the text, so the length is the part that can be checked: 10 for the date,
    // a space and 8 for the time.
    EXPECT_EQ(FormatExifDateTimeNow().GetLength(), 19);
}

TEST(XpExifValues, GpsPositions)
{
    struct Case
    {
        const char* name;
        const char* latRef;
        // Numerator and denominator of degrees, minutes and seconds, in that order.
        std::vector<std::pair<uint32_t, uint32_t>> lat;
        const char* lonRef;
        std::vector<std::pair<uint32_t, uint32_t>> lon;
        bool ok;
        double latitude, longitude;
    };
    const std::vector<std::pair<uint32_t, uint32_t>> tokyoLon = {{139, 1}, {44, 1}, {24, 1}};
    // Decimal minutes give the same place as seconds: 35 + 39.5/60 = 35.658333. A zero over zero
    // counts as 0, so 35 degrees and 30 seconds remain, 35.008333. Any other number over zero
    // spoils the position, also in the minutes when the seconds are 0. Latitude and longitude are
    // both required, as are three rationals, a known reference letter and a latitude within 90
    // degrees.
    const Case cases[] = {
        {"degrees, minutes, seconds", "N", {{35, 1}, {39, 1}, {30, 1}}, "E", tokyoLon, true, 35.658333333, 139.74},
        {"decimal minutes", "N", {{35, 1}, {3950, 100}, {0, 1}}, "E", tokyoLon, true, 35.658333333, 139.74},
        {"seconds with a denominator", "N", {{35, 1}, {39, 1}, {3000, 100}}, "E", tokyoLon, true, 35.658333333, 139.74},
        {"everything over a denominator", "S", {{3500, 100}, {390, 10}, {30000, 1000}}, "W", tokyoLon, true, -35.658333333, -139.74},
        {"zero numerator over zero", "N", {{35, 1}, {0, 0}, {30, 1}}, "E", tokyoLon, true, 35.008333333, 139.74},
        {"non-zero over zero", "N", {{35, 0}, {39, 1}, {30, 1}}, "E", tokyoLon, false, 0, 0},
        {"no seconds, no minutes denominator", "N", {{35, 1}, {39, 0}, {0, 1}}, "E", tokyoLon, false, 0, 0},
        {"latitude without longitude", "N", {{35, 1}, {39, 1}, {30, 1}}, nullptr, {}, false, 0, 0},
        {"latitude 91", "N", {{91, 1}, {0, 1}, {0, 1}}, "E", tokyoLon, false, 0, 0},
        {"unknown reference", "X", {{35, 1}, {39, 1}, {30, 1}}, "E", tokyoLon, false, 0, 0},
        {"two rationals only", "N", {{35, 1}, {39, 1}}, "E", tokyoLon, false, 0, 0},
    };
    for (const Case& c : cases) {
        ExifTree t;
        t.gps->SetAscii(1, c.latRef);
        // The count comes from the row, so the case with two rationals really stores a tag that is
        // too short.
        auto* lat = new XpTiffTagData<XpTiffTagTypeRational>(2, uint32_t(c.lat.size()));
        for (size_t i = 0; i < c.lat.size(); ++i)
            lat->GetValues()[i] = {c.lat[i].first, c.lat[i].second};
        t.gps->SetTag(lat);
        // A null reference leaves out both longitude tags, not just the letter.
        if (c.lonRef) {
            t.gps->SetAscii(3, c.lonRef);
            auto* lon = new XpTiffTagData<XpTiffTagTypeRational>(4, uint32_t(c.lon.size()));
            for (size_t i = 0; i < c.lon.size(); ++i)
                lon->GetValues()[i] = {c.lon[i].first, c.lon[i].second};
            t.gps->SetTag(lon);
        }
        // Starts with a recognisable position, so that the failing rows can show it was not
        // touched.
        XpGPSPosition position(1, 2);
        EXPECT_EQ(t.tags.GetGPSPosition(position), c.ok) << c.name;
        if (c.ok) {
            EXPECT_NEAR(position.GetLatitude(), c.latitude, 1e-8) << c.name;
            EXPECT_NEAR(position.GetLongitude(), c.longitude, 1e-8) << c.name;
            // Seconds first: 139 44' 24" keeps the last bit of that order.
            EXPECT_EQ(position.GetLongitude(), c.longitude < 0 ? -139.740000000000009 : 139.740000000000009);
        } else {
            EXPECT_EQ(position, XpGPSPosition(1, 2)) << c.name;
        }
    }
}

// Each reader of positions sums in its own order; the values are compared
// to the last bit with the formula written out.
TEST(XpExifValues, GpsDegreesInEachOrderBitForBit)
{
    struct Case
    {
        uint32_t dN, dD, mN, mD, sN, sD;
    };
    // No row has zero seconds, because those take the decimal-minutes form tested further down.
    // The last one has minutes of 0/0, which must count as 0.
    const Case cases[] = {
        {139, 1, 44, 1, 24, 1},
        {35, 1, 39, 1, 30, 1},
        {35, 1, 30, 1, 36, 1},
        {0, 1, 0, 1, 1, 1},
        {179, 1, 59, 1, 59, 1},
        {51, 1, 28, 1, 40, 1},
        {3500, 100, 390, 10, 30000, 1000},
        {35, 1, 39, 1, 3000, 100},
        {48, 1, 51, 1, 2952, 100},
        {12, 1, 34, 1, 567, 10},
        {0, 1, 59, 1, 59999, 1000},
        {89, 1, 0, 0, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dN << "/" << c.dD << " " << c.mN << "/" << c.mD << " " << c.sN << "/"
                                        << c.sD);
        XpGPSRational3 dms;
        dms.SetValid(true);
        const uint32_t n[3] = {c.dN, c.mN, c.sN};
        const uint32_t d[3] = {c.dD, c.mD, c.sD};
        for (int i = 0; i < 3; ++i) {
            dms.numerators[i] = n[i];
            dms.denominators[i] = d[i];
        }
        const double deg = double(c.dN) / double(c.dD);
        // Without this test 0/0 would be NaN and the expected value could equal nothing, not even
        // itself.
        const double min = c.mN == 0 ? 0.0 : double(c.mN) / double(c.mD);
        const double sec = double(c.sN) / double(c.sD);
        double contentList = 0;
        double position = 0;
        ASSERT_TRUE(XpGPSDegrees(dms, contentList));
        ASSERT_TRUE(XpGPSDegreesSecondsFirst(dms, position));
        // Compared exactly on purpose. Floating-point sums depend on the order of the terms, and
        // dividing by 60 does not round like multiplying by 1.0 / 60. Rewriting either formula
        // into the other, though equal on paper, would fail here.
        EXPECT_EQ(contentList, deg + min / 60 + sec / 3600);
        EXPECT_EQ(position, sec * (1.0 / 3600) + min * (1.0 / 60) + deg);
    }
    // The two orders part in the last bit for ordinary positions.
    XpGPSRational3 tokyo;
    tokyo.SetValid(true);
    const uint32_t tokyoN[3] = {139, 44, 24};
    for (int i = 0; i < 3; ++i) {
        tokyo.numerators[i] = tokyoN[i];
        tokyo.denominators[i] = 1;
    }
    double contentList = 0;
    double position = 0;
    ASSERT_TRUE(XpGPSDegrees(tokyo, contentList));
    ASSERT_TRUE(XpGPSDegreesSecondsFirst(tokyo, position));
    // The two results are neighbouring doubles, about 2.8e-14 apart, so this pair fails if both
    // functions ever end up sharing one formula.
    EXPECT_EQ(contentList, 139.739999999999981);
    EXPECT_EQ(position, 139.740000000000009);

    // Decimal minutes: the same form in both.
    const struct
    {
        uint32_t dN, dD, mN, mD;
    } minutes[] = {{35, 1, 3950, 100}, {35, 1, 3030, 100}, {3500, 100, 1, 3}, {0, 1, 0, 7}, {179, 1, 4294967295u, 4294967295u}};
    // Seconds are 0/1 here, their numerator being left at its default of 0. The denominator is
    // multiplied by 60 before the one division, so 3950/100 minutes become 3950/6000 and are
    // rounded once. That product must be formed in double: 4294967295 * 60 does not fit in 32
    // bits.
    for (const auto& c : minutes) {
        XpGPSRational3 dms;
        dms.SetValid(true);
        dms.numerators[0] = c.dN;
        dms.denominators[0] = c.dD;
        dms.numerators[1] = c.mN;
        dms.denominators[1] = c.mD;
        dms.denominators[2] = 1;
        const double expected = double(c.dN) / double(c.dD) + double(c.mN) / (double(c.mD) * 60.0);
        ASSERT_TRUE(XpGPSDegrees(dms, contentList));
        ASSERT_TRUE(XpGPSDegreesSecondsFirst(dms, position));
        EXPECT_EQ(contentList, expected) << c.mN << "/" << c.mD;
        EXPECT_EQ(position, expected) << c.mN << "/" << c.mD;
    }
}

TEST(XpExifValues, GpsPositionValue)
{
    XpGPSPosition p;
    EXPECT_FALSE(p.IsValid());
    // An unset position holds 1000, a number no latitude can have.
    EXPECT_EQ(p.GetLatitude(), 1000.0);
    p.Set(35.5, 139.7);
    EXPECT_TRUE(p.IsValid());
    // The limits are given as highest and lowest latitude, then highest and lowest longitude. 35.5
    // lies between 35 and 36 but not between 34 and 35.
    EXPECT_TRUE(p.IsInside(36, 35, 140, 139));
    EXPECT_FALSE(p.IsInside(35, 34, 140, 139));
    EXPECT_NE(p, XpGPSPosition());
}

TEST(XpExifValues, GpsInfoRoundTripsThroughADirectory)
{
    XpGPSInfo info;
    info.version.version[0] = 2;
    info.version.version[1] = 2;
    info.version.SetValid(true);
    info.latitudeRef.value = 'N';
    info.latitudeRef.SetValid(true);
    // Minutes and seconds are left at their defaults on purpose; they must still be written,
    // because a latitude is stored as three rationals.
    info.latitude.numerators[0] = 35;
    info.latitude.denominators[0] = 1;
    info.latitude.SetValid(true);
    info.altitudeRef.value = 1;
    info.altitudeRef.SetValid(true);
    info.altitude.numerator = 405;
    info.altitude.denominator = 10;
    info.altitude.SetValid(true);
    info.mapDatum.text = "WGS-84";
    info.mapDatum.SetValid(true);
    // The value has NULs in the middle, after the character code that fills its first 8 bytes. It
    // is therefore passed with its length, 8 + 3 = 11, and sizeof is reduced by one to leave out
    // the literal's own end.
    const char method[] = "ASCII\0\0\0GPS";
    ASSERT_TRUE(info.processingMethod.SetBytes(method, sizeof method - 1));
    info.processingMethod.SetValid(true);
    std::memcpy(info.dateStamp.text, "2007:06:21", 10);
    info.dateStamp.SetValid(true);
    info.differential.value = 1;
    info.differential.SetValid(true);

    XpTiffTagIFD gps;
    // Elements are stored only if they were marked valid, which is why tag 3, the longitude
    // reference, is expected to be absent below.
    EXPECT_EQ(gps.SetGPSInfo(info), XP_OK);
    EXPECT_EQ(gps.FindTag(1, false)->GetType(), 2);
    // Texts are stored with their NUL: one letter makes a count of 2, and the ten characters of
    // the date stamp a count of 11.
    EXPECT_EQ(gps.FindTag(1, false)->GetCount(), 2u);
    EXPECT_EQ(gps.FindTag(5, false)->GetType(), 1);
    EXPECT_EQ(gps.FindTag(2, false)->GetCount(), 3u);
    EXPECT_EQ(gps.FindTag(29, false)->GetCount(), 11u);
    EXPECT_EQ(gps.FindTag(27, false)->GetType(), 7);
    EXPECT_EQ(gps.FindTag(3, false), nullptr);

    XpGPSInfo back;
    gps.GetGPSInfo(back);
    EXPECT_TRUE(back.version.IsValid());
    EXPECT_EQ(back.version.version[1], 2);
    EXPECT_EQ(back.latitudeRef.value, 'N');
    EXPECT_EQ(back.altitudeRef.value, 1);
    EXPECT_EQ(back.altitude.numerator, 405u);
    // The 9s show that Get() really writes the zeros of minutes and seconds.
    uint32_t n0 = 0, d0 = 0, n1 = 9, d1 = 9, n2 = 9, d2 = 9;
    EXPECT_TRUE(back.latitude.Get(n0, d0, n1, d1, n2, d2));
    EXPECT_EQ(n0, 35u);
    EXPECT_EQ(n1, 0u);
    EXPECT_EQ(back.mapDatum.text, XpStringT<char>("WGS-84"));
    ASSERT_EQ(back.processingMethod.GetSize(), sizeof method - 1);
    EXPECT_EQ(std::memcmp(back.processingMethod.GetBytes(), method, sizeof method - 1), 0);
    EXPECT_STREQ(back.dateStamp.text, "2007:06:21");
    EXPECT_EQ(back.differential.value, 1);
    EXPECT_FALSE(back.longitude.IsValid());
    EXPECT_FALSE(back.longitude.Get(n0, d0, n1, d1, n2, d2));
    // Get() on an element that is not valid fails without touching its arguments, so the 35 from
    // the call before is still there.
    EXPECT_EQ(n0, 35u);

    XpGPSInfo copy = back;
    EXPECT_EQ(copy.processingMethod.GetSize(), back.processingMethod.GetSize());
    // The copy has its own buffer for the bytes, so one object can be changed or destroyed without
    // affecting the other.
    EXPECT_NE(copy.processingMethod.GetBytes(), back.processingMethod.GetBytes());
}

TEST(XpExifValues, GpsElementsNeedTheirLayout)
{
    // An element becomes valid only if its tag has the expected type and count. A wrong one is
    // passed over and does not stop the reading of the others.
    XpTiffTagIFD gps;
    gps.SetByte(0, 2);           // a version of one byte
    gps.SetShort(2, 35);         // latitude as a SHORT
    gps.SetAscii(7, "12:00:00"); // time stamp as text
    gps.SetRational(30, 1, 1);   // differential as a rational
    XpGPSInfo info;
    gps.GetGPSInfo(info);
    EXPECT_FALSE(info.version.IsValid());
    EXPECT_FALSE(info.latitude.IsValid());
    EXPECT_FALSE(info.timeStamp.IsValid());
    EXPECT_FALSE(info.differential.IsValid());
    EXPECT_FALSE(info.altitudeRef.IsValid());
    // The altitude reference is the exception: with the wrong type it still becomes valid, and its
    // value is 0 and not the stored 1.
    gps.SetShort(5, 1); // altitude reference of another type reads 0
    gps.GetGPSInfo(info);
    EXPECT_TRUE(info.altitudeRef.IsValid());
    EXPECT_EQ(info.altitudeRef.value, 0);
}

} // namespace
