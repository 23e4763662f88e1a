#pragma once
// Pixel maps from Windows device-independent bitmaps (24 and 32 bits per
// pixel, bottom-up, with or without the 14-byte file header).

#include "media/pixmap/XpPixmap.h"
#include "platform/text/XpString.h"

#include <cstdint>

// A new XpPixmapBGR24 (24-bit) or XpPixmapBGRA32 (32-bit) pixel map, top-down;
// the caller owns it.  Null for anything malformed; never reads outside data.
XpPixmapBase* PixmapFromDIB(const void* data, uint32_t size);

// A bitmap file read through a read-only mapping; null when the file cannot
// be mapped or holds no usable bitmap.
XpPixmapBase* PixmapFromBitmapFile(const XpString& path);

// The numbered bitmap resource id: the file "bmp<id>.bmp" of the resource
// folder (the program's "res" folder).
XpPixmapBase* PixmapFromBitmapResource(const XpString& resourceFolder, int id);
