#include "media/imageio/XpImageIoJpeg.h"

#include "media/icc/XpIccProfile.h"
#include "media/imageio/XpJpegDecompressor.h"
#include "media/transform/XpPixelTransforms.h"
#include "platform/files/XpMemoryFile.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagJpegInterchangeFormat = 513;
constexpr uint16_t kTagInterColorProfile = 34675;
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 120;

// Reads exactly `size` bytes; a short read is XP_E_END_OF_DATA.
[[nodiscard]] XpResult ReadExact(XpAbstractFile* file, void* buffer, uint64_t size)
{
    uint64_t done = 0;
    const XpResult result = file->Read(buffer, size, &done);
    if (result != XP_OK)
        return result;
    return done == size ? XP_OK : XP_E_END_OF_DATA;
}

[[nodiscard]] XpResult ReadMarker(XpAbstractFile* file, uint8_t marker[2])
{
    return ReadExact(file, marker, 2);
}

[[nodiscard]] XpResult ReadBigEndian16(XpAbstractFile* file, uint16_t* value)
{
    uint8_t bytes[2];
    const XpResult result = ReadExact(file, bytes, 2);
    if (result == XP_OK)
        *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return result;
}

bool IsApplicationMarker(uint8_t code)
{
    return code >= 0xE0 && code <= 0xEF;
}

// The marker at the stream's position and, for an application segment, the
// count of its bytes after the length field, which the stream then stands
// at.
struct SegmentHead
{
    uint8_t code = 0;
    uint16_t dataLength = 0;
};

// Steps to the code of the next marker as libjpeg does: bytes before an FF,
// FF fill bytes and a stuffed FF 00 are skipped.  The read's code when the
// stream ends where a marker should begin; XP_E_BAD_FORMAT when it ends
// after stray bytes or inside a marker.
[[nodiscard]] XpResult ReadMarkerCode(XpAbstractFile* file, uint8_t* code)
{
    bool skipped = false;
    bool afterFF = false;
    uint8_t buffer[512];
    for (;;) {
        uint64_t got = 0;
        // Streams answer a read that reaches their end either way.
        const XpResult result = file->Read(buffer, sizeof buffer, &got);
        if (result != XP_OK && result != XP_E_END_OF_DATA)
            return result;
        if (got == 0)
            return skipped || afterFF ? XP_E_BAD_FORMAT : XP_E_END_OF_DATA;
        for (uint64_t i = 0; i < got; ++i) {
            const uint8_t byte = buffer[i];
            if (!afterFF) {
                afterFF = byte == 0xFF;
                skipped = skipped || !afterFF;
                continue;
            }
            if (byte == 0xFF)
                continue;
            if (byte == 0x00) {
                afterFF = false;
                skipped = true;
                continue;
            }
            *code = byte;
            return file->Seek(-static_cast<int64_t>(got - i - 1), 1);
        }
    }
}

// Markers that stand alone, without a length: the restart markers and TEM.
bool IsStandaloneMarker(uint8_t code)
{
    return (code >= 0xD0 && code <= 0xD7) || code == 0x01;
}

// Start of a frame (SOF0 to SOF15 less DHT, JPG and DAC), of a scan, a
// second start of image or the end of the image: no tag segment follows.
bool EndsHeaderSegments(uint8_t code)
{
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    return frame || code == 0xDA || code == 0xD8 || code == 0xD9;
}

// The next marker and, for an application segment, the count of its bytes
// after the length field, which the stream then stands at.  XP_E_BAD_FORMAT
// for a length below its own two bytes, which would step backwards.
[[nodiscard]] XpResult ReadSegmentHead(XpAbstractFile* file, SegmentHead* head)
{
    XpResult result = ReadMarkerCode(file, &head->code);
    if (result != XP_OK)
        return result;
    head->dataLength = 0;
    if (!IsApplicationMarker(head->code))
        return XP_OK;
    uint16_t length = 0;
    result = ReadBigEndian16(file, &length);
    if (result != XP_OK)
        return result;
    if (length < 2)
        return XP_E_BAD_FORMAT;
    head->dataLength = static_cast<uint16_t>(length - 2);
    return XP_OK;
}

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool IsIccChunk(const jpeg_saved_marker_ptr m)
{
    static const char kSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    return m->marker == JPEG_APP0 + 2 && m->data_length >= 14 && std::memcmp(m->data, kSignature, 12) == 0;
}

