/*
 * Draws a scaled or 1:1 rectangle of a three-bytes-per-pixel BGR map into a clipped target.
 * DrawPixmap finds the visible part of the destination, copies straight to the target when sizes
 * match, and otherwise has ChoosePixmapScaler pick a method, fills a temporary map of the visible
 * size through ScaleInto and hands that over in one CopyPixels call. The scalers also work on
 * their own between two maps: both begin with StartScaling, which settles bad arguments and equal
 * sizes and computes the clipped area, so their pixel loops run only over that area. A strong
 * reduction first averages the whole source into a smaller map and then samples it bilinearly.
 */
#include "media/draw/XpDrawPixmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Pixel addresses here are computed as x * 3, so a map of another format must be turned away
// before its rows are touched.
bool IsDrawableBgr(const XpPixmapBase* pm)
{
    return pm && !pm->IsEmpty() && XpIsBGR24(*pm);
}

XpRect BoundsOf(const XpPixmapBase& pm)
{
    return {0, 0, pm.Width(), pm.Height()};
}

// No bounds check: callers clip or clamp x and y first. The 64-bit parameters let them pass sums
// without casting.
inline const uint8_t* PixelAt(const XpPixmapBase& pm, int64_t x, int64_t y)
{
    return pm.Row(int(y)) + x * 3;
}

inline uint8_t* PixelAt(XpPixmapBase& pm, int64_t x, int64_t y)
{
    return pm.Row(int(y)) + x * 3;
}

// The destination pixels a scaler writes: the destination rectangle within
// dst, and within the image of the part of the source rectangle that lies in
// src.  Columns and rows then count from the destination rectangle's corner.
bool ScalerArea(const XpPixmapBase& dst, const XpRect& d, const XpPixmapBase& src, const XpRect& s, XpRect* area)
{
    // Both source and destination clipping must hold, so the surviving source part is projected
    // into destination coordinates and intersected with the clipped destination. Example: 50
    // source columns from -10 drawn 100 wide at 0 lose 10 columns, so the area starts at 10 * 100
    // / 50 = 20. The divisions need wSrc and hSrc above zero, which ScalerArguments checks
    // beforehand.
    XpRect dc;
    XpRect sc;
    if (!dc.Intersect(d, BoundsOf(dst)) || !sc.Intersect(s, BoundsOf(src)))
        return false;
    const int64_t wDest = d.Width(), hDest = d.Height(), wSrc = s.Width(), hSrc = s.Height();
    const XpRect mapped(int((sc.left - s.left) * wDest / wSrc + d.left), int((sc.top - s.top) * hDest / hSrc + d.top),
                        int((sc.right - s.left) * wDest / wSrc + d.left),
                        int((sc.bottom - s.top) * hDest / hSrc + d.top));
    return area->Intersect(dc, mapped);
}

bool ScalerArguments(const XpPixmapBase* dst, int wDest, int hDest, const XpPixmapBase* src, int wSrc, int hSrc)
{
    return IsDrawableBgr(dst) && IsDrawableBgr(src) && wDest > 0 && hDest > 0 && wSrc > 0 && hSrc > 0;
}

// What both scalers do first.  False when nothing is left to scale: bad
// arguments, a block of equal size (only copied), or nothing to write.
bool StartScaling(XpPixmapBase* dst, int xDest, int yDest, int wDest, int hDest, const XpPixmapBase* src, int xSrc,
                  int ySrc, int wSrc, int hSrc, XpRect* d, XpRect* area)
{
    if (!ScalerArguments(dst, wDest, hDest, src, wSrc, hSrc))
        return false;
    // Equal sizes need no sampling; returning false after the copy tells the scaler that the work
    // is already done.
    if (wDest == wSrc && hDest == hSrc) {
        BlitPixmap(dst, xDest, yDest, wDest, hDest, src, xSrc, ySrc);
        return false;
    }
    *d = XpRect(xDest, yDest, xDest + wDest, yDest + hDest);
    const XpRect s(xSrc, ySrc, xSrc + wSrc, ySrc + hSrc);
    return ScalerArea(*dst, *d, *src, s, area);
}

// One bilinear tap position: integer source position and 11-bit fraction.
struct Tap
{
    int32_t i;
    int32_t i1; // the second tap: i + 1, or i for a one-pixel source
    // Weight of the second tap in 2048ths, 0 to 2047; the first tap gets the rest.
    uint32_t f;
};

