#include "platform/ini/XpIniPlistXml.h"

#include "platform/files/XpAtomicFile.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpScopedFd.h"
#include "platform/ini/XpIniElement.h"
#include "platform/ini/XpIniNumbers.h"
#include "platform/ini/XpPlistWriter.h"
#include "platform/paths/XpPath.h"
#include "platform/text/XpUtf.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlIO.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// No network, no entity substitution, no DTD loading: a file handed in from
// outside must never make the parser read anything else.  Parser messages go
// nowhere; the result codes say what failed.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void IgnoreXmlMessage(void*, const char*, ...) {}
void IgnoreXmlError(void*, xmlErrorPtr) {}

void PrepareXml()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlThrDefSetGenericErrorFunc(nullptr, IgnoreXmlMessage);
        xmlThrDefSetStructuredErrorFunc(nullptr, IgnoreXmlError);
    });
    // libxml2 keeps its handlers per thread; this thread may predate the defaults.
    xmlSetGenericErrorFunc(nullptr, IgnoreXmlMessage);
    xmlSetStructuredErrorFunc(nullptr, IgnoreXmlError);
}

// --- Reading ---------------------------------------------------------------
//
// The reader follows the document as the parser streams it, without building
// the document in memory: a history of a hundred thousand records would
// otherwise cost millions of nodes.  It sees the document exactly as its
// node tree: adjacent character data is one text node, and a comment, a
// CDATA section, an entity reference or an element ends it.

enum class NodeKind { Other,
                      Text,
                      Key,
                      Plist,
                      True,
                      False,
                      Integer,
                      Real,
                      String,
                      Data,
                      Date,
                      Array,
                      Dict };

bool IsBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

NodeKind ElementKind(const xmlChar* localName, const xmlChar* prefix)
{
    // A prefixed name ("x:dict") is another element.
    if (prefix)
        return NodeKind::Other;
    static const struct
    {
        const char* name;
        NodeKind kind;
    } kNames[] = {
        {"key", NodeKind::Key},
        {"plist", NodeKind::Plist},
        {"true", NodeKind::True},
        {"false", NodeKind::False},
        {"integer", NodeKind::Integer},
        {"real", NodeKind::Real},
        {"string", NodeKind::String},
        {"data", NodeKind::Data},
        {"date", NodeKind::Date},
        {"array", NodeKind::Array},
        {"dict", NodeKind::Dict},
    };
    const char* name = reinterpret_cast<const char*>(localName);
    for (const auto& entry : kNames) {
        // The first letter rules out most names without a call.
        if (name[0] == entry.name[0] && std::strcmp(name, entry.name) == 0)
            return entry.kind;
    }
    return NodeKind::Other;
}

// Whether an element of this kind becomes a tree element, and of which type.
bool TypeOf(NodeKind kind, XpIniType* type)
{
    switch (kind) {
    case NodeKind::True:
    case NodeKind::False:
        *type = XP_INI_BOOL;
        return true;
    case NodeKind::Integer:
        *type = XP_INI_INT;
        return true;
    case NodeKind::Real:
        *type = XP_INI_REAL;
        return true;
    case NodeKind::String:
        *type = XP_INI_STRING;
        return true;
    case NodeKind::Data:
        *type = XP_INI_MEMCHUNK;
        return true;
    case NodeKind::Date:
        *type = XP_INI_DATE;
        return true;
    case NodeKind::Array:
        *type = XP_INI_ARRAY;
        return true;
    case NodeKind::Dict:
        *type = XP_INI_DICT;
        return true;
    default:
        return false;
    }
}

// Six numbers, each followed by exactly one separator of any kind.
XpDateTime ParseDate(const char* text)
{
    int parts[6] = {};
    const char* p = text;
    for (int& part : parts) {
        if (!*p)
            break;
        // Up to nine plain digits, as a date has them, read as they are
        // skipped; anything else as an integer's text.
        const char* digits = p;
        int value = 0;
        for (; *p >= '0' && *p <= '9' && p - digits < 9; ++p)
            value = value * 10 + (*p - '0');
        const bool plain = p > digits && !(*p >= '0' && *p <= '9');
        part = plain ? value : XpIniParseInt(digits);
        while (*p >= '0' && *p <= '9')
            ++p;
        // One character, however many bytes it takes.
        if (*p)
            ++p;
        while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80)
            ++p;
    }
    return XpDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
}

