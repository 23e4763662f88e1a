/*
 * Implements a copy-on-write string in which each object holds one counted reference to a Rep and
 * a cached pointer to that Rep's buffer. Copying or assigning from another string only takes and
 * drops references. Changes to the text run through CopyBeforeWrite, then Reserve, then the write
 * itself. The order matters: the first step gives the object a buffer of its own, the second may
 * move that buffer, and m_chars has to be reloaded afterwards. Conversions between the two widths
 * go through the XpUtf functions.
 */
#include "platform/text/XpString.h"

#include "platform/sync/XpCriticalSection.h"
#include "platform/text/XpUtf.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <unordered_map>

namespace {

// Null counts as length 0, so callers can pass a missing text on without testing it first.
template <typename T>
int32_t TextLength(const T* text)
{
    if (!text)
        return 0;
    const size_t n = std::char_traits<T>::length(text);
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 128))
        std::abort(); // beyond what a string can hold
    return static_cast<int32_t>(n);
}

// A text made only of the terminator. It stands in for null so that the copy and compare code
// needs no null case.
template <typename T>
constexpr T kEmpty[1] = {T(0)};

template <typename T>
T FoldAscii(T c)
{
    return (c >= T('A') && c <= T('Z')) ? static_cast<T>(c - T('A') + T('a')) : c;
}

template <typename T>
int CompareUnits(T a, T b)
{
    // Byte strings compare their bytes unsigned, as the C library does.
    if constexpr (sizeof(T) == 1) {
        const auto ua = static_cast<unsigned char>(a);
        const auto ub = static_cast<unsigned char>(b);
        return ua < ub ? -1 : (ua > ub ? 1 : 0);
    } else {
        return a < b ? -1 : (a > b ? 1 : 0);
    }
}

} // namespace

template <typename T>
void XpStringT<T>::Rep::Reserve(int32_t n)
{
    // The margin of 128 leaves room for rounding up: target exceeds n by at most 64, so it cannot
    // overflow int32_t.
    if (n < 0 || n > std::numeric_limits<int32_t>::max() - 128)
        std::abort();
    // There is always a place left for the terminator: n = 63 gives 64, while n = 64 already gives
    // 128.
    const int32_t target = (n / 64 + 1) * 64;
    // With capacity 256, n = 100 gives target 128 and keeps the buffer, while n = 50 gives 64 and
    // shrinks it.
    if (capacity >= target && (target >= capacity / 2 || capacity <= 128))
        return;
    // The existing characters survive, which Append relies on, but the block may move, so m_chars
    // is stale until the caller reloads it.
    void* block = std::realloc(buffer, static_cast<size_t>(target) * sizeof(T));
    if (!block)
        std::abort(); // an out-of-memory string cannot keep its promises
    buffer = static_cast<T*>(block);
    capacity = target;
}

// The new Rep starts with a count of 1, and that reference belongs to the caller. `text` is not
// read when `length` is 0, so an empty view with a null pointer is accepted.
template <typename T>
typename XpStringT<T>::Rep* XpStringT<T>::NewRep(const T* text, int32_t length)
{
    Rep* rep = new Rep;
    rep->Reserve(length);
    if (length > 0)
        std::memcpy(rep->buffer, text, static_cast<size_t>(length) * sizeof(T));
    rep->buffer[length] = T(0);
    rep->length = length;
    return rep;
}

template <typename T>
void XpStringT<T>::ReleaseRep(Rep* rep)
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
    // acq_rel order makes every other holder's use of the buffer finish before it is freed.
    if (rep->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    std::free(rep->buffer);
    delete rep;
}

// Every thread's default-constructed strings share one empty representation.
// The table holds a reference to each for the life of the process, so its
// count never drops to 1 and the first change always copies.  Table and lock
// are never destroyed: strings in static objects may outlive any order of
// static destruction.
template <typename T>
typename XpStringT<T>::Rep* XpStringT<T>::ThreadEmptyRep()
{
    // The lock is taken only on a thread's first call for this character type; later calls return
    // the cached pointer.
    thread_local Rep* cached = nullptr;
    if (cached)
        return cached;
    static auto* lock = new XpCriticalSection;
    static auto* table = new std::unordered_map<pid_t, XpStringT<T>>;
    XpSingleLock guard(lock);
    const pid_t tid = ::gettid();
    auto it = table->find(tid);
    // The entry is built from a text because the default constructor would call back into this
    // function. A thread that receives an id used earlier finds the existing entry and shares its
    // Rep.
    if (it == table->end())
        it = table->emplace(tid, XpStringT<T>(kEmpty<T>)).first;
    cached = it->second.m_rep;
    return cached;
}

// Does not release the Rep held before, so a caller that has one must save it first, as Assign
// does. The relaxed increment is enough because another reference keeps `rep` alive during the
// call.
template <typename T>
void XpStringT<T>::Share(Rep* rep)
{
    rep->refs.fetch_add(1, std::memory_order_relaxed);
    m_rep = rep;
    m_chars = rep->buffer;
}

