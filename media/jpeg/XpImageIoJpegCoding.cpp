// The compressing side and the lossless edits of the JPEG codec object: the
// work is done by XpJpegWriter and XpJpegLosslessEditor with this object's
// quality and software name, and this object as the reader.
#include "media/imageio/XpImageIoJpeg.h"
#include "media/jpeg/XpJpegLossless.h"
#include "media/jpeg/XpJpegWriter.h"

// Two qualities reach the writer: the object's m_quality through the constructor and this call's
// quality as an argument. A writer is built anew in each method here, so a change of m_quality or
// m_softwareName takes effect with the next call and no writer state passes from one picture to
// the next.
XpResult XpImageIoJpeg::EncodePixmap(const XpPixmapBase& pixmap, XpAbstractFile* stream, int quality)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.EncodePixmap(pixmap, stream, quality);
}

// The stream comes before the pixmap here, the reverse of EncodePixmap. The lossless editor calls
// the writer's method of the same name directly, with its own writer.
XpResult XpImageIoJpeg::EncodeThumbnail(XpAbstractFile* stream, const XpPixmapBase& pixmap, bool keepAspect,
                                        bool withExif, const XpDateTime* captureDate, int quality)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.EncodeThumbnail(stream, pixmap, keepAspect, withExif, captureDate, quality);
}

// No size is passed: the limit is the writer's own, and the caller sets just quality and
// qualityStep.
XpResult XpImageIoJpeg::EncodeThumbnailWithinSize(const XpPixmapBase& pixmap, XpAbstractFile* stream, int quality,
                                                  int qualityStep, bool withExif, const XpDateTime* captureDate)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.EncodeThumbnailWithinSize(pixmap, stream, quality, qualityStep, withExif, captureDate);
}

// tags goes in as non-const, so the writer is free to change the caller's tree while it builds the
// block.
XpResult XpImageIoJpeg::BuildExifBlock(XpAbstractFile* out, const XpPixmapBase& pixmap, XpTiffTagManager* tags,
                                       bool adobeRgb, bool resetOrientation, bool forThumbnail,
                                       const XpDateTime* captureDate)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.BuildExifBlock(out, pixmap, tags, adobeRgb, resetOrientation, forThumbnail, captureDate);
}

// tags, progress and iccProfile are plain pointers that are lent for the call; nothing here
// releases them.
XpResult XpImageIoJpeg::EncodeBgrWithMarkers(const XpPixmapBase& pixmap, XpTiffTagManager* tags,
                                             XpAbstractFile* stream, IXpImageIoProgress* progress, bool adobeRgb,
                                             bool resetOrientation, XpMemoryFile* iccProfile)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.EncodeBgrWithMarkers(pixmap, tags, stream, progress, adobeRgb, resetOrientation, iccProfile);
}

// Takes the same arguments as the BGR form; the pixmap type alone tells the two apart, and no
// colour conversion happens on this side.
XpResult XpImageIoJpeg::EncodeYCbCrWithMarkers(const XpPixmapYCbCr& pixmap, XpTiffTagManager* tags,
                                               XpAbstractFile* stream, IXpImageIoProgress* progress, bool adobeRgb,
                                               bool resetOrientation, XpMemoryFile* iccProfile)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.EncodeYCbCrWithMarkers(pixmap, tags, stream, progress, adobeRgb, resetOrientation, iccProfile);
}

// sourceTags is const here, unlike in the two methods above. The crop goes by value and is not
// compared with the pixmap's size before the writer gets it.
XpResult XpImageIoJpeg::WriteJpegBgr(const XpPixmapBase& pixmap, const XpTiffTagManager* sourceTags,
                                     XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                     bool convertToAdobeRgb, bool resetOrientation)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpegBgr(pixmap, sourceTags, stream, progress, crop, convertToAdobeRgb, resetOrientation);
}

