#include "media/jpeg/XpJpegLossless.h"

#include "media/jpeg/XpJpegWriter.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpMemoryFile.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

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
    jpeg_source_mgr pub;
    XpAbstractFile* stream;
    JOCTET* buffer;
    bool ranDry;
};

void SourceInit(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<LosslessSource*>(cinfo->src);
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kSourceBufferSize));
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 0;
}

boolean SourceFill(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<LosslessSource*>(cinfo->src);
    uint64_t got = 0;
    // A short read answers the end of data with the bytes it got.
    const XpResult r = src->stream->Read(src->buffer, kSourceBufferSize, &got);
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
    size_t n = static_cast<size_t>(count);
    while (n > src->pub.bytes_in_buffer) {
        n -= src->pub.bytes_in_buffer;
        SourceFill(cinfo);
        if (src->ranDry)
            return;
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
}

void SourceTerm(j_decompress_ptr) {}

void InitLosslessDecompress(jpeg_decompress_struct* cinfo, XpJpegErrorTrap* trap, XpAbstractFile* stream)
{
    cinfo->err = &trap->manager;
    jpeg_create_decompress(cinfo);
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

XpResult ReadBytes(XpAbstractFile* stream, uint8_t* out, uint64_t size)
{
    uint64_t got = 0;
    const XpResult r = stream->Read(out, size, &got);
    if (r != XP_OK)
        return r;
    return got == size ? XP_OK : XP_E_END_OF_DATA;
}

// The stream must start with SOI, then application segments, then any other
// marker: what the library is handed has at least the shape of a JPEG file.
XpResult CheckMarkers(XpAbstractFile* stream)
{
    uint8_t bytes[2];
    XpResult r = ReadBytes(stream, bytes, 2);
    if (r != XP_OK)
        return r;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8)
        return XP_E_BAD_FORMAT;
    for (;;) {
        if ((r = ReadBytes(stream, bytes, 2)) != XP_OK)
            return r;
        if (bytes[0] != 0xFF)
            return XP_E_BAD_FORMAT;
        if (bytes[1] < JPEG_APP0 || bytes[1] > JPEG_APP0 + 15)
            return XP_OK;
        uint8_t length[2];
        if ((r = ReadBytes(stream, length, 2)) != XP_OK)
            return r;
        const int64_t skip = ((int64_t(length[0]) << 8) | length[1]) - 2;
        if (skip < 0)
            return XP_E_BAD_FORMAT;
        if ((r = stream->Seek(skip, 1)) != XP_OK)
            return r;
    }
}

// ---------------------------------------------------------------------------
// Coefficient transforms.  Block (row, column) of the destination takes its
// coefficients from one source block; transposing transforms also exchange
// the horizontal and vertical frequencies.  Mirroring a block negates the
// coefficients of odd frequency along the mirrored axis.

struct BlockMapping
{
    bool transpose;
    bool mirrorRows;    // destination row r from source row count - 1 - r (before transposition)
    bool mirrorColumns; // likewise for columns
    bool negateOddU;    // destination horizontal frequency odd: negate
    bool negateOddV;    // destination vertical frequency odd: negate
};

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

void MapBlock(const JCOEF* in, JCOEF* out, const BlockMapping& m)
{
    for (int v = 0; v < DCTSIZE; ++v) {
        for (int u = 0; u < DCTSIZE; ++u) {
            const JCOEF c = m.transpose ? in[u * DCTSIZE + v] : in[v * DCTSIZE + u];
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
        JBLOCKARRAY dstRow = (*cinfo->mem->access_virt_barray)(common, dstArray, dy, 1, TRUE);
        if (!m.transpose) {
            const JDIMENSION sy = m.mirrorRows ? srcHeight - 1 - dy : dy;
            JBLOCKARRAY srcRow = (*cinfo->mem->access_virt_barray)(common, srcArray, sy, 1, FALSE);
            for (JDIMENSION dx = 0; dx < dstWidth; ++dx) {
                const JDIMENSION sx = m.mirrorColumns ? srcWidth - 1 - dx : dx;
                MapBlock(srcRow[0][sx], dstRow[0][dx], m);
            }
            continue;
        }
        const JDIMENSION sx = m.mirrorColumns ? srcWidth - 1 - dy : dy;
        for (JDIMENSION dx = 0; dx < dstWidth; ++dx) {
            const JDIMENSION sy = m.mirrorRows ? srcHeight - 1 - dx : dx;
            JBLOCKARRAY srcRow = (*cinfo->mem->access_virt_barray)(common, srcArray, sy, 1, FALSE);
            MapBlock(srcRow[0][sx], dstRow[0][dx], m);
        }
    }
}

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
    XpJpegErrorTrap trap;
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    XpResult result;
    const JOCTET* payload;
    size_t payloadSize;
    XpAbstractFile* source;
    XpAbstractFile* destination;
    int transform;
    jvirt_barray_ptr* dstArrays;
};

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
        if (withPayload && n == 1)
            continue;
        jpeg_save_markers(src, JPEG_APP0 + n, 0xFFFF);
    }
}

