// Every tag of each JPEG file named, as text on standard output, as a whole
// program, so that a script can pair it with `exiv2 -pa` over the same
// files: each file's segments are read up to its EXIF segment, the block is
// loaded in maker-note mode 0, and every entry is printed with its values.
//   bench_tool_ListTags FILE.jpg...

#include "media/tiff/XpTiffTagManager.h"
#include "bench/support/ExifBlock.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/text/XpUtf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void PrintAll(const XpTiffTagIFD* ifd, const std::string& where)
{
    for (int i = 0; i < ifd->GetEntryCount(); ++i) {
        const XpTiffTagDataBase* entry = ifd->GetEntry(uint32_t(i));
        if (entry->GetType() == XP_TIFF_TYPE_IFD_HOLDER) {
            const auto* holder = static_cast<const XpTiffTagDataIFD*>(entry);
            for (uint32_t k = 0; k < holder->GetIFDCount(); ++k)
                PrintAll(holder->GetIFD(k), where + "." + std::to_string(entry->GetTag()));
            continue;
        }
        std::string line = where;
        for (const uint32_t number : {uint32_t(entry->GetTag()), uint32_t(entry->GetType()), entry->GetCount()}) {
            line += ' ';
            line += std::to_string(number);
        }
        const uint32_t shown = entry->GetType() == 2 || entry->GetType() == 7 ? 1 : std::min(entry->GetCount(), 20u);
        for (uint32_t k = 0; k < shown; ++k) {
            line += ' ';
            line += XpWideToUtf8(entry->ToString(k).View());
        }
        std::puts(line.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<uint8_t> block;
    for (int i = 1; i < argc; ++i) {
        if (!ReadExifBlock(argv[i], block))
            continue;
        XpMemoryFile stream(block.data(), block.size(), false);
        XpTiffTagManager tags;
        if (!tags.Load(&stream, 0))
            continue;
        std::printf("%s\n", argv[i]);
        for (uint32_t k = 0; k < tags.GetIFDCount(); ++k)
            PrintAll(tags.GetIFD(k), "IFD" + std::to_string(k));
    }
    return 0;
}