bool IsPhotoshopSegment(const jpeg_saved_marker_ptr m)
{
    static const char kSignature[14] = "Photoshop 3.0";
    return m->marker == JPEG_APP0 + 13 && m->data_length >= 14 && std::memcmp(m->data, kSignature, 14) == 0;
}

// The JPEG thumbnail among the image resources of one Photoshop segment
// (resource 0x040C in the JFIF format 1, its stream from data byte 28).
// The walk moves only forward and takes nothing that reaches past the
// segment.
JpegSegment FindPhotoshopThumbnail(const uint8_t* data, uint64_t length)
{
    uint64_t pos = 14;
    while (pos < length) {
        if (length - pos < 4 || std::memcmp(data + pos, "8BIM", 4) != 0)
            return {};
        pos += 4;
        if (length - pos < 2)
            return {};
        const uint16_t id = static_cast<uint16_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        if (pos >= length)
            return {};
        // Pascal name: length byte and text, padded to an even size.
        pos += (uint64_t(data[pos]) + 2) & ~uint64_t(1);
        if (pos >= length || length - pos < 4)
            return {};
        const uint64_t size = BigEndian32(data + pos);
        pos += 4;
        if (pos >= length)
            return {};
        const uint8_t* resource = data + pos;
        const bool fits = size <= length - pos;
        if (id == 0x040C && fits && size > 29 && resource[2] == 0 && resource[3] == 1 && resource[28] == 0xFF &&
            resource[29] == 0xD8)
            return {resource + 28, static_cast<size_t>(size - 28)};
        if (!fits)
            return {};
        pos += (size + 1) & ~uint64_t(1);
    }
    return {};
}

JpegSegment FindPhotoshopThumbnail(jpeg_decompress_struct* info)
{
    for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
        if (!IsPhotoshopSegment(m))
            continue;
        const JpegSegment found = FindPhotoshopThumbnail(m->data, m->data_length);
        if (found.data)
            return found;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Library steps, run with the error exit armed.  They hold plain values and
// pointers only.

struct HeaderStep
{
    int saveApp13;
    int saveApp2;
    int status;
};

void ReadHeader(JpegDecompressor& d, void* context)
{
    auto* step = static_cast<HeaderStep*>(context);
    jpeg_decompress_struct* info = d.Info();
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    if (step->saveApp2)
        jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    if (step->saveApp13)
        jpeg_save_markers(info, JPEG_APP0 + 13, 0xFFFF);
    step->status = jpeg_read_header(info, TRUE);
}

struct OutputStep
{
    int scale;
};

void SetUpOutput(JpegDecompressor& d, void* context)
{
    const int scale = static_cast<OutputStep*>(context)->scale;
    jpeg_decompress_struct* info = d.Info();
    // The library writes blue, green, red straight into the pixel map.
    info->out_color_space = JCS_EXT_BGR;
    info->dct_method = JDCT_ISLOW;
    if (scale >= 2) {
        info->scale_num = 1;
        info->scale_denom = static_cast<unsigned int>(scale);
        info->do_fancy_upsampling = FALSE;
        info->do_block_smoothing = FALSE;
        info->quantize_colors = FALSE;
        info->two_pass_quantize = FALSE;
        info->dither_mode = JDITHER_NONE;
    }
    jpeg_calc_output_dimensions(info);
}

struct RowsStep
{
    XpImagePixmap* picture;
    IXpImageIoProgress* progress;
    int cancelled;
};

void ReadRows(JpegDecompressor& d, void* context)
{
    auto* step = static_cast<RowsStep*>(context);
    jpeg_decompress_struct* info = d.Info();
    jpeg_start_decompress(info);
    const unsigned int height = info->output_height;
    while (info->output_scanline < height) {
        const unsigned int row = info->output_scanline;
        JSAMPROW target = step->picture->Row(static_cast<int>(row));
        if (jpeg_read_scanlines(info, &target, 1) == 0)
            break;
        if (row % 256 == 0 && step->progress &&
            step->progress->OnProgress(static_cast<int>(uint64_t(row) * 100 / height)) != 0) {
            step->cancelled = 1;
            return;
        }
    }
    if (step->progress && step->progress->OnProgress(100) != 0)
        step->cancelled = 1;
    jpeg_finish_decompress(info);
}

// A picture decoded from bytes of a segment that stay valid while the
// decompressor that saved them exists.
XpImagePixmap* DecodeEmbedded(XpImageIoJpeg* reader, const uint8_t* data, size_t length)
{
    XpMemoryFile stream(const_cast<uint8_t*>(data), length, false);
    return reader->DecodeJpeg(false, &stream, 1, nullptr);
}

} // namespace

