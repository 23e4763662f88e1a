/*
 * Edits JPEG files without decoding their pixels: it turns or mirrors a picture by moving its DCT
 * coefficients, and rewrites its Exif segment with new GPS data or a unique id. The copying edits
 * meet in TransformJpeg, which passes one stream to another through libjpeg and puts a given
 * payload in place of the source's APP1 segments. Above it, the editor reads and changes the tag
 * tree, builds the payload and finally appends the maker-note preview. The path forms add a new
 * file removed on failure, or a temporary file that replaces the original.
 */
#include "media/jpeg/XpJpegLossless.h"

#include "media/exif/XpExifEdit.h"
#include "media/exif/XpExifValues.h"
#include "media/exif/XpGPSInfo.h"
#include "media/imageio/XpImageIo.h"
#include "media/imageio/XpImageIoJpeg.h"
#include "media/imageio/XpJpegDecompressor.h"
#include "media/jpeg/XpJpegWriter.h"
#include "media/pixmap/XpPixmap.h"
#include "media/tiff/XpTiffTagManager.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpAtomicFile.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/paths/XpPath.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Row: the transform asked for; column: the stored Exif orientation minus 1; value: the single
// transform that first makes the picture upright and then applies the request. Row 0 is thus the
// plain correction: orientation 6 is column 5 and gives 5, the quarter turn. Row 5 at the same
// column gives 6, because two quarter turns make a half turn.
constexpr int kOrientationTable[8][8] = {
    {0, 1, 6, 2, 3, 5, 4, 7},
    {1, 0, 2, 6, 5, 3, 7, 4},
    {2, 6, 1, 0, 7, 4, 5, 3},
    {3, 7, 4, 5, 0, 2, 6, 1},
    {4, 5, 3, 7, 6, 1, 0, 2},
    {5, 4, 7, 3, 1, 6, 2, 0},
    {6, 2, 0, 1, 4, 7, 3, 5},
    {7, 3, 5, 4, 2, 0, 1, 6},
};

constexpr size_t kSourceBufferSize = 65536;
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// The source of the lossless edits: a missing end of data is answered with an
// end-of-image marker so that the library stops, and remembered, because an
// edit must not replace a picture with a copy that lost its tail.
struct LosslessSource
{
    // Must stay the first member: the library knows only this part, and the callbacks cast its
    // pointer back to LosslessSource.
    jpeg_source_mgr pub;
    XpAbstractFile* stream;
    JOCTET* buffer;
    // Set once and never cleared; RunTransform looks at it after the coefficients are read.
    bool ranDry;
};

// Called by the library when it starts to read the header. The buffer comes from the image pool,
// so the library frees it, and the count of 0 makes the first access call SourceFill.
void SourceInit(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<LosslessSource*>(cinfo->src);
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kSourceBufferSize));
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 0;
}

// Always returns TRUE, because FALSE would tell libjpeg to suspend and nothing here would resume
// it.
boolean SourceFill(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<LosslessSource*>(cinfo->src);
    uint64_t got = 0;
    // A short read answers the end of data with the bytes it got.
    const XpResult r = src->stream->Read(src->buffer, kSourceBufferSize, &got);
    // XP_E_END_OF_DATA with some bytes is a normal last block; the marker is given only when a
    // later call gets nothing. A count above the buffer size is treated as a failure, since the
    // library would read past the buffer.
    if ((r != XP_OK && r != XP_E_END_OF_DATA) || got == 0 || got > kSourceBufferSize) {
        src->ranDry = true;
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = sizeof(kEndOfImage);
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<LosslessSource*>(cinfo->src);
    if (count <= 0)
        return;
    // Example: skipping 100000 bytes with 65536 in the buffer leaves 34464, so the buffer is
    // refilled and the pointer moves on by 34464.
    size_t n = static_cast<size_t>(count);
    while (n > src->pub.bytes_in_buffer) {
        n -= src->pub.bytes_in_buffer;
        SourceFill(cinfo);
        // Leaves the end-of-image marker unread in the buffer, so the library meets it next.
        if (src->ranDry)
            return;
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
}

void SourceTerm(j_decompress_ptr) {}

// Sets up the reading object on the stream's current position; no byte is read before
// jpeg_read_header.
void InitLosslessDecompress(jpeg_decompress_struct* cinfo, XpJpegErrorTrap* trap, XpAbstractFile* stream)
{
    cinfo->err = &trap->manager;
    jpeg_create_decompress(cinfo);
    // The permanent pool keeps the source record until jpeg_destroy_decompress, longer than the
    // buffer, which goes with the image pool.
    cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(LosslessSource)));
    auto* src = reinterpret_cast<LosslessSource*>(cinfo->src);
    src->pub.init_source = SourceInit;
    src->pub.fill_input_buffer = SourceFill;
    src->pub.skip_input_data = SourceSkip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = SourceTerm;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->stream = stream;
    src->buffer = nullptr;
    src->ranDry = false;
}

// ---------------------------------------------------------------------------
// Coefficient transforms.  Block (row, column) of the destination takes its
// coefficients from one source block; transposing transforms also exchange
// the horizontal and vertical frequencies.  Mirroring a block negates the
// coefficients of odd frequency along the mirrored axis.

struct BlockMapping
{
    // With this set, the mirror flags below refer to the axes of the source, while the negate
    // flags refer to those of the destination.
    bool transpose;
    bool mirrorRows;    // destination row r from source row count - 1 - r (before transposition)
    bool mirrorColumns; // likewise for columns
    bool negateOddU;    // destination horizontal frequency odd: negate
    bool negateOddV;    // destination vertical frequency odd: negate
};

// The negate flags follow from the other three. Without transposition mirrored columns flip the
// horizontal axis, so odd u is negated; with it the source rows run along the destination's
// horizontal axis, so mirrorRows is what negates odd u. ROT_90 is an example: with 4 block rows in
// the source, destination block (0, 0) comes from source row 3, column 0, as in a clockwise turn.
BlockMapping MappingOf(int transform)
{
    switch (transform) {
    case XP_JPEG_TRANSFORM_FLIP_H: return {false, false, true, true, false};
    case XP_JPEG_TRANSFORM_FLIP_V: return {false, true, false, false, true};
    case XP_JPEG_TRANSFORM_TRANSPOSE: return {true, false, false, false, false};
    case XP_JPEG_TRANSFORM_TRANSVERSE: return {true, true, true, true, true};
    case XP_JPEG_TRANSFORM_ROT_90: return {true, true, false, true, false};
    case XP_JPEG_TRANSFORM_ROT_180: return {false, true, true, true, true};
    case XP_JPEG_TRANSFORM_ROT_270: return {true, false, true, false, true};
    default: return {false, false, false, false, false};
    }
}

