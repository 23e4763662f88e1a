#pragma once
// The importer's command line: the mode (settings, rating, destination,
// import) and the values the modes need.  An option's value is the plain
// argument right after it, bound by the option's first letter as typed ("i"
// the content-list file, "p" the owner window); the volume is only ever the
// last argument.

#include "importer/framework/VfAppMutexChecker.h"
#include "platform/text/XpString.h"

class _NkiCommandLineInfo
{
public:
    _NkiCommandLineInfo() = default;
    virtual ~_NkiCommandLineInfo() = default;

    // One argument after the program name; `token` is the text after the
    // option prefix when `isOption`.
    virtual void ParseParam(const wchar_t* token, bool isOption, bool isLast);

    // Every argument of `argv` after the program name, left to right.  An
    // argument is an option when it starts with "-" or "--", or with "/" when
    // the rest is one of the option words and the argument is not an
    // existing path.
    void ParseCommandLine(int argc, const char* const* argv);

    XpString importArgument;
    XpString volumePath;
    bool config = false;
    bool destdir = false;
    bool import = false;
    bool score = false;
    VfWindowHandle parentWindow = 0;
    wchar_t lastOptionLetter = 0;
};

// 50 when the volume holding `volumePath` is not a CD-ROM and the path holds
// a DCF root, else 0 (also for an empty path).
int GetVolumeImportScore(const XpString& volumePath);
