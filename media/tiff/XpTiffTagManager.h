#pragma once
// The in-memory model of a TIFF tag block (TIFF 6.0 with the EXIF 2.2
// directories): the main chain IFD0, IFD1, ... below a root entry, with the
// EXIF, GPS, interoperability and SubIFD directories and the maker note
// hanging below directory-holding entries.  Every value is held in host byte
// order; Load and Store convert from and to the block's order.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <memory>
#include <vector>

class XpAbstractFile;
class XpGPSInfo;
class XpGPSRef;
class XpGPSRational;
class XpGPSRational3;
class XpGPSAnyString;
class XpGPSUndef;
class XpGPSDateStamp;
class XpGPSShort;
class XpGPSPosition;

// Tag ids with a meaning for the model itself.
enum : uint16_t {
    XP_TIFF_TAG_SUBIFDS = 330,
    XP_TIFF_TAG_EXIF_IFD = 34665,
    XP_TIFF_TAG_GPS_IFD = 34853,
    XP_TIFF_TAG_MAKER_NOTE = 37500,
    XP_TIFF_TAG_INTEROP_IFD = 40965,
    XP_TIFF_TAG_MAKER_NOTE_SUBIFD = 45096,
};

// The field type that a directory-holding entry reports.
inline constexpr uint16_t XP_TIFF_TYPE_IFD_HOLDER = 0x8004;

// True for the tags whose LONG or IFD values are directory offsets.
bool XpTiffIsDirectoryTag(uint16_t tag);

struct XpTiffRational
{
    uint32_t numerator;
    uint32_t denominator;
};

struct XpTiffSRational
{
    int32_t numerator;
    int32_t denominator;
};

// Field-type descriptions for XpTiffTagData: type number, element and the
// unit that is byte-reversed for a big-endian block.
struct XpTiffTagTypeByte
{
    using Element = uint8_t;
    static constexpr uint16_t kType = 1;
    static constexpr uint32_t kSwapUnit = 1;
};
struct XpTiffTagTypeAscii
{
    using Element = char;
    static constexpr uint16_t kType = 2;
    static constexpr uint32_t kSwapUnit = 1;
};
struct XpTiffTagTypeShort
{
    using Element = uint16_t;
    static constexpr uint16_t kType = 3;
    static constexpr uint32_t kSwapUnit = 2;
};
struct XpTiffTagTypeLong
{
    using Element = uint32_t;
    static constexpr uint16_t kType = 4;
    static constexpr uint32_t kSwapUnit = 4;
};
struct XpTiffTagTypeRational
{
    using Element = XpTiffRational;
    static constexpr uint16_t kType = 5;
    static constexpr uint32_t kSwapUnit = 4;
};
struct XpTiffTagTypeSByte
{
    using Element = int8_t;
    static constexpr uint16_t kType = 6;
    static constexpr uint32_t kSwapUnit = 1;
};
struct XpTiffTagTypeUndefined
{
    using Element = uint8_t;
    static constexpr uint16_t kType = 7;
    static constexpr uint32_t kSwapUnit = 1;
};
struct XpTiffTagTypeSShort
{
    using Element = int16_t;
    static constexpr uint16_t kType = 8;
    static constexpr uint32_t kSwapUnit = 2;
};
struct XpTiffTagTypeSLong
{
    using Element = int32_t;
    static constexpr uint16_t kType = 9;
    static constexpr uint32_t kSwapUnit = 4;
};
struct XpTiffTagTypeSRational
{
    using Element = XpTiffSRational;
    static constexpr uint16_t kType = 10;
    static constexpr uint32_t kSwapUnit = 4;
};
struct XpTiffTagTypeFloat
{
    using Element = float;
    static constexpr uint16_t kType = 11;
    static constexpr uint32_t kSwapUnit = 4;
};
struct XpTiffTagTypeDouble
{
    using Element = double;
    static constexpr uint16_t kType = 12;
    static constexpr uint32_t kSwapUnit = 8;
};

// One entry of a directory: tag, element count and count + 1 zeroed
// elements, so one element past the end always exists and reads as 0.
class XpTiffTagDataBase
{
public:
    virtual ~XpTiffTagDataBase();
    XpTiffTagDataBase& operator=(const XpTiffTagDataBase&) = delete;

    virtual uint16_t GetType() const = 0;
    virtual uint32_t GetElementSize() const = 0;
    virtual uint32_t GetSwapUnit() const = 0;
    virtual void* GetData() { return m_data.get(); }
    virtual uint64_t GetDataSize() const { return uint64_t(m_count) * GetElementSize(); }
    virtual void Dump() const;
    virtual XpStringT<wchar_t> ToString(uint32_t index) const = 0;
    // A deep copy of the same kind, or null when memory runs out.
    virtual XpTiffTagDataBase* Clone() const = 0;

