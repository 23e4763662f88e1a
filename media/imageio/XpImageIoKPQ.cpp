/*
 * Answers size, preview and thumbnail requests for TIFF structured raw files by reading tags first
 * and then handing the embedded JPEG to XpImageIoJpeg. ReadPreviewFacts collects what the tags
 * say; ReadPreview and GetPreviewSize both start from it, and ReadThumbnail shrinks and turns what
 * ReadPreview returns. QueryImageSize searches separately, since the picture size may come from
 * the main directory, its sub-directory, the maker note or a fixed table. GetImageSize,
 * GetRawImageSize and ReadTags by path set the maker note mode before calling the base class, and
 * that mode stays on the object between calls. Edits work by path only, because the file type
 * decides whether they are accepted.
 */
#include "media/imageio/XpImageIoKPQ.h"

#include "media/exif/XpExifEdit.h"
#include "media/imageio/XpImageIoJpeg.h"
#include "media/imageio/XpImageIoTiff.h"
#include "media/imageio/XpRawPreview.h"
#include "media/resize/XpResize.h"
#include "media/transform/XpPixelTransforms.h"
#include "media/types/XpFormatChecker.h"
#include "platform/files/XpFile.h"
#include "platform/paths/XpPath.h"

#include <climits>
#include <cstring>
#include <memory>

