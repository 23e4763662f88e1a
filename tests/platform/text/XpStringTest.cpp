/*
 * Checks XpString, a wide string whose copies share one counted buffer until one of them changes,
 * along with its byte counterpart and the UTF conversions. Most tests run a table of inputs
 * through one operation and compare the text. Others look beneath the text, at capacity, sharing
 * and reference counts, because those rules cannot be seen in the characters. Formatting and
 * conversion are also tried with input that does not fit or is not valid.
 */
#include "platform/text/XpString.h"

#include "platform/text/XpUtf.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(XpString, SubstringBounds)
{
    const XpString s(L"abcdef");
    // Out-of-range arguments are not errors. A start at or past the length makes Mid answer the
    // whole string, not an empty one; a negative start counts as 0 and leaves the count alone, so
    // Mid(-3, 2) is "ab". Negative counts give an empty string and counts that are too large stop
    // at the end.
    const struct
    {
        const char* what;
        XpString got;
        const wchar_t* expected;
    } cases[] = {
        {"Mid start at length", s.Mid(6, 2), L"abcdef"},
        {"Mid start beyond", s.Mid(10), L"abcdef"},
        {"Mid negative start", s.Mid(-3, 2), L"ab"},
        {"Mid negative count", s.Mid(2, -1), L""},
        {"Mid count beyond end", s.Mid(4, 100), L"ef"},
        {"Mid middle", s.Mid(1, 3), L"bcd"},
        {"Left negative", s.Left(-1), L""},
        {"Right negative", s.Right(-5), L""},
        {"Left part", s.Left(2), L"ab"},
        {"Right part", s.Right(2), L"ef"},
        {"Left whole", s.Left(6), L"abcdef"},
        {"Right beyond", s.Right(9), L"abcdef"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(XpString, WholeSubstringsShareTheSource)
{
    const XpString s(L"abc");
    EXPECT_TRUE(s.Left(3).SharesRepWith(s));
    EXPECT_TRUE(s.Right(7).SharesRepWith(s));
    // Start 3 is the length of "abc", so Mid answers the whole string here and can share it.
    EXPECT_TRUE(s.Mid(3).SharesRepWith(s));
    EXPECT_FALSE(s.Left(2).SharesRepWith(s));
}

// Capacity counts the terminator and is rounded up to a multiple of 64: 63 characters need 64
// places, 64 need 65 and get 128, 300 need 301 and get 320. A smaller text keeps the buffer unless
// its own target is below half of the present capacity.
TEST(XpString, CapacityGrowsBy64AndShrinksAboveHalf)
{
    XpString s(L"x");
    EXPECT_EQ(s.GetCapacity(), 64);
    s = std::wstring(63, L'a').c_str();
    EXPECT_EQ(s.GetCapacity(), 64);
    s = std::wstring(64, L'a').c_str();
    EXPECT_EQ(s.GetCapacity(), 128);
    s = std::wstring(300, L'a').c_str();
    EXPECT_EQ(s.GetCapacity(), 320);
    s = std::wstring(200, L'a').c_str(); // target 256 >= 320/2: kept
    EXPECT_EQ(s.GetCapacity(), 320);
    s = std::wstring(10, L'a').c_str(); // target 64 < 160: shrinks
    EXPECT_EQ(s.GetCapacity(), 64);
}

TEST(XpString, NullTextsCountAsEmpty)
{
    XpString a(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(a.IsEmpty());
    XpString b(L"keep");
    b.Append(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(b, L"keep");
    b = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(b.IsEmpty());
    // The pointer stays readable after a null assignment and leads to a terminator.
    EXPECT_EQ(b.GetString()[0], L'\0');
}

TEST(XpString, OwnTextAppendedAndAssigned)
{
    XpString s(L"abc");
    // Source and target are one buffer: the first character copied lands on the old terminator, so
    // the length has to be known before the copy starts.
    s.Append(s.GetString());
    EXPECT_EQ(s, L"abcabc");
    s += s;
    EXPECT_EQ(s, L"abcabcabcabc");
    std::wstring longText(100, L'z');
    XpString t(longText.c_str());
    t = std::wstring(1000, L'y').c_str();
    t.Assign(t.GetString() + 990); // points into the buffer that the assignment shrinks
    EXPECT_EQ(t, L"yyyyyyyyyy");
}

TEST(XpString, CopiesShareUntilChanged)
{
    XpString a(L"photo");
    XpString b = a;
    EXPECT_TRUE(a.SharesRepWith(b));
    EXPECT_EQ(a.GetRefCount(), 2);
    // Changing b gives it a buffer of its own; a keeps the old text.
    b += L"s";
    EXPECT_FALSE(a.SharesRepWith(b));
    EXPECT_EQ(a, L"photo");
    EXPECT_EQ(b, L"photos");
}

TEST(XpString, DefaultStringsShareTheThreadsEmptyRep)
{
    XpString a;
    XpString b;
    EXPECT_TRUE(a.SharesRepWith(b));
    EXPECT_GT(a.GetRefCount(), 2); // the table holds one too
    a += L"x";
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(a, L"x");

    // The string leaves its thread holding that thread's empty rep, which must stay alive after
    // the thread has ended because s still counts as a user.
    XpString fromOther = [] {
        XpString s;
        std::thread([&s] {
            XpString t;
            s = t;
        }).join();
        return s;
    }();
    EXPECT_FALSE(fromOther.SharesRepWith(b));
    EXPECT_TRUE(fromOther.IsEmpty());
}

TEST(XpString, Replace)
{
    // The search goes on behind the inserted text, so "aaaa" with "aa" to "a" makes two
    // replacements and gives "aa", not "a". A null replacement deletes the matches; a null or
    // empty search text matches nothing and the count is 0.
    const struct
    {
        const wchar_t* text;
        const wchar_t* from;
        const wchar_t* to;
        int count;
        const wchar_t* expected;
    } cases[] = {
        {L"abab", L"ab", L"abc", 2, L"abcabc"},
        {L"abab", L"x", L"y", 0, L"abab"},
        {L"aaaa", L"aa", L"a", 2, L"aa"},
        {L"a/b/c", L"/", nullptr, 2, L"abc"},
        {L"abc", L"", L"x", 0, L"abc"},
        {L"abc", nullptr, L"x", 0, L"abc"},
        {L"2006/05/01", L"/", L"-", 2, L"2006-05-01"},
    };
    for (const auto& c : cases) {
        XpString s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count) << "in " << XpWideToUtf8(c.text);
        EXPECT_EQ(s, c.expected);
    }
}

TEST(XpString, FindAndCompare)
{
    const XpString s(L"DCIM/100ABCDE/ABCD0001.JPG");
    EXPECT_EQ(s.Find(L'/'), 4);
    EXPECT_EQ(s.Find(L'/', 5), 13);
    EXPECT_EQ(s.Find(L'?'), -1);
    EXPECT_EQ(s.ReverseFind(L'/'), 13);
    EXPECT_EQ(s.ReverseFind(L'?'), -1);
    // The folder name holds "ABCD" at 8, but an E follows it there; the first full match begins at
    // 14.
    EXPECT_EQ(s.Find(L"ABCD0"), 14);
    EXPECT_EQ(XpString(L"abc").CompareNoCase(L"ABC"), 0);
    EXPECT_LT(XpString(L"abc").CompareNoCase(L"ABD"), 0);
    EXPECT_NE(XpString(L"abc").Compare(L"ABC"), 0);
    EXPECT_LT(XpString(L"a"), XpString(L"b"));
    EXPECT_NE(XpString(L"a"), XpString(L"b"));
    EXPECT_EQ(L"x" + XpString(L"y") + L"z", L"xyz");
    // Byte strings compare bytes unsigned.
    EXPECT_GT(XpStringA("\xC3\xA9").Compare("z"), 0);
}

TEST(XpString, FormatConventions)
{
    const XpString wide(L"wide");
    const XpStringA bytes("bytes");
    // %s takes wide text and %S bytes, and string objects may be passed as they are. An argument
    // wider than its conversion is cut to the low bits: 2^32 + 3 printed with %d gives 3. A star
    // takes the width from the arguments, so 3 and 1 print as "  1".
    const struct
    {
        XpString got;
        const wchar_t* expected;
    } cases[] = {
        {[&] { XpString s; s.Format(L"%s|%S|%s", wide, bytes, L"lit"); return s; }(), L"wide|bytes|lit"},
        {[&] { XpString s; s.Format(L"%d %u %x %X %05d", -5, 7u, 255, 255, 42); return s; }(), L"-5 7 ff FF 00042"},
        {[&] { XpString s; s.Format(L"%I64d %lld", int64_t(1) << 40, -(int64_t(1) << 40)); return s; }(), L"1099511627776 -1099511627776"},
        {[&] { XpString s; s.Format(L"%d", int64_t(1) << 32 | 3); return s; }(), L"3"},
        {[&] { XpString s; s.Format(L"%08X%08X", 0x12AB34CDu, 1u); return s; }(), L"12AB34CD00000001"},
        {[&] { XpString s; s.Format(L"%.15f", 0.5); return s; }(), L"0.500000000000000"},
        {[&] { XpString s; s.Format(L"%-4s|%4s|%.2s", L"a", L"b", L"xyz"); return s; }(), L"a   |   b|xy"},
        {[&] { XpString s; s.Format(L"%c%C%%", L'A', 'B'); return s; }(), L"AB%"},
        {[&] { XpString s; s.Format(L"%*d|%-*d|", 3, 1, 3, 2); return s; }(), L"  1|2  |"},
        {[&] { XpString s; s.Format(L"%s \x00e9", L"caf\x00e9"); return s; }(), L"caf\x00e9 \x00e9"},
        {[&] { XpString s; s.Format(L" (%u)", 3u); return s; }(), L" (3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(XpString, FormatThatDoesNotFitGivesEmpty)
{
    // Each string starts as "old", so an empty result shows that a failed Format clears the text.
    // Arguments are checked against the conversions: a wrong type, a missing argument, %n, a lone
    // % at the end or an excessive width all fail.
    const struct
    {
        const char* what;
        bool ok;
        XpString got;
    } cases[] = {
        {"too few", false, [] { XpString s(L"old"); s.Format(L"%d %d", 1); return s; }()},
        {"string for %d", false, [] { XpString s(L"old"); s.Format(L"%d", L"x"); return s; }()},
        {"int for %s", false, [] { XpString s(L"old"); s.Format(L"%s", 5); return s; }()},
        {"double for %d", false, [] { XpString s(L"old"); s.Format(L"%d", 1.5); return s; }()},
        {"%n", false, [] { XpString s(L"old"); s.Format(L"%n", 1); return s; }()},
        {"dangling %", false, [] { XpString s(L"old"); s.Format(L"abc%"); return s; }()},
        {"huge width", false, [] { XpString s(L"old"); s.Format(L"%99999999d", 1); return s; }()},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.got.IsEmpty()) << c.what;

    XpString s(L"keep");
    // Unlike Format, a failed AppendFormat leaves the text as it was.
    EXPECT_FALSE(s.AppendFormat(L"%s"));
    EXPECT_EQ(s, L"keep");
    EXPECT_TRUE(s.AppendFormat(L"-%d", 2));
    EXPECT_EQ(s, L"keep-2");
}

TEST(XpString, FormatLengthsAroundTheBufferSteps)
{
    for (const int n : {255, 256, 511, 512, 2000, 100000}) {
        const std::wstring text(static_cast<size_t>(n), L'q');
        XpString s;
        EXPECT_TRUE(s.Format(L"%s", text.c_str()));
        EXPECT_EQ(s.GetLength(), n);
    }
    // One character above the limit. The string is refused as a whole and not cut to the limit.
    const std::wstring tooLong(kXpFormatMaxChars + 1, L'q');
    XpString s(L"old");
    EXPECT_FALSE(s.Format(L"%s", tooLong.c_str()));
    EXPECT_TRUE(s.IsEmpty());
    XpString t(L"old");
    EXPECT_FALSE(t.AppendFormat(L"%s", tooLong.c_str()));
    EXPECT_EQ(t, L"old");
}

TEST(XpString, ConversionsRoundTripEveryByteString)
{
    // The last sample passes its length, 10, because a plain literal would end at the inner nul.
    const std::string samples[] = {
        "",
        "plain ASCII",
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB7", // valid UTF-8, 2-4 bytes
        "\xFF\xFE raw \x80",                                     // never valid
        "\xC3",                                                  // truncated sequence
        "\xC0\xAF",                                              // overlong "/"
        "\xED\xA0\x80",                                          // encoded surrogate
        "\xF4\x90\x80\x80",                                      // beyond U+10FFFF
        std::string("nul\0inside", 10),
    };
    for (const auto& bytes : samples) {
        // Built from a view to carry the length, so the inner nul is kept too.
        const XpStringA a{std::string_view(bytes)};
        const XpString wide = a.ToWide();
        EXPECT_EQ(std::string(wide.ToNarrow().View()), bytes);
    }
    // Invalid bytes become U+DC80..U+DCFF.
    EXPECT_EQ(XpStringA("\xFF").ToWide(), L"\xDCFF");
    // Every wide character maps; values that UTF-8 cannot carry become U+FFFD.
    EXPECT_EQ(std::string(XpString(L"\xD800").ToNarrow().View()), "\xEF\xBF\xBD");
    EXPECT_EQ(std::string(XpString(L"\x00e9").ToNarrow().View()), "\xC3\xA9");
    // The identity conversions share.
    const XpString w(L"x");
    EXPECT_TRUE(w.ToWide().SharesRepWith(w));
}

TEST(XpUtf16, PairsAndLoneUnits)
{
    // U+1F4F7 lies above U+FFFF and becomes a pair: less 0x10000 it is 0xF4F7, whose upper bits
    // 0x3D give 0xD83D and whose lower ten bits 0x0F7 give 0xDCF7. The lone 0xDC80 has no partner
    // and passes unchanged both ways.
    const std::wstring text = L"a\x1F4F7\xDC80";
    const std::u16string units = XpWideToUtf16(text);
    EXPECT_EQ(units, (std::u16string{u'a', 0xD83D, 0xDCF7, 0xDC80}));
    EXPECT_EQ(XpUtf16ToWide(units), text);
    EXPECT_EQ(XpUtf16ToWide(std::u16string{0xD800, u'x'}), (std::wstring{L'\xD800', L'x'}));
}

TEST(XpString, CopiesFromSixteenThreads)
{
    const XpString shared(L"shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&shared, t] {
            // Copies, assigns and drops the shared buffer to strain the reference count. Each
            // thread also changes its copy in 20 of the 2000 rounds, when i % 100 equals its
            // number, which must not reach the shared text.
            for (int i = 0; i < 2000; ++i) {
                XpString copy = shared;
                XpString other;
                other = copy;
                if (i % 100 == t)
                    other += L"!";
                EXPECT_EQ(copy, L"shared text");
            }
        });
    for (auto& t : threads)
        t.join();
    // After the joins only the original is left; a lost or doubled count would show as another
    // number.
    EXPECT_EQ(shared.GetRefCount(), 1);
}

} // namespace
