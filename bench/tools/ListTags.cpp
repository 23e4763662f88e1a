// Every tag of each JPEG file named, as raw values on standard output, as a
// whole program, so that a script can pair it with `exiv2 -pv` over the same
// files and compare the two listings: each file's segments are read up to its
// EXIF segment, the block is loaded in maker-note mode 0, and every entry is
// printed as its directory's path, tag, type, count and every value.  A
// directory-holding entry prints its offsets, as stored, before the
// directories it holds.  A file that cannot be read stops the listing with
// its name on standard error and exit status 1; a JPEG without an EXIF
// segment lists no tags.
//   bench_tool_ListTags FILE.jpg...
// Output: a line with the file's name, then one line per entry:
//   IFD0.34665 33434 5 1 1/250

#include "media/tiff/XpTiffTagManager.h"
#include "bench/support/ExifBlock.h"
#include "platform/files/XpMemoryFile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <class T>
void AppendNumbers(std::string& line, const XpTiffTagDataBase* entry)
{
    const auto* values = static_cast<const typename T::Element*>(entry->GetData());
    char text[64];
    for (uint32_t k = 0; k < entry->GetCount(); ++k) {
        const auto& v = values[k];
        if constexpr (T::kType == XpTiffTagTypeRational::kType)
            std::snprintf(text, sizeof text, " %" PRIu32 "/%" PRIu32, v.numerator, v.denominator);
        else if constexpr (T::kType == XpTiffTagTypeSRational::kType)
            std::snprintf(text, sizeof text, " %" PRId32 "/%" PRId32, v.numerator, v.denominator);
        else if constexpr (T::kType == XpTiffTagTypeFloat::kType || T::kType == XpTiffTagTypeDouble::kType)
            std::snprintf(text, sizeof text, " %g", double(v));
        else
            std::snprintf(text, sizeof text, " %" PRId64, int64_t(v));
        line += text;
    }
}

void AppendValues(std::string& line, const XpTiffTagDataBase* entry)
{
    const void* data = entry->GetData();
    switch (entry->GetType()) {
    case XpTiffTagTypeAscii::kType: {
        // Up to the first NUL, as the text the entry holds.
        const auto* text = static_cast<const char*>(data);
        line += ' ';
        line.append(text, strnlen(text, entry->GetCount()));
        return;
    }
    case XpTiffTagTypeByte::kType: AppendNumbers<XpTiffTagTypeByte>(line, entry); return;
    case XpTiffTagTypeUndefined::kType: AppendNumbers<XpTiffTagTypeUndefined>(line, entry); return;
    case XpTiffTagTypeShort::kType: AppendNumbers<XpTiffTagTypeShort>(line, entry); return;
    case XpTiffTagTypeLong::kType:
    case XP_TIFF_TYPE_IFD_HOLDER: AppendNumbers<XpTiffTagTypeLong>(line, entry); return;
    case XpTiffTagTypeRational::kType: AppendNumbers<XpTiffTagTypeRational>(line, entry); return;
    case XpTiffTagTypeSByte::kType: AppendNumbers<XpTiffTagTypeSByte>(line, entry); return;
    case XpTiffTagTypeSShort::kType: AppendNumbers<XpTiffTagTypeSShort>(line, entry); return;
    case XpTiffTagTypeSLong::kType: AppendNumbers<XpTiffTagTypeSLong>(line, entry); return;
    case XpTiffTagTypeSRational::kType: AppendNumbers<XpTiffTagTypeSRational>(line, entry); return;
    case XpTiffTagTypeFloat::kType: AppendNumbers<XpTiffTagTypeFloat>(line, entry); return;
    case XpTiffTagTypeDouble::kType: AppendNumbers<XpTiffTagTypeDouble>(line, entry); return;
    default: return;
    }
}

void PrintAll(const XpTiffTagIFD* ifd, const std::string& where)
{
    for (int i = 0; i < ifd->GetEntryCount(); ++i) {
        const XpTiffTagDataBase* entry = ifd->GetEntry(uint32_t(i));
        const bool holder = entry->GetType() == XP_TIFF_TYPE_IFD_HOLDER;
        // A holder's offsets are stored as LONG.
        const uint16_t type = holder ? XpTiffTagTypeLong::kType : entry->GetType();
        std::string line = where + ' ' + std::to_string(entry->GetTag()) + ' ' + std::to_string(type) + ' ' +
                           std::to_string(entry->GetCount());
        AppendValues(line, entry);
        std::puts(line.c_str());
        if (!holder)
            continue;
        const auto* directories = static_cast<const XpTiffTagDataIFD*>(entry);
        for (uint32_t k = 0; k < directories->GetIFDCount(); ++k) {
            const std::string below = where + '.' + std::to_string(entry->GetTag());
            PrintAll(directories->GetIFD(k), k == 0 ? below : below + '#' + std::to_string(k));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<uint8_t> block;
    for (int i = 1; i < argc; ++i) {
        if (!ReadExifBlock(argv[i], block)) {
            std::fprintf(stderr, "%s: cannot read the file as a JPEG\n", argv[i]);
            return 1;
        }
        std::printf("%s\n", argv[i]);
        if (block.empty())
            continue;
        XpMemoryFile stream(block.data(), block.size(), false);
        XpTiffTagManager tags;
        if (!tags.Load(&stream, 0)) {
            std::fprintf(stderr, "%s: cannot read its EXIF block\n", argv[i]);
            return 1;
        }
        for (uint32_t k = 0; k < tags.GetIFDCount(); ++k)
            PrintAll(tags.GetIFD(k), "IFD" + std::to_string(k));
    }
    return 0;
}
