/*
 * Formats printf-style text into a narrow or wide string from typed arguments, so a conversion
 * that does not suit its argument fails instead of misreading it. FormatText hands the output to a
 * Formatter, whose Run copies literal characters and, at each '%', parses a Conversion and renders
 * it. Numbers go through snprintf with a rebuilt format; text and characters are padded here.
 * Arguments are taken strictly in order, '*' values before the value they shape. A failure in a
 * step travels back to FormatText, which empties the output, so no partial text is left.
 */
#include "platform/text/XpFormat.h"

#include "platform/text/XpUtf.h"

#include <cstdio>
#include <limits>

namespace {

// Parsing turns a missing width into 0, but a missing precision stays -1, because 0 has its own
// meaning: "%.0s" prints nothing, "%s" the whole text.
struct Conversion
{
    std::string flags; // subset of "-+ #0"
    int width = -1;
    int precision = -1;
    // Only Integer looks at the size; the other conversions accept a prefix and ignore it.
    enum class Size { Default,
                      Char,
                      Short,
                      Long64,
                      Native } size = Size::Default;
    char type = 0;
};

// Serves one run over one output: m_next only moves forward. C is the character type of both the
// format and the output.
template <typename C>
class Formatter
{
public:
    Formatter(std::basic_string<C>& out, std::span<const XpFormatArg> args) : m_out(out), m_args(args) {}

    bool Run(const C* f)
    {
        while (*f) {
            if (*f != C('%')) {
                if (!Put(*f++))
                    return false;
                continue;
            }
            ++f;
            if (*f == C('%')) {
                if (!Put(*f++))
                    return false;
                continue;
            }
            // A lone '%' at the end of the format also comes here and fails in ParseConversion.
            Conversion conv;
            if (!ParseConversion(f, conv) || !Convert(conv))
                return false;
        }
        return true;
    }

private:
    bool Put(C c)
    {
        if (m_out.size() >= kXpFormatMaxChars)
            return false;
        m_out.push_back(c);
        return true;
    }

    bool PutAscii(const char* s, size_t n)
    {
        // The whole piece is checked before its first character is added, so it goes in complete
        // or not at all.
        if (m_out.size() + n > kXpFormatMaxChars)
            return false;
        for (size_t i = 0; i < n; ++i)
            m_out.push_back(static_cast<C>(static_cast<unsigned char>(s[i])));
        return true;
    }

    bool PutText(std::basic_string_view<C> s)
    {
        if (m_out.size() + s.size() > kXpFormatMaxChars)
            return false;
        m_out.append(s);
        return true;
    }

    // Null once the arguments run out, which callers turn into a failure. Arguments left over at
    // the end are not an error.
    const XpFormatArg* Next()
    {
        if (m_next >= m_args.size())
            return nullptr;
        return &m_args[m_next++];
    }

