#pragma once
// A type-safe printf with the conventions of the system's format texts: in a
// wide format "%s" is a wide string and "%S" a byte string (either kind of
// string argument is accepted for both), "%I64d" is a 64-bit integer, "%d" and
// "%x" take 32 bits unless a size prefix says otherwise.  Arguments travel as
// typed values, never through "...", so a format that does not fit its
// arguments fails instead of reading garbage.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

template <typename T>
class XpStringT;

struct XpFormatArg
{
    enum class Kind { Int,
                      UInt,
                      Double,
                      WideText,
                      ByteText,
                      Pointer };
    Kind kind;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    const void* p = nullptr;
    std::wstring_view wide;
    std::string_view bytes;
    bool nullText = false;

    template <typename V>
    requires(std::is_integral_v<V>)
        XpFormatArg(V v)
    {
        if constexpr (std::is_signed_v<V>) {
            kind = Kind::Int;
            i = v;
        } else {
            kind = Kind::UInt;
            u = v;
        }
    }
    template <typename V>
    requires(std::is_enum_v<V>)
        XpFormatArg(V v) : XpFormatArg(static_cast<std::underlying_type_t<V>>(v))
    {
    }
    XpFormatArg(double v) : kind(Kind::Double), d(v) {}
    XpFormatArg(float v) : kind(Kind::Double), d(v) {}
    XpFormatArg(const wchar_t* s) : kind(Kind::WideText), nullText(s == nullptr)
    {
        if (s)
            wide = s;
    }
    XpFormatArg(wchar_t* s) : XpFormatArg(static_cast<const wchar_t*>(s)) {}
    XpFormatArg(const char* s) : kind(Kind::ByteText), nullText(s == nullptr)
    {
        if (s)
            bytes = s;
    }
    XpFormatArg(char* s) : XpFormatArg(static_cast<const char*>(s)) {}
    XpFormatArg(const std::wstring& s) : kind(Kind::WideText), wide(s) {}
    XpFormatArg(const std::string& s) : kind(Kind::ByteText), bytes(s) {}
    XpFormatArg(std::wstring_view s) : kind(Kind::WideText), wide(s) {}
    XpFormatArg(std::string_view s) : kind(Kind::ByteText), bytes(s) {}
    XpFormatArg(const XpStringT<wchar_t>& s);
    XpFormatArg(const XpStringT<char>& s);
    XpFormatArg(std::nullptr_t) : kind(Kind::Pointer) {}
    template <typename V>
    requires(!std::is_same_v<std::remove_cv_t<V>, char> && !std::is_same_v<std::remove_cv_t<V>, wchar_t>)
        XpFormatArg(V* v) : kind(Kind::Pointer), p(v)
    {
    }
};

// Formats into `out` (replacing its contents).  Returns false, leaving `out`
// empty, when the format does not fit the arguments or the text would exceed
// kXpFormatMaxChars.
inline constexpr size_t kXpFormatMaxChars = 1048576;
bool XpFormatText(std::wstring& out, const wchar_t* format, std::span<const XpFormatArg> args);
bool XpFormatText(std::string& out, const char* format, std::span<const XpFormatArg> args);

template <typename C, typename... A>
bool XpFormatTo(std::basic_string<C>& out, const C* format, const A&... args)
{
    const XpFormatArg list[] = {XpFormatArg(args)..., XpFormatArg(0)};
    return XpFormatText(out, format, std::span<const XpFormatArg>(list, sizeof...(A)));
}
