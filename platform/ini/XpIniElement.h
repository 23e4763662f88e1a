#pragma once
// The key/value tree: the in-memory form of the system's property lists (the
// import history, the content list for the browser, the string files).  A
// tree is a dictionary of typed elements; dictionaries and arrays nest and
// own their children.  Elements are addressed by "/"-separated paths: a
// dictionary takes a key, an array a decimal index.

#include "platform/base/XpResult.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/text/XpString.h"
#include "platform/time/XpDateTime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

class XpAbstractFile;

enum XpIniType : int32_t {
    XP_INI_BOOL = 0,
    XP_INI_INT = 1,
    XP_INI_REAL = 2,
    XP_INI_STRING = 3,
    XP_INI_MEMCHUNK = 4,
    XP_INI_DATE = 5,
    XP_INI_ARRAY = 6,
    XP_INI_DICT = 7,
};

using XpIniPath = XpString;

// Every operation a kind does not support answers XP_E_INI_UNSUPPORTED; a
// getter of another kind is never a conversion.
class XpIniElement
{
public:
    XpIniElement() = default;
    XpIniElement(const XpIniElement&) = delete;
    XpIniElement& operator=(const XpIniElement&) = delete;
    virtual ~XpIniElement() = default;

    virtual int GetCount() const { return 0; }
    virtual XpIniElement* GetElement(XpIniPath path);
    virtual XpIniElement* GetAt(int index);
    [[nodiscard]] virtual XpResult Remove(XpIniPath path);
    [[nodiscard]] virtual XpResult RemoveAt(int index);
    [[nodiscard]] virtual XpResult Load(const wchar_t* filePath);
    [[nodiscard]] virtual XpResult Save(const wchar_t* filePath);
    [[nodiscard]] virtual XpResult Add(XpIniPath path, XpIniType type, int64_t value);
    [[nodiscard]] virtual XpResult InsertAt(int index, XpIniType type, int64_t value);
    virtual XpIniType GetType() const = 0;
    [[nodiscard]] virtual XpResult GetData(XpAbstractFile* out) const;
    [[nodiscard]] virtual XpResult GetDate(XpDateTime* out) const;
    [[nodiscard]] virtual XpResult GetString(XpString* out) const;
    [[nodiscard]] virtual XpResult GetReal(double* out) const;
    [[nodiscard]] virtual XpResult GetInt64(int64_t* out) const;
    [[nodiscard]] virtual XpResult GetInt(int* out) const;
    [[nodiscard]] virtual XpResult GetBool(bool* out) const;
    [[nodiscard]] virtual XpResult SetData(XpAbstractFile* in, uint64_t offset, uint64_t length);
    [[nodiscard]] virtual XpResult SetDate(const XpDateTime* date);
    [[nodiscard]] virtual XpResult SetString(const wchar_t* text);
    [[nodiscard]] virtual XpResult SetReal(double value);
    [[nodiscard]] virtual XpResult SetInt64(int64_t value);
};

// A new element of `type`.  `value` is the creation value: a bool holds
// whether its low 32 bits are non-zero, an integer holds it, a string takes
// the text it points to (a `const wchar_t*`; 0 gives an empty text); the
// other kinds ignore it.  A code outside 0-7 gives XP_E_INI_UNKNOWN_TYPE.
[[nodiscard]] XpResult XpIniCreateElement(XpIniType type, XpIniElement** out, int64_t value);

// The creation value that carries `text` for XpIniCreateElement and Add.
inline int64_t XpIniTextValue(const wchar_t* text)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(text));
}

class XpIniBool final : public XpIniElement
{
public:
    explicit XpIniBool(bool value = false) : m_value(value) {}
    XpIniType GetType() const override { return XP_INI_BOOL; }
    [[nodiscard]] XpResult GetBool(bool* out) const override;
    [[nodiscard]] virtual XpResult SetBool(bool value);

private:
    bool m_value;
};

