/*
 * Decodes GIF pictures with giflib, which is loaded at run time, and reports their size and
 * whether they are animated. Pictures and kind both come from DecodeGif, which opens a decoder on
 * the stream, paints the background and walks the records up to the given image; the size query
 * opens a decoder and goes no further. A graphic control block precedes the image it describes, so
 * its transparent index is carried over between records. giflib pulls its bytes through
 * GifReadFromStream, so the stream has to outlive the decoder.
 */
#include "media/imageio/XpImageIoGIF.h"

#include "media/resize/XpResize.h"
#include "platform/files/XpFile.h"
#include "platform/modules/XpModule.h"

#include <gif_lib.h>

#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int kGraphicControlCode = 0xF9;

// giflib's entry points, bound once by name; the library stays loaded for
// the life of the process.
struct GifLibrary
{
    // Keeps the library loaded: the pointers below lead into it and would dangle once it is
    // unloaded.
    XpModule module;
    decltype(&DGifOpen) open = nullptr;
    decltype(&DGifCloseFile) close = nullptr;
    decltype(&DGifGetRecordType) getRecordType = nullptr;
    decltype(&DGifGetImageDesc) getImageDesc = nullptr;
    decltype(&DGifGetLine) getLine = nullptr;
    decltype(&DGifGetExtension) getExtension = nullptr;
    decltype(&DGifGetExtensionNext) getExtensionNext = nullptr;
    decltype(&GifFreeMapObject) freeMapObject = nullptr;

    // All or nothing: with one entry point missing the library counts as absent, so the code that
    // uses it need not test each pointer.
    bool IsComplete() const
    {
        return open && close && getRecordType && getImageDesc && getLine && getExtension && getExtensionNext &&
               freeMapObject;
    }
};

// F is deduced from the target field, so the cast follows the type declared there. Nothing checks
// that the symbol really has that signature.
template <typename F>
void Bind(const XpModule& module, const char* name, F* target)
{
    *target = reinterpret_cast<F>(module.GetSymbol(name));
}

GifLibrary* LoadGifLibrary()
{
    auto* library = new GifLibrary();
    // The number in the name fixes the library's binary interface. It has to match the gif_lib.h
    // used for building, from which the pointer types are taken.
    library->module = XpModule::LoadSystemLibrary("libgif.so.7");
    if (!library->module.IsLoaded())
        return library;
    Bind(library->module, "DGifOpen", &library->open);
    Bind(library->module, "DGifCloseFile", &library->close);
    Bind(library->module, "DGifGetRecordType", &library->getRecordType);
    Bind(library->module, "DGifGetImageDesc", &library->getImageDesc);
    Bind(library->module, "DGifGetLine", &library->getLine);
    Bind(library->module, "DGifGetExtension", &library->getExtension);
    Bind(library->module, "DGifGetExtensionNext", &library->getExtensionNext);
    Bind(library->module, "GifFreeMapObject", &library->freeMapObject);
    return library;
}

// One binding serves the size query and one the decoder; each is made on
// its first use (thread-safe static initialisation) and never released.
const GifLibrary* SizeLibrary()
{
    static const GifLibrary* const library = LoadGifLibrary();
    return library->IsComplete() ? library : nullptr;
}

const GifLibrary* DecoderLibrary()
{
    static const GifLibrary* const library = LoadGifLibrary();
    return library->IsComplete() ? library : nullptr;
}

int GifReadFromStream(GifFileType* gif, GifByteType* buffer, int length)
{
    // Stops a negative length before the cast below would turn it into a huge unsigned one.
    if (length <= 0)
        return 0;
    auto* file = static_cast<XpAbstractFile*>(gif->UserData);
    uint64_t count = 0;
    const XpResult result = file->Read(buffer, static_cast<uint64_t>(length), &count);
    // At the end of the data the bytes that were read still count. giflib compares the number with
    // what it asked for, so a short answer or 0 becomes a read error there.
    return result == XP_OK || result == XP_E_END_OF_DATA ? static_cast<int>(count) : 0;
}

// An open giflib decoder, closed when it goes out of scope.
class GifDecoder
{
public:
    GifDecoder(const GifLibrary* library, XpAbstractFile* file) : m_library(library)
    {
        int error = 0;
        // The stream goes in as UserData, where GifReadFromStream finds it. Opening already reads
        // the signature and the screen descriptor, so a stream that is not a GIF leaves m_gif
        // null.
        m_gif = library->open(file, GifReadFromStream, &error);
    }
    ~GifDecoder()
    {
        int error = 0;
        if (m_gif)
            m_library->close(m_gif, &error);
    }
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    GifFileType* Get() const { return m_gif; }

private:
    const GifLibrary* m_library;
    GifFileType* m_gif = nullptr;
};

