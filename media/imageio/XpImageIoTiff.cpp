/*
 * Decodes TIFF pictures into BGR pixmaps through a libtiff that is loaded at run time, and answers
 * size and ICC queries from the tag tree without it. ReadImage first collects orientation and
 * colour space, which puts the stream back at the start of the TIFF data, because DecodeImage
 * begins wherever the stream stands. DecodeImage opens libtiff over callbacks on that stream, has
 * the whole picture rendered into an RGBA raster and copies every divisor-th row. ReadImage then
 * narrows the width, converts the colours and turns the result. The function table is shared by
 * all decodes and stays loaded.
 */
#include "media/imageio/XpImageIoTiff.h"

#include "media/icc/XpIccProfile.h"
#include "media/resize/XpResize.h"
#include "media/transform/XpPixelTransforms.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/modules/XpModule.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The few libtiff declarations the reader needs (libtiff 4, 64-bit sizes
// and offsets).
struct tiff;
using TIFF = tiff;
using tmsize_t = int64_t;
using toff_t = uint64_t;
using thandle_t = void*;
// Left incomplete on purpose of the interface: libtiff creates and frees these options, and the
// code here just passes the pointer along.
struct TIFFOpenOptions;
using TIFFReadWriteProc = tmsize_t (*)(thandle_t, void*, tmsize_t);
using TIFFSeekProc = toff_t (*)(thandle_t, toff_t, int);
using TIFFCloseProc = int (*)(thandle_t);
using TIFFSizeProc = toff_t (*)(thandle_t);
using TIFFMapFileProc = int (*)(thandle_t, void**, toff_t*);
using TIFFUnmapFileProc = void (*)(thandle_t, void*, toff_t);
using TIFFErrorHandlerExtR = int (*)(TIFF*, void*, const char*, const char*, va_list);

using TIFFClientOpenFn = TIFF* (*)(const char*, const char*, thandle_t, TIFFReadWriteProc, TIFFReadWriteProc,
                                   TIFFSeekProc, TIFFCloseProc, TIFFSizeProc, TIFFMapFileProc, TIFFUnmapFileProc);
using TIFFClientOpenExtFn = TIFF* (*)(const char*, const char*, thandle_t, TIFFReadWriteProc, TIFFReadWriteProc,
                                      TIFFSeekProc, TIFFCloseProc, TIFFSizeProc, TIFFMapFileProc,
                                      TIFFUnmapFileProc, TIFFOpenOptions*);
using TIFFCloseFn = void (*)(TIFF*);
using TIFFFreeFn = void (*)(void*);
using TIFFMallocFn = void* (*)(tmsize_t);
using TIFFGetFieldFn = int (*)(TIFF*, uint32_t, ...);
using TIFFRGBAImageOKFn = int (*)(TIFF*, char*);
using TIFFReadRGBAImageOrientedFn = int (*)(TIFF*, uint32_t, uint32_t, uint32_t*, int, int);
using TIFFOpenOptionsAllocFn = TIFFOpenOptions* (*)();
using TIFFOpenOptionsFreeFn = void (*)(TIFFOpenOptions*);
using TIFFOpenOptionsSetMaxSingleMemAllocFn = void (*)(TIFFOpenOptions*, tmsize_t);
using TIFFOpenOptionsSetHandlerFn = void (*)(TIFFOpenOptions*, TIFFErrorHandlerExtR, void*);

// The tag numbers are 32 bits wide where they go to TIFFGetField, whose tag parameter has that
// width.
constexpr uint32_t kTagImageWidth = 256;
constexpr uint32_t kTagImageLength = 257;
constexpr uint32_t kTagCompression = 259;
constexpr uint32_t kTagOrientation = 274;
constexpr uint32_t kTagDotRange = 336;
constexpr uint16_t kTagColorSpace = 40961;
constexpr uint16_t kTagInterColorProfile = 34675;
constexpr uint16_t kCompressionOldJpeg = 6;

// No single buffer that libtiff makes for a file may exceed this.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t(1) << 30;