// ---------------------------------------------------------------------------

XpResult HasJpegSignature(XpAbstractFile* file)
{
    uint8_t marker[2];
    const XpResult result = ReadMarker(file, marker);
    if (result != XP_OK)
        return result;
    return marker[0] == 0xFF && marker[1] == 0xD8 ? XP_OK : XP_E_BAD_FORMAT;
}

XpResult ValidateJpegMarkers(XpAbstractFile* file)
{
    const int64_t start = file->Tell();
    XpResult result = HasJpegSignature(file);
    if (result != XP_OK)
        return result;
    result = file->Seek(start + 2, 0);
    if (result != XP_OK)
        return result;
    for (;;) {
        SegmentHead head;
        result = ReadSegmentHead(file, &head);
        if (result != XP_OK)
            return result;
        if (!IsApplicationMarker(head.code))
            return XP_OK;
        result = file->Seek(head.dataLength, 1);
        if (result != XP_OK)
            return result;
    }
}

XpImageIoJpeg::XpImageIoJpeg() = default;

XpImageIoJpeg::XpImageIoJpeg(int quality, const XpStringT<wchar_t>& softwareName)
    : m_quality(quality), m_softwareName(softwareName.ToNarrow())
{
}

XpImageIoJpeg::~XpImageIoJpeg() = default;

XpImagePixmap* XpImageIoJpeg::DecodeJpeg(bool thumbnailMode, XpAbstractFile* file, int scale,
                                         IXpImageIoProgress* progress)
{
    const int64_t start = file->Tell();
    const XpSharedPtr<XpTiffTagManager> tags = ReadTags(file, start);
    // A failed seek shows as the read that follows.
    XpIgnoreResult(file->Seek(start, 0));
    // Only what follows decides the outcome: a file without EXIF or ICC
    // data decodes.
    SetLastError(XP_OK);

    JpegDecompressor decompressor;
    const XpResult ready = decompressor.Init(file);
    if (ready != XP_OK) {
        SetLastError(ready);
        return nullptr;
    }
    HeaderStep header{thumbnailMode ? 1 : 0, 0, 0};
    if (!decompressor.Run(ReadHeader, &header)) {
        SetLastError(XP_E_BAD_FORMAT);
        return nullptr;
    }
    if (header.status != JPEG_HEADER_OK)
        return nullptr;
    OutputStep output{thumbnailMode ? 1 : scale};
    if (!decompressor.Run(SetUpOutput, &output)) {
        SetLastError(XP_E_BAD_FORMAT);
        return nullptr;
    }
    jpeg_decompress_struct* info = decompressor.Info();
    const JpegSegment exif = FindExifSegment(info);
    const JpegSegment photoshop = thumbnailMode ? FindPhotoshopThumbnail(info) : JpegSegment{};

    if (tags && tags->GetIFD(0)) {
        m_mainWidth = info->image_width;
        m_mainHeight = info->image_height;
        m_orientation = tags->GetIFD(0)->GetShort(kTagOrientation, false, 0);
        m_adobeRgb = tags->IsAdobeRGB();
    }

    if (thumbnailMode) {
        if (photoshop.data)
            return DecodeEmbedded(this, photoshop.data, photoshop.length);
        XpTiffTagIFD* ifd1 = tags ? tags->GetIFD(1) : nullptr;
        if (!ifd1)
            return nullptr;
        // A tag block whose segment does not begin with the full signature
        // gives no thumbnail bytes to take.
        if (!exif.data) {
            SetLastError(XP_E_MISSING);
            return nullptr;
        }
        int offset = 0;
        const XpResult found = GetIfdLong(ifd1, kTagJpegInterchangeFormat, &offset, false);
        if (found != XP_OK) {
            SetLastError(found);
            return nullptr;
        }
        const uint64_t blockLength = exif.length - 6;
        const uint64_t thumbnailOffset = static_cast<uint32_t>(offset);
        if (thumbnailOffset >= blockLength) {
            SetLastError(XP_E_BAD_FORMAT);
            return nullptr;
        }
        return DecodeEmbedded(this, exif.data + 6 + thumbnailOffset, blockLength - thumbnailOffset);
    }

    std::unique_ptr<XpImagePixmap> picture(new (std::nothrow) XpImagePixmap());
    const XpResult created = picture ? picture->Create(static_cast<int>(info->output_width),
                                                       static_cast<int>(info->output_height))
                                     : XP_E_OUT_OF_MEMORY;
    if (created != XP_OK) {
        SetLastError(created);
        return nullptr;
    }
    RowsStep rows{picture.get(), progress, 0};
    if (!decompressor.Run(ReadRows, &rows)) {
        SetLastError(XP_E_BAD_FORMAT);
        return nullptr;
    }
    if (rows.cancelled) {
        SetLastError(XP_E_PROGRESS_CANCELLED);
        return nullptr;
    }
    return picture.release();
}