// in and out must be different blocks: a transposing mapping reads places that an earlier step of
// the loop would already have overwritten.
void MapBlock(const JCOEF* in, JCOEF* out, const BlockMapping& m)
{
    for (int v = 0; v < DCTSIZE; ++v) {
        for (int u = 0; u < DCTSIZE; ++u) {
            const JCOEF c = m.transpose ? in[u * DCTSIZE + v] : in[v * DCTSIZE + u];
            // Two negations cancel. For a half turn the coefficient u=1, v=1 keeps its sign, while
            // u=1, v=0 changes it.
            const bool negate = ((u & 1) && m.negateOddU) != ((v & 1) && m.negateOddV);
            out[v * DCTSIZE + u] = negate ? static_cast<JCOEF>(-c) : c;
        }
    }
}

// For a transposing mapping, mirrorRows and mirrorColumns name the source
// axes: the source row comes from the destination column and is mirrored
// when mirrorRows is set; the source column comes from the destination row.
void TransformComponent(j_decompress_ptr cinfo, jvirt_barray_ptr srcArray, jvirt_barray_ptr dstArray,
                        JDIMENSION srcWidth, JDIMENSION srcHeight, JDIMENSION dstWidth, JDIMENSION dstHeight,
                        const BlockMapping& m)
{
    auto* common = reinterpret_cast<j_common_ptr>(cinfo);
    for (JDIMENSION dy = 0; dy < dstHeight; ++dy) {
        // Virtual arrays give out rows only through this call, and TRUE announces that the row
        // will be written. The row stays valid below, since the other accesses go to a different
        // array.
        JBLOCKARRAY dstRow = (*cinfo->mem->access_virt_barray)(common, dstArray, dy, 1, TRUE);
        if (!m.transpose) {
            // With 4 source rows, destination row 0 reads row 3. The unsigned subtraction needs dy
            // below srcHeight, which holds because RunTransform admits only whole MCUs for a
            // transform.
            const JDIMENSION sy = m.mirrorRows ? srcHeight - 1 - dy : dy;
            JBLOCKARRAY srcRow = (*cinfo->mem->access_virt_barray)(common, srcArray, sy, 1, FALSE);
            for (JDIMENSION dx = 0; dx < dstWidth; ++dx) {
                const JDIMENSION sx = m.mirrorColumns ? srcWidth - 1 - dx : dx;
                MapBlock(srcRow[0][sx], dstRow[0][dx], m);
            }
            continue;
        }
        // One destination row is one source column, so this is fixed for the row, and each block
        // in the inner loop needs another source row to be accessed.
        const JDIMENSION sx = m.mirrorColumns ? srcWidth - 1 - dy : dy;
        for (JDIMENSION dx = 0; dx < dstWidth; ++dx) {
            const JDIMENSION sy = m.mirrorRows ? srcHeight - 1 - dx : dx;
            JBLOCKARRAY srcRow = (*cinfo->mem->access_virt_barray)(common, srcArray, sy, 1, FALSE);
            MapBlock(srcRow[0][sx], dstRow[0][dx], m);
        }
    }
}

// The multiple must be above 0. RoundUp(13, 2) is 14, and a value that is already a multiple stays
// as it is.
JDIMENSION RoundUp(JDIMENSION value, int multiple)
{
    const JDIMENSION m = static_cast<JDIMENSION>(multiple);
    return (value + m - 1) / m * m;
}

// ---------------------------------------------------------------------------
// One edit.  Every libjpeg call happens inside RunTransform after setjmp;
// the job lives in the caller, so the jump skips no destructor.

struct TransformJob
{
    // Serves both library objects, so an error in either of them jumps to the same setjmp in
    // RunTransform.
    XpJpegErrorTrap trap;
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    jpeg_progress_mgr progress;
    // The compressor gets its address in InitJpegCompress; RunTransform returns it when the
    // library itself reported no error.
    XpResult result;
    // Points into the caller's payload stream, which must not change before RunTransform is done;
    // null when there is no payload.
    const JOCTET* payload;
    size_t payloadSize;
    XpAbstractFile* source;
    XpAbstractFile* destination;
    int transform;
    // Stays null for XP_JPEG_TRANSFORM_NONE, where the source arrays are written directly.
    jvirt_barray_ptr* dstArrays;
};

// Blocks can change places only when none is partly filled: padding from the right or lower edge
// would otherwise end up inside the picture. With sampling factors of 2x2 an MCU is 16x16, so
// 4032x3024 passes and 4000x3000 does not, as 3000 leaves a remainder of 8.
bool IsWholeMcus(const jpeg_decompress_struct& src)
{
    const JDIMENSION mcuWidth = static_cast<JDIMENSION>(DCTSIZE * src.max_h_samp_factor);
    const JDIMENSION mcuHeight = static_cast<JDIMENSION>(DCTSIZE * src.max_v_samp_factor);
    return src.image_width % mcuWidth == 0 && src.image_height % mcuHeight == 0;
}

void SaveMarkers(jpeg_decompress_struct* src, bool withPayload)
{
    jpeg_save_markers(src, JPEG_COM, 0xFFFF);
    for (int n = 0; n < 16; ++n) {
        // The payload takes the place of APP1, so every APP1 segment of the source is left out,
        // not just the one with Exif data.
        if (withPayload && n == 1)
            continue;
        jpeg_save_markers(src, JPEG_APP0 + n, 0xFFFF);
    }
}

