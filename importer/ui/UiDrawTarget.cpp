/*
 * Lets the pixel map drawing code paint through a QPainter, by clipping each copy and drawing from
 * a QImage that borrows the source's rows.
 */
#include "importer/ui/UiDrawTarget.h"

#include <QPainter>

QImage UiWrapPixmap(const XpPixmapBase& pixmap)
{
    const XpPlaneBase* plane = pixmap.IsEmpty() ? nullptr : pixmap.GetPlane(0);
    if (!plane || plane->BitsPerPixel() != 24)
        return {};
    // The const form of the constructor borrows the rows and never writes.
    const uchar* rows = plane->Data();
    return QImage(rows, plane->Width(), plane->Height(), plane->Stride(), QImage::Format_BGR888);
}

// The right and bottom edges are computed as exclusive: left 10 and width 5 give 15, where
// QRect::right() would give 14.
UiPainterDrawTarget::UiPainterDrawTarget(QPainter* painter, const QRect& clip)
    : m_painter(painter), m_clip(clip.left(), clip.top(), clip.left() + clip.width(), clip.top() + clip.height())
{
}

void UiPainterDrawTarget::CopyPixels(int xDest, int yDest, int w, int h, const XpPixmapBase& src, int xSrc, int ySrc)
{
    XpClippedCopy copy;
    // Fails when nothing is left to draw; otherwise `copy` holds the clipped destination and
    // source.
    if (!XpClipPixelCopy(m_clip, xDest, yDest, w, h, src, xSrc, ySrc, &copy))
        return;
    const QImage image = UiWrapPixmap(src);
    if (image.isNull())
        return;
    // Pixels are copied, never blended or smoothed.
    const QPainter::CompositionMode mode = m_painter->compositionMode();
    // The painter belongs to the caller, so its mode is put back afterwards.
    m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    m_painter->drawImage(QPoint(copy.xDest, copy.yDest), image,
                         QRect(copy.source.left, copy.source.top, copy.source.Width(), copy.source.Height()));
    m_painter->setCompositionMode(mode);
}
