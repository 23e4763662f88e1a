/*
 * Implements a tree of typed values: scalars, byte blocks, arrays and dictionaries, reached by
 * paths with "/" between the components. A container looks up the first component among its
 * children and hands the rest to the child it finds, so a call goes down one level per component.
 * The base class answers null or "unsupported" for whatever a kind does not override, and a path
 * that runs on into such a kind ends there. Containers own their children; a pointer from GetAt or
 * GetElement is borrowed and dies with the element. Both containers make new children through
 * XpIniCreateElement.
 */
#include "platform/ini/XpIniElement.h"

#include "platform/files/XpAbstractFile.h"
#include "platform/ini/XpIniNumbers.h"

#include <climits>
#include <cstdlib>
#include <new>

namespace {

// A path's first component and the rest after the first "/".
struct PathSplit
{
    XpString head;
    XpString rest;
    bool hasRest = false;
};

// "a/b/c" splits into "a" and "b/c". A trailing slash still counts as having a rest: "a/" gives
// "a" and an empty rest, so the child is asked for an empty component. The head holds no "/", and
// so no key added through a path holds one either.
PathSplit SplitPath(const XpIniPath& path)
{
    const int32_t slash = path.Find(L'/');
    if (slash < 0)
        return {path, XpString(), false};
    return {path.Left(slash), path.Mid(slash + 1), true};
}

// An array index is the decimal number at the start of the component; a
// component without digits is index 0.
int IndexOf(const XpString& component)
{
    return XpIniParseInt(component.GetString());
}

// Stores the pointer even when it is null, so after a failed allocation the caller finds null and
// not an old value.
template <typename T>
[[nodiscard]] XpResult NewElement(XpIniElement** out, T* element)
{
    *out = element;
    return element ? XP_OK : XP_E_OUT_OF_MEMORY;
}

// One UTF-16 code unit after another, as the text would be encoded; values
// beyond U+10FFFF count as U+FFFD, U+DC80..U+DCFF stay single units.
class Utf16Units
{
public:
    Utf16Units(const wchar_t* text, int32_t length) : m_text(text), m_end(text + length) {}

    // A trail unit still waiting counts as input, though the text pointer has already reached the
    // end.
    bool AtEnd() const { return m_text == m_end && m_trail == 0; }
    // Call only while AtEnd is false; the text is read without a check of its own. A pending trail
    // goes out before the next character is read, and 0 can mean "none pending" because a trail is
    // at least 0xDC00.
    uint32_t Next()
    {
        if (m_trail) {
            const uint32_t unit = m_trail;
            m_trail = 0;
            return unit;
        }
        const uint32_t c = static_cast<uint32_t>(*m_text++);
        if (c > 0x10FFFF)
            return 0xFFFD;
        if (c < 0x10000)
            return c;
        // For U+1F600 the offset is 0xF600: its low ten bits, 0x200, make the trail 0xDE00, and
        // the upper bits, 0x3D, make the lead 0xD83D, which is returned first.
        m_trail = 0xDC00 + ((c - 0x10000) & 0x3FF);
        return 0xD800 + ((c - 0x10000) >> 10);
    }

private:
    const wchar_t* m_text;
    const wchar_t* m_end;
    uint32_t m_trail = 0;
};

} // namespace

// --- XpIniElement: what a kind does not support ---------------------------

XpIniElement* XpIniElement::GetElement(XpIniPath)
{
    return nullptr;
}
XpIniElement* XpIniElement::GetAt(int)
{
    return nullptr;
}
XpResult XpIniElement::Remove(XpIniPath)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::RemoveAt(int)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::Load(const wchar_t*)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::Save(const wchar_t*)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::Add(XpIniPath, XpIniType, int64_t)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::InsertAt(int, XpIniType, int64_t)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::GetData(XpAbstractFile*) const
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::GetDate(XpDateTime*) const
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::GetString(XpString*) const
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::GetReal(double*) const
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::GetInt64(int64_t*) const
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::GetInt(int*) const
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::GetBool(bool*) const
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::SetData(XpAbstractFile*, uint64_t, uint64_t)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::SetDate(const XpDateTime*)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::SetString(const wchar_t*)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::SetReal(double)
{
    return XP_E_INI_UNSUPPORTED;
}
XpResult XpIniElement::SetInt64(int64_t)
{
    return XP_E_INI_UNSUPPORTED;
}

