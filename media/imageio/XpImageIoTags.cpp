// The operations of XpImageIo that read the tag block or edit it in place.

#include "media/imageio/XpImageIo.h"

#include "media/exif/XpExifEdit.h"
#include "media/tiff/XpTiffTagManager.h"
#include "platform/files/XpFile.h"

#include <new>

// Opens the file for reading and hands it to the stream overload at offset 0. The result of the
// open is recorded first, so a null pointer from here has its reason in the last error.
XpSharedPtr<XpTiffTagManager> XpImageIo::ReadTags(const XpString& path)
{
    XpImageFile opened(path, XP_FILE_READ);
    SetLastError(opened.Result());
    if (opened.Result() != XP_OK)
        return XpSharedPtr<XpTiffTagManager>();
    return ReadTags(opened.File(), 0);
}

// SeekToTiffHeader puts the stream on the TIFF header and the tag tree is loaded from there. Each
// way out sets the last error, and success overwrites an older failure with XP_OK.
XpSharedPtr<XpTiffTagManager> XpImageIo::ReadTags(XpAbstractFile* file, int64_t offset)
{
    const XpResult found = SeekToTiffHeader(file, offset);
    if (found != XP_OK) {
        SetLastError(found);
        return XpSharedPtr<XpTiffTagManager>();
    }
    XpTiffTagManager* manager = new (std::nothrow) XpTiffTagManager();
    if (!manager) {
        SetLastError(XP_E_OUT_OF_MEMORY);
        return XpSharedPtr<XpTiffTagManager>();
    }
    // The shared pointer takes the manager before Load runs, so the early return after a failed
    // load frees it.
    XpSharedPtr<XpTiffTagManager> tags(manager);
    // Load gets no offset and depends on the position that SeekToTiffHeader left; nothing may move
    // the stream between the two calls.
    if (!tags->Load(file, GetMakerNoteMode())) {
        SetLastError(XP_E_BAD_FORMAT);
        return XpSharedPtr<XpTiffTagManager>();
    }
    SetLastError(XP_OK);
    return tags;
}

XpResult XpImageIo::SetOrientation(XpAbstractFile* file, int64_t offset, int rotation)
{
    const XpResult found = SeekToTiffHeader(file, offset);
    if (found != XP_OK)
        return found;
    // The header position is kept before the rotation moves the stream, because the date stamp
    // needs the same starting point.
    const int64_t header = file->Tell();
    const XpResult rotated = RotateOrientationInFile(file, header, rotation, false);
    // The answer is the rotation's; a stamp that fails leaves the old one.
    XpIgnoreResult(StampDateTimeNow(rotated, file, header));
    return rotated;
}

XpResult XpImageIo::SetDateTime(XpAbstractFile* file, int64_t offset, XpDateTime date, bool alsoFileTime)
{
    const XpResult found = SeekToTiffHeader(file, offset);
    if (found != XP_OK)
        return found;
    return WriteDateTimeInFile(file, file->Tell(), date, alsoFileTime);
}

XpResult XpImageIo::SetDateTimeOriginal(XpAbstractFile* file, int64_t offset, XpDateTime date)
{
    const XpResult found = SeekToTiffHeader(file, offset);
    if (found != XP_OK)
        return found;
    const int64_t header = file->Tell();
    const XpResult written = WriteExifDateTimeOriginal(file, header, date);
    // The answer is the date's write; a stamp that fails leaves the old one.
    XpIgnoreResult(StampDateTimeNow(written, file, header));
    return written;
}

// Takes the result of the edit before it: after a failed edit the dates stay as they were and that
// failure is handed back.
XpResult XpImageIo::StampDateTimeNow(XpResult previous, XpAbstractFile* file, int64_t headerPosition)
{
    if (previous != XP_OK)
        return previous;
    return WriteDateTimeInFile(file, headerPosition, XpDateTime::GetCurrentTime(), true);
}

namespace {

// One path serves both directions: value is filled when write is false and is the source when
// write is true.
[[nodiscard]] XpResult AccessMakerNoteValue(XpImageIo* reader, const XpString& path, bool write, uint32_t& value)
{
    // A missing file is not made by a write that must fail on it.
    XpImageFile opened(path, write ? XP_FILE_READ_WRITE : XP_FILE_READ);
    if (opened.Result() != XP_OK)
        return opened.Result();
    XpFile* file = opened.File();
    XpResult result = reader->SeekToTiffHeader(file, 0);
    if (result == XP_OK)
        result = AccessMakerNoteTag8194(file, file->Tell(), write, value);
    return result;
}

} // namespace

// The caller's value is changed only on success, and a null pointer is accepted when just the
// result matters.
XpResult XpImageIo::ReadMakerNoteValue(const XpString& path, int* value)
{
    uint32_t read = 0;
    const XpResult result = AccessMakerNoteValue(this, path, false, read);
    if (result == XP_OK && value)
        *value = static_cast<int>(read);
    return result;
}

// The value travels as its 32-bit pattern: -1 is passed on as 0xFFFFFFFF, which ReadMakerNoteValue
// casts back to -1.
XpResult XpImageIo::WriteMakerNoteValue(const XpString& path, int value)
{
    uint32_t written = static_cast<uint32_t>(value);
    return AccessMakerNoteValue(this, path, true, written);
}

// Accepts the LONG type alone; a SHORT entry, an empty one or a null directory gives XP_E_MISSING
// and leaves out untouched. Values above 0x7FFFFFFF come out negative.
XpResult GetIfdLong(XpTiffTagIFD* ifd, int tag, int* out, bool recursive)
{
    const XpTiffTagDataBase* entry = ifd ? ifd->FindTag(static_cast<uint16_t>(tag), recursive) : nullptr;
    if (!entry || entry->GetType() != XpTiffTagTypeLong::kType || entry->GetCount() == 0)
        return XP_E_MISSING;
    *out = static_cast<int>(static_cast<const uint32_t*>(entry->GetData())[0]);
    return XP_OK;
}

// For tags that TIFF lets a writer store in either width, such as the image dimensions. The first
// element is read.
XpResult GetIfdShortOrLong(XpTiffTagIFD* ifd, int tag, int* out, bool recursive)
{
    const XpTiffTagDataBase* entry = ifd ? ifd->FindTag(static_cast<uint16_t>(tag), recursive) : nullptr;
    if (!entry || entry->GetCount() == 0)
        return XP_E_MISSING;
    // The type decides how wide the read is: taking a LONG from a single SHORT would run past its
    // two bytes.
    if (entry->GetType() == XpTiffTagTypeShort::kType) {
        *out = static_cast<const uint16_t*>(entry->GetData())[0];
        return XP_OK;
    }
    if (entry->GetType() == XpTiffTagTypeLong::kType) {
        *out = static_cast<int>(static_cast<const uint32_t*>(entry->GetData())[0]);
        return XP_OK;
    }
    return XP_E_MISSING;
}
