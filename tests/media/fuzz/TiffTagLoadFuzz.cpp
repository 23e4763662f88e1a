// Loads arbitrary bytes as a tag block in every maker-note mode, then uses
// the tree the way the readers and writers do: values, GPS, clone, store and
// load again, and the in-place edits over the same bytes.
#include "media/exif/XpExifEdit.h"
#include "media/exif/XpExifValues.h"
#include "media/exif/XpGPSInfo.h"
#include "media/tiff/XpTiffTagManager.h"
#include "platform/files/XpMemoryFile.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void Walk(const XpTiffTagIFD* ifd)
{
    for (int i = 0; i < ifd->GetEntryCount(); ++i) {
        const XpTiffTagDataBase* entry = ifd->GetEntry(uint32_t(i));
        entry->ToString(0);
        entry->ToString(entry->GetCount());
        entry->Dump();
        if (entry->GetType() != XP_TIFF_TYPE_IFD_HOLDER)
            continue;
        const auto* holder = static_cast<const XpTiffTagDataIFD*>(entry);
        for (uint32_t k = 0; k < holder->GetIFDCount(); ++k)
            Walk(holder->GetIFD(k));
    }
}

void UseValues(const XpTiffTagManager& tags)
{
    uint32_t n = 0, d = 0;
    tags.GetExposureTime(n, d);
    tags.GetExposureTimeText();
    double f = 0;
    tags.GetFNumber(f);
    tags.IsAdobeRGB();
    uint64_t a = 0, b = 0;
    // Any answer is fine for arbitrary bytes; only a crash or a hang is not.
    XpIgnoreResult(tags.GetImageUniqueID(a, b));
    tags.HasMakerNoteTag4096();
    XpGPSPosition position;
    tags.GetGPSPosition(position);
    if (const XpTiffTagIFD* gps = tags.GetGPSIFD()) {
        XpGPSInfo info;
        gps->GetGPSInfo(info);
        XpTiffTagIFD copy;
        XpIgnoreResult(copy.SetGPSInfo(info));
    }
    tags.FindTag(0x9999, true);
    for (uint32_t i = 0; i < tags.GetIFDCount(); ++i)
        Walk(tags.GetIFD(i));
}

int64_t ExpectedSize(const XpTiffTagManager& tags)
{
    int64_t size = 8;
    for (uint32_t i = 0; i < tags.GetIFDCount(); ++i)
        size += tags.GetIFD(i)->GetStoredSize(true);
    return size;
}

void Edit(const uint8_t* data, size_t size)
{
    XpMemoryFile stream;
    // Opening and filling a memory stream fails only without memory.
    XpIgnoreResult(stream.Open(3));
    uint64_t done = 0;
    XpIgnoreResult(stream.Write(data, size, &done));
    const XpDateTime date(2010, 2, 3, 4, 5, 6);
    uint32_t value = 5;
    // Any answer is fine for arbitrary bytes; only a crash, a hang or a change
    // of size is not.
    XpIgnoreResult(RotateOrientationInFile(&stream, 0, 1, false));
    XpIgnoreResult(WriteDateTimeInFile(&stream, 0, date, false));
    XpIgnoreResult(WriteExifDateTimeOriginal(&stream, 0, date));
    XpIgnoreResult(WriteColorSpaceInFile(&stream, 0, 1));
    XpIgnoreResult(WriteMakerNotePreviewOffset(&stream, 0, 7));
    XpIgnoreResult(AccessMakerNoteTag8194(&stream, 0, false, value));
    XpIgnoreResult(AccessMakerNoteTag8194(&stream, 0, true, value));
    XpIgnoreResult(RemoveGPSPointerInFile(&stream, 0));
    // Edits in place never change the size.
    if (uint64_t(stream.GetSize()) != size)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] % 4;
    std::vector<uint8_t> block(data + 1, data + size);
    XpMemoryFile stream(block.data(), block.size(), false);
    XpTiffTagManager tags;
    if (!tags.Load(&stream, mode))
        return 0;
    UseValues(tags);
    std::unique_ptr<XpTiffTagManager> copy(tags.Clone());

    XpMemoryFile out;
    const int64_t expected = ExpectedSize(tags);
    const int written = tags.Store(&out);
    if (written != expected || out.GetSize() != expected)
        std::abort();
    // Rewinding a memory stream cannot fail.
    XpIgnoreResult(out.Seek(0, 0));
    XpTiffTagManager again;
    if (!again.Load(&out, mode) && tags.GetIFDCount() > 0)
        std::abort();
    UseValues(again);
    Edit(block.data(), block.size());
    return 0;
}