// The entry points taken from the loaded module. The module is held beside them because the
// pointers are valid only while it stays loaded.
struct TiffLibrary
{
    XpModule module;
    TIFFCloseFn close = nullptr;
    TIFFFreeFn free = nullptr;
    TIFFGetFieldFn getField = nullptr;
    TIFFRGBAImageOKFn rgbaImageOk = nullptr;
    TIFFReadRGBAImageOrientedFn readRgbaImageOriented = nullptr;
    TIFFMallocFn malloc = nullptr;
    TIFFClientOpenFn clientOpen = nullptr;
    // Present from libtiff 4.5: per-open limits and message handlers.
    TIFFClientOpenExtFn clientOpenExt = nullptr;
    TIFFOpenOptionsAllocFn optionsAlloc = nullptr;
    TIFFOpenOptionsFreeFn optionsFree = nullptr;
    TIFFOpenOptionsSetMaxSingleMemAllocFn optionsSetMaxSingleMemAlloc = nullptr;
    TIFFOpenOptionsSetHandlerFn optionsSetErrorHandler = nullptr;
    TIFFOpenOptionsSetHandlerFn optionsSetWarningHandler = nullptr;

    // The minimum for a decode; Library gives out the table only when this holds.
    bool IsComplete() const
    {
        return close && free && getField && rgbaImageOk && readRgbaImageOriented && malloc && clientOpen;
    }
    // The options are used all together or not at all, so one absent symbol sends TiffHandle to
    // the plain TIFFClientOpen.
    bool HasOptions() const
    {
        return clientOpenExt && optionsAlloc && optionsFree && optionsSetMaxSingleMemAlloc && optionsSetErrorHandler &&
               optionsSetWarningHandler;
    }
};

// The function type is deduced from the target field, so the field's declared signature must match
// the library's function exactly; the cast hides a mismatch.
template <typename F>
void Bind(const XpModule& module, const char* name, F* target)
{
    *target = reinterpret_cast<F>(module.GetSymbol(name));
}

// Returns a table in every case. When the module does not load, its pointers stay null, IsComplete
// fails, and DecodeImage reports XP_E_CODEC.
TiffLibrary* LoadTiffLibrary()
{
    auto* library = new TiffLibrary();
    library->module = XpModule::LoadSystemLibrary("libtiff.so.6");
    const XpModule& m = library->module;
    if (!m.IsLoaded())
        return library;
    Bind(m, "TIFFClose", &library->close);
    Bind(m, "_TIFFfree", &library->free);
    Bind(m, "TIFFGetField", &library->getField);
    Bind(m, "TIFFRGBAImageOK", &library->rgbaImageOk);
    Bind(m, "TIFFReadRGBAImageOriented", &library->readRgbaImageOriented);
    Bind(m, "_TIFFmalloc", &library->malloc);
    Bind(m, "TIFFClientOpen", &library->clientOpen);
    Bind(m, "TIFFClientOpenExt", &library->clientOpenExt);
    Bind(m, "TIFFOpenOptionsAlloc", &library->optionsAlloc);
    Bind(m, "TIFFOpenOptionsFree", &library->optionsFree);
    Bind(m, "TIFFOpenOptionsSetMaxSingleMemAlloc", &library->optionsSetMaxSingleMemAlloc);
    Bind(m, "TIFFOpenOptionsSetErrorHandlerExtR", &library->optionsSetErrorHandler);
    Bind(m, "TIFFOpenOptionsSetWarningHandlerExtR", &library->optionsSetWarningHandler);
    return library;
}

// Made on the first decode (thread-safe static initialisation), never
// released.
const TiffLibrary* Library()
{
    // The outcome of the first attempt is kept, a failed one included: a library installed later
    // is not noticed until the process starts again.
    static const TiffLibrary* const library = LoadTiffLibrary();
    return library->IsComplete() ? library : nullptr;
}

// The system keeps no log: libtiff's messages are taken and dropped.
int DropMessage(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// One open: the stream and the position where the TIFF data begin, from
// which libtiff's offsets count.
struct TiffClientStream
{
    XpAbstractFile* file;
    int64_t base;
};

// A failed or short read shows to libtiff as a count smaller than it asked for.
tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* client = static_cast<TiffClientStream*>(handle);
    if (size <= 0)
        return 0;
    uint64_t count = 0;
    // The count of bytes read is the answer the library asks for.
    XpIgnoreResult(client->file->Read(buffer, static_cast<uint64_t>(size), &count));
    return static_cast<tmsize_t>(count);
}