    // A '*' takes its value from an integer argument.
    bool StarValue(int& value)
    {
        const XpFormatArg* a = Next();
        if (!a)
            return false;
        // An unsigned value above the int range is refused, as the cast could make it negative,
        // which has a meaning of its own for width and precision.
        if (a->kind == XpFormatArg::Kind::Int)
            value = static_cast<int>(a->i);
        else if (a->kind == XpFormatArg::Kind::UInt && a->u <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
            value = static_cast<int>(a->u);
        else
            return false;
        return true;
    }

    // Succeeds with 0 when there are no digits. The limit is tested after each digit, so a long
    // run of digits stops early and cannot overflow v.
    static bool ReadNumber(const C*& f, int& value)
    {
        int64_t v = 0;
        while (*f >= C('0') && *f <= C('9')) {
            v = v * 10 + (*f++ - C('0'));
            if (v > static_cast<int64_t>(kXpFormatMaxChars))
                return false;
        }
        value = static_cast<int>(v);
        return true;
    }

    // Reads flags, width, precision, size and type in that order and leaves f just behind the type
    // letter.
    bool ParseConversion(const C*& f, Conversion& conv)
    {
        for (;; ++f) {
            const C c = *f;
            if (c == C('-') || c == C('+') || c == C(' ') || c == C('#') || c == C('0'))
                conv.flags.push_back(static_cast<char>(c));
            else
                break;
        }
        if (*f == C('*')) {
            ++f;
            if (!StarValue(conv.width))
                return false;
            // A negative '*' width asks for left alignment: -8 becomes the '-' flag and width 8.
            if (conv.width < 0) {
                conv.flags.push_back('-');
                conv.width = -conv.width;
            }
        } else if (!ReadNumber(f, conv.width = 0)) {
            return false;
        }
        if (*f == C('.')) {
            ++f;
            // A '.' without digits means precision 0, not a missing one.
            if (*f == C('*')) {
                ++f;
                if (!StarValue(conv.precision))
                    return false;
                // A negative '*' precision counts as not given.
                if (conv.precision < 0)
                    conv.precision = -1;
            } else if (!ReadNumber(f, conv.precision = 0)) {
                return false;
            }
        }
        // Numbers written in the format were bounded while being read; this bounds those that came
        // through '*'.
        if (conv.width > static_cast<int>(kXpFormatMaxChars) || conv.precision > static_cast<int>(kXpFormatMaxChars))
            return false;
        ParseSize(f, conv);
        // The format ended before its type letter; stepping on would pass the terminator.
        if (*f == 0)
            return false;
        const C t = *f++;
        // Checked before narrowing: the wide character 0x164 would otherwise be cut to 0x64 and
        // pass as 'd'.
        if (t > 0x7F)
            return false;
        conv.type = static_cast<char>(t);
        return true;
    }

    static void ParseSize(const C*& f, Conversion& conv)
    {
        // Moves f only on a full match. The format's terminator never matches, so the comparison
        // stops there.
        auto at = [&](const char* s) {
            size_t i = 0;
            for (; s[i]; ++i)
                if (f[i] != C(s[i]))
                    return false;
            f += i;
            return true;
        };
        // Longer prefixes must be tried before their own beginnings: "I64" and "I32" before "I",
        // "ll" before "l", "hh" before "h". A single 'l' means 32 bits here, so "%ld" uses only
        // the low half of a 64-bit argument.
        if (at("I64") || at("ll") || at("j") || at("L"))
            conv.size = Conversion::Size::Long64;
        else if (at("I32") || at("l") || at("w"))
            conv.size = Conversion::Size::Default;
        else if (at("I") || at("z") || at("t"))
            conv.size = Conversion::Size::Native;
        else if (at("hh"))
            conv.size = Conversion::Size::Char;
        else if (at("h"))
            conv.size = Conversion::Size::Short;
    }

    bool Convert(const Conversion& conv)
    {
        switch (conv.type) {
        case 'd':
        case 'i':
            return Integer(conv, true);
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            return Integer(conv, false);
        case 'c':
        case 'C':
            return Character(conv);
        // Both letters act alike: the argument's kind, not the case of the letter, tells wide text
        // from bytes.
        case 's':
        case 'S':
            return Text(conv);
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return Real(conv);
        case 'p':
            return Pointer(conv);
        default:
            return false; // %n and unknown conversions
        }
    }

    // Flags "-", width 8, precision 3, length "ll" and type 'd' give "%-8.3lld". A width of 0 is
    // left out, since printf would read that digit as the '0' flag.
    static std::string PrintfFormat(const Conversion& conv, const char* length, char type)
    {
        std::string s(1, '%');
        s += conv.flags;
        if (conv.width > 0)
            s += std::to_string(conv.width);
        if (conv.precision >= 0)
            s.append(1, '.').append(std::to_string(conv.precision));
        s += length;
        s.push_back(type);
        return s;
    }

    // snprintf cannot check V against the format, so callers must pair them: "ll" with a long long
    // type, an empty length with a double.
    template <typename V>
    bool Printf(const std::string& fmt, V value)
    {
        char small[128];
        const int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
        if (n < 0)
            return false;
        // snprintf returns the full length even when it had to cut. A length of 127 still fits
        // beside the terminator; 128 needs the second pass.
        if (static_cast<size_t>(n) < sizeof small)
            return PutAscii(small, static_cast<size_t>(n));
        // Tested before allocating, so an enormous width or precision cannot claim the memory
        // first.
        if (static_cast<size_t>(n) > kXpFormatMaxChars)
            return false;
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), fmt.c_str(), value);
        return PutAscii(big.data(), static_cast<size_t>(n));
    }

    bool Integer(const Conversion& conv, bool isSigned)
    {
        const XpFormatArg* a = Next();
        if (!a || (a->kind != XpFormatArg::Kind::Int && a->kind != XpFormatArg::Kind::UInt))
            return false;
        // A signed argument is sign-extended to 64 bits, so each narrowing below finds the right
        // low bits.
        const uint64_t bits = a->kind == XpFormatArg::Kind::Int ? static_cast<uint64_t>(a->i) : a->u;
        const std::string fmt = PrintfFormat(conv, "ll", conv.type == 'i' ? 'd' : conv.type);
        // Without a 64-bit size prefix the value is taken at the conversion's width.
        switch (conv.size) {
        case Conversion::Size::Char:
            // 300 is 0x12C, so "%hhd" keeps 0x2C and prints 44.
            return isSigned ? Printf(fmt, static_cast<long long>(static_cast<int8_t>(bits)))
                            : Printf(fmt, static_cast<unsigned long long>(static_cast<uint8_t>(bits)));
        case Conversion::Size::Short:
            return isSigned ? Printf(fmt, static_cast<long long>(static_cast<int16_t>(bits)))
                            : Printf(fmt, static_cast<unsigned long long>(static_cast<uint16_t>(bits)));
        case Conversion::Size::Default:
            // An argument of -1 prints as "ffffffff" with "%x", eight digits and not sixteen.
            return isSigned ? Printf(fmt, static_cast<long long>(static_cast<int32_t>(bits)))
                            : Printf(fmt, static_cast<unsigned long long>(static_cast<uint32_t>(bits)));
        case Conversion::Size::Long64:
        case Conversion::Size::Native:
            break;
        }
        return isSigned ? Printf(fmt, static_cast<long long>(bits)) : Printf(fmt, static_cast<unsigned long long>(bits));
    }

