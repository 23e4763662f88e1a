/*
 * Looks up display texts by key, follows references between them and fills in arguments. The free
 * functions ask the application's managers in turn and stop at the first non-empty text. Inside a
 * manager, StringAt and TableStringAt call each other to follow references, passing on a step
 * count that bounds the recursion. GetFormattedString leads back out to XfGetString, so a format
 * may come from a different manager than the one asked.
 */
#include "importer/framework/XfStringsManager.h"

#include "importer/framework/XfApplication.h"
#include "platform/ini/XpIniElement.h"

#include <string>
#include <vector>

namespace {

bool StartsWith(const XpString& text, const wchar_t* prefix)
{
    return text.View().starts_with(prefix);
}

// The text of a string element; empty for any other element.
XpString TextOf(XpIniElement* element)
{
    XpString text;
    if (element && element->GetType() == XP_INI_STRING)
        // The type was checked: the read cannot fail.
        XpIgnoreResult(element->GetString(&text));
    return text;
}

std::vector<XpSharedPtr<XfStringsManager>> ApplicationManagers()
{
    const XfApplication* application = XfGetApplication();
    if (!application)
        return {};
    return application->GetStringsManagers();
}

} // namespace

// A null dictionary is tolerated: Load reports it as out of memory, and lookups act as if there
// were no texts.
XfStringsManager::XfStringsManager() : m_dict(XpIniDict::Create())
{
}

XfStringsManager::~XfStringsManager()
{
    XpIniDict::Release(m_dict);
}

XpResult XfStringsManager::Load(const wchar_t* path)
{
    if (!m_dict)
        return XP_E_OUT_OF_MEMORY;
    const XpResult result = m_dict->Load(path);
    // Texts read before a failure would be a partial file: keep none.
    if (result != XP_OK)
        m_dict->Clear();
    return result;
}

bool XfStringsManager::HasKey(const wchar_t* key) const
{
    return m_dict && key && m_dict->GetElement(key) != nullptr;
}

XpString XfStringsManager::GetString(const wchar_t* key) const
{
    return key ? StringAt(key, 0) : XpString();
}

XpString XfStringsManager::GetTableString(const wchar_t* table, const wchar_t* key) const
{
    return table && key ? TableStringAt(table, key, 0) : XpString();
}

// A lookup starts at step 0 and a reference met at step 16 gives an empty text, so sixteen
// references in a row are followed.
XpString XfStringsManager::StringAt(const XpString& key, int steps) const
{
    if (!m_dict)
        return XpString();
    XpIniElement* element = m_dict->GetElement(key);
    if (element && element->GetType() == XP_INI_DICT)
        element = element->GetElement(L"Name");
    const XpString value = TextOf(element);
    // This test must precede the one for "::", which a text beginning "::/" would also pass.
    if (StartsWith(value, L"::/"))
        return steps < kMaxReferenceSteps ? StringAt(value.Mid(3), steps + 1) : XpString();
    if (StartsWith(value, L"::")) {
        // The table is the path up to the last slash: "::Other" found at "Errors/Thread/7" leads
        // to the entry Other of "Errors/Thread". A key without a slash has no table, so its text
        // is returned with the "::" still on it.
        const int32_t slash = key.ReverseFind(L'/');
        if (slash < 0)
            return value;
        return steps < kMaxReferenceSteps ? TableStringAt(key.Left(slash), value.Mid(2), steps + 1) : XpString();
    }
    return value;
}

XpString XfStringsManager::TableStringAt(const XpString& table, const XpString& key, int steps) const
{
    if (!m_dict)
        return XpString();
    XpIniElement* dict = m_dict->GetElement(table);
    if (!dict || dict->GetType() != XP_INI_DICT)
        return XpString();
    XpString value = TextOf(dict->GetElement(key));
    // A missing, empty or non-string entry reads as empty here. The fallback comes before the
    // reference tests, so Other may itself be a reference; if it names a missing entry, Other is
    // reached again until the steps run out.
    if (value.IsEmpty())
        value = TextOf(dict->GetElement(L"Other"));
    if (StartsWith(value, L"::/"))
        return steps < kMaxReferenceSteps ? StringAt(value.Mid(3), steps + 1) : XpString();
    if (StartsWith(value, L"::"))
        return steps < kMaxReferenceSteps ? TableStringAt(table, value.Mid(2), steps + 1) : XpString();
    return value;
}