// The file is opened with mode "r"; zero bytes written is the answer should a write be tried.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

// Translates between libtiff's offsets and the stream's positions. With base 100, an absolute seek
// to 8 moves the stream to 108 and returns 8. The cast to a signed type lets a relative seek go
// backwards.
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* client = static_cast<TiffClientStream*>(handle);
    int64_t position = 0;
    if (whence == 1)
        position = client->file->Tell() + static_cast<int64_t>(offset);
    else if (whence == 2)
        position = client->file->GetSize() + static_cast<int64_t>(offset);
    else
        position = client->base + static_cast<int64_t>(offset);
    // Positions before the TIFF data are refused, since the offset returned below would wrap to a
    // huge unsigned number.
    if (position < client->base || client->file->Seek(position, 0) != XP_OK)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(position - client->base);
}

// Frees the small client record and leaves the stream open, as it belongs to the caller.
int TiffCloseClient(thandle_t handle)
{
    delete static_cast<TiffClientStream*>(handle);
    return 0;
}

// The size counts from base, to agree with the offsets of TiffSeek; a base at or past the end
// gives 0.
toff_t TiffSize(thandle_t handle)
{
    auto* client = static_cast<TiffClientStream*>(handle);
    const int64_t size = client->file->GetSize() - client->base;
    return size > 0 ? static_cast<toff_t>(size) : 0;
}

// Zero says that no memory mapping is available, so libtiff fetches the data through TiffRead.
int TiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t) {}

// An open libtiff file, closed when it goes out of scope.
class TiffHandle
{
public:
    // The stream must stand on the TIFF header here, as its position becomes the base of the open.
    // Every failure leaves m_tiff null, which the caller tests through Get.
    TiffHandle(const TiffLibrary* library, XpAbstractFile* file) : m_library(library)
    {
        auto* client = new (std::nothrow) TiffClientStream{file, file->Tell()};
        if (!client)
            return;
        if (library->HasOptions()) {
            TIFFOpenOptions* options = library->optionsAlloc();
            if (options) {
                library->optionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
                library->optionsSetErrorHandler(options, DropMessage, nullptr);
                library->optionsSetWarningHandler(options, DropMessage, nullptr);
                m_tiff = library->clientOpenExt("tmp", "r", client, TiffRead, TiffWrite, TiffSeek, TiffCloseClient,
                                                TiffSize, TiffMap, TiffUnmap, options);
                // libtiff takes over the settings during the open, so the options can be freed at
                // once, whether or not it succeeded.
                library->optionsFree(options);
            }
        } else {
            m_tiff = library->clientOpen("tmp", "r", client, TiffRead, TiffWrite, TiffSeek, TiffCloseClient,
                                         TiffSize, TiffMap, TiffUnmap);
        }
        // libtiff closes the client only when the open succeeded.
        if (!m_tiff)
            delete client;
    }
    ~TiffHandle()
    {
        if (m_tiff)
            m_library->close(m_tiff);
    }
    // Not copyable, because two handles would close the same TIFF twice.
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    TIFF* Get() const { return m_tiff; }

private:
    const TiffLibrary* m_library;
    TIFF* m_tiff = nullptr;
};

// The orientation asked from libtiff for the file's orientation.
int RequestedOrientation(uint16_t orientation)
{
    // 4 asks for a raster that starts at the bottom left, which the bottom-up copy in DecodeImage
    // turns into a top-down picture. Orientations 6 and 8 ask for 1, top left, and rely on the
    // later quarter turn in ReadImage. Values outside 1 to 8 go to libtiff unchanged.
    static const int kTable[9] = {0, 4, 2, 4, 4, 5, 1, 7, 1};
    return orientation >= 1 && orientation <= 8 ? kTable[orientation] : orientation;
}

struct DotRange
{
    bool apply = false;
    int lo = 0;
    int hi = 0;

