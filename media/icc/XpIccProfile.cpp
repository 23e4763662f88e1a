/*
 * Reads an ICC colour profile from a stream and offers its description tags for lookup by
 * four-character signature. icc_profile::Read takes the header, then walks the tag table, seeking
 * to the data of each entry and back again, while ReadTag keeps the entries it handles in m_tags.
 * The tag type classes parse one data block each, starting at its type signature. Big-endian
 * reading, size checks and signature checks sit in shared helpers, and a failed read ends the
 * whole parse with its error code. The stream position is shared state, so the order of the reads
 * is the file layout.
 */
#include "media/icc/XpIccProfile.h"

#include "platform/files/XpAbstractFile.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

constexpr uint32_t Sig(char a, char b, char c, char d)
{
    // Going through uint8_t keeps a char above 0x7F from sign-extending over the higher bytes.
    // 'd', 'e', 's', 'c' gives 0x64657363.
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

constexpr uint32_t kText = Sig('t', 'e', 'x', 't');
constexpr uint32_t kDesc = Sig('d', 'e', 's', 'c');
constexpr uint32_t kCurv = Sig('c', 'u', 'r', 'v');
constexpr uint32_t kMluc = Sig('m', 'l', 'u', 'c');
constexpr uint32_t kPara = Sig('p', 'a', 'r', 'a');
constexpr uint32_t kXYZ = Sig('X', 'Y', 'Z', ' ');
constexpr uint32_t kSf32 = Sig('s', 'f', '3', '2');
constexpr uint32_t kAcsp = Sig('a', 'c', 's', 'p');

// Every number of a profile is big-endian (ICC.1 section 6.1).
[[nodiscard]] XpResult Read32(XpAbstractFile* stream, uint32_t& value)
{
    // A fixed, valid byte order.
    XpIgnoreResult(stream->SetByteOrder(1));
    return stream->ReadValue(&value, 3);
}

[[nodiscard]] XpResult Read16(XpAbstractFile* stream, uint16_t& value)
{
    // A fixed, valid byte order.
    XpIgnoreResult(stream->SetByteOrder(1));
    return stream->ReadValue(&value, 3);
}

[[nodiscard]] XpResult ReadBytes(XpAbstractFile* stream, void* buffer, uint64_t size)
{
    // An empty block succeeds without touching the stream, so a text with a count of 0 is not an
    // error.
    if (size == 0)
        return XP_OK;
    return stream->Read(buffer, size, nullptr);
}

[[nodiscard]] XpResult Skip(XpAbstractFile* stream, uint64_t size)
{
    // The scratch buffer sets the limit: size must not exceed 32. The header passes 8 and 28.
    uint8_t scratch[32];
    return ReadBytes(stream, scratch, size);
}

// Bytes left between the position and the end: what any count may claim.
uint64_t Remaining(XpAbstractFile* stream)
{
    const int64_t size = stream->GetSize();
    const int64_t position = stream->Tell();
    // A position that is negative, at the end or past it gives 0, which keeps the subtraction from
    // wrapping to a huge unsigned value.
    return size > position && position >= 0 ? uint64_t(size - position) : 0;
}

// Type signature and the reserved word that begin every tag type.
[[nodiscard]] XpResult ReadTypeStart(XpAbstractFile* stream, uint32_t expected)
{
    uint32_t signature = 0;
    if (XpResult r = Read32(stream, signature))
        return r;
    // On a mismatch the stream stands 4 bytes into the block. On success it stands 8 bytes in,
    // where PayloadSize expects it.
    if (signature != expected)
        return XP_E_ICC_SIGNATURE;
    uint32_t reserved = 0;
    return Read32(stream, reserved);
}

// The bytes behind a tag's first 8, or an error for a size that has none.
[[nodiscard]] XpResult PayloadSize(XpAbstractFile* stream, uint32_t tagSize, uint64_t& payload)
{
    if (tagSize < 8)
        return XP_E_END_OF_DATA;
    // Call this after the type start has been read, because Remaining counts from the current
    // position. A tag size of 20 leaves 12 bytes, and fewer than 12 left in the stream is an
    // error. That bound also limits what callers allocate.
    payload = tagSize - 8;
    return payload <= Remaining(stream) ? XP_OK : XP_E_END_OF_DATA;
}

XpStringT<char> TextUpToNul(const char* bytes, uint64_t size)
{
    // Stops at the first NUL or at size, whichever comes first, so the bytes need no terminator.
    // The length is capped because the string takes a 32-bit signed one.
    uint64_t length = 0;
    while (length < size && bytes[length] != 0)
        ++length;
    return XpStringT<char>(bytes, static_cast<int32_t>(std::min<uint64_t>(length, INT32_MAX)));
}

} // namespace

