/*
 * Holds an ICC colour profile in memory as plain values: a header and a list of tags, each with
 * its signatures and its value. Small number types form the larger ones, and the number types, tag
 * types, header and profile fill themselves from a stream through Read. Number types have a fixed
 * length, while tag types are told theirs by tagSize. A profile is filled by icc_profile::Read, or
 * by SetHeader and AddTag, and is then asked for tags by signature. Getters return copies, so
 * changing what they return leaves the object as it was.
 */
#pragma once
// The ICC colour profile model (ICC.1:2001-04 and later).  Type names follow
// the ICC.1 standard.  The profile reader keeps only the 'desc' tags, which
// is what telling an Adobe RGB picture needs; the other tag types can be
// built, copied and read one at a time.  All numbers in a profile are
// big-endian.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <vector>

class XpAbstractFile;

// A signature is four ASCII characters packed into 32 bits, the first in the highest byte: 'desc'
// is 0x64657363.
XpStringT<char> SignatureToString(uint32_t signature);
// -1 (all bits set) unless the text has exactly four characters.
uint32_t StringToSignature(const XpStringT<char>& text);

// Common root of the profile classes. The virtual destructor lets an object be deleted through a
// pointer to this base.
class icc_tools
{
public:
    virtual ~icc_tools() = default;
};

// A value whose length in the profile is fixed by its type, so Read needs no size from the caller.
class icc_basic_type : public icc_tools
{
public:
    [[nodiscard]] virtual XpResult Read(XpAbstractFile* stream) = 0;
};

// The content of one tag. Its length can vary (texts, tables), so Read has to be given the size
// that the profile's tag table states.
class icc_type : public icc_tools
{
public:
    [[nodiscard]] virtual XpResult Read(XpAbstractFile* stream, uint32_t tagSize) = 0;
};

class s15Fixed16Number : public icc_basic_type
{
public:
    s15Fixed16Number() = default;
    // Mind the argument's type: an integer is taken as the raw value, so s15Fixed16Number(1) is
    // 1/65536, while s15Fixed16Number(1.0) stores 65536.
    explicit s15Fixed16Number(int32_t raw) : m_value(raw) {}
    // A value out of range leaves the number at 0, the initial m_value. Truncation shows in the
    // last digit: 0.9642 * 65536 is 63189.8 and is stored as 63189.
    explicit s15Fixed16Number(double value) { SetDouble(value); }

    [[nodiscard]] XpResult Read(XpAbstractFile* stream) override;
    int32_t GetValue() const { return m_value; }
    void SetValue(int32_t raw) { m_value = raw; }
    // Loses nothing: a double holds every 32-bit integer exactly, and dividing by a power of two
    // changes the exponent alone.
    double GetDouble() const { return m_value / 65536.0; }
    // Truncates toward zero in steps of 1/65536; out of range leaves the value.
    void SetDouble(double value);

private:
    int32_t m_value = 0;
};

// A date and time as six separate 16-bit numbers. The constructor and the setters store what they
// are given without a range check, and the default of all zeros is not a calendar date (month 0,
// day 0).
class dateTimeNumber : public icc_basic_type
{
public:
    dateTimeNumber() = default;
    dateTimeNumber(uint16_t year, uint16_t month, uint16_t day, uint16_t hours, uint16_t minutes, uint16_t seconds)
        : m_year(year), m_month(month), m_day(day), m_hours(hours), m_minutes(minutes), m_seconds(seconds)
    {
    }

    [[nodiscard]] XpResult Read(XpAbstractFile* stream) override;
    uint16_t GetYear() const { return m_year; }
    uint16_t GetMonth() const { return m_month; }
    uint16_t GetDay() const { return m_day; }
    uint16_t GetHours() const { return m_hours; }
    uint16_t GetMinutes() const { return m_minutes; }
    uint16_t GetSeconds() const { return m_seconds; }
    void SetYear(uint16_t v) { m_year = v; }
    void SetMonth(uint16_t v) { m_month = v; }
    void SetDay(uint16_t v) { m_day = v; }
    void SetHours(uint16_t v) { m_hours = v; }
    void SetMinutes(uint16_t v) { m_minutes = v; }
    void SetSeconds(uint16_t v) { m_seconds = v; }

private:
    uint16_t m_year = 0, m_month = 0, m_day = 0, m_hours = 0, m_minutes = 0, m_seconds = 0;
};