template <typename T>
XpStringT<T>::XpStringT()
{
    Share(ThreadEmptyRep());
}

template <typename T>
XpStringT<T>::XpStringT(const T* text) : XpStringT(text, TextLength(text))
{
}

template <typename T>
XpStringT<T>::XpStringT(const T* text, int32_t length)
{
    // A null text gives an empty string whatever `length` says. Unlike the default constructor,
    // this one allocates a Rep of its own even for an empty text.
    m_rep = NewRep(text ? text : kEmpty<T>, text ? length : 0);
    m_chars = m_rep->buffer;
}

template <typename T>
XpStringT<T>::XpStringT(std::basic_string_view<T> text)
{
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 128))
        std::abort();
    m_rep = NewRep(text.data(), static_cast<int32_t>(text.size()));
    m_chars = m_rep->buffer;
}

template <typename T>
XpStringT<T>::XpStringT(const XpStringT& other)
{
    Share(other.m_rep);
}

template <typename T>
XpStringT<T>::~XpStringT()
{
    ReleaseRep(m_rep);
    m_rep = nullptr;
    m_chars = nullptr;
}

template <typename T>
XpStringT<T>& XpStringT<T>::Assign(const XpStringT& other)
{
    // Covers self-assignment as well as two strings that already share, and leaves the count
    // untouched.
    if (m_rep == other.m_rep)
        return *this;
    Rep* old = m_rep;
    Share(other.m_rep);
    ReleaseRep(old);
    return *this;
}

template <typename T>
XpStringT<T>& XpStringT<T>::Assign(const T* text)
{
    return Assign(text, TextLength(text));
}

// Tests against the capacity rather than the length, so a pointer to the terminator also counts as
// inside.
template <typename T>
bool XpStringT<T>::PointsIntoBuffer(const T* text) const
{
    const T* begin = m_rep->buffer;
    return text >= begin && text < begin + m_rep->capacity;
}

template <typename T>
XpStringT<T>& XpStringT<T>::Assign(const T* text, int32_t length)
{
    if (!text) {
        text = kEmpty<T>;
        length = 0;
    }
    if (PointsIntoBuffer(text)) {
        // The text lives in our own buffer, which the copy below may move.
        const std::basic_string<T> copy(text, static_cast<size_t>(length));
        return Assign(copy.data(), length);
    }
    // Must come before Reserve: reallocating a shared Rep would pull the buffer away from the
    // other strings, whose m_chars still point at it.
    CopyBeforeWrite();
    m_rep->Reserve(length);
    if (length > 0)
        std::memcpy(m_rep->buffer, text, static_cast<size_t>(length) * sizeof(T));
    m_rep->buffer[length] = T(0);
    m_rep->length = length;
    m_chars = m_rep->buffer;
    return *this;
}

template <typename T>
XpStringT<T>& XpStringT<T>::Append(const T* text)
{
    return Append(text, TextLength(text));
}

template <typename T>
XpStringT<T>& XpStringT<T>::Append(const T* text, int32_t length)
{
    if (!text || length <= 0)
        return *this;
    // Appending a string to itself arrives here. Without the copy, Reserve could move the buffer
    // and leave `text` dangling before memcpy reads it. The nested call gets a pointer outside the
    // buffer, so it does not recurse again.
    if (PointsIntoBuffer(text)) {
        const std::basic_string<T> copy(text, static_cast<size_t>(length));
        return Append(copy.data(), length);
    }
    // Summed in 64 bits because two int32_t lengths can overflow 32.
    const int64_t total = static_cast<int64_t>(m_rep->length) + length;
    if (total > std::numeric_limits<int32_t>::max() - 128)
        std::abort();
    CopyBeforeWrite();
    m_rep->Reserve(static_cast<int32_t>(total));
    std::memcpy(m_rep->buffer + m_rep->length, text, static_cast<size_t>(length) * sizeof(T));
    m_rep->length = static_cast<int32_t>(total);
    m_rep->buffer[total] = T(0);
    m_chars = m_rep->buffer;
    return *this;
}

template <typename T>
void XpStringT<T>::CopyBeforeWrite()
{
    // A count of 1 means no other string holds this Rep, so it can be changed in place. The
    // acquire pairs with the release in ReleaseRep, so a former holder has finished reading before
    // the write starts.
    if (m_rep->refs.load(std::memory_order_acquire) == 1)
        return;
    Rep* old = m_rep;
    m_rep = NewRep(old->buffer, old->length);
    m_chars = m_rep->buffer;
    ReleaseRep(old);
}

