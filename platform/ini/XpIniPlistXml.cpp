#include "platform/ini/XpIniPlistXml.h"

#include "platform/files/XpAtomicFile.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/ini/XpIniElement.h"
#include "platform/ini/XpIniNumbers.h"
#include "platform/text/XpUtf.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kTemplate[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><plist version=\"1.0\"><dict/></plist>";

// No network, no entity substitution, no DTD loading: a file handed in from
// outside must never make the parser read anything else.  Parser messages go
// nowhere; the result codes say what failed.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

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

struct XmlDocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

struct XmlBufferFree
{
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

class ScopedFd
{
public:
    explicit ScopedFd(int fd) : m_fd(fd) {}
    ~ScopedFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

std::string PathBytes(const wchar_t* path)
{
    return XpWideToUtf8(path);
}

// --- Reading ---------------------------------------------------------------

// The whole file; a read error after a successful open is a load failure of
// the document (XP_E_XML_PARSE), an open error is the file's own code.
XpResult ReadWholeFile(const wchar_t* path, std::string* bytes)
{
    const std::string native = PathBytes(path);
    ScopedFd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return XpResultFromErrno(errno, XP_FILE_READ);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return XP_E_XML_PARSE;
    // The parser takes an int length.
    if (st.st_size > INT_MAX)
        return XP_E_XML_PARSE;
    bytes->clear();
    bytes->reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return XP_E_XML_PARSE;
        if (n == 0)
            return XP_OK;
        if (bytes->size() + static_cast<size_t>(n) > static_cast<size_t>(INT_MAX))
            return XP_E_XML_PARSE;
        bytes->append(chunk, static_cast<size_t>(n));
    }
}

enum class NodeKind { Other, Comment, Text, Key, Plist, True, False, Integer, Real, String, Data, Date, Array, Dict };

bool IsBlankText(const xmlChar* text)
{
    if (!text)
        return true;
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    }
    return true;
}

NodeKind ElementKind(const xmlNode* node)
{
    // A prefixed name ("x:dict") is another element.
    if (node->ns && node->ns->prefix)
        return NodeKind::Other;
    static const struct
    {
        const char* name;
        NodeKind kind;
    } kNames[] = {
        {"key", NodeKind::Key},         {"plist", NodeKind::Plist}, {"true", NodeKind::True},
        {"false", NodeKind::False},     {"integer", NodeKind::Integer}, {"real", NodeKind::Real},
        {"string", NodeKind::String},   {"data", NodeKind::Data},   {"date", NodeKind::Date},
        {"array", NodeKind::Array},     {"dict", NodeKind::Dict},
    };
    const char* name = reinterpret_cast<const char*>(node->name);
    for (const auto& entry : kNames) {
        if (std::strcmp(name, entry.name) == 0)
            return entry.kind;
    }
    return NodeKind::Other;
}

NodeKind KindOf(const xmlNode* node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
        return ElementKind(node);
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        return NodeKind::Text;
    case XML_COMMENT_NODE:
        return NodeKind::Comment;
    default:
        return NodeKind::Other;
    }
}

// Whitespace-only text between elements is layout, not content.
bool IsSkipped(const xmlNode* node)
{
    return node->type == XML_COMMENT_NODE || (node->type == XML_TEXT_NODE && IsBlankText(node->content));
}

const xmlNode* SkipToContent(const xmlNode* node)
{
    while (node && IsSkipped(node))
        node = node->next;
    return node;
}

// The value of the element's first text child; CDATA sections, comments and
// entity references give no text.
XpString TextOf(const xmlNode* element)
{
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE && !IsBlankText(child->content))
            return XpString(XpUtf8ToWide(reinterpret_cast<const char*>(child->content)));
    }
    return XpString();
}

