#pragma once
// Pixel maps: one pixel block described by up to four planes.  Rows are
// top-down; a BGR pixel is the bytes blue, green, red.  The "DIB section"
// allocators keep their pixels in plain memory here and hand out that block
// as their bitmap handle, so the drawing layer can wrap it without a copy.

#include "platform/base/XpResult.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

// Channel masks of the planes.
enum : int {
    XP_CHANNEL_B = 1,
    XP_CHANNEL_G = 2,
    XP_CHANNEL_R = 4,
    XP_CHANNEL_A = 8,
    XP_CHANNEL_Y = 16,
    XP_CHANNEL_CB = 32,
    XP_CHANNEL_CR = 64,
};

// Every picture the system allocates stays inside this budget, whatever a
// file or a peer claims: width and height 1..65535, at most 2^28 pixels.
inline constexpr int64_t XP_MAX_PIXMAP_SIDE = 65535;
inline constexpr int64_t XP_MAX_PIXMAP_PIXELS = int64_t(1) << 28;
bool XpIsPixmapSizeAllowed(int64_t width, int64_t height);

// The 40-byte header of a device-independent bitmap (little-endian on disk;
// here a plain host structure).
struct XpBitmapInfoHeader
{
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

inline constexpr uint32_t XP_BI_RGB = 0;
inline constexpr uint32_t XP_BI_BITFIELDS = 3;

// Opaque handle of a pixel block that may be drawn without copying.
using XpBitmapHandle = void*;

// ---------------------------------------------------------------------------
// Pixel types

template <typename T> struct XpPixelBGR
{
    static constexpr int kBytes = 3, kChannels = 3, kMask = 7;
};
template <typename T> struct XpPixelBGRA
{
    static constexpr int kBytes = 4, kChannels = 4, kMask = 15;
};
template <typename T> struct XpPixelYCbCr
{
    static constexpr int kBytes = 3, kChannels = 3, kMask = 112;
};
template <typename T> struct XpPixelY
{
    static constexpr int kBytes = 1, kChannels = 1, kMask = 16;
};
template <typename T> struct XpPixelCb
{
    static constexpr int kBytes = 1, kChannels = 1, kMask = 32;
};
template <typename T> struct XpPixelCr
{
    static constexpr int kBytes = 1, kChannels = 1, kMask = 64;
};
// An empty plane in a position the instance does not need.
template <typename T> struct XpPixelNull
{
    static constexpr int kBytes = 0, kChannels = 1, kMask = 0;
};

template <typename Pixel, int RowAlign, int HDiv, int VDiv>
struct XpPlaneDesc
{
    using PixelType = Pixel;
    static constexpr int kRowAlign = RowAlign;
    static constexpr int kHDiv = HDiv;
    static constexpr int kVDiv = VDiv;
    static constexpr bool kIsNull = Pixel::kBytes == 0;
};

// ---------------------------------------------------------------------------
// Planes

class XpPlaneBase
{
public:
    virtual int BitsPerPixel() const = 0;
    virtual int BitsPerChannel() const = 0;
    virtual int ChannelCount() const = 0;
    virtual int Stride() const { return m_stride; }
    virtual int ChannelMask() const = 0;
    virtual ~XpPlaneBase() = default;

    uint8_t* Data() const { return m_data; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    uint8_t* Row(int y) const { return m_data + ptrdiff_t(y) * m_stride; }

protected:
    XpPlaneBase(uint8_t* data, int width, int height, int stride)
        : m_data(data), m_width(width), m_height(height), m_stride(stride)
    {
    }

    uint8_t* m_data;
    int32_t m_width;
    int32_t m_height;
    int32_t m_stride;
};

template <typename Desc>
class XpPlane final : public XpPlaneBase
{
    using Pixel = typename Desc::PixelType;

public:
    XpPlane(uint8_t* data, int width, int height, int stride) : XpPlaneBase(data, width, height, stride) {}