// Must run between jpeg_read_header, which fills in the component sizes, and
// jpeg_read_coefficients, which allocates all virtual arrays requested by then. The arrays belong
// to the reading object's image pool, so it has to stay alive until the compressor has finished.
void RequestWorkspace(TransformJob* job)
{
    jpeg_decompress_struct* src = &job->src;
    const bool transpose = JpegTransformTransposes(job->transform);
    job->dstArrays = static_cast<jvirt_barray_ptr*>((*src->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(src), JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * size_t(src->num_components)));
    for (int ci = 0; ci < src->num_components; ++ci) {
        const jpeg_component_info& comp = src->comp_info[ci];
        // A transposed component swaps its sampling factors along with its sides: 2x1 sampling
        // with 252x190 blocks becomes 1x2 with 190x252.
        const int hs = transpose ? comp.v_samp_factor : comp.h_samp_factor;
        const int vs = transpose ? comp.h_samp_factor : comp.v_samp_factor;
        const JDIMENSION w = transpose ? comp.height_in_blocks : comp.width_in_blocks;
        const JDIMENSION h = transpose ? comp.width_in_blocks : comp.height_in_blocks;
        // The compressor fetches as many block rows at a time as the vertical sampling factor,
        // hence the last argument. No zeroing is asked for because ExecuteTransform fills the
        // blocks.
        job->dstArrays[ci] = (*src->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(src), JPOOL_IMAGE, FALSE,
                                                              RoundUp(w, hs), RoundUp(h, vs), static_cast<JDIMENSION>(vs));
    }
}

// Changes the compressor's own copies, so it runs after jpeg_copy_critical_parameters has made
// them and before jpeg_write_coefficients uses them.
void TransposeCriticalParameters(jpeg_compress_struct* dst)
{
    std::swap(dst->image_width, dst->image_height);
    std::swap(dst->X_density, dst->Y_density);
    for (int ci = 0; ci < dst->num_components; ++ci)
        std::swap(dst->comp_info[ci].h_samp_factor, dst->comp_info[ci].v_samp_factor);
    // Each quantization step must follow its coefficient to the exchanged frequency. The loop goes
    // over the tables and not the components, because a table shared by two components would
    // otherwise be transposed twice and end up unchanged.
    for (JQUANT_TBL* table : dst->quant_tbl_ptrs) {
        if (!table)
            continue;
        // Visits only the places above the diagonal, so each pair is exchanged once.
        for (int i = 0; i < DCTSIZE; ++i)
            for (int j = i + 1; j < DCTSIZE; ++j)
                std::swap(table->quantval[i * DCTSIZE + j], table->quantval[j * DCTSIZE + i]);
    }
}

// The saved segments in file order; a JFIF or Adobe segment is left out when
// the library writes its own.
void CopySavedMarkers(jpeg_decompress_struct* src, jpeg_compress_struct* dst)
{
    for (jpeg_saved_marker_ptr m = src->marker_list; m; m = m->next) {
        // The five bytes compared include the zero after "JFIF"; for "Adobe" below they are the
        // five letters. The length is tested first so that a short segment is not read past its
        // end.
        if (dst->write_JFIF_header && m->marker == JPEG_APP0 && m->data_length >= 5 &&
            std::memcmp(m->data, "JFIF", 5) == 0)
            continue;
        if (dst->write_Adobe_marker && m->marker == JPEG_APP0 + 14 && m->data_length >= 5 &&
            std::memcmp(m->data, "Adobe", 5) == 0)
            continue;
        jpeg_write_marker(dst, m->marker, m->data, m->data_length);
    }
}

// Fills dstArrays component by component. The output sizes come from dst.comp_info, which holds
// block counts only after jpeg_write_coefficients.
void ExecuteTransform(TransformJob* job, jvirt_barray_ptr* srcArrays)
{
    const BlockMapping mapping = MappingOf(job->transform);
    for (int ci = 0; ci < job->src.num_components; ++ci) {
        const jpeg_component_info& in = job->src.comp_info[ci];
        const jpeg_component_info& out = job->dst.comp_info[ci];
        TransformComponent(&job->src, srcArrays[ci], job->dstArrays[ci], in.width_in_blocks, in.height_in_blocks,
                           out.width_in_blocks, out.height_in_blocks, mapping);
    }
}

// Returns from several places without cleaning up; TransformJpeg destroys both library objects
// whatever the result. No local here may have a destructor, since a library error leaves the
// function by a jump.
[[nodiscard]] XpResult RunTransform(TransformJob* job)
{
    // Is 0 on the first pass; a library error comes back here with another value and ends the
    // edit.
    if (setjmp(job->trap.jump))
        return XP_E_BAD_FORMAT;

    InitLosslessDecompress(&job->src, &job->trap, job->source);
    InitJpegCompress(&job->dst, &job->trap, job->destination, &job->result);
    job->src.err = &job->trap.manager;
    JpegLimitScans(&job->src, &job->progress);

    const bool withPayload = job->payloadSize > 0;
    SaveMarkers(&job->src, withPayload);
    // The reading object holds both sets of coefficients, so it gets the same memory limit as the
    // compressor.
    job->src.mem->max_memory_to_use = job->dst.mem->max_memory_to_use;
    if (jpeg_read_header(&job->src, TRUE) != JPEG_HEADER_OK)
        return XP_E_BAD_FORMAT;
    // The coefficients of the whole picture are held twice: the picture
    // must stay inside the budget of every picture the system allocates.
    if (!XpIsPixmapSizeAllowed(job->src.image_width, job->src.image_height))
        return XP_E_OUT_OF_MEMORY;
    // A plain copy moves no block and therefore takes a picture of any size, partly filled edge
    // blocks included.
    if (job->transform != XP_JPEG_TRANSFORM_NONE && !IsWholeMcus(job->src))
        return XP_E_UNSUPPORTED;

    if (job->transform != XP_JPEG_TRANSFORM_NONE)
        RequestWorkspace(job);
    jvirt_barray_ptr* srcArrays = jpeg_read_coefficients(&job->src);
    // The coefficients are read up to the end of the image by now, so damage or a missing tail is
    // known before the compressor starts its output.
    if (!srcArrays || job->trap.damaged || reinterpret_cast<LosslessSource*>(job->src.src)->ranDry)
        return XP_E_BAD_FORMAT;

    jpeg_copy_critical_parameters(&job->src, &job->dst);
    // Huffman tables are computed for the coefficients actually written, at the price of an extra
    // pass over them.
    job->dst.optimize_coding = TRUE;
    // Without its own JFIF header the library writes nothing between SOI and the payload, which
    // puts the new TIFF header at kNewTiffHeaderPosition. A saved JFIF segment is still copied,
    // but after the payload.
    if (withPayload)
        job->dst.write_JFIF_header = FALSE;
    if (JpegTransformTransposes(job->transform))
        TransposeCriticalParameters(&job->dst);
    jvirt_barray_ptr* outArrays = job->transform == XP_JPEG_TRANSFORM_NONE ? srcArrays : job->dstArrays;
    jpeg_write_coefficients(&job->dst, outArrays);

    // Markers can be written only between jpeg_write_coefficients and jpeg_finish_compress, and
    // the payload has to be the first of them.
    if (withPayload)
        jpeg_write_marker(&job->dst, JPEG_APP0 + 1, job->payload, static_cast<unsigned int>(job->payloadSize));
    CopySavedMarkers(&job->src, &job->dst);
    // Filling the arrays this late works because jpeg_write_coefficients only remembers them;
    // jpeg_finish_compress is the call that reads the blocks.
    if (job->transform != XP_JPEG_TRANSFORM_NONE)
        ExecuteTransform(job, srcArrays);
    jpeg_finish_compress(&job->dst);
    // Must follow jpeg_finish_compress, because it frees the image pool with the arrays the
    // compressor was reading.
    jpeg_finish_decompress(&job->src);
    return job->result;
}

} // namespace

