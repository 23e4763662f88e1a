/*
 * Reads files made of an 8-byte header followed by a chain of named blocks. FindMrwBlock walks the
 * chain: "PRD" supplies the picture size, and "TTW" holds a TIFF structure whose maker note leads
 * to the JPEG preview. ReadPreviewBytes fetches that preview for both ReadPreview and
 * GetPreviewSize, and ReadThumbnail builds on ReadPreview. The stream position carries results
 * between the helpers, so a block's data must be read, or its position noted, before anything else
 * moves the stream. Each search seeks back to the header first, so searches may run in any order.
 */
#include "media/imageio/XpImageIoMRW.h"

#include "media/imageio/XpImageIoJpeg.h"
#include "media/imageio/XpRawPreview.h"
#include "media/resize/XpResize.h"
#include "media/transform/XpPixelTransforms.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"

#include <cstring>
#include <memory>

namespace {

constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagPreviewOffset = 136;
constexpr uint16_t kTagPreviewLength = 137;
constexpr uint16_t kTagPreviewData = 2;
constexpr uint16_t kTagPreviewDataAlternative = 128;
constexpr uint64_t kPictureDataMinimum = 24;
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 120;

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would overflow
// an int. The bytes 00 00 01 00 give 256 in big-endian order and 65536 in little-endian order.
uint32_t Value32(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The bytes 0F 20 give 3872 in big-endian order.
uint16_t Value16(const uint8_t* p, bool bigEndian)
{
    return static_cast<uint16_t>(bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}

// A short read counts as a failure, so callers never go on to parse a partly filled buffer.
[[nodiscard]] XpResult ReadExact(XpAbstractFile* file, void* buffer, uint64_t size)
{
    uint64_t done = 0;
    const XpResult result = file->Read(buffer, size, &done);
    if (result != XP_OK)
        return result;
    return done == size ? XP_OK : XP_E_END_OF_DATA;
}

// Finds the block named 0x00 and `name`; the stream then stands at its
// data.  Sizes are unsigned 32-bit numbers: every step moves forward.
[[nodiscard]] XpResult FindMrwBlock(XpAbstractFile* file, int64_t offset, const char name[3], uint64_t* blockSize,
                                    bool* bigEndian)
{
    int64_t length = 0;
    XpResult result = ReadMrwHeader(file, offset, &length, bigEndian);
    if (result != XP_OK)
        return result;
    // The header's length excludes its own 8 bytes. With offset 0 and length 1000 the chain runs
    // from 8 to 1008; a first block of size 24 has its data at 16 and the next block starts at 40.
    const int64_t end = offset + 8 + length;
    int64_t position = offset + 8;
    while (position < end) {
        uint8_t head[8];
        result = ReadExact(file, head, 8);
        if (result != XP_OK)
            return result;
        // Held in 64 bits so that adding a size near 4 GB to the position cannot wrap. A size of 0
        // still advances by the 8 bytes of the block header.
        const uint64_t size = Value32(head + 4, *bigEndian);
        position += 8;
        // Exactly three letters are compared, so the name needs no terminator.
        if (head[0] == 0 && std::memcmp(head + 1, name, 3) == 0) {
            *blockSize = size;
            // No seek is needed: reading the 8-byte block header has left the stream at the data.
            // The block's size is not checked against the file, so callers must handle a short
            // read.
            return XP_OK;
        }
        position += static_cast<int64_t>(size);
        // Skips the data of a block that did not match, so that the next read starts on a block
        // header.
        result = file->Seek(position, 0);
        if (result != XP_OK)
            return result;
    }
    return XP_E_MISSING;
}

// The maker note's preview: bytes at base + offset (tags 136 and 137),
// else the data of tag 2 or tag 128.
[[nodiscard]] XpResult TakePreviewBytes(XpAbstractFile* file, int64_t base, XpTiffTagIFD* makerNote, std::vector<uint8_t>* bytes)
{
    int offset = 0;
    int length = 0;
    // A missing tag leaves 0, which sends the search on to the data tags.
    XpIgnoreResult(GetIfdLong(makerNote, kTagPreviewOffset, &offset, false));
    XpIgnoreResult(GetIfdLong(makerNote, kTagPreviewLength, &length, false));
    // Both values are needed for a range. The offset counts from base, the start of the TIFF data,
    // not from the start of the file.
    if (offset != 0 && length != 0)
        return ReadBoundedBytes(file, base + static_cast<uint32_t>(offset), static_cast<uint32_t>(length), bytes);
    const XpTiffTagDataBase* entry = makerNote->FindTag(kTagPreviewData, false);
    // Tag 128 is tried only when tag 2 is absent. A tag 2 without data ends in XP_E_BAD_FORMAT.
    if (!entry)
        entry = makerNote->FindTag(kTagPreviewDataAlternative, false);
    if (!entry || !entry->GetData() || entry->GetDataSize() == 0)
        return XP_E_BAD_FORMAT;
    const auto* data = static_cast<const uint8_t*>(entry->GetData());
    // The bytes are copied because the entry belongs to the tag manager, which ReadPreviewBytes
    // destroys on return.
    bytes->assign(data, data + entry->GetDataSize());
    return XP_OK;
}

} // namespace

// On success the stream stands at the first block header, where FindMrwBlock starts its walk. The
// outputs are written only after the signature has been accepted.
XpResult ReadMrwHeader(XpAbstractFile* file, int64_t offset, int64_t* length, bool* bigEndian)
{
    XpResult result = file->Seek(offset, 0);
    if (result != XP_OK)
        return result;
    uint8_t head[8];
    result = ReadExact(file, head, 8);
    if (result != XP_OK)
        return result;
    // The fourth letter doubles as the byte order mark: 'M' means big-endian and 'I'
    // little-endian, for the length here and for the block sizes.
    if (head[0] != 0 || head[1] != 'M' || head[2] != 'R' || (head[3] != 'M' && head[3] != 'I'))
        return XP_E_BAD_FORMAT;
    *bigEndian = head[3] == 'M';
    *length = Value32(head + 4, *bigEndian);
    return XP_OK;
}

// Height is the 16-bit number at byte 12 of the block and width the one at byte 14, both in the
// header's byte order.
XpResult GetMrwImageSize(XpAbstractFile* file, int64_t offset, XpSize* size)
{
    uint64_t blockSize = 0;
    bool bigEndian = false;
    XpResult result = FindMrwBlock(file, offset, "PRD", &blockSize, &bigEndian);
    if (result != XP_OK)
        return result;
    // A smaller block would let the 24-byte read run on into the block that follows.
    if (blockSize < kPictureDataMinimum)
        return XP_E_BAD_FORMAT;
    uint8_t data[kPictureDataMinimum];
    result = ReadExact(file, data, sizeof data);
    if (result != XP_OK)
        return result;
    *size = XpSize(Value16(data + 14, bigEndian), Value16(data + 12, bigEndian));
    return XP_OK;
}

// The caller owns the returned pixmap and must look at the result as well as the pointer. The
// patch goes into a copy because the input is const.
XpImagePixmap* DecodeJpegBuffer(uint64_t size, XpResult* result, const uint8_t* bytes)
{
    // The stored preview does not begin with a valid start-of-image byte.
    std::vector<uint8_t> copy(bytes, bytes + size);
    // An empty buffer has no first byte to set; it goes to the JPEG reader as it is.
    if (!copy.empty())
        copy[0] = 0xFF;
    // The copy is declared before the stream and so outlives it.
    XpMemoryFile stream(copy.data(), copy.size(), false);
    XpImageIoJpeg jpeg;
    XpImagePixmap* picture = jpeg.ReadImage(&stream, 0, 1, nullptr, true, true);
    *result = jpeg.GetLastError();
    return picture;
}

// Applies the same first-byte patch as DecodeJpegBuffer, but asks the JPEG reader only for the
// size.
XpResult GetJpegBufferSize(uint64_t size, const uint8_t* bytes, XpSize* out)
{
    std::vector<uint8_t> copy(bytes, bytes + size);
    if (!copy.empty())
        copy[0] = 0xFF;
    XpMemoryFile stream(copy.data(), copy.size(), false);
    XpImageIoJpeg jpeg;
    return jpeg.GetRawImageSize(&stream, 0, out);
}

XpImageIoMRW::~XpImageIoMRW() = default;

// The value does not depend on the path. ReadPreviewBytes does not use it: it loads its own tags
// with 0, because it needs the maker note as a directory.
int XpImageIoMRW::GetMakerNoteMode()
{
    return 1;
}

XpResult XpImageIoMRW::SeekToTiffHeader(XpAbstractFile* file, int64_t offset)
{
    uint64_t blockSize = 0;
    bool bigEndian = false;
    // The block size is discarded; what callers use is the stream position at the start of the
    // TIFF data.
    return FindMrwBlock(file, offset, "TTW", &blockSize, &bigEndian);
}

XpResult XpImageIoMRW::QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw)
{
    const XpResult result = GetMrwImageSize(file, offset, size);
    // A raw request ends here, before the tags are parsed, as orientation plays no part in it.
    if (result != XP_OK || raw)
        return result;
    const XpSharedPtr<XpTiffTagManager> tags = ReadTags(file, offset);
    // Missing tags count as orientation 0, so the size is still returned, unswapped, rather than
    // failing the call.
    const uint16_t orientation = tags && tags->GetIFD(0) ? tags->GetIFD(0)->GetShort(kTagOrientation, false, 0) : 0;
    if (orientation >= 5 && orientation <= 8)
        *size = XpSize(size->height, size->width);
    return XP_OK;
}

// Orientation and colour space are set before the maker note is looked up, so they may be filled
// in even when the call fails.
XpResult XpImageIoMRW::ReadPreviewBytes(XpAbstractFile* file, int64_t offset, uint16_t* orientation,
                                        bool* adobeRgb, std::vector<uint8_t>* bytes)
{
    const XpResult found = SeekToTiffHeader(file, offset);
    if (found != XP_OK)
        return found;
    // Taken before the tags are loaded, because parsing moves the stream and the preview offset
    // counts from this point.
    const int64_t base = file->Tell();
    // The maker note is a directory here only when it has the maker's header.
    XpTiffTagManager tags;
    if (!tags.Load(file, 0) || !tags.GetIFD(0))
        return XP_E_BAD_FORMAT;
    *adobeRgb = tags.IsAdobeRGB();
    *orientation = tags.GetIFD(0)->GetShort(kTagOrientation, false, 0);
    XpTiffTagIFD* makerNote = tags.GetMakerNoteIFD();
    if (!makerNote)
        return XP_E_BAD_FORMAT;
    return TakePreviewBytes(file, base, makerNote, bytes);
}

XpImagePixmap* XpImageIoMRW::ReadPreview(XpAbstractFile* file, int64_t offset, uint16_t* orientation,
                                         bool convertToSrgb)
{
    *orientation = 0;
    bool adobeRgb = false;
    std::vector<uint8_t> bytes;
    const XpResult taken = ReadPreviewBytes(file, offset, orientation, &adobeRgb, &bytes);
    SetLastError(taken);
    if (taken != XP_OK)
        return nullptr;
    XpResult decoded = XP_OK;
    std::unique_ptr<XpImagePixmap> preview(DecodeJpegBuffer(bytes.size(), &decoded, bytes.data()));
    SetLastError(decoded);
    if (decoded != XP_OK || !preview)
        return nullptr;
    // Done before the size lookup, so that a preview returned uncut is converted as well.
    if (convertToSrgb && adobeRgb)
        ConvertAdobeRgbToSrgb(preview.get());
    // Without the picture's size there is no aspect to cut to.
    XpSize picture;
    // A failed size lookup is not recorded as the last error; the uncut preview is a valid answer.
    if (GetMrwImageSize(file, offset, &picture) != XP_OK || picture.width == 0 || picture.height == 0)
        return preview.release();
    const XpResult cut = CutPreviewToAspect(preview.get(), picture.width, picture.height);
    SetLastError(cut);
    return cut == XP_OK ? preview.release() : nullptr;
}

XpImagePixmap* XpImageIoMRW::ReadThumbnail(XpAbstractFile* file, int64_t offset)
{
    uint16_t orientation = 0;
    std::unique_ptr<XpImagePixmap> preview(ReadPreview(file, offset, &orientation, true));
    if (!preview)
        return nullptr;
    // One side over the limit is enough to resize: 640 x 480 becomes 160 x 120, while a preview
    // within both limits keeps its size.
    if (preview->Width() > kThumbnailWidth || preview->Height() > kThumbnailHeight) {
        const XpResult resized = ResizePixmapBGR24(preview.get(), kThumbnailWidth, kThumbnailHeight);
        SetLastError(resized);
        if (resized != XP_OK)
            return nullptr;
    }
    // Ownership passes to OrientPreview, which applies the orientation after the resize.
    return OrientPreview(*this, preview.release(), orientation, true);
}

XpResult XpImageIoMRW::GetPreviewSize(const XpString& path, XpSize* size)
{
    XpFile file;
    XpResult result = file.Open(path, XP_FILE_READ);
    if (result != XP_OK)
        return result;
    uint16_t orientation = 0;
    bool adobeRgb = false;
    std::vector<uint8_t> bytes;
    result = ReadPreviewBytes(&file, 0, &orientation, &adobeRgb, &bytes);
    // Failures after the open are carried in result instead of returned at once, so that each of
    // them still reaches the Close below.
    if (result == XP_OK)
        result = GetJpegBufferSize(bytes.size(), bytes.data(), size);
    // The swap waits for success, since size holds no new value otherwise.
    if (result == XP_OK && orientation >= 5 && orientation <= 8)
        *size = XpSize(size->height, size->width);
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(file.Close());
    return result;
}