    int BitsPerPixel() const override { return Desc::kIsNull ? 8 : Pixel::kBytes * 8; }
    int BitsPerChannel() const override { return 8; }
    int ChannelCount() const override { return Pixel::kChannels; }
    int ChannelMask() const override { return Pixel::kMask; }
};

// ---------------------------------------------------------------------------
// Allocators

class XpBitmapAllocator
{
public:
    XpBitmapAllocator(int bitCount, int useHandle);
    virtual ~XpBitmapAllocator();
    XpBitmapAllocator(const XpBitmapAllocator&) = delete;
    XpBitmapAllocator& operator=(const XpBitmapAllocator&) = delete;

    // Zero-filled block of the header's image size; null on failure.
    uint8_t* Allocate(int width, int height);
    void Free();
    XpBitmapHandle GetBitmapHandle() const { return m_handle; }
    const XpBitmapInfoHeader* GetBitmapInfo() const { return m_header.get(); }
    void SetUseHandle(bool useHandle) { m_useHandle = useHandle ? 1 : 0; }

private:
    XpBitmapHandle m_handle = nullptr;
    std::unique_ptr<XpBitmapInfoHeader> m_header;
    uint8_t* m_bits = nullptr;
    int32_t m_useHandle;
};

class XpBitmapAllocator24 : public XpBitmapAllocator
{
public:
    XpBitmapAllocator24() : XpBitmapAllocator(24, 1) {}
};

class XpBitmapAllocator24NoHandle : public XpBitmapAllocator
{
public:
    XpBitmapAllocator24NoHandle() : XpBitmapAllocator(24, 0) {}
};

class XpBitmapAllocator32 : public XpBitmapAllocator
{
public:
    XpBitmapAllocator32() : XpBitmapAllocator(32, 1) {}
};

class XpBitmapAllocator32NoHandle : public XpBitmapAllocator
{
public:
    XpBitmapAllocator32NoHandle() : XpBitmapAllocator(32, 0) {}
};

// Plain zero-filled heap memory, no handle, no header.
class XpDefaultAllocator
{
public:
    XpDefaultAllocator() = default;
    ~XpDefaultAllocator() { Free(); }
    XpDefaultAllocator(const XpDefaultAllocator&) = delete;
    XpDefaultAllocator& operator=(const XpDefaultAllocator&) = delete;

    uint8_t* Allocate(size_t bytes);
    void Free();
    XpBitmapHandle GetBitmapHandle() const { return nullptr; }
    const XpBitmapInfoHeader* GetBitmapInfo() const { return nullptr; }

private:
    uint8_t* m_bits = nullptr;
};

// ---------------------------------------------------------------------------
// Pixel maps

class XpPixmapBase
{
public:
    virtual ~XpPixmapBase() = default;
    // Releases first; 0x8401 (and an empty pixel map) when the size is
    // outside the pixel budget or the memory cannot be obtained.
    [[nodiscard]] virtual XpResult Create(int width, int height) = 0;
    virtual void Release() = 0;
    // A new pixel map of the same kind with the same pixels; the caller owns
    // it; null when it cannot be created.
    virtual XpPixmapBase* Clone() const = 0;
    virtual int PlaneCount() const = 0;
    virtual XpPlaneBase* GetPlane(int index) const = 0;
    virtual int PlaneBitsPerPixel(int index) const = 0;
    virtual int PlaneBitsPerChannel(int index) const = 0;
    virtual int PlaneChannelCount(int index) const = 0;
    virtual int PlaneChannelMask(int index) const = 0;
    virtual XpBitmapHandle GetBitmapHandle() const = 0;
    virtual const XpBitmapInfoHeader* GetBitmapInfo() const = 0;