XpStringT<char> SignatureToString(uint32_t signature)
{
    // The array has no terminator, so the length is passed along with it.
    const char text[4] = {char(signature >> 24), char(signature >> 16), char(signature >> 8), char(signature)};
    return XpStringT<char>(text, 4);
}

uint32_t StringToSignature(const XpStringT<char>& text)
{
    // UINT32_MAX marks a text that is not exactly four characters long. Otherwise this is the
    // inverse of SignatureToString.
    if (text.GetLength() != 4)
        return UINT32_MAX;
    return Sig(text[0], text[1], text[2], text[3]);
}

// ---------------------------------------------------------------------------
// Basic number types

XpResult s15Fixed16Number::Read(XpAbstractFile* stream)
{
    // Explicit big-endian without touching the stream's own order.
    uint8_t b[4];
    uint64_t done = 0;
    if (XpResult r = stream->Read(b, 4, &done))
        return r;
    // A short read can succeed with fewer than 4 bytes, so the count is checked before b is used.
    if (done != 4)
        return XP_E_END_OF_DATA;
    // The raw integer is the value times 65536: bytes 00 01 80 00 give 98304, which stands for
    // 1.5.
    m_value = static_cast<int32_t>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    return XP_OK;
}

void s15Fixed16Number::SetDouble(double value)
{
    // Written as a negated range test so that NaN fails it too. A value that does not fit leaves
    // the old number in place.
    if (!(value >= -32768.0 && value <= 2147483647.0 / 65536.0))
        return;
    const double m = std::fabs(value);
    const double i = std::floor(m);
    const double f = std::floor((m - i) * 65536.0);
    // The magnitude is split into a whole part and 1/65536 steps, cut off towards zero: 2.2 gives
    // 2 and 13107, raw 144179. The sign is applied afterwards by unsigned negation, which also
    // handles -32768, where raw is 0x80000000 and stays the same.
    uint32_t raw = (uint32_t(i) & 0xFFFF) << 16 | (uint32_t(f) & 0xFFFF);
    if (value < 0)
        raw = 0u - raw;
    m_value = static_cast<int32_t>(raw);
}

XpResult dateTimeNumber::Read(XpAbstractFile* stream)
{
    // Six 16-bit words, 12 bytes in file order. They go straight into the members, so a failure
    // midway leaves the earlier fields already replaced.
    for (uint16_t* field : {&m_year, &m_month, &m_day, &m_hours, &m_minutes, &m_seconds}) {
        if (XpResult r = Read16(stream, *field))
            return r;
    }
    return XP_OK;
}

XpResult XYZNumber::Read(XpAbstractFile* stream)
{
    // A fixed, valid byte order.
    XpIgnoreResult(stream->SetByteOrder(1));
    if (XpResult r = m_x.Read(stream))
        return r;
    if (XpResult r = m_y.Read(stream))
        return r;
    return m_z.Read(stream);
}

// ---------------------------------------------------------------------------
// Tag types

XpResult textType::Read(XpAbstractFile* stream, uint32_t tagSize)
{
    if (XpResult r = ReadTypeStart(stream, kText))
        return r;
    uint64_t payload = 0;
    if (XpResult r = PayloadSize(stream, tagSize, payload))
        return r;
    // The payload was checked against the bytes left in the stream, so a false tag size cannot
    // force a huge allocation. m_text changes only after the whole read succeeds.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[payload + 2]());
    if (!buffer)
        return XP_E_OUT_OF_MEMORY;
    if (XpResult r = ReadBytes(stream, buffer.get(), payload))
        return r;
    m_text = TextUpToNul(buffer.get(), payload);
    return XP_OK;
}

XpResult textDescriptionType::Read(XpAbstractFile* stream, uint32_t)
{
    if (XpResult r = ReadTypeStart(stream, kDesc))
        return r;
    uint32_t count = 0;
    if (XpResult r = Read32(stream, count))
        return r;
    // The Unicode and ScriptCode parts after the ASCII text are not kept.
    if (count > Remaining(stream))
        return XP_E_END_OF_DATA;
    // The sum is done in 64 bits, as a count of 0xFFFFFFFF plus 1 would wrap to 0 in 32.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[uint64_t(count) + 1]());
    if (!buffer)
        return XP_E_OUT_OF_MEMORY;
    if (XpResult r = ReadBytes(stream, buffer.get(), count))
        return r;
    m_text = TextUpToNul(buffer.get(), count);
    return XP_OK;
}

