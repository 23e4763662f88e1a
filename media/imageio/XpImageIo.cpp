/*
 * Gives the format readers their shared behaviour. A path operation opens its file and hands it,
 * with offset 0, to the stream operation of the same name, which a format can override; the
 * preview size is the exception and is answered by GetImageSize. The file is closed on return, so
 * a stream operation must not keep the pointer. Several stream defaults merely report that the
 * operation is unsupported, but the fitting read is complete: it asks for the size, decodes at a
 * coarse scale and resizes to the exact fit.
 */
#include "media/imageio/XpImageIo.h"

#include "media/icc/XpIccProfile.h"
#include "media/resize/XpResize.h"
#include "media/transform/XpPixelTransforms.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpReadAheadFile.h"
#include "platform/paths/XpPath.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

bool IsUsableBox(int maxWidth, int maxHeight)
{
    return maxWidth > 0 && maxHeight > 0;
}

// The decoder's scale for a picture that is `ratio` times the box.
int ScaleForRatio(int ratio)
{
    if (ratio >= 8)
        return 8;
    if (ratio >= 4)
        return 4;
    if (ratio >= 2)
        return 2;
    return 1;
}

} // namespace

XpImageIo::~XpImageIo() = default;

// ---------------------------------------------------------------------------
// Path forms

// The box is the stream form's to judge: for the GIF and movie readers 0 x 0
// means "no box".
XpImagePixmap* XpImageIo::ReadImageFit(const XpString& path, XpSize box, IXpImageIoProgress* progress,
                                       bool convertToSrgb, bool applyOrientation)
{
    XpImageFile opened(path, XP_FILE_READ);
    // Stored on success too, so that a code from an earlier call does not outlive this one.
    SetLastError(opened.Result());
    if (opened.Result() != XP_OK)
        return nullptr;
    return ReadImageFit(opened.File(), 0, box.width, box.height, progress, convertToSrgb, applyOrientation);
}

XpImagePixmap* XpImageIo::ReadImage(const XpString& path, int scale, IXpImageIoProgress* progress,
                                    bool convertToSrgb, bool applyOrientation)
{
    XpImageFile opened(path, XP_FILE_READ);
    SetLastError(opened.Result());
    if (opened.Result() != XP_OK)
        return nullptr;
    return ReadImage(opened.File(), 0, scale, progress, convertToSrgb, applyOrientation);
}

// A thumbnail is read from many small pieces of the file's head (its tags,
// its markers): read through a window, they cost a few calls, not dozens.
XpImagePixmap* XpImageIo::ReadThumbnail(const XpString& path)
{
    XpReadAheadFile file(path);
    const XpResult opened = file.Open(XP_FILE_READ);
    SetLastError(opened);
    if (opened != XP_OK)
        return nullptr;
    return ReadThumbnail(&file, 0);
}

XpResult XpImageIo::GetImageSize(const XpString& path, XpSize* size)
{
    XpImageFile opened(path, XP_FILE_READ);
    if (opened.Result() != XP_OK)
        return opened.Result();
    return GetImageSize(opened.File(), 0, size);
}

XpResult XpImageIo::GetRawImageSize(const XpString& path, XpSize* size)
{
    XpImageFile opened(path, XP_FILE_READ);
    if (opened.Result() != XP_OK)
        return opened.Result();
    return GetRawImageSize(opened.File(), 0, size);
}

XpResult XpImageIo::GetPreviewSize(const XpString& path, XpSize* size)
{
    // By default the preview is taken to be as large as the picture. The call is virtual, so a
    // reader with its own GetImageSize changes this answer as well.
    return GetImageSize(path, size);
}

icc_profile* XpImageIo::ReadIccProfile(const XpString& path)
{
    XpImageFile opened(path, XP_FILE_READ);
    SetLastError(opened.Result());
    if (opened.Result() != XP_OK)
        return nullptr;
    return ReadIccProfile(opened.File(), 0);
}

XpResult XpImageIo::SetOrientation(const XpString& path, int rotation)
{
    XpImageFile opened(path, XP_FILE_READ_WRITE);
    if (opened.Result() != XP_OK)
        return opened.Result();
    return SetOrientation(opened.File(), 0, rotation);
}

XpResult XpImageIo::SetDateTime(const XpString& path, XpDateTime date, bool alsoFileTime)
{
    XpImageFile opened(path, XP_FILE_READ_WRITE);
    if (opened.Result() != XP_OK)
        return opened.Result();
    return SetDateTime(opened.File(), 0, date, alsoFileTime);
}

XpResult XpImageIo::SetDateTimeOriginal(const XpString& path, XpDateTime date)
{
    XpImageFile opened(path, XP_FILE_READ_WRITE);
    if (opened.Result() != XP_OK)
        return opened.Result();
    return SetDateTimeOriginal(opened.File(), 0, date);
}

// ---------------------------------------------------------------------------
// Stream forms and defaults

XpImagePixmap* XpImageIo::ReadImage(XpAbstractFile*, int64_t, int, IXpImageIoProgress*, bool, bool)
{
    SetLastError(XP_E_UNSUPPORTED);
    return nullptr;
}