// The new element belongs to the caller. `value` is the starting value for a bool, an integer or a
// string; the other kinds ignore it. An unknown type leaves `*out` null.
XpResult XpIniCreateElement(XpIniType type, XpIniElement** out, int64_t value)
{
    if (!out)
        return XP_E_INVALID_ARG;
    *out = nullptr;
    switch (type) {
    case XP_INI_BOOL:
        // Only the low 32 bits count: 0x100000000 gives false.
        return NewElement(out, new (std::nothrow) XpIniBool(static_cast<uint32_t>(value) != 0));
    case XP_INI_INT:
        return NewElement(out, new (std::nothrow) XpIniInt(value));
    case XP_INI_REAL:
        return NewElement(out, new (std::nothrow) XpIniReal());
    case XP_INI_STRING:
        // For a string the number carries the address of its wide text, so it must be a valid
        // pointer in this process and not a numeric value to be written out.
        return NewElement(out, new (std::nothrow) XpIniString(reinterpret_cast<const wchar_t*>(static_cast<intptr_t>(value))));
    case XP_INI_MEMCHUNK:
        return NewElement(out, new (std::nothrow) XpIniMemChunk());
    case XP_INI_DATE:
        return NewElement(out, new (std::nothrow) XpIniDate());
    case XP_INI_ARRAY:
        return NewElement(out, new (std::nothrow) XpIniArray());
    case XP_INI_DICT:
        return NewElement(out, new (std::nothrow) XpIniDict());
    }
    return XP_E_INI_UNKNOWN_TYPE;
}

// --- Scalars ---------------------------------------------------------------

namespace {

// The shared body of the plain getters: a null `out` is refused, and otherwise the stored value is
// copied out.
template <typename T>
[[nodiscard]] XpResult CopyValue(T* out, const T& value)
{
    if (!out)
        return XP_E_INVALID_ARG;
    *out = value;
    return XP_OK;
}

} // namespace

XpResult XpIniBool::GetBool(bool* out) const
{
    return CopyValue(out, m_value);
}

XpResult XpIniBool::SetBool(bool value)
{
    m_value = value;
    return XP_OK;
}

XpResult XpIniInt::GetInt64(int64_t* out) const
{
    return CopyValue(out, m_value);
}

// Writes the low 32 bits even when the value does not fit, and reports that through the result:
// 4294967297 stores 1 and returns XP_E_INI_INT_RANGE. A caller that ignores the result works with
// the cut value.
XpResult XpIniInt::GetInt(int* out) const
{
    if (!out)
        return XP_E_INVALID_ARG;
    *out = static_cast<int>(static_cast<uint32_t>(m_value));
    return (m_value < INT_MIN || m_value > INT_MAX) ? XP_E_INI_INT_RANGE : XP_OK;
}

XpResult XpIniInt::SetInt64(int64_t value)
{
    m_value = value;
    return XP_OK;
}

XpResult XpIniReal::GetReal(double* out) const
{
    return CopyValue(out, m_value);
}

XpResult XpIniReal::SetReal(double value)
{
    m_value = value;
    return XP_OK;
}

XpResult XpIniString::GetString(XpString* out) const
{
    return CopyValue(out, m_value);
}

XpResult XpIniString::SetString(const wchar_t* text)
{
    // Null is taken as the empty text, since a string cannot be assigned from a null pointer.
    m_value = text ? text : L"";
    return XP_OK;
}

XpResult XpIniDate::GetDate(XpDateTime* out) const
{
    return CopyValue(out, m_value);
}

XpResult XpIniDate::SetDate(const XpDateTime* date)
{
    if (!date)
        return XP_E_INVALID_ARG;
    m_value = *date;
    return XP_OK;
}

// --- Byte blocks -----------------------------------------------------------