XpResult curveType::Read(XpAbstractFile* stream, uint32_t)
{
    if (XpResult r = ReadTypeStart(stream, kCurv))
        return r;
    uint32_t count = 0;
    if (XpResult r = Read32(stream, count))
        return r;
    // Widened before doubling: a count of 0x80000000 would otherwise become 0 and pass. The check
    // comes before the vector is sized by the count.
    if (uint64_t(count) * 2 > Remaining(stream))
        return XP_E_END_OF_DATA;
    // Filled on the side and swapped in at the end, so a failed read leaves the previous curve
    // intact.
    std::vector<uint16_t> entries(count);
    for (uint16_t& entry : entries) {
        if (XpResult r = Read16(stream, entry))
            return r;
    }
    m_entries.swap(entries);
    return XP_OK;
}

XpResult multiLocalizedUnicodeType::Read(XpAbstractFile* stream, uint32_t)
{
    if (XpResult r = ReadTypeStart(stream, kMluc))
        return r;
    // The records themselves are not read: the object keeps its content.
    uint32_t records = 0;
    return Read32(stream, records);
}

parametricCurveType::parametricCurveType() { Assign({2.2}); }
parametricCurveType::parametricCurveType(double g) { Assign({g}); }
parametricCurveType::parametricCurveType(double g, double a, double b) { Assign({g, a, b}); }
parametricCurveType::parametricCurveType(double g, double a, double b, double c) { Assign({g, a, b, c}); }
parametricCurveType::parametricCurveType(double g, double a, double b, double c, double d) { Assign({g, a, b, c, d}); }
parametricCurveType::parametricCurveType(double g, double a, double b, double c, double d, double e, double f)
{
    Assign({g, a, b, c, d, e, f});
}

void parametricCurveType::SetParameters(double g) { Assign({g}); }
void parametricCurveType::SetParameters(double g, double a, double b) { Assign({g, a, b}); }
void parametricCurveType::SetParameters(double g, double a, double b, double c) { Assign({g, a, b, c}); }
void parametricCurveType::SetParameters(double g, double a, double b, double c, double d) { Assign({g, a, b, c, d}); }
void parametricCurveType::SetParameters(double g, double a, double b, double c, double d, double e, double f)
{
    Assign({g, a, b, c, d, e, f});
}

void parametricCurveType::Assign(std::initializer_list<double> values)
{
    // Replaces the whole list. Its length is what GetFunctionType later works from, so the number
    // of values passed here selects the curve form.
    m_parameters.clear();
    for (double v : values)
        m_parameters.emplace_back(v);
}

uint16_t parametricCurveType::GetFunctionType() const
{
    // The function type is not stored but derived from the parameter count, as the reverse of the
    // choice made in Read. 5 stands for a count that none of the types 0 to 4 has.
    switch (m_parameters.size()) {
    case 1: return 0;
    case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    case 7: return 4;
    default: return 5;
    }
}

XpResult parametricCurveType::Read(XpAbstractFile* stream, uint32_t)
{
    if (XpResult r = ReadTypeStart(stream, kPara))
        return r;
    uint16_t function = 0;
    uint16_t reserved = 0;
    if (XpResult r = Read16(stream, function))
        return r;
    if (XpResult r = Read16(stream, reserved))
        return r;
    // The steps build on each other: type 0 stays at 1, type 1 gives 3, type 2 gives 4, type 3
    // gives 5, and 4 or above gives 7. A type above 4 is therefore reported as 4 by
    // GetFunctionType afterwards.
    size_t count = 1;
    if (function != 0)
        count = 3;
    if (function > 1)
        count = 4;
    if (function > 2)
        count = 5;
    if (function >= 4)
        count = 7;
    std::vector<s15Fixed16Number> parameters(count);
    for (s15Fixed16Number& p : parameters) {
        if (XpResult r = p.Read(stream))
            return r;
    }
    m_parameters.swap(parameters);
    return XP_OK;
}

XpResult s15Fixed16ArrayType::Read(XpAbstractFile* stream, uint32_t tagSize)
{
    if (XpResult r = ReadTypeStart(stream, kSf32))
        return r;
    uint64_t payload = 0;
    if (XpResult r = PayloadSize(stream, tagSize, payload))
        return r;
    // Each number takes 4 bytes, so a tag size of 44 gives 36 / 4 = 9 values. A remainder of 1 to
    // 3 bytes is left unread.
    std::vector<s15Fixed16Number> values(payload / 4);
    for (s15Fixed16Number& v : values) {
        if (XpResult r = v.Read(stream))
            return r;
    }
    m_values.swap(values);
    return XP_OK;
}

