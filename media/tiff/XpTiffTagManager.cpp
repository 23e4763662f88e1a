/*
 * Builds, searches, edits and copies the in-memory tree of a TIFF tag block. The manager owns a
 * root holder, the holder owns a chain of directories, each directory owns its entries, and a
 * holder entry can own further directories. Typed reads go through FindTag and then a check of
 * type and index, while typed writes build a fresh entry and hand it to SetTag, which keeps one
 * entry per tag. Memory failure shows as a null pointer or an entry without a buffer, so new
 * entries are tested with HasBuffer before use. A holder's directory list and its offset values
 * are separate until SyncCount matches them, which SortTags does.
 */
#include "media/tiff/XpTiffTagManager.h"

#include <algorithm>
#include <cstring>
#include <new>

// Judges by the tag number alone; the entry's field type is not looked at here.
bool XpTiffIsDirectoryTag(uint16_t tag)
{
    switch (tag) {
    case XP_TIFF_TAG_SUBIFDS:
    case XP_TIFF_TAG_EXIF_IFD:
    case XP_TIFF_TAG_GPS_IFD:
    case XP_TIFF_TAG_MAKER_NOTE:
    case XP_TIFF_TAG_INTEROP_IFD:
    case XP_TIFF_TAG_MAKER_NOTE_SUBIFD:
        return true;
    default:
        return false;
    }
}

namespace {

std::unique_ptr<uint8_t[]> AllocateZeroed(uint32_t count, uint32_t elementSize)
{
    // Widening before the addition matters: a count of 0xFFFFFFFF plus the spare element would
    // wrap to 0 in 32 bits. Three 8-byte rationals need (3 + 1) * 8 = 32 bytes.
    const uint64_t bytes = (uint64_t(count) + 1) * elementSize;
    // The trailing parentheses zero the buffer, which is what makes the spare element read as 0
    // and end a text.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]());
}

// An 8-bit text of at most `limit` bytes, up to its first NUL, made wide
// through the system's byte-text conversion.
XpStringT<wchar_t> WidenBytes(const void* data, uint64_t size, uint64_t limit)
{
    const char* text = static_cast<const char*>(data);
    if (!text)
        return {};
    // The text need not hold a NUL within its size, so the search is bounded by the smaller of the
    // two lengths.
    const uint64_t n = std::min(size, limit);
    const void* nul = std::memchr(text, 0, n);
    const uint64_t length = nul ? static_cast<uint64_t>(static_cast<const char*>(nul) - text) : n;
    // Counts are unsigned 32-bit but the string takes a signed length, so the length is clamped
    // rather than turned negative.
    return XpStringT<char>(text, static_cast<int32_t>(std::min<uint64_t>(length, INT32_MAX))).ToWide();
}

} // namespace

// ---------------------------------------------------------------------------
// Entries

XpTiffTagDataBase::XpTiffTagDataBase(uint16_t tag, uint32_t count, uint32_t elementSize)
    : m_tag(tag), m_count(count), m_data(AllocateZeroed(count, elementSize))
{
    // With no buffer the count falls to 0, so code that loops up to the count never touches the
    // null pointer. HasBuffer tells this state from a genuine empty entry, which still has its
    // spare element.
    if (!m_data)
        m_count = 0;
}

// The element size is passed in because GetElementSize is pure virtual here and cannot be called
// while the base is being constructed. It must be the size the other entry was built with, as it
// also sets how much is copied.
XpTiffTagDataBase::XpTiffTagDataBase(const XpTiffTagDataBase& other, uint32_t elementSize)
    : m_tag(other.m_tag), m_count(other.m_count), m_data(AllocateZeroed(other.m_count, elementSize))
{
    if (!m_data) {
        m_count = 0;
        return;
    }
    // Copies the spare element too. If the source has no buffer its count is 0, and the copy ends
    // up as an empty entry with one zeroed element.
    if (other.m_data)
        std::memcpy(m_data.get(), other.m_data.get(), (uint64_t(m_count) + 1) * elementSize);
}

XpTiffTagDataBase::~XpTiffTagDataBase() = default;

// Old values are dropped, not carried over, and pointers taken earlier from GetData become
// invalid. On failure the entry is left with no buffer and a count of 0.
void XpTiffTagDataBase::Reallocate(uint32_t count, uint32_t elementSize)
{
    m_data = AllocateZeroed(count, elementSize);
    m_count = m_data ? count : 0;
}

