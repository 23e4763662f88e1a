/*
 * Works on 3-byte interleaved pixels, converting to and from planar 4:2:0 only in the YCbCr
 * routines. Functions that return a new pixel map check the input, create the target under a
 * unique_ptr, fill it row by row and release it to the caller, so an early return frees what was
 * made. The in-place crop and sharpen build their result in a temporary map and copy it back.
 * Colour arithmetic is integer fixed point; the Adobe RGB conversion also reads shared lookup
 * tables that are built once and then only read.
 */
#include "media/transform/XpPixelTransforms.h"

#include "media/resize/XpRoundingModeScope.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using BgrPtr = std::unique_ptr<XpPixmapBGR24NoHandle>;

BgrPtr NewBgr(int width, int height)
{
    auto pm = std::make_unique<XpPixmapBGR24NoHandle>();
    if (pm->Create(width, height) != XP_OK)
        return nullptr;
    return pm;
}

bool IsUsableBgr(const XpPixmapBase& pm)
{
    return !pm.IsEmpty() && XpIsBGR24(pm);
}

// Pixel (x, y) of a BGR pixel map with the row stride taken from plane 0.
inline const uint8_t* PixelAt(const XpPixmapBase& pm, int x, int y)
{
    return pm.Row(y) + ptrdiff_t(x) * 3;
}

inline uint8_t* PixelAt(XpPixmapBase& pm, int x, int y)
{
    return pm.Row(y) + ptrdiff_t(x) * 3;
}

// The rectangle limited to the picture; false when nothing is left.
bool LimitRect(XpRect* r, int width, int height)
{
    r->left = std::max(r->left, 0);
    r->top = std::max(r->top, 0);
    r->right = std::min(r->right, width);
    r->bottom = std::min(r->bottom, height);
    return !r->IsEmpty();
}

// Does no clipping of its own: r must already lie inside src, and dst must hold at least r.Width()
// x r.Height() pixels. Row r.top of src becomes row 0 of dst.
void CopyRect(XpPixmapBase& dst, const XpPixmapBase& src, const XpRect& r, int bytesPerPixel)
{
    for (int y = r.bottom - 1; y >= r.top; --y)
        std::memcpy(dst.Row(y - r.top), src.Row(y) + ptrdiff_t(r.left) * bytesPerPixel,
                    size_t(r.Width()) * size_t(bytesPerPixel));
}

// Reduces a 16-bit intensity to 8 bits by dropping the low byte, after limiting results that fell
// below 0 or above 65535.
inline uint8_t HighByte(int v)
{
    if (v <= 0)
        return 0;
    if (v >= 65535)
        return 255;
    return uint8_t(v >> 8);
}

// The value rounded to nearest, its low 16 bits kept.
inline uint16_t TableEntry(double value)
{
    // std::lrint follows the current floating-point rounding mode, so the result is the nearest
    // integer only while the caller keeps that mode set.
    return uint16_t(std::lrint(value) & 0xFFFF);
}

// Built at the first use, by whichever thread comes first: a program that
// converts no colour space never pays for them.
const ColorLookupTables& BuildOnce()
{
    // Initialising a local static is thread-safe: other threads wait here until the tables are
    // complete. They take 512 KiB (4 x 65536 x 2 bytes), hence the heap rather than the stack.
    static const std::unique_ptr<ColorLookupTables> tables = [] {
        auto t = std::make_unique<ColorLookupTables>();
        BuildColorLookupTables(t.get());
        return t;
    }();
    return *tables;
}

} // namespace

void BuildColorLookupTables(ColorLookupTables* t)
{
    XpRoundingModeScope nearest(FE_TONEAREST);
    for (int i = 0; i < 65536; ++i) {
        // The factor is 1 / 65535, so x runs from 0 to 1.
        const double x = i * 1.5259021896696422e-05;
        // The two exponents are reciprocals (2.19921875 is 563/256), so one table undoes the other
        // up to rounding.
        t->AdobeRgbToLinear[i] = TableEntry(std::pow(x, 2.19921875) * 65535);
        t->LinearToAdobeRgb[i] = TableEntry(std::pow(x, 0.4547069271758437) * 65535);
        // The sRGB curve is linear near black and a power curve above. The limit 0.04045 x 65535
        // is about 2650.9, so 2650 is the last linear index; it gives 2650 / 12.92, rounded to
        // 205.
        t->SrgbToLinear[i] = i > 2650 ? TableEntry(std::pow((x + 0.055) * 0.9478672985781991, 2.4) * 65535)
                                      : TableEntry(i * 0.07739938080495357);
        // The inverse curve changes over at the matching point: 205 x 12.92 gives 2649, and from
        // 206 on the power branch applies.
        t->LinearToSrgb[i] = i > 205 ? TableEntry((std::pow(x, 0.4166666666666667) * 1.055 - 0.055) * 65535)
                                     : TableEntry(i * 12.92);
    }
}

