#pragma once
// The image reader for GIF files: the first image over the logical screen,
// the screen size, and still or animated for the media-type check.  giflib
// decodes; it is loaded on first use.

#include "media/imageio/XpImageIo.h"

#include <cstdint>

// Media types that the kind detection gives.
enum : int {
    XP_GIF_KIND_UNKNOWN = 0x01000000,
    XP_GIF_KIND_STILL = 0x10000301,
    XP_GIF_KIND_ANIMATED = 0x20000301,
};

class XpImageIoGIF : public XpImageIo
{
public:
    using XpImageIo::QueryImageSize;
    using XpImageIo::ReadImage;
    using XpImageIo::ReadImageFit;
    using XpImageIo::ReadThumbnail;

    XpImageIoGIF() = default;
    ~XpImageIoGIF() override;

    // The full-size first image; scale, progress and the flags are not used.
    XpImagePixmap* ReadImage(XpAbstractFile* file, int64_t offset, int scale, IXpImageIoProgress* progress,
                             bool convertToSrgb, bool applyOrientation) override;
    // The first image, fitted into the box (also enlarged) when both sides
    // are non-zero.
    XpImagePixmap* ReadImageFit(XpAbstractFile* file, int64_t offset, int maxWidth, int maxHeight,
                                IXpImageIoProgress* progress, bool convertToSrgb, bool applyOrientation) override;
    // GIF has no stored thumbnail: null with XP_E_UNSUPPORTED.
    XpImagePixmap* ReadThumbnail(XpAbstractFile* file, int64_t offset) override;
    [[nodiscard]] XpResult QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw) override;

    // The decoder: images up to lastImage (counted from 0) over a pixel map
    // of the logical screen, or with sizeOnly only the kind.
    XpImagePixmap* DecodeGif(XpAbstractFile* file, int64_t offset, bool sizeOnly, int* kind, int64_t lastImage);
    int GetGifKind(XpAbstractFile* file, int64_t offset);
    int GetGifKind(const XpStringT<wchar_t>& path);
};

// Reads the graphic control block (length byte first): a non-zero delay
// makes the kind animated; bit 0 of the flags gives the transparent index.
int ParseGraphicControlBlock(const uint8_t* block, int* transparentIndex, int* kind);