uint64_t XpIniMemChunk::GetByteCount() const
{
    const int64_t size = m_data.GetSize();
    // The stream's size is signed; a negative one counts as empty instead of turning into a huge
    // unsigned number.
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

XpResult XpIniMemChunk::GetData(XpAbstractFile* out) const
{
    if (!out)
        return XP_E_INVALID_ARG;
    // Emptied first, so that longer old content leaves no tail behind the new bytes.
    XP_RETURN_IF_FAILED(out->SetSize(0));
    return out->Write(m_data.GetBuffer(), GetByteCount(), nullptr);
}

// Replaces the chunk with `length` bytes of `in` from `offset`; a length of UINT64_MAX means all
// up to the end. Errors before the resizing leave the old bytes in place. If the read fails after
// it, the old content is gone and the chunk keeps just the bytes that were reported as read.
XpResult XpIniMemChunk::SetData(XpAbstractFile* in, uint64_t offset, uint64_t length)
{
    if (!in)
        return XP_E_INVALID_ARG;
    // Seek takes a signed position; a larger offset would turn negative in the cast.
    if (offset > static_cast<uint64_t>(INT64_MAX))
        return XP_E_INVALID_ARG;
    XpResult result = in->Seek(static_cast<int64_t>(offset), 0);
    if (XpFailed(result))
        return result;
    if (!m_data.GetBuffer()) {
        // A memory stream without a block cannot be resized.
        void* block = std::malloc(1);
        if (!block)
            return XP_E_OUT_OF_MEMORY;
        // Memory just allocated: attaching cannot fail.
        XpIgnoreResult(m_data.Attach(block, 1, true));
    }
    if (length == UINT64_MAX) {
        const int64_t size = in->GetSize();
        const int64_t position = in->Tell();
        // With a size of 100 and a position of 40 the length is 60. A position at or past the end,
        // or a failed Tell or GetSize with a negative answer, gives 0 instead of a wrapped
        // difference.
        length = (size > position && position >= 0) ? static_cast<uint64_t>(size - position) : 0;
    }
    result = m_data.SetSize(length);
    if (XpFailed(result))
        return result;
    uint64_t done = 0;
    result = in->Read(m_data.GetBuffer(), length, &done);
    // A short read must not leave bytes in the chunk that no stream gave it.
    if (done < length)
        // Shrinking a memory stream cannot fail.
        XpIgnoreResult(m_data.SetSize(done));
    return result;
}

// --- Arrays ----------------------------------------------------------------

int XpIniArray::GetCount() const
{
    return static_cast<int>(m_items.size());
}

XpIniElement* XpIniArray::GetAt(int index)
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

// A bad index gives null at any level. Without a rest the child itself is the answer, whatever its
// kind.
XpIniElement* XpIniArray::GetElement(XpIniPath path)
{
    const PathSplit split = SplitPath(path);
    XpIniElement* element = GetAt(IndexOf(split.head));
    if (!split.hasRest || !element)
        return element;
    return element->GetElement(split.rest);
}

// Destroys the element and moves the later ones down by one: after RemoveAt(0) the former item 1
// answers to index 0. Code that removes several by index should go from the highest down.
XpResult XpIniArray::RemoveAt(int index)
{
    if (index < 0 || index >= GetCount())
        return XP_E_INI_NO_ELEMENT;
    m_items.erase(m_items.begin() + index);
    return XP_OK;
}

XpResult XpIniArray::Remove(XpIniPath path)
{
    const PathSplit split = SplitPath(path);
    if (!split.hasRest)
        return RemoveAt(IndexOf(split.head));
    XpIniElement* child = GetAt(IndexOf(split.head));
    if (!child)
        return XP_E_INI_NO_ELEMENT;
    return child->Remove(split.rest);
}

XpResult XpIniArray::InsertAt(int index, XpIniType type, int64_t value)
{
    const int count = GetCount();
    // -1 means "append". An index equal to the count does the same; anything beyond it is refused,
    // so the array has no gaps.
    if (index == -1)
        index = count;
    if (index < 0 || index > count)
        return XP_E_INI_NO_ELEMENT;
    XpIniElement* created = nullptr;
    const XpResult result = XpIniCreateElement(type, &created, value);
    if (XpFailed(result))
        return result;
    // Takes ownership before the insertion, which may throw; the new element is then freed on the
    // way out.
    std::unique_ptr<XpIniElement> element(created);
    try {
        m_items.insert(m_items.begin() + index, std::move(element));
    } catch (const std::bad_alloc&) {
        return XP_E_OUT_OF_MEMORY;
    }
    return XP_OK;
}

// The last component is the place to insert at, not an item that must exist: with three items, "3"
// appends and "1" pushes items 1 and 2 up. The components before it must exist, as no containers
// are made on the way.
XpResult XpIniArray::Add(XpIniPath path, XpIniType type, int64_t value)
{
    const PathSplit split = SplitPath(path);
    if (!split.hasRest)
        return InsertAt(IndexOf(split.head), type, value);
    XpIniElement* child = GetAt(IndexOf(split.head));
    if (!child)
        return XP_E_INI_NO_ELEMENT;
    return child->Add(split.rest, type, value);
}

// --- Dictionaries ----------------------------------------------------------

bool XpIniKeyLess::operator()(const XpString& a, const XpString& b) const
{
    const wchar_t* pa = a.GetString();
    const wchar_t* pb = b.GetString();
    const int32_t na = a.GetLength();
    const int32_t nb = b.GetLength();
    int32_t i = 0;
    while (i < na && i < nb && pa[i] == pb[i])
        ++i;
    // One key is a beginning of the other, or both are the same. "ab" against "abc" compares 0
    // with 1 and gives true; equal keys compare 0 with 0 and give false.
    if (i == na || i == nb)
        return na - i < nb - i;
    // Code-point order and UTF-16 order part only beyond the first
    // difference, so the units are compared from there on.
    Utf16Units ua(pa + i, na - i);
    Utf16Units ub(pb + i, nb - i);
    while (!ua.AtEnd() && !ub.AtEnd()) {
        const uint32_t x = ua.Next();
        const uint32_t y = ub.Next();
        if (x != y)
            return x < y;
    }
    // One encoding ended while the other goes on; the shorter sorts first.
    if (ua.AtEnd() != ub.AtEnd())
        return ua.AtEnd();
    // Distinct keys that encode alike (values beyond U+10FFFF) stay distinct.
    return static_cast<uint32_t>(pa[i]) < static_cast<uint32_t>(pb[i]);
}

// Marks the dictionary as one that Release may delete. Answers null when memory runs out.
XpIniDict* XpIniDict::Create()
{
    XpIniDict* dict = new (std::nothrow) XpIniDict();
    if (dict)
        dict->m_created = true;
    return dict;
}

// Deletes only what Create marked. A dictionary that sits in a container as a child was made
// without the mark and stays with its parent. Null is accepted.
void XpIniDict::Release(XpIniDict* dict)
{
    if (dict && dict->m_created)
        delete dict;
}

void XpIniDict::Clear()
{
    m_items.clear();
}

int XpIniDict::GetCount() const
{
    return static_cast<int>(m_items.size());
}

XpIniElement* XpIniDict::GetElement(XpIniPath path)
{
    const PathSplit split = SplitPath(path);
    const auto it = m_items.find(split.head);
    if (it == m_items.end())
        return nullptr;
    // A key that is found but is not the end of the path passes the rest on; a null from further
    // down is returned as it is.
    if (!split.hasRest)
        return it->second.get();
    return it->second->GetElement(split.rest);
}

XpResult XpIniDict::Remove(XpIniPath path)
{
    const PathSplit split = SplitPath(path);
    const auto it = m_items.find(split.head);
    if (it == m_items.end())
        return XP_E_INI_NO_ELEMENT;
    if (split.hasRest)
        return it->second->Remove(split.rest);
    m_items.erase(it);
    return XP_OK;
}

XpResult XpIniDict::Add(XpIniPath path, XpIniType type, int64_t value)
{
    const PathSplit split = SplitPath(path);
    if (split.hasRest) {
        const auto it = m_items.find(split.head);
        if (it == m_items.end())
            return XP_E_INI_NO_ELEMENT;
        return it->second->Add(split.rest, type, value);
    }
    // An existing key keeps its element; nothing is overwritten. Checking before the creation also
    // avoids making an element only to discard it. To change an entry's type, remove it first.
    if (m_items.find(split.head) != m_items.end())
        return XP_E_INI_KEY_EXISTS;
    XpIniElement* created = nullptr;
    const XpResult result = XpIniCreateElement(type, &created, value);
    if (XpFailed(result))
        return result;
    std::unique_ptr<XpIniElement> element(created);
    try {
        m_items.emplace(split.head, std::move(element));
    } catch (const std::bad_alloc&) {
        return XP_E_OUT_OF_MEMORY;
    }
    return XP_OK;
}

XpResult XpIniDict::LoadFromClipboard(uint32_t)
{
    return XP_E_FAIL;
}

XpResult XpIniDict::SaveToClipboard(uint32_t)
{
    return XP_E_FAIL;
}