    // Stretches the range linearly: 255 - lo becomes 255 and 255 - hi becomes 0, with clamping
    // beyond them. With lo 10 and hi 240, 245 gives 255, 15 gives 0, and 130 gives -115 * 255 /
    // 230 + 255 = 128. The two limits must differ, or the division is by zero; the apply flag
    // guards that.
    uint8_t Map(uint8_t x) const
    {
        const int v = ((int(x) + lo - 255) * 255) / (hi - lo) + 255;
        return static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
};

// A raster released through libtiff's own allocator.
struct RasterFree
{
    const TiffLibrary* library;
    void operator()(uint32_t* raster) const { library->free(raster); }
};

// What the tag tree says about turning and converting the decoded picture;
// the stream is back at `offset` afterwards.
struct PictureFacts
{
    // The default 0 is no valid orientation and leads to no turn, so a file without readable tags
    // is decoded as it stands.
    uint16_t orientation = 0;
    bool adobeRgb = false;
};

PictureFacts ReadPictureFacts(XpImageIo& reader, XpAbstractFile* file, int64_t offset)
{
    PictureFacts facts;
    // The qualified name fixes the call to the base class's ReadTags; the SeekToTiffHeader call
    // inside it is still dispatched to the reader's own class.
    const XpSharedPtr<XpTiffTagManager> tags = reader.XpImageIo::ReadTags(file, offset);
    if (tags && tags->GetIFD(0)) {
        facts.orientation = tags->GetIFD(0)->GetShort(kTagOrientation, true, 0);
        // Exif uses 0xFFFF for an uncalibrated colour space; this reader treats that as Adobe RGB.
        facts.adobeRgb = tags->GetIFD(0)->GetShort(kTagColorSpace, true, 0) == 0xFFFF;
    }
    // A failed seek shows as the read that follows.
    XpIgnoreResult(file->Seek(offset, 0));
    return facts;
}

} // namespace

XpImageIoTiff::~XpImageIoTiff() = default;

