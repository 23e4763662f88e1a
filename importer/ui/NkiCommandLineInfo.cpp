/*
 * Turns the program's arguments into mode flags and values, and rates a volume for import.
 * ParseCommandLine strips the option prefix and passes the arguments on in order to ParseParam,
 * which remembers the last option's first letter between calls so that a following plain argument
 * can be bound to it. Order matters: import, config, destdir or an owner window seen earlier
 * changes how the last argument is read.
 */
#include "importer/ui/NkiCommandLineInfo.h"

#include "media/dcf/XpDCFDir.h"
#include "platform/paths/XpPath.h"
#include "platform/text/XpUtf.h"
#include "platform/volumes/XpVolume.h"

#include <cwchar>

namespace {

constexpr int kImportScore = 50;

bool IsOptionWord(const XpString& word)
{
    for (const wchar_t* known : {L"import", L"config", L"destdir", L"parentwindow", L"score", L"importscore"}) {
        if (word.CompareNoCase(known) == 0)
            return true;
    }
    return false;
}

} // namespace

void _NkiCommandLineInfo::ParseParam(const wchar_t* token, bool isOption, bool isLast)
{
    const XpString text(token ? token : L"");
    if (isOption) {
        if (text.CompareNoCase(L"import") == 0)
            import = true;
        else if (text.CompareNoCase(L"config") == 0)
            config = true;
        else if (text.CompareNoCase(L"destdir") == 0)
            destdir = true;
        else if (text.CompareNoCase(L"score") == 0 || text.CompareNoCase(L"importscore") == 0)
            score = true;
        // Kept in the case typed, while the words above match in any case: "-import a.txt" stores
        // a.txt, "-Import a.txt" sets the flag but binds no value. A bare "-" clears the letter.
        lastOptionLetter = text.IsEmpty() ? 0 : text[0];
        return;
    }
    // The last argument is the volume unless a mode or an owner window was
    // given; then it is an ordinary value.
    if (isLast && parentWindow == 0 && !config && !destdir && !import && volumePath.IsEmpty()) {
        volumePath = text;
        return;
    }
    if (lastOptionLetter == L'i') {
        importArgument = text;
    } else if (lastOptionLetter == L'p') {
        unsigned int handle = 0;
        // Hexadecimal with or without a prefix: "1A2B" and "0x1A2B" both give 6699. Text that does
        // not parse leaves the owner window unchanged.
        if (std::swscanf(text.GetString(), L"%x", &handle) == 1)
            parentWindow = handle;
    }
    lastOptionLetter = 0;
}

void _NkiCommandLineInfo::ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const XpString argument(XpUtf8ToWide(argv[i] ? argv[i] : "").c_str());
        const bool isLast = i == argc - 1;
        // Tested before the single dash, which "--import" would also match, leaving "-import" as
        // an unknown word.
        if (argument.Left(2) == XpString(L"--")) {
            ParseParam(argument.Mid(2).GetString(), true, isLast);
        } else if (argument.Left(1) == XpString(L"-")) {
            ParseParam(argument.Mid(1).GetString(), true, isLast);
        } else if (argument.Left(1) == XpString(L"/") && IsOptionWord(argument.Mid(1)) &&
                   !PathExists(argument, nullptr)) {
            ParseParam(argument.Mid(1).GetString(), true, isLast);
        } else {
            ParseParam(argument.GetString(), false, isLast);
        }
    }
}

int GetVolumeImportScore(const XpString& volumePath)
{
    if (volumePath.IsEmpty())
        return 0;
    XpVolume volume(volumePath);
    if (volume.IsCDROM())
        return 0;
    return HasDCFRoot(volumePath) ? kImportScore : 0;
}
