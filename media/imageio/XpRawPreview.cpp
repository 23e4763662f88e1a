/*
 * Turns the JPEG preview embedded in a raw file into the picture a caller asked for. A derived
 * reader supplies ReadPreview; the class turns its result by the reported orientation and only
 * then shrinks it, to a box or by a divisor. Turning comes first because a quarter turn exchanges
 * width and height. The free functions are the single steps, and the sizing and cutting ones
 * change the pixmap in place.
 */
#include "media/imageio/XpRawPreview.h"

#include "media/resize/XpResize.h"
#include "media/transform/XpPixelTransforms.h"
#include "platform/files/XpAbstractFile.h"

#include <memory>
#include <new>
#include <vector>

// Takes over the preview: the caller goes on with the returned pointer only, since turning may
// release the one passed in. A null preview passes through, so the reader's last error stays.
XpImagePixmap* OrientPreview(XpImageIo& reader, XpImagePixmap* preview, uint16_t orientation, bool apply)
{
    if (!preview || !apply || orientation == 0 || orientation == 1)
        return preview;
    return reader.ApplyOrientation(preview, orientation);
}

XpResult CutPreviewToAspect(XpImagePixmap* preview, int pictureWidth, int pictureHeight)
{
    int width = 0;
    int height = 0;
    // A 960x720 preview of a 6000x4000 picture gives 960x640, so 40 rows go at the top and 40 at
    // the bottom.
    FitSizeKeepAspect(pictureWidth, pictureHeight, preview->Width(), preview->Height(), &width, &height);
    if (width >= preview->Width() && height >= preview->Height())
        return XP_OK;
    const int left = (preview->Width() - width) / 2;
    const int top = (preview->Height() - height) / 2;
    return CropPixmapInPlace(preview, XpRect(left, top, left + width, top + height));
}

XpResult FitPreviewIntoBox(XpImagePixmap* preview, int maxWidth, int maxHeight)
{
    // A preview that already fits is never enlarged.
    if (preview->Width() <= maxWidth && preview->Height() <= maxHeight)
        return XP_OK;
    int width = 0;
    int height = 0;
    FitSizeKeepAspect(preview->Width(), preview->Height(), maxWidth, maxHeight, &width, &height);
    return ResizePixmapBGR24(preview, width, height);
}

XpResult DividePreviewSize(XpImagePixmap* preview, int divisor)
{
    if (divisor == 1)
        return XP_OK;
    const int width = preview->Width() / divisor;
    const int height = preview->Height() / divisor;
    // 100x3 divided by 4 would be 25x0, so such a preview keeps its full size and still counts as
    // success.
    if (width <= 0 || height <= 0)
        return XP_OK;
    return ResizePixmapBGR24(preview, width, height);
}

XpResult ReadBoundedBytes(XpAbstractFile* file, int64_t position, uint64_t length, std::vector<uint8_t>* bytes)
{
    const int64_t size = file->GetSize();
    // Subtracting instead of adding keeps a huge length from wrapping: with size 100 and position
    // 90, length 11 exceeds the 10 bytes left. Checking before the allocation bounds it by the
    // file's size.
    if (position < 0 || size < 0 || uint64_t(position) > uint64_t(size) || length > uint64_t(size) - uint64_t(position))
        return XP_E_BAD_FORMAT;
    try {
        bytes->assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        return XP_E_OUT_OF_MEMORY;
    }
    XpResult result = file->Seek(position, 0);
    // For length 0 the vector may have no storage to read into.
    if (result != XP_OK || length == 0)
        return result;
    uint64_t done = 0;
    result = file->Read(bytes->data(), length, &done);
    if (result != XP_OK)
        return result;
    return done == length ? XP_OK : XP_E_END_OF_DATA;
}

XpImagePixmap* XpRawPreviewImageIo::ReadTurnedPreview(XpAbstractFile* file, int64_t offset, bool convertToSrgb,
                                                      bool applyOrientation)
{
    // Stays 0, meaning no turn, when ReadPreview does not set it.
    uint16_t orientation = 0;
    XpImagePixmap* preview = ReadPreview(file, offset, &orientation, convertToSrgb);
    return OrientPreview(*this, preview, orientation, applyOrientation);
}

XpImagePixmap* XpRawPreviewImageIo::ReadImageFit(XpAbstractFile* file, int64_t offset, int maxWidth,
                                                 int maxHeight, IXpImageIoProgress*, bool convertToSrgb,
                                                 bool applyOrientation)
{
    if (maxWidth <= 0 || maxHeight <= 0) {
        SetLastError(XP_E_BAD_PARAMETER);
        return nullptr;
    }
    // Owns the preview so that a failed resize frees it.
    std::unique_ptr<XpImagePixmap> turned(ReadTurnedPreview(file, offset, convertToSrgb, applyOrientation));
    if (!turned)
        return nullptr;
    const XpResult fitted = FitPreviewIntoBox(turned.get(), maxWidth, maxHeight);
    SetLastError(fitted);
    return fitted == XP_OK ? turned.release() : nullptr;
}

XpImagePixmap* XpRawPreviewImageIo::ReadImage(XpAbstractFile* file, int64_t offset, int divisor,
                                              IXpImageIoProgress*, bool convertToSrgb, bool applyOrientation)
{
    // DividePreviewSize divides by this value, so 0 must stop here.
    if (divisor < 1) {
        SetLastError(XP_E_BAD_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<XpImagePixmap> turned(ReadTurnedPreview(file, offset, convertToSrgb, applyOrientation));
    if (!turned)
        return nullptr;
    const XpResult divided = DividePreviewSize(turned.get(), divisor);
    SetLastError(divided);
    return divided == XP_OK ? turned.release() : nullptr;
}
