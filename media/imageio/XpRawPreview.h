#pragma once
// Steps shared by the raw-file readers, which show the JPEG preview a raw
// file embeds instead of its sensor data.

#include "media/imageio/XpImageIo.h"

#include <cstdint>
#include <vector>

// The preview turned for an orientation other than 0 and 1 when asked.
// Null (the preview released, last error XP_E_OUT_OF_MEMORY) when turning fails.
XpImagePixmap* OrientPreview(XpImageIo& reader, XpImagePixmap* preview, uint16_t orientation, bool apply);

// Cuts the preview in place to the centred part with the picture's aspect
// ratio (w x h fitted into the preview); 0 when nothing needs cutting.
[[nodiscard]] XpResult CutPreviewToAspect(XpImagePixmap* preview, int pictureWidth, int pictureHeight);

// Fits the preview into the box when it is wider or higher.
[[nodiscard]] XpResult FitPreviewIntoBox(XpImagePixmap* preview, int maxWidth, int maxHeight);

// Divides the preview's size by the divisor (integer division) when both
// results are above 0.
[[nodiscard]] XpResult DividePreviewSize(XpImagePixmap* preview, int divisor);

// The bytes at `position` of the stream, length long, only when they all
// lie inside the stream; XP_E_BAD_FORMAT otherwise.
[[nodiscard]] XpResult ReadBoundedBytes(XpAbstractFile* file, int64_t position, uint64_t length, std::vector<uint8_t>* bytes);

// A reader whose pictures are the embedded preview: the picture at a divisor
// and the picture fitted into a box are the preview turned and then sized.
class XpRawPreviewImageIo : public XpImageIo
{
public:
    using XpImageIo::ReadImage;
    using XpImageIo::ReadImageFit;

    XpImagePixmap* ReadImage(XpAbstractFile* file, int64_t offset, int divisor, IXpImageIoProgress* progress,
                             bool convertToSrgb, bool applyOrientation) override;
    XpImagePixmap* ReadImageFit(XpAbstractFile* file, int64_t offset, int maxWidth, int maxHeight,
                                IXpImageIoProgress* progress, bool convertToSrgb, bool applyOrientation) override;

    // The preview as the file's format gives it; null with the last error
    // set.
    virtual XpImagePixmap* ReadPreview(XpAbstractFile* file, int64_t offset, uint16_t* orientation,
                                       bool convertToSrgb) = 0;

private:
    XpImagePixmap* ReadTurnedPreview(XpAbstractFile* file, int64_t offset, bool convertToSrgb,
                                     bool applyOrientation);
};
