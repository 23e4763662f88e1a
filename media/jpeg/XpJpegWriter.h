#pragma once
// The compressing side of the JPEG codec: the library's error exit as a jump
// back to the calling operation, and the destination that writes compressed
// data to a byte stream in 64 KiB blocks.

#include "media/pixmap/XpPixmap.h"
#include "media/pixmap/XpRect.h"
#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/text/XpString.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

class XpAbstractFile;
class XpDateTime;
class XpMemoryFile;
class XpTiffTagIFD;
class XpTiffTagManager;
class IXpImageIoProgress;

// The library's error manager with an exit that jumps back to `jump`.  The
// function that arms it with setjmp holds only trivially destructible locals,
// so nothing is skipped by the jump.  Warnings are counted, never printed;
// `damaged` is set when one says that picture data is missing or corrupt.
struct XpJpegErrorTrap
{
    jpeg_error_mgr manager;
    jmp_buf jump;
    bool damaged;
};

jpeg_error_mgr* XpJpegInitErrorTrap(XpJpegErrorTrap* trap);

// A libjpeg destination over a borrowed stream.  Write failures are stored in
// the XpResult that the compressor's client_data points to; the library goes
// on, and the operation tests that result.
struct JpegStreamDestination
{
    jpeg_destination_mgr pub;
    XpAbstractFile* stream;
    JOCTET* buffer;
};

inline constexpr size_t kJpegDestinationBufferSize = 65536;

// Creates the compressor on `stream` (open for writing) with the trap as its
// error manager and `result` as the destination's report.  The trap must be
// armed: a library failure jumps.
void InitJpegCompress(jpeg_compress_struct* cinfo, XpJpegErrorTrap* trap, XpAbstractFile* stream, XpResult* result);

void JpegDestInit(j_compress_ptr cinfo);
boolean JpegDestEmpty(j_compress_ptr cinfo);
void JpegDestTerm(j_compress_ptr cinfo);

// The largest payload of one marker segment: its 16-bit length counts itself.
inline constexpr uint64_t kJpegMaxSegmentPayload = 65533;
// Profile bytes per APP2 chunk: the segment's payload less "ICC_PROFILE",
// its zero byte and the two numbering bytes.
inline constexpr uint64_t kJpegIccChunkBytes = kJpegMaxSegmentPayload - 14;
// Thumbnails of EncodeThumbnailWithinSize stay below this size.
inline constexpr uint64_t kJpegThumbnailSizeLimit = 12284;

// The encoders of the JPEG codec: whole pictures with a complete EXIF segment
// and an embedded ICC profile, and 160 x 120 DCF thumbnails.  BGR pictures
// are handed to the library as they lie in the pixel map (JCS_EXT_BGR).
class XpJpegWriter
{
public:
    XpJpegWriter() = default;
    XpJpegWriter(int quality, const XpStringT<char>& softwareName) : m_quality(quality), m_softwareName(softwareName)
    {
    }

    int GetQuality() const { return m_quality; }
    void SetQuality(int quality) { m_quality = quality; }
    const XpStringT<char>& GetSoftwareName() const { return m_softwareName; }
    void SetSoftwareName(const XpStringT<char>& name) { m_softwareName = name; }