// Six numbers, each followed by exactly one separator of any kind.
XpDateTime ParseDate(const XpString& text)
{
    int parts[6] = {};
    const wchar_t* p = text.GetString();
    const wchar_t* end = p + text.GetLength();
    for (int& part : parts) {
        if (p >= end)
            break;
        part = XpIniParseInt(p);
        while (p < end && *p >= L'0' && *p <= L'9')
            ++p;
        if (p < end)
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

XpResult FillData(XpIniElement* element, const XpString& text)
{
    // Pairs of UTF-16 units, as the suite's other readers count them.
    const std::u16string units = XpWideToUtf16(text.View());
    if (units.size() < 2)
        return XP_OK;
    std::string bytes;
    bytes.reserve(units.size() / 2);
    for (size_t i = 0; i + 1 < units.size(); i += 2)
        bytes += static_cast<char>((HexValue(units[i]) << 4) | HexValue(units[i + 1]));
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    return element->SetData(&stream, 0, UINT64_MAX);
}

XpResult ReadDict(const xmlNode* dictNode, XpIniElement* dict);
XpResult ReadArray(const xmlNode* arrayNode, XpIniElement* array);

// Whether a node of this kind becomes an element, and of which type.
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

// Fills a freshly added element from its node.
XpResult FillValue(const xmlNode* node, NodeKind kind, XpIniElement* element)
{
    switch (kind) {
    case NodeKind::Integer:
        return element->SetInt64(XpIniParseInt64(TextOf(node).GetString()));
    case NodeKind::Real: {
        const double value = XpIniParseReal(TextOf(node).GetString());
        return value != 0.0 ? element->SetReal(value) : XP_OK;
    }
    case NodeKind::String:
        return element->SetString(TextOf(node).GetString());
    case NodeKind::Data:
        return FillData(element, TextOf(node));
    case NodeKind::Date: {
        const XpString text = TextOf(node);
        if (text.IsEmpty())
            return XP_E_XML_IO;
        const XpDateTime date = ParseDate(text);
        return element->SetDate(&date);
    }
    case NodeKind::Array:
        return ReadArray(node, element);
    case NodeKind::Dict:
        return ReadDict(node, element);
    default:
        return XP_OK;
    }
}

// Adds the value of `node` under `key`; a key that exists keeps its value.
void AddDictValue(XpIniElement* dict, const XpString& key, const xmlNode* node)
{
    const NodeKind kind = KindOf(node);
    XpIniType type;
    if (!TypeOf(kind, &type))
        return;
    if (XpFailed(dict->Add(key, type, kind == NodeKind::True ? 1 : 0)))
        return;
    if (XpIniElement* element = dict->GetElement(key))
        FillValue(node, kind, element);
}

XpResult ReadDict(const xmlNode* dictNode, XpIniElement* dict)
{
    const xmlNode* node = SkipToContent(dictNode->children);
    while (node) {
        if (KindOf(node) != NodeKind::Key)
            return XP_E_NOT_PLIST;
        const XpString key = TextOf(node);
        if (key.IsEmpty())
            return XP_E_NOT_PLIST;
        const xmlNode* value = SkipToContent(node->next);
        if (!value)
            return XP_OK;
        AddDictValue(dict, key, value);
        node = SkipToContent(value->next);
    }
    return XP_OK;
}

XpResult ReadArray(const xmlNode* arrayNode, XpIniElement* array)
{
    for (const xmlNode* node = arrayNode->children; node; node = node->next) {
        if (IsSkipped(node))
            continue;
        const NodeKind kind = KindOf(node);
        XpIniType type;
        if (!TypeOf(kind, &type))
            continue;
        const int index = array->GetCount();
        if (XpFailed(array->InsertAt(index, type, kind == NodeKind::True ? 1 : 0)))
            continue;
        if (XpIniElement* element = array->GetAt(index))
            FillValue(node, kind, element);
    }
    return XP_OK;
}

// --- Writing ---------------------------------------------------------------

bool IsXmlChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// UTF-8 of a text for a text node.  Characters XML 1.0 cannot carry (control
// characters, bytes that were not UTF-8) become U+FFFD, so the file stays
// readable for every reader.
std::string XmlText(std::wstring_view text)
{
    std::wstring clean(text);
    for (wchar_t& c : clean) {
        if (!IsXmlChar(static_cast<uint32_t>(c)))
            c = 0xFFFD;
    }
    return XpWideToUtf8(clean);
}

std::string DateText(const XpDateTime& date)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, dayOfWeek = 0;
    // An invalid date has no parts; its -1s read back as an invalid date.
    if (!date.GetParts(&year, &month, &day, &hour, &minute, &second, &dayOfWeek))
        year = month = day = hour = minute = second = -1;
    char text[64];
    std::snprintf(text, sizeof text, "%04d:%02d:%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
    return text;
}

std::string HexText(const XpIniMemChunk& chunk)
{
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t* bytes = chunk.GetBytes();
    const uint64_t count = bytes ? chunk.GetByteCount() : 0;
    std::string text;
    text.reserve(count * 2);
    for (uint64_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

class PlistWriter
{
public:
    explicit PlistWriter(xmlDoc* doc) : m_doc(doc) {}

    XpResult WriteDict(xmlNode* parent, const XpIniDict& dict);

private:
    XpResult WriteArray(xmlNode* parent, XpIniElement& array);
    XpResult WriteValue(xmlNode* parent, XpIniElement& element);
    xmlNode* AppendElement(xmlNode* parent, const char* name);
    bool AppendText(xmlNode* element, const std::string& text);
    std::string ValueText(XpIniElement& element) const;

    xmlDoc* m_doc;
};

xmlNode* PlistWriter::AppendElement(xmlNode* parent, const char* name)
{
    xmlNode* node = xmlNewDocNode(m_doc, nullptr, reinterpret_cast<const xmlChar*>(name), nullptr);
    if (node)
        xmlAddChild(parent, node);
    return node;
}

bool PlistWriter::AppendText(xmlNode* element, const std::string& text)
{
    if (text.size() > static_cast<size_t>(INT_MAX))
        return false;
    xmlNode* node = xmlNewDocTextLen(m_doc, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    if (!node)
        return false;
    xmlAddChild(element, node);
    return true;
}

std::string PlistWriter::ValueText(XpIniElement& element) const
{
    switch (element.GetType()) {
    case XP_INI_INT: {
        int64_t value = 0;
        element.GetInt64(&value);
        return std::to_string(value);
    }
    case XP_INI_REAL: {
        double value = 0.0;
        element.GetReal(&value);
        return XpIniFormatReal(value);
    }
    case XP_INI_STRING:
        return XmlText(static_cast<XpIniString&>(element).GetValue().View());
    case XP_INI_MEMCHUNK:
        return HexText(static_cast<XpIniMemChunk&>(element));
    case XP_INI_DATE: {
        XpDateTime date;
        element.GetDate(&date);
        return DateText(date);
    }
    default:
        return std::string();
    }
}

XpResult PlistWriter::WriteValue(xmlNode* parent, XpIniElement& element)
{
    switch (element.GetType()) {
    case XP_INI_BOOL: {
        bool value = false;
        element.GetBool(&value);
        return AppendElement(parent, value ? "true" : "false") ? XP_OK : XP_E_OUT_OF_MEMORY;
    }
    case XP_INI_ARRAY: {
        xmlNode* node = AppendElement(parent, "array");
        return node ? WriteArray(node, element) : XP_E_OUT_OF_MEMORY;
    }
    case XP_INI_DICT: {
        xmlNode* node = AppendElement(parent, "dict");
        return node ? WriteDict(node, static_cast<XpIniDict&>(element)) : XP_E_OUT_OF_MEMORY;
    }
    default:
        break;
    }
    static const char* const kNames[] = {"false", "integer", "real", "string", "data", "date"};
    xmlNode* node = AppendElement(parent, kNames[element.GetType()]);
    if (!node || !AppendText(node, ValueText(element)))
        return XP_E_OUT_OF_MEMORY;
    return XP_OK;
}

XpResult PlistWriter::WriteArray(xmlNode* parent, XpIniElement& array)
{
    const int count = array.GetCount();
    for (int i = 0; i < count; ++i) {
        XpIniElement* element = array.GetAt(i);
        if (!element)
            continue;
        const XpResult result = WriteValue(parent, *element);
        if (XpFailed(result))
            return result;
    }
    return XP_OK;
}

XpResult PlistWriter::WriteDict(xmlNode* parent, const XpIniDict& dict)
{
    for (const auto& [key, element] : dict) {
        xmlNode* keyNode = AppendElement(parent, "key");
        if (!keyNode || !AppendText(keyNode, XmlText(key.View())))
            return XP_E_OUT_OF_MEMORY;
        const XpResult result = WriteValue(parent, *element);
        if (XpFailed(result))
            return result;
    }
    return XP_OK;
}

XpResult Serialize(xmlDoc* doc, std::string* out)
{
    std::unique_ptr<xmlBuffer, XmlBufferFree> buffer(xmlBufferCreate());
    if (!buffer)
        return XP_E_OUT_OF_MEMORY;
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), nullptr, 0);
    if (!save)
        return XP_E_XML_IO;
    const long written = xmlSaveDoc(save, doc);
    if (xmlSaveClose(save) < 0 || written < 0)
        return XP_E_XML_IO;
    out->assign(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                static_cast<size_t>(xmlBufferLength(buffer.get())));
    return XP_OK;
}

} // namespace

XpResult PlistLoadError(XpResult code, const wchar_t* path)
{
    if (!path)
        return code;
    const std::string native = PathBytes(path);
    ScopedFd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Get() >= 0 ? code : XpResultFromErrno(errno, XP_FILE_READ);
}

XpResult PlistSaveError(XpResult code, const wchar_t* path)
{
    if (!path)
        return code;
    const std::string native = PathBytes(path);
    {
        // Neither truncates nor creates: an existing file stays as it is.
        ScopedFd fd(::open(native.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd.Get() >= 0)
            return code;
        if (errno != ENOENT)
            return XpResultFromErrno(errno, XP_FILE_WRITE);
    }
    // A missing file counts as openable when it could be created; the probe
    // is removed again.
    ScopedFd fd(::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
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
    std::string bytes;
    const char* encoding = nullptr;
    if (filePath) {
        const XpResult result = ReadWholeFile(filePath, &bytes);
        if (XpFailed(result))
            return result;
    } else {
        if (!xmlText)
            return XP_E_XML_PARSE;
        bytes = XpWideToUtf8(xmlText);
        // A text in memory is already decoded, whatever its declaration says.
        encoding = "UTF-8";
    }
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return XP_E_XML_PARSE;
    XmlDoc doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding, kParseOptions));
    if (!doc)
        return PlistLoadError(XP_E_XML_PARSE, filePath);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root)
        return PlistLoadError(XP_E_XML_IO, filePath);
    if (KindOf(root) != NodeKind::Plist)
        return XP_E_NOT_PLIST;
    for (const xmlNode* node = root->children; node; node = node->next) {
        if (KindOf(node) == NodeKind::Dict)
            return ReadDict(node, this);
    }
    return XP_E_NOT_PLIST;
}

XpResult XpIniDict::SavePlist(const wchar_t* filePath, XpString* xmlOut)
{
    if (!filePath && !xmlOut)
        return XP_E_XML_IO;
    PrepareXml();
    XmlDoc doc(xmlReadMemory(kTemplate, static_cast<int>(sizeof kTemplate - 1), nullptr, nullptr, kParseOptions));
    if (!doc)
        return XP_E_XML_IO;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* dictNode = root ? root->children : nullptr;
    if (!dictNode)
        return XP_E_XML_IO;
    PlistWriter writer(doc.get());
    const XpResult result = writer.WriteDict(dictNode, *this);
    // A document that could not be built whole must not replace a file.
    if (XpFailed(result) && filePath)
        return result;
    std::string text;
    if (XpFailed(Serialize(doc.get(), &text)))
        return PlistSaveError(XP_E_XML_IO, filePath);
    if (!filePath) {
        *xmlOut = XpString(XpUtf8ToWide(text));
        return result;
    }
    if (XpFailed(XpReplaceFileContents(PathBytes(filePath), text.data(), text.size())))
        return PlistSaveError(XP_E_XML_IO, filePath);
    return result;
}