// Three fixed-point numbers, 12 bytes in a profile. Default construction gives 0, 0, 0 through the
// members' own initial values.
class XYZNumber : public icc_basic_type
{
public:
    XYZNumber() = default;
    XYZNumber(const s15Fixed16Number& x, const s15Fixed16Number& y, const s15Fixed16Number& z) : m_x(x), m_y(y), m_z(z) {}

    [[nodiscard]] XpResult Read(XpAbstractFile* stream) override;
    s15Fixed16Number GetX() const { return m_x; }
    s15Fixed16Number GetY() const { return m_y; }
    s15Fixed16Number GetZ() const { return m_z; }
    void SetX(const s15Fixed16Number& v) { m_x = v; }
    void SetY(const s15Fixed16Number& v) { m_y = v; }
    void SetZ(const s15Fixed16Number& v) { m_z = v; }

private:
    s15Fixed16Number m_x, m_y, m_z;
};

class textType : public icc_type
{
public:
    [[nodiscard]] XpResult Read(XpAbstractFile* stream, uint32_t tagSize) override;
    XpStringT<char> GetText() const { return m_text; }
    void SetText(const XpStringT<char>& text) { m_text = text; }

private:
    XpStringT<char> m_text;
};

// Only the ASCII part is kept; the Unicode and ScriptCode parts are not.
class textDescriptionType : public icc_type
{
public:
    [[nodiscard]] XpResult Read(XpAbstractFile* stream, uint32_t tagSize) override;
    XpStringT<char> GetText() const { return m_text; }
    void SetText(const XpStringT<char>& text) { m_text = text; }

private:
    XpStringT<char> m_text;
};

// A tone curve as raw 16-bit entries, whose meaning hangs on their number. By the ICC rules no
// entry means identity, one entry is a gamma with 8 fraction bits (0x0233 is 563/256, about 2.2),
// and more are a sampled table. The class stores the entries and leaves this reading to its user.
class curveType : public icc_type
{
public:
    curveType() = default;
    explicit curveType(const std::vector<uint16_t>& entries) : m_entries(entries) {}

    [[nodiscard]] XpResult Read(XpAbstractFile* stream, uint32_t tagSize) override;
    // Taken from the vector, so the count cannot disagree with the entries.
    uint32_t GetCount() const { return static_cast<uint32_t>(m_entries.size()); }
    std::vector<uint16_t> GetEntries() const { return m_entries; }
    void SetEntries(const std::vector<uint16_t>& entries) { m_entries = entries; }

private:
    std::vector<uint16_t> m_entries;
};

// Holds one text with one language and one country, although the ICC type can carry a record for
// each of several languages. The text is a row of 16-bit units, so a character outside the basic
// plane takes two of them.
class multiLocalizedUnicodeType : public icc_type
{
public:
    [[nodiscard]] XpResult Read(XpAbstractFile* stream, uint32_t tagSize) override;
    uint16_t GetLanguage() const { return m_language; }
    void SetLanguage(uint16_t language) { m_language = language; }
    uint16_t GetCountry() const { return m_country; }
    void SetCountry(uint16_t country) { m_country = country; }
    std::vector<uint16_t> GetText() const { return m_text; }
    void SetText(const std::vector<uint16_t>& text) { m_text = text; }

private:
    // Two ASCII letters packed into 16 bits, the first in the high byte: 0x65 is 'e' and 0x6E is
    // 'n'. The country below is packed in the same way.
    uint16_t m_language = 0x656E; // "en"
    uint16_t m_country = 0x7573;  // "us"
    std::vector<uint16_t> m_text;
};

// A tone curve given by a formula. The function type is not stored but follows from the number of
// parameters: 1, 3, 4, 5 and 7 parameters are types 0 to 4, and these are the counts that the
// constructors and SetParameters offer. The sRGB curve, with g = 2.4 and a, b, c and d, has five
// and so is type 3.
class parametricCurveType : public icc_type
{
public:
    parametricCurveType();
    explicit parametricCurveType(double g);
    parametricCurveType(double g, double a, double b);
    parametricCurveType(double g, double a, double b, double c);
    parametricCurveType(double g, double a, double b, double c, double d);
    parametricCurveType(double g, double a, double b, double c, double d, double e, double f);

    [[nodiscard]] XpResult Read(XpAbstractFile* stream, uint32_t tagSize) override;
    // 0 to 4 from the number of parameters, 5 for any other number.
    uint16_t GetFunctionType() const;
    std::vector<s15Fixed16Number> GetParameters() const { return m_parameters; }
    void SetParameters(double g);
    void SetParameters(double g, double a, double b);
    void SetParameters(double g, double a, double b, double c);
    void SetParameters(double g, double a, double b, double c, double d);
    void SetParameters(double g, double a, double b, double c, double d, double e, double f);

private:
    void Assign(std::initializer_list<double> values);