// Combines a request with the stored orientation: transform 5 on a picture of orientation 6 gives
// 6. Arguments out of range leave the transform as it was.
int JpegTransformForOrientation(int transform, int orientation)
{
    if (transform < 0 || transform > 7 || orientation < 1 || orientation > 8)
        return transform;
    return kOrientationTable[transform][orientation - 1];
}

// True for the four transforms that exchange width and height.
bool JpegTransformTransposes(int transform)
{
    return transform == XP_JPEG_TRANSFORM_TRANSPOSE || transform == XP_JPEG_TRANSFORM_TRANSVERSE ||
           transform == XP_JPEG_TRANSFORM_ROT_90 || transform == XP_JPEG_TRANSFORM_ROT_270;
}

// exifPayload may be null or empty, and then the source's own APP1 segments are copied. Otherwise
// it must hold a complete segment body, beginning with "Exif" and two zero bytes. It is emptied
// after success and kept after a failure.
XpResult TransformJpeg(XpMemoryFile* exifPayload, XpAbstractFile* source, XpAbstractFile* destination, int transform)
{
    if (!source || !destination || transform < 0 || transform > 7)
        return XP_E_INVALID_ARG;
    // A negative size turns into a huge unsigned number and is refused by the limit below.
    const uint64_t payloadSize = exifPayload ? static_cast<uint64_t>(exifPayload->GetSize()) : 0;
    if (payloadSize > kJpegMaxSegmentPayload)
        return XP_E_CODEC;
    // What the library is handed has at least the shape of a JPEG file.
    XpResult r = source->Seek(0, 0);
    if (r == XP_OK)
        r = ValidateJpegMarkers(source);
    // The marker check reads from the stream, so the library needs it at the start again.
    if (r == XP_OK)
        r = source->Seek(0, 0);
    if (r != XP_OK)
        return r;

    // The braces zero both library structures. This lets the destroy calls below run even when an
    // early error kept one of them from being created, as libjpeg skips an object without a memory
    // manager.
    TransformJob* job = new (std::nothrow) TransformJob{};
    if (!job)
        return XP_E_OUT_OF_MEMORY;
    job->result = XP_OK;
    job->payload = payloadSize > 0 ? exifPayload->GetBuffer() : nullptr;
    job->payloadSize = static_cast<size_t>(payloadSize);
    job->source = source;
    job->destination = destination;
    job->transform = transform;
    r = RunTransform(job);
    jpeg_destroy_compress(&job->dst);
    jpeg_destroy_decompress(&job->src);
    delete job;
    if (r == XP_OK && payloadSize > 0)
        // Emptying a memory stream cannot fail.
        XpIgnoreResult(exifPayload->SetSize(0));
    return r;
}

// ---------------------------------------------------------------------------
// Rewriting edits

