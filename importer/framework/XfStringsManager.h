#pragma once
// Keyed texts from the suite's string files (property lists whose root is a
// dictionary).  Keys are "/"-separated paths; a dictionary stands for its
// "Name" entry; a table falls back to its "Other" entry; a text beginning
// "::/" refers to another key from the root, one beginning "::" to another key
// of the same table.  An empty text means that nothing was found.
//
// A manager is filled once by Load and only read afterwards, so lookups take
// no lock.  The free functions ask the application's managers in load order;
// the first non-empty answer wins.

#include "platform/base/XpResult.h"
#include "platform/text/XpFormat.h"
#include "platform/text/XpString.h"

#include <span>

class XpIniDict;

class XfStringsManager
{
public:
    // A chain of references ends with an empty text after this many steps,
    // so that a text referring back to itself cannot recurse without end.
    static constexpr int kMaxReferenceSteps = 16;
    // Formatted texts are cut to this many characters.
    static constexpr int kMaxFormattedChars = 1023;

    XfStringsManager();
    virtual ~XfStringsManager();

    XfStringsManager(const XfStringsManager&) = delete;
    XfStringsManager& operator=(const XfStringsManager&) = delete;

    // Replaces the texts by those of the file; a failure (a code of category
    // 0x85, or of the file's open) leaves the manager empty.
    [[nodiscard]] XpResult Load(const wchar_t* path);
    bool HasKey(const wchar_t* key) const;
    XpString GetString(const wchar_t* key) const;
    XpString GetTableString(const wchar_t* table, const wchar_t* key) const;
    // The format is XfGetString(key), looked up in every manager of the
    // application.  A format that does not fit its arguments gives "".
    XpString GetFormattedString(const wchar_t* key, std::span<const XpFormatArg> args) const;
    template <typename... A>
    XpString FormatString(const wchar_t* key, const A&... args) const
    {
        const XpFormatArg list[] = {XpFormatArg(args)..., XpFormatArg(0)};
        return GetFormattedString(key, std::span<const XpFormatArg>(list, sizeof...(A)));
    }
    // The text of a result code: "Errors/" + category + "/" + (code & 0x3F),
    // else that category's "Other"; codes of unnamed categories get the
    // generic "Other" text, unformatted.
    XpString GetErrorString(int code, std::span<const XpFormatArg> args) const;

private:
    XpString StringAt(const XpString& key, int steps) const;
    XpString TableStringAt(const XpString& table, const XpString& key, int steps) const;

    XpIniDict* m_dict;
};

// "Generic", "File", "Thread", "Memory", "Ini", "DocumentRead" for the
// categories 0x80, 0x81, 0x82, 0x84, 0x85, 0x86 and 0xC0; empty otherwise.
XpString XfErrorCategoryName(int code);

XpString XfGetString(const wchar_t* key);
XpString XfGetTableString(const wchar_t* table, const wchar_t* key);
XpString XfGetFormattedStringArgs(const wchar_t* key, std::span<const XpFormatArg> args);
XpString XfGetErrorStringArgs(int code, std::span<const XpFormatArg> args);
// The lens table's text: ids 0 to 255 as they are, others divided by 10.
XpString XfGetLensName(int lensId);

template <typename... A>
XpString XfGetFormattedString(const wchar_t* key, const A&... args)
{
    const XpFormatArg list[] = {XpFormatArg(args)..., XpFormatArg(0)};
    return XfGetFormattedStringArgs(key, std::span<const XpFormatArg>(list, sizeof...(A)));
}

template <typename... A>
XpString XfGetErrorString(int code, const A&... args)
{
    const XpFormatArg list[] = {XpFormatArg(args)..., XpFormatArg(0)};
    return XfGetErrorStringArgs(code, std::span<const XpFormatArg>(list, sizeof...(A)));
}
