#pragma once
// The importer's language resources: the numbered texts and the texts of its
// dialog templates, read from <program folder>/lang/<ll_CC>.txt, else
// <ll>.txt, else en.txt, the language named by LC_ALL, LC_MESSAGES or LANG.
// A file holds one `id<TAB>text` a line; the text may carry the escapes \n, \t
// and \\ so that every text stays on one line.  `id` is a string number
// (decimal or 0x-hex) or `<template>.<control>` for a dialog template's text.
// A text the file lacks loads as "", which the dialogs read as "left out".

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Numbers of the string resources.
enum : uint32_t {
    XF_IDS_APPLICATION_TITLE = 0xE000, // also the caption of every message box
    XF_IDS_ABOUT_ENTRY = 101,
    XF_IDS_PERCENT_FORMAT = 133,      // one integer
    XF_IDS_MINUTES_LEFT_FORMAT = 134, // one integer
    XF_IDS_RESULT_NO_VOLUME_ID = 135,
    XF_IDS_RESULT_DELETE_FAILED = 136,
    XF_IDS_RESULT_NO_VOLUME_ID_PROTECTED = 137,
    XF_IDS_VIEWER_RUNNING = 138,
    XF_IDS_VIEWER_APPLICATION_RUNNING = 139,
    XF_IDS_VOLUME_NOT_READY = 140,
    XF_IDS_NOTHING_TO_IMPORT = 141,
    XF_IDS_ASK_DELETE_SOURCES = 142,
    XF_IDS_FOLDER_NAME_BAD_CHARACTERS = 144, // one text: the characters
    XF_IDS_DESTINATION_UNUSABLE = 145,       // one text: the folder
    XF_IDS_RESULT_DISK_FULL = 146,
    XF_IDS_RESULT_FAILED = 147,
    XF_IDS_FOLDER_EXISTS = 149, // one text: the folder
    XF_IDS_PATH_TOO_LONG = 150,
    XF_IDS_FOLDER_NAME_INVALID = 151,
    XF_IDS_DELETING_TITLE = 153,
    XF_IDS_DELETING_FOLDER_TEXT = 154,
    XF_IDS_RESULT_PROTECTED_KEPT = 155,
    XF_IDS_CHOOSE_OTHER_FOLDER = 303,
    XF_IDS_USE_NEW_FOLDER = 304,
};

// Numbers of the dialog templates.
enum : uint32_t {
    XF_IDD_ABOUT = 100,
    XF_IDD_MAIN = 102,
    XF_IDD_AUTOMATIC_PROGRESS = 129,
    XF_IDD_SETTINGS = 130,
    XF_IDD_MODAL_PROGRESS = 132,
    XF_IDD_DESTINATION = 152,
};

// The text form of the language files: "\" becomes "\\", a line feed "\n",
// a tab "\t".  Unescaping turns them back; any other "\x" stays as it is.
std::string XfEscapeLanguageText(std::string_view text);
std::string XfUnescapeLanguageText(std::string_view text);

// The number of arguments a printf-style format consumes ("*" widths count),
// or -1 when the format is malformed.
int XfCountFormatArguments(const XpString& format);

class XfLanguageResources
{
public:
    XfLanguageResources() = default;

    // The language of the user's locale variables: "ll_CC" without codeset or
    // modifier, "" for C, POSIX or anything that is not a plain language tag.
    static std::string LocaleLanguage();
    // The file Load reads from `programFolder`: the first that exists of
    // lang/<ll_CC>.txt, lang/<ll>.txt, lang/en.txt; "" when none does.
    static XpString ChooseFile(const XpString& programFolder, const std::string& language);

    // Reads the language file chosen for the user's locale.  Without any file
    // every text is "" and the answer is XP_E_NOT_FOUND.
    [[nodiscard]] XpResult Load(const XpString& programFolder);
    // Reads one language file, replacing what was loaded.
    [[nodiscard]] XpResult LoadFile(const XpString& path);

    const XpString& GetFilePath() const { return m_path; }

    // A numbered text; "" when the file lacks it.
    XpString GetString(uint32_t id) const;
    bool HasString(uint32_t id) const { return m_strings.count(id) != 0; }

    // A numbered text used as a format.  The text must consume exactly the
    // arguments given, of fitting kinds; otherwise (a translation with a
    // stray or missing "%") the answer is "" and `ok` false, never a guess.
    template <typename... A>
    XpString FormatString(uint32_t id, bool* ok, const A&... args) const
    {
        XpString text;
        const XpString format = GetString(id);
        const bool fits = XfCountFormatArguments(format) == static_cast<int>(sizeof...(A)) &&
                          text.Format(format.GetString(), args...);
        if (ok)
            *ok = fits;
        return fits ? text : XpString();
    }

    // A dialog template's text for one control, keyed by the control's
    // object name ("1004", "ok", "title"); "" when the file lacks it.
    XpString GetDialogText(uint32_t templateId, std::string_view control) const;

    // The importer's picture resources beside the program.
    static XpString IconPath(const XpString& programFolder);
    static XpString BitmapPath(const XpString& programFolder, uint32_t id);

    // The resources of the running importer, loaded once from its program
    // folder for the user's locale.  Safe from any thread.
    static const XfLanguageResources& Application();
    // Loads them again, after a test changed the locale variables or the
    // program folder.  No other thread may use them meanwhile.
    static void ReloadApplicationForTests();

private:
    void Clear();
    void ParseLine(std::string_view line);

    XpString m_path;
    std::map<uint32_t, XpString> m_strings;
    std::map<std::string, XpString, std::less<>> m_dialogTexts;
};

// The running importer's numbered text (XfLanguageResources::Application()).
XpString XfLoadString(uint32_t id);