// Writes one decoded line into pixel-map row `row`, starting at column
// `left`; the transparent index and indices outside the colour map leave
// the background.
void ConvertGifLine(XpImagePixmap* picture, const std::vector<GifPixelType>& line, int64_t row, int64_t left,
                    const ColorMapObject* map, int transparent)
{
    // A null picture is normal: a size-only decode has none and still passes its lines through
    // here. Rows outside the screen are dropped, since an image may reach beyond it.
    if (!picture || !map || !map->Colors || row < 0 || row >= picture->Height())
        return;
    uint8_t* out = picture->Row(static_cast<int>(row));
    const int64_t width = picture->Width();
    for (size_t x = 0; x < line.size(); ++x) {
        const int64_t column = left + static_cast<int64_t>(x);
        // Tested for each pixel, because an image may overhang the side: a line of 10 pixels at
        // column 5 of a picture 8 wide fills columns 5 to 7 and loses the rest.
        if (column < 0 || column >= width)
            continue;
        const int index = line[x];
        // With no transparent colour the value is -1, which no index equals. The second test keeps
        // a damaged line from reading past the colour table.
        if (index == transparent || index >= map->ColorCount)
            continue;
        const GifColorType& color = map->Colors[index];
        uint8_t* pixel = out + column * 3;
        // The pixmap stores blue first, whereas giflib names its colours in the order red, green,
        // blue.
        pixel[0] = color.Blue;
        pixel[1] = color.Green;
        pixel[2] = color.Red;
    }
}

// Reads the lines of the current image in their interlace order; false
// when giflib fails on the way.
bool ReadGifLines(const GifLibrary* library, GifFileType* gif, XpImagePixmap* picture, int transparent)
{
    const GifImageDesc& desc = gif->Image;
    const int64_t width = desc.Width;
    const int64_t height = desc.Height;
    // An image without pixels or beyond the pixel budget is not read; its
    // data cannot be passed over, so the decode ends here.
    if (width <= 0 || height <= 0 || !XpIsPixmapSizeAllowed(width, height))
        return false;
    static const int kStarts[4] = {0, 4, 2, 1};
    static const int kSteps[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    // An image's own colour table takes precedence over the one for the whole screen. Both may be
    // absent, and then ConvertGifLine draws nothing.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    int pass = 0;
    int64_t r = 0;
    for (int64_t n = 0; n < height; ++n) {
        // Each line is decoded even when it will not be drawn, because the compressed data has to
        // be used up before the next record can be read.
        if (library->getLine(gif, line.data(), static_cast<int>(width)) != GIF_OK)
            return false;
        ConvertGifLine(picture, line, desc.Top + r, desc.Left, map, transparent);
        r += desc.Interlace ? kSteps[pass] : 1;
        // A loop, not an if, because a low image can have passes without any row. With height 2,
        // row 0 is followed by passes starting at 4 and 2, both too far, and then by row 1. With
        // height 5 the rows come as 0, 4, 2, 1, 3.
        while (r >= height && pass + 1 < passes) {
            ++pass;
            r = kStarts[pass];
        }
    }
    return true;
}

} // namespace

// block[0] is the length, so the content starts at block[1], and block[4] must be readable. A
// delay other than 0 in bytes 2 and 3 marks the file as animated; bit 0 of byte 1 says that byte 4
// is the transparent index. The bytes 4, 1, 10, 0, 5 give animated and index 5. Either pointer may
// be null, and a value that the block does not set is left as it was.
int ParseGraphicControlBlock(const uint8_t* block, int* transparentIndex, int* kind)
{
    if (kind && (block[2] != 0 || block[3] != 0))
        *kind = XP_GIF_KIND_ANIMATED;
    if (transparentIndex && (block[1] & 1))
        *transparentIndex = block[4];
    return 0;
}

XpImageIoGIF::~XpImageIoGIF() = default;

