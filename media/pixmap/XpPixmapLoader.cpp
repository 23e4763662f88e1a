/*
 * Turns an uncompressed bitmap, from memory, a mapped file or a numbered resource file, into a
 * newly created top-down pixel map. The resource form builds a path for the file form, which maps
 * the file and passes the view to the DIB parser. The parser checks the header fields and the
 * extent of the rows against the given size before it allocates or copies anything.
 */
#include "media/pixmap/XpPixmapLoader.h"

#include "platform/files/XpMemoryMappedFile.h"
#include "platform/paths/XpPath.h"

#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kBitfieldMasksSize = 12;

uint16_t ReadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t ReadU32(const uint8_t* p)
{
    // Each byte is widened to unsigned first, because a byte of 0x80 or more shifted left by 24
    // does not fit an int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::unique_ptr<XpPixmapBase> NewPixmapForBitCount(uint16_t bitCount)
{
    if (bitCount == 24)
        return std::make_unique<XpPixmapBGR24>();
    if (bitCount == 32)
        return std::make_unique<XpPixmapBGRA32>();
    return nullptr;
}

} // namespace

XpPixmapBase* PixmapFromDIB(const void* data, uint32_t size)
{
    if (!data || size < kInfoHeaderSize)
        return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint64_t header = ReadU16(bytes) == 0x4D42 ? kFileHeaderSize : 0;
    // With a file header in front, 54 bytes are needed before the fields below may be read.
    if (header + kInfoHeaderSize > size)
        return nullptr;
    const uint8_t* info = bytes + header;
    const uint32_t biSize = ReadU32(info);
    const auto biWidth = int32_t(ReadU32(info + 4));
    const auto biHeight = int32_t(ReadU32(info + 8));
    const uint16_t biBitCount = ReadU16(info + 14);
    const uint32_t biCompression = ReadU32(info + 16);
    // Top-down bitmaps (negative height) are refused.
    if (biSize < kInfoHeaderSize || biWidth <= 0 || biHeight <= 0 || biBitCount == 0)
        return nullptr;

    const uint64_t stride = (uint64_t(biBitCount) * uint64_t(biWidth) + 31) / 32 * 4;
    // The rows follow the header, whose own size counts (version 4 and 5
    // headers are longer); a 40-byte header with bit-field compression is
    // followed by its three colour masks.
    uint64_t rows = header + biSize;
    if (biCompression == XP_BI_BITFIELDS && biSize == kInfoHeaderSize)
        rows += kBitfieldMasksSize;
    // Testing rows first keeps the unsigned subtraction from wrapping. A 2 x 2 bitmap of 24 bits
    // behind a file header has rows = 54 and stride 8, so size must be at least 70. For 24 and 32
    // bits the product fits 64 bits; other depths are refused just below.
    if (rows > size || stride * uint64_t(biHeight) > size - rows)
        return nullptr;

    std::unique_ptr<XpPixmapBase> pixmap = NewPixmapForBitCount(biBitCount);
    // Create applies the pixel budget, so a header within the data can still be refused here.
    if (!pixmap || pixmap->Create(biWidth, biHeight) != XP_OK)
        return nullptr;
    // Both strides follow the same formula.
    for (int32_t i = 0; i < biHeight; ++i)
        std::memcpy(pixmap->Row(biHeight - 1 - i), bytes + rows + uint64_t(i) * stride, size_t(stride));
    return pixmap.release();
}

XpPixmapBase* PixmapFromBitmapFile(const XpString& path)
{
    XpMemoryMappedFile file;
    if (file.Open(path, 0, 0, 0, 0, 0) != XP_OK)
        return nullptr;
    XpMemoryMappedFile::View view = XpMemoryMappedFile::CreateView(0, 0, nullptr, 0, 0);
    if (file.MapView(view) != XP_OK)
        return nullptr;
    // The rows are copied into the pixel map's own block, so it does not depend on the view once
    // the file is closed.
    XpPixmapBase* pixmap =
        PixmapFromDIB(XpMemoryMappedFile::GetViewData(view), XpMemoryMappedFile::GetViewSize(view));
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(file.Close());
    return pixmap;
}

XpPixmapBase* PixmapFromBitmapResource(const XpString& resourceFolder, int id)
{
    XpString name;
    name.Format(L"bmp%d.bmp", id);
    return PixmapFromBitmapFile(JoinPath(resourceFolder, name));
}