// Keeps the argument order of WriteJpegBgr, and the two path forms below keep it too, so a new
// option has to be added to all four.
XpResult XpImageIoJpeg::WriteJpegYCbCr(const XpPixmapYCbCr& pixmap, const XpTiffTagManager* sourceTags,
                                       XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                       bool convertToAdobeRgb, bool resetOrientation)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpegYCbCr(pixmap, sourceTags, stream, progress, crop, convertToAdobeRgb, resetOrientation);
}

// Passes the path on instead of an open stream, so opening and closing the file is the writer's
// part and a failure of either comes back only as the result.
XpResult XpImageIoJpeg::WriteJpegBgrToPath(const XpPixmapBase& pixmap, const XpTiffTagManager* sourceTags,
                                           const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                           bool convertToAdobeRgb, bool resetOrientation)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpegBgrToPath(pixmap, sourceTags, path, progress, crop, convertToAdobeRgb, resetOrientation);
}

XpResult XpImageIoJpeg::WriteJpegYCbCrToPath(const XpPixmapYCbCr& pixmap, const XpTiffTagManager* sourceTags,
                                             const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                             bool convertToAdobeRgb, bool resetOrientation)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpegYCbCrToPath(pixmap, sourceTags, path, progress, crop, convertToAdobeRgb,
                                       resetOrientation);
}

// The tags come in a shared pointer, which keeps the tree alive during the call. There is no
// resetOrientation here, so the caller cannot choose what happens to the orientation entry.
XpResult XpImageIoJpeg::WriteJpeg(const XpPixmapYCbCr& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                  XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                  bool convertToAdobeRgb)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpeg(pixmap, tags, stream, progress, crop, convertToAdobeRgb);
}

// Of the three stream overloads only this one lets the caller pass resetOrientation.
XpResult XpImageIoJpeg::WriteJpeg(const XpPixmapBase& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                  XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                  bool convertToAdobeRgb, bool resetOrientation)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpeg(pixmap, tags, stream, progress, crop, convertToAdobeRgb, resetOrientation);
}

// Chosen by the compiler from the pixmap type, so a 4:2:0 picture is handed on as it is, without a
// conversion here.
XpResult XpImageIoJpeg::WriteJpeg(const XpPixmapYCbCr420& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                  XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                  bool convertToAdobeRgb)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpeg(pixmap, tags, stream, progress, crop, convertToAdobeRgb);
}

XpResult XpImageIoJpeg::WriteJpeg(const XpPixmapYCbCr& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                  const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                  bool convertToAdobeRgb)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpeg(pixmap, tags, path, progress, crop, convertToAdobeRgb);
}

// Differs from the stream overload only in the fourth argument; resetOrientation is again offered
// for the BGR pixmap alone.
XpResult XpImageIoJpeg::WriteJpeg(const XpPixmapBase& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                  const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                  bool convertToAdobeRgb, bool resetOrientation)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpeg(pixmap, tags, path, progress, crop, convertToAdobeRgb, resetOrientation);
}

XpResult XpImageIoJpeg::WriteJpeg(const XpPixmapYCbCr420& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                  const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                  bool convertToAdobeRgb)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    return writer.WriteJpeg(pixmap, tags, path, progress, crop, convertToAdobeRgb);
}

// offset counts from the TIFF header of the source, not from the start of its file. The
// destination must already hold the finished new JPEG, because the preview is appended behind it.
XpResult XpImageIoJpeg::RelocateMakerNotePreview(XpAbstractFile* source, XpAbstractFile* destination, int64_t offset,
                                                 uint32_t length)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    // The editor gets the address of the local writer, so the writer has to be declared first;
    // locals are destroyed in reverse order and it thus outlives the editor.
    XpJpegLosslessEditor editor(this, &writer);
    return editor.RelocateMakerNotePreview(source, destination, offset, length);
}

