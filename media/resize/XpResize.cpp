/*
 * Scales BGR and BGRA pixel maps by choosing a kernel for each axis and running the width pass
 * into a temporary, then the height pass into the target. The fast path first tries an exact box
 * reduction, which handles both axes at once; the Lanczos path uses a weight table per axis.
 * In-place forms must finish reading the old pixels before they create the pixel map again, since
 * that frees them. The two-pixel-map forms write into a target whose size is already set.
 */
#include "media/resize/XpResize.h"

#include "media/resize/XpResizeSteps.h"

#include <cstring>
#include <memory>

namespace {

// The view borrows the pixel pointer, so it must be taken after the last Create on that pixel map
// and not kept across another one.
XpPixelView ViewOf(const XpPixmapBase& pm)
{
    return {pm.Pixels(), pm.Width(), pm.Height(), pm.Stride()};
}

bool HasPixels(const XpPixmapBase* pm)
{
    return pm && !pm->IsEmpty() && pm->Width() > 0 && pm->Height() > 0;
}

template <int Bpp> bool IsKind(const XpPixmapBase& pm)
{
    return Bpp == 3 ? XpIsBGR24(pm) : XpIsBGRA32(pm);
}

// The temporary has the same row padding as the pixel map being resized, which the whole-block
// copy in FastResizeInPlace relies on.
template <int Bpp> std::unique_ptr<XpPixmapBase> NewTemporary()
{
    if constexpr (Bpp == 3)
        return std::make_unique<XpPixmapBGR24NoHandle>();
    else
        return std::make_unique<XpPixmapBGRA32>();
}

// Copies row by row with each view's own stride and leaves the padding alone. The views must agree
// in width, and src needs at least as many rows as dst.
void CopyRows(const XpPixelView& dst, const XpPixelView& src, int bytesPerPixel)
{
    for (int y = 0; y < dst.height; ++y)
        std::memcpy(dst.Row(y), src.Row(y), size_t(dst.width) * size_t(bytesPerPixel));
}

template <int Bpp> bool TryBox(const XpPixelView& dst, const XpPixelView& src)
{
    // Both axes must shrink by the same exact factor: 100 x 80 to 50 x 40 is a box, while 100 x
    // 120 to 50 x 40 returns false and goes through the two passes.
    if (dst.width * 2 == src.width && dst.height * 2 == src.height) {
        ResizeBox2x2<Bpp>(dst, src);
        return true;
    }
    if (dst.width * 3 == src.width && dst.height * 3 == src.height) {
        ResizeBox3x3<Bpp>(dst, src);
        return true;
    }
    return false;
}

// Repeats the conditions of TryBox on bare sizes, so the in-place resize can pick the temporary's
// size before any views exist. Keep the two in step: if this held where TryBox declined, the blank
// temporary would be copied out as the result.
template <int Bpp> bool IsBox(int w, int h, int W, int H)
{
    return (w * 2 == W && h * 2 == H) || (w * 3 == W && h * 3 == H);
}

// The order of the tests matters, as an exact half would also match the general reduction. From
// width 100, a target of 50 is halved, 60 is area-averaged and 150 is cubic. A single source
// column has no neighbours to interpolate between, so it is replicated.
template <int Bpp> void WidthPass(const XpPixelView& dst, const XpPixelView& src)
{
    if (dst.width == src.width)
        CopyRows(dst, src, Bpp);
    else if (dst.width * 2 == src.width)
        ResizeHalveWidth<Bpp>(dst, src);
    else if (dst.width < src.width)
        ResizeAreaWidth<Bpp>(dst, src);
    else if (src.width == 1)
        ResizeReplicateWidth<Bpp>(dst, src);
    else
        ResizeCubicWidth<Bpp>(dst, src);
}

template <int Bpp> void HeightPass(const XpPixelView& dst, const XpPixelView& src)
{
    if (dst.height == src.height)
        CopyRows(dst, src, Bpp);
    else if (dst.height * 2 == src.height)
        ResizeHalveHeight<Bpp>(dst, src);
    else if (dst.height < src.height)
        ResizeAreaHeight<Bpp>(dst, src);
    else if (src.height == 1)
        ResizeReplicateHeight<Bpp>(dst, src);
    else
        ResizeCubicHeight<Bpp>(dst, src);
}

// Bpp is the number of bytes per pixel, 3 or 4. A failure before the pixel map's own Create leaves
// the picture untouched; a failure in that Create leaves it empty.
template <int Bpp> [[nodiscard]] XpResult FastResizeInPlace(XpPixmapBase* pm, int w, int h)
{
    if (!HasPixels(pm) || !IsKind<Bpp>(*pm))
        return XP_E_FAIL;
    if (pm->Width() == w && pm->Height() == h)
        return XP_OK;
    if (w <= 0 || h <= 0)
        return XP_E_FAIL;
    std::unique_ptr<XpPixmapBase> temp = NewTemporary<Bpp>();
    if (IsBox<Bpp>(w, h, pm->Width(), pm->Height())) {
        if (XpResult r = temp->Create(w, h); r != XP_OK)
            return r;
        TryBox<Bpp>(ViewOf(*temp), ViewOf(*pm));
        if (XpResult r = pm->Create(w, h); r != XP_OK)
            return r;
        // Both blocks now have the same size, pixel format and row padding, so one copy covers the
        // rows and their padding.
        std::memcpy(pm->Pixels(), temp->Pixels(), pm->ByteSize());
        return XP_OK;
    }
    // The temporary has the new width and the old height: 100 x 80 to 60 x 120 goes through 60 x
    // 80, reducing the width by area and enlarging the height by cubic.
    if (XpResult r = temp->Create(w, pm->Height()); r != XP_OK)
        return r;
    WidthPass<Bpp>(ViewOf(*temp), ViewOf(*pm));
    if (XpResult r = pm->Create(w, h); r != XP_OK)
        return r;
    // The old height now survives only in the temporary, which is where the pass reads it from.
    HeightPass<Bpp>(ViewOf(*pm), ViewOf(*temp));
    return XP_OK;
}

template <int Bpp> [[nodiscard]] XpResult FastResizeTo(XpPixmapBase* dst, const XpPixmapBase* src)
{
    if (!HasPixels(src) || !IsKind<Bpp>(*src))
        return XP_E_FAIL;
    if (!dst || !IsKind<Bpp>(*dst))
        return XP_E_FAIL;
    // src has pixels, so an empty dst of 0 x 0 cannot match here and reaches the HasPixels test
    // below instead of the copy.
    if (dst->Width() == src->Width() && dst->Height() == src->Height()) {
        std::memcpy(dst->Pixels(), src->Pixels(), dst->ByteSize());
        return XP_OK;
    }
    if (!HasPixels(dst))
        return XP_E_FAIL;
    if (TryBox<Bpp>(ViewOf(*dst), ViewOf(*src)))
        return XP_OK;
    // Unlike the in-place form, the box case needs no temporary, because src stays intact while
    // dst is written.
    std::unique_ptr<XpPixmapBase> temp = NewTemporary<Bpp>();
    if (XpResult r = temp->Create(dst->Width(), src->Height()); r != XP_OK)
        return r;
    WidthPass<Bpp>(ViewOf(*temp), ViewOf(*src));
    HeightPass<Bpp>(ViewOf(*dst), ViewOf(*temp));
    return XP_OK;
}

using TableBuilder = void (*)(LanczosTable*, int, int);

// The table maps src.width to dst.width and lives for this one pass; it must be built before the
// pass and freed after it. An unchanged width needs no table and is copied, at 3 bytes per BGR
// pixel.
void LanczosWidth(const XpPixelView& dst, const XpPixelView& src, TableBuilder build)
{
    if (dst.width == src.width) {
        CopyRows(dst, src, 3);
        return;
    }
    LanczosTable table;
    build(&table, src.width, dst.width);
    LanczosPassWidth(dst, src, table);
    FreeLanczosTable(&table);
}

void LanczosHeight(const XpPixelView& dst, const XpPixelView& src, TableBuilder build)
{
    if (dst.height == src.height) {
        CopyRows(dst, src, 3);
        return;
    }
    LanczosTable table;
    build(&table, src.height, dst.height);
    LanczosPassHeight(dst, src, table);
    FreeLanczosTable(&table);
}

// Chosen per axis: 100 x 80 to 60 x 120 takes the Down table for the width and the Up table for
// the height. Equal lengths also yield Down, but the passes then copy without calling the builder.
TableBuilder BuilderFor(int from, int to)
{
    return from < to ? BuildLanczosTableUp : BuildLanczosTableDown;
}

} // namespace