const ColorLookupTables& GetColorLookupTables()
{
    return BuildOnce();
}

// ---------------------------------------------------------------------------
// Quarter turns

namespace {

// Where source pixel (x, y) of a w x h picture lands after a clockwise turn.
template <int Degrees> uint8_t* TurnedPixel(XpPixmapBase& dst, int x, int y, int w, int h)
{
    // With a 3 x 2 source, pixel (0, 0) lands at (1, 0) for 90 degrees, (2, 1) for 180 and (0, 2)
    // for 270. Any other value of Degrees would be treated as 270.
    if constexpr (Degrees == 90)
        return PixelAt(dst, h - 1 - y, x);
    else if constexpr (Degrees == 180)
        return PixelAt(dst, w - 1 - x, h - 1 - y);
    else
        return PixelAt(dst, y, w - 1 - x);
}

// Walks the source in reading order and lets TurnedPixel choose the target, so the three public
// rotations differ only in that mapping and in the target's size.
template <int Degrees> XpPixmapBGR24NoHandle* TurnPixmap(const XpPixmapBase& src)
{
    if (!IsUsableBgr(src))
        return nullptr;
    const int w = src.Width();
    const int h = src.Height();
    // A quarter turn swaps the sides.
    BgrPtr dst = Degrees == 180 ? NewBgr(w, h) : NewBgr(h, w);
    if (!dst)
        return nullptr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(TurnedPixel<Degrees>(*dst, x, y, w, h), PixelAt(src, x, y), 3);
    return dst.release();
}

} // namespace

XpPixmapBGR24NoHandle* RotatePixmap180(const XpPixmapBase& src)
{
    return TurnPixmap<180>(src);
}

XpPixmapBGR24NoHandle* RotatePixmap90(const XpPixmapBase& src)
{
    return TurnPixmap<90>(src);
}

XpPixmapBGR24NoHandle* RotatePixmap270(const XpPixmapBase& src)
{
    return TurnPixmap<270>(src);
}

// ---------------------------------------------------------------------------
// Crops

XpPixmapBGR24NoHandle* CropPixmap(const XpPixmapBase& src, XpRect r)
{
    if (!IsUsableBgr(src) || !LimitRect(&r, src.Width(), src.Height()))
        return nullptr;
    BgrPtr dst = NewBgr(r.Width(), r.Height());
    if (!dst)
        return nullptr;
    CopyRect(*dst, src, r, 3);
    return dst.release();
}

XpPixmapYCbCr* CropPixmapYCbCr(const XpPixmapYCbCr& src, XpRect r)
{
    // r is a by-value copy, so limiting it leaves the caller's rectangle alone. There is no pixel
    // format test because the parameter type already fixes the format.
    if (src.IsEmpty() || !LimitRect(&r, src.Width(), src.Height()))
        return nullptr;
    auto dst = std::make_unique<XpPixmapYCbCr>();
    if (dst->Create(r.Width(), r.Height()) != XP_OK)
        return nullptr;
    CopyRect(*dst, src, r, 3);
    return dst.release();
}

XpResult CropPixmapInPlace(XpPixmapBase* pixmap, const XpRect& r)
{
    if (!pixmap || !IsUsableBgr(*pixmap))
        return XP_E_FAIL;
    // Unlike CropPixmap, this rejects a rectangle that reaches outside instead of trimming it:
    // right = 101 in a picture 100 wide fails here, and the pixel map is still untouched.
    if (r.left < 0 || r.top < 0 || r.right > pixmap->Width() || r.bottom > pixmap->Height() || r.IsEmpty())
        return XP_E_FAIL;
    BgrPtr temp = NewBgr(r.Width(), r.Height());
    if (!temp)
        return XP_E_OUT_OF_MEMORY;
    // The wanted pixels must be saved before Create gives the same object its new size.
    CopyRect(*temp, *pixmap, r, 3);
    if (XpResult result = pixmap->Create(r.Width(), r.Height()); result != XP_OK)
        return result;
    // One block copy is enough only because both maps have the same size and must have the same
    // row layout.
    std::memcpy(pixmap->Pixels(), temp->Pixels(), pixmap->ByteSize());
    return XP_OK;
}