    // Kept as fixed-point numbers, so a parameter passed as a double can come back slightly
    // different: 2.4 is not a multiple of 1/65536.
    std::vector<s15Fixed16Number> m_parameters;
};

// An index at or past the count is a caller's error: reads give a zero
// number and writes are ignored.
class s15Fixed16ArrayType : public icc_type
{
public:
    [[nodiscard]] XpResult Read(XpAbstractFile* stream, uint32_t tagSize) override;
    uint32_t GetCount() const { return static_cast<uint32_t>(m_values.size()); }
    s15Fixed16Number GetValue(uint32_t index) const;
    void SetValue(const s15Fixed16Number& value, uint32_t index);
    void Clear() { m_values.clear(); }
    // The way to make the array longer: SetValue ignores an index at or past the count, so it can
    // replace a number but not add one.
    void Append(const s15Fixed16Number& value) { m_values.push_back(value); }

private:
    std::vector<s15Fixed16Number> m_values;
};

// A list rather than a single colour, because the ICC type may hold several XYZ values in one tag.
// A tag with one colour, such as a white point, has it at index 0.
class XYZType : public icc_type
{
public:
    [[nodiscard]] XpResult Read(XpAbstractFile* stream, uint32_t tagSize) override;
    XYZNumber GetValue(uint32_t index) const;
    void SetValue(const XYZNumber& value, uint32_t index);
    void Append(const XYZNumber& value) { m_values.push_back(value); }

private:
    std::vector<XYZNumber> m_values;
};

// The fixed block at the start of a profile, with its fields as raw numbers. The setters do not
// check the fields against one another, and m_size is not worked out from the tags: whoever builds
// a profile has to set it.
class icc_profile_header : public icc_tools
{
public:
    icc_profile_header();
    [[nodiscard]] virtual XpResult Read(XpAbstractFile* stream);

    uint32_t GetSize() const { return m_size; }
    void SetSize(uint32_t v) { m_size = v; }
    uint32_t GetCmmType() const { return m_cmmType; }
    void SetCmmType(uint32_t v) { m_cmmType = v; }
    // Packed, not a plain count: the major version is in the highest byte and the minor one in the
    // next four bits, so 0x02100000 is 2.1 and 0x04200000 is 4.2.
    uint32_t GetVersion() const { return m_version; }
    void SetVersion(uint32_t v) { m_version = v; }
    uint32_t GetDeviceClass() const { return m_deviceClass; }
    void SetDeviceClass(uint32_t v) { m_deviceClass = v; }
    uint32_t GetColorSpace() const { return m_colorSpace; }
    void SetColorSpace(uint32_t v) { m_colorSpace = v; }
    uint32_t GetConnectionSpace() const { return m_connectionSpace; }
    void SetConnectionSpace(uint32_t v) { m_connectionSpace = v; }
    dateTimeNumber GetDateTime() const { return m_created; }
    void SetDateTime(const dateTimeNumber& v) { m_created = v; }
    // Has no setter, unlike the other numbers: the value comes from the constructor or from Read.
    uint32_t GetMagic() const { return m_magic; }
    uint32_t GetPlatform() const { return m_platform; }
    void SetPlatform(uint32_t v) { m_platform = v; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t v) { m_flags = v; }
    uint32_t GetManufacturer() const { return m_manufacturer; }
    void SetManufacturer(uint32_t v) { m_manufacturer = v; }
    uint32_t GetModel() const { return m_model; }
    void SetModel(uint32_t v) { m_model = v; }
    uint32_t GetRenderingIntent() const { return m_renderingIntent; }
    void SetRenderingIntent(uint32_t v) { m_renderingIntent = v; }
    XYZNumber GetIlluminant() const { return m_illuminant; }
    void SetIlluminant(const XYZNumber& v) { m_illuminant = v; }
    uint32_t GetCreator() const { return m_creator; }
    void SetCreator(uint32_t v) { m_creator = v; }
    std::vector<uint8_t> GetProfileId() const { return m_profileId; }
    // Only an id of exactly 16 bytes replaces the current one.
    void SetProfileId(const std::vector<uint8_t>& id);

private:
    uint32_t m_size = 0, m_cmmType = 0, m_version = 0, m_deviceClass = 0, m_colorSpace = 0, m_connectionSpace = 0;
    dateTimeNumber m_created;
    // The one integer field without an initial value here, so the constructor has to set it before
    // GetMagic can be called.
    uint32_t m_magic;
    uint32_t m_platform = 0, m_flags = 0, m_manufacturer = 0, m_model = 0, m_renderingIntent = 0;
    XYZNumber m_illuminant;
    uint32_t m_creator = 0;
    std::vector<uint8_t> m_profileId;
};