class XpIniInt final : public XpIniElement
{
public:
    explicit XpIniInt(int64_t value = 0) : m_value(value) {}
    XpIniType GetType() const override { return XP_INI_INT; }
    [[nodiscard]] XpResult GetInt64(int64_t* out) const override;
    // Writes the low 32 bits; XP_E_INI_INT_RANGE when the value does not fit.
    [[nodiscard]] XpResult GetInt(int* out) const override;
    [[nodiscard]] XpResult SetInt64(int64_t value) override;

private:
    int64_t m_value;
};

class XpIniReal final : public XpIniElement
{
public:
    XpIniType GetType() const override { return XP_INI_REAL; }
    [[nodiscard]] XpResult GetReal(double* out) const override;
    [[nodiscard]] XpResult SetReal(double value) override;

private:
    double m_value = 0.0;
};

class XpIniString final : public XpIniElement
{
public:
    explicit XpIniString(const wchar_t* text = nullptr) : m_value(text ? text : L"") {}
    XpIniType GetType() const override { return XP_INI_STRING; }
    [[nodiscard]] XpResult GetString(XpString* out) const override;
    [[nodiscard]] XpResult SetString(const wchar_t* text) override;

    const XpString& GetValue() const { return m_value; }

private:
    XpString m_value;
};

class XpIniMemChunk final : public XpIniElement
{
public:
    XpIniType GetType() const override { return XP_INI_MEMCHUNK; }
    // Empties `out`, then writes every byte of the chunk with one Write.
    [[nodiscard]] XpResult GetData(XpAbstractFile* out) const override;
    // Takes `length` bytes of `in` from `offset` (all bits set: the rest).
    [[nodiscard]] XpResult SetData(XpAbstractFile* in, uint64_t offset, uint64_t length) override;

    const uint8_t* GetBytes() const { return m_data.GetBuffer(); }
    uint64_t GetByteCount() const;

private:
    mutable XpMemoryFile m_data;
};

class XpIniDate final : public XpIniElement
{
public:
    XpIniType GetType() const override { return XP_INI_DATE; }
    [[nodiscard]] XpResult GetDate(XpDateTime* out) const override;
    [[nodiscard]] XpResult SetDate(const XpDateTime* date) override;

private:
    XpDateTime m_value;
};

class XpIniArray final : public XpIniElement
{
public:
    int GetCount() const override;
    XpIniElement* GetElement(XpIniPath path) override;
    XpIniElement* GetAt(int index) override;
    [[nodiscard]] XpResult Remove(XpIniPath path) override;
    [[nodiscard]] XpResult RemoveAt(int index) override;
    [[nodiscard]] XpResult Add(XpIniPath path, XpIniType type, int64_t value) override;
    // -1 and the count append; any other index outside 0..count is refused.
    [[nodiscard]] XpResult InsertAt(int index, XpIniType type, int64_t value) override;
    XpIniType GetType() const override { return XP_INI_ARRAY; }

private:
    std::vector<std::unique_ptr<XpIniElement>> m_items;
};

// Keys in UTF-16 code-unit order, so that every reader of a saved file sees
// the pairs in the same order whatever the width of its wide characters.
struct XpIniKeyLess
{
    bool operator()(const XpString& a, const XpString& b) const;
};

// A value of a record read without its tree (XpIniLoadOptions::onRecord):
// what the element under its key would answer.  Containers and data carry
// their kind only.
struct XpIniRecordValue
{
    bool present = false;
    XpIniType type = XP_INI_BOOL;
    int64_t integer = 0;    // XP_INI_INT; XP_INI_BOOL 1 or 0
    double real = 0.0;      // XP_INI_REAL
    XpDateTime date;        // XP_INI_DATE
    std::wstring_view text; // XP_INI_STRING, valid during the call only
    // XP_INI_STRING: its text was longer than XpIniLoadOptions::maxTextBytes
    // and was not taken; `text` is empty.
    bool tooLong = false;
};

