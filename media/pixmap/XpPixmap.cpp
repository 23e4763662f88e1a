/*
 * Bounds picture sizes, hands out zero-filled pixel memory and recognises or fills BGR pixel maps.
 * A pixel map's Create asks its allocator for one block and lays its planes over it. The allocator
 * owns that block until Free, the next Allocate or its own destruction, so pointers and handles
 * taken earlier are stale after that.
 */
#include "media/pixmap/XpPixmap.h"

#include <cstdlib>
#include <cstring>

bool XpIsPixmapSizeAllowed(int64_t width, int64_t height)
{
    if (width < 1 || height < 1)
        return false;
    if (width > XP_MAX_PIXMAP_SIDE || height > XP_MAX_PIXMAP_SIDE)
        return false;
    // Both sides are at most 65535 here, so the product cannot overflow; 16384 x 16384 is exactly
    // 2^28 and passes.
    return width * height <= XP_MAX_PIXMAP_PIXELS;
}

XpBitmapAllocator::XpBitmapAllocator(int bitCount, int useHandle)
    : m_header(std::make_unique<XpBitmapInfoHeader>()), m_useHandle(useHandle)
{
    m_header->biSize = 40;
    m_header->biPlanes = 1;
    m_header->biBitCount = uint16_t(bitCount);
    m_header->biCompression = XP_BI_RGB;
}

XpBitmapAllocator::~XpBitmapAllocator()
{
    Free();
}

uint8_t* XpBitmapAllocator::Allocate(int width, int height)
{
    Free();
    if (!XpIsPixmapSizeAllowed(width, height))
        return nullptr;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits give (120 + 31) / 32 * 4 = 16. This must
    // equal the stride the pixel map computes for plane 0.
    const int64_t stride = (int64_t(m_header->biBitCount) * width + 31) / 32 * 4;
    const int64_t bytes = stride * height;
    m_header->biWidth = width;
    m_header->biHeight = -height; // top-down
    m_header->biSizeImage = uint32_t(bytes);
    // Zero-filled like a fresh DIB section, so untouched padding is stable.
    m_bits = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
    if (m_bits && m_useHandle == 1)
        m_handle = m_bits;
    return m_bits;
}

void XpBitmapAllocator::Free()
{
    std::free(m_bits);
    m_bits = nullptr;
    m_handle = nullptr;
}

uint8_t* XpDefaultAllocator::Allocate(size_t bytes)
{
    Free();
    // calloc may return null for 0 bytes, which the caller would take for a failure.
    m_bits = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    return m_bits;
}

void XpDefaultAllocator::Free()
{
    std::free(m_bits);
    m_bits = nullptr;
}

int XpPixmapBase::Stride() const
{
    const XpPlaneBase* plane = GetPlane(0);
    return plane ? plane->Stride() : 0;
}

bool XpIsBGR24(const XpPixmapBase& pixmap)
{
    return pixmap.PlaneChannelMask(0) == 7 && pixmap.PlaneBitsPerPixel(0) == 24;
}

bool XpIsBGRA32(const XpPixmapBase& pixmap)
{
    return pixmap.PlaneChannelMask(0) == 15 && pixmap.PlaneBitsPerPixel(0) == 32;
}

void FillPixmapColor(XpPixmapBase* pixmap, uint8_t red, uint8_t green, uint8_t blue)
{
    // The kind test also succeeds on an empty pixel map, whose plane 0 is null, so emptiness is
    // tested separately.
    if (!pixmap || pixmap->IsEmpty() || !XpIsBGR24(*pixmap))
        return;
    const XpPlaneBase* plane = pixmap->GetPlane(0);
    for (int y = 0; y < plane->Height(); ++y) {
        uint8_t* p = plane->Row(y);
        for (int x = 0; x < plane->Width(); ++x, p += 3) {
            p[0] = blue;
            p[1] = green;
            p[2] = red;
        }
    }
}