namespace {

constexpr uint16_t kTagDateTime = 306;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagThumbnailOffset = 513;
constexpr uint16_t kTagThumbnailLength = 514;
constexpr uint16_t kTagPixelX = 40962;
constexpr uint16_t kTagPixelY = 40963;
constexpr uint16_t kTagImageUniqueId = 42016;
constexpr uint64_t kPreviewAlignment = 4096;
// In the new file the TIFF header follows SOI, the APP1 marker, its length
// and "Exif\0\0".
constexpr int64_t kNewTiffHeaderPosition = 12;

// The 8 bytes are the TIFF header. The sum is the offset, counted from that header, of the first
// byte after the stored tree, which is where the thumbnail goes.
int64_t ChainStoredSize(const XpTiffTagManager& tags)
{
    int64_t size = 8;
    for (uint32_t i = 0; i < tags.GetIFDCount(); ++i)
        size += tags.GetIFD(i)->GetStoredSize(true);
    return size;
}

// Gives 0 for a null directory, a missing entry, an empty one or one whose type is not LONG (4),
// so callers can take 0 as "not there".
uint32_t LongOf(const XpTiffTagIFD* ifd, uint16_t tag)
{
    const XpTiffTagDataBase* entry = ifd ? ifd->FindTag(tag, false) : nullptr;
    return entry && entry->GetType() == 4 && entry->GetCount() >= 1 ? ifd->GetLong(tag, false, 0) : 0;
}

void RemoveTag(XpTiffTagIFD* ifd, uint16_t tag)
{
    // Runs from the end so that a removal does not shift entries still to be looked at; duplicates
    // of the tag go too.
    for (int i = ifd->GetEntryCount() - 1; i >= 0; --i)
        if (ifd->GetEntry(uint32_t(i))->GetTag() == tag)
            ifd->RemoveTagAt(uint32_t(i));
}

// first is the number of directories to keep: 2 leaves IFD0 and IFD1.
void RemoveChainFrom(XpTiffTagManager& tags, uint32_t first)
{
    XpTiffTagDataIFD* root = tags.GetRoot();
    if (!root)
        return;
    while (root->GetIFDCount() > first)
        root->RemoveIFD(root->GetIFDCount() - 1);
    root->SyncCount();
}

// IFD1 describes a thumbnail of `length` bytes stored right after the block,
// or is removed when there is none.
bool CompleteIfd1(XpTiffTagManager& tags, uint32_t length, bool resetOrientation)
{
    XpTiffTagIFD* ifd1 = tags.GetIFD(1);
    if (!ifd1)
        return true;
    if (length == 0) {
        RemoveChainFrom(tags, 1);
        return true;
    }
    // In TIFF terms: JPEG compression, and a resolution of 72 by 72 per inch.
    ifd1->SetShort(259, 6);
    ifd1->SetRational(282, 72, 1);
    ifd1->SetRational(283, 72, 1);
    ifd1->SetShort(296, 2);
    if (resetOrientation)
        ifd1->SetShort(kTagOrientation, 1);
    ifd1->SetLong(kTagThumbnailLength, length);
    // The entry has to exist before the size is measured, or the offset would miss the bytes of
    // the entry itself. The second call changes only its value, so the size stays right.
    ifd1->SetLong(kTagThumbnailOffset, 0);
    ifd1->SetLong(kTagThumbnailOffset, static_cast<uint32_t>(ChainStoredSize(tags)));
    return true;
}

[[nodiscard]] XpResult WriteAllBytes(XpAbstractFile* stream, const void* data, uint64_t size)
{
    if (size == 0)
        return XP_OK;
    uint64_t done = 0;
    const XpResult r = stream->Write(data, size, &done);
    if (r != XP_OK)
        return r;
    // A write that reports success but stores fewer bytes is taken as a full disk.
    return done == size ? XP_OK : XP_E_DISK_FULL;
}

[[nodiscard]] XpResult ReadAllBytes(XpAbstractFile* stream, void* data, uint64_t size)
{
    uint64_t done = 0;
    const XpResult r = stream->Read(data, size, &done);
    // The count decides first: when all bytes have arrived, a result such as XP_E_END_OF_DATA does
    // not matter.
    if (done == size)
        return XP_OK;
    return r != XP_OK ? r : XP_E_END_OF_DATA;
}

// "Exif\0\0", the stored tree and the thumbnail; XP_E_CODEC when that cannot be
// one APP1 segment.
[[nodiscard]] XpResult BuildPayload(XpTiffTagManager& tags, const uint8_t* thumbnail, uint64_t thumbnailSize, XpMemoryFile* payload)
{
    XP_RETURN_IF_FAILED(payload->Open(XP_FILE_WRITE));
    XpResult r = WriteAllBytes(payload, "Exif\0\0", 6);
    if (r != XP_OK)
        return r;
    const int stored = tags.Store(payload);
    if (stored <= 0)
        return XP_E_FAIL;
    const XpTiffTagIFD* ifd1 = tags.GetIFD(1);
    // CompleteIfd1 computed the offset before the tree was stored; here it is compared with the
    // size really written. A difference would make IFD1 point beside the thumbnail, so the edit
    // fails instead.
    if (thumbnailSize > 0 && (!ifd1 || LongOf(ifd1, kTagThumbnailOffset) != uint32_t(stored)))
        return XP_E_FAIL;
    if ((r = WriteAllBytes(payload, thumbnail, thumbnailSize)) != XP_OK)
        return r;
    return uint64_t(payload->GetSize()) > kJpegMaxSegmentPayload ? XP_E_CODEC : XP_OK;
}

// Returns the GPS directory of IFD0, making the holder entry and the directory as needed; null
// when memory runs out. An entry under the GPS tag that is no directory holder is replaced, even
// without replace.
XpTiffTagIFD* EnsureGpsDirectory(XpTiffTagIFD* ifd0, bool replace)
{
    XpTiffTagDataBase* entry = ifd0->FindTag(XP_TIFF_TAG_GPS_IFD, false);
    XpTiffTagDataIFD* holder = nullptr;
    if (!replace && entry && entry->GetType() == XP_TIFF_TYPE_IFD_HOLDER)
        holder = static_cast<XpTiffTagDataIFD*>(entry);
    if (!holder) {
        holder = new (std::nothrow) XpTiffTagDataIFD(XP_TIFF_TAG_GPS_IFD);
        if (!holder)
            return nullptr;
        ifd0->SetTag(holder);
    }
    if (holder->GetIFDCount() == 0) {
        auto* gps = new (std::nothrow) XpTiffTagIFD;
        if (!gps)
            return nullptr;
        holder->AddIFD(gps);
        holder->SyncCount();
    }
    return holder->GetIFD(0);
}

// Turns "a.jpg" and 1 into "a.jpg-1", so the temporary file is in the picture's own directory.
XpString InPlaceName(const XpString& path, int n)
{
    XpString name = path;
    name.AppendFormat(L"-%d", n);
    return name;
}

} // namespace

// Prepares the tree for a new segment: the date is set to now, a tree that looks too large loses
// two maker-note entries, and directories after IFD1 go. The outputs are the maker-note preview's
// place in the source, or 0 and 0 when there is none. Returns IFD0, which may be null even when
// there are tags.
XpTiffTagIFD* PrepareTagsForRewrite(XpSharedPtr<XpTiffTagManager> tags, uint32_t* previewOffset,
                                    uint32_t* previewLength, bool raiseExifVersion)
{
    *previewOffset = 0;
    *previewLength = 0;
    if (!tags)
        return nullptr;
    const XpStringT<char> now = FormatExifDateTimeNow();
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    if (ifd0)
        ifd0->SetAscii(kTagDateTime, now.GetString());
    if (raiseExifVersion && tags->GetExifIFD())
        EnsureExifVersion0221(tags->GetExifIFD());

    // Only an estimate, used to decide about the maker-note entries; the real limit is enforced in
    // BuildPayload.
    int64_t estimate = ifd0 ? ifd0->GetStoredSize(true) : 0;
    if (XpTiffTagIFD* ifd1 = tags->GetIFD(1)) {
        if (ifd1->HasTag(kTagDateTime, false))
            ifd1->SetAscii(kTagDateTime, now.GetString());
        estimate += ifd1->GetStoredSize(true) + LongOf(ifd1, kTagThumbnailLength) + 2064;
        // Rounds up to an even number: 10001 becomes 10002.
        estimate = (estimate + 1) & ~int64_t(1);
    } else {
        estimate += 2064;
    }
    if (XpTiffTagIFD* sub = tags->GetMakerNoteSubIFD()) {
        // 0xFFFF is the largest length a JPEG segment can state, so entries 2 and 128 are given up
        // to make room.
        if (estimate > 0xFFFF) {
            RemoveTag(sub, 2);
            RemoveTag(sub, 128);
        }
        *previewOffset = LongOf(sub, 136);
        *previewLength = LongOf(sub, 137);
    }
    RemoveChainFrom(*tags, 2);
    return ifd0;
}

