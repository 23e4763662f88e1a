#pragma once
// Lossless edits of JPEG files: the whole-MCU rotations and flips of the DCT
// coefficients, with a new EXIF segment placed right after the start of the
// image and the other segments copied behind it.

#include "platform/base/XpResult.h"

#include <cstdint>

class XpAbstractFile;
class XpMemoryFile;

// Transform codes (the libjpeg JXFORM numbering).
enum : int {
    XP_JPEG_TRANSFORM_NONE = 0,
    XP_JPEG_TRANSFORM_FLIP_H = 1,
    XP_JPEG_TRANSFORM_FLIP_V = 2,
    XP_JPEG_TRANSFORM_TRANSPOSE = 3,
    XP_JPEG_TRANSFORM_TRANSVERSE = 4,
    XP_JPEG_TRANSFORM_ROT_90 = 5,
    XP_JPEG_TRANSFORM_ROT_180 = 6,
    XP_JPEG_TRANSFORM_ROT_270 = 7,
};

// The largest payload of one APP1 segment: its 16-bit length counts itself.
inline constexpr uint64_t kJpegMaxMarkerPayload = 65533;

// The transform that, applied to a picture stored with EXIF Orientation
// `orientation` (1 to 8), gives the requested `transform` of the upright
// picture.  Out-of-range orientations leave the transform as it is.
int JpegTransformForOrientation(int transform, int orientation);

// True for the transforms that exchange width and height.
bool JpegTransformTransposes(int transform);

// Copies `source` (from byte 0) to `destination` (open for writing, empty)
// with the coefficients transformed.  With a non-empty `exifPayload` that
// payload becomes the only APP1 segment, right after SOI, followed by the
// source's other APPn and COM segments in file order; the payload stream is
// emptied once written.  Without a payload every segment is copied.
// 0x8605 when a transform other than 0 meets a picture that is not a whole
// number of MCUs; 0x8602 for a source the library refuses, or whose picture
// data is cut short or damaged; 0x8600 for a payload above 65533 bytes;
// destination write failures as they come.
XpResult TransformJpeg(XpMemoryFile* exifPayload, XpAbstractFile* source, XpAbstractFile* destination, int transform);