int HexValue(char16_t unit)
{
    const unsigned byte = unit & 0xFF;
    if (byte >= '0' && byte <= '9')
        return static_cast<int>(byte - '0');
    if (byte >= 'A' && byte <= 'F')
        return static_cast<int>(byte - 'A' + 10);
    if (byte >= 'a' && byte <= 'f')
        return static_cast<int>(byte - 'a' + 10);
    return static_cast<int>(byte & 0x0F);
}

[[nodiscard]] XpResult FillData(XpIniElement* element, const std::string& text)
{
    // Pairs of UTF-16 units, as the suite's other readers count them.
    const std::u16string units = XpWideToUtf16(XpUtf8ToWide(text));
    if (units.size() < 2)
        return XP_OK;
    std::string bytes;
    bytes.reserve(units.size() / 2);
    for (size_t i = 0; i + 1 < units.size(); i += 2)
        bytes += static_cast<char>((HexValue(units[i]) << 4) | HexValue(units[i + 1]));
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    return element->SetData(&stream, 0, UINT64_MAX);
}

// Fills a scalar element from the text of its node (null: no text).
[[nodiscard]] XpResult FillScalar(NodeKind kind, const char* text, XpIniElement* element)
{
    switch (kind) {
    case NodeKind::Integer:
        return element->SetInt64(XpIniParseInt64(text));
    case NodeKind::Real: {
        const double value = XpIniParseReal(text);
        return value != 0.0 ? element->SetReal(value) : XP_OK;
    }
    case NodeKind::Data:
        return text ? FillData(element, text) : XP_OK;
    case NodeKind::Date: {
        if (!text)
            return XP_E_XML_IO;
        const XpDateTime date = ParseDate(text);
        return element->SetDate(&date);
    }
    default:
        return XP_OK;
    }
}

// The keys a streamed record can hold values of.
constexpr size_t kMaxRecordKeys = 64;

class PlistReader
{
public:
    PlistReader(xmlParserCtxt* context, XpIniDict* root, const XpIniLoadOptions& options)
        : m_context(context), m_root(root), m_keepBeforeError(options.keepBeforeError),
          m_onItem(options.onItem ? &options.onItem : nullptr),
          m_onRecord(options.onRecord ? &options.onRecord : nullptr),
          m_streamedKey(XpWideToUtf8(options.streamedArray.View())), m_maxText(options.maxTextBytes)
    {
        if (m_onRecord) {
            for (const XpString& key : options.recordKeys) {
                if (m_recordKeys.size() == kMaxRecordKeys)
                    break;
                m_recordKeys.push_back(XpWideToUtf8(key.View()));
                // The index an array's path component reads as.
                m_recordIndexes.push_back(XpIniParseInt(key.GetString()));
            }
            m_values.resize(m_recordKeys.size());
            m_texts.resize(m_recordKeys.size());
        }
    }

    // Parses the whole document; the tree holds what was read.
    [[nodiscard]] XpResult Read();
    bool RanOutOfMemory() const { return m_outOfMemory; }

private:
    enum class Role {
        Ignored, // an element whose content does not matter
        Plist,   // the root element
        Dict,    // a dictionary being filled
        Array,   // an array being filled
        Key,     // a key whose text is wanted
        Scalar,  // a value element whose text is wanted
    };
    enum class DictState { ExpectKey,
                           ExpectValue,
                           Stopped };

    struct Frame
    {
        Role role = Role::Ignored;
        NodeKind kind = NodeKind::Other;
        XpIniElement* container = nullptr;
        DictState state = DictState::ExpectKey;
        std::string addedAs;   // a container: its key in its parent dictionary
        bool streamed = false; // an array whose elements go to the caller
        bool record = false;   // an element of the streamed array read as a record, without a container
        int count = 0;         // a record that is an array: its elements so far
        uint64_t slots = 0;    // Scalar in a record: the wanted keys it is the value of
    };