// Appends the maker-note preview of the source to the finished destination and writes its new
// offset into the destination's maker note. The destination's Exif segment must directly follow
// SOI, as it does after TransformJpeg with a payload.
XpResult XpJpegLosslessEditor::RelocateMakerNotePreview(XpAbstractFile* source, XpAbstractFile* destination,
                                                        int64_t offset, uint32_t length)
{
    if (!source || !destination || offset < 0)
        return XP_E_INVALID_ARG;
    XpResult r = m_reader->SeekToTiffHeader(source, 0);
    if (r != XP_OK)
        return r;
    const int64_t header = source->Tell();
    // The length comes from the file: it must lie inside the source before
    // anything is allocated for it.
    const int64_t sourceSize = source->GetSize();
    if (header < 0 || sourceSize < 0 || uint64_t(header) + uint64_t(offset) + length > uint64_t(sourceSize))
        return XP_E_BAD_FORMAT;

    const int64_t size = destination->GetSize();
    if (size < 0)
        return XP_E_FILE;
    // The next multiple of 4096: size 10000 gives 12288, and 8192 stays 8192.
    const uint64_t padded = (uint64_t(size) + kPreviewAlignment - 1) / kPreviewAlignment * kPreviewAlignment;
    // One buffer serves for the padding and then for the preview, so it has the larger of the two
    // sizes; the extra byte keeps the size above 0. The parentheses zero it.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[std::max<uint64_t>(length, padded - size) + 1]());
    if (!buffer)
        return XP_E_OUT_OF_MEMORY;
    // Has to come before the preview is read, while the buffer still holds zeros.
    if ((r = destination->Seek(0, 2)) != XP_OK || (r = WriteAllBytes(destination, buffer.get(), padded - size)) != XP_OK)
        return r;
    if ((r = source->Seek(header + offset, 0)) != XP_OK || (r = ReadAllBytes(source, buffer.get(), length)) != XP_OK)
        return r;
    if ((r = destination->Seek(int64_t(padded), 0)) != XP_OK || (r = WriteAllBytes(destination, buffer.get(), length)) != XP_OK)
        return r;
    // Offsets count from the TIFF header, so a preview at byte 12288 is recorded as 12276.
    return WriteMakerNotePreviewOffset(destination, kNewTiffHeaderPosition,
                                       static_cast<uint32_t>(int64_t(padded) - kNewTiffHeaderPosition));
}

// One request, passed from the public methods through the file steps to Rewrite. kind decides
// which other fields are read.
struct XpJpegLosslessEditor::Edit
{
    enum Kind { kTransform,
                kGps,
                kUniqueId } kind;
    int transform = 0;
    bool honourOrientation = false;
    // Borrowed from the caller, which is enough because the edit ends before the public method
    // returns.
    const XpGPSInfo* gps = nullptr;
    bool replace = false;
    uint64_t id[2] = {};
};

// Turns picture, thumbnail and tags together. The thumbnail is decoded and encoded anew, while the
// picture itself only has its coefficients moved.
XpResult XpJpegLosslessEditor::TransformJpegWithExif(XpAbstractFile* source, XpAbstractFile* destination,
                                                     int transform, bool honourOrientation)
{
    if (!source || !destination || transform < 0 || transform > 7)
        return XP_E_INVALID_ARG;
    XpMemoryFile thumbnail;
    if (XpImagePixmap* thumb = m_reader->ReadThumbnail(source, 0)) {
        // ApplyOrientation expects an Exif orientation, so transforms 5, 6 and 7, the turns by 90,
        // 180 and 270 degrees, become 6, 3 and 8.
        const int turn = transform == 5 ? 6 : transform == 6 ? 3
                                          : transform == 7   ? 8
                                                             : 0;
        if (turn)
            thumb = m_reader->ApplyOrientation(thumb, turn);
        // A thumbnail that cannot be turned or encoded does not stop the edit; the new file then
        // has none.
        if (thumb && m_writer->EncodeThumbnail(&thumbnail, *thumb, true, false, nullptr, 80) != XP_OK)
            // Emptying a memory stream cannot fail.
            XpIgnoreResult(thumbnail.SetSize(0));
        delete thumb;
    }

    XpSharedPtr<XpTiffTagManager> tags = m_reader->ReadTags(source, 0);
    // Without a tag tree there is nothing to update, so the segments are copied as they are.
    if (!tags || !tags->HasIFD())
        return TransformJpeg(nullptr, source, destination, transform);

    uint32_t previewOffset = 0, previewLength = 0;
    if (XpTiffTagIFD* ifd0 = PrepareTagsForRewrite(tags, &previewOffset, &previewLength, false)) {
        // The stored value is merged into the transform before the entry is set to 1. Orientation
        // 6 with transform 0 becomes transform 5, and the turned picture then needs no
        // orientation.
        const uint16_t stored = ifd0->GetShort(kTagOrientation, false, 0);
        if (honourOrientation && stored >= 1 && stored <= 8)
            transform = JpegTransformForOrientation(transform, stored);
        ifd0->SetShort(kTagOrientation, 1);
    }
    XpTiffTagIFD* exif = tags->GetExifIFD();
    int width = 0, height = 0;
    // Tests the merged transform, not the requested one. The sizes are exchanged only when both
    // can be read, so the pair never ends up half changed.
    if (JpegTransformTransposes(transform) && exif && GetIfdShortOrLong(exif, kTagPixelX, &width, false) == XP_OK &&
        GetIfdShortOrLong(exif, kTagPixelY, &height, false) == XP_OK) {
        exif->SetLong(kTagPixelX, static_cast<uint32_t>(height));
        exif->SetLong(kTagPixelY, static_cast<uint32_t>(width));
    }
    // Only an IFD1 of the source carries the new thumbnail: one taken from
    // elsewhere (a Photoshop thumbnail) adds no directory.
    const uint64_t thumbnailSize = tags->GetIFD(1) ? uint64_t(thumbnail.GetSize()) : 0;
    CompleteIfd1(*tags, static_cast<uint32_t>(thumbnailSize), true);

    // A payload too large for APP1 fails the edit: keeping the old segment
    // would leave its orientation and sizes on a turned picture.
    XpMemoryFile payload;
    XpResult r = BuildPayload(*tags, thumbnail.GetBuffer(), thumbnailSize, &payload);
    if (r != XP_OK)
        return r;
    if ((r = TransformJpeg(&payload, source, destination, transform)) != XP_OK)
        return r;
    // Has to be last: the preview goes after the end of the finished file, and its offset is
    // corrected in the segment already written.
    if (previewOffset != 0 && previewLength != 0)
        r = RelocateMakerNotePreview(source, destination, previewOffset, previewLength);
    return r;
}