// ---------------------------------------------------------------------------
// YCbCr

XpPixmapBGR24NoHandle* ConvertYCbCrToBgr(const XpPixmapYCbCr& src)
{
    if (src.IsEmpty())
        return nullptr;
    BgrPtr dst = NewBgr(src.Width(), src.Height());
    if (!dst)
        return nullptr;
    for (int y = 0; y < src.Height(); ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = dst->Row(y);
        for (int x = 0; x < src.Width(); ++x, s += 3, d += 3) {
            // Samples are widened to 16 bits (x 257) and luma is scaled by 1024 to match the
            // coefficients: 1436, 731, 352 and 1815 are 1.402, 0.714, 0.344 and 1.772 times 1024.
            // Y = 100 and Cr = 200 give (26316800 + 18632 x 1436) >> 10 = 51828, so red is 202.
            // The largest sums stay far below the int limit.
            const int luma = s[0] * 257 * 1024;
            const int cb = s[1] * 257 - 32768;
            const int cr = s[2] * 257 - 32768;
            d[2] = HighByte((luma + cr * 1436) >> 10);
            d[1] = HighByte((luma - cr * 731 - cb * 352) >> 10);
            d[0] = HighByte((luma + cb * 1815) >> 10);
        }
    }
    return dst.release();
}

XpPixmapYCbCr* ConvertYCbCr420ToYCbCr(const XpPixmapYCbCr420& src)
{
    if (src.IsEmpty())
        return nullptr;
    auto dst = std::make_unique<XpPixmapYCbCr>();
    if (dst->Create(src.Width(), src.Height()) != XP_OK)
        return nullptr;
    const XpPlaneBase* yPlane = src.GetPlane(0);
    const XpPlaneBase* cbPlane = src.GetPlane(1);
    const XpPlaneBase* crPlane = src.GetPlane(2);
    const int w2 = cbPlane->Width();
    const int h2 = cbPlane->Height();
    const bool hasChroma = w2 > 0 && h2 > 0;
    for (int i = 0; i < src.Height(); ++i) {
        const uint8_t* ys = yPlane->Row(i);
        // Each chroma row serves two picture rows, and the last one is repeated for rows beyond.
        // With 5 rows and h2 = 2, the rows use 0, 0, 1, 1, 1. When h2 is 0 this gives -1, which
        // the hasChroma test below keeps from being used.
        const int ci = i < 2 * h2 ? i / 2 : h2 - 1;
        uint8_t* d = dst->Row(i);
        for (int j = 0; j < src.Width(); ++j, d += 3) {
            d[0] = ys[j];
            if (!hasChroma) {
                d[1] = d[2] = 128;
                continue;
            }
            const int cj = j < 2 * w2 ? j / 2 : w2 - 1;
            d[1] = cbPlane->Row(ci)[cj];
            d[2] = crPlane->Row(ci)[cj];
        }
    }
    return dst.release();
}

XpPixmapYCbCr420* YCbCr420FromYuyv(const uint8_t* data, int width, int height, int rowBytes)
{
    if (!data)
        return nullptr;
    auto dst = std::make_unique<XpPixmapYCbCr420>();
    if (dst->Create(width, height) != XP_OK)
        return nullptr;
    const ptrdiff_t stride = rowBytes == 0 ? ptrdiff_t(width) * 2 : rowBytes;
    const XpPlaneBase* yPlane = dst->GetPlane(0);
    const XpPlaneBase* cbPlane = dst->GetPlane(1);
    const XpPlaneBase* crPlane = dst->GetPlane(2);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = data + ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x)
            yPlane->Row(y)[x] = s[2 * x];
    }
    // Halves the chroma vertically without averaging: Cb comes from the even row of each pair and
    // Cr from the odd one. For x = 1 these are bytes 5 and 7 of their rows.
    for (int k = 0; k < cbPlane->Height(); ++k) {
        const uint8_t* even = data + ptrdiff_t(2 * k) * stride;
        const uint8_t* odd = data + ptrdiff_t(2 * k + 1) * stride;
        for (int x = 0; x < cbPlane->Width(); ++x) {
            cbPlane->Row(k)[x] = even[1 + 4 * x];
            crPlane->Row(k)[x] = odd[3 + 4 * x];
        }
    }
    return dst.release();
}

// ---------------------------------------------------------------------------
// Sharpening