    static PlistReader* From(void* context);
    static void OnStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                               int namespaceCount, const xmlChar** namespaces, int attributeCount,
                               int defaultedCount, const xmlChar** attributes);
    static void OnEndElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri);
    static void OnCharacters(void* context, const xmlChar* text, int length);
    static void OnComment(void* context, const xmlChar* text);
    static void OnOther(void* context, const xmlChar* name);
    static void OnOtherPair(void* context, const xmlChar* name, const xmlChar* data);
    static void OnCdata(void* context, const xmlChar* text, int length);

    template <typename Step>
    static void Guarded(void* context, Step step);
    void EndTextRun();
    void OtherNode();
    void DropOpenDictionaries();
    void StartElement(NodeKind kind);
    void EndElement();
    Frame ChildFrame(NodeKind kind);
    Frame DictChild(Frame& dict, NodeKind kind);
    Frame ValueFrame(Frame& parent, NodeKind kind, const std::string& key);
    Frame RecordFrame(NodeKind kind);
    Frame RecordValueFrame(Frame& record, NodeKind kind, const std::string& key);
    uint64_t RecordSlots(const Frame& record, const std::string& key);
    void SetRecordValue(uint64_t slots, NodeKind kind, const char* text);
    void HandOver(const Frame& item);
    void AddScalar(Frame& parent, const Frame& scalar);
    XpIniElement* AddElement(Frame& parent, const std::string& key, XpIniType type, int64_t value);
    XpString SharedKey(const std::string& text);

    xmlParserCtxt* m_context;
    XpIniDict* m_root;
    bool m_keepBeforeError;
    const std::function<void(XpIniElement&)>* m_onItem;
    const std::function<void(const XpIniRecordValue*)>* m_onRecord;
    std::string m_streamedKey;
    size_t m_maxText;
    std::vector<std::string> m_recordKeys;
    std::vector<int> m_recordIndexes;
    // The values of the record being read; only one is open at a time.
    std::vector<XpIniRecordValue> m_values;
    std::vector<std::wstring> m_texts;
    bool m_outOfMemory = false;
    std::vector<Frame> m_frames;
    std::string m_run;
    // A key or scalar element never holds another, and a dictionary's key
    // waits only until its next child: one of each is open at a time.
    bool m_haveText = false; // the open key or scalar: its first text was seen
    std::string m_text;
    std::string m_key;       // the key waiting for its value
    std::string m_scalarKey; // the open scalar's key in its dictionary
    bool m_inRun = false;
    bool m_sawRoot = false;
    XpResult m_result = XP_E_NOT_PLIST;
    std::wstring m_wide;
    // The records of a file repeat the same few keys; their dictionaries
    // share one copy of each text.
    static constexpr size_t kMaxSharedKeys = 4096;
    std::unordered_map<std::string, XpString> m_keys;
};

PlistReader* PlistReader::From(void* context)
{
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* reader = static_cast<PlistReader*>(parser->_private);
    // The parser checks internal entities with contexts of their own; their
    // content is not part of the document here.
    return (reader && reader->m_context == parser) ? reader : nullptr;
}

// No exception may cross the parser's frames: memory running out stops the
// parse, and the load answers it.
template <typename Step>
void PlistReader::Guarded(void* context, Step step)
{
    PlistReader* reader = From(context);
    if (!reader)
        return;
    try {
        step(*reader);
    } catch (const std::bad_alloc&) {
        reader->m_outOfMemory = true;
        xmlStopParser(reader->m_context);
    }
}

void PlistReader::OnStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int,
                                 const xmlChar**, int, int, const xmlChar**)
{
    Guarded(context, [&](PlistReader& reader) {
        reader.EndTextRun();
        reader.StartElement(ElementKind(localName, prefix));
    });
}

void PlistReader::OnEndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    Guarded(context, [](PlistReader& reader) {
        reader.EndTextRun();
        reader.EndElement();
    });
}

void PlistReader::OnCharacters(void* context, const xmlChar* text, int length)
{
    Guarded(context, [&](PlistReader& reader) {
        reader.m_run.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
        reader.m_inRun = true;
    });
}

void PlistReader::OnComment(void* context, const xmlChar*)
{
    Guarded(context, [](PlistReader& reader) { reader.EndTextRun(); });
}

void PlistReader::OnOther(void* context, const xmlChar*)
{
    Guarded(context, [](PlistReader& reader) {
        reader.EndTextRun();
        reader.OtherNode();
    });
}

void PlistReader::OnOtherPair(void* context, const xmlChar* name, const xmlChar*)
{
    OnOther(context, name);
}

void PlistReader::OnCdata(void* context, const xmlChar*, int)
{
    // CDATA counts as text between elements but never gives a value.
    Guarded(context, [](PlistReader& reader) {
        reader.EndTextRun();
        reader.OtherNode();
    });
}

// A completed text node: layout when blank, else the text of a key or value,
// or a node where none belongs.
void PlistReader::EndTextRun()
{
    if (!m_inRun)
        return;
    m_inRun = false;
    const bool blank = IsBlank(m_run);
    if (!blank && !m_frames.empty()) {
        Frame& frame = m_frames.back();
        if ((frame.role == Role::Key || frame.role == Role::Scalar) && !m_haveText) {
            m_haveText = true;
            m_text.swap(m_run);
        } else {
            OtherNode();
        }
    }
    m_run.clear();
}