XpImagePixmap* XpImageIoJpeg::ReadImage(XpAbstractFile* file, int64_t offset, int scale,
                                        IXpImageIoProgress* progress, bool convertToSrgb, bool applyOrientation)
{
    m_orientation = 0;
    m_adobeRgb = false;
    // A failed seek shows as the read that follows.
    XpIgnoreResult(file->Seek(offset, 0));
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
        SetLastError(XP_E_BAD_PARAMETER);
        return nullptr;
    }
    XpImagePixmap* picture = DecodeJpeg(false, file, scale, progress);
    if (!picture)
        return nullptr;
    if (convertToSrgb && m_adobeRgb)
        ConvertAdobeRgbToSrgb(picture);
    if (applyOrientation)
        return ApplyOrientation(picture, m_orientation);
    return picture;
}

XpImagePixmap* XpImageIoJpeg::ReadThumbnail(XpAbstractFile* file, int64_t offset)
{
    m_orientation = 0;
    m_adobeRgb = false;
    m_mainWidth = 0;
    m_mainHeight = 0;
    // A failed seek shows as the read that follows.
    XpIgnoreResult(file->Seek(offset, 0));
    std::unique_ptr<XpImagePixmap> picture(DecodeJpeg(true, file, 1, nullptr));
    if (!picture)
        return nullptr;
    // A camera thumbnail of a picture with another aspect ratio carries
    // black bars; only the picture part is kept.
    if (m_mainWidth != 0 && m_mainHeight != 0 && picture->Width() == kThumbnailWidth &&
        picture->Height() == kThumbnailHeight) {
        int fitWidth = 0;
        int fitHeight = 0;
        FitSizeKeepAspect(static_cast<int>(m_mainWidth), static_cast<int>(m_mainHeight), kThumbnailWidth,
                          kThumbnailHeight, &fitWidth, &fitHeight);
        if (fitWidth < kThumbnailWidth || fitHeight < kThumbnailHeight) {
            const int left = (kThumbnailWidth - fitWidth) / 2;
            const int top = (kThumbnailHeight - fitHeight) / 2;
            const XpResult cropped =
                CropPixmapInPlace(picture.get(), XpRect(left, top, left + fitWidth, top + fitHeight));
            if (cropped != XP_OK) {
                SetLastError(cropped);
                return nullptr;
            }
        }
    }
    XpImagePixmap* result = picture.release();
    if (m_orientation == 3 || m_orientation == 6 || m_orientation == 8) {
        result = ApplyOrientation(result, m_orientation);
        if (!result)
            return nullptr;
    }
    if (m_adobeRgb)
        ConvertAdobeRgbToSrgb(result);
    return result;
}

XpResult XpImageIoJpeg::QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw)
{
    XpResult result = file->Seek(offset, 0);
    if (result != XP_OK)
        return result;
    JpegDecompressor decompressor;
    result = decompressor.Init(file);
    if (result != XP_OK)
        return result;
    HeaderStep header{0, 0, 0};
    if (!decompressor.Run(ReadHeader, &header) || header.status != JPEG_HEADER_OK)
        return XP_E_BAD_FORMAT;
    jpeg_decompress_struct* info = decompressor.Info();
    *size = XpSize(static_cast<int>(info->image_width), static_cast<int>(info->image_height));
    if (raw)
        return XP_OK;
    const JpegSegment exif = FindExifSegment(info);
    if (!exif.data)
        return XP_OK;
    XpMemoryFile block(const_cast<uint8_t*>(exif.data + 6), exif.length - 6, false);
    XpTiffTagManager tags;
    if (!tags.Load(&block, 0) || !tags.GetIFD(0))
        return XP_OK;
    const uint16_t orientation = tags.GetIFD(0)->GetShort(kTagOrientation, false, 0);
    if (orientation >= 5 && orientation <= 8)
        *size = XpSize(size->height, size->width);
    return XP_OK;
}

