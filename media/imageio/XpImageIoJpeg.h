#pragma once
// The image reader for JPEG files and for JPEG streams embedded in other
// files (raw previews, EXIF and Photoshop thumbnails): pictures at 1/1, 1/2,
// 1/4 or 1/8 of their size, the thumbnail the file carries, the size from
// the header, the EXIF tag block and the ICC profile from its APP2 chunks.
//
// The values recorded by DecodeJpeg are members, so one reader serves one
// call at a time.

#include "media/imageio/XpImageIo.h"

#include <cstdint>

class XpGPSInfo;
class XpMemoryFile;

class XpImageIoJpeg : public XpImageIo
{
public:
    using XpImageIo::QueryImageSize;
    using XpImageIo::ReadIccProfile;
    using XpImageIo::ReadImage;
    using XpImageIo::ReadTags;
    using XpImageIo::ReadThumbnail;
    using XpImageIo::SeekToTiffHeader;

    XpImageIoJpeg();
    XpImageIoJpeg(int quality, const XpStringT<wchar_t>& softwareName);
    ~XpImageIoJpeg() override;

    XpImagePixmap* ReadImage(XpAbstractFile* file, int64_t offset, int scale, IXpImageIoProgress* progress,
                             bool convertToSrgb, bool applyOrientation) override;
    XpSharedPtr<XpTiffTagManager> ReadTags(XpAbstractFile* file, int64_t offset) override;
    icc_profile* ReadIccProfile(XpAbstractFile* file, int64_t offset) override;
    XpImagePixmap* ReadThumbnail(XpAbstractFile* file, int64_t offset) override;
    [[nodiscard]] XpResult SeekToTiffHeader(XpAbstractFile* file, int64_t offset) override;
    [[nodiscard]] XpResult QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw) override;

    // The decoder behind ReadImage and ReadThumbnail; reads from the current
    // stream position.
    XpImagePixmap* DecodeJpeg(bool thumbnailMode, XpAbstractFile* file, int scale, IXpImageIoProgress* progress);
    // The ICC profile's bytes reassembled from the APP2 chunks in file order,
    // or null; the caller deletes the stream.
    XpMemoryFile* ReadIccProfileData(XpAbstractFile* file, int64_t offset);

    int GetQuality() const { return m_quality; }
    const XpStringT<char>& GetSoftwareName() const { return m_softwareName; }

    // Writing and lossless edits, with this object's quality and software
    // name (media/jpeg: XpJpegWriter, XpJpegLosslessEditor).
    [[nodiscard]] XpResult EncodePixmap(const XpPixmapBase& pixmap, XpAbstractFile* stream, int quality);
    [[nodiscard]] XpResult EncodeThumbnail(XpAbstractFile* stream, const XpPixmapBase& pixmap, bool keepAspect, bool withExif,
                                           const XpDateTime* captureDate, int quality);
    [[nodiscard]] XpResult EncodeThumbnailWithinSize(const XpPixmapBase& pixmap, XpAbstractFile* stream, int quality,
                                                     int qualityStep, bool withExif, const XpDateTime* captureDate);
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
    [[nodiscard]] XpResult RemoveGpsInfo(const XpString& path);

protected:
    int m_quality = 70;
    XpStringT<char> m_softwareName;
    // Values of the picture decoded last.
    uint16_t m_orientation = 0;
    uint32_t m_mainWidth = 0;
    uint32_t m_mainHeight = 0;
    bool m_adobeRgb = false;

private:
    // Appends the ICC chunks to `profile`; the code goes to the last error.
    void CollectIccChunks(XpAbstractFile* file, int64_t offset, XpMemoryFile* profile);
};

// XP_OK when the two bytes at the stream's position are FF D8;
// XP_E_BAD_FORMAT for other bytes; the read's code when they cannot be read.
[[nodiscard]] XpResult HasJpegSignature(XpAbstractFile* file);
// Accepts a start-of-image marker followed by application segments and then
// any other marker.  Stray bytes before a marker are skipped, as the decoder
// skips them; bytes that run to the end without a marker are XP_E_BAD_FORMAT.
[[nodiscard]] XpResult ValidateJpegMarkers(XpAbstractFile* file);