// A node that is neither an element nor layout, inside the current element.
void PlistReader::OtherNode()
{
    if (m_frames.empty())
        return;
    Frame& frame = m_frames.back();
    if (frame.role != Role::Dict)
        return;
    // Where a key belongs this ends the dictionary; where a value belongs it
    // is a value that adds nothing.
    if (frame.state == DictState::ExpectKey) {
        frame.state = DictState::Stopped;
        if (frame.container == m_root)
            m_result = XP_E_NOT_PLIST;
    } else if (frame.state == DictState::ExpectValue) {
        frame.state = DictState::ExpectKey;
    }
}

XpString PlistReader::SharedKey(const std::string& text)
{
    const auto it = m_keys.find(text);
    if (it != m_keys.end())
        return it->second;
    XpString key(XpUtf8ToWide(text));
    if (m_keys.size() < kMaxSharedKeys)
        m_keys.emplace(text, key);
    return key;
}

XpIniElement* PlistReader::AddElement(Frame& parent, const std::string& keyText, XpIniType type, int64_t value)
{
    if (parent.role == Role::Dict) {
        const XpString key = SharedKey(keyText);
        if (XpFailed(parent.container->Add(key, type, value)))
            return nullptr;
        return parent.container->GetElement(key);
    }
    const int index = parent.container->GetCount();
    if (XpFailed(parent.container->InsertAt(index, type, value)))
        return nullptr;
    return parent.container->GetAt(index);
}

// The frame of a value element under a dictionary (with its key) or an array.
PlistReader::Frame PlistReader::ValueFrame(Frame& parent, NodeKind kind, const std::string& key)
{
    if (parent.record)
        return RecordValueFrame(parent, kind, key);
    if (parent.streamed && m_onRecord)
        return RecordFrame(kind);
    Frame frame;
    frame.kind = kind;
    XpIniType type;
    if (!TypeOf(kind, &type))
        return frame;
    if (kind == NodeKind::Array || kind == NodeKind::Dict) {
        // A duplicate key keeps its first value: the second is not read.
        frame.container = AddElement(parent, key, type, 0);
        frame.streamed = frame.container && (m_onItem || m_onRecord) && kind == NodeKind::Array && parent.container == m_root &&
                         parent.role == Role::Dict && key == m_streamedKey;
        frame.addedAs = key;
        if (frame.container)
            frame.role = kind == NodeKind::Dict ? Role::Dict : Role::Array;
        return frame;
    }
    if (kind == NodeKind::True || kind == NodeKind::False) {
        AddElement(parent, key, type, kind == NodeKind::True ? 1 : 0);
        return frame;
    }
    // Other scalars are added when their text is known.
    frame.role = Role::Scalar;
    m_scalarKey = key;
    return frame;
}

// An element of the streamed array read as a record: a dictionary or an
// array goes through the same states as one of the tree, keeping only the
// values the caller wants.  Other elements hold none.
PlistReader::Frame PlistReader::RecordFrame(NodeKind kind)
{
    Frame frame;
    frame.kind = kind;
    std::fill(m_values.begin(), m_values.end(), XpIniRecordValue());
    if (kind != NodeKind::Dict && kind != NodeKind::Array)
        return frame;
    frame.role = kind == NodeKind::Dict ? Role::Dict : Role::Array;
    frame.record = true;
    return frame;
}

// The wanted keys a value of the record answers that have no value yet: a
// dictionary's by its key (a key's first value stays), an array's by the
// index each key reads as, as the tree's paths go.
uint64_t PlistReader::RecordSlots(const Frame& record, const std::string& key)
{
    uint64_t slots = 0;
    for (size_t i = 0; i < m_recordKeys.size(); ++i) {
        const bool answers = record.role == Role::Dict ? m_recordKeys[i] == key : m_recordIndexes[i] == record.count;
        if (answers && !m_values[i].present)
            slots |= uint64_t{1} << i;
    }
    return slots;
}

