/*
 * Picks a language file for the user's locale, parses it into two maps and answers text lookups
 * from them. Load goes from LocaleLanguage through ChooseFile to LoadFile, which clears the old
 * texts and hands each line to ParseLine. Numbered texts and dialog texts have separate maps, the
 * latter keyed by template number and control name. One shared instance is filled on the first
 * call of Application and only read afterwards, apart from the reload for tests, so lookups take
 * no lock.
 */
#include "importer/framework/XfLanguageResources.h"

#include "platform/files/XpScopedFd.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"
#include "platform/text/XpUtf.h"

#include <charconv>
#include <mutex>
#include <vector>

namespace {

// Our own files hold a few hundred short lines; anything far larger is not a
// language file and is not read into memory.
constexpr size_t kMaxLanguageFileBytes = 1 << 20;

// Each part has 1 to 8 letters. "de_DE_x" fails because its second underscore falls into the
// second part. "C" and "POSIX" pass here and are turned away by LocaleLanguage.
bool IsLanguageTag(std::string_view tag)
{
    // "ll" or "ll_CC" (letters only): the tag becomes part of a file name, so
    // nothing else ("../x", "C.UTF-8") may reach the path.
    const size_t underscore = tag.find('_');
    const std::string_view ll = tag.substr(0, underscore);
    auto letters = [](std::string_view s) {
        if (s.empty() || s.size() > 8)
            return false;
        for (const char c : s)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                return false;
        return true;
    };
    if (!letters(ll))
        return false;
    return underscore == std::string_view::npos || letters(tag.substr(underscore + 1));
}

// The whole text must be a number: "0x65" gives 101, while "0x", a leading sign or a value beyond
// 32 bits fails. "152.1004" stops at the dot and fails too, which lets ParseLine go on to read it
// as a dialog id.
bool ParseNumber(std::string_view text, uint32_t& value)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

XpString WideFromUtf8(std::string_view bytes)
{
    const std::wstring wide = XpUtf8ToWide(bytes);
    return XpString(wide.data(), static_cast<int32_t>(wide.size()));
}

std::string DialogKey(uint32_t templateId, std::string_view control)
{
    return std::to_string(templateId) + "." + std::string(control);
}

} // namespace

std::string XfEscapeLanguageText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

std::string XfUnescapeLanguageText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        if (next == 'n')
            out += '\n';
        else if (next == 't')
            out += '\t';
        else if (next == '\\')
            out += '\\';
        else {
            // Only the backslash goes out here; the character after it is handled by the next
            // round.
            out += c;
            continue;
        }
        // Steps over the pair's second character, so an escaped backslash followed by "n" gives a
        // backslash and "n", not a line feed.
        ++i;
    }
    return out;
}

// "%5.2f" counts 1, "%*d" counts 2 and "%%" counts 0, while a "%" at the very end gives -1. "50%
// of" counts 1, since the space is a flag and "o" a conversion.
int XfCountFormatArguments(const XpString& format)
{
    const std::wstring_view f = format.View();
    int count = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != L'%')
            continue;
        if (++i == f.size())
            return -1;
        if (f[i] == L'%')
            continue;
        while (i < f.size() && std::wstring_view(L"-+ #0").find(f[i]) != std::wstring_view::npos)
            ++i;
        for (int part = 0; part < 2 && i < f.size(); ++part) { // width, then precision
            if (part == 1) {
                if (f[i] != L'.')
                    break;
                ++i;
            }
            if (i < f.size() && f[i] == L'*') {
                ++count;
                ++i;
            }
            while (i < f.size() && f[i] >= L'0' && f[i] <= L'9')
                ++i;
        }
        // Digits are accepted among the size letters for forms such as "%I64d". A positional
        // "%1$s" stops at the "$" and gives -1.
        while (i < f.size() && std::wstring_view(L"hlLwIjzt0123456789").find(f[i]) != std::wstring_view::npos)
            ++i;
        if (i == f.size() || std::wstring_view(L"diuxXocCsSfFeEgGaAp").find(f[i]) == std::wstring_view::npos)
            return -1;
        ++count;
    }
    return count;
}

std::string XfLanguageResources::LocaleLanguage()
{
    // The first variable that is set and not empty decides alone: LC_ALL=C with LANG=de_DE.UTF-8
    // gives "", not "de_DE".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::optional<std::string> value = XpEnvironment::Get(name);
        if (!value || value->empty())
            continue;
        std::string tag = value->substr(0, value->find_first_of(".@"));
        return IsLanguageTag(tag) && tag != "C" && tag != "POSIX" ? tag : std::string();
    }
    return {};
}