XpImagePixmap* XpImageIo::ReadImageFit(XpAbstractFile* file, int64_t offset, int maxWidth, int maxHeight,
                                       IXpImageIoProgress* progress, bool convertToSrgb, bool applyOrientation)
{
    // A box side of 0 would leave the size ratio undefined.
    if (!IsUsableBox(maxWidth, maxHeight)) {
        SetLastError(XP_E_BAD_PARAMETER);
        return nullptr;
    }
    XpSize size;
    const XpResult sized = GetImageSize(file, offset, &size);
    if (sized != XP_OK) {
        SetLastError(sized);
        return nullptr;
    }
    // Whole-number division, and the side that exceeds the box most decides. A 4000 x 3000 picture
    // in a 900 x 900 box gives max(4, 3) = 4 and is read at scale 4, about 1000 x 750, before it
    // is resized to fit.
    const int ratio = std::max(size.width / maxWidth, size.height / maxHeight);
    std::unique_ptr<XpImagePixmap> picture(
        ReadImage(file, offset, ScaleForRatio(ratio), progress, convertToSrgb, applyOrientation));
    // The last error is left alone here, because ReadImage has stored the reason itself.
    if (!picture)
        return nullptr;
    int fitWidth = 0;
    int fitHeight = 0;
    // Worked out from the picture as decoded, since a reader may round the scaled size or not
    // scale at all.
    FitSizeKeepAspect(picture->Width(), picture->Height(), maxWidth, maxHeight, &fitWidth, &fitHeight);
    if (fitWidth == picture->Width() && fitHeight == picture->Height())
        return picture.release();
    const XpResult resized = ResizePixmapBGR24(picture.get(), fitWidth, fitHeight);
    SetLastError(resized);
    // The picture still belongs to the unique_ptr here, so it is deleted on this path; release()
    // hands it to the caller on success.
    if (resized != XP_OK)
        return nullptr;
    return picture.release();
}

XpResult XpImageIo::GetImageSize(XpAbstractFile* file, int64_t offset, XpSize* size)
{
    // Both size operations meet in QueryImageSize and differ in the raw flag alone, so a format
    // needs to override just that one method.
    return QueryImageSize(file, offset, size, false);
}

XpResult XpImageIo::GetRawImageSize(XpAbstractFile* file, int64_t offset, XpSize* size)
{
    return QueryImageSize(file, offset, size, true);
}

icc_profile* XpImageIo::ReadIccProfile(XpAbstractFile*, int64_t)
{
    SetLastError(XP_E_UNSUPPORTED);
    return nullptr;
}

int XpImageIo::GetMakerNoteMode()
{
    return 0;
}

XpResult XpImageIo::SeekToTiffHeader(XpAbstractFile*, int64_t)
{
    // The answer of a reader that has no tag block; a format with one overrides this.
    return XP_E_BAD_FORMAT;
}

XpResult XpImageIo::QueryImageSize(XpAbstractFile*, int64_t, XpSize*, bool)
{
    return XP_E_UNSUPPORTED;
}

// ---------------------------------------------------------------------------
// Helpers

icc_profile* XpImageIo::ProfileFromBytes(XpMemoryFile* data)
{
    std::unique_ptr<icc_profile> profile(new (std::nothrow) icc_profile());
    if (!profile) {
        SetLastError(XP_E_OUT_OF_MEMORY);
        return nullptr;
    }
    // A failed rewind shows as the read that follows.
    XpIgnoreResult(data->Seek(0, 0));
    const XpResult read = profile->Read(data);
    SetLastError(read);
    return read == XP_OK ? profile.release() : nullptr;
}

XpImagePixmap* XpImageIo::ApplyOrientation(XpImagePixmap* pixmap, int orientation)
{
    if (!pixmap)
        return nullptr;
    XpImagePixmap* turned = nullptr;
    // Drops the high 16 bits, so 0x10006 is treated as 6. The mirrored orientations 2, 4, 5 and 7
    // take the default branch, and the picture comes back unturned.
    switch (orientation & 0xFFFF) {
    case 3:
        turned = RotatePixmap180(*pixmap);
        break;
    case 6:
        turned = RotatePixmap90(*pixmap);
        break;
    case 8:
        turned = RotatePixmap270(*pixmap);
        break;
    default:
        return pixmap;
    }
    // The caller hands the picture over: it is released either way, so a
    // failed turn does not leak it.
    delete pixmap;
    if (!turned)
        SetLastError(XP_E_OUT_OF_MEMORY);
    return turned;
}

// m_file is declared before m_result, so it is already constructed when this initialiser opens it.
// Swapping the two members would call Open on an object that does not exist yet. The existence
// test comes first because opening for writing could create the file.
XpImageFile::XpImageFile(const XpString& path, int mode)
    : m_result((mode & XP_FILE_WRITE) && !FileExists(path) ? XP_E_NOT_FOUND : m_file.Open(path, mode))
{
}