    const void* GetData() const { return m_data.get(); }
    uint16_t GetTag() const { return m_tag; }
    uint32_t GetCount() const { return m_count; }
    // False when the element buffer could not be allocated.
    bool HasBuffer() const { return m_data != nullptr; }

protected:
    XpTiffTagDataBase(uint16_t tag, uint32_t count, uint32_t elementSize);
    XpTiffTagDataBase(const XpTiffTagDataBase& other, uint32_t elementSize);
    // Replaces the buffer by count + 1 zeroed elements.
    void Reallocate(uint32_t count, uint32_t elementSize);

private:
    uint16_t m_tag;
    uint32_t m_count;
    std::unique_ptr<uint8_t[]> m_data;
};

template <class T>
class XpTiffTagData : public XpTiffTagDataBase
{
public:
    using Element = typename T::Element;

    XpTiffTagData(uint16_t tag, uint32_t count) : XpTiffTagDataBase(tag, count, sizeof(Element)) {}
    XpTiffTagData(const XpTiffTagData& other) : XpTiffTagDataBase(other, sizeof(Element)) {}

    uint16_t GetType() const override { return T::kType; }
    uint32_t GetElementSize() const override { return sizeof(Element); }
    uint32_t GetSwapUnit() const override { return T::kSwapUnit; }
    XpStringT<wchar_t> ToString(uint32_t index) const override;
    XpTiffTagDataBase* Clone() const override;

    Element* GetValues() { return static_cast<Element*>(GetData()); }
    const Element* GetValues() const { return static_cast<const Element*>(GetData()); }
};

class XpTiffTagIFD;

// A LONG entry whose values are directory offsets and which owns the
// directories found there.
class XpTiffTagDataIFD : public XpTiffTagData<XpTiffTagTypeLong>
{
public:
    explicit XpTiffTagDataIFD(uint16_t tag);
    XpTiffTagDataIFD(uint16_t tag, uint32_t count);
    XpTiffTagDataIFD(const XpTiffTagDataIFD& other);
    ~XpTiffTagDataIFD() override;

    uint16_t GetType() const override { return XP_TIFF_TYPE_IFD_HOLDER; }
    XpTiffTagDataBase* Clone() const override;

    uint32_t GetIFDCount() const { return static_cast<uint32_t>(m_ifds.size()); }
    XpTiffTagIFD* GetIFD(uint32_t index) const;
    void AddIFD(XpTiffTagIFD* ifd);
    void RemoveIFD(uint32_t index);
    void SyncCount();
    XpTiffTagDataBase* FindTag(uint16_t tag, bool recursive) const;

private:
    std::vector<std::unique_ptr<XpTiffTagIFD>> m_ifds;
};

// One image file directory.
class XpTiffTagIFD
{
public:
    XpTiffTagIFD() = default;
    XpTiffTagIFD(const XpTiffTagIFD&) = delete;
    XpTiffTagIFD& operator=(const XpTiffTagIFD&) = delete;
    virtual ~XpTiffTagIFD();

    int GetEntryCount() const { return static_cast<int>(m_entries.size()); }
    XpTiffTagDataBase* GetEntry(uint32_t index) const;
    XpTiffTagDataBase* FindTag(uint16_t tag, bool recursive) const;
    bool HasTag(uint16_t tag, bool recursive) const { return FindTag(tag, recursive) != nullptr; }
    // Takes ownership; replaces an entry with the same tag in place.
    int SetTag(XpTiffTagDataBase* entry);
    void RemoveTagAt(uint32_t index);

    uint8_t GetByte(uint16_t tag, bool recursive, uint32_t index) const;
    uint8_t GetUndefinedByte(uint16_t tag, bool recursive, uint32_t index) const;
    uint16_t GetShort(uint16_t tag, bool recursive, uint32_t index) const;
    uint32_t GetLong(uint16_t tag, bool recursive, uint32_t index) const;
    int32_t GetSLong(uint16_t tag, bool recursive, uint32_t index) const;
    double GetRational(uint16_t tag, bool recursive, uint32_t index) const;
    double GetSRational(uint16_t tag, bool recursive, uint32_t index) const;
    double GetFloat(uint16_t tag, bool recursive, uint32_t index) const;
    double GetDouble(uint16_t tag, bool recursive, uint32_t index) const;
    XpStringT<char> GetAscii(uint16_t tag, bool recursive) const;
    XpStringT<wchar_t> GetAsciiText(uint16_t tag, bool recursive) const;

    void SetByte(uint16_t tag, uint8_t value);
    void SetShort(uint16_t tag, uint16_t value);
    void SetLong(uint16_t tag, uint32_t value);
    void SetSLong(uint16_t tag, int32_t value);
    void SetFloat(uint16_t tag, float value);
    void SetDouble(uint16_t tag, double value);
    void SetRational(uint16_t tag, uint32_t numerator, uint32_t denominator);
    void SetSRational(uint16_t tag, int32_t numerator, int32_t denominator);
    void SetUndefined(uint16_t tag, const void* bytes, uint32_t length);
    // size -1: strlen + 1.
    void SetAscii(uint16_t tag, const char* text, int size = -1);