XpResult XpJpegLosslessEditor::SetGpsInfo(XpAbstractFile* source, XpAbstractFile* destination, const XpGPSInfo& gps,
                                          bool replace)
{
    Edit edit{Edit::kGps};
    edit.gps = &gps;
    edit.replace = replace;
    return Rewrite(source, destination, edit);
}

XpResult XpJpegLosslessEditor::SetImageUniqueId(XpAbstractFile* source, XpAbstractFile* destination,
                                                const uint64_t id[2])
{
    Edit edit{Edit::kUniqueId};
    edit.id[0] = id[0];
    edit.id[1] = id[1];
    return Rewrite(source, destination, edit);
}

// Changes the tags and carries picture and thumbnail over unchanged. Transform requests go to
// TransformJpegWithExif, so the file steps can call this one method for all kinds.
XpResult XpJpegLosslessEditor::Rewrite(XpAbstractFile* source, XpAbstractFile* destination, const Edit& edit)
{
    if (!source || !destination)
        return XP_E_INVALID_ARG;
    if (edit.kind == Edit::kTransform)
        return TransformJpegWithExif(source, destination, edit.transform, edit.honourOrientation);

    XpSharedPtr<XpTiffTagManager> tags = m_reader->ReadTags(source, 0);
    if (!tags)
        return XP_E_MISSING;
    // The id is stored in the Exif directory, and none is created for it.
    if (edit.kind == Edit::kUniqueId && !tags->GetExifIFD())
        return XP_E_MISSING;
    uint32_t previewOffset = 0, previewLength = 0;
    if (XpTiffTagIFD* ifd0 = PrepareTagsForRewrite(tags, &previewOffset, &previewLength, true)) {
        if (edit.kind == Edit::kGps) {
            XpTiffTagIFD* gpsIfd = EnsureGpsDirectory(ifd0, edit.replace);
            if (!gpsIfd)
                return XP_E_OUT_OF_MEMORY;
            const XpResult r = gpsIfd->SetGPSInfo(*edit.gps);
            if (r != XP_OK)
                return r;
        } else {
            // 32 hexadecimal digits and the closing zero, which is counted in the 33 given to
            // SetAscii. An id of 1 and 2 gives fifteen zeros, 1, fifteen zeros, 2.
            char text[33];
            std::snprintf(text, sizeof(text), "%016" PRIx64 "%016" PRIx64, edit.id[0], edit.id[1]);
            tags->GetExifIFD()->SetAscii(kTagImageUniqueId, text, 33);
        }
    }

    // The old thumbnail is carried over; it must fit the new segment.
    const XpTiffTagIFD* ifd1 = tags->GetIFD(1);
    const uint32_t oldOffset = LongOf(ifd1, kTagThumbnailOffset);
    // Without an offset the length has no meaning, so it counts as 0 and CompleteIfd1 then removes
    // IFD1.
    const uint32_t oldLength = oldOffset ? LongOf(ifd1, kTagThumbnailLength) : 0;
    // The length comes from the file; the check limits it before memory is allocated.
    if (oldLength > kJpegMaxSegmentPayload)
        return XP_E_CODEC;
    std::vector<uint8_t> thumbnail(oldLength);
    XpResult r = XP_OK;
    if (oldLength > 0) {
        if ((r = m_reader->SeekToTiffHeader(source, 0)) != XP_OK)
            return r;
        const int64_t header = source->Tell();
        if ((r = source->Seek(header + oldOffset, 0)) != XP_OK ||
            (r = ReadAllBytes(source, thumbnail.data(), oldLength)) != XP_OK)
            return r;
    }
    // The picture is not turned here, so the orientation entry of IFD1 is kept.
    CompleteIfd1(*tags, oldLength, false);
    XpMemoryFile payload;
    if ((r = BuildPayload(*tags, thumbnail.data(), oldLength, &payload)) != XP_OK)
        return r;
    if ((r = TransformJpeg(&payload, source, destination, XP_JPEG_TRANSFORM_NONE)) != XP_OK)
        return r;
    if (previewOffset != 0 && previewLength != 0)
        r = RelocateMakerNotePreview(source, destination, previewOffset, previewLength);
    return r;
}

// ---------------------------------------------------------------------------
// Path forms

XpResult XpJpegLosslessEditor::RunOnFiles(const XpString& sourcePath, const XpString& destinationPath,
                                          const Edit& edit)
{
    XpFile source(sourcePath);
    XpFile destination(destinationPath);
    XpResult r = source.Open(XP_FILE_READ);
    if (r != XP_OK)
        return r;
    // Read and write: moving the maker-note preview reads the new file.
    if ((r = destination.Open(XP_FILE_READ_WRITE)) != XP_OK)
        return r;
    r = Rewrite(&source, &destination, edit);
    // Flushing and closing can still report a failed write, so both results count before the new
    // file is accepted. The edit's own error takes precedence over that of Close.
    if (r == XP_OK)
        r = destination.Flush();
    const XpResult closed = destination.Close();
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(source.Close());
    return r != XP_OK ? r : closed;
}

