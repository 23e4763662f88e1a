#pragma once
// Scaling of pixel maps.  The fast resize (24-bit BGR and 32-bit BGRA) uses
// exact 2:1 and 3:1 boxes, otherwise a width pass then a height pass that
// averages exact pixel areas when reducing and interpolates with a
// four-point cubic when enlarging.  The Lanczos-3 resize (24-bit BGR) is
// separable with 16.16 fixed-point weight tables.
//
// The in-place forms release and create their pixel map again, so planes
// taken before the call are invalid afterwards.  Results: 0x8000 for a
// pixel map without pixels or of the wrong kind and for a target size <= 0;
// 0x8401 when memory for the target or a temporary cannot be obtained (an
// in-place pixel map is then left empty if it was already released).

#include "media/pixmap/XpPixmap.h"

[[nodiscard]] XpResult ResizePixmapBGR24(XpPixmapBase* pixmap, int width, int height);
// dst must already be created with the wanted size.
[[nodiscard]] XpResult ResizePixmapToBGR24(XpPixmapBase* dst, const XpPixmapBase* src);
[[nodiscard]] XpResult ResizePixmapBGRA32(XpPixmapBase* pixmap, int width, int height);
[[nodiscard]] XpResult ResizePixmapToBGRA32(XpPixmapBase* dst, const XpPixmapBase* src);
[[nodiscard]] XpResult ResizePixmapLanczos(XpPixmapBase* pixmap, int width, int height);
[[nodiscard]] XpResult ResizePixmapToLanczos(XpPixmapBase* dst, const XpPixmapBase* src);