void XpTiffTagDataBase::Dump() const
{
    // Text and raw bytes are skipped because their ToString gives the whole value for each index,
    // not one element.
    const uint16_t type = GetType();
    if (type == XpTiffTagTypeAscii::kType || type == XpTiffTagTypeUndefined::kType)
        return;
    // The line is only ever formatted for a debugger's eyes.
    XpStringT<wchar_t> line;
    // The mask strips the holder flag, so 0x8004 prints as 4, the LONG type. Element 0 can be
    // asked for even when the count is 0, since the spare element exists.
    line.Format(L"%5d(0x%04x) x %3lu (%d) = %s", m_tag, m_tag, m_count, type & 0x7FFF, ToString(0));
    // At most 20 elements are listed, counting the first one already written.
    for (uint32_t i = 1; i < m_count && i < 20; ++i)
        line.AppendFormat(L", %s", ToString(i));
}

// The branch is picked at compile time from T::kType, not from GetType, so a directory holder is
// formatted as LONG offsets. Text and undefined data ignore the index and give the whole value,
// text being cut at 255 bytes. An entry without a buffer gives an empty string.
template <class T>
XpStringT<wchar_t> XpTiffTagData<T>::ToString(uint32_t index) const
{
    const Element* values = GetValues();
    if (!values)
        return {};
    if constexpr (T::kType == XpTiffTagTypeAscii::kType)
        return WidenBytes(values, GetCount(), 255);
    else if constexpr (T::kType == XpTiffTagTypeUndefined::kType)
        return WidenBytes(values, GetCount(), GetCount());
    else {
        // count + 1 elements exist; anything further is not ours to read.
        if (index > GetCount())
            return {};
        const Element& v = values[index];
        XpStringT<wchar_t> text;
        if constexpr (T::kType == XpTiffTagTypeRational::kType)
            text.Format(L"%lu/%lu", v.numerator, v.denominator);
        else if constexpr (T::kType == XpTiffTagTypeSRational::kType)
            text.Format(L"%ld/%ld", v.numerator, v.denominator);
        else if constexpr (T::kType == XpTiffTagTypeFloat::kType || T::kType == XpTiffTagTypeDouble::kType)
            text.Format(L"%lf", static_cast<double>(v));
        else if constexpr (T::kType == XpTiffTagTypeLong::kType)
            text.Format(L"%d", static_cast<int32_t>(v));
        else
            text.Format(L"%d", static_cast<int32_t>(v));
        return text;
    }
}

