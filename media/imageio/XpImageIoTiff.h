#pragma once
// The image reader for TIFF files.  Pixels come from libtiff, loaded on
// first use and fed through callbacks over the stream; size, orientation,
// colour space and ICC profile come from the system's own tag tree.

#include "media/imageio/XpImageIo.h"

#include <cstdint>

class XpImageIoTiff : public XpImageIo
{
public:
    using XpImageIo::QueryImageSize;
    using XpImageIo::ReadIccProfile;
    using XpImageIo::ReadImage;
    using XpImageIo::ReadThumbnail;
    using XpImageIo::SeekToTiffHeader;

    XpImageIoTiff() = default;
    ~XpImageIoTiff() override;

    // scale 1, 2, 4, 8, 16 or 32; rows are thinned while decoding and the
    // width is resized afterwards.
    XpImagePixmap* ReadImage(XpAbstractFile* file, int64_t offset, int scale, IXpImageIoProgress* progress,
                             bool convertToSrgb, bool applyOrientation) override;
    XpImagePixmap* ReadThumbnail(XpAbstractFile* file, int64_t offset) override;
    icc_profile* ReadIccProfile(XpAbstractFile* file, int64_t offset) override;
    [[nodiscard]] XpResult SeekToTiffHeader(XpAbstractFile* file, int64_t offset) override;
    [[nodiscard]] XpResult QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw) override;

    // Decodes the TIFF that begins at the stream's position, keeping every
    // divisor-th row.
    virtual XpImagePixmap* DecodeImage(XpAbstractFile* file, int divisor, IXpImageIoProgress* progress);
    // No embedded thumbnail is read for TIFF: null.
    virtual XpImagePixmap* ReadEmbeddedThumbnail(XpAbstractFile* file);
};

// XP_OK when a TIFF byte-order mark ("II" or "MM") stands at `offset`,
// XP_E_BAD_FORMAT for other bytes; the stream is left at `offset`.
[[nodiscard]] XpResult CheckTiffByteOrderMark(XpAbstractFile* file, int64_t offset);