XpString XfLanguageResources::ChooseFile(const XpString& programFolder, const std::string& language)
{
    std::vector<std::string> names;
    if (!language.empty()) {
        names.push_back(language);
        if (const size_t underscore = language.find('_'); underscore != std::string::npos)
            names.push_back(language.substr(0, underscore));
    }
    // Listed last whatever the language, so an empty one goes straight to en.txt.
    names.push_back("en");
    const XpString folder = JoinPath(programFolder, L"lang");
    for (const std::string& name : names) {
        const XpString path = JoinPath(folder, WideFromUtf8(name + ".txt"));
        if (FileExists(path))
            return path;
    }
    return {};
}

XpResult XfLanguageResources::Load(const XpString& programFolder)
{
    const XpString path = ChooseFile(programFolder, LocaleLanguage());
    if (path.IsEmpty()) {
        Clear();
        return XP_E_NOT_FOUND;
    }
    return LoadFile(path);
}

XpResult XfLanguageResources::LoadFile(const XpString& path)
{
    // Clearing before the read means that a failed read leaves no texts and no path, rather than
    // the previous language.
    Clear();
    std::string bytes;
    if (const XpResult r = XpReadSmallFile(XpNativePath(path), kMaxLanguageFileBytes, &bytes); XpFailed(r))
        return r;

    m_path = path;
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        ParseLine(rest.substr(0, end));
        // Without a further line feed the rest is dropped, its text having just been parsed as the
        // last line.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return XP_OK;
}

// Only the first tab separates, so later tabs stay in the text. "0x98.1004" and "152.1004" fill
// the same entry because DialogKey writes the number in decimal. A repeated id replaces the
// earlier text, and a line with no tab or an unreadable id is passed over.
void XfLanguageResources::ParseLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.starts_with('#'))
        return;
    const std::string_view id = line.substr(0, tab);
    // Unescaping the bytes before widening is sound, as no multibyte UTF-8 character contains a
    // backslash byte.
    const XpString text = WideFromUtf8(XfUnescapeLanguageText(line.substr(tab + 1)));
    uint32_t number = 0;
    if (ParseNumber(id, number)) {
        m_strings[number] = text;
        return;
    }
    const size_t dot = id.find('.');
    if (dot != std::string_view::npos && ParseNumber(id.substr(0, dot), number) && dot + 1 < id.size())
        m_dialogTexts[DialogKey(number, id.substr(dot + 1))] = text;
}

void XfLanguageResources::Clear()
{
    m_path = XpString();
    m_strings.clear();
    m_dialogTexts.clear();
}

XpString XfLanguageResources::GetString(uint32_t id) const
{
    const auto it = m_strings.find(id);
    return it == m_strings.end() ? XpString() : it->second;
}

XpString XfLanguageResources::GetDialogText(uint32_t templateId, std::string_view control) const
{
    const auto it = m_dialogTexts.find(DialogKey(templateId, control));
    return it == m_dialogTexts.end() ? XpString() : it->second;
}

XpString XfLanguageResources::IconPath(const XpString& programFolder)
{
    return JoinPath(JoinPath(programFolder, L"res"), L"icon128.png");
}

XpString XfLanguageResources::BitmapPath(const XpString& programFolder, uint32_t id)
{
    return JoinPath(JoinPath(programFolder, L"res"), WideFromUtf8("bmp" + std::to_string(id) + ".bmp"));
}

namespace {

XfLanguageResources& ApplicationResources()
{
    static XfLanguageResources resources;
    return resources;
}

std::once_flag g_applicationLoaded;

} // namespace

// Threads arriving during the first load wait for it to finish. A load that returns an error still
// counts as done and is not tried again.
const XfLanguageResources& XfLanguageResources::Application()
{
    // Missing resources leave empty texts, and the program goes on.
    std::call_once(g_applicationLoaded, [] { XpIgnoreResult(ApplicationResources().Load(GetProgramDirectory())); });
    return ApplicationResources();
}

void XfLanguageResources::ReloadApplicationForTests()
{
    // Uses up the once flag first, so that no later Application call loads a second time over the
    // texts read here.
    Application();
    // Missing resources leave empty texts, and the program goes on.
    XpIgnoreResult(ApplicationResources().Load(GetProgramDirectory()));
}

// The first call may read the language file, so it can take longer than later ones.
XpString XfLoadString(uint32_t id)
{
    return XfLanguageResources::Application().GetString(id);
}