// Needs the stream at the start of the TIFF data and a divisor of at least 1. The caller owns the
// returned pixmap; null comes with the reason in the last error.
XpImagePixmap* XpImageIoTiff::DecodeImage(XpAbstractFile* file, int divisor, IXpImageIoProgress* progress)
{
    const TiffLibrary* library = Library();
    if (!library) {
        SetLastError(XP_E_CODEC);
        return nullptr;
    }
    // Set ahead as the answer for the returns below that set no error of their own: a refused
    // size, a raster that cannot be allocated and a pixmap that cannot be created.
    SetLastError(XP_E_OUT_OF_MEMORY);
    TiffHandle tiff(library, file);
    if (!tiff.Get()) {
        SetLastError(XP_E_CODEC);
        return nullptr;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t orientation = 1;
    uint16_t compression = 0;
    // TIFFGetField is variadic and writes through the pointers unchecked, so each variable must
    // have the tag's exact width: 32 bits for the dimensions, 16 for orientation and compression.
    // An absent tag leaves the initial value.
    library->getField(tiff.Get(), kTagImageWidth, &width);
    library->getField(tiff.Get(), kTagImageLength, &height);
    library->getField(tiff.Get(), kTagOrientation, &orientation);
    library->getField(tiff.Get(), kTagCompression, &compression);
    DotRange dotRange;
    uint16_t lo = 0;
    uint16_t hi = 0;
    if (library->getField(tiff.Get(), kTagDotRange, &lo, &hi) == 1) {
        dotRange.lo = lo;
        dotRange.hi = hi;
        // Equal limits would make Map divide by zero, so such a range is ignored.
        dotRange.apply = hi != lo;
    }
    // libtiff expects 1024 bytes for this message; the text is not used afterwards.
    char message[1024] = {};
    if (compression == kCompressionOldJpeg || library->rgbaImageOk(tiff.Get(), message) != 1) {
        SetLastError(XP_E_BAD_VALUE);
        return nullptr;
    }
    // The raster holds every pixel of the file: it stays inside the budget.
    if (!XpIsPixmapSizeAllowed(width, height))
        return nullptr;
    // The product is formed in 64 bits: 40000 x 40000 pixels take 6.4 billion bytes, more than 32
    // bits can hold. The raster is declared after the handle and is therefore released before the
    // file is closed.
    std::unique_ptr<uint32_t, RasterFree> raster(
        static_cast<uint32_t*>(library->malloc(static_cast<tmsize_t>(uint64_t(width) * height * 4))),
        RasterFree{library});
    if (!raster)
        return nullptr;
    // The final 0 tells libtiff not to stop at the first error, so a partly damaged file can still
    // give a picture.
    if (library->readRgbaImageOriented(tiff.Get(), width, height, raster.get(), RequestedOrientation(orientation),
                                       0) != 1) {
        SetLastError(XP_E_CODEC);
        return nullptr;
    }
    const uint32_t n = static_cast<uint32_t>(divisor);
    std::unique_ptr<XpImagePixmap> picture(new (std::nothrow) XpImagePixmap());
    // The row count is rounded up so that a remainder keeps its row: height 10 with divisor 4
    // gives 3 rows. The width stays full here and is reduced in ReadImage.
    if (!picture || picture->Create(static_cast<int>(width), static_cast<int>((height + n - 1) / n)) != XP_OK)
        return nullptr;
    XpResult result = XP_OK;
    // The 64-bit product keeps the loop test from wrapping when the height is near the 32-bit
    // limit.
    for (uint32_t k = 0; uint64_t(k) * n < height; ++k) {
        const uint32_t rasterRow = k * n;
        const uint8_t* in = reinterpret_cast<const uint8_t*>(raster.get() + uint64_t(rasterRow) * width);
        // Raster rows run bottom-up, so the target index counts down. For height 10 and divisor 4,
        // raster rows 0, 4 and 8 land in rows 2, 1 and 0, and each row is filled exactly once.
        uint8_t* out = picture->Row(static_cast<int>((height - 1 - rasterRow) / n));
        for (uint32_t x = 0; x < width; ++x) {
            // Raster pixels are red, green, blue, alpha.
            out[3 * x] = in[4 * x + 2];
            out[3 * x + 1] = in[4 * x + 1];
            out[3 * x + 2] = in[4 * x];
            // The range is applied to the finished colour bytes, after libtiff's conversion to
            // RGB.
            if (dotRange.apply) {
                for (int c = 0; c < 3; ++c)
                    out[3 * x + c] = dotRange.Map(out[3 * x + c]);
            }
        }
        // Reports at raster rows that are multiples of 256. The divisors ReadImage allows all
        // divide 256, so thinning skips none of these rows. A nonzero answer cancels.
        if ((rasterRow & 0xFF) == 0 && progress &&
            progress->OnProgress(static_cast<int>(uint64_t(rasterRow) * 100 / height)) != 0) {
            result = XP_E_PROGRESS_CANCELLED;
            break;
        }
    }
    // The final report can cancel as well, and the finished picture is then dropped.
    if (result == XP_OK && progress && progress->OnProgress(100) != 0)
        result = XP_E_PROGRESS_CANCELLED;
    // Replaces the out-of-memory value set at the start, so success ends with XP_OK.
    SetLastError(result);
    return result == XP_OK ? picture.release() : nullptr;
}

XpImagePixmap* XpImageIoTiff::ReadImage(XpAbstractFile* file, int64_t offset, int scale,
                                        IXpImageIoProgress* progress, bool convertToSrgb, bool applyOrientation)
{
    // Must come before the decode: it reads tags from the same stream and then seeks back to
    // offset, where DecodeImage expects to start.
    const PictureFacts facts = ReadPictureFacts(*this, file, offset);
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8 && scale != 16 && scale != 32) {
        SetLastError(XP_E_BAD_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<XpImagePixmap> picture(DecodeImage(file, scale, progress));
    if (!picture)
        return nullptr;
    if (scale > 1) {
        // The rows were already thinned, so the height is passed unchanged and only the width is
        // divided: 1000 pixels at scale 4 become 250. The lower bound of 1 keeps a 3-pixel width
        // at scale 8 from becoming 0.
        const XpResult resized = ResizePixmapBGR24(picture.get(), std::max(1, picture->Width() / scale),
                                                   std::max(1, picture->Height()));
        SetLastError(resized);
        // A failed resize leaves no pixels: that is no picture.
        if (resized != XP_OK)
            return nullptr;
    }
    // Converting after the reduction means fewer pixels to work on.
    if (convertToSrgb && facts.adobeRgb)
        ConvertAdobeRgbToSrgb(picture.get());
    // Both turned orientations are decoded the same way and turned a
    // quarter counter-clockwise.
    if (applyOrientation && (facts.orientation == 6 || facts.orientation == 8))
        return ApplyOrientation(picture.release(), 8);
    return picture.release();
}

// Applies the same colour conversion and quarter turn as ReadImage to whatever
// ReadEmbeddedThumbnail delivers. A derived class can override that hook alone; it finds the
// stream at offset.
XpImagePixmap* XpImageIoTiff::ReadThumbnail(XpAbstractFile* file, int64_t offset)
{
    const PictureFacts facts = ReadPictureFacts(*this, file, offset);
    XpImagePixmap* picture = ReadEmbeddedThumbnail(file);
    if (!picture)
        return nullptr;
    if (facts.adobeRgb)
        ConvertAdobeRgbToSrgb(picture);
    if (facts.orientation == 6 || facts.orientation == 8)
        return ApplyOrientation(picture, 8);
    return picture;
}

XpImagePixmap* XpImageIoTiff::ReadEmbeddedThumbnail(XpAbstractFile*)
{
    return nullptr;
}

// Looks at the two mark bytes and not at the rest of the header. The buffer starts as zeros, so
// bytes that were not delivered cannot pass for a mark.
XpResult CheckTiffByteOrderMark(XpAbstractFile* file, int64_t offset)
{
    XpResult result = file->Seek(offset, 0);
    if (result != XP_OK)
        return result;
    uint8_t head[2] = {};
    uint64_t done = 0;
    result = file->Read(head, 2, &done);
    // A failed seek shows as the read that follows.
    XpIgnoreResult(file->Seek(offset, 0));
    if (result != XP_OK)
        return result;
    const bool intel = head[0] == 'I' && head[1] == 'I';
    const bool motorola = head[0] == 'M' && head[1] == 'M';
    return intel || motorola ? XP_OK : XP_E_BAD_FORMAT;
}

// A plain TIFF has its header right at offset, so checking the mark, which leaves the stream
// there, is all the positioning needed.
XpResult XpImageIoTiff::SeekToTiffHeader(XpAbstractFile* file, int64_t offset)
{
    return CheckTiffByteOrderMark(file, offset);
}

// Works from the tags without libtiff, so it answers even when the library is absent. The caller's
// size is written only after both dimensions were found.
XpResult XpImageIoTiff::QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw)
{
    const XpSharedPtr<XpTiffTagManager> tags = XpImageIo::ReadTags(file, offset);
    if (!tags)
        return XP_E_BAD_FORMAT;
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    if (!ifd0)
        return XP_E_MISSING;
    int width = 0;
    int length = 0;
    // The search is not recursive: the dimensions must come from the first directory itself and
    // not from one below it.
    XpResult result = GetIfdShortOrLong(ifd0, kTagImageWidth, &width, false);
    if (result != XP_OK)
        return result;
    result = GetIfdShortOrLong(ifd0, kTagImageLength, &length, false);
    if (result != XP_OK)
        return result;
    *size = XpSize(width, length);
    const uint16_t orientation = ifd0->GetShort(kTagOrientation, true, 0);
    // Orientations 5 to 8 swap the axes, so a stored 4000 x 3000 picture with orientation 6 is
    // reported as 3000 x 4000. With raw set the stored size is kept.
    if (!raw && orientation >= 5 && orientation <= 8)
        *size = XpSize(length, width);
    return XP_OK;
}

icc_profile* XpImageIoTiff::ReadIccProfile(XpAbstractFile* file, int64_t offset)
{
    const XpSharedPtr<XpTiffTagManager> tags = XpImageIo::ReadTags(file, offset);
    if (!tags) {
        SetLastError(XP_E_BAD_FORMAT);
        return nullptr;
    }
    const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    // The profile is looked up in the first directory alone; a tag without data counts as missing.
    const XpTiffTagDataBase* entry = ifd0 ? ifd0->FindTag(kTagInterColorProfile, false) : nullptr;
    if (!entry || !entry->GetData()) {
        SetLastError(XP_E_MISSING);
        return nullptr;
    }
    // The profile bytes belong to the tag tree, so they are written to a memory file that
    // ProfileFromBytes can take as a stream.
    XpMemoryFile data;
    uint64_t written = 0;
    const XpResult stored = data.Write(entry->GetData(), entry->GetDataSize(), &written);
    if (stored != XP_OK) {
        SetLastError(stored);
        return nullptr;
    }
    return ProfileFromBytes(&data);
}
