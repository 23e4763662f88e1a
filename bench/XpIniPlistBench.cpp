// An import history of 100,000 records, saved to and loaded from its
// property-list file.  Goal: well under a second for each.
#include "platform/ini/XpIniElement.h"
#include "platform/ini/XpSerialize.h"
#include "platform/text/XpUtf.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Also the count BM_LoadHistory expects back, so saving and loading stay in step when it changes.
constexpr int kRecords = 100000;

// Lets unique_ptr hand a dictionary made by Create back through Release instead of delete.
struct DictDeleter
{
    void operator()(XpIniDict* dict) const { XpIniDict::Release(dict); }
};
using DictPtr = std::unique_ptr<XpIniDict, DictDeleter>;

// The history's layout: "ImportedFiles", an array of dictionaries with the
// keys Path, Modified, Created and Size.
DictPtr MakeHistory()
{
    DictPtr dict(XpIniDict::Create());
    dict->Add(L"ImportedFiles", XP_INI_ARRAY, 0);
    XpIniElement* files = dict->GetElement(L"ImportedFiles");
    const XpDateTime modified(2006, 3, 1, 12, 34, 56);
    const XpDateTime created(2006, 3, 1, 12, 30, 0);
    wchar_t path[64];
    for (int i = 0; i < kRecords; ++i) {
        // The next line fetches record i, which is the new one only because index -1 appends.
        files->InsertAt(-1, XP_INI_DICT, 0);
        XpIniElement* record = files->GetAt(i);
        // Each folder takes 9999 names, numbered from 1: i = 9998 gives 100ABCDE\ABCD9999.JPG, i =
        // 9999 gives 101ABCDE\ABCD0001.JPG, and the last record, 99999, gives
        // 110ABCDE\ABCD0010.JPG.
        std::swprintf(path, 64, L"DCIM\\%03dABCDE\\ABCD%04d.JPG", 100 + i / 9999, i % 9999 + 1);
        XpSerialize::WriteString(record, L"Path", path);
        XpSerialize::WriteDate(record, L"Modified", modified);
        XpSerialize::WriteDate(record, L"Created", created);
        XpSerialize::WriteInt(record, L"Size", 3000000 + i);
    }
    return dict;
}

std::wstring TempPath()
{
    // A writable array, because mkstemp puts the chosen name over the X characters.
    char pattern[] = "/tmp/plist-bench-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0)
        ::close(fd);
    return XpUtf8ToWide(pattern);
}

void BM_SaveHistory(benchmark::State& state)
{
    // Built ahead of the loop, so that the time covers saving alone.
    DictPtr history = MakeHistory();
    const std::wstring path = TempPath();
    for (auto _ : state) {
        if (XpFailed(history->Save(path.c_str())))
            state.SkipWithError("save failed");
    }
    ::unlink(XpWideToUtf8(path).c_str());
}
BENCHMARK(BM_SaveHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadHistory(benchmark::State& state)
{
    const std::wstring path = TempPath();
    if (XpFailed(MakeHistory()->Save(path.c_str()))) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        // A new dictionary for each pass; freeing its records at the end of the pass is timed too.
        XpIniDict dict;
        // The element is looked up only after a successful load, and the count catches a load that
        // succeeds but loses records.
        if (XpFailed(dict.Load(path.c_str())) || dict.GetElement(L"ImportedFiles")->GetCount() != kRecords)
            state.SkipWithError("load failed");
    }
    ::unlink(XpWideToUtf8(path).c_str());
}
BENCHMARK(BM_LoadHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
