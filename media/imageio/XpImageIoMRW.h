#pragma once
// The image reader for MRW raw files: the TIFF tag block inside the MRW
// container for tags and dates, the JPEG preview that the maker note
// carries (cut to the picture's aspect), and the picture size from the
// picture-data block.  The sensor data is never decoded.

#include "media/imageio/XpRawPreview.h"

#include <cstdint>
#include <vector>

class XpImageIoMRW : public XpRawPreviewImageIo
{
public:
    using XpImageIo::GetPreviewSize;
    using XpImageIo::QueryImageSize;
    using XpImageIo::ReadThumbnail;
    using XpImageIo::SeekToTiffHeader;
    using XpRawPreviewImageIo::ReadImage;
    using XpRawPreviewImageIo::ReadImageFit;

    XpImageIoMRW() = default;
    ~XpImageIoMRW() override;

    [[nodiscard]] XpResult GetPreviewSize(const XpString& path, XpSize* size) override;
    // The preview scaled to exactly 160 x 120 and turned.
    XpImagePixmap* ReadThumbnail(XpAbstractFile* file, int64_t offset) override;
    int GetMakerNoteMode() override;
    // The start of the "TTW" block's data.
    [[nodiscard]] XpResult SeekToTiffHeader(XpAbstractFile* file, int64_t offset) override;
    // The size from the "PRD" block.
    [[nodiscard]] XpResult QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw) override;

    XpImagePixmap* ReadPreview(XpAbstractFile* file, int64_t offset, uint16_t* orientation,
                               bool convertToSrgb) override;

private:
    // The preview's bytes from the maker note of the "TTW" block.
    [[nodiscard]] XpResult ReadPreviewBytes(XpAbstractFile* file, int64_t offset, uint16_t* orientation, bool* adobeRgb,
                                            std::vector<uint8_t>* bytes);
};

// The 8-byte container header: its length field and byte order.
[[nodiscard]] XpResult ReadMrwHeader(XpAbstractFile* file, int64_t offset, int64_t* length, bool* bigEndian);
// The picture size of the "PRD" block.
[[nodiscard]] XpResult GetMrwImageSize(XpAbstractFile* file, int64_t offset, XpSize* size);
// The preview bytes (their first byte made 0xFF) decoded by the JPEG reader.
XpImagePixmap* DecodeJpegBuffer(uint64_t size, XpResult* result, const uint8_t* bytes);
[[nodiscard]] XpResult GetJpegBufferSize(uint64_t size, const uint8_t* bytes, XpSize* out);