// A value in a record.  Containers and booleans take their place as they
// open, other scalars when their text is known.  A key the caller does not
// want, or a container's content, changes nothing it wants: a key with "/"
// only reaches into containers.
PlistReader::Frame PlistReader::RecordValueFrame(Frame& record, NodeKind kind, const std::string& key)
{
    Frame frame;
    frame.kind = kind;
    XpIniType type;
    if (!TypeOf(kind, &type))
        return frame;
    const uint64_t slots = RecordSlots(record, key);
    if (record.role == Role::Array)
        ++record.count;
    if (!slots)
        return frame;
    switch (kind) {
    case NodeKind::Integer:
    case NodeKind::Real:
    case NodeKind::String:
    case NodeKind::Data:
    case NodeKind::Date:
        frame.role = Role::Scalar;
        frame.slots = slots;
        return frame;
    default:
        SetRecordValue(slots, kind, nullptr);
        return frame;
    }
}

// The value the tree's element of this kind holds (text null: none).
void PlistReader::SetRecordValue(uint64_t slots, NodeKind kind, const char* text)
{
    XpIniRecordValue value;
    value.present = true;
    TypeOf(kind, &value.type);
    // The text goes into the first wanted key's buffer; the others copy it.
    const auto first = static_cast<size_t>(__builtin_ctzll(slots));
    std::wstring& wide = m_texts[first];
    switch (kind) {
    case NodeKind::True:
        value.integer = 1;
        break;
    case NodeKind::Integer:
        value.integer = XpIniParseInt64(text);
        break;
    case NodeKind::Real: {
        const double real = XpIniParseReal(text);
        value.real = real != 0.0 ? real : 0.0;
        break;
    }
    case NodeKind::String:
        wide.clear();
        // Measured in the bytes read, before a wide text is made of them.
        if (text && std::strlen(text) > m_maxText) {
            value.tooLong = true;
            break;
        }
        if (text)
            XpAppendUtf8AsWide(wide, text);
        // The tree's string ends at the first null, as its creation value does.
        wide.resize(std::wcslen(wide.c_str()));
        break;
    case NodeKind::Date:
        value.date = text ? ParseDate(text) : XpDateTime();
        break;
    default:
        break;
    }
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (!(slots >> i & 1))
            continue;
        m_values[i] = value;
        if (kind == NodeKind::String) {
            if (i != first)
                m_texts[i] = wide;
            m_values[i].text = m_texts[i];
        }
    }
}

// An element of the streamed array closed: what the tree would have added
// to the array becomes the caller's record.
void PlistReader::HandOver(const Frame& item)
{
    XpIniType type;
    if (!TypeOf(item.kind, &type))
        return;
    (*m_onRecord)(m_values.data());
}

PlistReader::Frame PlistReader::DictChild(Frame& dict, NodeKind kind)
{
    switch (dict.state) {
    case DictState::ExpectKey:
        if (kind == NodeKind::Key) {
            Frame frame;
            frame.role = Role::Key;
            frame.kind = kind;
            return frame;
        }
        dict.state = DictState::Stopped;
        if (dict.container == m_root)
            m_result = XP_E_NOT_PLIST;
        return Frame();
    case DictState::ExpectValue: {
        dict.state = DictState::ExpectKey;
        // A key too long to take is left out with its value.
        if (m_key.size() > m_maxText)
            return Frame();
        return ValueFrame(dict, kind, m_key);
    }
    case DictState::Stopped:
        break;
    }
    return Frame();
}

PlistReader::Frame PlistReader::ChildFrame(NodeKind kind)
{
    if (m_frames.empty()) {
        // The document element.
        m_sawRoot = true;
        Frame frame;
        frame.role = kind == NodeKind::Plist ? Role::Plist : Role::Ignored;
        return frame;
    }
    Frame& parent = m_frames.back();
    switch (parent.role) {
    case Role::Plist:
        if (kind == NodeKind::Dict && !parent.container) {
            // The first dict child is the root dictionary.
            parent.container = m_root;
            m_result = XP_OK;
            Frame frame;
            frame.role = Role::Dict;
            frame.kind = kind;
            frame.container = m_root;
            return frame;
        }
        return Frame();
    case Role::Dict:
        return DictChild(parent, kind);
    case Role::Array:
        return ValueFrame(parent, kind, std::string());
    default:
        return Frame();
    }
}

void PlistReader::StartElement(NodeKind kind)
{
    m_frames.push_back(ChildFrame(kind));
    const Role role = m_frames.back().role;
    if (role == Role::Key || role == Role::Scalar)
        m_haveText = false;
}