template <typename T>
int XpStringT<T>::Compare(const T* text) const
{
    if (!text)
        text = kEmpty<T>;
    const T* a = m_chars;
    // Equal units are both zero or both non-zero, so stopping at the zero in `a` keeps either
    // pointer from running past its terminator. "ab" against "abc" ends at 0 versus 'c' and gives
    // -1.
    for (;; ++a, ++text) {
        const int c = CompareUnits(*a, *text);
        if (c != 0 || *a == T(0))
            return c;
    }
}

template <typename T>
int XpStringT<T>::CompareNoCase(const T* text) const
{
    if (!text)
        text = kEmpty<T>;
    const T* a = m_chars;
    for (;; ++a, ++text) {
        // Folding goes to lower case, which also decides the order around signs between the two
        // cases: 'Z' sorts after '_' here but before it in Compare.
        const int c = CompareUnits(FoldAscii(*a), FoldAscii(*text));
        if (c != 0 || *a == T(0))
            return c;
    }
}

template <typename T>
int32_t XpStringT<T>::Find(T ch, int32_t start) const
{
    const auto pos = View().find(ch, static_cast<size_t>(start < 0 ? 0 : start));
    return pos == std::basic_string_view<T>::npos ? -1 : static_cast<int32_t>(pos);
}

template <typename T>
int32_t XpStringT<T>::Find(const T* text, int32_t start) const
{
    if (!text)
        text = kEmpty<T>;
    if (start < 0)
        start = 0;
    // A start equal to the length passes: an empty text is found there, any other gives -1.
    if (start > GetLength())
        return -1;
    const auto pos = View().find(text, static_cast<size_t>(start));
    return pos == std::basic_string_view<T>::npos ? -1 : static_cast<int32_t>(pos);
}

template <typename T>
int32_t XpStringT<T>::ReverseFind(T ch) const
{
    const auto pos = View().rfind(ch);
    return pos == std::basic_string_view<T>::npos ? -1 : static_cast<int32_t>(pos);
}

template <typename T>
XpStringT<T> XpStringT<T>::Left(int32_t n) const
{
    if (n < 0)
        n = 0;
    // The whole string is returned as a shared copy, without allocating; Right does the same.
    if (n >= GetLength())
        return *this;
    return XpStringT(m_chars, n);
}

template <typename T>
XpStringT<T> XpStringT<T>::Right(int32_t n) const
{
    if (n < 0)
        n = 0;
    if (n >= GetLength())
        return *this;
    return XpStringT(m_chars + GetLength() - n, n);
}

template <typename T>
XpStringT<T> XpStringT<T>::Mid(int32_t start, int32_t count) const
{
    if (start < 0)
        start = 0;
    if (start >= GetLength())
        return *this;
    // "abcdef" with start 2 and count 3 becomes "cdef", then "cde". The default count exceeds any
    // length, so Left then returns the whole tail.
    return Right(GetLength() - start).Left(count);
}

template <typename T>
int32_t XpStringT<T>::Replace(const T* oldText, const T* newText)
{
    const int32_t oldLength = TextLength(oldText);
    if (oldLength == 0)
        return 0;
    const std::basic_string_view<T> from(oldText, static_cast<size_t>(oldLength));
    const std::basic_string_view<T> to = newText ? std::basic_string_view<T>(newText) : std::basic_string_view<T>();
    const std::basic_string_view<T> text = View();
    // Built apart from the string, so both arguments may point into its buffer, and running out of
    // memory midway changes nothing.
    std::basic_string<T> result;
    int32_t count = 0;
    try {
        size_t at = 0;
        for (;;) {
            const size_t hit = text.find(from, at);
            if (hit == std::basic_string_view<T>::npos)
                break;
            result.append(text.substr(at, hit - at));
            result.append(to);
            // The search resumes behind the match and never looks at inserted text. Replacing "aa"
            // by "b" in "aaa" gives "ba" with a count of 1.
            at = hit + from.size();
            ++count;
        }
        // Returns before Assign, so a string without a match keeps sharing its Rep.
        if (count == 0)
            return 0;
        result.append(text.substr(at));
    } catch (const std::bad_alloc&) {
        return 0; // the string stays as it was
    }
    if (result.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 128))
        return 0;
    Assign(result.data(), static_cast<int32_t>(result.size()));
    return count;
}

template <typename T>
XpStringT<wchar_t> XpStringT<T>::ToWide() const
{
    if constexpr (sizeof(T) != 1) {
        return *this;
    } else {
        const std::wstring wide = XpUtf8ToWide(View());
        // Going through a view passes the length along, so embedded zeros do not cut the text
        // short.
        return XpStringT<wchar_t>(std::wstring_view(wide));
    }
}

template <typename T>
XpStringT<char> XpStringT<T>::ToNarrow() const
{
    if constexpr (sizeof(T) == 1) {
        return *this;
    } else {
        const std::string bytes = XpWideToUtf8(View());
        return XpStringT<char>(std::string_view(bytes));
    }
}

// The member definitions live in this file, so these two instantiations are the ones other files
// link against.
template class XpStringT<wchar_t>;
template class XpStringT<char>;
