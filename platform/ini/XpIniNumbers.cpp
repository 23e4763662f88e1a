/*
 * Turns decimal text into integers and doubles and formats doubles back, without consulting the
 * process locale. The narrow and wide entry points forward to two shared templates, so both widths
 * follow the same rules. Parsing stops quietly at the first character that does not fit, and null
 * text gives zero. The one piece of shared state is a "C" locale object, created on first use.
 */
#include "platform/ini/XpIniNumbers.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <locale.h>
#include <mutex>
#include <stdlib.h>

namespace {

template <typename C>
bool IsBlank(C c)
{
    return c == C(' ') || (c >= C('\t') && c <= C('\r'));
}

template <typename C>
bool IsDigit(C c)
{
    return c >= C('0') && c <= C('9');
}

template <typename T, typename C>
T ParseInteger(const C* text)
{
    if (!text)
        return 0;
    while (IsBlank(*text))
        ++text;
    const bool negative = *text == C('-');
    if (*text == C('-') || *text == C('+'))
        ++text;
    // Accumulated as a negative number, whose range includes the minimum.
    constexpr T kMin = std::numeric_limits<T>::min();
    T value = 0;
    bool overflow = false;
    for (; IsDigit(*text); ++text) {
        const T digit = static_cast<T>(*text - C('0'));
        // Tests before multiplying, so the signed arithmetic cannot overflow. For int at
        // -214748364, a digit 8 passes and gives exactly -2147483648, while 9 makes the bound
        // -214748363 and is refused.
        if (value < (kMin + digit) / 10) {
            // Stays set for the rest of the digits, because a later, smaller digit could pass the
            // test again.
            overflow = true;
            continue;
        }
        value = static_cast<T>(value * 10 - digit);
    }
    if (overflow)
        return negative ? kMin : std::numeric_limits<T>::max();
    if (negative)
        return value;
    // "2147483648" reaches the minimum without setting the flag, and negating that would overflow,
    // so it is clamped here.
    return value == kMin ? std::numeric_limits<T>::max() : static_cast<T>(-value);
}

locale_t ClassicLocale()
{
    static locale_t locale = nullptr;
    static std::once_flag once;
    // Runs once even with concurrent callers; the locale is kept for the life of the process.
    std::call_once(once, [] { locale = ::newlocale(LC_ALL_MASK, "C", nullptr); });
    return locale;
}

template <typename C>
double ParseReal(const C* text)
{
    if (!text)
        return 0.0;
    while (IsBlank(*text))
        ++text;
    // Copies the number's own characters, so that the conversion below sees
    // only ASCII with "." whatever the text held around it.
    std::string number;
    if (*text == C('-') || *text == C('+'))
        number += static_cast<char>(*text++);
    bool digits = false;
    for (; IsDigit(*text); ++text, digits = true)
        number += static_cast<char>(*text);
    if (*text == C('.') || *text == C(',')) {
        number += '.';
        for (++text; IsDigit(*text); ++text, digits = true)
            number += static_cast<char>(*text);
    }
    // ".5" and "5." both pass; a lone sign or separator does not.
    if (!digits)
        return 0.0;
    if (*text == C('e') || *text == C('E')) {
        const C* p = text + 1;
        std::string exponent = "e";
        if (*p == C('-') || *p == C('+'))
            exponent += static_cast<char>(*p++);
        // An exponent counts only with a digit in it, so "2e+" reads as 2.
        if (IsDigit(*p)) {
            for (; IsDigit(*p); ++p)
                exponent += static_cast<char>(*p);
            number += exponent;
        }
    }
    const locale_t classic = ClassicLocale();
    if (!classic)
        return 0.0;
    return ::strtod_l(number.c_str(), nullptr, classic);
}

} // namespace

int XpIniParseInt(const wchar_t* text)
{
    return ParseInteger<int>(text);
}

int64_t XpIniParseInt64(const wchar_t* text)
{
    return ParseInteger<int64_t>(text);
}

int XpIniParseInt(const char* text)
{
    return ParseInteger<int>(text);
}

int64_t XpIniParseInt64(const char* text)
{
    return ParseInteger<int64_t>(text);
}

double XpIniParseReal(const wchar_t* text)
{
    return ParseReal(text);
}

double XpIniParseReal(const char* text)
{
    return ParseReal(text);
}

std::string XpIniFormatReal(double value)
{
    // The largest double has 309 integer digits; sign, point and 15 decimals
    // fit in the rest.
    char buffer[400];
    // Rounds to 15 decimals, so 1e-16 is written as zero.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 15);
    if (result.ec != std::errc())
        return "0.000000000000000";
    return std::string(buffer, result.ptr);
}
