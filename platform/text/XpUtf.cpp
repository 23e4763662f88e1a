/*
 * Converts text between UTF-8, wide strings that hold one code point per wchar_t, and UTF-16.
 * Decoding takes one sequence at a time and turns each byte that fits none into a unit of its own,
 * which the encoder recognises and turns back. The two append functions do the UTF-8 work, and the
 * functions that return a string wrap them.
 */
#include "platform/text/XpUtf.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of `s` (1-4) and its code
// point, or 0 when the first byte does not begin a valid sequence.
size_t DecodeOne(std::string_view s, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        // The smallest code point that needs this length; the final check uses it to refuse
        // overlong forms such as C0 80.
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len)
        return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (!IsContinuation(b))
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// The caller must have filtered out surrogates and values above 0x10FFFF; nothing is checked here.
// U+20AC takes the third branch and gives E2 82 AC.
void EncodeOne(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

void XpAppendUtf8AsWide(std::wstring& out, std::string_view bytes)
{
    // Enough for the whole result, as every byte yields at most one wide character.
    out.reserve(out.size() + bytes.size());
    while (!bytes.empty()) {
        char32_t cp = 0;
        const size_t len = DecodeOne(bytes, cp);
        if (len == 0) {
            // Only one byte is consumed, so decoding resumes right behind it: C3 41 gives U+DCC3
            // and 'A'. ASCII always decodes, so the byte is at least 0x80. An encoded surrogate
            // such as ED B2 80 becomes three units; decoded as U+DC80 it would come back as the
            // single byte 80.
            out.push_back(static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(bytes[0])));
            bytes.remove_prefix(1);
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        bytes.remove_prefix(len);
    }
}

void XpAppendWideAsUtf8(std::string& out, std::wstring_view text)
{
    out.reserve(out.size() + text.size());
    for (const wchar_t wc : text) {
        const auto cp = static_cast<char32_t>(static_cast<uint32_t>(wc));
        // Must be tested before the general surrogate range, which contains these values and would
        // replace them.
        if (cp >= 0xDC80 && cp <= 0xDCFF)
            out.push_back(static_cast<char>(cp - 0xDC00));
        else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            EncodeOne(out, kReplacement);
        else
            EncodeOne(out, cp);
    }
}

std::wstring XpUtf8ToWide(std::string_view bytes)
{
    std::wstring out;
    XpAppendUtf8AsWide(out, bytes);
    return out;
}

std::string XpWideToUtf8(std::wstring_view text)
{
    std::string out;
    XpAppendWideAsUtf8(out, text);
    return out;
}

std::u16string XpWideToUtf16(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        auto cp = static_cast<char32_t>(static_cast<uint32_t>(wc));
        // A negative wchar_t also lands here, because the cast to uint32_t makes it a large value.
        if (cp > 0x10FFFF)
            cp = kReplacement;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
            continue;
        }
        // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give
        // DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
    return out;
}

std::wstring XpUtf16ToWide(std::u16string_view units)
{
    std::wstring out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        // The bounds test comes first, so a high surrogate at the very end is never paired with a
        // unit beyond the text.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment then skips
            // the low half.
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(u));
    }
    return out;
}
