#include "media/pixmap/XpRect.h"

#include <algorithm>

bool XpRect::Intersect(const XpRect& a, const XpRect& b)
{
    Set(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    if (!IsEmpty())
        return true;
    Clear();
    return false;
}

void XpRect::CenterFit(const XpRect& box)
{
    int fitW = 0;
    int fitH = 0;
    FitSizeKeepAspect(Width(), Height(), box.Width(), box.Height(), &fitW, &fitH);
    left = box.left + (box.Width() - fitW) / 2;
    top = box.top + (box.Height() - fitH) / 2;
    right = left + fitW;
    bottom = top + fitH;
}

void FitSizeKeepAspect(int w, int h, int maxW, int maxH, int* outWidth, int* outHeight)
{
    *outWidth = 0;
    *outHeight = 0;
    if (h == 0 || maxH == 0 || w < 0 || h < 0 || maxW < 0 || maxH < 0)
        return;
    // Products in 64 bits: picture sizes come from files and peers.  Each
    // result is bounded by maxW or maxH, so it fits an int.
    const int64_t wMaxH = int64_t(w) * maxH;
    const int64_t hMaxW = int64_t(h) * maxW;
    // A very narrow or flat picture keeps a side of at least one pixel:
    // rounded to 0 it would get no thumbnail at all.
    if (wMaxH < hMaxW) {
        *outWidth = w > 0 ? std::max(1, int(wMaxH / h)) : 0;
        *outHeight = maxH;
        return;
    }
    if (w == 0)
        return;
    *outWidth = maxW;
    *outHeight = maxW > 0 ? std::max(1, int(hMaxW / w)) : 0;
}