namespace {

constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagSoftware = 305;
constexpr uint16_t kTagJpegInterchangeFormat = 513;
constexpr uint16_t kTagMakerModelCode = 45057;
constexpr uint16_t kTagMakerPictureSize = 45099;
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 120;

// A missing tag and a stored 0 both come back as 0, so callers need just one test for "no size
// here".
int ShortOrLong(XpTiffTagIFD* ifd, uint16_t tag)
{
    int value = 0;
    return GetIfdShortOrLong(ifd, tag, &value, false) == XP_OK ? value : 0;
}

// The single directory of IFD0's SubIFDs, or null when there is not
// exactly one.
XpTiffTagIFD* SingleSubIfd(XpTiffTagIFD* ifd0)
{
    auto* holder = dynamic_cast<XpTiffTagDataIFD*>(ifd0->FindTag(XP_TIFF_TAG_SUBIFDS, false));
    return holder && holder->GetIFDCount() == 1 ? holder->GetIFD(0) : nullptr;
}

// Differs from SingleSubIfd when the tag holds several directories: this is true while
// SingleSubIfd gives null. QueryImageSize relies on that to reach the maker note's size pair even
// without a single sub-directory.
bool HasSubIfds(XpTiffTagIFD* ifd0)
{
    return dynamic_cast<XpTiffTagDataIFD*>(ifd0->FindTag(XP_TIFF_TAG_SUBIFDS, false)) != nullptr;
}

// The fixed picture size of models whose tags do not give it.
bool FixedSizeForModel(const XpStringT<char>& model, int* width, int* height)
{
    if (model.View() == "QCM-R410") {
        *width = 3264;
        *height = 2448;
        return true;
    }
    if (model.View() == "QCM-R2") {
        *width = 3072;
        *height = 2304;
        return true;
    }
    return false;
}

// Accepts a null maker note and answers false. As with FixedSizeForModel, the outputs change only
// on a match: code 2 gives 3888 x 2592, code 256 gives 3872 x 2592.
bool FixedSizeForModelCode(XpTiffTagIFD* makerNote, int* width, int* height)
{
    if (!makerNote || !makerNote->HasTag(kTagMakerModelCode, false))
        return false;
    const uint16_t code = makerNote->GetShort(kTagMakerModelCode, false, 0);
    if (code == 2) {
        *width = 3888;
        *height = 2592;
        return true;
    }
    if (code == 256) {
        *width = 3872;
        *height = 2592;
        return true;
    }
    return false;
}

bool EqualsIgnoringAsciiCase(const XpString& a, const wchar_t* b)
{
    const std::wstring_view view = a.View();
    const size_t n = std::wcslen(b);
    // Equal lengths are settled first, so the loop can index both strings with one counter.
    if (view.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = view[i];
        wchar_t y = b[i];
        // Only a to z are folded, by subtracting 32: 'k' (107) becomes 'K' (75). Other characters
        // must match exactly, whatever the locale.
        if (x >= L'a' && x <= L'z')
            x = wchar_t(x - 32);
        if (y >= L'a' && y <= L'z')
            y = wchar_t(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// The extension is tested before the file is opened, so other types cost no file access. False
// also covers a file that cannot be opened or has no first directory, so it does not prove a newer
// model.
bool IsOldKpxModel(const XpString& path)
{
    if (!EqualsIgnoringAsciiCase(GetExtension(path), L".KPX"))
        return false;
    XpImageFile opened(path, XP_FILE_READ);
    if (opened.Result() != XP_OK)
        return false;
    XpTiffTagManager tags;
    if (!tags.Load(opened.File(), 1) || !tags.GetIFD(0))
        return false;
    const XpStringT<char> software = tags.GetIFD(0)->GetAscii(kTagSoftware, false);
    // The prefix is 11 characters long. A shorter Software text simply compares unequal, because
    // substr from 0 accepts any length.
    return software.View().substr(0, 11) == "KAMX-K700 v";
}

XpImageIoKPQ::~XpImageIoKPQ() = default;

void XpImageIoKPQ::SetModeForPath(const XpString& path)
{
    const MediaTypeCode type = XpFormatChecker::GetTypeByExtension(path);
    // The || binds tighter than ?:, so both types give 2 and everything else gives 1.
    m_makerNoteMode = type == XP_MEDIA_KPZ || type == XP_MEDIA_KPX ? 2 : 1;
}

bool XpImageIoKPQ::TakesInPlaceEdits(const XpString& path)
{
    const MediaTypeCode type = XpFormatChecker::GetTypeByExtension(path);
    // The model test opens the file, and the short circuit keeps that to KPX files. It must finish
    // before the callers open the same path for writing.
    return type == XP_MEDIA_KPZ || (type == XP_MEDIA_KPX && !IsOldKpxModel(path));
}

// Reports the mode left by the last path call, or 1 on a fresh object. Stream calls do not change
// it.
int XpImageIoKPQ::GetMakerNoteMode()
{
    return m_makerNoteMode;
}

// The TIFF header sits at the offset itself, so there is no container to search and checking the
// byte order mark is enough.
XpResult XpImageIoKPQ::SeekToTiffHeader(XpAbstractFile* file, int64_t offset)
{
    return CheckTiffByteOrderMark(file, offset);
}

// Without a first directory the facts keep their defaults. When only the preview offset is missing
// the result is XP_E_MISSING too, but the other facts are already filled in.
XpResult XpImageIoKPQ::ReadPreviewFacts(XpAbstractFile* file, int64_t offset, PreviewFacts* facts)
{
    const XpSharedPtr<XpTiffTagManager> tags = XpImageIo::ReadTags(file, offset);
    XpTiffTagIFD* ifd0 = tags ? tags->GetIFD(0) : nullptr;
    if (!ifd0)
        return XP_E_MISSING;
    facts->adobeRgb = tags->IsAdobeRGB();
    facts->orientation = ifd0->GetShort(kTagOrientation, false, 0);
    facts->width = ShortOrLong(ifd0, kTagImageWidth);
    facts->height = ShortOrLong(ifd0, kTagImageLength);
    int previewOffset = 0;
    XpResult result = GetIfdLong(ifd0, kTagJpegInterchangeFormat, &previewOffset, false);
    // Directory 1 is consulted only when directory 0 does not yield the offset.
    if (result != XP_OK)
        result = GetIfdLong(tags->GetIFD(1), kTagJpegInterchangeFormat, &previewOffset, false);
    // File offsets are unsigned: an int of -1879048192 becomes 2415919104 here instead of pointing
    // before the start.
    facts->previewOffset = static_cast<uint32_t>(previewOffset);
    // One missing dimension replaces both, so width and height always come from the same
    // directory.
    if (facts->width == 0 || facts->height == 0) {
        if (XpTiffTagIFD* sub = SingleSubIfd(ifd0)) {
            facts->width = ShortOrLong(sub, kTagImageWidth);
            facts->height = ShortOrLong(sub, kTagImageLength);
        }
    }
    return result == XP_OK ? XP_OK : XP_E_MISSING;
}

// The caller owns the returned pixmap. Orientation is reported but not applied, which leaves
// turning to the caller, as ReadThumbnail does.
XpImagePixmap* XpImageIoKPQ::ReadPreview(XpAbstractFile* file, int64_t offset, uint16_t* orientation,
                                         bool convertToSrgb)
{
    *orientation = 0;
    PreviewFacts facts;
    const XpResult found = ReadPreviewFacts(file, offset, &facts);
    *orientation = facts.orientation;
    SetLastError(found);
    if (found != XP_OK)
        return nullptr;
    if (facts.previewOffset == 0)
        return nullptr;
    XpImageIoJpeg jpeg;
    // The stored offset counts from the TIFF header, hence the sum with the file offset.
    std::unique_ptr<XpImagePixmap> preview(
        jpeg.ReadImage(file, offset + facts.previewOffset, 1, nullptr, true, true));
    SetLastError(jpeg.GetLastError());
    // A pixmap that arrives together with an error is dropped; the unique_ptr frees it.
    if (!preview || GetLastError() != XP_OK)
        return nullptr;
    if (facts.width == 0 || facts.height == 0)
        return preview.release();
    if (convertToSrgb && facts.adobeRgb)
        ConvertAdobeRgbToSrgb(preview.get());
    const XpResult cut = CutPreviewToAspect(preview.get(), facts.width, facts.height);
    SetLastError(cut);
    return cut == XP_OK ? preview.release() : nullptr;
}

// Turning comes last, so the 160 x 120 box applies to the picture as stored: 1600 x 1200 becomes
// 160 x 120 and is then oriented.
XpImagePixmap* XpImageIoKPQ::ReadThumbnail(XpAbstractFile* file, int64_t offset)
{
    uint16_t orientation = 0;
    std::unique_ptr<XpImagePixmap> preview(ReadPreview(file, offset, &orientation, true));
    if (!preview)
        return nullptr;
    int width = 0;
    int height = 0;
    FitSizeKeepAspect(preview->Width(), preview->Height(), kThumbnailWidth, kThumbnailHeight, &width, &height);
    // A preview that already has the fitted size skips the resampling.
    if (width != preview->Width() || height != preview->Height()) {
        const XpResult resized = ResizePixmapBGR24(preview.get(), width, height);
        SetLastError(resized);
        if (resized != XP_OK)
            return nullptr;
    }
    // release() hands the pixmap over to OrientPreview, so it must not be used here afterwards.
    return OrientPreview(*this, preview.release(), orientation, true);
}

XpResult XpImageIoKPQ::GetImageSize(const XpString& path, XpSize* size)
{
    // Must come before the base call, or the tags would be read with the mode of the previously
    // used path.
    SetModeForPath(path);
    return XpImageIo::GetImageSize(path, size);
}

XpResult XpImageIoKPQ::GetRawImageSize(const XpString& path, XpSize* size)
{
    SetModeForPath(path);
    return XpImageIo::GetRawImageSize(path, size);
}

XpSharedPtr<XpTiffTagManager> XpImageIoKPQ::ReadTags(const XpString& path)
{
    SetModeForPath(path);
    return XpImageIo::ReadTags(path);
}

// Works out the size from the tags and the JPEG's dimensions without decoding a pixmap. A 3000 x
// 2000 picture with a 1620 x 1200 preview gives 1620 x 1080, and orientation 6 turns that into
// 1080 x 1620.
XpResult XpImageIoKPQ::GetPreviewSize(const XpString& path, XpSize* size)
{
    XpImageFile opened(path, XP_FILE_READ);
    if (opened.Result() != XP_OK)
        return opened.Result();
    PreviewFacts facts;
    const XpResult found = ReadPreviewFacts(opened.File(), 0, &facts);
    SetLastError(found);
    if (found != XP_OK || facts.previewOffset == 0)
        return GetLastError();
    XpImageIoJpeg jpeg;
    XpSize preview;
    const XpResult sized = jpeg.GetRawImageSize(opened.File(), facts.previewOffset, &preview);
    SetLastError(sized);
    if (sized != XP_OK)
        return sized;
    *size = preview;
    if (facts.width != 0 && facts.height != 0)
        FitSizeKeepAspect(facts.width, facts.height, preview.width, preview.height, &size->width, &size->height);
    // Orientations 5 to 8 include a quarter turn, so width and height trade places; 1 to 4 keep
    // them.
    if (facts.orientation >= 5 && facts.orientation <= 8)
        *size = XpSize(size->height, size->width);
    return XP_OK;
}

// Later sources override earlier ones: with sub-directories, the sub-directory's size yields to
// the model code's, and that to the maker note's pair. With raw set, the stored size is returned
// without regard to orientation.
XpResult XpImageIoKPQ::QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw)
{
    const XpSharedPtr<XpTiffTagManager> tags = XpImageIo::ReadTags(file, offset);
    XpTiffTagIFD* ifd0 = tags ? tags->GetIFD(0) : nullptr;
    if (!ifd0)
        return XP_E_BAD_FORMAT;
    int width = ShortOrLong(ifd0, kTagImageWidth);
    int height = ShortOrLong(ifd0, kTagImageLength);
    XpTiffTagIFD* orientationDirectory = nullptr;
    if (width != 0 && height != 0) {
        // The result is ignored on purpose: a listed model replaces the size from the tags, and
        // other models keep it.
        FixedSizeForModel(ifd0->GetAscii(kTagModel, false), &width, &height);
        orientationDirectory = ifd0;
    } else if (HasSubIfds(ifd0)) {
        XpTiffTagIFD* makerNote = tags->GetMakerNoteIFD();
        if (XpTiffTagIFD* sub = SingleSubIfd(ifd0)) {
            width = ShortOrLong(sub, kTagImageWidth);
            height = ShortOrLong(sub, kTagImageLength);
            orientationDirectory = sub;
            FixedSizeForModelCode(makerNote, &width, &height);
        }
        const XpTiffTagDataBase* pair = makerNote ? makerNote->FindTag(kTagMakerPictureSize, false) : nullptr;
        // Type and count are checked before the data is read as two 32-bit numbers; a shorter
        // entry would be read past its end.
        if (pair && pair->GetType() == XpTiffTagTypeLong::kType && pair->GetCount() >= 2) {
            const auto* values = static_cast<const uint32_t*>(pair->GetData());
            // Values above INT32_MAX would turn negative in the casts below, so such a pair is
            // passed over and the earlier size stays.
            if (values[0] != 0 && values[1] != 0 && values[0] <= INT32_MAX && values[1] <= INT32_MAX) {
                // The pair stores height first: {2592, 3872} means 3872 x 2592.
                width = static_cast<int>(values[1]);
                height = static_cast<int>(values[0]);
            }
        }
    }
    if (width == 0 || height == 0)
        return XP_E_BAD_FORMAT;
    *size = XpSize(width, height);
    // The directory is null when the size came from the maker note without a single sub-directory;
    // the size then stays unswapped.
    if (!raw && orientationDirectory) {
        const uint16_t orientation = orientationDirectory->GetShort(kTagOrientation, true, 0);
        if (orientation >= 5 && orientation <= 8)
            *size = XpSize(height, width);
    }
    return XP_OK;
}

XpResult XpImageIoKPQ::SetOrientation(const XpString& path, int rotation)
{
    // Refusing before the open means that an unsupported file is never opened for writing.
    if (!TakesInPlaceEdits(path))
        return XP_E_UNSUPPORTED;
    XpImageFile opened(path, XP_FILE_READ_WRITE);
    if (opened.Result() != XP_OK)
        return opened.Result();
    return RotateOrientationInFile(opened.File(), 0, rotation, false);
}

// A bare stream has no path from which to judge the file type, so this form always refuses.
XpResult XpImageIoKPQ::SetOrientation(XpAbstractFile*, int64_t, int)
{
    return XP_E_UNSUPPORTED;
}

XpResult XpImageIoKPQ::SetDateTimeOriginal(const XpString& path, XpDateTime date)
{
    // Same gate as SetOrientation, again ahead of the read-write open.
    if (!TakesInPlaceEdits(path))
        return XP_E_UNSUPPORTED;
    XpImageFile opened(path, XP_FILE_READ_WRITE);
    if (opened.Result() != XP_OK)
        return opened.Result();
    const XpResult written = WriteExifDateTimeOriginal(opened.File(), 0, date);
    // The answer is the date's write; a stamp that fails leaves the old one.
    XpIgnoreResult(StampDateTimeNow(written, opened.File(), 0));
    return written;
}

XpResult XpImageIoKPQ::SetDateTimeOriginal(XpAbstractFile*, int64_t, XpDateTime)
{
    return XP_E_UNSUPPORTED;
}
