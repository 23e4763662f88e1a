#pragma once
// Whole-picture transforms: quarter turns, crops, YCbCr conversions,
// sharpening and the Adobe RGB to sRGB conversion.  New pixel maps are owned
// by the caller; null when one cannot be created.

#include "media/pixmap/XpPixmap.h"
#include "media/pixmap/XpRect.h"

#include <cstdint>

// Four tables of 16-bit intensities; an 8-bit value v indexes as v × 257.
struct ColorLookupTables
{
    uint16_t AdobeRgbToLinear[65536];
    uint16_t LinearToAdobeRgb[65536];
    uint16_t SrgbToLinear[65536];
    uint16_t LinearToSrgb[65536];
};

// Fills the tables, rounding to nearest.
void BuildColorLookupTables(ColorLookupTables* tables);
// The process-wide tables, built once on first use (or at start-up).
const ColorLookupTables& GetColorLookupTables();

XpPixmapBGR24NoHandle* RotatePixmap180(const XpPixmapBase& src);
// A quarter turn clockwise: the top row becomes the right column.
XpPixmapBGR24NoHandle* RotatePixmap90(const XpPixmapBase& src);
// A quarter turn counter-clockwise: the top row becomes the left column.
XpPixmapBGR24NoHandle* RotatePixmap270(const XpPixmapBase& src);

// r is first limited to the picture; null when nothing of it is left.
XpPixmapBGR24NoHandle* CropPixmap(const XpPixmapBase& src, XpRect r);
XpPixmapYCbCr* CropPixmapYCbCr(const XpPixmapYCbCr& src, XpRect r);
// 0x8000 for a rectangle reaching outside the picture or an empty one; else
// the result of creating the pixel map again (0 or 0x8401).
[[nodiscard]] XpResult CropPixmapInPlace(XpPixmapBase* pixmap, const XpRect& r);

XpPixmapBGR24NoHandle* ConvertYCbCrToBgr(const XpPixmapYCbCr& src);
// Chroma bytes the 4:2:0 planes cannot supply (a picture one pixel wide or
// high) are neutral (128).
XpPixmapYCbCr* ConvertYCbCr420ToYCbCr(const XpPixmapYCbCr420& src);
// Packed Y0 Cb Y1 Cr rows; rowBytes 0 means width × 2.  The caller
// guarantees height rows of at least width × 2 bytes each.
XpPixmapYCbCr420* YCbCr420FromYuyv(const uint8_t* data, int width, int height, int rowBytes);

// dst has src's size; 0x8604 when either is no 24-bit BGR pixel map or the
// sizes differ, and dst is left as it was.
[[nodiscard]] XpResult SharpenPixmap(XpPixmapBase* dst, const XpPixmapBase& src);
// Nothing changes when it fails.
[[nodiscard]] XpResult SharpenPixmapInPlace(XpPixmapBase* pixmap);

void ConvertAdobeRgbToSrgb(XpPixmapBase* pixmap);

// Euclid's algorithm; 0 when b is 0.
int GreatestCommonDivisor(int a, int b);
uint8_t ClampToByte(int v);
