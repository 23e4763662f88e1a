#pragma once
// The elements of a streamed array read both ways, so that a reading of
// records without their tree can be compared with the tree's: each element
// handed over as a tree and asked for the wanted keys as a reader of its
// tree asks, or handed over as records.  Used by the fuzz target and the
// reader's tests.

#include "platform/ini/XpIniElement.h"
#include "platform/text/XpUtf.h"

#include <cstdio>
#include <string>
#include <vector>

namespace streamed_records {

// Not numbers: an array's element would answer to those.
inline const std::vector<XpString>& WantedKeys()
{
    static const std::vector<XpString> keys{L"Path", L"Size", L"Created", L"k", L"n", L"a", L"s", L"\u00e9"};
    return keys;
}

inline std::string Value(int type, const std::wstring& text, int64_t integer, double real, const XpDateTime& date)
{
    std::string value = std::to_string(type) + ":";
    switch (type) {
    case XP_INI_BOOL:
    case XP_INI_INT:
        return value + std::to_string(integer);
    case XP_INI_REAL: {
        char bits[64];
        std::snprintf(bits, sizeof bits, "%a", real);
        return value + bits;
    }
    case XP_INI_STRING:
        return value + XpWideToUtf8(text);
    case XP_INI_DATE:
        return value + (date.IsValid() ? std::to_string(date.GetValue()) : "-");
    default:
        return value;
    }
}

inline std::string FromTree(XpIniElement& item)
{
    std::string record = "{";
    for (const XpString& key : WantedKeys()) {
        XpIniElement* element = item.GetElement(key);
        if (!element) {
            record += "_ ";
            continue;
        }
        XpString text;
        int64_t integer = 0;
        bool flag = false;
        double real = 0.0;
        XpDateTime date;
        if (XpSucceeded(element->GetBool(&flag)))
            integer = flag ? 1 : 0;
        // Each kind answers its own getter only.
        XpIgnoreResult(element->GetInt64(&integer));
        XpIgnoreResult(element->GetString(&text));
        XpIgnoreResult(element->GetReal(&real));
        XpIgnoreResult(element->GetDate(&date));
        record += Value(element->GetType(), std::wstring(text.View()), integer, real, date) + " ";
    }
    return record + "}";
}

inline std::string FromRecord(const XpIniRecordValue* values)
{
    std::string record = "{";
    for (size_t i = 0; i < WantedKeys().size(); ++i) {
        const XpIniRecordValue& value = values[i];
        record += value.present ? Value(value.type, std::wstring(value.text), value.integer, value.real, value.date) + " "
                                : "_ ";
    }
    return record + "}";
}

struct Read
{
    XpResult result = XP_OK;
    std::string records;
    std::string tree;
};

// `path` loaded with the array under `streamed` handed over as trees
// (asRecords false) or as records.
inline Read LoadStreamed(const wchar_t* path, const wchar_t* streamed, bool asRecords)
{
    Read read;
    XpIniLoadOptions options;
    options.keepBeforeError = true;
    options.streamedArray = streamed;
    if (asRecords) {
        options.recordKeys = WantedKeys();
        options.onRecord = [&read](const XpIniRecordValue* values) { read.records += FromRecord(values); };
    } else {
        options.onItem = [&read](XpIniElement& item) { read.records += FromTree(item); };
    }
    XpIniDict dict;
    read.result = dict.LoadWithOptions(path, options);
    // The streamed array itself may differ: an array element cut off by an
    // error stays in it as a tree, never as records.  The rest must not.
    XpIgnoreResult(dict.Remove(streamed));
    XpString text;
    // What stays of the tree, in its saved form; a tree that cannot be
    // saved shows as nothing both ways.
    if (XpSucceeded(dict.SaveToString(&text)))
        read.tree = XpWideToUtf8(text.View());
    return read;
}

} // namespace streamed_records