s15Fixed16Number s15Fixed16ArrayType::GetValue(uint32_t index) const
{
    // An index past the end gives a default-constructed number rather than an error.
    return index < m_values.size() ? m_values[index] : s15Fixed16Number();
}

void s15Fixed16ArrayType::SetValue(const s15Fixed16Number& value, uint32_t index)
{
    // Replaces existing entries only; an index past the end is ignored and the array does not
    // grow.
    if (index < m_values.size())
        m_values[index] = value;
}

XpResult XYZType::Read(XpAbstractFile* stream, uint32_t tagSize)
{
    uint32_t signature = 0;
    if (XpResult r = Read32(stream, signature))
        return r;
    if (signature != kXYZ)
        return XP_E_ICC_SIGNATURE;
    // Cleared only once the signature matches, so a block of another type leaves the old values.
    // Unlike the array types above, later failures do not restore them: the list then holds just
    // the triples read so far.
    m_values.clear();
    uint32_t reserved = 0;
    if (XpResult r = Read32(stream, reserved))
        return r;
    uint64_t payload = 0;
    if (XpResult r = PayloadSize(stream, tagSize, payload))
        return r;
    // A triple is 12 bytes, so a tag size of 20 gives one value. Leftover bytes that do not fill a
    // triple are not read.
    for (uint64_t i = 0; i < payload / 12; ++i) {
        XYZNumber value;
        if (XpResult r = value.Read(stream))
            return r;
        m_values.push_back(value);
    }
    return XP_OK;
}

XYZNumber XYZType::GetValue(uint32_t index) const
{
    return index < m_values.size() ? m_values[index] : XYZNumber();
}

void XYZType::SetValue(const XYZNumber& value, uint32_t index)
{
    if (index < m_values.size())
        m_values[index] = value;
}

// ---------------------------------------------------------------------------
// Header, tags and profile

icc_profile_header::icc_profile_header() : m_magic(kAcsp), m_profileId(16, 0) {}

void icc_profile_header::SetProfileId(const std::vector<uint8_t>& id)
{
    // An id of any other length is ignored, which keeps the member at 16 bytes.
    if (id.size() == 16)
        m_profileId = id;
}

// ICC.1 section 7.2: the 128-byte profile header.
XpResult icc_profile_header::Read(XpAbstractFile* stream)
{
    // A fixed, valid byte order.
    XpIgnoreResult(stream->SetByteOrder(1));
    // The fields must be read in this order, since nothing here seeks. These six words fill bytes
    // 0 to 23 and the date 24 to 35. The next five words reach 56, the attributes 64, the intent
    // 68, the illuminant 80, the creator 84, the id 100 and the reserved bytes 128, where the tag
    // count begins.
    for (uint32_t* field : {&m_size, &m_cmmType, &m_version, &m_deviceClass, &m_colorSpace, &m_connectionSpace}) {
        if (XpResult r = Read32(stream, *field))
            return r;
    }
    if (XpResult r = m_created.Read(stream))
        return r;
    for (uint32_t* field : {&m_magic, &m_platform, &m_flags, &m_manufacturer, &m_model}) {
        if (XpResult r = Read32(stream, *field))
            return r;
    }
    if (XpResult r = Skip(stream, 8)) // device attributes
        return r;
    if (XpResult r = Read32(stream, m_renderingIntent))
        return r;
    if (XpResult r = m_illuminant.Read(stream))
        return r;
    if (XpResult r = Read32(stream, m_creator))
        return r;
    std::vector<uint8_t> id(16, 0);
    if (XpResult r = ReadBytes(stream, id.data(), id.size()))
        return r;
    m_profileId.swap(id);
    return Skip(stream, 28); // reserved
}

void icc_tag::SetSignatures(const XpStringT<char>& signature, uint32_t typeSignature)
{
    // With a signature of the wrong length both signature members keep their defaults, although
    // the constructor has already stored the value.
    if (signature.GetLength() != 4)
        return;
    m_signature = StringToSignature(signature);
    m_typeSignature = typeSignature;
}

