#pragma once
// The image reader for the maker's raw formats KPQ, KPZ and KPX: TIFF
// structured files whose sensor data is never decoded.  What is shown is
// the embedded JPEG preview cut to the picture's aspect ratio; the picture
// size comes from the tags.  KPZ files and KPX files of the newer models
// take in-place edits of the orientation and the capture date.

#include "media/imageio/XpRawPreview.h"

#include <cstdint>

class XpImageIoKPQ : public XpRawPreviewImageIo
{
public:
    using XpImageIo::GetImageSize;
    using XpImageIo::GetRawImageSize;
    using XpImageIo::QueryImageSize;
    using XpImageIo::ReadTags;
    using XpImageIo::ReadThumbnail;
    using XpImageIo::SeekToTiffHeader;
    using XpImageIo::SetDateTimeOriginal;
    using XpImageIo::SetOrientation;
    using XpRawPreviewImageIo::ReadImage;
    using XpRawPreviewImageIo::ReadImageFit;

    XpImageIoKPQ() = default;
    ~XpImageIoKPQ() override;

    [[nodiscard]] XpResult GetImageSize(const XpString& path, XpSize* size) override;
    [[nodiscard]] XpResult GetRawImageSize(const XpString& path, XpSize* size) override;
    [[nodiscard]] XpResult GetPreviewSize(const XpString& path, XpSize* size) override;
    XpSharedPtr<XpTiffTagManager> ReadTags(const XpString& path) override;
    [[nodiscard]] XpResult SetOrientation(const XpString& path, int rotation) override;
    [[nodiscard]] XpResult SetOrientation(XpAbstractFile* file, int64_t offset, int rotation) override;
    [[nodiscard]] XpResult SetDateTimeOriginal(const XpString& path, XpDateTime date) override;
    [[nodiscard]] XpResult SetDateTimeOriginal(XpAbstractFile* file, int64_t offset, XpDateTime date) override;
    XpImagePixmap* ReadThumbnail(XpAbstractFile* file, int64_t offset) override;
    int GetMakerNoteMode() override;
    [[nodiscard]] XpResult SeekToTiffHeader(XpAbstractFile* file, int64_t offset) override;
    [[nodiscard]] XpResult QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw) override;

    // The preview cut to the picture's aspect; null with the last error set.
    XpImagePixmap* ReadPreview(XpAbstractFile* file, int64_t offset, uint16_t* orientation,
                               bool convertToSrgb) override;

private:
    // What the tags say about the preview.
    struct PreviewFacts
    {
        uint16_t orientation = 0;
        int width = 0;
        int height = 0;
        uint32_t previewOffset = 0;
        bool adobeRgb = false;
    };
    [[nodiscard]] XpResult ReadPreviewFacts(XpAbstractFile* file, int64_t offset, PreviewFacts* facts);
    void SetModeForPath(const XpString& path);
    // In-place edits are for KPZ files and KPX files of the newer models.
    static bool TakesInPlaceEdits(const XpString& path);

    // The path forms choose it from the file's type; until then the maker
    // note stays bytes, as for KPQ files.
    int m_makerNoteMode = 1;
};

// True for a ".kpx" file whose Software text begins "KAMX-K700 v".
bool IsOldKpxModel(const XpString& path);