// kind starts as unknown, becomes still once the decoder is open, and turns to animated when a
// control block has a delay. lastImage counts from 0. With sizeOnly no picture is made and the
// result is null, so kind is then the answer.
XpImagePixmap* XpImageIoGIF::DecodeGif(XpAbstractFile* file, int64_t offset, bool sizeOnly, int* kind,
                                       int64_t lastImage)
{
    *kind = XP_GIF_KIND_UNKNOWN;
    const GifLibrary* library = DecoderLibrary();
    if (!library) {
        SetLastError(XP_E_CODEC);
        return nullptr;
    }
    // A failed seek shows as the read that follows.
    XpIgnoreResult(file->Seek(offset, 0));
    GifDecoder decoder(library, file);
    GifFileType* gif = decoder.Get();
    if (!gif) {
        SetLastError(XP_E_BAD_FORMAT);
        return nullptr;
    }
    *kind = XP_GIF_KIND_STILL;

    std::unique_ptr<XpImagePixmap> picture;
    if (!sizeOnly) {
        picture.reset(new (std::nothrow) XpImagePixmap());
        const XpResult created = picture ? picture->Create(gif->SWidth, gif->SHeight) : XP_E_OUT_OF_MEMORY;
        if (created != XP_OK) {
            SetLastError(created);
            return nullptr;
        }
        const ColorMapObject* global = gif->SColorMap;
        // The background is an index into the global colour table. Without a table, or with an
        // index beyond it, the screen starts black.
        if (global && global->Colors && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < global->ColorCount) {
            const GifColorType& background = global->Colors[gif->SBackGroundColor];
            FillPixmapColor(picture.get(), background.Red, background.Green, background.Blue);
        } else {
            FillPixmapColor(picture.get(), 0, 0, 0);
        }
    }

    int64_t images = 0;
    int transparent = -1;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    bool going = true;
    while (going && library->getRecordType(gif, &record) == GIF_OK) {
        switch (record) {
        case IMAGE_DESC_RECORD_TYPE:
            // Tested at the start of the next image, not after the last one, so control blocks
            // between the two are still seen. With lastImage 0, a delay stated just before the
            // second image still marks the file as animated.
            if (images > lastImage) {
                going = false;
                break;
            }
            if (gif->Image.ColorMap) {
                library->freeMapObject(gif->Image.ColorMap);
                // Cleared at once, so that neither the next descriptor nor the closing of the
                // decoder frees the same table again.
                gif->Image.ColorMap = nullptr;
            }
            if (library->getImageDesc(gif) == GIF_OK) {
                if (!ReadGifLines(library, gif, picture.get(), transparent))
                    going = false;
                ++images;
            }
            // A control block applies to the one image after it; without the reset its transparent
            // index would punch holes into later images.
            transparent = -1;
            break;
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (library->getExtension(gif, &code, &block) != GIF_OK)
                break;
            // An extension is a chain of sub-blocks, and giflib sets block to null at its end. All
            // of them are read, whatever the code, to bring the stream to the next record.
            while (block) {
                // A control block shorter than its four bytes is ignored.
                if (code == kGraphicControlCode && block[0] >= 4)
                    ParseGraphicControlBlock(block, &transparent, kind);
                if (library->getExtensionNext(gif, &block) != GIF_OK) {
                    going = false;
                    break;
                }
            }
            break;
        }
        case TERMINATE_RECORD_TYPE:
            going = false;
            break;
        default:
            break;
        }
    }
    // Reached also when the records break off early: once the screen was set up, the caller gets
    // the lines decoded so far.
    SetLastError(XP_OK);
    return picture.release();
}

XpImagePixmap* XpImageIoGIF::ReadImage(XpAbstractFile* file, int64_t offset, int, IXpImageIoProgress* progress,
                                       bool convertToSrgb, bool applyOrientation)
{
    // The scale is ignored and the picture comes in full size: a 0 x 0 box tells ReadImageFit not
    // to resize.
    return ReadImageFit(file, offset, 0, 0, progress, convertToSrgb, applyOrientation);
}

XpImagePixmap* XpImageIoGIF::ReadImageFit(XpAbstractFile* file, int64_t offset, int maxWidth, int maxHeight,
                                          IXpImageIoProgress*, bool, bool)
{
    int kind = 0;
    // lastImage 0 gives the first image, drawn on the background of the whole screen.
    std::unique_ptr<XpImagePixmap> picture(DecodeGif(file, offset, false, &kind, 0));
    if (!picture || maxWidth == 0 || maxHeight == 0)
        return picture.release();
    int width = 0;
    int height = 0;
    FitSizeKeepAspect(picture->Width(), picture->Height(), maxWidth, maxHeight, &width, &height);
    // A failed resize leaves no pixels behind: that is no picture.
    const XpResult resized = ResizePixmapBGR24(picture.get(), width, height);
    if (resized != XP_OK) {
        SetLastError(resized);
        return nullptr;
    }
    return picture.release();
}

XpImagePixmap* XpImageIoGIF::ReadThumbnail(XpAbstractFile*, int64_t)
{
    SetLastError(XP_E_UNSUPPORTED);
    return nullptr;
}

// Gives the size of the screen, which DecodeGif also uses for its picture, not that of the first
// image. *size is written on success only.
XpResult XpImageIoGIF::QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool)
{
    const GifLibrary* library = SizeLibrary();
    if (!library)
        return XP_E_CODEC;
    // A failed seek shows as the read that follows.
    XpIgnoreResult(file->Seek(offset, 0));
    GifDecoder decoder(library, file);
    if (!decoder.Get())
        return XP_E_BAD_FORMAT;
    *size = XpSize(decoder.Get()->SWidth, decoder.Get()->SHeight);
    return XP_OK;
}

int XpImageIoGIF::GetGifKind(XpAbstractFile* file, int64_t offset)
{
    int kind = XP_GIF_KIND_UNKNOWN;
    // The returned pointer can be dropped, because a size-only decode makes no picture. The lines
    // are still decoded, to reach the control blocks behind the first image.
    DecodeGif(file, offset, true, &kind, 0);
    return kind;
}

int XpImageIoGIF::GetGifKind(const XpStringT<wchar_t>& path)
{
    XpFile file;
    const XpResult opened = file.Open(path, XP_FILE_READ);
    // Overwritten by DecodeGif afterwards, so this code lasts only when the file could not be
    // opened.
    SetLastError(opened);
    if (opened != XP_OK)
        return XP_GIF_KIND_UNKNOWN;
    const int kind = GetGifKind(&file, 0);
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(file.Close());
    return kind;
}
