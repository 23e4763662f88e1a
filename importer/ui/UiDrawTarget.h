#pragma once
// Drawing pixel maps with QPainter: the target DrawPixmap and PaintPixmap
// draw into when a dialog paints.  The pixels are not copied: a QImage wraps
// the pixel map's BGR rows where they are.

#include "media/draw/XpDrawPixmap.h"

#include <QImage>
#include <QRect>

class QPainter;

// A read-only QImage over a 24-bit BGR pixel map's rows (Format_BGR888, the
// pixel map's padded stride).  It shares the pixel map's memory and must not
// outlive it; a null image for anything but a 24-bit pixel map.
QImage UiWrapPixmap(const XpPixmapBase& pixmap);

class UiPainterDrawTarget final : public IXpDrawTarget
{
public:
    // `clip` is the part of the painter's device that may change (a paint
    // event's rectangle, or the widget's), in the painter's coordinates.
    UiPainterDrawTarget(QPainter* painter, const QRect& clip);

    XpRect GetClipBox() const override { return m_clip; }
    void CopyPixels(int xDest, int yDest, int w, int h, const XpPixmapBase& src, int xSrc, int ySrc) override;

private:
    QPainter* m_painter;
    XpRect m_clip;
};