    // GPS directory access (EXIF GPS attribute tags 0 to 30).
    void GetGPSInfo(XpGPSInfo& info) const;
    [[nodiscard]] XpResult SetGPSInfo(const XpGPSInfo& info);
    void GetGPSRef(uint16_t tag, XpGPSRef& element) const;
    void GetGPSRational(uint16_t tag, XpGPSRational& element) const;
    void GetGPSRational3(uint16_t tag, XpGPSRational3& element) const;
    void GetGPSString(uint16_t tag, XpGPSAnyString& element) const;
    void GetGPSUndef(uint16_t tag, XpGPSUndef& element) const;
    void GetGPSDateStamp(uint16_t tag, XpGPSDateStamp& element) const;
    void GetGPSShort(uint16_t tag, XpGPSShort& element) const;
    void SetGPSRef(XpResult& result, uint16_t tag, const XpGPSRef& element);
    void SetGPSRational(XpResult& result, uint16_t tag, const XpGPSRational& element);
    void SetGPSRational3(XpResult& result, uint16_t tag, const XpGPSRational3& element);
    void SetGPSString(XpResult& result, uint16_t tag, const XpGPSAnyString& element);
    void SetGPSUndef(XpResult& result, uint16_t tag, const XpGPSUndef& element);
    void SetGPSDateStamp(XpResult& result, uint16_t tag, const XpGPSDateStamp& element);
    void SetGPSShort(XpResult& result, uint16_t tag, const XpGPSShort& element);

    void SortTags();
    // Bytes this directory takes in a stored block.
    int64_t GetStoredSize(bool recursive) const;
    XpTiffTagIFD* Clone() const;
    void Dump() const;

    bool IsMakerNote() const { return m_makerNote; }
    void SetMakerNote(bool makerNote) { m_makerNote = makerNote; }
    uint8_t GetMakerNoteVersion() const { return m_makerNoteVersion; }
    void SetMakerNoteVersion(uint8_t version) { m_makerNoteVersion = version; }

private:
    template <class T>
    const typename T::Element* FindTyped(uint16_t tag, bool recursive, uint32_t index) const;

    std::vector<std::unique_ptr<XpTiffTagDataBase>> m_entries;
    bool m_makerNote = false;
    uint8_t m_makerNoteVersion = 0;
};

class XpTiffTagManager
{
public:
    XpTiffTagManager();
    XpTiffTagManager(const XpTiffTagManager&) = delete;
    XpTiffTagManager& operator=(const XpTiffTagManager&) = delete;
    virtual ~XpTiffTagManager();

    virtual bool Create();
    // Reads the block whose header is at the stream's position; false, with
    // no tree, when the header is not valid.  modes: 0 maker note as a
    // directory when it has the maker's header, 1 never, 2 always.
    virtual bool Load(XpAbstractFile* stream, int makerNoteMode);
    // Writes the whole block at the stream's position; the bytes written,
    // 0 without a tree or when a write fails.
    virtual int Store(XpAbstractFile* stream);
    virtual void Clear();
    // A deep copy, owned by the caller; without a tree the copy has none.
    virtual XpTiffTagManager* Clone() const;
    virtual bool HasIFD() const;

    void SetByteOrder(int order) { m_bigEndian = order == 1; }
    bool IsBigEndian() const { return m_bigEndian; }
    XpTiffTagDataIFD* GetRoot() const { return m_root.get(); }
    uint32_t GetIFDCount() const;
    XpTiffTagIFD* GetIFD(uint32_t index) const;
    XpTiffTagDataBase* FindTag(uint16_t tag, bool recursive) const;
    XpTiffTagIFD* GetExifIFD() const;
    XpTiffTagIFD* GetGPSIFD() const;
    XpTiffTagIFD* GetMakerNoteIFD() const;
    XpTiffTagIFD* GetMakerNoteSubIFD() const;

    // Checks the 8-byte header at the stream's position and takes its byte
    // order; IFD0's absolute position goes to ifd0Position.
    bool ReadTiffHeader(XpAbstractFile* stream, int64_t* ifd0Position);

    // EXIF values.
    bool GetExposureTime(uint32_t& numerator, uint32_t& denominator) const;
    XpStringT<wchar_t> GetExposureTimeText() const;
    bool GetFNumber(double& value) const;
    bool IsAdobeRGB() const;
    [[nodiscard]] XpResult GetImageUniqueID(uint64_t& first, uint64_t& second) const;
    bool HasMakerNoteTag4096() const;
    bool GetGPSPosition(XpGPSPosition& position) const;

private:
    struct LoadState;
    bool ReadIFD(LoadState& state, XpTiffTagIFD* ifd, int64_t& position, int depth);
    int64_t WriteIFD(XpAbstractFile* stream, XpTiffTagIFD* ifd, int64_t ownOffset, int64_t nextOffset, bool& ok);

    std::unique_ptr<XpTiffTagDataIFD> m_root;
    bool m_bigEndian = false;
};

// Reads one entry's value at the stream's position (value field) or at the
// offset it holds; null when the type is unknown or the value does not fit.
XpTiffTagDataBase* ReadTiffTagEntry(uint16_t tag, uint16_t type, uint32_t count, int64_t base,
                                    XpAbstractFile* stream, bool bigEndian);
