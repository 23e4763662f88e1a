/*
 * Keeps a registry hive as a tree of keys in memory and converts it to and from the text form of
 * regedit's exports. Parse works line by line: a section line finds or creates a key, and the
 * value lines after it are set on that key; Serialize walks the tree and writes each key before
 * its subkeys. Names compare without regard to ASCII case through XpRegistryCompareNames, and that
 * order also sorts the subkeys for the binary searches. AddSubKey and SetValue check names and
 * lengths for callers and parsed files alike.
 */
#include "platform/registry/XpRegistryHive.h"

#include "platform/text/XpUtf.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Where regedit breaks long hex lines, so the files read like its exports.
constexpr size_t kHexLineColumns = 76;

wchar_t FoldAscii(wchar_t c)
{
    // Only A to Z are folded, whatever the locale, so accented letters that differ in case stay
    // different names.
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool IsControl(wchar_t c)
{
    return c < 0x20 || c == 0x7F;
}
bool IsSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Names travel as UTF-8 text inside quotes or brackets, so they may hold
// neither control characters (a line end would split the line) nor the
// stand-ins for undecodable bytes.
bool IsWritableText(std::wstring_view text)
{
    return std::none_of(text.begin(), text.end(),
                        [](wchar_t c) { return IsControl(c) || IsSurrogate(c); });
}

bool IsStorableKeyName(std::wstring_view name)
{
    // A backslash would read back as two levels, and an empty level would vanish when the path is
    // split.
    return !name.empty() && name.size() <= kXpRegMaxKeyNameChars &&
           name.find(L'\\') == std::wstring_view::npos && IsWritableText(name);
}

bool IsStorableValueName(std::wstring_view name)
{
    // Unlike a key name, a value name may be empty, which means the key's unnamed value, and may
    // hold backslashes, which are escaped when written.
    return name.size() <= kXpRegMaxValueNameChars && IsWritableText(name);
}

// ---- Reading -------------------------------------------------------------

class LineReader
{
public:
    // The lines handed out are views into `text`, so its characters must outlive both the reader
    // and the lines.
    explicit LineReader(std::string_view text) : m_text(text) {}

    bool Next(std::string_view& line)
    {
        // A line end at the very end of the text gives no extra empty line. After a last line
        // without one, `m_pos` is one past the size, which this test also covers.
        if (m_pos >= m_text.size())
            return false;
        const size_t end = m_text.find('\n', m_pos);
        const size_t stop = end == std::string_view::npos ? m_text.size() : end;
        line = m_text.substr(m_pos, stop - m_pos);
        m_pos = stop + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return true;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

std::string_view TrimLeft(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1 to 8 hex digits, the whole of `s`.
bool ParseHexNumber(std::string_view s, uint32_t& value)
{
    // Nine digits would overflow 32 bits, so longer input is refused even when it starts with
    // zeros.
    if (s.empty() || s.size() > 8)
        return false;
    value = 0;
    for (const char c : s) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

// A quoted text with the two escapes of the format, \\ and \".  `s` starts
// after the opening quote and is left after the closing one.
bool ParseQuoted(std::string_view& s, std::string& out)
{
    out.clear();
    while (!s.empty()) {
        const char c = s.front();
        s.remove_prefix(1);
        if (c == '"')
            return true;
        if (c == '\\') {
            // A backslash before any other character is an error and is not taken literally.
            if (s.empty() || (s.front() != '\\' && s.front() != '"'))
                return false;
            out += s.front();
            s.remove_prefix(1);
            continue;
        }
        out += c;
    }
    // The text ended before its closing quote.
    return false;
}

// Comma-separated byte pairs; a line that ends in a backslash continues on
// the next line.
bool ParseHexBytes(std::string_view s, LineReader& lines, std::vector<uint8_t>& out)
{
    for (;;) {
        s = TrimLeft(s);
        if (s.empty())
            return true;
        // A continuation is seen only where a byte could start. "01,\" followed by "  02" gives
        // the bytes 01 02, while "01\" fails for want of the comma.
        if (TrimRight(s) == "\\") {
            // The next line is taken from the same reader that Parse uses, so Parse does not see
            // it again as a line of its own. A backslash on the last line of the text fails.
            if (!lines.Next(s))
                return false;
            continue;
        }
        if (s.size() < 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0)
            return false;
        out.push_back(static_cast<uint8_t>(HexDigit(s[0]) << 4 | HexDigit(s[1])));
        s = TrimLeft(s.substr(2));
        // Data may end after a byte or, by the test at the top of the loop, after a comma; with no
        // bytes at all the value is empty but valid.
        if (s.empty())
            return true;
        if (s.front() != ',')
            return false;
        s.remove_prefix(1);
    }
}

std::vector<uint8_t> DwordBytes(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

bool ParseData(std::string_view s, LineReader& lines, XpRegistryValue& value)
{
    if (!s.empty() && s.front() == '"') {
        s.remove_prefix(1);
        std::string text;
        // Only spaces and tabs may follow the closing quote.
        if (!ParseQuoted(s, text) || !TrimRight(s).empty())
            return false;
        value.type = XP_REG_SZ;
        // The quoted text has no terminator; XpRegistryStringBytes adds the zero unit that the
        // stored value carries.
        value.data = XpRegistryStringBytes(XpUtf8ToWide(text));
        return true;
    }
    if (s.starts_with("dword:")) {
        uint32_t v = 0;
        if (!ParseHexNumber(TrimRight(s.substr(6)), v))
            return false;
        value.type = XP_REG_DWORD;
        value.data = DwordBytes(v);
        return true;
    }
    if (s.starts_with("hex:")) {
        value.type = XP_REG_BINARY;
        return ParseHexBytes(s.substr(4), lines, value.data);
    }
    if (s.starts_with("hex(")) {
        const size_t close = s.find("):");
        // The type number is hexadecimal, so "hex(10):" means type 16. Empty parentheses are
        // refused by ParseHexNumber.
        if (close == std::string_view::npos || !ParseHexNumber(s.substr(4, close - 4), value.type))
            return false;
        return ParseHexBytes(s.substr(close + 2), lines, value.data);
    }
    // Any other form fails and with it the whole parse, including regedit's "-", which asks for a
    // value to be deleted.
    return false;
}

// `"name"=data` or `@=data` (the key's unnamed value).
bool ParseValueLine(std::string_view line, LineReader& lines, XpRegistryKeyNode& key)
{
    std::string name;
    // The caller has made sure that the line is not empty. "@" leaves `name` empty, which is how
    // the unnamed value is stored.
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else {
        line.remove_prefix(1);
        if (!ParseQuoted(line, name))
            return false;
    }
    if (line.empty() || line.front() != '=')
        return false;
    line.remove_prefix(1);
    XpRegistryValue value;
    if (!ParseData(line, lines, value))
        return false;
    // When a name comes twice in one key, the later line wins.
    return key.SetValue(XpUtf8ToWide(name), value.type, std::move(value.data));
}

// ---- Writing -------------------------------------------------------------

void AppendEscaped(std::string& out, std::wstring_view text)
{
    out += '"';
    // Escaping byte by byte works because UTF-8 uses the codes of the backslash and the quote for
    // nothing else. C:\a is written as "C:\\a".
    for (const char c : XpWideToUtf8(text)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

// The text of a REG_SZ value when it can be written as a quoted string: one
// terminating zero, no other zero, nothing that would not read back alike.
bool PlainStringText(const std::vector<uint8_t>& data, std::wstring& text)
{
    // The least that passes is a lone zero unit, the empty text; so `units` is never empty when
    // its last unit is looked at.
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    std::u16string units;
    for (size_t i = 0; i < data.size(); i += 2)
        units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (units.back() != 0)
        return false;
    units.pop_back();
    if (units.find(char16_t(0)) != std::u16string::npos)
        return false;
    text = XpUtf16ToWide(units);
    // The round trip catches units that do not survive conversion, such as half a surrogate pair.
    // Texts with line ends are refused too, and AppendValue then writes the bytes as hex.
    return IsWritableText(text) && XpWideToUtf16(text) == units;
}

void AppendHexBytes(std::string& out, const std::vector<uint8_t>& data, size_t column)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out += ',';
            ++column;
            // `column` counts the characters already on the line. After a prefix of 8 such as
            // "A"=hex: the 23rd comma brings it to 77 and the line breaks there. Continuation
            // lines start at 2 and hold 25 bytes. The break has to follow a comma, as
            // ParseHexBytes accepts it nowhere else between bytes.
            if (column >= kHexLineColumns) {
                out += "\\\n  ";
                column = 2;
            }
        }
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
        column += 2;
    }
}

void AppendValue(std::string& out, const XpRegistryValue& value)
{
    // Remembered because the name and prefix count towards the width of the first hex line.
    const size_t lineStart = out.size();
    if (value.name.empty())
        out += '@';
    else
        AppendEscaped(out, value.name);
    out += '=';

    std::wstring text;
    if (value.type == XP_REG_SZ && PlainStringText(value.data, text)) {
        AppendEscaped(out, text);
    } else if (value.type == XP_REG_DWORD && value.data.size() == 4) {
        char buf[16];
        // Without the cast the top byte would be shifted as a signed int and could reach its sign
        // bit.
        const uint32_t v = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                           static_cast<uint32_t>(value.data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        out += buf;
    } else {
        // What the short forms cannot hold exactly goes out as raw bytes with its type, such as a
        // DWORD of two bytes, whose length would otherwise become four. The longest prefix,
        // "hex(ffffffff):", fits the buffer.
        char buf[24];
        if (value.type == XP_REG_BINARY)
            std::snprintf(buf, sizeof buf, "hex:");
        else
            std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
        out += buf;
        AppendHexBytes(out, value.data, out.size() - lineStart);
    }
    out += '\n';
}

void AppendKey(std::string& out, const XpRegistryKeyNode& key, const std::string& path,
               bool writeSection)
{
    // A section is written even for a key without values, as an empty key would otherwise be lost
    // on the next Parse.
    if (writeSection) {
        out += '[';
        out += path;
        out += "]\n";
        for (const auto& value : key.GetValues())
            AppendValue(out, value);
        out += '\n';
    }
    // Each level of keys is one level of recursion; CreateKey limits that depth.
    for (const auto& sub : key.GetSubKeys())
        AppendKey(out, *sub, path + '\\' + XpWideToUtf8(sub->GetName()), true);
}

} // namespace

int XpRegistryCompareNames(std::wstring_view a, std::wstring_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wchar_t x = FoldAscii(a[i]);
        const wchar_t y = FoldAscii(b[i]);
        // "APP" equals "app", and "App" comes before "Apple" because the shorter of two otherwise
        // equal names is first. Subkeys are stored in this order, so a different rule here must
        // also hold for every tree already built.
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::vector<std::wstring> XpRegistrySplitKeyPath(std::wstring_view path)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring_view::npos)
            end = path.size();
        // Empty parts are dropped: "\A\\B\" gives A and B. An empty path gives no parts, which
        // FindKey takes as the root.
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<uint8_t> XpRegistryStringBytes(std::wstring_view text)
{
    const std::u16string units = XpWideToUtf16(text);
    std::vector<uint8_t> data;
    // Two bytes for each unit plus the terminator, low byte first: "A" becomes 41 00 00 00.
    data.reserve((units.size() + 1) * 2);
    for (const char16_t u : units) {
        data.push_back(static_cast<uint8_t>(u));
        data.push_back(static_cast<uint8_t>(u >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// ---- XpRegistryKeyNode ---------------------------------------------------

const XpRegistryValue* XpRegistryKeyNode::FindValue(std::wstring_view name) const
{
    // Values stay in the order they were added, so the search is linear. The pointer returned is
    // good only until a value is added to or deleted from this key.
    for (const auto& value : m_values) {
        if (XpRegistryCompareNames(value.name, name) == 0)
            return &value;
    }
    return nullptr;
}

bool XpRegistryKeyNode::SetValue(std::wstring_view name, uint32_t type, std::vector<uint8_t> data)
{
    if (!IsStorableValueName(name))
        return false;
    // The cast is sound because this method is not const. An existing value keeps its place and
    // the spelling of its name; only type and data are replaced.
    auto* existing = const_cast<XpRegistryValue*>(FindValue(name));
    if (existing) {
        existing->type = type;
        existing->data = std::move(data);
        return true;
    }
    m_values.push_back({std::wstring(name), type, std::move(data)});
    return true;
}

bool XpRegistryKeyNode::DeleteValue(std::wstring_view name)
{
    const auto it = std::find_if(m_values.begin(), m_values.end(), [&](const XpRegistryValue& v) {
        return XpRegistryCompareNames(v.name, name) == 0;
    });
    if (it == m_values.end())
        return false;
    m_values.erase(it);
    return true;
}

const XpRegistryKeyNode* XpRegistryKeyNode::FindSubKey(std::wstring_view name) const
{
    const auto it = std::lower_bound(m_subKeys.begin(), m_subKeys.end(), name,
                                     [](const auto& key, std::wstring_view n) {
                                         return XpRegistryCompareNames(key->m_name, n) < 0;
                                     });
    // The search gives the first name not below the one sought, which may be a different name or
    // the end, so equality is tested separately.
    if (it == m_subKeys.end() || XpRegistryCompareNames((*it)->m_name, name) != 0)
        return nullptr;
    return it->get();
}

XpRegistryKeyNode* XpRegistryKeyNode::FindSubKey(std::wstring_view name)
{
    return const_cast<XpRegistryKeyNode*>(std::as_const(*this).FindSubKey(name));
}

XpRegistryKeyNode* XpRegistryKeyNode::AddSubKey(std::wstring_view name)
{
    if (!IsStorableKeyName(name))
        return nullptr;
    const auto it = std::lower_bound(m_subKeys.begin(), m_subKeys.end(), name,
                                     [](const auto& key, std::wstring_view n) {
                                         return XpRegistryCompareNames(key->m_name, n) < 0;
                                     });
    // An existing key is returned with its old spelling, whatever the case of `name`.
    if (it != m_subKeys.end() && XpRegistryCompareNames((*it)->m_name, name) == 0)
        return it->get();
    // Inserting at the position found keeps the list sorted. Each node is allocated on its own, so
    // pointers to other keys stay valid when the list grows.
    return m_subKeys.insert(it, std::make_unique<XpRegistryKeyNode>(std::wstring(name)))->get();
}

bool XpRegistryKeyNode::DeleteSubKey(std::wstring_view name)
{
    const auto it = std::find_if(m_subKeys.begin(), m_subKeys.end(), [&](const auto& key) {
        return XpRegistryCompareNames(key->m_name, name) == 0;
    });
    if (it == m_subKeys.end())
        return false;
    // The node owns its subkeys, so the whole branch goes and pointers into it become invalid.
    m_subKeys.erase(it);
    return true;
}

// ---- XpRegistryHive ------------------------------------------------------

XpRegistryHive::XpRegistryHive(std::wstring rootName) : m_root(std::move(rootName)) {}

void XpRegistryHive::Clear()
{
    // The name is kept because Parse compares each section with it.
    m_root = XpRegistryKeyNode(m_root.GetName());
}

bool XpRegistryHive::Parse(std::string_view text)
{
    Clear();
    if (text.starts_with(kBom))
        text.remove_prefix(kBom.size());
    LineReader lines(text);
    std::string_view line;
    // The first line must match the header exactly, after an optional UTF-8 byte order mark.
    if (!lines.Next(line) || line != kHeader)
        return false;

    // Null until the first section, so a value line before any section fails.
    XpRegistryKeyNode* key = nullptr;
    while (lines.Next(line)) {
        // The blank test comes first because front() needs a character. A comment must have its
        // semicolon in the first column.
        if (TrimLeft(line).empty() || line.front() == ';')
            continue;
        bool ok = false;
        if (line.front() == '[' && line.size() >= 2 && line.back() == ']') {
            auto parts = XpRegistrySplitKeyPath(XpUtf8ToWide(line.substr(1, line.size() - 2)));
            // The first part must be this hive's root name. The rest are the levels to create, and
            // with none left the section is the root itself. A section that comes twice adds to
            // the same key.
            ok = !parts.empty() && XpRegistryCompareNames(parts.front(), m_root.GetName()) == 0;
            if (ok) {
                parts.erase(parts.begin());
                key = CreateKey(parts);
                ok = key != nullptr;
            }
        } else if (line.front() == '"' || line.front() == '@') {
            ok = key != nullptr && ParseValueLine(line, lines, *key);
        }
        if (!ok) {
            // One bad line empties the hive, so a failed parse leaves no partial tree.
            Clear();
            return false;
        }
    }
    return true;
}

std::string XpRegistryHive::Serialize() const
{
    std::string out(kHeader);
    out += "\n\n";
    // The root gets a section only if it has values. An empty hive is then just the header and a
    // blank line, which Parse accepts.
    AppendKey(out, m_root, XpWideToUtf8(m_root.GetName()), !m_root.GetValues().empty());
    return out;
}

const XpRegistryKeyNode* XpRegistryHive::FindKey(const std::vector<std::wstring>& path) const
{
    // An empty path runs no step and gives the root.
    const XpRegistryKeyNode* key = &m_root;
    for (const auto& name : path) {
        key = key->FindSubKey(name);
        if (!key)
            return nullptr;
    }
    return key;
}

XpRegistryKeyNode* XpRegistryHive::FindKey(const std::vector<std::wstring>& path)
{
    return const_cast<XpRegistryKeyNode*>(std::as_const(*this).FindKey(path));
}

XpRegistryKeyNode* XpRegistryHive::CreateKey(const std::vector<std::wstring>& path)
{
    // Tested before anything is added, so a path that is too deep changes nothing. A name refused
    // further down, however, leaves the levels before it in the tree.
    if (path.size() > kXpRegMaxDepth)
        return nullptr;
    XpRegistryKeyNode* key = &m_root;
    for (const auto& name : path) {
        key = key->AddSubKey(name);
        if (!key)
            return nullptr;
    }
    return key;
}

bool XpRegistryHive::DeleteKey(const std::vector<std::wstring>& path)
{
    // The root cannot be deleted, and the parent path below needs at least one level to drop.
    if (path.empty())
        return false;
    XpRegistryKeyNode* parent = FindKey(std::vector<std::wstring>(path.begin(), path.end() - 1));
    return parent && parent->DeleteSubKey(path.back());
}