XpResult XpJpegLosslessEditor::RunToFile(const XpString& sourcePath, const XpString& destinationPath,
                                         const Edit& edit)
{
    // Made here, exclusively: a failure removes only the file this edit
    // made, never one that another writer created meanwhile.
    const XpResult created = XpFileOperation::CreateNewFile(destinationPath);
    // A file that is already there is never overwritten. Another creation failure falls through to
    // RunOnFiles; created then keeps the cleanup below from deleting anything.
    if (created == XP_E_EXISTS)
        return XP_E_EXISTS;
    const XpResult r = RunOnFiles(sourcePath, destinationPath, edit);
    if (r != XP_OK && created == XP_OK)
        // Undoing a failed edit: the original is untouched either way.
        XpIgnoreResult(XpFileOperation::DeleteFile(destinationPath, false, false, nullptr));
    return r;
}

// Edits into a temporary file next to the picture, which replaces the picture only after the edit
// has succeeded and the new file is closed.
XpResult XpJpegLosslessEditor::RunInPlace(const XpString& path, const Edit& edit)
{
    XpString temp;
    XpResult r = CreateTemporaryFile(InPlaceName, path, &temp);
    if (r != XP_OK)
        return r;
    r = RunOnFiles(path, temp, edit);
    if (r != XP_OK) {
        // Undoing a failed edit: the original is untouched either way.
        XpIgnoreResult(XpFileOperation::DeleteFile(temp, false, false, nullptr));
        return r;
    }
    return XpCommitReplacement(XpNativePath(temp), XpNativePath(path));
}

// transform is not checked here; a value outside 0 to 7 is refused in TransformJpegWithExif, after
// which RunToFile removes the new file.
XpResult XpJpegLosslessEditor::TransformJpegFile(const XpString& sourcePath, const XpString& destinationPath,
                                                 int transform, bool honourOrientation)
{
    Edit edit{Edit::kTransform};
    edit.transform = transform;
    edit.honourOrientation = honourOrientation;
    return RunToFile(sourcePath, destinationPath, edit);
}

XpResult XpJpegLosslessEditor::SetGpsInfoToFile(const XpString& sourcePath, const XpString& destinationPath,
                                                const XpGPSInfo& gps, bool replace)
{
    Edit edit{Edit::kGps};
    edit.gps = &gps;
    edit.replace = replace;
    return RunToFile(sourcePath, destinationPath, edit);
}

// Reads from path and writes to the temporary file, so source and destination are different files
// during the edit.
XpResult XpJpegLosslessEditor::SetGpsInfoInPlace(const XpString& path, const XpGPSInfo& gps, bool replace)
{
    Edit edit{Edit::kGps};
    edit.gps = &gps;
    edit.replace = replace;
    return RunInPlace(path, edit);
}

XpResult XpJpegLosslessEditor::SetImageUniqueIdToFile(const XpString& sourcePath, const XpString& destinationPath,
                                                      const uint64_t id[2])
{
    Edit edit{Edit::kUniqueId};
    edit.id[0] = id[0];
    edit.id[1] = id[1];
    return RunToFile(sourcePath, destinationPath, edit);
}

// A picture without an Exif directory fails with XP_E_MISSING, and the temporary file is deleted.
XpResult XpJpegLosslessEditor::SetImageUniqueIdInPlace(const XpString& path, const uint64_t id[2])
{
    Edit edit{Edit::kUniqueId};
    edit.id[0] = id[0];
    edit.id[1] = id[1];
    return RunInPlace(path, edit);
}

// ---------------------------------------------------------------------------
// Reading and removing

XpResult XpJpegLosslessEditor::GetGpsInfo(XpAbstractFile* file, int64_t offset, XpGPSInfo& gps)
{
    XpSharedPtr<XpTiffTagManager> tags = m_reader->ReadTags(file, offset);
    // Unreadable tags and a tree without a GPS directory give the caller the same answer.
    const XpTiffTagIFD* gpsIfd = tags ? tags->GetGPSIFD() : nullptr;
    if (!gpsIfd)
        return XP_E_MISSING;
    gpsIfd->GetGPSInfo(gps);
    return XP_OK;
}

XpResult XpJpegLosslessEditor::GetGpsInfo(const XpString& path, XpGPSInfo& gps)
{
    XpFile file(path);
    const XpResult r = file.Open(XP_FILE_READ);
    // The offset is 0 because a file given by its path is read from its start.
    return r != XP_OK ? r : GetGpsInfo(&file, 0, gps);
}

XpResult XpJpegLosslessEditor::GetImageUniqueId(XpAbstractFile* file, int64_t offset, uint64_t id[2])
{
    XpSharedPtr<XpTiffTagManager> tags = m_reader->ReadTags(file, offset);
    if (!tags)
        return XP_E_MISSING;
    return tags->GetImageUniqueID(id[0], id[1]);
}

XpResult XpJpegLosslessEditor::GetImageUniqueId(const XpString& path, uint64_t id[2])
{
    XpFile file(path);
    const XpResult r = file.Open(XP_FILE_READ);
    return r != XP_OK ? r : GetImageUniqueId(&file, 0, id);
}

// Works on the file itself, with no temporary copy as in RunInPlace, so the file's other segments
// and picture data are not rewritten.
XpResult XpJpegLosslessEditor::RemoveGpsInfo(const XpString& path)
{
    XpFile file(path);
    // Opening for writing would create a missing file: look first.
    XpResult r = file.Open(XP_FILE_READ);
    if (r != XP_OK)
        return r;
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(file.Close());
    if ((r = file.Open(XP_FILE_READ_WRITE)) != XP_OK)
        return r;
    // Leaves the stream at the TIFF header, whose position Tell then hands to the removal.
    r = m_reader->SeekToTiffHeader(&file, 0);
    if (r == XP_OK)
        r = RemoveGPSPointerInFile(&file, file.Tell());
    // Closed after a failure as well; its own error is returned only when the removal succeeded.
    const XpResult closed = file.Close();
    return r != XP_OK ? r : closed;
}