void RequestWorkspace(TransformJob* job)
{
    jpeg_decompress_struct* src = &job->src;
    const bool transpose = JpegTransformTransposes(job->transform);
    job->dstArrays = static_cast<jvirt_barray_ptr*>((*src->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(src), JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * size_t(src->num_components)));
    for (int ci = 0; ci < src->num_components; ++ci) {
        const jpeg_component_info& comp = src->comp_info[ci];
        const int hs = transpose ? comp.v_samp_factor : comp.h_samp_factor;
        const int vs = transpose ? comp.h_samp_factor : comp.v_samp_factor;
        const JDIMENSION w = transpose ? comp.height_in_blocks : comp.width_in_blocks;
        const JDIMENSION h = transpose ? comp.width_in_blocks : comp.height_in_blocks;
        job->dstArrays[ci] = (*src->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(src), JPOOL_IMAGE, FALSE,
                                                              RoundUp(w, hs), RoundUp(h, vs), static_cast<JDIMENSION>(vs));
    }
}

void TransposeCriticalParameters(jpeg_compress_struct* dst)
{
    std::swap(dst->image_width, dst->image_height);
    std::swap(dst->X_density, dst->Y_density);
    for (int ci = 0; ci < dst->num_components; ++ci)
        std::swap(dst->comp_info[ci].h_samp_factor, dst->comp_info[ci].v_samp_factor);
    for (JQUANT_TBL* table : dst->quant_tbl_ptrs) {
        if (!table)
            continue;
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
        if (dst->write_JFIF_header && m->marker == JPEG_APP0 && m->data_length >= 5 &&
            std::memcmp(m->data, "JFIF", 5) == 0)
            continue;
        if (dst->write_Adobe_marker && m->marker == JPEG_APP0 + 14 && m->data_length >= 5 &&
            std::memcmp(m->data, "Adobe", 5) == 0)
            continue;
        jpeg_write_marker(dst, m->marker, m->data, m->data_length);
    }
}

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

XpResult RunTransform(TransformJob* job)
{
    if (setjmp(job->trap.jump))
        return XP_E_BAD_FORMAT;

    InitLosslessDecompress(&job->src, &job->trap, job->source);
    InitJpegCompress(&job->dst, &job->trap, job->destination, &job->result);
    job->src.err = &job->trap.manager;

    const bool withPayload = job->payloadSize > 0;
    SaveMarkers(&job->src, withPayload);
    job->src.mem->max_memory_to_use = job->dst.mem->max_memory_to_use;
    if (jpeg_read_header(&job->src, TRUE) != JPEG_HEADER_OK)
        return XP_E_BAD_FORMAT;
    if (job->transform != XP_JPEG_TRANSFORM_NONE && !IsWholeMcus(job->src))
        return XP_E_UNSUPPORTED;

    if (job->transform != XP_JPEG_TRANSFORM_NONE)
        RequestWorkspace(job);
    jvirt_barray_ptr* srcArrays = jpeg_read_coefficients(&job->src);
    if (!srcArrays || job->trap.damaged || reinterpret_cast<LosslessSource*>(job->src.src)->ranDry)
        return XP_E_BAD_FORMAT;

    jpeg_copy_critical_parameters(&job->src, &job->dst);
    job->dst.optimize_coding = TRUE;
    if (withPayload)
        job->dst.write_JFIF_header = FALSE;
    if (JpegTransformTransposes(job->transform))
        TransposeCriticalParameters(&job->dst);
    jvirt_barray_ptr* outArrays = job->transform == XP_JPEG_TRANSFORM_NONE ? srcArrays : job->dstArrays;
    jpeg_write_coefficients(&job->dst, outArrays);

    if (withPayload)
        jpeg_write_marker(&job->dst, JPEG_APP0 + 1, job->payload, static_cast<unsigned int>(job->payloadSize));
    CopySavedMarkers(&job->src, &job->dst);
    if (job->transform != XP_JPEG_TRANSFORM_NONE)
        ExecuteTransform(job, srcArrays);
    jpeg_finish_compress(&job->dst);
    jpeg_finish_decompress(&job->src);
    return job->result;
}

} // namespace

int JpegTransformForOrientation(int transform, int orientation)
{
    if (transform < 0 || transform > 7 || orientation < 1 || orientation > 8)
        return transform;
    return kOrientationTable[transform][orientation - 1];
}

bool JpegTransformTransposes(int transform)
{
    return transform == XP_JPEG_TRANSFORM_TRANSPOSE || transform == XP_JPEG_TRANSFORM_TRANSVERSE ||
           transform == XP_JPEG_TRANSFORM_ROT_90 || transform == XP_JPEG_TRANSFORM_ROT_270;
}

XpResult TransformJpeg(XpMemoryFile* exifPayload, XpAbstractFile* source, XpAbstractFile* destination, int transform)
{
    if (!source || !destination || transform < 0 || transform > 7)
        return XP_E_INVALID_ARG;
    const uint64_t payloadSize = exifPayload ? static_cast<uint64_t>(exifPayload->GetSize()) : 0;
    if (payloadSize > kJpegMaxMarkerPayload)
        return XP_E_CODEC;
    XpResult r = source->Seek(0, 0);
    if (r == XP_OK)
        r = CheckMarkers(source);
    if (r == XP_OK)
        r = source->Seek(0, 0);
    if (r != XP_OK)
        return r;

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
        exifPayload->SetSize(0);
    return r;
}
