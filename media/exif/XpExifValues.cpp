/*
 * Turns stored EXIF values into usable ones and GPS data back into tags. Exposure time and
 * f-number come from their own tags or else from the APEX ones; colour space, image id and date
 * text have their own helpers. An unusable tag shows up as false, an empty string, an error code
 * or an invalid element. GPS data passes through XpGPSInfo both ways: GetGPSInfo resets each
 * element and marks it valid when its tag fits, SetGPSInfo writes the valid ones, and
 * GetGPSPosition reduces the information to signed degrees.
 */
#include "media/exif/XpExifValues.h"

#include "media/exif/XpGPSInfo.h"
#include "media/icc/XpIccProfile.h"
#include "media/tiff/XpTiffTagManager.h"
#include "platform/files/XpMemoryFile.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

enum : uint16_t {
    kTagExposureTime = 33434,
    kTagFNumber = 33437,
    kTagInterColorProfile = 34675,
    kTagShutterSpeedValue = 37377,
    kTagApertureValue = 37378,
    kTagColorSpace = 40961,
    kTagImageUniqueID = 42016,
    kTagMakerNoteKind = 4096,
};

// The fraction and its text state the same time and must be changed together.
struct ApexRow
{
    uint32_t numerator;
    uint32_t denominator;
    const wchar_t* text;
};

// The bounds and the table belong together: -5 to 12 makes 18 rows, and a row is found at index -
// kApexFirst. Adding a row at either end means moving the matching bound.
constexpr int kApexFirst = -5;
constexpr int kApexLast = 12;
// Index 0 is one second and each step halves the time, rounded to the customary shutter speeds:
// index 7 is 1/125, not 1/128.
constexpr ApexRow kApexTable[] = {
    {30, 1, L"30"},
    {15, 1, L"15"},
    {8, 1, L"8"},
    {4, 1, L"4"},
    {2, 1, L"2"},
    {1, 1, L"1"},
    {1, 2, L"1/2"},
    {1, 4, L"1/4"},
    {1, 8, L"1/8"},
    {1, 15, L"1/15"},
    {1, 30, L"1/30"},
    {1, 60, L"1/60"},
    {1, 125, L"1/125"},
    {1, 250, L"1/250"},
    {1, 500, L"1/500"},
    {1, 1000, L"1/1000"},
    {1, 2000, L"1/2000"},
    {1, 4000, L"1/4000"},
};

const char kAdobeRgbDescription[] = "Adobe RGB 1998 (Vexa Corporation)";

