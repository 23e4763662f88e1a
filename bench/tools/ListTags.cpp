// Every tag of each JPEG file named, as text on standard output, as a whole
// program, so that a script can pair it with `exiv2 -pa` over the same
// files: each file's segments are read up to its EXIF segment, the block is
// loaded in maker-note mode 0, and every entry is printed with its values.
//   bench_tool_ListTags FILE.jpg...

#include "media/tiff/XpTiffTagManager.h"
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

// The APP1 "Exif" segment's TIFF block of a JPEG file, read segment by segment.
bool ReadExifBlock(const char* path, std::vector<uint8_t>& block)
{
    XpFile file;
    if (file.Open(XpString(XpUtf8ToWide(path).c_str()), XP_FILE_READ) != XP_OK)
        return false;
    uint8_t head[4];
    uint64_t done = 0;
    if (file.Read(head, 2, &done) != XP_OK || done != 2 || head[0] != 0xFF || head[1] != 0xD8)
        return false;
    for (;;) {
        if (file.Read(head, 4, &done) != XP_OK || done != 4 || head[0] != 0xFF || head[1] == 0xDA)
            return false;
        const uint32_t length = uint32_t(head[2]) << 8 | head[3];
        if (length < 2)
            return false;
        if (head[1] != 0xE1) {
            file.Seek(length - 2, 1);
            continue;
        }
        block.resize(length - 2);
        if (file.Read(block.data(), block.size(), &done) != XP_OK || done != block.size())
            return false;
        if (block.size() < 6 || std::memcmp(block.data(), "Exif\0\0", 6) != 0)
            continue;
        block.erase(block.begin(), block.begin() + 6);
        return true;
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