XpResult XpImageIoJpeg::SeekToTiffHeader(XpAbstractFile* file, int64_t offset)
{
    XpResult result = file->Seek(offset, 0);
    if (result != XP_OK)
        return result;
    result = ValidateJpegMarkers(file);
    if (result != XP_OK)
        return result;
    result = file->Seek(offset + 2, 0);
    if (result != XP_OK)
        return result;
    // Cameras may put a comment, a table or other application segments
    // before the EXIF segment: every segment before the frame is looked at.
    for (;;) {
        uint8_t code = 0;
        result = ReadMarkerCode(file, &code);
        if (result != XP_OK)
            return result == XP_E_BAD_FORMAT ? XP_E_MISSING : result;
        if (EndsHeaderSegments(code))
            return XP_E_MISSING;
        if (IsStandaloneMarker(code))
            continue;
        uint16_t length = 0;
        result = ReadBigEndian16(file, &length);
        if (result != XP_OK)
            return result;
        if (length < 2)
            return XP_E_MISSING;
        int64_t skip = length - 2;
        // An APP1 segment too short for "Exif" and its padding is skipped
        // whole.
        if (code == 0xE1 && skip >= 6) {
            uint8_t signature[6];
            result = ReadExact(file, signature, 6);
            if (result != XP_OK)
                return result;
            if (std::memcmp(signature, "Exif", 4) == 0)
                return XP_OK;
            skip -= 6;
        }
        result = file->Seek(skip, 1);
        if (result != XP_OK)
            return result;
    }
}

XpSharedPtr<XpTiffTagManager> XpImageIoJpeg::ReadTags(XpAbstractFile* file, int64_t offset)
{
    XpSharedPtr<XpTiffTagManager> tags = XpImageIo::ReadTags(file, offset);
    if (!tags)
        return tags;
    std::unique_ptr<XpMemoryFile> profile(ReadIccProfileData(file, offset));
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    if (profile && ifd0)
        ifd0->SetUndefined(kTagInterColorProfile, profile->GetBuffer(), static_cast<uint32_t>(profile->GetSize()));
    // The tree is the outcome; a file without a profile is no failure.
    SetLastError(XP_OK);
    return tags;
}

namespace {

struct IccStep
{
    XpMemoryFile* profile;
    int result;
};

void CollectChunks(JpegDecompressor& d, void* context)
{
    auto* step = static_cast<IccStep*>(context);
    jpeg_decompress_struct* info = d.Info();
    jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK)
        return;
    step->result = XP_E_MISSING;
    // Chunks are joined in the order they stand; their sequence numbers are
    // not consulted.
    for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
        if (!IsIccChunk(m))
            continue;
        uint64_t written = 0;
        const XpResult appended = step->profile->Write(m->data + 14, m->data_length - 14, &written);
        if (appended != XP_OK) {
            step->result = appended;
            return;
        }
        step->result = XP_OK;
    }
}

} // namespace

void XpImageIoJpeg::CollectIccChunks(XpAbstractFile* file, int64_t offset, XpMemoryFile* profile)
{
    // A failed seek shows as the read that follows.
    XpIgnoreResult(file->Seek(offset, 0));
    JpegDecompressor decompressor;
    const XpResult ready = decompressor.Init(file);
    if (ready != XP_OK) {
        SetLastError(ready);
        return;
    }
    IccStep step{profile, XP_E_BAD_FORMAT};
    const bool ran = decompressor.Run(CollectChunks, &step);
    SetLastError(ran ? step.result : XP_E_BAD_FORMAT);
}

XpMemoryFile* XpImageIoJpeg::ReadIccProfileData(XpAbstractFile* file, int64_t offset)
{
    std::unique_ptr<XpMemoryFile> profile(new (std::nothrow) XpMemoryFile());
    if (!profile) {
        SetLastError(XP_E_OUT_OF_MEMORY);
        return nullptr;
    }
    CollectIccChunks(file, offset, profile.get());
    return GetLastError() == XP_OK ? profile.release() : nullptr;
}

icc_profile* XpImageIoJpeg::ReadIccProfile(XpAbstractFile* file, int64_t offset)
{
    XpMemoryFile data;
    CollectIccChunks(file, offset, &data);
    if (GetLastError() != XP_OK)
        return nullptr;
    return ProfileFromBytes(&data);
}
