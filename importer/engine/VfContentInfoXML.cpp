/*
 * Builds and reads a tree of group dictionaries, each with its own array of content dictionaries.
 * On a new tree Initialize has to run first, because it adds the group array that AddContentsGroup
 * appends to. Groups are reached through the class and their contents through the free functions,
 * which take what a group lookup returned, null included. A missing group or contents list gives
 * null or a count of -1, so the searches run no rounds over it.
 */
#include "importer/engine/VfContentInfoXML.h"

namespace {

[[nodiscard]] XpResult AddString(XpIniElement* element, const wchar_t* key, const wchar_t* value)
{
    return element->Add(XpString(key), XP_INI_STRING, XpIniTextValue(value));
}

XpIniElement* ContentsList(XpIniElement* group)
{
    return group ? group->GetElement(XpString(L"ContentsList")) : nullptr;
}

} // namespace

XpResult VfContentInfoXML::Initialize(const wchar_t* sourceApp, const wchar_t* importDirPath)
{
    XpResult result = AddString(this, L"XMLFileType", L"ContentInfoXML");
    if (XpSucceeded(result))
        result = AddString(this, L"SourceApp", sourceApp ? sourceApp : L"");
    // A null path leaves the key out, while an empty text is still stored. Keys added before a
    // failure stay in the dictionary.
    if (XpSucceeded(result) && importDirPath)
        result = AddString(this, L"ImportDirPath", importDirPath);
    if (XpFailed(result))
        return result;
    return Add(XpString(L"ContentsGroupList"), XP_INI_ARRAY, 0);
}

XpString VfContentInfoXML::GetSourceApp()
{
    XpString text;
    if (XpIniElement* element = GetElement(XpString(L"SourceApp")))
        // A key of another type reads as an empty text.
        XpIgnoreResult(element->GetString(&text));
    return text;
}

XpIniElement* VfContentInfoXML::GroupList()
{
    return GetElement(XpString(L"ContentsGroupList"));
}

XpIniElement* VfContentInfoXML::AddContentsGroup(const wchar_t* groupName)
{
    XpIniElement* list = GroupList();
    if (!list)
        return nullptr;
    // The count before the insertion is the new group's index: with two groups present it goes in
    // at 2, and the same index serves the lookup and the undoing below.
    const int index = list->GetCount();
    if (XpFailed(list->InsertAt(index, XP_INI_DICT, 0)))
        return nullptr;
    XpIniElement* group = list->GetAt(index);
    if (group && XpSucceeded(AddString(group, L"GroupName", groupName ? groupName : L"")) &&
        XpSucceeded(group->Add(XpString(L"ContentsList"), XP_INI_ARRAY, 0)))
        return group;
    // Undoing the group just added; the caller hears of the failure by the null.
    XpIgnoreResult(list->RemoveAt(index));
    return nullptr;
}

int VfContentInfoXML::GetContentsGroupCount()
{
    XpIniElement* list = GroupList();
    return list ? list->GetCount() : -1;
}

XpIniElement* VfContentInfoXML::GetContentsGroup(int index)
{
    XpIniElement* list = GroupList();
    return list ? list->GetAt(index) : nullptr;
}

XpIniElement* VfContentInfoXML::FindContentsGroup(const wchar_t* name)
{
    // Null searches for the empty name, which is what AddContentsGroup stores for a null one.
    const XpString wanted(name ? name : L"");
    const int count = GetContentsGroupCount();
    for (int i = 0; i < count; ++i) {
        XpIniElement* group = GetContentsGroup(i);
        XpIniElement* groupName = group ? group->GetElement(XpString(L"GroupName")) : nullptr;
        XpString text;
        if (!groupName || XpFailed(groupName->GetString(&text)))
            continue;
        if (text == wanted)
            return group;
    }
    return nullptr;
}

XpIniElement* VfContentInfoXML::FindFirstSelectedContent()
{
    const int groups = GetContentsGroupCount();
    for (int g = 0; g < groups; ++g) {
        XpIniElement* group = GetContentsGroup(g);
        const int contents = GetContentCount(group);
        for (int c = 0; c < contents; ++c) {
            XpIniElement* content = GetContentAt(group, c);
            if (IsContentSelected(content))
                return content;
        }
    }
    return nullptr;
}

int GetContentCount(XpIniElement* group)
{
    XpIniElement* list = ContentsList(group);
    return list ? list->GetCount() : -1;
}

XpIniElement* GetContentAt(XpIniElement* group, int index)
{
    XpIniElement* list = ContentsList(group);
    return list ? list->GetAt(index) : nullptr;
}

bool IsContentSelected(XpIniElement* content)
{
    XpIniElement* selected = content ? content->GetElement(XpString(L"Selected")) : nullptr;
    bool value = false;
    // A content without the key counts as not selected, since value keeps its false; one whose
    // value fails to read counts the same.
    if (selected && XpFailed(selected->GetBool(&value)))
        return false;
    return value;
}

int GetContentFileCount(XpIniElement* content)
{
    XpIniElement* files = content ? content->GetElement(XpString(L"Files")) : nullptr;
    // Unlike the group and content counts, a missing array gives 0 here rather than -1.
    return files ? files->GetCount() : 0;
}

XpResult GetContentDate(XpIniElement* content, XpDateTime* out)
{
    if (!content || !out)
        return XP_E_INI_NO_ELEMENT;
    XpIniElement* date = content->GetElement(XpString(L"DateTimeOriginal"));
    // A content without its files gives no date, even when the date itself is present. On each
    // failing path the caller's out keeps its old value.
    if (!content->GetElement(XpString(L"Files")) || !date)
        return XP_E_INI_NO_ELEMENT;
    double value = 0.0;
    const XpResult result = date->GetReal(&value);
    if (XpFailed(result))
        return result;
    *out = XpDateTime(value);
    return XP_OK;
}
