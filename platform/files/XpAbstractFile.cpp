/*
 * Turns the raw Read, Write and Seek of a derived stream into typed integers, characters and
 * lines. Integers pass through one pair of templates that reverse the bytes when the stream's
 * order differs from the host's. Text is layered: lines are made of ReadChar and WriteChar, which
 * handle line ends in text mode and rest on the UTF-8 routines, which in turn read and write
 * single bytes. Reading text may step back with Seek, so it needs a stream that can be
 * repositioned. The byte order and the mode are state shared by all these calls.
 */
#include "platform/files/XpAbstractFile.h"

#include "platform/text/XpUtf.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Works on a byte copy, so it serves signed and unsigned types of any width alike: 0x1234 becomes
// 0x3412.
template <typename T>
T ReverseBytes(T value)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Length of the UTF-8 sequence that a lead byte announces; 1 for a byte that
// cannot begin a longer sequence (it then decodes to U+DC80 + byte).
int SequenceLength(uint8_t lead)
{
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would pass U+10FFFF, so
    // the ranges leave them out.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

constexpr wchar_t kCarriageReturn = 13;
constexpr wchar_t kLineFeed = 10;
constexpr int kLineChunk = 512;

} // namespace

XpAbstractFile::~XpAbstractFile() = default;

XpResult XpAbstractFile::Open(int mode)
{
    m_mode = mode;
    return XP_OK;
}

// Flushes only after a successful write; a failed write returns its own error, and a failed flush
// is reported even though the bytes were accepted.
XpResult XpAbstractFile::WriteAndFlush(const void* buffer, uint64_t size, uint64_t* done)
{
    const XpResult r = Write(buffer, size, done);
    if (r != XP_OK)
        return r;
    return Flush();
}

// The order stays in force for later calls that pass XP_CURRENT_ORDER. Any other value fails and
// leaves the present order as it was.
XpResult XpAbstractFile::SetByteOrder(int order)
{
    if (order == XP_BIG_ENDIAN || order == XP_LITTLE_ENDIAN) {
        m_byteOrder = order;
        return XP_OK;
    }
    if (order == XP_CURRENT_ORDER)
        return XP_OK;
    return XP_E_FAIL;
}

void XpAbstractFile::InitHostByteOrder()
{
    m_hostByteOrder = std::endian::native == std::endian::big ? XP_BIG_ENDIAN : XP_LITTLE_ENDIAN;
}

// Fewer bytes than asked is the end of the data for every stream kind, so a
// value never holds stale bytes.
XpResult XpAbstractFile::ReadExact(void* buffer, uint64_t size)
{
    // Read reports a short count together with XP_OK, so the count has to be compared here as well
    // as the result.
    uint64_t done = 0;
    const XpResult r = Read(buffer, size, &done);
    if (r != XP_OK)
        return r;
    return done < size ? XP_E_END_OF_DATA : XP_OK;
}

// The order given here stays set for the calls that follow. With big-endian data on a
// little-endian host, the bytes 12 34 arrive as 0x3412 and are reversed to 0x1234.
template <typename T>
XpResult XpAbstractFile::ReadSwapped(T* value, int order)
{
    if (!value)
        return XP_E_INVALID_ARG;
    // The order was checked by the caller's open.
    XpIgnoreResult(SetByteOrder(order));
    // Zeroed first because the output is assigned even when the read fails; the caller has to
    // check the result before using the value.
    T v{};
    const XpResult r = ReadExact(&v, sizeof(T));
    *value = m_byteOrder != m_hostByteOrder ? ReverseBytes(v) : v;
    return r;
}

// The value is a copy, so reversing it does not touch the caller's variable. Write gets no count
// pointer, so every stream has to accept null there.
template <typename T>
XpResult XpAbstractFile::WriteSwapped(T value, int order)
{
    // The order was checked by the caller's open.
    XpIgnoreResult(SetByteOrder(order));
    if (m_byteOrder != m_hostByteOrder)
        value = ReverseBytes(value);
    return Write(&value, sizeof(T), nullptr);
}