void PlistReader::AddScalar(Frame& parent, const Frame& scalar)
{
    if (parent.record) {
        if (scalar.slots)
            SetRecordValue(scalar.slots, scalar.kind, m_haveText ? m_text.c_str() : nullptr);
        return;
    }
    XpIniType type;
    if (!TypeOf(scalar.kind, &type))
        return;
    // A string too long to take is left out, as its key would be.
    if (scalar.kind == NodeKind::String && m_haveText && m_text.size() > m_maxText)
        return;
    const char* text = m_haveText ? m_text.c_str() : nullptr;
    int64_t value = 0;
    if (scalar.kind == NodeKind::String) {
        m_wide.clear();
        if (text)
            XpAppendUtf8AsWide(m_wide, text);
        value = XpIniTextValue(m_wide.c_str());
    }
    if (XpIniElement* element = AddElement(parent, m_scalarKey, type, value))
        // A value whose text cannot be taken keeps its default; the readers
        // of dictionaries and arrays do not consult single items.
        XpIgnoreResult(FillScalar(scalar.kind, text, element));
}

void PlistReader::EndElement()
{
    if (m_frames.empty())
        return;
    Frame frame = std::move(m_frames.back());
    m_frames.pop_back();
    if (m_frames.empty())
        return;
    Frame& parent = m_frames.back();
    if (frame.role == Role::Key) {
        if (!m_haveText) {
            // An empty key ends the dictionary; the pairs before it stay.
            parent.state = DictState::Stopped;
            if (parent.container == m_root)
                m_result = XP_E_NOT_PLIST;
            return;
        }
        m_key.swap(m_text);
        parent.state = DictState::ExpectValue;
        return;
    }
    if (frame.role == Role::Scalar)
        AddScalar(parent, frame);
    if (parent.streamed && m_onRecord) {
        HandOver(frame);
        return;
    }
    // Whatever the closed element added to a streamed array is its item.
    if (parent.streamed && parent.container->GetCount() > 0) {
        const int last = parent.container->GetCount() - 1;
        (*m_onItem)(*parent.container->GetAt(last));
        // Removing the last element of a container cannot fail.
        XpIgnoreResult(parent.container->RemoveAt(last));
    }
}

// A dictionary cut off by the error may lack any of its pairs; an array
// keeps the elements closed before it.  An open container is the last
// element of its parent.
void PlistReader::DropOpenDictionaries()
{
    for (size_t i = m_frames.size(); i-- > 1;) {
        const Frame& frame = m_frames[i];
        // A record was never added to its array.
        if (frame.role != Role::Dict || frame.container == m_root || frame.record)
            continue;
        Frame& parent = m_frames[i - 1];
        if (parent.role == Role::Array)
            // Removing the last element of a container cannot fail.
            XpIgnoreResult(parent.container->RemoveAt(parent.container->GetCount() - 1));
        else if (parent.role == Role::Dict)
            // Removing a key just added cannot fail.
            XpIgnoreResult(parent.container->Remove(SharedKey(frame.addedAs)));
    }
}

XpResult PlistReader::Read()
{
    xmlSAXHandler* handler = m_context->sax;
    handler->startElementNs = OnStartElement;
    handler->endElementNs = OnEndElement;
    handler->characters = OnCharacters;
    handler->ignorableWhitespace = OnCharacters;
    handler->cdataBlock = OnCdata;
    handler->comment = OnComment;
    handler->reference = OnOther;
    handler->processingInstruction = OnOtherPair;
    m_context->_private = this;
    xmlParseDocument(m_context);
    if (m_context->myDoc) {
        xmlFreeDoc(m_context->myDoc);
        m_context->myDoc = nullptr;
    }
    if (!m_context->wellFormed) {
        if (m_keepBeforeError)
            DropOpenDictionaries();
        return XP_E_XML_PARSE;
    }
    if (!m_sawRoot)
        return XP_E_XML_IO;
    return m_result;
}

struct ParserFree
{
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
using Parser = std::unique_ptr<xmlParserCtxt, ParserFree>;

// Input for the parser from a disk file, a descriptor or memory.
class Input
{
public:
    explicit Input(XpFile* file) : m_file(file) {}
    explicit Input(std::string_view bytes) : m_bytes(bytes) {}
    // At most `limit` bytes plus the one block that finds them exceeded;
    // no block once `stop` is set.
    Input(int fd, uint64_t limit, const std::atomic<bool>* stop) : m_fd(fd), m_limit(limit), m_stop(stop) {}
    bool Failed() const { return m_failed; }
    bool TooLarge() const { return m_tooLarge; }
    bool Stopped() const { return m_stopped; }
    int Error() const { return m_error; }

