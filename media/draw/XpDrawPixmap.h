#pragma once
// Drawing a rectangle of a 24-bit BGR pixel map into a target, clipped to
// the target's clip box: 1:1 when the sizes are equal, otherwise through an
// intermediate pixel map of the visible size filled by one of the scalers
// below (nearest neighbour, bilinear, and a box pre-reduction by a power of
// two for strong reductions).  The scalers work in integer fixed point.

#include "media/pixmap/XpPixmap.h"
#include "media/pixmap/XpRect.h"
#include "platform/base/XpSharedPtr.h"

#include <vector>

// What a window (or a test) offers to draw into.
class IXpDrawTarget
{
public:
    virtual ~IXpDrawTarget() = default;
    // The part of the target that drawing may change.
    virtual XpRect GetClipBox() const = 0;
    // Copies a w × h block of a BGR pixel map 1:1 to (xDest, yDest); rows
    // count from the top; the target clips to its clip box and to both
    // pictures.
    virtual void CopyPixels(int xDest, int yDest, int w, int h, const XpPixmapBase& src, int xSrc, int ySrc) = 0;
};

// What a 1:1 copy of CopyPixels leaves once clipped to the clip box and to
// the source: the source rectangle, and where its top left lands.  False
// when nothing is left.
struct XpClippedCopy
{
    XpRect source;
    int xDest = 0;
    int yDest = 0;
};
bool XpClipPixelCopy(const XpRect& clip, int xDest, int yDest, int w, int h, const XpPixmapBase& src, int xSrc,
                     int ySrc, XpClippedCopy* out);

// A target over a BGR pixel map in memory.
class XpMemoryDrawTarget final : public IXpDrawTarget
{
public:
    // surface is borrowed; clip is limited to the surface.
    XpMemoryDrawTarget(XpPixmapBase* surface, const XpRect& clip);

    XpRect GetClipBox() const override { return m_clip; }
    void CopyPixels(int xDest, int yDest, int w, int h, const XpPixmapBase& src, int xSrc, int ySrc) override;

    // The destination rectangles of the copies so far.
    const std::vector<XpRect>& Copies() const { return m_copies; }

private:
    XpPixmapBase* m_surface;
    XpRect m_clip;
    std::vector<XpRect> m_copies;
};

// Quality values.
enum : int {
    XP_DRAW_QUALITY_NEAREST = 0,
    XP_DRAW_QUALITY_REDUCE = 3, // box pre-reduction before bilinear when shrinking
};

enum class XpPixmapScaler { Nearest,
                            Bilinear };

struct XpPixmapScalerChoice
{
    XpPixmapScaler scaler = XpPixmapScaler::Bilinear;
    int reduceFactor = 1; // 1, or 2, 4, 8, 16 for a pre-reduction
    bool operator==(const XpPixmapScalerChoice&) const = default;
};

// The scaler DrawPixmap uses when the sizes differ.
XpPixmapScalerChoice ChoosePixmapScaler(int wDest, int hDest, int wSrc, int hSrc, int quality, int maxQuality);

void DrawPixmap(IXpDrawTarget* dc, int xDest, int yDest, int wDest, int hDest, const XpPixmapBase* src, int xSrc,
                int ySrc, int wSrc, int hSrc, int quality, int maxQuality);

struct XpPaintPixmapArgs
{
    IXpDrawTarget* dc = nullptr;
    int xDest = 0, yDest = 0, wDest = 0, hDest = 0;
    XpSharedPtr<XpPixmapBase> pixmap;
    int xSrc = 0, ySrc = 0, wSrc = 0, hSrc = 0;
    int quality = 0, maxQuality = 0;
};

// DrawPixmap with the shared pixel map, which it releases when done.
void PaintPixmap(XpPaintPixmapArgs args);

// Pure scalers between BGR pixel maps.  Both pictures clip; nothing happens
// for sizes <= 0; equal sizes go to BlitPixmap.
void BlitPixmap(XpPixmapBase* dst, int xDest, int yDest, int w, int h, const XpPixmapBase* src, int xSrc, int ySrc);
void DrawPixmapNearest(XpPixmapBase* dst, int xDest, int yDest, int wDest, int hDest, const XpPixmapBase* src,
                       int xSrc, int ySrc, int wSrc, int hSrc);
void DrawPixmapBilinear(XpPixmapBase* dst, int xDest, int yDest, int wDest, int hDest, const XpPixmapBase* src,
                        int xSrc, int ySrc, int wSrc, int hSrc);

// Box reduction of the whole picture by 2, 4, 8 or 16 into dst, which they
// create with (ceil(w / N), ceil(h / N)); the result of that creation.
[[nodiscard]] XpResult ReducePixmap2(const XpPixmapBase* src, XpPixmapBase* dst);
[[nodiscard]] XpResult ReducePixmap4(const XpPixmapBase* src, XpPixmapBase* dst);
[[nodiscard]] XpResult ReducePixmap8(const XpPixmapBase* src, XpPixmapBase* dst);
[[nodiscard]] XpResult ReducePixmap16(const XpPixmapBase* src, XpPixmapBase* dst);