// Each of these constructors fills the one member that matches its type and records that type's
// signature, which tells a reader of the tag which member holds the content.
icc_tag::icc_tag(const XpStringT<char>& s, const curveType& v) : m_curve(v) { SetSignatures(s, kCurv); }
icc_tag::icc_tag(const XpStringT<char>& s, const multiLocalizedUnicodeType& v) : m_multiLocalizedUnicode(v)
{
    SetSignatures(s, kMluc);
}
icc_tag::icc_tag(const XpStringT<char>& s, const parametricCurveType& v) : m_parametricCurve(v)
{
    SetSignatures(s, kPara);
}
icc_tag::icc_tag(const XpStringT<char>& s, const s15Fixed16ArrayType& v) : m_s15Fixed16Array(v)
{
    SetSignatures(s, kSf32);
}
icc_tag::icc_tag(const XpStringT<char>& s, const textType& v) : m_text(v) { SetSignatures(s, kText); }
icc_tag::icc_tag(const XpStringT<char>& s, const textDescriptionType& v) : m_textDescription(v)
{
    SetSignatures(s, kDesc);
}
icc_tag::icc_tag(const XpStringT<char>& s, const XYZType& v) : m_xyz(v) { SetSignatures(s, kXYZ); }

XpResult icc_profile::ReadTag(const XpStringT<char>& signature, XpAbstractFile* stream, uint32_t size)
{
    // Other tags are passed over as a success: nothing is read and they do not appear in m_tags.
    if (signature != XpStringT<char>("desc"))
        return XP_OK;
    // Peek at the ASCII count so that repeated table entries cannot make us
    // read one long text again and again.
    const int64_t start = stream->Tell();
    uint32_t head[3] = {};
    for (uint32_t& word : head) {
        if (XpResult r = Read32(stream, word))
            return r;
    }
    // The three words are type signature, reserved word and ASCII count. A block of another type
    // costs no budget, because description.Read rejects it at its signature.
    if (head[0] == kDesc) {
        // The budget starts at the stream size and is shared by all entries of one Read. In a
        // 1000-byte stream, two entries pointing at the same 400-byte text leave 200, and a third
        // ends the read with an error.
        if (head[2] > m_textBudget)
            return XP_E_END_OF_DATA;
        m_textBudget -= head[2];
    }
    // The peek moved the stream 12 bytes on, and description.Read must start at the type signature
    // again.
    if (XpResult r = stream->Seek(start, 0))
        return r;
    textDescriptionType description;
    if (XpResult r = description.Read(stream, size))
        return r;
    m_tags.emplace_back(signature, description);
    return XP_OK;
}

// ICC.1 sections 7.2 and 7.3: header, tag count, then (signature, offset,
// size) triples whose offsets count from the profile's first byte.
XpResult icc_profile::Read(XpAbstractFile* stream)
{
    if (!stream)
        return XP_E_INVALID_ARG;
    const int64_t size = stream->GetSize();
    // Set before the table is walked, because ReadTag draws on it. An unknown or empty size leaves
    // 0, which refuses any text with a count above 0.
    m_textBudget = size > 0 ? uint64_t(size) : 0;
    if (XpResult r = m_header.Read(stream))
        return r;
    uint32_t count = 0;
    if (XpResult r = Read32(stream, count))
        return r;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t signature = 0, offset = 0, tagSize = 0;
        if (XpResult r = Read32(stream, signature))
            return r;
        if (XpResult r = Read32(stream, offset))
            return r;
        if (XpResult r = Read32(stream, tagSize))
            return r;
        // Remembers the next table entry, since the seek to the tag data and ReadTag both move the
        // position. Offsets are used as absolute stream positions, so the profile has to begin at
        // position 0 of the stream.
        const int64_t back = stream->Tell();
        if (XpResult r = stream->Seek(offset, 0))
            return r;
        if (XpResult r = ReadTag(SignatureToString(signature), stream, tagSize))
            return r;
        if (XpResult r = stream->Seek(back, 0))
            return r;
    }
    return XP_OK;
}

icc_tag icc_profile::GetTag(const XpStringT<char>& signature) const
{
    // The first match in stored order wins when a signature occurs more than once. Without a match
    // the result is a default tag; HasTag tells the two cases apart.
    for (const icc_tag& tag : m_tags) {
        if (tag.GetSignature() == signature)
            return tag;
    }
    return {};
}

bool icc_profile::HasTag(const XpStringT<char>& signature) const
{
    for (const icc_tag& tag : m_tags) {
        if (tag.GetSignature() == signature)
            return true;
    }
    return false;
}

void icc_profile::GetTagSignatures(std::vector<uint32_t>& signatures) const
{
    // Earlier content of the caller's vector is dropped. The result follows the order of m_tags
    // and keeps duplicates.
    signatures.clear();
    for (const icc_tag& tag : m_tags)
        signatures.push_back(tag.GetSignatureValue());
}