    static int Read(void* context, char* buffer, int length)
    {
        auto* input = static_cast<Input*>(context);
        if (input->m_fd >= 0)
            return input->ReadDescriptor(buffer, length);
        if (!input->m_file) {
            const size_t n = std::min(input->m_bytes.size(), static_cast<size_t>(length));
            std::memcpy(buffer, input->m_bytes.data(), n);
            input->m_bytes.remove_prefix(n);
            return static_cast<int>(n);
        }
        uint64_t done = 0;
        const XpResult result = input->m_file->Read(buffer, static_cast<uint64_t>(length), &done);
        if (result != XP_OK && result != XP_E_END_OF_DATA) {
            input->m_failed = true;
            return -1;
        }
        return static_cast<int>(done);
    }

private:
    int ReadDescriptor(char* buffer, int length)
    {
        if (m_stop && m_stop->load(std::memory_order_acquire)) {
            m_stopped = true;
            m_failed = true;
            return -1;
        }
        ssize_t n = -1;
        do {
            n = ::read(m_fd, buffer, static_cast<size_t>(length));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            m_error = errno;
            m_failed = true;
            return -1;
        }
        m_total += static_cast<uint64_t>(n);
        // A file that grew past its size at the open is cut off as well.
        if (m_total > m_limit) {
            m_tooLarge = true;
            m_failed = true;
            return -1;
        }
        return static_cast<int>(n);
    }

    XpFile* m_file = nullptr;
    std::string_view m_bytes;
    int m_fd = -1;
    uint64_t m_limit = UINT64_MAX;
    uint64_t m_total = 0;
    const std::atomic<bool>* m_stop = nullptr;
    bool m_failed = false;
    bool m_tooLarge = false;
    bool m_stopped = false;
    int m_error = 0;
};

// Parses a document into `dict` (which the caller has emptied).
[[nodiscard]] XpResult ParseDocument(Input& input, int options, XpIniDict* dict, const XpIniLoadOptions& load)
{
    // The default handlers keep the document type's declarations; the
    // reader replaces those that would build the document's nodes.
    xmlSAXHandler handler;
    xmlSAXVersion(&handler, 2);
    Parser parser(xmlCreateIOParserCtxt(&handler, nullptr, Input::Read, nullptr, &input, XML_CHAR_ENCODING_NONE));
    if (!parser)
        return XP_E_NO_XML_DOCUMENT;
    xmlCtxtUseOptions(parser.get(), options);
    PlistReader reader(parser.get(), dict, load);
    const XpResult result = reader.Read();
    if (reader.RanOutOfMemory() || parser->errNo == XML_ERR_NO_MEMORY)
        return XP_E_OUT_OF_MEMORY;
    return result;
}

// Reads a document into `dict` (which the caller has emptied).  A document
// that does not parse leaves nothing in it.
[[nodiscard]] XpResult ReadDocument(Input& input, int options, XpIniDict* dict)
{
    XpResult result = ParseDocument(input, options, dict, XpIniLoadOptions());
    if (input.Failed())
        result = XP_E_XML_PARSE;
    if (result == XP_E_XML_PARSE || result == XP_E_OUT_OF_MEMORY)
        dict->Clear();
    return result;
}

// The document of a file: an open error is the file's own code, anything
// else that keeps it from loading is XP_E_XML_PARSE.
[[nodiscard]] XpResult ReadFile(const wchar_t* path, XpIniDict* dict)
{
    XpFile file{XpString(path)};
    const XpResult opened = file.Open(XP_FILE_READ);
    if (XpFailed(opened))
        return opened;
    // The parser counts its input in int.
    if (file.GetSize() > INT_MAX)
        return XP_E_XML_PARSE;
    Input input(&file);
    return ReadDocument(input, kParseOptions, dict);
}

// A failed open or read as a file code: ENOENT alone means no file.
[[nodiscard]] XpResult FileError(int err, const std::string& native)
{
    if (err == ENOENT)
        return XP_E_NOT_FOUND;
    const XpResult mapped = XpResultFromLastErrno(err, native.c_str());
    if (mapped == XP_E_OUT_OF_MEMORY || (XpResultCategory(mapped) == 0x81 && mapped != XP_E_NOT_FOUND))
        return mapped;
    return XP_E_FILE;
}

[[nodiscard]] XpResult ReadFileWithOptions(const wchar_t* path, const XpIniLoadOptions& options, XpIniDict* dict)
{
    const std::string native = XpNativePath(XpString(path));
    if (native.empty())
        return XP_E_NOT_FOUND;
    // Not blocking: a FIFO would wait for a writer before it could be refused.
    XpScopedFd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsValid())
        return FileError(errno, native);
    struct stat st
    {};
    if (::fstat(fd.Get(), &st) != 0)
        return FileError(errno, native);
    if (!S_ISREG(st.st_mode))
        return XP_E_ACCESS_DENIED;
    // The parser counts its input in int.
    const uint64_t limit = std::min<uint64_t>(options.maxBytes, INT_MAX);
    if (static_cast<uint64_t>(st.st_size) > limit)
        return XP_E_FILE_INVALID;
    Input input(fd.Get(), limit, options.stop);
    XpResult result = ParseDocument(input, kParseOptions, dict, options);
    // Without a parser nothing was read: no sign of damage.
    if (result == XP_E_NO_XML_DOCUMENT)
        result = XP_E_OUT_OF_MEMORY;
    else if (input.Stopped())
        result = XP_E_CANCELLED;
    else if (input.TooLarge())
        result = XP_E_FILE_INVALID;
    else if (input.Failed())
        result = FileError(input.Error(), native);
    const bool contentError = XpResultCategory(result) == 0x85;
    if (XpFailed(result) && (!contentError || !options.keepBeforeError))
        dict->Clear();
    return result;
}

} // namespace

