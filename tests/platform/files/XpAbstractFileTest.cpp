/*
 * Exercises the value, character and line functions of XpAbstractFile through XpMemoryFile, so
 * that results can be compared byte for byte without a disk. Reading tests wrap their input in a
 * Stream; writing tests fill an XpMemoryFile and look at its whole buffer. The first group covers
 * byte order, the second text: line ends, UTF-8 and line buffers.
 */
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A stream over a copy of `bytes`, opened with `mode` (text or binary).
struct Stream
{
    // `file` is built over the storage of `data`, so `data` must stay declared first: members are
    // initialized in the order of declaration.
    explicit Stream(std::string bytes, int mode = XP_FILE_READ) : data(std::move(bytes)), file(data.data(), data.size(), false)
    {
        // The qualified name calls the base class's Open(mode) itself, whatever XpMemoryFile
        // declares under that name. EXPECT, because ASSERT cannot be used in a constructor.
        EXPECT_EQ(XP_OK, file.XpAbstractFile::Open(mode));
    }
    std::string data;
    XpMemoryFile file;
};

std::string Written(XpMemoryFile& f)
{
    return std::string(reinterpret_cast<const char*>(f.GetBuffer()), f.GetSize());
}

TEST(XpAbstractFileByteOrder, SixteenBitReadsFollowTheOrderAndKeepIt)
{
    Stream s(std::string("\x12\x34\x12\x34\x12\x34", 6));
    uint16_t v = 0;
    ASSERT_EQ(s.file.ReadValue(&v, XP_BIG_ENDIAN), XP_OK);
    EXPECT_EQ(v, 0x1234);
    ASSERT_EQ(s.file.ReadValue(&v, XP_LITTLE_ENDIAN), XP_OK);
    EXPECT_EQ(v, 0x3412);
    // An order passed to one call stays in force: the little-endian read before this one makes the
    // bytes 12 34 come out as 0x3412 again.
    ASSERT_EQ(s.file.ReadValue(&v, XP_CURRENT_ORDER), XP_OK);
    EXPECT_EQ(v, 0x3412);
}

TEST(XpAbstractFileByteOrder, WritesPutTheOrdersBytesFirst)
{
    const struct
    {
        int order;
        const char* bytes;
    } cases[] = {{XP_BIG_ENDIAN, "\x01\x02\x03\x04"}, {XP_LITTLE_ENDIAN, "\x04\x03\x02\x01"}};
    for (const auto& c : cases) {
        XpMemoryFile f;
        ASSERT_EQ(f.WriteValue(uint32_t{0x01020304}, c.order), XP_OK);
        EXPECT_EQ(Written(f), std::string(c.bytes, 4)) << c.order;
    }
}

TEST(XpAbstractFileByteOrder, EveryWidthRoundTripsInBothOrders)
{
    for (const int order : {XP_BIG_ENDIAN, XP_LITTLE_ENDIAN}) {
        XpMemoryFile f;
        // The values lie back to back, 24 bytes in all, so a wrong width anywhere would also spoil
        // the values after it. The negative ones show that the sign survives.
        ASSERT_EQ(f.WriteValue(uint64_t{0x0102030405060708}, order), XP_OK);
        ASSERT_EQ(f.WriteValue(int64_t{-2}, order), XP_OK);
        ASSERT_EQ(f.WriteValue(int32_t{-3}, order), XP_OK);
        ASSERT_EQ(f.WriteValue(int16_t{-4}, order), XP_OK);
        ASSERT_EQ(f.WriteValue(uint8_t{0xFE}, order), XP_OK);
        ASSERT_EQ(f.WriteValue(int8_t{-6}, order), XP_OK);
        // Reading goes on from the position that writing left, so it has to return to the start
        // first.
        ASSERT_EQ(f.Seek(0, 0), XP_OK);
        uint64_t u64 = 0;
        int64_t i64 = 0;
        int32_t i32 = 0;
        int16_t i16 = 0;
        uint8_t u8 = 0;
        int8_t i8 = 0;
        EXPECT_EQ(f.ReadValue(&u64, order), XP_OK);
        EXPECT_EQ(f.ReadValue(&i64, order), XP_OK);
        EXPECT_EQ(f.ReadValue(&i32, order), XP_OK);
        EXPECT_EQ(f.ReadValue(&i16, order), XP_OK);
        EXPECT_EQ(f.ReadValue(&u8, order), XP_OK);
        EXPECT_EQ(f.ReadValue(&i8, order), XP_OK);
        EXPECT_EQ(u64, 0x0102030405060708u);
        EXPECT_EQ(i64, -2);
        EXPECT_EQ(i32, -3);
        EXPECT_EQ(i16, -4);
        EXPECT_EQ(u8, 0xFE);
        EXPECT_EQ(i8, -6);
    }
}