// Compares the lengths first, so the loop cannot run past either string. Only A to Z are folded,
// whatever the locale; other bytes must match exactly.
bool EqualsIgnoringAsciiCase(const XpStringT<char>& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (size_t(a.GetLength()) != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[int32_t(i)], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Returns -1 for anything but a hex digit, which GetImageUniqueID turns into XP_E_BAD_VALUE.
int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// The first RATIONAL of a tag found anywhere outside the maker note.
const XpTiffRational* FindRational(const XpTiffTagManager& tags, uint16_t tag)
{
    // The result points into the tag's own data, so it must not be used after the tag is gone. The
    // denominator may be 0; callers test it before dividing.
    const XpTiffTagDataBase* entry = tags.FindTag(tag, true);
    if (!entry || entry->GetType() != XpTiffTagTypeRational::kType || entry->GetCount() < 1)
        return nullptr;
    return static_cast<const XpTiffRational*>(entry->GetData());
}

} // namespace

// ---------------------------------------------------------------------------
// Exposure and aperture

bool GetApexShutterSpeed(int index, uint32_t& numerator, uint32_t& denominator)
{
    // Outside the table the outputs keep their old values. Index 12 reads row 17, the last one,
    // and gives 1/4000.
    if (index < kApexFirst || index > kApexLast)
        return false;
    numerator = kApexTable[index - kApexFirst].numerator;
    denominator = kApexTable[index - kApexFirst].denominator;
    return true;
}

XpStringT<wchar_t> GetApexShutterText(int index)
{
    if (index < kApexFirst || index > kApexLast)
        return {};
    return XpStringT<wchar_t>(kApexTable[index - kApexFirst].text);
}

// Signs are dropped and a zero on either side gives an empty text. From one second up the time is
// a decimal, 5/2 giving 2.5; shorter times become 1/x, 1/125 staying 1/125 and 2/5 giving 1/2.5.
XpStringT<wchar_t> ExposureTimeText(int64_t numerator, int64_t denominator)
{
    const int64_t n = numerator < 0 ? -numerator : numerator;
    const int64_t d = denominator < 0 ? -denominator : denominator;
    if (n == 0 || d == 0)
        return {};
    XpStringT<wchar_t> text;
    // One decimal, ties away from zero as cameras show them (0.8 s is 1/1.3).
    auto oneDecimal = [](double x) { return std::round(x * 10.0) / 10.0; };
    if (d <= n) {
        text.Format(L"%.1lf", oneDecimal(double(n) / double(d)));
        return text;
    }
    // Whole division cuts the fraction off: 10/39 gives q = 3 and the text 1/3. Below 3 that would
    // be too coarse, so the code after this keeps one decimal.
    const int64_t q = d / n;
    if (q >= 3) {
        text.Format(L"1/%I64d", q);
        return text;
    }
    double x = double(d) / double(n);
    // Here x lies between 1 and 3. An exact half second is singled out because the format below
    // would print it as 1/2.0.
    if (x == 2.0)
        return XpStringT<wchar_t>(L"1/2");
    // Values close to either end snap to the whole number: 1.08 is shown as 1/1.0 and 2.92 as
    // 1/3.0.
    if (x < 1.1)
        x = 1.0;
    if (x > 2.9)
        x = 3.0;
    text.Format(L"1/%.1lf", oneDecimal(x));
    return text;
}

// Each step of the APEX aperture value multiplies the f-number by the square root of 2: 4 gives
// f/4 and 5 gives about f/5.66.
double ApertureValueToFNumber(double value)
{
    return std::pow(std::sqrt(2.0), value);
}

// The exposure time tag wins when it is RATIONAL and is passed on as stored, even with a zero in
// it; ExposureTimeText answers that with an empty text. With the tag absent or of another type,
// the shutter speed value is looked up in the APEX table.
bool XpTiffTagManager::GetExposureTime(uint32_t& numerator, uint32_t& denominator) const
{
    const XpTiffTagIFD* exif = GetExifIFD();
    if (!exif)
        return false;
    const XpTiffTagDataBase* time = exif->FindTag(kTagExposureTime, false);
    if (time && time->GetType() == XpTiffTagTypeRational::kType) {
        const auto* v = static_cast<const XpTiffRational*>(time->GetData());
        numerator = v->numerator;
        denominator = v->denominator;
        return true;
    }
    const XpTiffTagDataBase* speed = exif->FindTag(kTagShutterSpeedValue, false);
    if (!speed || speed->GetType() != XpTiffTagTypeSRational::kType)
        return false;
    const auto* tv = static_cast<const XpTiffSRational*>(speed->GetData());
    if (tv->denominator == 0)
        return false;
    // Checked as a double first: a huge Tv has no integer row.
    const double rounded = double(tv->numerator) / double(tv->denominator) + 0.5;
    // The 0.5 added above makes the cast below round positive values: 69/10 becomes 7.4, then 7,
    // and gives 1/125. The limits are open at -6 and 13 because the cast drops the fraction, so
    // 12.9 still reaches row 12. The test must precede the cast, as converting a double that does
    // not fit an int is undefined.
    if (!(rounded > kApexFirst - 1.0 && rounded < kApexLast + 1.0))
        return false;
    return GetApexShutterSpeed(static_cast<int>(rounded), numerator, denominator);
}

XpStringT<wchar_t> XpTiffTagManager::GetExposureTimeText() const
{
    uint32_t numerator = 0, denominator = 0;
    if (!GetExposureTime(numerator, denominator))
        return {};
    return ExposureTimeText(numerator, denominator);
}

// value is read as well as written, so callers must initialise it before the call.
bool XpTiffTagManager::GetFNumber(double& value) const
{
    // An f-number with a zero denominator is treated like a missing one and falls through to the
    // aperture value.
    if (const XpTiffRational* f = FindRational(*this, kTagFNumber); f && f->denominator != 0) {
        value = double(f->numerator) / double(f->denominator);
        return true;
    }
    // A caller that presets -1.0 turns the aperture-value fallback off.
    if (const XpTiffRational* av = FindRational(*this, kTagApertureValue); av && av->denominator != 0 && value != -1.0) {
        value = ApertureValueToFNumber(double(av->numerator) / double(av->denominator));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Colour space, unique id, maker-note marker

bool XpTiffTagManager::IsAdobeRGB() const
{
    // The colour space value 0xFFFF is required for true. An ICC profile can only take that answer
    // back: when it is readable, its description must match too; when it is absent or unreadable,
    // the colour space value decides alone.
    const XpTiffTagIFD* exif = GetExifIFD();
    bool result = exif && exif->GetShort(kTagColorSpace, false, 0) == 0xFFFF;
    const XpTiffTagIFD* ifd0 = GetIFD(0);
    const XpTiffTagDataBase* icc = ifd0 ? ifd0->FindTag(kTagInterColorProfile, false) : nullptr;
    if (!icc || !icc->GetData())
        return result;
    XpMemoryFile stream(const_cast<void*>(icc->GetData()), icc->GetDataSize(), false);
    icc_profile profile;
    if (profile.Read(&stream) != XP_OK)
        return result;
    const XpStringT<char> description = profile.GetTag("desc").GetTextDescription().GetText();
    return result && EqualsIgnoringAsciiCase(description, kAdobeRgbDescription);
}

// The id is 32 hex digits, the first 16 going to first and the rest to second. Both outputs stay
// untouched unless every digit is valid.
XpResult XpTiffTagManager::GetImageUniqueID(uint64_t& first, uint64_t& second) const
{
    const XpTiffTagIFD* exif = GetExifIFD();
    if (!exif)
        return XP_E_MISSING;
    const XpStringT<wchar_t> text = exif->GetAsciiText(kTagImageUniqueID, false);
    if (text.IsEmpty())
        return XP_E_MISSING;
    if (text.GetLength() != 32)
        return XP_E_BAD_VALUE;
    uint64_t halves[2] = {};
    for (int32_t i = 0; i < 32; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0)
            return XP_E_BAD_VALUE;
        // i / 16 selects the half, and each digit enters from the right, so 1 followed by F gives
        // 0x1F. Sixteen digits of 4 bits fill the 64 bits exactly, and nothing is shifted out.
        halves[i / 16] = halves[i / 16] << 4 | uint64_t(digit);
    }
    first = halves[0];
    second = halves[1];
    return XP_OK;
}

// Presence is not enough: the tag's byte must also be nonzero.
bool XpTiffTagManager::HasMakerNoteTag4096() const
{
    const XpTiffTagIFD* makerNote = GetMakerNoteIFD();
    return makerNote && makerNote->HasTag(kTagMakerNoteKind, true) &&
           makerNote->GetUndefinedByte(kTagMakerNoteKind, true, 0) != 0;
}

// ---------------------------------------------------------------------------
// Dates

XpStringT<char> FormatExifDateTime(const XpDateTime& date)
{
    // An invalid date must never reach a file as "-001:-1:-1 ...".
    if (!date.IsValid())
        return {};
    // Fourteen digits and five separators make the 19 characters that, with a NUL, fill an EXIF
    // date field. The empty text returned for an invalid date is what the write functions in
    // XpExifEdit.cpp test for to refuse the edit.
    XpStringT<char> text;
    text.Format("%04d:%02d:%02d %02d:%02d:%02d", date.GetYear(), date.GetMonth(), date.GetDay(), date.GetHour(),
                date.GetMinute(), date.GetSecond());
    return text;
}

XpStringT<char> FormatExifDateTimeNow()
{
    return FormatExifDateTime(XpDateTime::GetCurrentTime());
}

// ---------------------------------------------------------------------------
// GPS elements

bool XpGPSRational3::Get(uint32_t& numerator0, uint32_t& denominator0, uint32_t& numerator1,
                         uint32_t& denominator1, uint32_t& numerator2, uint32_t& denominator2) const
{
    // An invalid element leaves all six outputs as they were.
    if (!IsValid())
        return false;
    numerator0 = numerators[0];
    denominator0 = denominators[0];
    numerator1 = numerators[1];
    denominator1 = denominators[1];
    numerator2 = numerators[2];
    denominator2 = denominators[2];
    return true;
}

// The content is copied by writing it into this element's own stream. If that fails, the copy
// becomes invalid, so partial bytes are never presented as a value.
XpGPSUndef::XpGPSUndef(const XpGPSUndef& other) : XpGPSElement(other)
{
    if (!SetBytes(other.GetBytes(), other.GetSize()))
        SetValid(false);
}

XpGPSUndef& XpGPSUndef::operator=(const XpGPSUndef& other)
{
    // Needed for more than speed: SetBytes empties the stream first, which on self-assignment
    // would destroy the source.
    if (this == &other)
        return *this;
    // Validity is taken over before the bytes, so that a failed copy can still clear it.
    SetValid(other.IsValid());
    if (!SetBytes(other.GetBytes(), other.GetSize()))
        SetValid(false);
    return *this;
}

void XpGPSUndef::Reset()
{
    XpGPSElement::Reset();
    // Emptying a memory stream cannot fail.
    XpIgnoreResult(bytes.SetSize(0));
}

// Replaces the content. A size of 0 succeeds even with null data, whereas null data with a size
// fails. data must not point into this element's own stream, which is emptied before the write.
// After a failure the content may be incomplete, so the caller has to mark the element invalid.
bool XpGPSUndef::SetBytes(const void* data, uint64_t size)
{
    // Emptying a memory stream and rewinding it cannot fail.
    XpIgnoreResult(bytes.SetSize(0));
    // Without the rewind the write would start at the position left by the previous one.
    XpIgnoreResult(bytes.Seek(0, 0));
    if (size == 0)
        return true;
    uint64_t done = 0;
    return data && bytes.Write(data, size, &done) == XP_OK && done == size;
}

namespace {

// A GPS tag of the directory, when it exists with the layout the element needs.
const XpTiffTagDataBase* GpsEntry(const XpTiffTagIFD& ifd, uint16_t tag, std::initializer_list<uint16_t> types,
                                  uint32_t minCount)
{
    // Checking data, count and type here is what lets the getters cast the data and index it
    // directly. A minCount of 0 accepts any count, as the text getters want.
    const XpTiffTagDataBase* entry = ifd.FindTag(tag, false);
    if (!entry || !entry->GetData() || entry->GetCount() < minCount)
        return nullptr;
    for (uint16_t type : types) {
        if (entry->GetType() == type)
            return entry;
    }
    return nullptr;
}

constexpr uint16_t kByte = XpTiffTagTypeByte::kType;
constexpr uint16_t kAscii = XpTiffTagTypeAscii::kType;
constexpr uint16_t kRational = XpTiffTagTypeRational::kType;
constexpr uint16_t kUndefined = XpTiffTagTypeUndefined::kType;

// A zero numerator gives 0 whatever the denominator, so an unused component stored as 0/0 is no
// error. ok is only ever cleared, never set, which lets several calls share one flag.
double Fraction(uint32_t numerator, uint32_t denominator, bool& ok)
{
    if (numerator == 0)
        return 0.0;
    if (denominator == 0) {
        ok = false;
        return 0.0;
    }
    return double(numerator) / double(denominator);
}

} // namespace

namespace {

// The three components of a position as num/den, or false when they give
// no value.  Decimal minutes (no seconds) come as `minutesOnly` with the
// degrees in d and the minutes' own numerator and denominator.
struct DmsParts
{
    // parts may be partly filled when SplitDegrees returns false, so it is to be read only after a
    // true result.
    double d = 0;
    double m = 0;
    double s = 0;
    bool minutesOnly = false;
    double minutesNumerator = 0;
    double minutesDenominator = 0;
};

bool SplitDegrees(const XpGPSRational3& dms, DmsParts& parts)
{
    if (!dms.IsValid())
        return false;
    // Degrees and decimal minutes without a minutes denominator mean nothing.
    if (dms.numerators[2] == 0 && dms.denominators[1] == 0)
        return false;
    // One flag gathers the result of all three divisions; a single nonzero numerator over 0
    // rejects the whole position.
    bool ok = true;
    parts.d = Fraction(dms.numerators[0], dms.denominators[0], ok);
    parts.m = Fraction(dms.numerators[1], dms.denominators[1], ok);
    parts.s = Fraction(dms.numerators[2], dms.denominators[2], ok);
    // Zero seconds select the minutes-only form, also for whole minutes. The test above has
    // already ruled out a zero minutes denominator in this case, so callers may divide by it.
    parts.minutesOnly = dms.numerators[2] == 0;
    parts.minutesNumerator = double(dms.numerators[1]);
    parts.minutesDenominator = double(dms.denominators[1]);
    return ok;
}

} // namespace

// Degrees 48, minutes 3075/100 and no seconds give 48 + 3075 / 6000 = 48.5125. Degrees 10, minutes
// 30 and seconds 36 give 10 + 0.5 + 0.01 = 10.51. On false, degrees is left unchanged.
bool XpGPSDegrees(const XpGPSRational3& dms, double& degrees)
{
    DmsParts p;
    if (!SplitDegrees(dms, p))
        return false;
    if (p.minutesOnly)
        degrees = p.d + p.minutesNumerator / (p.minutesDenominator * 60.0);
    else
        degrees = p.d + p.m / 60 + p.s / 3600;
    return true;
}

// The same formula as XpGPSDegrees, but summed from the seconds up and with reciprocal factors.
// Floating-point rounding can make the last digits differ, so the two should not be swapped where
// results are compared exactly.
bool XpGPSDegreesSecondsFirst(const XpGPSRational3& dms, double& degrees)
{
    DmsParts p;
    if (!SplitDegrees(dms, p))
        return false;
    if (p.minutesOnly)
        degrees = p.d + p.minutesNumerator / (p.minutesDenominator * 60.0);
    else
        degrees = p.s * (1.0 / 3600) + p.m * (1.0 / 60) + p.d;
    return true;
}

// Takes the first byte alone, such as the N of a latitude reference, and accepts BYTE and
// UNDEFINED as well as ASCII. The count of at least 1 ensures that the byte exists.
void XpTiffTagIFD::GetGPSRef(uint16_t tag, XpGPSRef& element) const
{
    element.Reset();
    const XpTiffTagDataBase* entry = GpsEntry(*this, tag, {kAscii, kByte, kUndefined}, 1);
    if (!entry)
        return;
    element.value = static_cast<int8_t>(static_cast<const uint8_t*>(entry->GetData())[0]);
    element.SetValid(true);
}

void XpTiffTagIFD::GetGPSRational(uint16_t tag, XpGPSRational& element) const
{
    element.Reset();
    const XpTiffTagDataBase* entry = GpsEntry(*this, tag, {kRational}, 1);
    if (!entry)
        return;
    // A zero denominator is carried over as stored; valid means that the tag was there with the
    // right type, not that the fraction has a value.
    const auto* v = static_cast<const XpTiffRational*>(entry->GetData());
    element.numerator = v->numerator;
    element.denominator = v->denominator;
    element.SetValid(true);
}

void XpTiffTagIFD::GetGPSRational3(uint16_t tag, XpGPSRational3& element) const
{
    element.Reset();
    // At least three fractions are required because the loop below reads exactly three; further
    // ones are ignored.
    const XpTiffTagDataBase* entry = GpsEntry(*this, tag, {kRational}, 3);
    if (!entry)
        return;
    const auto* v = static_cast<const XpTiffRational*>(entry->GetData());
    for (int i = 0; i < 3; ++i) {
        element.numerators[i] = v[i].numerator;
        element.denominators[i] = v[i].denominator;
    }
    element.SetValid(true);
}

void XpTiffTagIFD::GetGPSString(uint16_t tag, XpGPSAnyString& element) const
{
    element.Reset();
    const XpTiffTagDataBase* entry = GpsEntry(*this, tag, {kAscii}, 0);
    if (!entry)
        return;
    element.text = XpStringT<char>(static_cast<const char*>(entry->GetData()));
    element.SetValid(true);
}

// The type is not checked: whatever the tag holds is taken as raw bytes. The element becomes valid
// only if the copy into its stream succeeds.
void XpTiffTagIFD::GetGPSUndef(uint16_t tag, XpGPSUndef& element) const
{
    element.Reset();
    const XpTiffTagDataBase* entry = FindTag(tag, false);
    if (!entry || !entry->GetData())
        return;
    element.SetValid(element.SetBytes(entry->GetData(), entry->GetDataSize()));
}

void XpTiffTagIFD::GetGPSDateStamp(uint16_t tag, XpGPSDateStamp& element) const
{
    element.Reset();
    const XpTiffTagDataBase* entry = GpsEntry(*this, tag, {kAscii}, 0);
    if (!entry)
        return;
    std::memset(element.text, 0, sizeof element.text);
    // A date stamp is 10 characters. Longer data is cut, and shorter data leaves zeros from the
    // memset behind it.
    const uint64_t n = std::min<uint64_t>(entry->GetDataSize(), 10);
    std::memcpy(element.text, entry->GetData(), n);
    element.SetValid(true);
}

void XpTiffTagIFD::GetGPSShort(uint16_t tag, XpGPSShort& element) const
{
    element.Reset();
    const XpTiffTagDataBase* entry = GpsEntry(*this, tag, {XpTiffTagTypeShort::kType}, 1);
    if (!entry)
        return;
    element.value = static_cast<const uint16_t*>(entry->GetData())[0];
    element.SetValid(true);
}

// The numbers are the tag ids of the GPS directory and must agree with those in SetGPSInfo. Every
// element is reset before its lookup, so an info that is reused keeps nothing from an earlier
// read.
void XpTiffTagIFD::GetGPSInfo(XpGPSInfo& info) const
{
    info.version.Reset();
    if (const XpTiffTagDataBase* v = GpsEntry(*this, 0, {kByte, kUndefined}, 4)) {
        std::memcpy(info.version.version, v->GetData(), 4);
        info.version.SetValid(true);
    }
    info.altitudeRef.Reset();
    // Handled apart from the other references because EXIF stores it as a BYTE number, not a
    // letter. A tag that is present with another type still counts as valid, with the value 0,
    // above sea level.
    if (const XpTiffTagDataBase* a = FindTag(5, false)) {
        const bool byte = a->GetType() == kByte && a->GetCount() > 0 && a->GetData();
        info.altitudeRef.value = byte ? static_cast<const uint8_t*>(a->GetData())[0] : 0;
        info.altitudeRef.SetValid(true);
    }
    GetGPSRef(1, info.latitudeRef);
    GetGPSRational3(2, info.latitude);
    GetGPSRef(3, info.longitudeRef);
    GetGPSRational3(4, info.longitude);
    GetGPSRational(6, info.altitude);
    GetGPSRational3(7, info.timeStamp);
    GetGPSString(8, info.satellites);
    GetGPSRef(9, info.status);
    GetGPSRef(10, info.measureMode);
    GetGPSRational(11, info.dop);
    GetGPSRef(12, info.speedRef);
    GetGPSRational(13, info.speed);
    GetGPSRef(14, info.trackRef);
    GetGPSRational(15, info.track);
    GetGPSRef(16, info.imgDirectionRef);
    GetGPSRational(17, info.imgDirection);
    GetGPSString(18, info.mapDatum);
    GetGPSRef(19, info.destLatitudeRef);
    GetGPSRational3(20, info.destLatitude);
    GetGPSRef(21, info.destLongitudeRef);
    GetGPSRational3(22, info.destLongitude);
    GetGPSRef(23, info.destBearingRef);
    GetGPSRational(24, info.destBearing);
    GetGPSRef(25, info.destDistanceRef);
    GetGPSRational(26, info.destDistance);
    GetGPSUndef(27, info.processingMethod);
    GetGPSUndef(28, info.areaInformation);
    GetGPSDateStamp(29, info.dateStamp);
    GetGPSShort(30, info.differential);
}

// result is a running status shared by the setters: once it holds an error, the remaining calls do
// nothing. An invalid element is skipped without an error.
void XpTiffTagIFD::SetGPSRef(XpResult& result, uint16_t tag, const XpGPSRef& element)
{
    if (result != XP_OK || !element.IsValid())
        return;
    // Written as ASCII with its NUL, count 2, even if the value was read from a BYTE or UNDEFINED
    // tag.
    const char text[2] = {static_cast<char>(element.value), 0};
    SetAscii(tag, text, 2);
}

void XpTiffTagIFD::SetGPSRational(XpResult& result, uint16_t tag, const XpGPSRational& element)
{
    if (result != XP_OK || !element.IsValid())
        return;
    SetRational(tag, element.numerator, element.denominator);
}

// The only one of these setters that can itself put an error into result, because it allocates the
// entry here.
void XpTiffTagIFD::SetGPSRational3(XpResult& result, uint16_t tag, const XpGPSRational3& element)
{
    if (result != XP_OK || !element.IsValid())
        return;
    auto* entry = new (std::nothrow) XpTiffTagData<XpTiffTagTypeRational>(tag, 3);
    if (!entry || !entry->HasBuffer()) {
        // entry may be null at this point, which delete accepts.
        delete entry;
        result = XP_E_OUT_OF_MEMORY;
        return;
    }
    for (int i = 0; i < 3; ++i)
        entry->GetValues()[i] = XpTiffRational{element.numerators[i], element.denominators[i]};
    // The entry is handed over to SetTag and must not be deleted here afterwards.
    SetTag(entry);
}

void XpTiffTagIFD::SetGPSString(XpResult& result, uint16_t tag, const XpGPSAnyString& element)
{
    if (result != XP_OK || !element.IsValid())
        return;
    SetAscii(tag, element.text.GetString(), -1);
}

void XpTiffTagIFD::SetGPSUndef(XpResult& result, uint16_t tag, const XpGPSUndef& element)
{
    if (result != XP_OK || !element.IsValid())
        return;
    // A TIFF count has 32 bits, so a larger size is capped before the narrowing cast instead of
    // wrapping to a small number.
    SetUndefined(tag, element.GetBytes(), static_cast<uint32_t>(std::min<uint64_t>(element.GetSize(), UINT32_MAX)));
}

void XpTiffTagIFD::SetGPSDateStamp(XpResult& result, uint16_t tag, const XpGPSDateStamp& element)
{
    if (result != XP_OK || !element.IsValid())
        return;
    // The eleventh byte stays 0 and terminates the text, so the 10 characters of the element need
    // no NUL of their own.
    char text[11] = {};
    std::memcpy(text, element.text, 10);
    SetAscii(tag, text, -1);
}

void XpTiffTagIFD::SetGPSShort(XpResult& result, uint16_t tag, const XpGPSShort& element)
{
    if (result != XP_OK || !element.IsValid())
        return;
    SetShort(tag, element.value);
}

// Adds or replaces tags for the valid elements only; an invalid element does not remove a tag that
// is already in the directory. After XP_E_OUT_OF_MEMORY the tags set before the failure remain, so
// the directory may be half updated.
XpResult XpTiffTagIFD::SetGPSInfo(const XpGPSInfo& info)
{
    XpResult result = XP_OK;
    if (info.version.IsValid()) {
        auto* entry = new (std::nothrow) XpTiffTagData<XpTiffTagTypeByte>(0, 4);
        if (!entry || !entry->HasBuffer()) {
            delete entry;
            return XP_E_OUT_OF_MEMORY;
        }
        std::memcpy(entry->GetValues(), info.version.version, 4);
        SetTag(entry);
    }
    // Written as a BYTE, so it cannot go through SetGPSRef, which writes a letter as ASCII.
    if (info.altitudeRef.IsValid())
        SetByte(5, static_cast<uint8_t>(info.altitudeRef.value));
    SetGPSRef(result, 1, info.latitudeRef);
    SetGPSRef(result, 3, info.longitudeRef);
    SetGPSRef(result, 9, info.status);
    SetGPSRef(result, 10, info.measureMode);
    SetGPSRef(result, 12, info.speedRef);
    SetGPSRef(result, 14, info.trackRef);
    SetGPSRef(result, 16, info.imgDirectionRef);
    SetGPSRef(result, 19, info.destLatitudeRef);
    SetGPSRef(result, 21, info.destLongitudeRef);
    SetGPSRef(result, 23, info.destBearingRef);
    SetGPSRef(result, 25, info.destDistanceRef);
    SetGPSRational(result, 6, info.altitude);
    SetGPSRational(result, 13, info.speed);
    SetGPSRational(result, 15, info.track);
    SetGPSRational(result, 11, info.dop);
    SetGPSRational(result, 17, info.imgDirection);
    SetGPSRational(result, 24, info.destBearing);
    SetGPSRational(result, 26, info.destDistance);
    SetGPSRational3(result, 2, info.latitude);
    SetGPSRational3(result, 4, info.longitude);
    SetGPSRational3(result, 7, info.timeStamp);
    SetGPSRational3(result, 20, info.destLatitude);
    SetGPSRational3(result, 22, info.destLongitude);
    SetGPSString(result, 8, info.satellites);
    SetGPSString(result, 18, info.mapDatum);
    SetGPSUndef(result, 27, info.processingMethod);
    SetGPSUndef(result, 28, info.areaInformation);
    SetGPSDateStamp(result, 29, info.dateStamp);
    SetGPSShort(result, 30, info.differential);
    return result;
}

bool XpTiffTagManager::GetGPSPosition(XpGPSPosition& position) const
{
    // Works on a local position, so the caller's is overwritten only when the result is valid.
    XpGPSPosition found;
    if (const XpTiffTagIFD* gps = GetGPSIFD()) {
        XpGPSInfo info;
        gps->GetGPSInfo(info);
        double value = 0;
        // Each coordinate needs both its reference and a usable value. 33 degrees 30 minutes with
        // S gives -33.5; a letter other than N or S leaves the latitude unset, since the sign
        // would be unknown.
        if (info.latitudeRef.IsValid() && XpGPSDegreesSecondsFirst(info.latitude, value)) {
            if (info.latitudeRef.value == 'N')
                found.SetLatitude(value);
            else if (info.latitudeRef.value == 'S')
                found.SetLatitude(-value);
        }
        if (info.longitudeRef.IsValid() && XpGPSDegreesSecondsFirst(info.longitude, value)) {
            if (info.longitudeRef.value == 'E')
                found.SetLongitude(value);
            else if (info.longitudeRef.value == 'W')
                found.SetLongitude(-value);
        }
    }
    if (!found.IsValid())
        return false;
    position = found;
    return true;
}