    uint8_t* Pixels() const { return m_pixels; }
    uint32_t ByteSize() const { return m_size; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool IsEmpty() const { return m_pixels == nullptr; }
    // Row stride of plane 0; 0 while empty.
    int Stride() const;
    uint8_t* Row(int y) const { return m_pixels + ptrdiff_t(y) * Stride(); }

protected:
    XpPixmapBase() = default;
    XpPixmapBase(const XpPixmapBase&) = delete;
    XpPixmapBase& operator=(const XpPixmapBase&) = delete;

    uint8_t* m_pixels = nullptr;
    uint32_t m_size = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

template <typename Alloc, typename P0, typename P1, typename P2, typename P3>
struct XpPixmapDesc
{
    using Allocator = Alloc;
    using Plane0 = P0;
    using Plane1 = P1;
    using Plane2 = P2;
    using Plane3 = P3;
};

namespace XpPixmapDetail {

struct PlaneLayout
{
    int64_t width = 0;
    int64_t height = 0;
    int64_t stride = 0;
    int64_t bytes = 0;
};

template <typename PD>
PlaneLayout LayoutOf(int64_t width, int64_t height)
{
    if constexpr (PD::kIsNull) {
        return {};
    } else {
        PlaneLayout l;
        l.width = width / PD::kHDiv;
        l.height = height / PD::kVDiv;
        const int64_t raw = l.width * PD::PixelType::kBytes;
        l.stride = (raw + PD::kRowAlign - 1) / PD::kRowAlign * PD::kRowAlign;
        l.bytes = l.stride * l.height;
        return l;
    }
}

template <typename A> constexpr bool kIsBitmapAllocator = std::is_base_of_v<XpBitmapAllocator, A>;

} // namespace XpPixmapDetail

template <typename Desc>
class XpPixmap final : public XpPixmapBase
{
    using Alloc = typename Desc::Allocator;

public:
    XpPixmap() = default;
    ~XpPixmap() override { Release(); }

    [[nodiscard]] XpResult Create(int width, int height) override
    {
        Release();
        if (!XpIsPixmapSizeAllowed(width, height))
            return XP_E_OUT_OF_MEMORY;
        using namespace XpPixmapDetail;
        const PlaneLayout l[4] = {LayoutOf<typename Desc::Plane0>(width, height),
                                  LayoutOf<typename Desc::Plane1>(width, height),
                                  LayoutOf<typename Desc::Plane2>(width, height),
                                  LayoutOf<typename Desc::Plane3>(width, height)};
        const int64_t total = l[0].bytes + l[1].bytes + l[2].bytes + l[3].bytes;
        uint8_t* bits = nullptr;
        if constexpr (kIsBitmapAllocator<Alloc>)
            bits = m_allocator.Allocate(width, height);
        else
            bits = m_allocator.Allocate(size_t(total));
        if (!bits)
            return XP_E_OUT_OF_MEMORY;
        m_pixels = bits;
        m_size = uint32_t(total);
        m_width = width;
        m_height = height;
        int64_t offset = 0;
        m_planes[0] = MakePlane<typename Desc::Plane0>(l[0], offset);
        m_planes[1] = MakePlane<typename Desc::Plane1>(l[1], offset);
        m_planes[2] = MakePlane<typename Desc::Plane2>(l[2], offset);
        m_planes[3] = MakePlane<typename Desc::Plane3>(l[3], offset);
        return XP_OK;
    }

    void Release() override
    {
        m_allocator.Free();
        for (auto& plane : m_planes)
            plane.reset();
        m_pixels = nullptr;
        m_size = 0;
        m_width = 0;
        m_height = 0;
    }

    XpPixmap* Clone() const override
    {
        auto copy = std::make_unique<XpPixmap>();
        if (copy->Create(m_width, m_height) != XP_OK)
            return nullptr;
        std::copy(m_pixels, m_pixels + m_size, copy->m_pixels);
        return copy.release();
    }

    int PlaneCount() const override
    {
        return int(!Desc::Plane0::kIsNull) + int(!Desc::Plane1::kIsNull) + int(!Desc::Plane2::kIsNull) +
               int(!Desc::Plane3::kIsNull);
    }

    XpPlaneBase* GetPlane(int index) const override
    {
        return index >= 0 && index < 4 ? m_planes[index].get() : nullptr;
    }
    int PlaneBitsPerPixel(int index) const override { return Answer(index, &XpPlaneBase::BitsPerPixel); }
    int PlaneBitsPerChannel(int index) const override { return Answer(index, &XpPlaneBase::BitsPerChannel); }
    int PlaneChannelCount(int index) const override { return Answer(index, &XpPlaneBase::ChannelCount); }
    int PlaneChannelMask(int index) const override { return Answer(index, &XpPlaneBase::ChannelMask); }
    XpBitmapHandle GetBitmapHandle() const override { return m_allocator.GetBitmapHandle(); }
    const XpBitmapInfoHeader* GetBitmapInfo() const override { return m_allocator.GetBitmapInfo(); }

private:
    template <typename PD>
    std::unique_ptr<XpPlaneBase> MakePlane(const XpPixmapDetail::PlaneLayout& l, int64_t& offset)
    {
        auto plane =
            std::make_unique<XpPlane<PD>>(m_pixels + offset, int(l.width), int(l.height), int(l.stride));
        offset += l.bytes;
        return plane;
    }

    // The constant answers of a plane do not depend on its size, so they are
    // given for an empty pixel map too.
    int Answer(int index, int (XpPlaneBase::*what)() const) const
    {
        static const XpPlane<typename Desc::Plane0> p0(nullptr, 0, 0, 0);
        static const XpPlane<typename Desc::Plane1> p1(nullptr, 0, 0, 0);
        static const XpPlane<typename Desc::Plane2> p2(nullptr, 0, 0, 0);
        static const XpPlane<typename Desc::Plane3> p3(nullptr, 0, 0, 0);
        static const XpPlaneBase* const planes[4] = {&p0, &p1, &p2, &p3};
        return index >= 0 && index < 4 ? (planes[index]->*what)() : 0;
    }

    Alloc m_allocator;
    std::unique_ptr<XpPlaneBase> m_planes[4];
};

using XpPlaneNull4 = XpPlaneDesc<XpPixelNull<unsigned char>, 4, 32, 32>;
using XpPlaneNull1 = XpPlaneDesc<XpPixelNull<unsigned char>, 1, 32, 32>;
using XpPlaneBGR = XpPlaneDesc<XpPixelBGR<unsigned char>, 4, 1, 1>;
using XpPlaneBGRA = XpPlaneDesc<XpPixelBGRA<unsigned char>, 4, 1, 1>;
using XpPlaneYCbCr = XpPlaneDesc<XpPixelYCbCr<unsigned char>, 1, 1, 1>;
using XpPlaneY = XpPlaneDesc<XpPixelY<unsigned char>, 1, 1, 1>;
using XpPlaneCb = XpPlaneDesc<XpPixelCb<unsigned char>, 1, 2, 2>;
using XpPlaneCr = XpPlaneDesc<XpPixelCr<unsigned char>, 1, 2, 2>;

// The five instances the system uses.
using XpPixmapBGR24NoHandle =
    XpPixmap<XpPixmapDesc<XpBitmapAllocator24NoHandle, XpPlaneBGR, XpPlaneNull4, XpPlaneNull4, XpPlaneNull4>>;
using XpPixmapBGR24 =
    XpPixmap<XpPixmapDesc<XpBitmapAllocator24, XpPlaneBGR, XpPlaneNull4, XpPlaneNull4, XpPlaneNull4>>;
using XpPixmapBGRA32 =
    XpPixmap<XpPixmapDesc<XpBitmapAllocator32, XpPlaneBGRA, XpPlaneNull4, XpPlaneNull4, XpPlaneNull4>>;
using XpPixmapYCbCr =
    XpPixmap<XpPixmapDesc<XpDefaultAllocator, XpPlaneYCbCr, XpPlaneNull1, XpPlaneNull1, XpPlaneNull1>>;
using XpPixmapYCbCr420 =
    XpPixmap<XpPixmapDesc<XpDefaultAllocator, XpPlaneY, XpPlaneCb, XpPlaneCr, XpPlaneNull1>>;

// True for a pixel map whose plane 0 holds 24-bit B, G, R pixels.
bool XpIsBGR24(const XpPixmapBase& pixmap);
// True for a pixel map whose plane 0 holds 32-bit B, G, R, A pixels.
bool XpIsBGRA32(const XpPixmapBase& pixmap);

// Writes blue, green, red into every pixel of plane 0 of a BGR pixel map.
void FillPixmapColor(XpPixmapBase* pixmap, uint8_t red, uint8_t green, uint8_t blue);
