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
    XpResult SeekToTiffHeader(XpAbstractFile* file, int64_t offset) override;
    XpResult QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw) override;

    // The decoder behind ReadImage and ReadThumbnail; reads from the current
    // stream position.
    XpImagePixmap* DecodeJpeg(bool thumbnailMode, XpAbstractFile* file, int scale, IXpImageIoProgress* progress);
    // The ICC profile's bytes reassembled from the APP2 chunks in file order,
    // or null; the caller deletes the stream.
    XpMemoryFile* ReadIccProfileData(XpAbstractFile* file, int64_t offset);

    int GetQuality() const { return m_quality; }
    const XpStringT<char>& GetSoftwareName() const { return m_softwareName; }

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

// 0 when the two bytes at the stream's position are FF D8; 0x8602 for other
// bytes; the read's code when they cannot be read.
XpResult HasJpegSignature(XpAbstractFile* file);
// Accepts a start-of-image marker followed directly by application segments
// and then any other marker.
XpResult ValidateJpegMarkers(XpAbstractFile* file);
