#pragma once
// The suite's content-information files: a dictionary naming the program that
// wrote it and groups of contents, each content a dictionary with its
// "Files", "DateTimeOriginal" and "Selected" values.

#include "platform/base/XpResult.h"
#include "platform/ini/XpIniElement.h"
#include "platform/text/XpString.h"
#include "platform/time/XpDateTime.h"

class VfContentInfoXML : public XpIniDict
{
public:
    // "XMLFileType", "SourceApp" and, when given, "ImportDirPath", then an
    // empty "ContentsGroupList"; the first failing text is the answer.
    [[nodiscard]] XpResult Initialize(const wchar_t* sourceApp, const wchar_t* importDirPath);
    XpString GetSourceApp();

    // A new group at the end of the list with its name and an empty
    // "ContentsList"; null when the list is missing or an addition fails.
    XpIniElement* AddContentsGroup(const wchar_t* groupName);
    // -1 when there is no "ContentsGroupList".
    int GetContentsGroupCount();
    XpIniElement* GetContentsGroup(int index);
    // The first group of that exact name; groups without a name are passed over.
    XpIniElement* FindContentsGroup(const wchar_t* name);
    XpIniElement* FindFirstSelectedContent();

private:
    XpIniElement* GroupList();
};

// Contents of a group and their values; null groups and contents answer as
// empty ones.
int GetContentCount(XpIniElement* group);
XpIniElement* GetContentAt(XpIniElement* group, int index);
bool IsContentSelected(XpIniElement* content);
int GetContentFileCount(XpIniElement* content);
// 0x8502 when "Files" or "DateTimeOriginal" is missing.
[[nodiscard]] XpResult GetContentDate(XpIniElement* content, XpDateTime* out);