XpResult SharpenPixmap(XpPixmapBase* dst, const XpPixmapBase& src)
{
    const int w = src.Width();
    const int h = src.Height();
    if (!dst || dst->Width() != w || dst->Height() != h || !IsUsableBgr(src) || !IsUsableBgr(*dst))
        return XP_E_BAD_PARAMETER;
    const size_t rowBytes = size_t(w) * 3;
    for (int y = 0; y < h; ++y) {
        // Border pixels lack some of their eight neighbours, so they are copied unchanged; a
        // picture under 3 pixels wide has no interior at all.
        if (y == 0 || y == h - 1 || w < 3) {
            std::memcpy(dst->Row(y), src.Row(y), rowBytes);
            continue;
        }
        const uint8_t* up = src.Row(y - 1);
        const uint8_t* mid = src.Row(y);
        const uint8_t* down = src.Row(y + 1);
        uint8_t* out = dst->Row(y);
        std::memcpy(out, mid, 3);
        std::memcpy(out + rowBytes - 3, mid + rowBytes - 3, 3);
        // Steps by byte, not by pixel; an offset of 3 reaches the same colour channel of the next
        // pixel. The neighbours must be unsharpened values, so dst must not share its pixels with
        // src.
        for (size_t b = 3; b < rowBytes - 3; ++b) {
            const int neighbours =
                up[b - 3] + up[b] + up[b + 3] + mid[b - 3] + mid[b + 3] + down[b - 3] + down[b] + down[b + 3];
            // The weights add up to 40 - 8 = 32 and x 8 >> 8 divides by 32, so flat areas keep
            // their value. A centre of 110 among neighbours of 100 gives (4400 - 800) / 32, cut to
            // 112.
            out[b] = ClampToByte(((40 * mid[b] - neighbours) * 8) >> 8);
        }
    }
    return XP_OK;
}

XpResult SharpenPixmapInPlace(XpPixmapBase* pixmap)
{
    if (!pixmap)
        return XP_E_FAIL;
    XpPixmapBGR24NoHandle temp;
    if (XpResult r = temp.Create(pixmap->Width(), pixmap->Height()); r != XP_OK)
        return r;
    // A pixel map it cannot sharpen keeps its bytes.
    if (XpResult r = SharpenPixmap(&temp, *pixmap); r != XP_OK)
        return r;
    // Reached only after both steps above succeeded, which is what keeps the picture intact on
    // failure.
    std::memcpy(pixmap->Pixels(), temp.Pixels(), std::min(pixmap->ByteSize(), temp.ByteSize()));
    return XP_OK;
}

// ---------------------------------------------------------------------------
// Colour

void ConvertAdobeRgbToSrgb(XpPixmapBase* pixmap)
{
    if (!pixmap || !IsUsableBgr(*pixmap))
        return;
    const ColorLookupTables& t = GetColorLookupTables();
    auto toSrgb = [&t](int v) -> uint8_t {
        v = std::clamp(v, 0, 65535);
        return uint8_t(t.LinearToSrgb[v] >> 8);
    };
    for (int y = 0; y < pixmap->Height(); ++y) {
        uint8_t* p = pixmap->Row(y);
        for (int x = 0; x < pixmap->Width(); ++x, p += 3) {
            // All three channels are read before any is written, since red and blue both need the
            // original green.
            const int bl = t.AdobeRgbToLinear[p[0] * 257];
            const int gl = t.AdobeRgbToLinear[p[1] * 257];
            const int rl = t.AdobeRgbToLinear[p[2] * 257];
            // The matrix is scaled by 1024 and each row adds up to 1024 (1432 - 408, 1068 - 44),
            // so greys stay grey. Saturated colours leave the range, which toSrgb clamps: full red
            // without green gives 91646, and green without red goes negative.
            p[2] = toSrgb((rl * 1432 - gl * 408) >> 10);
            p[1] = toSrgb(gl);
            p[0] = toSrgb((bl * 1068 - gl * 44) >> 10);
        }
    }
}

// Signs are ignored. For 1920 and 1080 the remainders are 840, 240, 120 and 0, giving 120. With a
// = 0 the result is the absolute value of b.
int GreatestCommonDivisor(int a, int b)
{
    if (b == 0)
        return 0;
    a = std::abs(a);
    b = std::abs(b);
    while (b != 0) {
        const int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

uint8_t ClampToByte(int v)
{
    if (v <= 0)
        return 0;
    if (v >= 255)
        return 255;
    return uint8_t(v);
}