// How a caller that must tell a damaged file from one it could not read
// loads a property-list file (XpIniDict::LoadWithOptions).
struct XpIniLoadOptions
{
    // A file with more bytes than this is not read; the read stops at most
    // one block past it.
    uint64_t maxBytes = UINT64_MAX;
    // A content error keeps what was read before it, except the dictionaries
    // still open at the error; else the tree is emptied as Load does.
    bool keepBeforeError = false;
    // Each element of the array under this key of the root dictionary goes
    // to `onItem` as soon as it closes and is then dropped from the tree, so
    // a file of many records never holds them all as a tree.  An element
    // handed over stays handed over whatever the load answers.
    XpString streamedArray;
    std::function<void(XpIniElement& item)> onItem;
    // In place of onItem: each element of that array goes to `onRecord` as
    // the values it holds under `recordKeys` (at most 64, none with "/"),
    // one value per key in their order, without an element being built.
    // A key has the value the element's GetElement(key) would answer.  The
    // array stays empty, even of an element cut off by an error.
    std::vector<XpString> recordKeys;
    std::function<void(const XpIniRecordValue* values)> onRecord;
    // A key or string whose text has more bytes than this is never made
    // into a text: the tree leaves out the key with its value and such a
    // string, and a record hands its string over as `tooLong`.
    size_t maxTextBytes = SIZE_MAX;
    // When set, the read ends at the next block read from the file: the
    // load answers XP_E_CANCELLED and keeps nothing; an element handed over
    // before stays handed over.  Any thread may set it.
    const std::atomic<bool>* stop = nullptr;
};

class XpIniDict : public XpIniElement
{
public:
    using Map = std::map<XpString, std::unique_ptr<XpIniElement>, XpIniKeyLess>;

    XpIniDict() = default;
    ~XpIniDict() override = default;

    // A dictionary that Release deletes; null without memory.
    static XpIniDict* Create();
    // Deletes `dict` only when Create made it.
    static void Release(XpIniDict* dict);
    void Clear();

    int GetCount() const override;
    XpIniElement* GetElement(XpIniPath path) override;
    [[nodiscard]] XpResult Remove(XpIniPath path) override;
    [[nodiscard]] XpResult Add(XpIniPath path, XpIniType type, int64_t value) override;
    XpIniType GetType() const override { return XP_INI_DICT; }

    // The property-list file form (XpIniPlistXml.cpp).  Load and
    // LoadFromString clear the dictionary first; a failed load keeps what was
    // read before the failure.
    [[nodiscard]] XpResult Load(const wchar_t* filePath) override;
    [[nodiscard]] XpResult Save(const wchar_t* filePath) override;
    [[nodiscard]] XpResult LoadFromString(const wchar_t* xml);
    // Load with `options`, through one open of the path (links followed).
    // ENOENT, on the path or a folder of it, gives XP_E_NOT_FOUND; any
    // other failure to open or read the file gives a file code (0x81xx)
    // other than that, a path that is not a regular file XP_E_ACCESS_DENIED,
    // one over the size limit XP_E_FILE_INVALID, memory running out
    // XP_E_OUT_OF_MEMORY; those leave the tree empty.  The content's own
    // errors are those of Load.
    [[nodiscard]] XpResult LoadWithOptions(const wchar_t* filePath, const XpIniLoadOptions& options);
    [[nodiscard]] XpResult SaveToString(XpString* xml);
    // The clipboard is not available to this system: both answer XP_E_FAIL.
    [[nodiscard]] XpResult LoadFromClipboard(uint32_t format);
    [[nodiscard]] XpResult SaveToClipboard(uint32_t format);

    // Pairs in key order.
    Map::const_iterator begin() const { return m_items.begin(); }
    Map::const_iterator end() const { return m_items.end(); }

private:
    [[nodiscard]] XpResult LoadPlist(const wchar_t* filePath, const wchar_t* xmlText);
    [[nodiscard]] XpResult SavePlist(const wchar_t* filePath, XpString* xmlOut);

    Map m_items;
    bool m_created = false;
};