XpString XfStringsManager::GetFormattedString(const wchar_t* key, std::span<const XpFormatArg> args) const
{
    const XpString format = XfGetString(key);
    if (format.IsEmpty())
        return XpString();
    std::wstring text;
    if (!XpFormatText(text, format.GetString(), args))
        return XpString();
    if (text.size() > static_cast<size_t>(kMaxFormattedChars))
        text.resize(kMaxFormattedChars);
    return XpString(text.data(), static_cast<int32_t>(text.size()));
}

XpString XfStringsManager::GetErrorString(int code, std::span<const XpFormatArg> args) const
{
    const XpString name = XfErrorCategoryName(code);
    if (name.IsEmpty())
        return GetTableString(L"Errors/Generic", L"Other");
    const XpString prefix = XpString(L"Errors/") + name + L"/";
    // Code 0x8207 has the category Thread, and 0x8207 & 0x3F is 7, so the key becomes
    // "Errors/Thread/7".
    XpString numberKey = prefix;
    numberKey.AppendFormat(L"%d", code & 0x3F);
    if (!HasKey(numberKey.GetString()))
        return GetFormattedString((prefix + L"Other").GetString(), args);
    const XpString text = GetFormattedString(numberKey.GetString(), args);
    if (StartsWith(text, L"::/"))
        return GetFormattedString(text.Mid(3).GetString(), args);
    // A reference can still be left when the lookup ended at a top-level key. If "Errors/Thread/7"
    // is "::/Busy" and Busy is "::Other", then "::Other" comes back and is looked up here as
    // "Errors/Thread/Other".
    if (StartsWith(text, L"::"))
        return GetFormattedString((prefix + text.Mid(2)).GetString(), args);
    return text;
}

XpString XfErrorCategoryName(int code)
{
    // The mask drops the top bit of the category byte: 0x82 becomes 0x02, Thread, and 0xC0 becomes
    // 0x40, DocumentRead.
    switch ((code >> 8) & 0x7F) {
    case 0x00:
        return L"Generic";
    case 0x01:
        return L"File";
    case 0x02:
        return L"Thread";
    case 0x04:
        return L"Memory";
    case 0x05:
        return L"Ini";
    case 0x06:
    case 0x40:
        return L"DocumentRead";
    default:
        return XpString();
    }
}

XpString XfGetString(const wchar_t* key)
{
    for (const XpSharedPtr<XfStringsManager>& manager : ApplicationManagers()) {
        XpString text = manager->GetString(key);
        if (!text.IsEmpty())
            return text;
    }
    return XpString();
}

XpString XfGetTableString(const wchar_t* table, const wchar_t* key)
{
    for (const XpSharedPtr<XfStringsManager>& manager : ApplicationManagers()) {
        XpString text = manager->GetTableString(table, key);
        if (!text.IsEmpty())
            return text;
    }
    return XpString();
}

XpString XfGetFormattedStringArgs(const wchar_t* key, std::span<const XpFormatArg> args)
{
    for (const XpSharedPtr<XfStringsManager>& manager : ApplicationManagers()) {
        XpString text = manager->GetFormattedString(key, args);
        if (!text.IsEmpty())
            return text;
    }
    return XpString();
}

XpString XfGetErrorStringArgs(int code, std::span<const XpFormatArg> args)
{
    for (const XpSharedPtr<XfStringsManager>& manager : ApplicationManagers()) {
        XpString text = manager->GetErrorString(code, args);
        if (!text.IsEmpty())
            return text;
    }
    return XpString();
}

XpString XfGetLensName(int lensId)
{
    // Id 255 stays 255, while 3014 becomes 301 because the division drops the last digit. A number
    // not in the table gets the table's Other text.
    const int number = lensId >= 0 && lensId <= 255 ? lensId : lensId / 10;
    XpString key;
    key.Format(L"%d", number);
    return XfGetTableString(L"LensTable", key.GetString());
}
