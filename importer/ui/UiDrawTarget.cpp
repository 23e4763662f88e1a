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

UiPainterDrawTarget::UiPainterDrawTarget(QPainter* painter, const QRect& clip)
    : m_painter(painter), m_clip(clip.left(), clip.top(), clip.left() + clip.width(), clip.top() + clip.height())
{
}

void UiPainterDrawTarget::CopyPixels(int xDest, int yDest, int w, int h, const XpPixmapBase& src, int xSrc, int ySrc)
{
    XpRect visible;
    if (!visible.Intersect(m_clip, XpRect(xDest, yDest, xDest + w, yDest + h)))
        return;
    // Clip to the source as well, keeping the two rectangles aligned.
    const int dx = xSrc - xDest;
    const int dy = ySrc - yDest;
    XpRect inSource;
    if (!inSource.Intersect(XpRect(visible.left + dx, visible.top + dy, visible.right + dx, visible.bottom + dy),
                            XpRect(0, 0, src.Width(), src.Height())))
        return;
    const QImage image = UiWrapPixmap(src);
    if (image.isNull())
        return;
    // Pixels are copied, never blended or smoothed.
    const QPainter::CompositionMode mode = m_painter->compositionMode();
    m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    m_painter->drawImage(QPoint(inSource.left - dx, inSource.top - dy), image,
                         QRect(inSource.left, inSource.top, inSource.Width(), inSource.Height()));
    m_painter->setCompositionMode(mode);
}