XpResult XpAbstractFile::ReadValue(uint64_t* value, int order) { return ReadSwapped(value, order); }
XpResult XpAbstractFile::ReadValue(int64_t* value, int order) { return ReadSwapped(value, order); }
XpResult XpAbstractFile::ReadValue(uint32_t* value, int order) { return ReadSwapped(value, order); }
XpResult XpAbstractFile::ReadValue(int32_t* value, int order) { return ReadSwapped(value, order); }
XpResult XpAbstractFile::ReadValue(uint16_t* value, int order) { return ReadSwapped(value, order); }
XpResult XpAbstractFile::ReadValue(int16_t* value, int order) { return ReadSwapped(value, order); }

// A single byte has no order, so the order argument is ignored and the stream's current order
// stays unchanged.
XpResult XpAbstractFile::ReadValue(uint8_t* value, int)
{
    if (!value)
        return XP_E_INVALID_ARG;
    uint8_t v = 0;
    const XpResult r = ReadExact(&v, 1);
    *value = v;
    return r;
}

XpResult XpAbstractFile::ReadValue(int8_t* value, int)
{
    if (!value)
        return XP_E_INVALID_ARG;
    int8_t v = 0;
    const XpResult r = ReadExact(&v, 1);
    *value = v;
    return r;
}

XpResult XpAbstractFile::WriteValue(uint64_t value, int order) { return WriteSwapped(value, order); }
XpResult XpAbstractFile::WriteValue(int64_t value, int order) { return WriteSwapped(value, order); }
XpResult XpAbstractFile::WriteValue(uint32_t value, int order) { return WriteSwapped(value, order); }
XpResult XpAbstractFile::WriteValue(int32_t value, int order) { return WriteSwapped(value, order); }
XpResult XpAbstractFile::WriteValue(uint16_t value, int order) { return WriteSwapped(value, order); }
XpResult XpAbstractFile::WriteValue(int16_t value, int order) { return WriteSwapped(value, order); }
XpResult XpAbstractFile::WriteValue(uint8_t value, int) { return Write(&value, 1, nullptr); }
XpResult XpAbstractFile::WriteValue(int8_t value, int) { return Write(&value, 1, nullptr); }

// One UTF-8 sequence.  A sequence that breaks off gives its lead byte alone
// (as U+DC80 + byte) and leaves the following bytes for the next read.
XpResult XpAbstractFile::ReadMBCharCounted(wchar_t* ch, int* bytes)
{
    uint8_t seq[4] = {};
    const XpResult r = ReadValue(&seq[0], XP_CURRENT_ORDER);
    if (r != XP_OK)
        return r;
    const int want = SequenceLength(seq[0]);
    // Any failure while reading the following bytes just ends the loop; the lead byte is then
    // delivered alone and the error is not passed on.
    int have = 1;
    while (have < want && ReadValue(&seq[have], XP_CURRENT_ORDER) == XP_OK)
        ++have;
    const std::wstring wide = XpUtf8ToWide(std::string_view(reinterpret_cast<const char*>(seq), have));
    // Both tests are needed: the sequence must be complete and must decode to exactly one
    // character. For E2 82 41 all three bytes are read but do not form one, so the position goes
    // back by two and the result is 0xDC00 + 0xE2 = U+DCE2; 82 is read next.
    if (have == want && wide.size() == 1) {
        *ch = wide[0];
        *bytes = have;
        return XP_OK;
    }
    if (have > 1)
        // Stepping back over bytes just read cannot fail.
        XpIgnoreResult(Seek(-(have - 1), 1));
    *ch = static_cast<wchar_t>(0xDC00 + seq[0]);
    *bytes = 1;
    return XP_OK;
}

XpResult XpAbstractFile::ReadMBChar(wchar_t* ch)
{
    if (!ch)
        return XP_E_INVALID_ARG;
    int bytes = 0;
    return ReadMBCharCounted(ch, &bytes);
}

// One character may take several writes, so a failure partway leaves its first bytes in the
// stream.
XpResult XpAbstractFile::WriteMBChar(wchar_t ch)
{
    const std::string bytes = XpWideToUtf8(std::wstring_view(&ch, 1));
    for (const char b : bytes) {
        const XpResult r = WriteValue(static_cast<int8_t>(b), XP_CURRENT_ORDER);
        if (r != XP_OK)
            return r;
    }
    return XP_OK;
}