// The copy constructor cannot report a failed buffer, so the result is tested afterwards and given
// up if it has none. The caller owns the copy.
template <class T>
XpTiffTagDataBase* XpTiffTagData<T>::Clone() const
{
    auto* copy = new (std::nothrow) XpTiffTagData<T>(*this);
    if (copy && !copy->HasBuffer()) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// ToString and Clone are defined in this source file, so each field type needs its instantiation
// here; a new type without one fails to link where it is used.
template class XpTiffTagData<XpTiffTagTypeByte>;
template class XpTiffTagData<XpTiffTagTypeAscii>;
template class XpTiffTagData<XpTiffTagTypeShort>;
template class XpTiffTagData<XpTiffTagTypeLong>;
template class XpTiffTagData<XpTiffTagTypeRational>;
template class XpTiffTagData<XpTiffTagTypeSByte>;
template class XpTiffTagData<XpTiffTagTypeUndefined>;
template class XpTiffTagData<XpTiffTagTypeSShort>;
template class XpTiffTagData<XpTiffTagTypeSLong>;
template class XpTiffTagData<XpTiffTagTypeSRational>;
template class XpTiffTagData<XpTiffTagTypeFloat>;
template class XpTiffTagData<XpTiffTagTypeDouble>;

// ---------------------------------------------------------------------------
// Directory-holding entries

XpTiffTagDataIFD::XpTiffTagDataIFD(uint16_t tag) : XpTiffTagData<XpTiffTagTypeLong>(tag, 0) {}

// The count sizes only the buffer of offsets. The directory list starts empty and is filled
// through AddIFD.
XpTiffTagDataIFD::XpTiffTagDataIFD(uint16_t tag, uint32_t count) : XpTiffTagData<XpTiffTagTypeLong>(tag, count) {}

// Copies the offsets through the base and then each directory in depth. A directory that cannot be
// cloned is left out, which Clone detects by comparing the directory counts.
XpTiffTagDataIFD::XpTiffTagDataIFD(const XpTiffTagDataIFD& other) : XpTiffTagData<XpTiffTagTypeLong>(other)
{
    for (const auto& ifd : other.m_ifds) {
        XpTiffTagIFD* copy = ifd->Clone();
        if (copy)
            m_ifds.emplace_back(copy);
    }
}

// Defined here because the header only forward-declares XpTiffTagIFD at the holder's class, and
// destroying the list needs the complete type.
XpTiffTagDataIFD::~XpTiffTagDataIFD() = default;

XpTiffTagDataBase* XpTiffTagDataIFD::Clone() const
{
    auto* copy = new (std::nothrow) XpTiffTagDataIFD(*this);
    // Either a missing buffer or a shorter directory list means memory ran out, and a partial tree
    // is not handed out.
    if (copy && (!copy->HasBuffer() || copy->GetIFDCount() != GetIFDCount())) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// The pointer stays owned by the holder; an index past the end gives null.
XpTiffTagIFD* XpTiffTagDataIFD::GetIFD(uint32_t index) const
{
    return index < m_ifds.size() ? m_ifds[index].get() : nullptr;
}

// Takes ownership. The entry's count and offsets are not touched, so they lag behind until
// SyncCount.
void XpTiffTagDataIFD::AddIFD(XpTiffTagIFD* ifd)
{
    if (ifd)
        m_ifds.emplace_back(ifd);
}

// Destroys the directory with everything below it, and later directories move down one index. An
// index past the end is ignored.
void XpTiffTagDataIFD::RemoveIFD(uint32_t index)
{
    if (index < m_ifds.size())
        m_ifds.erase(m_ifds.begin() + index);
}

// Makes the count equal to the number of directories and leaves all offsets 0, so real offsets
// have to be written after this call, not before.
void XpTiffTagDataIFD::SyncCount()
{
    Reallocate(GetIFDCount(), GetElementSize());
}

// Searches the directories in chain order and returns the first hit, so a tag in both IFD0 and
// IFD1 comes from IFD0. A recursive search finishes everything below one directory before going to
// the next.
XpTiffTagDataBase* XpTiffTagDataIFD::FindTag(uint16_t tag, bool recursive) const
{
    for (const auto& ifd : m_ifds) {
        if (XpTiffTagDataBase* hit = ifd->FindTag(tag, recursive))
            return hit;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Directories

XpTiffTagIFD::~XpTiffTagIFD() = default;

XpTiffTagDataBase* XpTiffTagIFD::GetEntry(uint32_t index) const
{
    return index < m_entries.size() ? m_entries[index].get() : nullptr;
}

// Walks the entries in list order, going down into a holder as soon as it is met. A match below an
// earlier entry therefore wins over a later one at this level: with entries 34665 and 40000, a
// recursive search for 40000 returns the one below 34665 if there is one. The result stays owned
// by its directory.
XpTiffTagDataBase* XpTiffTagIFD::FindTag(uint16_t tag, bool recursive) const
{
    for (const auto& entry : m_entries) {
        if (entry->GetTag() == tag)
            return entry.get();
        // A maker note is the maker's private space: never searched from outside.
        if (!recursive || entry->GetType() != XP_TIFF_TYPE_IFD_HOLDER)
            continue;
        // This comes after the tag comparison, so the maker note entry itself can still be found;
        // only its contents are passed over.
        if (entry->GetTag() == XP_TIFF_TAG_MAKER_NOTE || entry->GetTag() == XP_TIFF_TAG_MAKER_NOTE_SUBIFD)
            continue;
        // The cast relies on XpTiffTagDataIFD being the one class that reports the holder type.
        if (XpTiffTagDataBase* hit = static_cast<const XpTiffTagDataIFD*>(entry.get())->FindTag(tag, true))
            return hit;
    }
    return nullptr;
}

int XpTiffTagIFD::SetTag(XpTiffTagDataBase* entry)
{
    if (!entry)
        return -1;
    // Ownership is taken before the list can grow, so the entry is freed if push_back throws.
    std::unique_ptr<XpTiffTagDataBase> owned(entry);
    auto same = std::find_if(m_entries.begin(), m_entries.end(),
                             [&](const auto& e) { return e->GetTag() == entry->GetTag(); });
    // Replacing destroys the old entry, so pointers to it or to its data are no longer valid. Its
    // place in the list is kept.
    if (same != m_entries.end())
        *same = std::move(owned);
    else
        m_entries.push_back(std::move(owned));
    return static_cast<int>(m_entries.size()) - 1;
}

// Destroys the entry and shifts later ones down, so a loop that removes while counting up must not
// advance after a removal.
void XpTiffTagIFD::RemoveTagAt(uint32_t index)
{
    if (index < m_entries.size())
        m_entries.erase(m_entries.begin() + index);
}

// Looks only at the first entry FindTag returns and needs an exact type match, with no conversion:
// a SHORT asked for as LONG gives null, and so does a directory holder, whose type is 0x8004. The
// index is held below the count, so the spare element is never returned.
template <class T>
const typename T::Element* XpTiffTagIFD::FindTyped(uint16_t tag, bool recursive, uint32_t index) const
{
    const XpTiffTagDataBase* entry = FindTag(tag, recursive);
    if (!entry || entry->GetType() != T::kType || index >= entry->GetCount())
        return nullptr;
    const auto* values = static_cast<const typename T::Element*>(entry->GetData());
    return values ? values + index : nullptr;
}

namespace {

// A missing tag, a tag of another type or an index past its count reads as 0.
template <class E> E ValueOrZero(const E* v)
{
    return v ? *v : E(0);
}

template <class R> double RatioOrZero(const R* v)
{
    return v ? double(v->numerator) / double(v->denominator) : 0.0;
}

} // namespace

uint8_t XpTiffTagIFD::GetByte(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOrZero(FindTyped<XpTiffTagTypeByte>(tag, recursive, index));
}

uint8_t XpTiffTagIFD::GetUndefinedByte(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOrZero(FindTyped<XpTiffTagTypeUndefined>(tag, recursive, index));
}

uint16_t XpTiffTagIFD::GetShort(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOrZero(FindTyped<XpTiffTagTypeShort>(tag, recursive, index));
}

uint32_t XpTiffTagIFD::GetLong(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOrZero(FindTyped<XpTiffTagTypeLong>(tag, recursive, index));
}

int32_t XpTiffTagIFD::GetSLong(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOrZero(FindTyped<XpTiffTagTypeSLong>(tag, recursive, index));
}

double XpTiffTagIFD::GetRational(uint16_t tag, bool recursive, uint32_t index) const
{
    return RatioOrZero(FindTyped<XpTiffTagTypeRational>(tag, recursive, index));
}

double XpTiffTagIFD::GetSRational(uint16_t tag, bool recursive, uint32_t index) const
{
    return RatioOrZero(FindTyped<XpTiffTagTypeSRational>(tag, recursive, index));
}

double XpTiffTagIFD::GetFloat(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOrZero(FindTyped<XpTiffTagTypeFloat>(tag, recursive, index));
}

double XpTiffTagIFD::GetDouble(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOrZero(FindTyped<XpTiffTagTypeDouble>(tag, recursive, index));
}

// Unlike the numeric getters this takes no index, and an entry of another type gives an empty
// string.
XpStringT<char> XpTiffTagIFD::GetAscii(uint16_t tag, bool recursive) const
{
    const XpTiffTagDataBase* entry = FindTag(tag, recursive);
    if (!entry || entry->GetType() != XpTiffTagTypeAscii::kType || !entry->GetData())
        return {};
    // The buffer always ends with a NUL element.
    return XpStringT<char>(static_cast<const char*>(entry->GetData()));
}

XpStringT<wchar_t> XpTiffTagIFD::GetAsciiText(uint16_t tag, bool recursive) const
{
    return GetAscii(tag, recursive).ToWide();
}

namespace {

// Gives either an entry with a usable buffer, owned by the caller, or null, so callers need only
// one test.
template <class T>
XpTiffTagData<T>* NewEntry(uint16_t tag, uint32_t count)
{
    auto* entry = new (std::nothrow) XpTiffTagData<T>(tag, count);
    if (entry && !entry->HasBuffer()) {
        delete entry;
        return nullptr;
    }
    return entry;
}

// The value is written before the entry joins the directory. If memory runs out, nothing is
// reported and an existing entry with this tag stays as it was.
template <class T>
void SetSingle(XpTiffTagIFD& ifd, uint16_t tag, const typename T::Element& value)
{
    XpTiffTagData<T>* entry = NewEntry<T>(tag, 1);
    if (!entry)
        return;
    entry->GetValues()[0] = value;
    ifd.SetTag(entry);
}

} // namespace

// This and the setters below replace an existing entry with the same tag whatever its type, so
// setting a holder's tag also destroys the directories it owns.
void XpTiffTagIFD::SetByte(uint16_t tag, uint8_t value) { SetSingle<XpTiffTagTypeByte>(*this, tag, value); }
void XpTiffTagIFD::SetShort(uint16_t tag, uint16_t value) { SetSingle<XpTiffTagTypeShort>(*this, tag, value); }
void XpTiffTagIFD::SetLong(uint16_t tag, uint32_t value) { SetSingle<XpTiffTagTypeLong>(*this, tag, value); }
void XpTiffTagIFD::SetSLong(uint16_t tag, int32_t value) { SetSingle<XpTiffTagTypeSLong>(*this, tag, value); }
void XpTiffTagIFD::SetFloat(uint16_t tag, float value) { SetSingle<XpTiffTagTypeFloat>(*this, tag, value); }
void XpTiffTagIFD::SetDouble(uint16_t tag, double value) { SetSingle<XpTiffTagTypeDouble>(*this, tag, value); }

void XpTiffTagIFD::SetRational(uint16_t tag, uint32_t numerator, uint32_t denominator)
{
    SetSingle<XpTiffTagTypeRational>(*this, tag, XpTiffRational{numerator, denominator});
}

void XpTiffTagIFD::SetSRational(uint16_t tag, int32_t numerator, int32_t denominator)
{
    SetSingle<XpTiffTagTypeSRational>(*this, tag, XpTiffSRational{numerator, denominator});
}

// A null pointer with a length gives an entry of that many zero bytes.
void XpTiffTagIFD::SetUndefined(uint16_t tag, const void* bytes, uint32_t length)
{
    auto* entry = NewEntry<XpTiffTagTypeUndefined>(tag, length);
    if (!entry)
        return;
    // The copy is made before SetTag, so the bytes may come from the very entry that is about to
    // be replaced.
    if (bytes && length)
        std::memcpy(entry->GetValues(), bytes, length);
    SetTag(entry);
}

void XpTiffTagIFD::SetAscii(uint16_t tag, const char* text, int size)
{
    if (!text)
        text = "";
    // With a negative size the NUL is counted, so "ABC" gives 4. An explicit size is the count as
    // given: size 2 stores "AB" with no NUL inside the count, and the spare element still ends the
    // text.
    const uint32_t count = size < 0 ? static_cast<uint32_t>(std::strlen(text) + 1) : static_cast<uint32_t>(size);
    auto* entry = NewEntry<XpTiffTagTypeAscii>(tag, count);
    if (!entry)
        return;
    // As strncpy: stop at the text's NUL, the zeroed buffer pads the rest.
    const size_t length = strnlen(text, count);
    std::memcpy(entry->GetValues(), text, length);
    SetTag(entry);
}

// TIFF requires a directory's entries in ascending tag order. Only this directory is sorted, not
// those below it, and entry indexes taken before the call may point to other entries afterwards.
void XpTiffTagIFD::SortTags()
{
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const auto& a, const auto& b) { return a->GetTag() < b->GetTag(); });
    // Every holder gets its count matched to its directories here, which also resets its offsets
    // to 0.
    for (auto& entry : m_entries) {
        if (entry->GetType() == XP_TIFF_TYPE_IFD_HOLDER)
            static_cast<XpTiffTagDataIFD*>(entry.get())->SyncCount();
    }
}

int64_t XpTiffTagIFD::GetStoredSize(bool recursive) const
{
    // Each entry takes 12 bytes, and the directory adds a 2-byte entry count and a 4-byte link to
    // the next one. A maker note directory adds 12 more.
    int64_t size = 12 * int64_t(m_entries.size()) + (m_makerNote ? 18 : 6);
    for (const auto& entry : m_entries) {
        uint64_t dataSize = entry->GetDataSize();
        const XpTiffTagDataIFD* holder = nullptr;
        if (entry->GetType() == XP_TIFF_TYPE_IFD_HOLDER) {
            // Counted as it will be after SyncCount: one offset per directory.
            holder = static_cast<const XpTiffTagDataIFD*>(entry.get());
            dataSize = 4 * uint64_t(holder->GetIFDCount());
        }
        // A value of up to 4 bytes sits in the entry itself. A larger one is stored outside and
        // padded to an even length, so 5 bytes take 6. A plain directory with one SHORT and one
        // RATIONAL comes to 24 + 6 + 8 = 38.
        if (dataSize > 4)
            size += static_cast<int64_t>((dataSize + 1) & ~uint64_t(1));
        if (!recursive || !holder)
            continue;
        // The directories below are added on top of their offsets: a holder with three directories
        // adds 12 bytes for the offsets plus the size of each.
        for (uint32_t i = 0; i < holder->GetIFDCount(); ++i)
            size += holder->GetIFD(i)->GetStoredSize(true);
    }
    return size;
}

// Either the whole directory is copied or null is returned; deleting the partial copy frees the
// entries it already holds. The virtual Clone on each entry carries nested directories along.
XpTiffTagIFD* XpTiffTagIFD::Clone() const
{
    auto* copy = new (std::nothrow) XpTiffTagIFD;
    if (!copy)
        return nullptr;
    copy->m_makerNote = m_makerNote;
    copy->m_makerNoteVersion = m_makerNoteVersion;
    for (const auto& entry : m_entries) {
        XpTiffTagDataBase* e = entry->Clone();
        if (!e) {
            delete copy;
            return nullptr;
        }
        // The source holds one entry per tag, so each call appends and the order is kept.
        copy->SetTag(e);
    }
    return copy;
}

void XpTiffTagIFD::Dump() const
{
    for (const auto& entry : m_entries)
        entry->Dump();
}

// ---------------------------------------------------------------------------
// Manager

XpTiffTagManager::XpTiffTagManager() = default;

XpTiffTagManager::~XpTiffTagManager() = default;

// Drops any earlier tree and starts with a holder under tag 0 that has no directories yet. The
// byte order setting is kept.
bool XpTiffTagManager::Create()
{
    Clear();
    m_root.reset(new (std::nothrow) XpTiffTagDataIFD(0));
    return true;
}

// Frees the whole tree, so every directory or entry pointer obtained from this manager becomes
// invalid. The byte order stays as set.
void XpTiffTagManager::Clear()
{
    m_root.reset();
}

XpTiffTagManager* XpTiffTagManager::Clone() const
{
    auto* copy = new (std::nothrow) XpTiffTagManager;
    if (!copy)
        return nullptr;
    // The byte order is kept outside the tree, so it has to be copied separately.
    copy->m_bigEndian = m_bigEndian;
    if (m_root)
        copy->m_root.reset(static_cast<XpTiffTagDataIFD*>(m_root->Clone()));
    return copy;
}

// False also for a tree just made by Create, which has a root but no directories.
bool XpTiffTagManager::HasIFD() const
{
    return m_root && m_root->GetIFDCount() > 0;
}

uint32_t XpTiffTagManager::GetIFDCount() const
{
    return m_root ? m_root->GetIFDCount() : 0;
}

XpTiffTagIFD* XpTiffTagManager::GetIFD(uint32_t index) const
{
    return m_root ? m_root->GetIFD(index) : nullptr;
}

XpTiffTagDataBase* XpTiffTagManager::FindTag(uint16_t tag, bool recursive) const
{
    return m_root ? m_root->FindTag(tag, recursive) : nullptr;
}

namespace {

// Looks only at the directory's own entries and returns the first directory of the holder. A maker
// note kept as plain bytes is not a holder and gives null, as does a holder with no directories.
XpTiffTagIFD* FirstDirectoryBelow(const XpTiffTagIFD* ifd, uint16_t tag)
{
    if (!ifd)
        return nullptr;
    XpTiffTagDataBase* entry = ifd->FindTag(tag, false);
    if (!entry || entry->GetType() != XP_TIFF_TYPE_IFD_HOLDER)
        return nullptr;
    return static_cast<XpTiffTagDataIFD*>(entry)->GetIFD(0);
}

} // namespace

XpTiffTagIFD* XpTiffTagManager::GetExifIFD() const
{
    return FirstDirectoryBelow(GetIFD(0), XP_TIFF_TAG_EXIF_IFD);
}

XpTiffTagIFD* XpTiffTagManager::GetGPSIFD() const
{
    return FirstDirectoryBelow(GetIFD(0), XP_TIFF_TAG_GPS_IFD);
}

// Goes from IFD0 through the EXIF directory to the maker note; a missing step passes null along.
// This direct path is needed because a recursive FindTag does not enter the maker note.
XpTiffTagIFD* XpTiffTagManager::GetMakerNoteIFD() const
{
    return FirstDirectoryBelow(GetExifIFD(), XP_TIFF_TAG_MAKER_NOTE);
}

XpTiffTagIFD* XpTiffTagManager::GetMakerNoteSubIFD() const
{
    return FirstDirectoryBelow(GetMakerNoteIFD(), XP_TIFF_TAG_MAKER_NOTE_SUBIFD);
}
