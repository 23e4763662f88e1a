#pragma once
// Lossless edits of JPEG files: the whole-MCU rotations and flips of the DCT
// coefficients, with a new EXIF segment placed right after the start of the
// image and the other segments copied behind it.

#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/text/XpString.h"

#include <cstdint>

class XpAbstractFile;
class XpGPSInfo;
class XpImageIo;
class XpJpegWriter;
class XpMemoryFile;
class XpTiffTagIFD;
class XpTiffTagManager;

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
// XP_E_UNSUPPORTED when a transform other than 0 meets a picture that is
// not a whole number of MCUs; XP_E_OUT_OF_MEMORY for a picture beyond the
// pixel budget; XP_E_BAD_FORMAT for a source the library refuses, or whose
// picture data is cut short or damaged; XP_E_CODEC for a payload above
// 65533 bytes; destination write failures as they come.
[[nodiscard]] XpResult TransformJpeg(XpMemoryFile* exifPayload, XpAbstractFile* source, XpAbstractFile* destination, int transform);

// Readies a tag tree read from a JPEG file for a new EXIF segment: DateTime
// now, the maker note's large entries dropped when the segment could grow
// too large, the directories after IFD1 dropped.  Gives the maker-note
// preview's offset and length (0 when there is none) and IFD0 (or null).
XpTiffTagIFD* PrepareTagsForRewrite(XpSharedPtr<XpTiffTagManager> tags, uint32_t* previewOffset,
                                    uint32_t* previewLength, bool raiseExifVersion);

// The rewriting edits of JPEG files.  The reader gives the tag tree, the
// thumbnail and the position of the TIFF header; the writer encodes new
// thumbnails.  Both are borrowed.  Path forms never touch the source; the
// in-place forms write a new file beside it and put it in its place only
// when the new file is complete.
class XpJpegLosslessEditor
{
public:
    XpJpegLosslessEditor(XpImageIo* reader, XpJpegWriter* writer) : m_reader(reader), m_writer(writer) {}

    // Appends the maker-note preview of the source to the destination (at a
    // multiple of 4096) and points the maker note's entry 136 at it.
    [[nodiscard]] XpResult RelocateMakerNotePreview(XpAbstractFile* source, XpAbstractFile* destination, int64_t offset,
                                                    uint32_t length);

    [[nodiscard]] XpResult TransformJpegWithExif(XpAbstractFile* source, XpAbstractFile* destination, int transform,
                                                 bool honourOrientation);
    [[nodiscard]] XpResult TransformJpegFile(const XpString& sourcePath, const XpString& destinationPath, int transform,
                                             bool honourOrientation);

    [[nodiscard]] XpResult SetGpsInfo(XpAbstractFile* source, XpAbstractFile* destination, const XpGPSInfo& gps, bool replace);
    [[nodiscard]] XpResult SetGpsInfoToFile(const XpString& sourcePath, const XpString& destinationPath, const XpGPSInfo& gps,
                                            bool replace);
    [[nodiscard]] XpResult SetGpsInfoInPlace(const XpString& path, const XpGPSInfo& gps, bool replace);

    [[nodiscard]] XpResult SetImageUniqueId(XpAbstractFile* source, XpAbstractFile* destination, const uint64_t id[2]);
    [[nodiscard]] XpResult SetImageUniqueIdToFile(const XpString& sourcePath, const XpString& destinationPath,
                                                  const uint64_t id[2]);
    [[nodiscard]] XpResult SetImageUniqueIdInPlace(const XpString& path, const uint64_t id[2]);

    [[nodiscard]] XpResult GetGpsInfo(XpAbstractFile* file, int64_t offset, XpGPSInfo& gps);
    [[nodiscard]] XpResult GetGpsInfo(const XpString& path, XpGPSInfo& gps);
    [[nodiscard]] XpResult GetImageUniqueId(XpAbstractFile* file, int64_t offset, uint64_t id[2]);
    [[nodiscard]] XpResult GetImageUniqueId(const XpString& path, uint64_t id[2]);

    // Drops the GPS pointer of IFD0 in place; the file keeps its size.
    [[nodiscard]] XpResult RemoveGpsInfo(const XpString& path);

private:
    struct Edit;
    [[nodiscard]] XpResult Rewrite(XpAbstractFile* source, XpAbstractFile* destination, const Edit& edit);
    [[nodiscard]] XpResult RunToFile(const XpString& sourcePath, const XpString& destinationPath, const Edit& edit);
    [[nodiscard]] XpResult RunOnFiles(const XpString& sourcePath, const XpString& destinationPath, const Edit& edit);
    [[nodiscard]] XpResult RunInPlace(const XpString& path, const Edit& edit);

    XpImageIo* m_reader;
    XpJpegWriter* m_writer;
};