// A tag with room for a value of each supported type, side by side. One constructor exists for
// each type, and m_typeSignature tells which member counts. The getters do not check it: asking a
// text tag for its curve gives whatever m_curve holds, not an error. A further type needs a
// member, a getter and a constructor.
class icc_tag : public icc_tools
{
public:
    icc_tag() = default;
    icc_tag(const XpStringT<char>& signature, const curveType& value);
    icc_tag(const XpStringT<char>& signature, const multiLocalizedUnicodeType& value);
    icc_tag(const XpStringT<char>& signature, const parametricCurveType& value);
    icc_tag(const XpStringT<char>& signature, const s15Fixed16ArrayType& value);
    icc_tag(const XpStringT<char>& signature, const textType& value);
    icc_tag(const XpStringT<char>& signature, const textDescriptionType& value);
    icc_tag(const XpStringT<char>& signature, const XYZType& value);

    // What the tag is for, as opposed to the type signature below, which tells how its data is
    // laid out: a 'rXYZ' tag has the type 'XYZ '.
    XpStringT<char> GetSignature() const { return SignatureToString(m_signature); }
    XpStringT<char> GetTypeSignature() const { return SignatureToString(m_typeSignature); }
    uint32_t GetSignatureValue() const { return m_signature; }

    textType GetText() const { return m_text; }
    textDescriptionType GetTextDescription() const { return m_textDescription; }
    curveType GetCurve() const { return m_curve; }
    multiLocalizedUnicodeType GetMultiLocalizedUnicode() const { return m_multiLocalizedUnicode; }
    parametricCurveType GetParametricCurve() const { return m_parametricCurve; }
    XYZType GetXYZ() const { return m_xyz; }
    s15Fixed16ArrayType GetS15Fixed16Array() const { return m_s15Fixed16Array; }

private:
    void SetSignatures(const XpStringT<char>& signature, uint32_t typeSignature);

    uint32_t m_signature = 0;
    uint32_t m_typeSignature = 0;
    curveType m_curve;
    multiLocalizedUnicodeType m_multiLocalizedUnicode;
    parametricCurveType m_parametricCurve;
    s15Fixed16ArrayType m_s15Fixed16Array;
    textType m_text;
    textDescriptionType m_textDescription;
    XYZType m_xyz;
};

// The header and the tags kept, both owned by value, so copying a profile copies all of it.
// ReadTag can also be called on its own; the text budget starts at its largest value, so a new
// profile sets such a call no practical limit.
class icc_profile : public icc_tools
{
public:
    icc_profile() = default;

    // The stream's position 0 is the profile's first byte.
    [[nodiscard]] virtual XpResult Read(XpAbstractFile* stream);
    // Keeps 'desc' tags; any other signature is skipped with success.
    [[nodiscard]] XpResult ReadTag(const XpStringT<char>& signature, XpAbstractFile* stream, uint32_t size);
    icc_tag GetTag(const XpStringT<char>& signature) const;
    bool HasTag(const XpStringT<char>& signature) const;
    // Counts the tags held, not the entries in the file's tag table: a file with 17 entries, one
    // of them 'desc', gives 1 after reading.
    uint32_t GetTagCount() const { return static_cast<uint32_t>(m_tags.size()); }
    void GetTagSignatures(std::vector<uint32_t>& signatures) const;
    // Appends without looking for the signature, so adding the same one twice keeps both tags and
    // counts both.
    void AddTag(const icc_tag& tag) { m_tags.push_back(tag); }
    // To change one field of the header, take this copy, alter it and put it back with SetHeader.
    icc_profile_header GetHeader() const { return m_header; }
    void SetHeader(const icc_profile_header& header) { m_header = header; }

private:
    icc_profile_header m_header;
    std::vector<icc_tag> m_tags;
    // Text bytes that Read still lets the 'desc' tags take: many table
    // entries pointing at one long text must not multiply it.
    uint64_t m_textBudget = UINT64_MAX;
};