XpResult ResizePixmapBGR24(XpPixmapBase* pixmap, int width, int height)
{
    return FastResizeInPlace<3>(pixmap, width, height);
}

XpResult ResizePixmapToBGR24(XpPixmapBase* dst, const XpPixmapBase* src)
{
    return FastResizeTo<3>(dst, src);
}

XpResult ResizePixmapBGRA32(XpPixmapBase* pixmap, int width, int height)
{
    return FastResizeInPlace<4>(pixmap, width, height);
}

XpResult ResizePixmapToBGRA32(XpPixmapBase* dst, const XpPixmapBase* src)
{
    return FastResizeTo<4>(dst, src);
}

XpResult ResizePixmapLanczos(XpPixmapBase* pixmap, int width, int height)
{
    if (!HasPixels(pixmap) || !XpIsBGR24(*pixmap))
        return XP_E_FAIL;
    if (pixmap->Width() == width && pixmap->Height() == height)
        return XP_OK;
    if (width <= 0 || height <= 0)
        return XP_E_FAIL;
    XpPixmapBGR24NoHandle temp;
    if (XpResult r = temp.Create(width, pixmap->Height()); r != XP_OK)
        return r;
    LanczosWidth(ViewOf(temp), ViewOf(*pixmap), BuilderFor(pixmap->Width(), width));
    // Create overwrites the height, and the choice of table builder below still needs the old one.
    const int oldHeight = pixmap->Height();
    if (XpResult r = pixmap->Create(width, height); r != XP_OK)
        return r;
    LanczosHeight(ViewOf(*pixmap), ViewOf(temp), BuilderFor(oldHeight, height));
    return XP_OK;
}

// This form builds both tables for reduction, also when enlarging.
XpResult ResizePixmapToLanczos(XpPixmapBase* dst, const XpPixmapBase* src)
{
    if (!HasPixels(src) || !XpIsBGR24(*src) || !dst || !XpIsBGR24(*dst))
        return XP_E_FAIL;
    if (dst->Width() == src->Width() && dst->Height() == src->Height()) {
        std::memcpy(dst->Pixels(), src->Pixels(), dst->ByteSize());
        return XP_OK;
    }
    if (!HasPixels(dst))
        return XP_E_FAIL;
    XpPixmapBGR24NoHandle temp;
    // A failure here leaves dst as it was, since nothing has been written to it yet.
    if (XpResult r = temp.Create(dst->Width(), src->Height()); r != XP_OK)
        return r;
    LanczosWidth(ViewOf(temp), ViewOf(*src), BuildLanczosTableDown);
    LanczosHeight(ViewOf(*dst), ViewOf(temp), BuildLanczosTableDown);
    return XP_OK;
}