// Computes the taps of one axis once, so the pixel loop only looks them up. `start` is how far the
// clipped area lies inside the destination rectangle, which keeps the sampling positions the same
// however much is clipped. Example: 3 source pixels onto 2 give step 3072; pixel 1 has p = 3077,
// hence source pixel 1 with fraction 1029.
std::vector<Tap> BilinearTaps(int count, int64_t start, int64_t srcOrigin, int64_t step, int srcSize)
{
    std::vector<Tap> taps(size_t(std::max(count, 0)));
    for (int n = 0; n < count; ++n) {
        const int64_t p = (start + n) * step + 5;
        int64_t i = srcOrigin + (p >> 11);
        uint32_t f = uint32_t(p & 0x7FF);
        // A one-pixel axis has no neighbour, and the clamp below would yield index -1, so both
        // taps read pixel 0.
        if (srcSize == 1) {
            taps[size_t(n)] = {0, 0, f};
            continue;
        }
        if (i < 0) {
            i = 0;
            f = 0;
        }
        // Keeps i + 1 inside the picture. Past the end, the last pixel gets 2047 of 2048 parts,
        // which comes as close to repeating the edge as the fraction allows.
        if (i > srcSize - 2) {
            i = srcSize - 2;
            f = 2047;
        }
        taps[size_t(n)] = {int32_t(i), int32_t(i + 1), f};
    }
    return taps;
}

// Averages n × n blocks, with n = 2^Shift. dst must already have the rounded-up size, because a
// leftover column or row gets an output pixel of its own. Example: width 10 with n = 4 gives two
// full blocks and a third pixel taken from column 8 alone; column 9 is not read.
template <int Shift>
void ReduceBlocks(const XpPixmapBase& src, XpPixmapBase& dst)
{
    constexpr int n = 1 << Shift;
    const int w = src.Width();
    const int h = src.Height();
    const int fullW = w / n;
    const int fullH = h / n;
    const bool partW = w % n != 0;
    const bool partH = h % n != 0;
    for (int by = 0; by < fullH; ++by) {
        uint8_t* out = dst.Row(by);
        for (int bx = 0; bx < fullW; ++bx) {
            uint32_t sum[3] = {};
            for (int y = 0; y < n; ++y) {
                const uint8_t* p = PixelAt(src, bx * n, by * n + y);
                for (int x = 0; x < n; ++x, p += 3)
                    for (int k = 0; k < 3; ++k)
                        sum[k] += p[k];
            }
            // A full block holds n * n = 2^(2 * Shift) pixels, so the shift is the division; the
            // leftover strips hold n pixels and divide by n.
            for (int k = 0; k < 3; ++k)
                out[3 * bx + k] = uint8_t(sum[k] >> (2 * Shift));
        }
        if (partW) {
            // Only the first leftover column counts.
            uint32_t sum[3] = {};
            for (int y = 0; y < n; ++y) {
                const uint8_t* p = PixelAt(src, fullW * n, by * n + y);
                for (int k = 0; k < 3; ++k)
                    sum[k] += p[k];
            }
            for (int k = 0; k < 3; ++k)
                out[3 * fullW + k] = uint8_t(sum[k] / n);
        }
    }
    if (!partH)
        return;
    // Only the first leftover row counts.
    uint8_t* out = dst.Row(fullH);
    for (int bx = 0; bx < fullW; ++bx) {
        uint32_t sum[3] = {};
        const uint8_t* p = PixelAt(src, bx * n, fullH * n);
        for (int x = 0; x < n; ++x, p += 3)
            for (int k = 0; k < 3; ++k)
                sum[k] += p[k];
        for (int k = 0; k < 3; ++k)
            out[3 * bx + k] = uint8_t(sum[k] / n);
    }
    // Where both leftovers meet, a single source pixel remains and is copied as it is.
    if (partW)
        std::memcpy(out + 3 * fullW, PixelAt(src, fullW * n, fullH * n), 3);
}

template <int Shift>
[[nodiscard]] XpResult ReducePixmap(const XpPixmapBase* src, XpPixmapBase* dst)
{
    constexpr int n = 1 << Shift;
    if (!IsDrawableBgr(src) || !dst)
        return XP_E_FAIL;
    // Adding n - 1 rounds the size up, matching the extra column and row that ReduceBlocks writes.
    if (XpResult r = dst->Create((src->Width() + n - 1) / n, (src->Height() + n - 1) / n); r != XP_OK)
        return r;
    ReduceBlocks<Shift>(*src, *dst);
    return XP_OK;
}

// Expects 2, 4, 8 or 16; ScaleInto handles factor 1 before calling.
[[nodiscard]] XpResult ReduceBy(int factor, const XpPixmapBase* src, XpPixmapBase* dst)
{
    switch (factor) {
    case 2:
        return ReducePixmap2(src, dst);
    case 4:
        return ReducePixmap4(src, dst);
    case 8:
        return ReducePixmap8(src, dst);
    default:
        return ReducePixmap16(src, dst);
    }
}