// In text mode CR LF is delivered as a single LF, while a CR followed by anything else stays a CR.
// Without XP_FILE_TEXT each character passes unchanged.
XpResult XpAbstractFile::ReadChar(wchar_t* ch)
{
    if (!ch)
        return XP_E_INVALID_ARG;
    wchar_t first = 0;
    int bytes = 0;
    XpResult r = ReadMBCharCounted(&first, &bytes);
    if (r != XP_OK)
        return r;
    if (!(m_mode & XP_FILE_TEXT) || first != kCarriageReturn) {
        *ch = first;
        return XP_OK;
    }
    // The second read overwrites the byte count, so stepping back covers just the second
    // character: after CR and a two-byte letter the position moves back by 2, not 3.
    wchar_t second = 0;
    r = ReadMBCharCounted(&second, &bytes);
    if (r != XP_OK) {
        *ch = kCarriageReturn;
        return r;
    }
    if (second == kLineFeed) {
        *ch = kLineFeed;
        return XP_OK;
    }
    // Stepping back over bytes just read cannot fail.
    XpIgnoreResult(Seek(-bytes, 1));
    *ch = kCarriageReturn;
    return XP_OK;
}

// The reverse of ReadChar: in text mode LF goes out as CR LF. A CR written by the caller is not
// treated specially, so text that already holds CR LF would come out as CR CR LF.
XpResult XpAbstractFile::WriteChar(wchar_t ch)
{
    if ((m_mode & XP_FILE_TEXT) && ch == kLineFeed) {
        const XpResult r = WriteMBChar(kCarriageReturn);
        if (r != XP_OK)
            return r;
    }
    return WriteMBChar(ch);
}

// Stops at the first failure, with the characters before it already written.
XpResult XpAbstractFile::WriteString(const wchar_t* text)
{
    if (!text)
        return XP_E_INVALID_ARG;
    for (; *text; ++text) {
        const XpResult r = WriteChar(*text);
        if (r != XP_OK)
            return r;
    }
    return XP_OK;
}

// The line end is consumed but not stored. In text mode "ab" CR LF gives "ab"; otherwise the CR
// remains at the end of the line.
XpResult XpAbstractFile::ReadLine(wchar_t* buffer, int count)
{
    if (!buffer || count < 2)
        return XP_E_INVALID_ARG;
    int stored = 0;
    for (;;) {
        // One place is kept for the terminator, and the test comes before the next read, so a
        // count of 512 holds at most 510 characters plus their line end. On this return the buffer
        // is not terminated and the position is inside the line.
        if (stored == count - 1)
            return XP_E_BUFFER_TOO_SMALL;
        wchar_t ch = 0;
        const XpResult r = ReadChar(&ch);
        if (r != XP_OK) {
            buffer[stored] = 0;
            // The end of the data closes a last line without LF. It also gives XP_OK with an empty
            // line when nothing was left to read.
            return r == XP_E_END_OF_DATA ? XP_OK : r;
        }
        if (ch == kLineFeed) {
            buffer[stored] = 0;
            return XP_OK;
        }
        buffer[stored++] = ch;
    }
}

// Tries 512 characters, then 1024 and so on, reading the line again from its start each time;
// `line` is assigned only on success.
XpResult XpAbstractFile::ReadLine(XpString& line)
{
    const int64_t start = Tell();
    for (int size = kLineChunk;; size += kLineChunk) {
        std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
        if (!buffer)
            return XP_E_OUT_OF_MEMORY;
        const XpResult r = ReadLine(buffer.get(), size);
        if (r == XP_OK) {
            line = buffer.get();
            return XP_OK;
        }
        if (r != XP_E_BUFFER_TOO_SMALL)
            return r;
        // The failed attempt has consumed part of the line, so without going back the larger
        // buffer would receive only the rest.
        const XpResult s = Seek(start, 0);
        if (s != XP_OK)
            return s;
        // Checked before the loop adds another chunk, so the int size cannot overflow.
        if (size > INT32_MAX - kLineChunk)
            return XP_E_OUT_OF_MEMORY;
    }
}
