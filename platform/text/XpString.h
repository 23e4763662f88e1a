#pragma once
// The one string class of the system: `XpStringT<wchar_t>` for paths, texts and
// registry values, `XpStringT<char>` for byte texts (EXIF, ICC) and the UTF-8
// form of wide texts.  Copies share one reference-counted representation; a
// change first makes the representation private.

#include "platform/text/XpFormat.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

template <typename T>
class XpStringT
{
public:
    struct Rep
    {
        T* buffer = nullptr;
        int32_t length = 0;
        int32_t capacity = 0;
        std::atomic<int32_t> refs{1};

        // Grows in steps of 64 characters so the terminator always fits, and
        // shrinks when the text needs less than half of a buffer above 128.
        void Reserve(int32_t n);
    };

    XpStringT();
    XpStringT(const T* text);
    XpStringT(const T* text, int32_t length);
    XpStringT(std::basic_string_view<T> text);
    XpStringT(const XpStringT& other);
    ~XpStringT();

    XpStringT& operator=(const XpStringT& other) { return Assign(other); }
    XpStringT& operator=(const T* text) { return Assign(text); }
    XpStringT& Assign(const XpStringT& other);
    XpStringT& Assign(const T* text);
    XpStringT& Assign(const T* text, int32_t length);

    XpStringT& Append(const T* text);
    XpStringT& Append(const T* text, int32_t length);
    XpStringT& Append(const XpStringT& other) { return Append(other.m_chars, other.GetLength()); }
    XpStringT& Append(T ch) { return Append(&ch, 1); }
    XpStringT& operator+=(const T* text) { return Append(text); }
    XpStringT& operator+=(const XpStringT& other) { return Append(other); }
    XpStringT& operator+=(T ch) { return Append(ch); }

    const T* GetString() const { return m_chars; }
    int32_t GetLength() const { return m_rep->length; }
    bool IsEmpty() const { return m_rep->length == 0; }
    std::basic_string_view<T> View() const { return {m_chars, static_cast<size_t>(m_rep->length)}; }
    // No bounds check: the index must lie in 0..length.
    const T& operator[](int32_t index) const { return m_chars[index]; }

    // Ordinal comparison; for byte strings the bytes compare unsigned.
    int Compare(const T* text) const;
    // Comparison with ASCII case folding, independent of the locale.
    int CompareNoCase(const T* text) const;

    // Index of the first `ch` at or after `start` (0..length), -1 when none.
    int32_t Find(T ch, int32_t start = 0) const;
    int32_t Find(const T* text, int32_t start = 0) const;
    int32_t ReverseFind(T ch) const;

    XpStringT Left(int32_t n) const;
    XpStringT Right(int32_t n) const;
    XpStringT Mid(int32_t start, int32_t count = std::numeric_limits<int32_t>::max()) const;

    // printf-style formatting (see XpFormat.h).  A format that does not fit
    // its arguments, or a text above kXpFormatMaxChars, leaves Format's
    // string empty and AppendFormat's unchanged, and returns false.
    template <typename... A>
    bool Format(const T* format, const A&... args)
    {
        std::basic_string<T> text;
        const bool ok = XpFormatTo(text, format, args...);
        Assign(text.data(), static_cast<int32_t>(text.size()));
        return ok;
    }
    template <typename... A>
    bool AppendFormat(const T* format, const A&... args)
    {
        std::basic_string<T> text;
        if (!XpFormatTo(text, format, args...))
            return false;
        Append(text.data(), static_cast<int32_t>(text.size()));
        return true;
    }

    // Replaces every non-overlapping `oldText` by `newText` from the start;
    // returns the number of replacements.  An empty `oldText` replaces nothing.
    int32_t Replace(const T* oldText, const T* newText);

    // Wide and byte forms; the byte form is UTF-8 (see XpUtf.h).
    XpStringT<wchar_t> ToWide() const;
    XpStringT<wchar_t> ConvertToWide() const { return ToWide(); }
    XpStringT<char> ToNarrow() const;

    void CopyBeforeWrite();

    // For tests and diagnostics: whether two strings share one representation.
    bool SharesRepWith(const XpStringT& other) const { return m_rep == other.m_rep; }
    int32_t GetCapacity() const { return m_rep->capacity; }
    int32_t GetRefCount() const { return m_rep->refs.load(std::memory_order_acquire); }

private:
    static Rep* NewRep(const T* text, int32_t length);
    static void ReleaseRep(Rep* rep);
    static Rep* ThreadEmptyRep();
    void Share(Rep* rep);
    bool PointsIntoBuffer(const T* text) const;

    T* m_chars;
    Rep* m_rep;
};

using XpString = XpStringT<wchar_t>;
using XpStringA = XpStringT<char>;

extern template class XpStringT<wchar_t>;
extern template class XpStringT<char>;

template <typename T>
XpStringT<T> operator+(const XpStringT<T>& a, const XpStringT<T>& b)
{
    XpStringT<T> r(a.GetString(), a.GetLength());
    r.Append(b);
    return r;
}
template <typename T>
XpStringT<T> operator+(const XpStringT<T>& a, const T* b)
{
    XpStringT<T> r(a.GetString(), a.GetLength());
    r.Append(b);
    return r;
}
template <typename T>
XpStringT<T> operator+(const T* a, const XpStringT<T>& b)
{
    XpStringT<T> r(a);
    r.Append(b);
    return r;
}

template <typename T>
bool operator==(const XpStringT<T>& a, const XpStringT<T>& b)
{
    return a.SharesRepWith(b) || a.View() == b.View();
}
template <typename T>
bool operator==(const XpStringT<T>& a, const T* b)
{
    return a.Compare(b) == 0;
}
template <typename T>
bool operator==(const T* a, const XpStringT<T>& b)
{
    return b.Compare(a) == 0;
}
template <typename T>
bool operator!=(const XpStringT<T>& a, const XpStringT<T>& b)
{
    return !(a == b);
}
template <typename T>
bool operator<(const XpStringT<T>& a, const XpStringT<T>& b)
{
    return a.Compare(b.GetString()) < 0;
}

inline XpFormatArg::XpFormatArg(const XpStringT<wchar_t>& s) : kind(Kind::WideText), wide(s.View()) {}
inline XpFormatArg::XpFormatArg(const XpStringT<char>& s) : kind(Kind::ByteText), bytes(s.View()) {}