    // The picture with the library's default sampling; no EXIF, no ICC.
    [[nodiscard]] XpResult EncodePixmap(const XpPixmapBase& pixmap, XpAbstractFile* stream, int quality);
    // A 160 x 120 picture, scaled (keepAspect: fitted between black bars).
    [[nodiscard]] XpResult EncodeThumbnail(XpAbstractFile* stream, const XpPixmapBase& pixmap, bool keepAspect, bool withExif,
                                           const XpDateTime* captureDate, int quality);
    // The best quality from `quality` down in steps whose thumbnail stays
    // below 12284 bytes.
    [[nodiscard]] XpResult EncodeThumbnailWithinSize(const XpPixmapBase& pixmap, XpAbstractFile* stream, int quality,
                                                     int qualityStep, bool withExif, const XpDateTime* captureDate);
    // The APP1 payload: "Exif", two zero bytes, the TIFF block (+ thumbnail).
    [[nodiscard]] XpResult BuildExifBlock(XpAbstractFile* out, const XpPixmapBase& pixmap, XpTiffTagManager* tags, bool adobeRgb,
                                          bool resetOrientation, bool forThumbnail, const XpDateTime* captureDate);
    [[nodiscard]] XpResult EncodeBgrWithMarkers(const XpPixmapBase& pixmap, XpTiffTagManager* tags, XpAbstractFile* stream,
                                                IXpImageIoProgress* progress, bool adobeRgb, bool resetOrientation,
                                                XpMemoryFile* iccProfile);
    [[nodiscard]] XpResult EncodeYCbCrWithMarkers(const XpPixmapYCbCr& pixmap, XpTiffTagManager* tags, XpAbstractFile* stream,
                                                  IXpImageIoProgress* progress, bool adobeRgb, bool resetOrientation,
                                                  XpMemoryFile* iccProfile);
    [[nodiscard]] XpResult WriteJpegBgr(const XpPixmapBase& pixmap, const XpTiffTagManager* sourceTags, XpAbstractFile* stream,
                                        IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb, bool resetOrientation);
    [[nodiscard]] XpResult WriteJpegYCbCr(const XpPixmapYCbCr& pixmap, const XpTiffTagManager* sourceTags, XpAbstractFile* stream,
                                          IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb, bool resetOrientation);
    // The file at path, written beside it under a temporary name and put in
    // its place only when complete.
    [[nodiscard]] XpResult WriteJpegBgrToPath(const XpPixmapBase& pixmap, const XpTiffTagManager* sourceTags, const XpString& path,
                                              IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb,
                                              bool resetOrientation);
    [[nodiscard]] XpResult WriteJpegYCbCrToPath(const XpPixmapYCbCr& pixmap, const XpTiffTagManager* sourceTags,
                                                const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                                bool convertToAdobeRgb, bool resetOrientation);

    [[nodiscard]] XpResult WriteJpeg(const XpPixmapYCbCr& pixmap, XpSharedPtr<XpTiffTagManager> tags, XpAbstractFile* stream,
                                     IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb);
    [[nodiscard]] XpResult WriteJpeg(const XpPixmapBase& pixmap, XpSharedPtr<XpTiffTagManager> tags, XpAbstractFile* stream,
                                     IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb, bool resetOrientation);
    [[nodiscard]] XpResult WriteJpeg(const XpPixmapYCbCr420& pixmap, XpSharedPtr<XpTiffTagManager> tags, XpAbstractFile* stream,
                                     IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb);
    [[nodiscard]] XpResult WriteJpeg(const XpPixmapYCbCr& pixmap, XpSharedPtr<XpTiffTagManager> tags, const XpString& path,
                                     IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb);
    [[nodiscard]] XpResult WriteJpeg(const XpPixmapBase& pixmap, XpSharedPtr<XpTiffTagManager> tags, const XpString& path,
                                     IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb, bool resetOrientation);
    [[nodiscard]] XpResult WriteJpeg(const XpPixmapYCbCr420& pixmap, XpSharedPtr<XpTiffTagManager> tags, const XpString& path,
                                     IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb);

private:
    [[nodiscard]] XpResult EncodeWithMarkers(const XpPixmapBase& picture, const XpPixmapBase& exifPicture, bool ycbcr,
                                             XpTiffTagManager* tags, XpAbstractFile* stream, IXpImageIoProgress* progress,
                                             bool adobeRgb, bool resetOrientation, XpMemoryFile* iccProfile);
    [[nodiscard]] XpResult WriteJpegAny(const XpPixmapBase& pixmap, bool ycbcr, const XpTiffTagManager* sourceTags,
                                        XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop, bool convertToAdobeRgb,
                                        bool resetOrientation);
    [[nodiscard]] XpResult WriteJpegAnyToPath(const XpPixmapBase& pixmap, bool ycbcr, const XpTiffTagManager* sourceTags,
                                              const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                              bool convertToAdobeRgb, bool resetOrientation);

    int m_quality = 70;
    XpStringT<char> m_softwareName;
};

// Removes the tags that no longer describe a re-encoded picture.
void StripTagsForReencode(XpSharedPtr<XpTiffTagManager> tags, bool keepColorTags);
// Raises ExifVersion to "0221" unless it is already higher.
void EnsureExifVersion0221(XpTiffTagIFD* exifIfd);
// sRGB to Adobe RGB (1998) in place.
void ConvertSrgbToAdobeRgb(XpPixmapBase* pixmap);
void ConvertSrgbToAdobeRgbYCbCr(XpPixmapYCbCr* pixmap);

// Creates an empty file under the first free name that `nameOf(n)` gives for
// n = 0, 1, 2, ... (exclusively, so no other writer shares it).
[[nodiscard]] XpResult CreateTemporaryFile(XpString (*nameOf)(const XpString& base, int n), const XpString& base, XpString* made);