    // Integer arguments are refused, not converted to floating point.
    bool Real(const Conversion& conv)
    {
        const XpFormatArg* a = Next();
        if (!a || a->kind != XpFormatArg::Kind::Double)
            return false;
        return Printf(PrintfFormat(conv, "", conv.type), a->d);
    }

    bool Pointer(const Conversion& conv)
    {
        const XpFormatArg* a = Next();
        if (!a)
            return false;
        uint64_t v;
        if (a->kind == XpFormatArg::Kind::Pointer)
            v = reinterpret_cast<uintptr_t>(a->p);
        else if (a->kind == XpFormatArg::Kind::UInt)
            v = a->u;
        else if (a->kind == XpFormatArg::Kind::Int)
            v = static_cast<uint64_t>(a->i);
        else
            return false;
        Conversion hex = conv;
        // The precision forces leading zeros, so 0x1F prints as 000000000000001F whatever
        // precision the format gave. The width still applies and pads with spaces.
        hex.precision = 16;
        return Printf(PrintfFormat(hex, "ll", 'X'), static_cast<unsigned long long>(v));
    }

    // Here fill is the width minus the body's length; zero or less adds nothing, so a long body is
    // never cut. Padding is spaces even under the '0' flag.
    bool Pad(int fill, bool left, std::basic_string_view<C> body)
    {
        const bool padLeft = !left && fill > 0;
        const C padChar = C(' ');
        if (padLeft)
            for (int k = 0; k < fill; ++k)
                if (!Put(padChar))
                    return false;
        if (!PutText(body))
            return false;
        if (!padLeft)
            for (int k = 0; k < fill; ++k)
                if (!Put(padChar))
                    return false;
        return true;
    }

    bool Character(const Conversion& conv)
    {
        const XpFormatArg* a = Next();
        if (!a || (a->kind != XpFormatArg::Kind::Int && a->kind != XpFormatArg::Kind::UInt))
            return false;
        const uint64_t v = a->kind == XpFormatArg::Kind::Int ? static_cast<uint64_t>(a->i) : a->u;
        std::basic_string<C> body;
        // In narrow output, values from 0x80 to 0xFF stay single bytes and the rest are encoded as
        // UTF-8. 0x20AC becomes three bytes, so "%5c" adds two spaces.
        if constexpr (sizeof(C) == 1) {
            if (v < 0x80 || v > 0xFF)
                XpAppendWideAsUtf8(body, std::wstring(1, static_cast<wchar_t>(v)));
            else
                body.push_back(static_cast<C>(v)); // a byte of a byte string
        } else {
            body.push_back(static_cast<C>(v));
        }
        const int fill = conv.width - static_cast<int>(body.size());
        return Pad(fill, conv.flags.find('-') != std::string::npos, body);
    }

    bool Text(const Conversion& conv)
    {
        const XpFormatArg* a = Next();
        if (!a)
            return false;
        std::basic_string<C> body;
        if (a->kind == XpFormatArg::Kind::WideText) {
            if constexpr (sizeof(C) == 1)
                XpAppendWideAsUtf8(body, a->wide);
            else
                body.assign(a->wide);
        } else if (a->kind == XpFormatArg::Kind::ByteText) {
            if constexpr (sizeof(C) == 1)
                body.assign(a->bytes);
            else
                XpAppendUtf8AsWide(body, a->bytes);
        } else if (a->kind == XpFormatArg::Kind::Pointer && a->p == nullptr) {
            body.clear();
        } else {
            return false;
        }
        // Replaced before the precision is applied, so "%.3s" of a null text prints "(nu".
        if (a->nullText)
            body = {C('('), C('n'), C('u'), C('l'), C('l'), C(')')};
        // Cut after the conversion to C, so precision, like width, counts units of the output:
        // bytes in narrow text, not characters.
        if (conv.precision >= 0 && body.size() > static_cast<size_t>(conv.precision))
            body.resize(static_cast<size_t>(conv.precision));
        const int fill = conv.width - static_cast<int>(body.size());
        return Pad(fill, conv.flags.find('-') != std::string::npos, body);
    }

    std::basic_string<C>& m_out;
    std::span<const XpFormatArg> m_args;
    // Index of the next unused argument, shared by '*' values and conversions.
    size_t m_next = 0;
};

template <typename C>
bool FormatText(std::basic_string<C>& out, const C* format, std::span<const XpFormatArg> args)
{
    out.clear();
    // A null format counts as an empty one: success with empty output.
    if (!format)
        return true;
    Formatter<C> formatter(out, args);
    if (formatter.Run(format))
        return true;
    out.clear();
    return false;
}

} // namespace

bool XpFormatText(std::wstring& out, const wchar_t* format, std::span<const XpFormatArg> args)
{
    return FormatText(out, format, args);
}

bool XpFormatText(std::string& out, const char* format, std::span<const XpFormatArg> args)
{
    return FormatText(out, format, args);
}
