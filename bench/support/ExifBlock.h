#pragma once
// The APP1 "Exif" segment's TIFF block of a JPEG file, read segment by
// segment, as the tag benchmarks read it once before timing the parse alone.
// False when the file cannot be read as a JPEG up to its first scan; true
// with an empty block when it has no EXIF segment before the scan.

#include "platform/files/XpFile.h"
#include "platform/text/XpUtf.h"

#include <cstdint>
#include <cstring>
#include <vector>

inline bool ReadExifBlock(const char* path, std::vector<uint8_t>& block)
{
    XpFile file;
    if (file.Open(XpString(XpUtf8ToWide(path).c_str()), XP_FILE_READ) != XP_OK)
        return false;
    uint8_t head[4];
    uint64_t done = 0;
    if (file.Read(head, 2, &done) != XP_OK || done != 2 || head[0] != 0xFF || head[1] != 0xD8)
        return false;
    for (;;) {
        if (file.Read(head, 4, &done) != XP_OK || done != 4 || head[0] != 0xFF)
            return false;
        if (head[1] == 0xDA) {
            block.clear();
            return true;
        }
        const uint32_t length = uint32_t(head[2]) << 8 | head[3];
        if (length < 2)
            return false;
        if (head[1] != 0xE1) {
            if (file.Seek(length - 2, 1) != XP_OK)
                return false;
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