// transform must lie in 0 to 7. A picture that is not made of whole MCUs gives XP_E_UNSUPPORTED
// unless the final transform is 0. After a failure the destination stream may hold part of a file,
// and discarding it is up to the caller.
XpResult XpImageIoJpeg::TransformJpegWithExif(XpAbstractFile* source, XpAbstractFile* destination, int transform,
                                              bool honourOrientation)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.TransformJpegWithExif(source, destination, transform, honourOrientation);
}

// Gives XP_E_EXISTS when there is already a file at the destination, and leaves that file alone.
XpResult XpImageIoJpeg::TransformJpegFile(const XpString& sourcePath, const XpString& destinationPath, int transform,
                                          bool honourOrientation)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.TransformJpegFile(sourcePath, destinationPath, transform, honourOrientation);
}

// The picture data is carried over without loss. XP_E_MISSING means that no tag tree could be read
// from the source. With replace set, a fresh GPS directory is started instead of changing the one
// present.
XpResult XpImageIoJpeg::SetGpsInfo(XpAbstractFile* source, XpAbstractFile* destination, const XpGPSInfo& gps,
                                   bool replace)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.SetGpsInfo(source, destination, gps, replace);
}

// The source and destination are two files here; use the in-place form to change a picture under
// its own name.
XpResult XpImageIoJpeg::SetGpsInfoToFile(const XpString& sourcePath, const XpString& destinationPath,
                                         const XpGPSInfo& gps, bool replace)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.SetGpsInfoToFile(sourcePath, destinationPath, gps, replace);
}

// The edit goes to a temporary file first, so a failed edit leaves the picture at this path as it
// was.
XpResult XpImageIoJpeg::SetGpsInfoInPlace(const XpString& path, const XpGPSInfo& gps, bool replace)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.SetGpsInfoInPlace(path, gps, replace);
}

// id[0] becomes the first 16 hexadecimal digits and id[1] the last 16. The source must have an
// Exif directory, otherwise the result is XP_E_MISSING.
XpResult XpImageIoJpeg::SetImageUniqueId(XpAbstractFile* source, XpAbstractFile* destination, const uint64_t id[2])
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.SetImageUniqueId(source, destination, id);
}

XpResult XpImageIoJpeg::SetImageUniqueIdToFile(const XpString& sourcePath, const XpString& destinationPath,
                                               const uint64_t id[2])
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.SetImageUniqueIdToFile(sourcePath, destinationPath, id);
}

// Combines the rules of the two forms above: an Exif directory is needed, and the original is
// replaced only after the whole copy has succeeded.
XpResult XpImageIoJpeg::SetImageUniqueIdInPlace(const XpString& path, const uint64_t id[2])
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.SetImageUniqueIdInPlace(path, id);
}

// Reading needs no writer, but the editor's constructor asks for one. gps is left untouched when
// the result is XP_E_MISSING.
XpResult XpImageIoJpeg::GetGpsInfo(XpAbstractFile* file, int64_t offset, XpGPSInfo& gps)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.GetGpsInfo(file, offset, gps);
}

XpResult XpImageIoJpeg::GetGpsInfo(const XpString& path, XpGPSInfo& gps)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.GetGpsInfo(path, gps);
}

// XP_E_MISSING when no tags can be read; otherwise the result is that of the tag tree's own
// lookup.
XpResult XpImageIoJpeg::GetImageUniqueId(XpAbstractFile* file, int64_t offset, uint64_t id[2])
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.GetImageUniqueId(file, offset, id);
}

XpResult XpImageIoJpeg::GetImageUniqueId(const XpString& path, uint64_t id[2])
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.GetImageUniqueId(path, id);
}

// Changes the file directly, without a temporary copy, and does not recompress or move the picture
// data.
XpResult XpImageIoJpeg::RemoveGpsInfo(const XpString& path)
{
    XpJpegWriter writer(m_quality, m_softwareName);
    XpJpegLosslessEditor editor(this, &writer);
    return editor.RemoveGpsInfo(path);
}