TEST(XpAbstractFileByteOrder, InvalidOrdersAreRefusedAndKeepTheOrder)
{
    XpMemoryFile f(XP_BIG_ENDIAN);
    for (const int order : {0, 4}) {
        EXPECT_EQ(f.SetByteOrder(order), XP_E_FAIL);
        EXPECT_EQ(f.GetByteOrder(), XP_BIG_ENDIAN);
    }
    // XP_CURRENT_ORDER is accepted, unlike 0 and 4, but changes nothing.
    EXPECT_EQ(f.SetByteOrder(XP_CURRENT_ORDER), XP_OK);
    EXPECT_EQ(f.GetByteOrder(), XP_BIG_ENDIAN);
    // Expects a little-endian host, whatever order the file itself uses.
    EXPECT_EQ(f.GetHostByteOrder(), XP_LITTLE_ENDIAN);
}

TEST(XpAbstractFileByteOrder, ValuesCutByTheEndOfDataFail)
{
    // Three of the four bytes needed: the read must fail, not pad the value.
    Stream s(std::string("\x01\x02\x03", 3));
    uint32_t v = 0;
    EXPECT_EQ(s.file.ReadValue(&v, XP_BIG_ENDIAN), XP_E_END_OF_DATA);
    Stream e("");
    uint8_t b = 0;
    EXPECT_EQ(e.file.ReadValue(&b, XP_BIG_ENDIAN), XP_E_END_OF_DATA);
}

// Stops at the first result other than XP_OK, so an error looks like the end, and a character
// stored along with a failure is not added.
std::wstring ReadAllChars(XpAbstractFile& f)
{
    std::wstring out;
    wchar_t ch = 0;
    while (f.ReadChar(&ch) == XP_OK)
        out += ch;
    return out;
}

TEST(XpAbstractFileText, CarriageReturnsInTextAndBinaryMode)
{
    // In text mode a CR followed by LF becomes one LF, which means looking past the CR. The last
    // row checks that a two-byte character found there (C3 A9) is still read whole.
    const struct
    {
        const char* bytes;
        int mode;
        const wchar_t* chars;
    } cases[] = {
        {"a\rb", XP_FILE_READ | XP_FILE_TEXT, L"a\rb"},
        {"a\r\nb", XP_FILE_READ | XP_FILE_TEXT, L"a\nb"},
        {"a\r\nb", XP_FILE_READ, L"a\r\nb"},
        {"a\r\xC3\xA9", XP_FILE_READ | XP_FILE_TEXT, L"a\r\u00E9"},
    };
    for (const auto& c : cases) {
        Stream s(c.bytes, c.mode);
        EXPECT_EQ(ReadAllChars(s.file), std::wstring(c.chars)) << c.bytes;
    }
}

TEST(XpAbstractFileText, CarriageReturnAtTheEndIsStoredWithTheFailure)
{
    Stream s("\r", XP_FILE_READ | XP_FILE_TEXT);
    wchar_t ch = 0;
    // With nothing after the CR to decide by, the read fails, yet the CR is stored and the
    // position has moved past it.
    EXPECT_EQ(s.file.ReadChar(&ch), XP_E_END_OF_DATA);
    EXPECT_EQ(ch, L'\r');
    EXPECT_EQ(s.file.Tell(), 1);
}

