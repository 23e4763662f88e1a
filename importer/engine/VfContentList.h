#pragma once
// The content list of an import run: a property list naming the destination
// root and, per imported object, its type, dates, picture and camera values,
// GPS position and destination files.  The suite's browser, or the program
// that asked for the list, reads it.

#include "media/dcf/XpDCFObj.h"
#include "media/kinds/XpJpegStillFacts.h"
#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/ini/XpIniElement.h"
#include "platform/text/XpString.h"
#include "platform/time/XpDateTime.h"

#include <cstddef>
#include <functional>
#include <vector>

class VfContentList
{
public:
    using PathList = std::vector<XpString>;

    // Writes one entry per path list into `listPath`.  An entry that cannot
    // be filled is left out and the following ones are still written; its
    // index goes to `failed` so that its sources are kept.  A list the
    // caller named is the caller's file and is rewritten in place; one the
    // run made itself is replaced whole.  The answer is that of the save.
    [[nodiscard]] static XpResult WriteContentList(const XpString& destinationFolder, const XpString& listPath,
                                     bool callersFile, const std::vector<PathList>& imported, std::vector<size_t>* failed);
    // The same with the path lists given one at a time: `entry(i)` for i in
    // 0..count-1, in order, so that a run of many objects never holds every
    // list at once.
    using EntryPaths = std::function<PathList(size_t index)>;
    [[nodiscard]] static XpResult WriteContentList(const XpString& destinationFolder, const XpString& listPath,
                                                   bool callersFile, size_t count, const EntryPaths& entry,
                                                   std::vector<size_t>* failed);

    [[nodiscard]] static XpResult FillContentEntry(const PathList& paths, XpIniElement* element);
    static XpSharedPtr<XpDCFObj> MakeObjectFromPaths(const PathList& paths);
    [[nodiscard]] static XpResult FillObjectProperties(XpDCFObj* object, XpIniElement* element);
    [[nodiscard]] static XpResult FillExifProperties(XpDCFObj* object, XpIniElement* element);
    // The same with what the ".jpg" main still says read once by the caller;
    // null reads the main file.
    [[nodiscard]] static XpResult FillExifProperties(XpDCFObj* object, XpIniElement* element, const XpJpegStillFacts* mainFacts);
    [[nodiscard]] static XpResult AddDateProperty(XpIniElement* element, const wchar_t* key, const XpDateTime& date);
};
