#pragma once
// A second reader of property lists for the fuzz target: it walks the parsed
// node tree of the whole document, step by step as the reading rules are
// written, so that the streaming reader of the library can be compared with
// it on any input.  Included by the fuzz target only.

#include "platform/files/XpMemoryFile.h"
#include "platform/ini/XpIniElement.h"
#include "platform/ini/XpIniNumbers.h"
#include "platform/text/XpUtf.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

enum class NodeKind { Other,
                      Comment,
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

// The value of the element's first text child (null when it has none);
// CDATA sections, comments and entity references give no text.
const char* TextBytesOf(const xmlNode* element)
{
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE && !IsBlankText(child->content))
            return reinterpret_cast<const char*>(child->content);
    }
    return nullptr;
}

XpString TextOf(const xmlNode* element)
{
    const char* text = TextBytesOf(element);
    return text ? XpString(XpUtf8ToWide(text)) : XpString();
}

// Six numbers, each followed by exactly one separator of any kind.
XpDateTime ParseDate(const char* text)
{
    int parts[6] = {};
    const char* p = text;
    for (int& part : parts) {
        if (!*p)
            break;
        part = XpIniParseInt(p);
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

class PlistReader
{
public:
    XpResult ReadDict(const xmlNode* dictNode, XpIniElement* dict);
    XpResult ReadArray(const xmlNode* arrayNode, XpIniElement* array);

private:
    XpResult FillValue(const xmlNode* node, NodeKind kind, XpIniElement* element);
    void AddDictValue(XpIniElement* dict, const XpString& key, const xmlNode* node);
    XpString KeyOf(const xmlNode* keyNode);

    std::wstring m_text;
};

XpString PlistReader::KeyOf(const xmlNode* keyNode)
{
    return TextOf(keyNode);
}

// Fills a freshly added element from its node.
XpResult PlistReader::FillValue(const xmlNode* node, NodeKind kind, XpIniElement* element)
{
    switch (kind) {
    case NodeKind::Integer:
        return element->SetInt64(XpIniParseInt64(TextBytesOf(node)));
    case NodeKind::Real: {
        const double value = XpIniParseReal(TextBytesOf(node));
        return value != 0.0 ? element->SetReal(value) : XP_OK;
    }
    case NodeKind::String:
        return XP_OK; // filled when it was created
    case NodeKind::Data:
        return FillData(element, TextOf(node));
    case NodeKind::Date: {
        const char* text = TextBytesOf(node);
        if (!text)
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

// The creation value of the element for `node`: a bool's state, a string's text.
int64_t CreationValue(const xmlNode* node, NodeKind kind, std::wstring* text)
{
    if (kind == NodeKind::True)
        return 1;
    if (kind != NodeKind::String)
        return 0;
    const char* bytes = TextBytesOf(node);
    text->clear();
    if (bytes)
        XpAppendUtf8AsWide(*text, bytes);
    return XpIniTextValue(text->c_str());
}

// Adds the value of `node` under `key`; a key that exists keeps its value.
void PlistReader::AddDictValue(XpIniElement* dict, const XpString& key, const xmlNode* node)
{
    const NodeKind kind = KindOf(node);
    XpIniType type;
    if (!TypeOf(kind, &type))
        return;
    if (XpFailed(dict->Add(key, type, CreationValue(node, kind, &m_text))))
        return;
    if (XpIniElement* element = dict->GetElement(key))
        FillValue(node, kind, element);
}

XpResult PlistReader::ReadDict(const xmlNode* dictNode, XpIniElement* dict)
{
    const xmlNode* node = SkipToContent(dictNode->children);
    while (node) {
        if (KindOf(node) != NodeKind::Key)
            return XP_E_NOT_PLIST;
        const XpString key = KeyOf(node);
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

XpResult PlistReader::ReadArray(const xmlNode* arrayNode, XpIniElement* array)
{
    for (const xmlNode* node = arrayNode->children; node; node = node->next) {
        if (IsSkipped(node))
            continue;
        const NodeKind kind = KindOf(node);
        XpIniType type;
        if (!TypeOf(kind, &type))
            continue;
        const int index = array->GetCount();
        if (XpFailed(array->InsertAt(index, type, CreationValue(node, kind, &m_text))))
            continue;
        if (XpIniElement* element = array->GetAt(index))
            FillValue(node, kind, element);
    }
    return XP_OK;
}

struct XmlDocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// `bytes` as a file (encoding from the document) or as a text in memory
// (always UTF-8).  `dict` must be empty.
XpResult ReferenceLoad(std::string_view bytes, bool asText, XpIniDict* dict)
{
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (asText)
        options |= XML_PARSE_IGNORE_ENC;
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, asText ? "UTF-8" : nullptr, options));
    if (!doc)
        return XP_E_XML_PARSE;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root)
        return XP_E_XML_IO;
    if (KindOf(root) != NodeKind::Plist)
        return XP_E_NOT_PLIST;
    for (const xmlNode* node = root->children; node; node = node->next) {
        if (KindOf(node) == NodeKind::Dict)
            return PlistReader().ReadDict(node, dict);
    }
    return XP_E_NOT_PLIST;
}

} // namespace