TEST(XpAbstractFileText, CharactersAreUtf8AndInvalidBytesRoundTrip)
{
    // Characters of two, three and four bytes, then two bytes that are not valid UTF-8. Such a
    // byte becomes 0xDC00 plus its value: FF gives 0xDCFF, and C3, with no continuation byte after
    // it, gives 0xDCC3.
    const std::string bytes = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7\xFF\xC3x";
    Stream s(bytes);
    const std::wstring chars = ReadAllChars(s.file);
    EXPECT_EQ(chars, (std::wstring{L'\u00E9', L'\u20AC', static_cast<wchar_t>(0x1F4F7), static_cast<wchar_t>(0xDCFF),
                                   static_cast<wchar_t>(0xDCC3), L'x'}));
    XpMemoryFile out;
    for (const wchar_t ch : chars)
        ASSERT_EQ(out.WriteMBChar(ch), XP_OK);
    EXPECT_EQ(Written(out), bytes);
}

TEST(XpAbstractFileText, WriteStringTranslatesLineFeedsInTextMode)
{
    XpMemoryFile text;
    EXPECT_EQ(XP_OK, text.XpAbstractFile::Open(XP_FILE_WRITE | XP_FILE_TEXT));
    ASSERT_EQ(text.WriteString(L"a\nb"), XP_OK);
    EXPECT_EQ(Written(text), "a\r\nb");
    XpMemoryFile binary;
    // Without an Open call the file takes writes and leaves line feeds alone.
    ASSERT_EQ(binary.WriteString(L"a\nb"), XP_OK);
    EXPECT_EQ(Written(binary), "a\nb");
    EXPECT_EQ(binary.WriteString(nullptr), XP_E_INVALID_ARG);
}

TEST(XpAbstractFileText, ReadLineIntoABuffer)
{
    wchar_t buffer[4] = {};
    Stream longLine("abcdef\n");
    // Room for three characters and the terminator: "abc" is consumed before the failure, so the
    // position is 3.
    EXPECT_EQ(longLine.file.ReadLine(buffer, 4), XP_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(longLine.file.Tell(), 3);

    Stream shortLine("ab\ncd");
    EXPECT_EQ(shortLine.file.ReadLine(buffer, 4), XP_OK);
    EXPECT_EQ(std::wstring(buffer), L"ab");
    // The line feed is consumed but not stored: two characters, position 3.
    EXPECT_EQ(shortLine.file.Tell(), 3);
    EXPECT_EQ(shortLine.file.ReadLine(buffer, 4), XP_OK);
    EXPECT_EQ(std::wstring(buffer), L"cd");
    // At the end of the data this overload still returns XP_OK with an empty line, so its result
    // cannot end a reading loop.
    EXPECT_EQ(shortLine.file.ReadLine(buffer, 4), XP_OK);
    EXPECT_EQ(std::wstring(buffer), L"");

    EXPECT_EQ(shortLine.file.ReadLine(nullptr, 4), XP_E_INVALID_ARG);
    // A buffer of one could hold nothing but the terminator and is refused.
    EXPECT_EQ(shortLine.file.ReadLine(buffer, 1), XP_E_INVALID_ARG);
}

TEST(XpAbstractFileText, ReadLineIntoAStringGrowsItsBuffer)
{
    const std::string line(600, 'x');
    Stream s(line + "\r\nnext", XP_FILE_READ | XP_FILE_TEXT);
    XpString text;
    ASSERT_EQ(s.file.ReadLine(text), XP_OK);
    // Exactly 600: the line is not cut and its CR LF is not part of it.
    EXPECT_EQ(text.GetLength(), 600);
    // The last line has no line end and still succeeds; it replaces the earlier text.
    ASSERT_EQ(s.file.ReadLine(text), XP_OK);
    EXPECT_EQ(text, XpString(L"next"));
}

} // namespace