// Scales the source rectangle into T, reducing the source first when asked.
void ScaleInto(XpPixmapBase* t, int xDest, int yDest, int wDest, int hDest, const XpPixmapBase* src, int xSrc,
               int ySrc, int wSrc, int hSrc, const XpPixmapScalerChoice& choice)
{
    if (choice.scaler == XpPixmapScaler::Nearest) {
        DrawPixmapNearest(t, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc);
        return;
    }
    if (choice.reduceFactor == 1) {
        DrawPixmapBilinear(t, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc);
        return;
    }
    XpPixmapBGR24NoHandle reduced;
    if (ReduceBy(choice.reduceFactor, src, &reduced) != XP_OK)
        return;
    // The source rectangle in the reduced picture's scale.
    const int64_t w = src->Width(), h = src->Height(), rw = reduced.Width(), rh = reduced.Height();
    // Uses the real size ratio rather than the factor, since rounding up makes the reduced map
    // slightly larger than an exact fraction. Both edges are mapped and then subtracted, so the
    // size follows from the rounded edges. Example: width 1001 reduced by 2 is 501; source columns
    // 100 to 900 become 50 to 450.
    const int64_t x0 = xSrc * rw / w;
    const int64_t y0 = ySrc * rh / h;
    const int64_t x1 = (int64_t(xSrc) + wSrc) * rw / w;
    const int64_t y1 = (int64_t(ySrc) + hSrc) * rh / h;
    DrawPixmapBilinear(t, xDest, yDest, wDest, hDest, &reduced, int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

} // namespace

// ---------------------------------------------------------------------------

XpMemoryDrawTarget::XpMemoryDrawTarget(XpPixmapBase* surface, const XpRect& clip) : m_surface(surface)
{
    // Limiting the clip to the surface here is what keeps the row copies in CopyPixels inside it.
    // The surface is dereferenced, so it must not be null.
    m_clip.Intersect(clip, BoundsOf(*surface));
}

void XpMemoryDrawTarget::CopyPixels(int xDest, int yDest, int w, int h, const XpPixmapBase& src, int xSrc, int ySrc)
{
    // Recorded before clipping, so Copies() also lists requests that ended up drawing nothing.
    m_copies.emplace_back(xDest, yDest, xDest + w, yDest + h);
    XpClippedCopy copy;
    if (!XpClipPixelCopy(m_clip, xDest, yDest, w, h, src, xSrc, ySrc, &copy))
        return;
    for (int row = 0; row < copy.source.Height(); ++row)
        std::memcpy(PixelAt(*m_surface, copy.xDest, copy.yDest + row), PixelAt(src, copy.source.left, copy.source.top + row),
                    size_t(copy.source.Width()) * 3);
}

bool XpClipPixelCopy(const XpRect& clip, int xDest, int yDest, int w, int h, const XpPixmapBase& src, int xSrc,
                     int ySrc, XpClippedCopy* out)
{
    XpRect visible;
    if (!out || !visible.Intersect(clip, XpRect(xDest, yDest, xDest + w, yDest + h)))
        return false;
    // Clip to the source as well, keeping the two rectangles aligned.
    const int dx = xSrc - xDest;
    // dx and dy turn a destination position into its source position. Example: 50 columns drawn at
    // -10 from source column 0, with a clip starting at 0, leave source 10 to 50; a source 30 wide
    // cuts that to 10 to 30, and subtracting dx = 10 lands it at column 0.
    const int dy = ySrc - yDest;
    if (!out->source.Intersect(XpRect(visible.left + dx, visible.top + dy, visible.right + dx, visible.bottom + dy),
                               BoundsOf(src)))
        return false;
    out->xDest = out->source.left - dx;
    out->yDest = out->source.top - dy;
    return true;
}

// When both sides shrink, `quality` alone decides; when both grow, `maxQuality` does; in mixed
// cases the lower of the two applies and no pre-reduction is made.
XpPixmapScalerChoice ChoosePixmapScaler(int wDest, int hDest, int wSrc, int hSrc, int quality, int maxQuality)
{
    const bool enlarging = wDest > wSrc && hDest > hSrc;
    const bool shrinking = wDest < wSrc && hDest < hSrc;
    if (!enlarging && !shrinking) {
        const int q = std::min(quality, maxQuality);
        return {q == 0 ? XpPixmapScaler::Nearest : XpPixmapScaler::Bilinear, 1};
    }
    const int q = shrinking ? quality : maxQuality;
    if (q == XP_DRAW_QUALITY_NEAREST)
        return {XpPixmapScaler::Nearest, 1};
    if (q != XP_DRAW_QUALITY_REDUCE)
        return {XpPixmapScaler::Bilinear, 1};
    // Finds the largest power of two that still leaves at least wDest columns; heights play no
    // part. Example: 1000 to 200 passes at 2 (500) and 4 (250), stops at 8 (125) and returns 4.
    // When enlarging, the loop stops at once and the factor is 1.
    int f = 2;
    while (f <= 32 && wSrc / f >= wDest)
        f *= 2;
    // Reached when the source is at least 32 times as wide as the destination; bilinear then
    // samples the unreduced picture.
    if (f > 32)
        return {XpPixmapScaler::Bilinear, 1};
    return {XpPixmapScaler::Bilinear, f / 2};
}

void DrawPixmap(IXpDrawTarget* dc, int xDest, int yDest, int wDest, int hDest, const XpPixmapBase* src, int xSrc,
                int ySrc, int wSrc, int hSrc, int quality, int maxQuality)
{
    if (!dc || !IsDrawableBgr(src))
        return;
    const XpRect d(xDest, yDest, xDest + wDest, yDest + hDest);
    XpRect v;
    if (!v.Intersect(dc->GetClipBox(), d))
        return;
    if (wDest == wSrc && hDest == hSrc) {
        // A block that ends at the bottom row without starting at the top is
        // drawn in two copies: all but its last row, then the last row
        // starting one pixel to the right.
        if (xSrc == 0 && ySrc + hSrc == src->Height() && hSrc != src->Height()) {
            // Passes the unclipped rectangle and relies on the target to clip. The first pixel of
            // the last row is not drawn.
            dc->CopyPixels(xDest, yDest, wDest, hDest - 1, *src, 0, ySrc);
            dc->CopyPixels(xDest + 1, d.bottom - 1, wDest - 1, 1, *src, 1, ySrc + hSrc - 1);
            return;
        }
        // The source start moves by as much as the clip box cut from the left and top, so the
        // visible part shows the same pixels as a full draw.
        dc->CopyPixels(v.left, v.top, v.Width(), v.Height(), *src, xSrc + v.left - xDest, ySrc + v.top - yDest);
        return;
    }
    XpPixmapBGR24NoHandle t;
    if (t.Create(v.Width(), v.Height()) != XP_OK)
        return;
    const XpPixmapScalerChoice choice = ChoosePixmapScaler(wDest, hDest, wSrc, hSrc, quality, maxQuality);
    // Shifting the destination by the visible corner keeps the full scale while only the visible
    // pixels are computed.
    ScaleInto(&t, xDest - v.left, yDest - v.top, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc, choice);
    dc->CopyPixels(v.left, v.top, v.Width(), v.Height(), t, 0, 0);
}

// The arguments come by value, so this call holds its own reference to the pixel map while
// drawing.
void PaintPixmap(XpPaintPixmapArgs args)
{
    DrawPixmap(args.dc, args.xDest, args.yDest, args.wDest, args.hDest, args.pixmap.Get(), args.xSrc, args.ySrc,
               args.wSrc, args.hSrc, args.quality, args.maxQuality);
    args.pixmap.Reset();
}

void BlitPixmap(XpPixmapBase* dst, int xDest, int yDest, int w, int h, const XpPixmapBase* src, int xSrc, int ySrc)
{
    if (!IsDrawableBgr(dst) || !IsDrawableBgr(src) || w <= 0 || h <= 0)
        return;
    // lead is the number of pixels before position 0, trail the number beyond the limit. Taking
    // the larger cut of the two pictures on each side keeps them aligned. Example: w = 20, xDest =
    // -5, xSrc = 2 and a source 16 wide cut 5 on the left and 6 on the right, leaving 9 columns.
    auto lead = [](int64_t pos) { return pos < 1 ? -pos : int64_t(0); };
    auto trail = [](int64_t pos, int64_t size, int64_t limit) { return std::max<int64_t>(0, pos + size - limit); };
    const int64_t left = std::max(lead(xDest), lead(xSrc));
    const int64_t right = std::max(trail(xDest, w, dst->Width()), trail(xSrc, w, src->Width()));
    const int64_t top = std::max(lead(yDest), lead(ySrc));
    const int64_t bottom = std::max(trail(yDest, h, dst->Height()), trail(ySrc, h, src->Height()));
    if (left + right >= w || top + bottom >= h)
        return;
    const size_t bytes = size_t(w - left - right) * 3;
    for (int64_t row = top; row < h - bottom; ++row)
        std::memcpy(PixelAt(*dst, xDest + left, yDest + row), PixelAt(*src, xSrc + left, ySrc + row), bytes);
}

void DrawPixmapNearest(XpPixmapBase* dst, int xDest, int yDest, int wDest, int hDest, const XpPixmapBase* src,
                       int xSrc, int ySrc, int wSrc, int hSrc)
{
    XpRect d;
    XpRect area;
    if (!StartScaling(dst, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc, &d, &area))
        return;
    // 16.16 steps; each pixel takes the top-left source pixel of its cell.
    const int64_t sx = int64_t(wSrc) * 65536 / wDest;
    const int64_t sy = int64_t(hSrc) * 65536 / hDest;
    // The clipped area maps back into the source up to rounding; the clamp
    // keeps the reads inside the picture.
    std::vector<int32_t> columns;
    // Source columns are the same for each row, so they are worked out once.
    for (int x = area.left; x < area.right; ++x) {
        const int64_t sxPos = xSrc + (((x - int64_t(d.left)) * sx) >> 16);
        columns.push_back(int32_t(std::clamp<int64_t>(sxPos, 0, src->Width() - 1)));
    }
    for (int y = area.top; y < area.bottom; ++y) {
        const int64_t syPos = ySrc + (((y - int64_t(d.top)) * sy) >> 16);
        const uint8_t* srcRow = src->Row(int(std::clamp<int64_t>(syPos, 0, src->Height() - 1)));
        uint8_t* out = PixelAt(*dst, area.left, y);
        for (int32_t column : columns) {
            std::memcpy(out, srcRow + ptrdiff_t(column) * 3, 3);
            out += 3;
        }
    }
}

void DrawPixmapBilinear(XpPixmapBase* dst, int xDest, int yDest, int wDest, int hDest, const XpPixmapBase* src,
                        int xSrc, int ySrc, int wSrc, int hSrc)
{
    XpRect d;
    XpRect area;
    if (!StartScaling(dst, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc, &d, &area))
        return;
    // Steps in 2048ths of a source pixel, the unit BilinearTaps splits into index and fraction.
    const int64_t sx = int64_t(wSrc) * 2048 / wDest;
    const int64_t sy = int64_t(hSrc) * 2048 / hDest;
    const std::vector<Tap> columns =
        BilinearTaps(area.Width(), area.left - int64_t(d.left), xSrc, sx, src->Width());
    const std::vector<Tap> rows =
        BilinearTaps(area.Height(), area.top - int64_t(d.top), ySrc, sy, src->Height());
    for (int y = area.top; y < area.bottom; ++y) {
        const Tap& row = rows[size_t(y - area.top)];
        const uint8_t* r0 = src->Row(row.i);
        const uint8_t* r1 = src->Row(row.i1);
        const uint32_t fy = row.f;
        uint8_t* out = PixelAt(*dst, area.left, y);
        for (const Tap& col : columns) {
            const uint32_t fx = col.f;
            // The four weights add up to 2048 * 2048 = 2^22, which the final shift by 22 divides
            // out. The largest sum, 255 * 2^22, still fits in 32 unsigned bits.
            const uint32_t w00 = (2048 - fx) * (2048 - fy);
            const uint32_t w10 = fx * (2048 - fy);
            const uint32_t w01 = (2048 - fx) * fy;
            const uint32_t w11 = fx * fy;
            const uint8_t* p00 = r0 + ptrdiff_t(col.i) * 3;
            const uint8_t* p10 = r0 + ptrdiff_t(col.i1) * 3;
            const uint8_t* p01 = r1 + ptrdiff_t(col.i) * 3;
            const uint8_t* p11 = r1 + ptrdiff_t(col.i1) * 3;
            for (int k = 0; k < 3; ++k)
                out[k] = uint8_t((p00[k] * w00 + p10[k] * w10 + p01[k] * w01 + p11[k] * w11) >> 22);
            out += 3;
        }
    }
}

// The template argument is the exponent, not the factor: 1 to 4 stand for 2, 4, 8 and 16.
XpResult ReducePixmap2(const XpPixmapBase* src, XpPixmapBase* dst)
{
    return ReducePixmap<1>(src, dst);
}

XpResult ReducePixmap4(const XpPixmapBase* src, XpPixmapBase* dst)
{
    return ReducePixmap<2>(src, dst);
}

XpResult ReducePixmap8(const XpPixmapBase* src, XpPixmapBase* dst)
{
    return ReducePixmap<3>(src, dst);
}

XpResult ReducePixmap16(const XpPixmapBase* src, XpPixmapBase* dst)
{
    return ReducePixmap<4>(src, dst);
}