XpResult PlistLoadError(XpResult code, const wchar_t* path)
{
    if (!path)
        return code;
    XpFile file{XpString(path)};
    const XpResult opened = file.Open(XP_FILE_READ);
    return XpSucceeded(opened) ? code : opened;
}

XpResult PlistSaveError(XpResult code, const wchar_t* path)
{
    if (!path)
        return code;
    const std::string native = XpNativePath(XpString(path));
    {
        // Neither truncates nor creates: an existing file stays as it is.
        // A pipe without a reader answers at once instead of blocking.
        XpScopedFd fd(::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd.Get() >= 0)
            return code;
        if (errno != ENOENT)
            return XpResultFromErrno(errno, XP_FILE_WRITE);
    }
    // A missing file counts as openable when it could be created; the probe
    // is removed again.
    XpScopedFd fd(::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.Get() < 0)
        return XpResultFromErrno(errno, XP_FILE_WRITE);
    ::unlink(native.c_str());
    return code;
}

XpResult XpIniDict::Load(const wchar_t* filePath)
{
    Clear();
    return LoadPlist(filePath, nullptr);
}

XpResult XpIniDict::LoadWithOptions(const wchar_t* filePath, const XpIniLoadOptions& options)
{
    Clear();
    if (!filePath)
        return XP_E_NOT_FOUND;
    // A record hands over one value per key: more keys than the reader
    // keeps would leave the caller reading past what it was given.
    if (options.onRecord && options.recordKeys.size() > kMaxRecordKeys)
        return XP_E_INVALID_ARG;
    PrepareXml();
    return ReadFileWithOptions(filePath, options, this);
}

XpResult XpIniDict::Save(const wchar_t* filePath)
{
    return SavePlist(filePath, nullptr);
}

XpResult XpIniDict::LoadFromString(const wchar_t* xml)
{
    Clear();
    return LoadPlist(nullptr, xml);
}

XpResult XpIniDict::SaveToString(XpString* xml)
{
    if (!xml)
        return XP_E_INVALID_ARG;
    return SavePlist(nullptr, xml);
}

XpResult XpIniDict::LoadPlist(const wchar_t* filePath, const wchar_t* xmlText)
{
    PrepareXml();
    if (filePath)
        return ReadFile(filePath, this);
    if (!xmlText)
        return XP_E_XML_PARSE;
    // A text in memory is already decoded, whatever its declaration says.
    const std::string bytes = XpWideToUtf8(xmlText);
    Input input(bytes);
    return ReadDocument(input, kParseOptions | XML_PARSE_IGNORE_ENC, this);
}

XpResult XpIniDict::SavePlist(const wchar_t* filePath, XpString* xmlOut)
{
    if (!filePath && !xmlOut)
        return XP_E_XML_IO;
    PrepareXml();
    XpPlistWriter writer;
    writer.BeginDocument();
    writer.Dict(*this);
    const XpResult result = writer.EndDocument();
    // A document that could not be written whole must not replace a file.
    if (XpFailed(result))
        return result;
    const std::string& text = writer.Text();
    if (!filePath) {
        *xmlOut = XpString(XpUtf8ToWide(text));
        return XP_OK;
    }
    if (XpFailed(XpReplaceFileContents(XpNativePath(XpString(filePath)), text.data(), text.size())))
        return PlistSaveError(XP_E_XML_IO, filePath);
    return XP_OK;
}
