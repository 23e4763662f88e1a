/*
 * Turns 24-bit pixmaps into JPEG streams through libjpeg, with EXIF and ICC segments placed ahead
 * of the picture data. The source-tag writers meet in WriteJpegAny, which prepares tags, crop and
 * colours, then hands over to EncodeWithMarkers, which builds the EXIF block and fills an
 * EncodeJob for RunEncode to drive row by row. Fatal libjpeg errors return by longjmp, while
 * stream errors gather in the job's result. Building the EXIF block of a picture calls the
 * thumbnail encoder, and a thumbnail's own block holds no further thumbnail, so that mutual
 * recursion ends.
 */
#include "media/jpeg/XpJpegWriter.h"

#include "media/exif/XpExifValues.h"
#include "media/imageio/XpImageIo.h"
#include "media/resize/XpResize.h"
#include "media/tiff/XpTiffTagManager.h"
#include "media/transform/XpPixelTransforms.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpAtomicFile.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/paths/XpPath.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <jerror.h>

namespace {

// libjpeg requires that error_exit does not return. The jump lands in the setjmp of the running
// function, so that function must still be on the stack and must have filled trap->jump before its
// first libjpeg call.
void TrapErrorExit(j_common_ptr cinfo)
{
    // The cast relies on the libjpeg manager being the first member of the trap, as cinfo->err
    // points at that member.
    auto* trap = reinterpret_cast<XpJpegErrorTrap*>(cinfo->err);
    longjmp(trap->jump, 1);
}

// Replaces the stock handler, so warnings are counted instead of being printed to the console.
void TrapEmitMessage(j_common_ptr cinfo, int level)
{
    // libjpeg passes -1 for a warning about corrupt data and 0 or more for trace messages, which
    // are dropped here.
    if (level >= 0)
        return;
    jpeg_error_mgr* err = cinfo->err;
    ++err->num_warnings;
    const int code = err->msg_code;
    // These three warnings mean that the compressed data ended early or lost its place. libjpeg
    // carries on after them with made-up data, so the flag is the trace left for a caller who must
    // know that the picture is incomplete.
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)
        reinterpret_cast<XpJpegErrorTrap*>(err)->damaged = true;
}

// Passes a write failure out of libjpeg callbacks, which have no error value to return.
// client_data may be null, and then the failure is dropped. A success leaves an earlier failure in
// place, so one bad block in the middle of a stream is still seen at the end.
void StoreFailure(j_compress_ptr cinfo, XpResult code)
{
    auto* result = static_cast<XpResult*>(cinfo->client_data);
    if (result && code != XP_OK)
        *result = code;
}

[[nodiscard]] XpResult WriteAll(XpAbstractFile* stream, const JOCTET* data, size_t size)
{
    uint64_t done = 0;
    const XpResult r = stream->Write(data, size, &done);
    if (r != XP_OK)
        return r;
    // A write that reports success but takes fewer bytes counts as a full disk, otherwise a
    // cut-off file would pass for a good one.
    return done == size ? XP_OK : XP_E_DISK_FULL;
}

} // namespace

jpeg_error_mgr* XpJpegInitErrorTrap(XpJpegErrorTrap* trap)
{
    // jpeg_std_error fills in the whole handler table, so the two replacements have to come after
    // it.
    jpeg_error_mgr* err = jpeg_std_error(&trap->manager);
    err->error_exit = TrapErrorExit;
    err->emit_message = TrapEmitMessage;
    trap->damaged = false;
    return err;
}

// libjpeg calls this from jpeg_start_compress. The buffer comes from the image pool, so libjpeg
// frees it when the image is finished or the compressor destroyed, and nothing here releases it.
void JpegDestInit(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kJpegDestinationBufferSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kJpegDestinationBufferSize;
}

boolean JpegDestEmpty(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
    // libjpeg's contract is that the whole buffer gets written at this point. next_output_byte and
    // free_in_buffer may be out of date here, so the length must not be worked out from them.
    StoreFailure(cinfo, WriteAll(dest->stream, dest->buffer, kJpegDestinationBufferSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kJpegDestinationBufferSize;
    // FALSE would ask libjpeg to suspend and try again later. A failed write therefore also
    // returns TRUE, and the encoding loop learns of it from the stored result.
    return TRUE;
}

// Called by jpeg_finish_compress to write the partly filled last buffer. A run left before that
// call never gets here, so its last bytes stay unwritten. The stream is neither flushed nor
// closed.
void JpegDestTerm(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
    const size_t used = kJpegDestinationBufferSize - dest->pub.free_in_buffer;
    if (used > 0)
        StoreFailure(cinfo, WriteAll(dest->stream, dest->buffer, used));
}

// Needs an active setjmp on trap->jump, because creation and pool allocation can already fail.
// `trap`, `stream` and `result` are borrowed and must outlive the compressor.
void InitJpegCompress(jpeg_compress_struct* cinfo, XpJpegErrorTrap* trap, XpAbstractFile* stream, XpResult* result)
{
    // The handler must be in place before jpeg_create_compress, which reports its own errors
    // through it.
    cinfo->err = XpJpegInitErrorTrap(trap);
    jpeg_create_compress(cinfo);
    cinfo->client_data = result;
    if (!cinfo->dest) {
        // The permanent pool keeps the destination until jpeg_destroy_compress, which also frees
        // it.
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegStreamDestination)));
    }
    auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
    dest->pub.init_destination = JpegDestInit;
    dest->pub.empty_output_buffer = JpegDestEmpty;
    dest->pub.term_destination = JpegDestTerm;
    dest->stream = stream;
    dest->buffer = nullptr;
}

// ---------------------------------------------------------------------------
// Encoding runs.  Every libjpeg call happens inside RunEncode after setjmp;
// the job and everything it points to live in the caller, and the functions
// that run under the jump hold only trivially destructible locals.

namespace {

// Each thumbnail is written at exactly this size. A picture of another shape is centred on black
// when its aspect is kept, or stretched when it is not.
constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;

struct EncodeJob;
using RowFunction = JSAMPROW (*)(EncodeJob* job, int row);

// All that one encoding needs, kept on the heap by the caller so that its values are still defined
// after a longjmp. The pointers are borrowed. NewJob zeroes the whole struct, and a null exif, icc
// or progress means that the feature is left out.
struct EncodeJob
{
    XpJpegErrorTrap trap;
    jpeg_compress_struct cinfo;
    // Filled by the destination callbacks through client_data, by a cancelled progress report, and
    // by a failed EXIF build before the run starts.
    XpResult result;
    XpAbstractFile* stream;
    int width;
    int height;
    J_COLOR_SPACE space;
    int quality;
    bool subsample422;
    // When set, a failure in `result` ends the run at the next row. When clear, the picture is
    // encoded to its end and the failure is returned afterwards.
    bool stopOnResult;
    const JOCTET* exif;
    size_t exifSize;
    const JOCTET* icc;
    size_t iccSize;
    JOCTET* iccChunk; // room for one APP2 payload
    // Gives the pixels of one row. RunEncode asks for the rows in rising order from 0, which
    // ThumbnailRow depends on.
    RowFunction row;
    const XpPlaneBase* plane;
    // Thumbnail composition.
    JOCTET* rowBuffer;
    const XpPlaneBase* scaled;
    // Place and size of the scaled picture inside the thumbnail canvas, in pixels.
    int x0, y0, scaledWidth, scaledHeight;
    IXpImageIoProgress* progress;
    bool finished;
};

// Hands libjpeg the plane's own memory without a copy, so the plane has to stay alive and
// unchanged during the run.
JSAMPROW PlaneRow(EncodeJob* job, int row)
{
    return job->plane->Row(row);
}

// Builds a canvas row in one buffer that is reused between calls, clearing it just at row 0 and at
// the first row below the picture. For a scaled size of 160 x 90, y0 is 15: rows 0 to 14 are
// black, rows 15 to 104 carry the picture, row 105 clears the buffer again and rows 106 to 119
// repeat it.
JSAMPROW ThumbnailRow(EncodeJob* job, int row)
{
    JOCTET* buffer = job->rowBuffer;
    if (row == 0 || row == job->y0 + job->scaledHeight)
        std::memset(buffer, 0, size_t(kThumbWidth) * 3);
    // Bytes left and right of the picture are not touched here and stay black from the clearing at
    // row 0. With a scaled width of 90, x0 is 35 and columns 35 to 124 are filled.
    if (row >= job->y0 && row < job->y0 + job->scaledHeight)
        std::memcpy(buffer + size_t(job->x0) * 3, job->scaled->Row(row - job->y0), size_t(job->scaledWidth) * 3);
    return buffer;
}

void SetupCompressor(EncodeJob* job)
{
    jpeg_compress_struct* c = &job->cinfo;
    InitJpegCompress(c, &job->trap, job->stream, &job->result);
    c->image_width = static_cast<JDIMENSION>(job->width);
    c->image_height = static_cast<JDIMENSION>(job->height);
    c->input_components = 3;
    c->in_color_space = job->space;
    // Derives the component layout from in_color_space, so that field must be set first. It also
    // resets quality, sampling and header flags, so each choice of our own has to follow it.
    jpeg_set_defaults(c);
    // A JFIF header would come directly after the start of the image, where EXIF readers expect
    // the APP1 segment.
    c->write_JFIF_header = FALSE;
    c->write_Adobe_marker = FALSE;
    // TRUE limits the quantisation values to 255, which keeps the tables valid for baseline JPEG
    // at low qualities.
    jpeg_set_quality(c, job->quality, TRUE);
    c->dct_method = JDCT_ISLOW;
    // Halves the chroma horizontally but not vertically (4:2:2). Without it libjpeg's default of 2
    // x 2 luma blocks per chroma block (4:2:0) stays in force.
    if (job->subsample422) {
        c->comp_info[0].h_samp_factor = 2;
        c->comp_info[0].v_samp_factor = 1;
        for (int i = 1; i < 3; ++i) {
            c->comp_info[i].h_samp_factor = 1;
            c->comp_info[i].v_samp_factor = 1;
        }
    }
}

// Splits the profile over APP2 segments, since one segment cannot hold more than 65533 bytes. The
// count rounds up, so a profile one byte longer than a chunk gives two segments, the second
// carrying a single profile byte.
void WriteIccChunks(EncodeJob* job)
{
    const size_t count = (job->iccSize + kJpegIccChunkBytes - 1) / kJpegIccChunkBytes;
    JOCTET* chunk = job->iccChunk;
    // Twelve bytes take in the terminating zero of the eleven-letter name, which is part of the
    // signature. It is written once and stays in the buffer for all chunks.
    std::memcpy(chunk, "ICC_PROFILE", 12);
    for (size_t i = 1; i <= count; ++i) {
        const size_t start = (i - 1) * kJpegIccChunkBytes;
        const size_t n = std::min<size_t>(kJpegIccChunkBytes, job->iccSize - start);
        // Chunks are numbered from 1, and readers use number and total to rebuild the profile.
        // Both are single bytes, so EncodeWithMarkers turns down profiles that would need more
        // than 255 chunks.
        chunk[12] = static_cast<JOCTET>(i);
        chunk[13] = static_cast<JOCTET>(count);
        std::memcpy(chunk + 14, job->icc + start, n);
        jpeg_write_marker(&job->cinfo, JPEG_APP0 + 2, chunk, static_cast<unsigned int>(14 + n));
    }
}

// Reports after the row with index `row`; the last percent starts at 0.
bool ReportProgress(EncodeJob* job, int row, int* last)
{
    if (!job->progress)
        return true;
    // The product is taken in 64 bits so that tall pictures cannot overflow. `row` stays below the
    // height, so 100 is never reported.
    const int percent = static_cast<int>(int64_t(row) * 100 / job->height);
    // Limits the callbacks to steps of at least 5 percent. For a height of 1000, rows 0 to 49 give
    // 0 to 4 percent and stay silent, and row 50 makes the first report.
    if (std::abs(percent - *last) <= 4)
        return true;
    *last = percent;
    if (job->progress->OnProgress(percent) == 0)
        return true;
    // A nonzero answer from the callback cancels. RunEncode then returns this code without
    // finishing the image, because the jobs that carry a progress object also set stopOnResult.
    job->result = XP_E_PROGRESS_CANCELLED;
    return false;
}

[[nodiscard]] XpResult RunEncode(EncodeJob* job)
{
    // A libjpeg error comes back here with a nonzero value. The failure path reads no local
    // changed since the setjmp, as such values would be undefined.
    if (setjmp(job->trap.jump))
        return XP_E_CODEC;
    SetupCompressor(job);
    // Puts the start-of-image marker out. Extra markers are allowed only between this call and the
    // first scanline, and their order here is their order in the file: EXIF first, then the
    // profile.
    jpeg_start_compress(&job->cinfo, TRUE);
    if (job->exif)
        jpeg_write_marker(&job->cinfo, JPEG_APP0 + 1, job->exif, static_cast<unsigned int>(job->exifSize));
    if (job->icc)
        WriteIccChunks(job);
    int lastPercent = 0;
    for (int y = 0; y < job->height; ++y) {
        // Checked before the row is encoded, so a failure stored before the run, such as a failed
        // EXIF build, stops the job at row 0.
        if (job->stopOnResult && job->result != XP_OK)
            break;
        JSAMPROW row = job->row(job, y);
        // Zero means that libjpeg took no row.
        if (jpeg_write_scanlines(&job->cinfo, &row, 1) == 0)
            break;
        if (!ReportProgress(job, y, &lastPercent))
            break;
    }
    // Looks again after the loop, because the last row may have triggered a failed write or the
    // loop may have ended by cancelling.
    if (job->stopOnResult && job->result != XP_OK)
        return job->result;
    // Flushes the remaining data through JpegDestTerm. A failure there shows up only in
    // job->result, which is why the result is returned after this call and not a plain success.
    jpeg_finish_compress(&job->cinfo);
    job->finished = true;
    return job->result;
}

// Runs one encoding and always destroys the compressor.
[[nodiscard]] XpResult Encode(EncodeJob* job)
{
    // RunEncode can end by jump, early return or normal finish, and this one place releases the
    // pools for all three. It also holds when creation itself failed, since libjpeg skips the
    // release when no memory manager exists.
    const XpResult r = RunEncode(job);
    jpeg_destroy_compress(&job->cinfo);
    return r;
}

std::unique_ptr<EncodeJob> NewJob(XpAbstractFile* stream, int width, int height, J_COLOR_SPACE space, int quality)
{
    // The braces zero the job, so fields not set below start as null, 0 or false. Memory failure
    // gives an empty pointer, which callers must test.
    std::unique_ptr<EncodeJob> job(new (std::nothrow) EncodeJob{});
    if (!job)
        return job;
    job->result = XP_OK;
    job->stream = stream;
    job->width = width;
    job->height = height;
    job->space = space;
    job->quality = quality;
    job->row = PlaneRow;
    return job;
}

// The common gate of the encoders and colour converters, which step through rows three bytes at a
// time. Packed BGR and packed YCbCr both pass, so the caller has to know which of the two it
// holds.
bool IsThreeByteMap(const XpPixmapBase& pixmap)
{
    const XpPlaneBase* plane = pixmap.GetPlane(0);
    return plane && plane->Data() && plane->BitsPerPixel() == 24 && pixmap.Width() > 0 && pixmap.Height() > 0;
}

const uint8_t* MemoryBytes(XpMemoryFile& file)
{
    return file.GetBuffer();
}

[[nodiscard]] XpResult WriteBytes(XpAbstractFile* stream, const void* data, uint64_t size)
{
    // An empty block succeeds without touching the stream. BuildExifBlock relies on this when it
    // has no thumbnail to append.
    if (size == 0)
        return XP_OK;
    uint64_t done = 0;
    const XpResult r = stream->Write(data, size, &done);
    if (r != XP_OK)
        return r;
    return done == size ? XP_OK : XP_E_DISK_FULL;
}

// ---------------------------------------------------------------------------
// Tag helpers

template <class T>
XpTiffTagData<T>* NewEntry(uint16_t tag, uint32_t count)
{
    auto* entry = new (std::nothrow) XpTiffTagData<T>(tag, count);
    // The entry object can exist while its value buffer could not be allocated. Both cases are
    // returned as null, so callers may write to the values without a further test.
    if (entry && !entry->HasBuffer()) {
        delete entry;
        return nullptr;
    }
    return entry;
}

bool SetRationals(XpTiffTagIFD* ifd, uint16_t tag, std::initializer_list<XpTiffRational> values)
{
    auto* entry = NewEntry<XpTiffTagTypeRational>(tag, static_cast<uint32_t>(values.size()));
    if (!entry)
        return false;
    std::copy(values.begin(), values.end(), entry->GetValues());
    // From here on the directory holds the entry and this function must not delete it.
    ifd->SetTag(entry);
    return true;
}

// The first directory below the directory-holding entry `tag` of `ifd`,
// created (with the entry) when missing; null when memory runs out.
XpTiffTagIFD* EnsureSubDirectory(XpTiffTagIFD* ifd, uint16_t tag)
{
    XpTiffTagDataBase* entry = ifd->FindTag(tag, false);
    // An entry of another type, or a holder with no directory in it, is treated like a missing one
    // and a new holder is built.
    if (entry && entry->GetType() == XP_TIFF_TYPE_IFD_HOLDER) {
        auto* holder = static_cast<XpTiffTagDataIFD*>(entry);
        if (holder->GetIFDCount() > 0)
            return holder->GetIFD(0);
    }
    auto* holder = new (std::nothrow) XpTiffTagDataIFD(tag);
    auto* sub = new (std::nothrow) XpTiffTagIFD;
    // One allocation may have worked while the other failed, so both are deleted; deleting null
    // does nothing.
    if (!holder || !sub) {
        delete holder;
        delete sub;
        return nullptr;
    }
    holder->AddIFD(sub);
    holder->SyncCount();
    ifd->SetTag(holder);
    return sub;
}

// Adds main-chain directories until the tree has `count`.
bool EnsureChain(XpTiffTagManager* tags, uint32_t count)
{
    // Creates the root when there is none yet, so an empty manager is accepted. A chain that is
    // already long enough keeps all its directories.
    if (!tags->GetRoot() && (!tags->Create() || !tags->GetRoot()))
        return false;
    XpTiffTagDataIFD* root = tags->GetRoot();
    while (root->GetIFDCount() < count) {
        auto* ifd = new (std::nothrow) XpTiffTagIFD;
        if (!ifd)
            return false;
        root->AddIFD(ifd);
    }
    root->SyncCount();
    return true;
}

// 72 pixels per inch: the resolutions are the fraction 72/1 and unit 2 is the inch. IFD0 and the
// thumbnail's IFD1 both get these values, replacing what the source had.
void SetResolution(XpTiffTagIFD* ifd)
{
    ifd->SetRational(282, 72, 1);
    ifd->SetRational(283, 72, 1);
    ifd->SetShort(296, 2);
}

// A null directory is accepted, so callers can pass the result of a lookup without testing it.
void RemoveTags(XpTiffTagIFD* ifd, std::initializer_list<uint16_t> tags)
{
    if (!ifd)
        return;
    // Runs backwards because a removal moves the later entries down by one. Going forwards, the
    // entry after a removed one would be skipped.
    for (int i = ifd->GetEntryCount() - 1; i >= 0; --i) {
        const uint16_t tag = ifd->GetEntry(uint32_t(i))->GetTag();
        if (std::find(tags.begin(), tags.end(), tag) != tags.end())
            ifd->RemoveTagAt(uint32_t(i));
    }
}

[[nodiscard]] XpResult FillIfd0(XpTiffTagIFD* ifd0, const XpStringT<char>& software, const XpStringT<char>& now, bool adobeRgb,
                                bool resetOrientation)
{
    // Description, make and model taken over from the source are kept, and the defaults fill gaps
    // only. Software and DateTime further down are always overwritten, since they describe this
    // write.
    if (!ifd0->HasTag(270, false))
        ifd0->SetAscii(270, "                               ");
    if (!ifd0->HasTag(271, false))
        ifd0->SetAscii(271, "VEXA");
    if (!ifd0->HasTag(272, false))
        ifd0->SetAscii(272, software.GetString());
    // Orientation 1 says that the first row is the top and the first column the left side. It
    // suits pixels that are already stored upright; without the reset a viewer would turn them
    // once more by the source's old value.
    if (resetOrientation)
        ifd0->SetShort(274, 1);
    SetResolution(ifd0);
    ifd0->SetAscii(305, software.GetString());
    ifd0->SetAscii(306, now.GetString());
    if (adobeRgb) {
        // Stored as fractions: white point 0.313, 0.329; red 0.64, 0.33; green 0.21, 0.71; blue
        // 0.15, 0.06; and the luma weights 0.299, 0.587, 0.114 that the YCbCr data uses.
        if (!SetRationals(ifd0, 318, {{313, 1000}, {329, 1000}}) ||
            !SetRationals(ifd0, 319, {{64, 100}, {33, 100}, {21, 100}, {71, 100}, {15, 100}, {6, 100}}) ||
            !SetRationals(ifd0, 529, {{299, 1000}, {587, 1000}, {114, 1000}}))
            return XP_E_OUT_OF_MEMORY;
    }
    ifd0->SetShort(531, 2);
    return XP_OK;
}

[[nodiscard]] XpResult FillExif(XpTiffTagIFD* ifd0, const XpPixmapBase& pixmap, const XpStringT<char>& capture,
                                const XpStringT<char>& now, bool adobeRgb, bool forThumbnail)
{
    XpTiffTagIFD* exif = EnsureSubDirectory(ifd0, XP_TIFF_TAG_EXIF_IFD);
    if (!exif)
        return XP_E_OUT_OF_MEMORY;
    EnsureExifVersion0221(exif);
    // Original and digitised times from the source survive a rewrite. Both are added only where
    // they are missing.
    if (!exif->HasTag(36867, false))
        exif->SetAscii(36867, capture.GetString());
    if (!exif->HasTag(36868, false))
        exif->SetAscii(36868, now.GetString());
    // Component order Y, Cb, Cr, with 0 for an unused fourth place.
    const uint8_t components[4] = {1, 2, 3, 0};
    exif->SetUndefined(37121, components, 4);
    exif->SetUndefined(40960, "0100", 4);
    // EXIF has no code of its own for Adobe RGB. It is marked as uncalibrated (0xFFFF), and the
    // gamma of 22/10 and the interoperability name R03 below tell readers which space is meant.
    // The value 1 is sRGB.
    exif->SetShort(40961, adobeRgb ? 0xFFFF : 1);
    // Taken from the pixmap and not from the source tags, so a cropped picture gets its new size.
    exif->SetLong(40962, static_cast<uint32_t>(pixmap.Width()));
    exif->SetLong(40963, static_cast<uint32_t>(pixmap.Height()));
    if (adobeRgb)
        exif->SetRational(42240, 22, 10);
    XpTiffTagIFD* interop = EnsureSubDirectory(exif, XP_TIFF_TAG_INTEROP_IFD);
    if (!interop)
        return XP_E_OUT_OF_MEMORY;
    // The thumbnail test comes first, so a thumbnail's block is named THM whatever its colour
    // space.
    interop->SetAscii(1, forThumbnail ? "THM" : adobeRgb ? "R03"
                                                         : "R98");
    interop->SetUndefined(2, "0100", 4);
    return XP_OK;
}

// Predicts the length of the stored tree, starting with the 8 bytes of the TIFF header. The result
// counts from that header and leaves out the 6-byte Exif prefix, just as TIFF offsets do.
int64_t ChainStoredSize(const XpTiffTagManager& tags)
{
    int64_t size = 8;
    for (uint32_t i = 0; i < tags.GetIFDCount(); ++i)
        size += tags.GetIFD(i)->GetStoredSize(true);
    return size;
}

// The number is joined directly to the folder, so the folder has to end in its separator. The
// first name tried is 0.temp.
XpString TempName(const XpString& folder, int n)
{
    XpString name = folder;
    name.AppendFormat(L"%d.temp", n);
    return name;
}

} // namespace

// ---------------------------------------------------------------------------
// Helpers of the public interface

void EnsureExifVersion0221(XpTiffTagIFD* exifIfd)
{
    if (!exifIfd)
        return;
    static const char kVersion[4] = {'0', '2', '2', '1'};
    XpTiffTagDataBase* entry = exifIfd->FindTag(36864, false);
    // A version entry of the wrong type or with fewer than four bytes is not compared but
    // replaced.
    if (entry && entry->GetType() == 7 && entry->GetCount() >= 4) {
        const auto* bytes = static_cast<const uint8_t*>(static_cast<const XpTiffTagDataBase*>(entry)->GetData());
        // Compares digit by digit, as text. With 0230 the third digit is higher, so the newer
        // version stays; with 0210 it is lower, so the entry is raised to 0221.
        for (int i = 0; i < 4; ++i) {
            if (bytes[i] == uint8_t(kVersion[i]))
                continue;
            if (bytes[i] > uint8_t(kVersion[i]))
                return;
            break;
        }
    }
    exifIfd->SetUndefined(36864, kVersion, 4);
}

// Removes entries that described the old pixel data, its strips and its size, which would be false
// for a newly encoded picture. The caller's tree itself is changed, so WriteJpegAny passes a
// clone.
void StripTagsForReencode(XpSharedPtr<XpTiffTagManager> tags, bool keepColorTags)
{
    if (!tags)
        return;
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    // The list includes 34675, the ICC profile, so a caller that wants to keep the profile must
    // copy it out beforehand.
    RemoveTags(ifd0, {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 284, 330, 513, 514, 34675, 50740});
    if (!keepColorTags)
        RemoveTags(ifd0, {318, 319, 529});
    RemoveTags(tags->GetExifIFD(), {41728, 41729});
    RemoveTags(tags->GetIFD(1), {254, 271, 272, 306});
    RemoveTags(tags->GetMakerNoteIFD(), {2, 128, 136, 137, 45096});
    XpTiffTagDataIFD* root = tags->GetRoot();
    // Keeps the first two directories, the picture's and the thumbnail's. Removing from the end
    // leaves the indices of the others unchanged.
    while (root && root->GetIFDCount() > 2)
        root->RemoveIFD(root->GetIFDCount() - 1);
    if (root)
        root->SyncCount();
}

// Converts in place, pixel by pixel: to linear light, through the change of primaries, and back to
// the Adobe RGB curve. A null or unsuitable pixmap is left alone without an error.
void ConvertSrgbToAdobeRgb(XpPixmapBase* pixmap)
{
    if (!pixmap || !IsThreeByteMap(*pixmap))
        return;
    const ColorLookupTables& t = GetColorLookupTables();
    const XpPlaneBase* plane = pixmap->GetPlane(0);
    for (int y = 0; y < pixmap->Height(); ++y) {
        uint8_t* p = plane->Row(y);
        for (int x = 0; x < pixmap->Width(); ++x, p += 3) {
            // Multiplying by 257 spreads a byte over the 16-bit table range: 0 stays 0 and 255
            // becomes 65535. The bytes are in B, G, R order, and all three are read before the
            // pixel is overwritten.
            const uint32_t bl = t.SrgbToLinear[p[0] * 257], gl = t.SrgbToLinear[p[1] * 257],
                           rl = t.SrgbToLinear[p[2] * 257];
            // The weights are in 1/1024 and each pair sums to 1024 (732 + 292 here, 982 + 42 for
            // blue). Equal inputs thus come out unchanged, and greys stay grey. Green needs no
            // mixing, as the blend puts none of the other channels into it.
            p[2] = static_cast<uint8_t>(t.LinearToAdobeRgb[(rl * 732 + gl * 292) >> 10] >> 8);
            p[1] = static_cast<uint8_t>(t.LinearToAdobeRgb[gl] >> 8);
            p[0] = static_cast<uint8_t>(t.LinearToAdobeRgb[(bl * 982 + gl * 42) >> 10] >> 8);
        }
    }
}

void ConvertSrgbToAdobeRgbYCbCr(XpPixmapYCbCr* pixmap)
{
    if (!pixmap || !IsThreeByteMap(*pixmap))
        return;
    const ColorLookupTables& t = GetColorLookupTables();
    // Many YCbCr triples lie outside RGB. Y 255 with Cr 255 gives a red of 111485, far past the
    // end of the tables, so values are limited before they are used as an index. Signed arithmetic
    // is needed because results can also fall below 0.
    const auto clamp16 = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 65535)); };
    const XpPlaneBase* plane = pixmap->GetPlane(0);
    for (int y = 0; y < pixmap->Height(); ++y) {
        uint8_t* p = plane->Row(y);
        for (int x = 0; x < pixmap->Width(); ++x, p += 3) {
            // Luma is scaled by 1024 as well, to match the chroma weights below: 1436 is 1.402,
            // 352 is 0.344, 731 is 0.714 and 1815 is 1.772 in 1/1024.
            const int64_t yy = int64_t(p[0]) * 257 * 1024;
            const int64_t cb = int64_t(p[1]) * 257 - 32768;
            const int64_t cr = int64_t(p[2]) * 257 - 32768;
            const uint32_t r16 = clamp16((yy + cr * 1436) >> 10);
            const uint32_t g16 = clamp16((yy - cb * 352 - cr * 731) >> 10);
            const uint32_t b16 = clamp16((yy + cb * 1815) >> 10);
            const uint32_t rl = t.SrgbToLinear[r16], gl = t.SrgbToLinear[g16], bl = t.SrgbToLinear[b16];
            const int64_t r2 = t.LinearToAdobeRgb[(rl * 732 + gl * 292) >> 10];
            const int64_t g2 = t.LinearToAdobeRgb[gl];
            const int64_t b2 = t.LinearToAdobeRgb[(bl * 982 + gl * 42) >> 10];
            // Back to YCbCr. The luma weights sum to 1024, and the shift of 18 removes that factor
            // (10 bits) and brings 16 bits down to 8.
            p[0] = static_cast<uint8_t>((r2 * 306 + g2 * 601 + b2 * 117) >> 18);
            // The chroma weights sum to 0 (512 - 173 - 339), so a grey gives 0 + 32768, which
            // shifts down to 128, the neutral value. For 16-bit inputs the sum stays within 0 to
            // 65535, so no limiting is needed.
            p[1] = static_cast<uint8_t>((((b2 * 512 - r2 * 173 - g2 * 339) >> 10) + 32768) >> 8);
            p[2] = static_cast<uint8_t>((((r2 * 512 - g2 * 429 - b2 * 83) >> 10) + 32768) >> 8);
        }
    }
}

// Leaves an empty file under the first free name, so that nobody else can take the name before the
// caller opens it. `made` is set on success only, and the file is then the caller's to delete or
// move.
XpResult CreateTemporaryFile(XpString (*nameOf)(const XpString& base, int n), const XpString& base, XpString* made)
{
    for (int n = 0; n < std::numeric_limits<int>::max(); ++n) {
        const XpString name = nameOf(base, n);
        if (PathExists(name, nullptr))
            continue;
        const XpResult r = XpFileOperation::CreateNewFile(name);
        // Another process may create the same name between the test above and this call. That
        // counts as a taken name, while other errors end the search at once.
        if (r == XP_E_EXISTS)
            continue;
        if (r == XP_OK)
            *made = name;
        return r;
    }
    return XP_E_EXISTS;
}

// ---------------------------------------------------------------------------
// Encoders

XpResult XpJpegWriter::EncodePixmap(const XpPixmapBase& pixmap, XpAbstractFile* stream, int quality)
{
    if (!stream || !IsThreeByteMap(pixmap))
        return XP_E_INVALID_ARG;
    std::unique_ptr<EncodeJob> job = NewJob(stream, pixmap.Width(), pixmap.Height(), JCS_EXT_BGR, quality);
    if (!job)
        return XP_E_OUT_OF_MEMORY;
    job->plane = pixmap.GetPlane(0);
    job->stopOnResult = true;
    const XpResult r = Encode(job.get());
    if (r != XP_OK)
        return r;
    return stream->Flush();
}

// Unlike EncodePixmap, this opens and closes the stream itself. The output is always the full 160
// x 120 canvas.
XpResult XpJpegWriter::EncodeThumbnail(XpAbstractFile* stream, const XpPixmapBase& pixmap, bool keepAspect,
                                       bool withExif, const XpDateTime* captureDate, int quality)
{
    if (!stream || !IsThreeByteMap(pixmap))
        return XP_E_INVALID_ARG;
    int w = kThumbWidth, h = kThumbHeight;
    if (keepAspect) {
        FitSizeKeepAspect(pixmap.Width(), pixmap.Height(), kThumbWidth, kThumbHeight, &w, &h);
        // A very long picture can shrink to nothing: 10000 x 10 scaled to 160 wide would be 0.16
        // rows high. At least one row and one column are kept so the pixmap can be created.
        w = std::max(w, 1);
        h = std::max(h, 1);
    }
    XpPixmapBGR24NoHandle scaled;
    XpResult r = scaled.Create(w, h);
    if (r == XP_OK)
        r = ResizePixmapToBGR24(&scaled, &pixmap);
    if (r != XP_OK)
        return r;
    // Opened only after scaling has worked, so an earlier failure leaves the stream untouched.
    if ((r = stream->Open(XP_FILE_WRITE)) != XP_OK)
        return r;

    std::unique_ptr<EncodeJob> job =
        NewJob(stream, kThumbWidth, kThumbHeight, JCS_EXT_BGR, quality >= 1 && quality <= 100 ? quality : 80);
    std::unique_ptr<JOCTET[]> rowBuffer(new (std::nothrow) JOCTET[size_t(kThumbWidth) * 3]);
    if (!job || !rowBuffer) {
        // Already failing: the memory error is the answer.
        XpIgnoreResult(stream->Close());
        return XP_E_OUT_OF_MEMORY;
    }
    job->subsample422 = true;
    job->row = ThumbnailRow;
    job->rowBuffer = rowBuffer.get();
    job->scaled = scaled.GetPlane(0);
    job->scaledWidth = w;
    job->scaledHeight = h;
    job->x0 = (kThumbWidth - w) / 2;
    job->y0 = (kThumbHeight - h) / 2;

    // Declared outside the block below because the job points into its buffer until Encode
    // returns, whereas the tag tree is no longer needed once stored.
    XpMemoryFile exif;
    if (withExif) {
        XpTiffTagManager tags;
        tags.Create();
        const XpResult built = BuildExifBlock(&exif, scaled, &tags, false, true, true, captureDate);
        // stopOnResult is not set for thumbnails, so after a failed build the picture is still
        // encoded without EXIF and the build error is returned at the end. A block too large for
        // one segment is merely left out.
        if (built != XP_OK)
            job->result = built;
        else if (uint64_t(exif.GetSize()) <= kJpegMaxSegmentPayload && exif.GetSize() > 0) {
            job->exif = MemoryBytes(exif);
            job->exifSize = static_cast<size_t>(exif.GetSize());
        }
    }
    r = Encode(job.get());
    // A close that fails loses what the encoder wrote.
    const XpResult closed = stream->Close();
    return r != XP_OK ? r : closed;
}

// Lowers the quality until the result is small enough. With quality 80 and step 30 it tries 80, 50
// and 20, then gives up because -10 is under the floor of 10.
XpResult XpJpegWriter::EncodeThumbnailWithinSize(const XpPixmapBase& pixmap, XpAbstractFile* stream, int quality,
                                                 int qualityStep, bool withExif, const XpDateTime* captureDate)
{
    // A step that does not lower the quality would never end the search.
    if (qualityStep <= 0 || !stream)
        return XP_E_INVALID_ARG;
    quality = std::clamp(quality, 10, 100);
    for (;;) {
        // Each attempt goes to memory, so the caller's open stream receives nothing but the
        // accepted one.
        XpMemoryFile encoded;
        const XpResult r = EncodeThumbnail(&encoded, pixmap, false, withExif, captureDate, quality);
        // The size must be strictly below the limit. A failed encoding is handled like one that is
        // too large: the next quality is tried, and the final answer is XP_E_CODEC.
        if (r == XP_OK && uint64_t(encoded.GetSize()) < kJpegThumbnailSizeLimit)
            return WriteBytes(stream, MemoryBytes(encoded), uint64_t(encoded.GetSize()));
        quality -= qualityStep;
        if (quality < 10)
            return XP_E_CODEC;
    }
}

// Writes the payload of an APP1 segment: the 6-byte Exif prefix, the TIFF tree, then the thumbnail
// bytes if there are any. The tree passed in is filled and changed on the way. `out` is opened and
// closed here, and only once all parts are ready.
XpResult XpJpegWriter::BuildExifBlock(XpAbstractFile* out, const XpPixmapBase& pixmap, XpTiffTagManager* tags,
                                      bool adobeRgb, bool resetOrientation, bool forThumbnail,
                                      const XpDateTime* captureDate)
{
    if (!out || !tags || !IsThreeByteMap(pixmap))
        return XP_E_INVALID_ARG;
    const XpStringT<char> now = FormatExifDateTimeNow();
    XpStringT<char> capture = now;
    // The capture date is used for thumbnails only, and a date that formats to nothing falls back
    // to the current time.
    if (forThumbnail && captureDate) {
        const XpStringT<char> given = FormatExifDateTime(*captureDate);
        if (!given.IsEmpty())
            capture = given;
    }
    if (!EnsureChain(tags, 1))
        return XP_E_OUT_OF_MEMORY;
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    XpResult r = FillIfd0(ifd0, m_softwareName, now, adobeRgb, resetOrientation);
    if (r == XP_OK)
        r = FillExif(ifd0, pixmap, capture, now, adobeRgb, forThumbnail);
    if (r != XP_OK)
        return r;

    XpMemoryFile thumbnail;
    int64_t thumbnailOffset = 0;
    if (!forThumbnail) {
        if (!EnsureChain(tags, 2))
            return XP_E_OUT_OF_MEMORY;
        XpTiffTagIFD* ifd1 = tags->GetIFD(1);
        ifd1->SetShort(259, 6);
        if (resetOrientation)
            ifd1->SetShort(274, 1);
        SetResolution(ifd1);
        // Asked for without EXIF of its own, which is what stops this function and EncodeThumbnail
        // from calling each other without end.
        if ((r = EncodeThumbnail(&thumbnail, pixmap, true, false, nullptr, 80)) != XP_OK)
            return r;
        ifd1->SetLong(514, static_cast<uint32_t>(thumbnail.GetSize()));
        // Entered with 0 first, because the entry itself adds to the size of IFD1 and must exist
        // before the chain is measured. Putting in the real offset later keeps the size, since it
        // is still one LONG.
        ifd1->SetLong(513, 0);
        // Every directory of the chain is stored before the thumbnail.
        thumbnailOffset = ChainStoredSize(*tags);
        ifd1->SetLong(513, static_cast<uint32_t>(thumbnailOffset));
    }

    if ((r = out->Open(XP_FILE_WRITE)) != XP_OK)
        return r;
    r = WriteBytes(out, "Exif\0\0", 6);
    if (r == XP_OK) {
        // Compares the real length with the prediction. If the chain measures 358 bytes, IFD1 says
        // 358, and the thumbnail lies at byte 364 of the block because of the prefix. A mismatch
        // would point readers at wrong bytes, so the block is refused.
        const int stored = tags->Store(out);
        // The thumbnail must start where IFD1 says it does.
        if (stored <= 0 || (thumbnailOffset > 0 && stored != thumbnailOffset))
            r = XP_E_FAIL;
    }
    if (r == XP_OK)
        r = WriteBytes(out, MemoryBytes(thumbnail), uint64_t(thumbnail.GetSize()));
    // A close that fails loses what was written.
    const XpResult closed = out->Close();
    return r != XP_OK ? r : closed;
}

// Takes two pictures because the EXIF thumbnail is made from BGR while the encoded picture may be
// YCbCr. The stream must be open, and it stays open.
XpResult XpJpegWriter::EncodeWithMarkers(const XpPixmapBase& picture, const XpPixmapBase& exifPicture, bool ycbcr,
                                         XpTiffTagManager* tags, XpAbstractFile* stream,
                                         IXpImageIoProgress* progress, bool adobeRgb, bool resetOrientation,
                                         XpMemoryFile* iccProfile)
{
    if (!stream || !tags || !IsThreeByteMap(picture))
        return XP_E_INVALID_ARG;
    const uint64_t iccSize = iccProfile ? uint64_t(iccProfile->GetSize()) : 0;
    // The chunk count is one byte: a larger profile cannot be numbered.
    if (iccSize > 255 * kJpegIccChunkBytes)
        return XP_E_CODEC;
    std::unique_ptr<EncodeJob> job =
        NewJob(stream, picture.Width(), picture.Height(), ycbcr ? JCS_YCbCr : JCS_EXT_BGR, m_quality);
    if (!job)
        return XP_E_OUT_OF_MEMORY;
    job->subsample422 = true;
    job->stopOnResult = true;
    job->plane = picture.GetPlane(0);
    job->progress = progress;

    XpMemoryFile exif;
    // Without a usable EXIF picture the file is written with no EXIF segment. The same happens
    // when the block exceeds one segment, whereas a failed build ends the job.
    if (IsThreeByteMap(exifPicture)) {
        job->result = BuildExifBlock(&exif, exifPicture, tags, adobeRgb, resetOrientation, false, nullptr);
        if (job->result == XP_OK && uint64_t(exif.GetSize()) <= kJpegMaxSegmentPayload) {
            job->exif = MemoryBytes(exif);
            job->exifSize = static_cast<size_t>(exif.GetSize());
        }
    }
    std::unique_ptr<JOCTET[]> chunk;
    if (iccSize > 0) {
        // Room for the 14 bytes of signature and numbering plus one full chunk, reused for all
        // chunks.
        chunk.reset(new (std::nothrow) JOCTET[14 + kJpegIccChunkBytes]);
        if (!chunk)
            return XP_E_OUT_OF_MEMORY;
        job->icc = iccProfile->GetBuffer();
        job->iccSize = static_cast<size_t>(iccSize);
        job->iccChunk = chunk.get();
    }
    const XpResult r = Encode(job.get());
    if (r != XP_OK)
        return r;
    return stream->Flush();
}

XpResult XpJpegWriter::EncodeBgrWithMarkers(const XpPixmapBase& pixmap, XpTiffTagManager* tags,
                                            XpAbstractFile* stream, IXpImageIoProgress* progress, bool adobeRgb,
                                            bool resetOrientation, XpMemoryFile* iccProfile)
{
    return EncodeWithMarkers(pixmap, pixmap, false, tags, stream, progress, adobeRgb, resetOrientation, iccProfile);
}

XpResult XpJpegWriter::EncodeYCbCrWithMarkers(const XpPixmapYCbCr& pixmap, XpTiffTagManager* tags,
                                              XpAbstractFile* stream, IXpImageIoProgress* progress, bool adobeRgb,
                                              bool resetOrientation, XpMemoryFile* iccProfile)
{
    // The BGR copy serves the EXIF thumbnail alone. The picture goes to libjpeg as YCbCr, which
    // avoids the rounding of a trip through RGB. If the copy cannot be made, the empty pixmap
    // takes its place and the EXIF segment is left out.
    std::unique_ptr<XpPixmapBGR24NoHandle> bgr(ConvertYCbCrToBgr(pixmap));
    XpPixmapBGR24NoHandle none;
    const XpPixmapBase& exifPicture = bgr ? static_cast<const XpPixmapBase&>(*bgr) : none;
    return EncodeWithMarkers(pixmap, exifPicture, true, tags, stream, progress, adobeRgb, resetOrientation,
                             iccProfile);
}

// ---------------------------------------------------------------------------
// Writing with source tags

XpResult XpJpegWriter::WriteJpegAny(const XpPixmapBase& pixmap, bool ycbcr, const XpTiffTagManager* sourceTags,
                                    XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                    bool convertToAdobeRgb, bool resetOrientation)
{
    // Trims the crop to the picture. In a picture 100 wide, a crop from 90 to 120 becomes 90 to
    // 100, while one from 120 to 150 becomes 120 to 100 and is refused as empty below.
    crop.left = std::max(crop.left, 0);
    crop.top = std::max(crop.top, 0);
    crop.right = std::min(crop.right, pixmap.Width());
    crop.bottom = std::min(crop.bottom, pixmap.Height());
    // The name goes into the Software tag and, where missing, the model tag, so it has to be set
    // before writing.
    if (m_softwareName.IsEmpty())
        return XP_E_EMPTY_NAME;
    // A rectangle of four zeros stands for the whole picture, so it must be told apart from a crop
    // that is really empty.
    const bool noCrop = crop == XpRect(0, 0, 0, 0);
    if (crop.IsEmpty() && !noCrop)
        return XP_E_BAD_PARAMETER;

    XpSharedPtr<XpTiffTagManager> tree;
    XpMemoryFile icc;
    if (sourceTags) {
        // Works on a clone, because stripping and filling would otherwise change the caller's
        // tags.
        tree = XpSharedPtr<XpTiffTagManager>(sourceTags->Clone());
        if (!tree)
            return XP_E_OUT_OF_MEMORY;
        XpTiffTagIFD* ifd0 = tree->GetIFD(0);
        // Copied out here because the strip below deletes the entry. The bytes are later written
        // as APP2 chunks instead of a tag.
        XpTiffTagDataBase* profile = ifd0 ? ifd0->FindTag(34675, false) : nullptr;
        if (profile && profile->GetDataSize() > 0) {
            const XpResult r = WriteBytes(&icc, static_cast<const XpTiffTagDataBase*>(profile)->GetData(),
                                          profile->GetDataSize());
            if (r != XP_OK)
                return r;
        }
        StripTagsForReencode(tree, convertToAdobeRgb);
    } else {
        tree = XpSharedPtr<XpTiffTagManager>(new (std::nothrow) XpTiffTagManager);
        if (!tree || !tree->Create())
            return XP_E_OUT_OF_MEMORY;
    }

    // Holds a cropped or converted copy, and stays null while the caller's pixels can be used as
    // they are.
    std::unique_ptr<XpPixmapBase> own;
    const bool whole = crop == XpRect(0, 0, pixmap.Width(), pixmap.Height());
    if (!noCrop && !whole) {
        if (ycbcr)
            own.reset(CropPixmapYCbCr(static_cast<const XpPixmapYCbCr&>(pixmap), crop));
        else
            own.reset(CropPixmap(pixmap, crop));
        if (!own)
            return XP_E_OUT_OF_MEMORY;
    }
    bool adobeRgb = icc.GetSize() > 0;
    if (convertToAdobeRgb) {
        // The conversion works in place and the input is const, so it needs a copy. A crop has
        // already made one, and then no second is taken.
        if (!own) {
            own.reset(pixmap.Clone());
            if (!own)
                return XP_E_OUT_OF_MEMORY;
        }
        if (ycbcr)
            ConvertSrgbToAdobeRgbYCbCr(static_cast<XpPixmapYCbCr*>(own.get()));
        else
            ConvertSrgbToAdobeRgb(own.get());
        adobeRgb = true;
    }
    const XpPixmapBase& picture = own ? *own : pixmap;
    XpMemoryFile* profile = icc.GetSize() > 0 ? &icc : nullptr;
    if (ycbcr)
        return EncodeYCbCrWithMarkers(static_cast<const XpPixmapYCbCr&>(picture), tree.Get(), stream, progress,
                                      adobeRgb, resetOrientation, profile);
    return EncodeBgrWithMarkers(picture, tree.Get(), stream, progress, adobeRgb, resetOrientation, profile);
}

XpResult XpJpegWriter::WriteJpegBgr(const XpPixmapBase& pixmap, const XpTiffTagManager* sourceTags,
                                    XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                    bool convertToAdobeRgb, bool resetOrientation)
{
    return WriteJpegAny(pixmap, false, sourceTags, stream, progress, crop, convertToAdobeRgb, resetOrientation);
}

XpResult XpJpegWriter::WriteJpegYCbCr(const XpPixmapYCbCr& pixmap, const XpTiffTagManager* sourceTags,
                                      XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                      bool convertToAdobeRgb, bool resetOrientation)
{
    return WriteJpegAny(pixmap, true, sourceTags, stream, progress, crop, convertToAdobeRgb, resetOrientation);
}

// Encodes into a temporary file in the target's folder and replaces the target at the end, so a
// failure or a cancel leaves an existing file as it was. Using the same folder keeps both names on
// one volume.
XpResult XpJpegWriter::WriteJpegAnyToPath(const XpPixmapBase& pixmap, bool ycbcr, const XpTiffTagManager* sourceTags,
                                          const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                          bool convertToAdobeRgb, bool resetOrientation)
{
    XpString temp;
    XpResult r = CreateTemporaryFile(TempName, GetDirectory(path), &temp);
    if (r != XP_OK)
        return r;
    {
        XpFile file(temp);
        r = file.Open(XP_FILE_WRITE);
        if (r == XP_OK)
            r = WriteJpegAny(pixmap, ycbcr, sourceTags, &file, progress, crop, convertToAdobeRgb, resetOrientation);
        // Closing can be the moment when a write failure appears. It counts as a failure of the
        // whole write, but does not hide an earlier error. The block ends here so that the file is
        // closed before it is deleted or moved.
        const XpResult closed = file.Close();
        if (r == XP_OK)
            r = closed;
    }
    if (r != XP_OK) {
        // Undoing a failed write: the original is untouched either way.
        XpIgnoreResult(XpFileOperation::DeleteFile(temp, false, false, nullptr));
        return r;
    }
    return XpCommitReplacement(XpNativePath(temp), XpNativePath(path));
}

XpResult XpJpegWriter::WriteJpegBgrToPath(const XpPixmapBase& pixmap, const XpTiffTagManager* sourceTags,
                                          const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                          bool convertToAdobeRgb, bool resetOrientation)
{
    return WriteJpegAnyToPath(pixmap, false, sourceTags, path, progress, crop, convertToAdobeRgb, resetOrientation);
}

XpResult XpJpegWriter::WriteJpegYCbCrToPath(const XpPixmapYCbCr& pixmap, const XpTiffTagManager* sourceTags,
                                            const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                            bool convertToAdobeRgb, bool resetOrientation)
{
    return WriteJpegAnyToPath(pixmap, true, sourceTags, path, progress, crop, convertToAdobeRgb, resetOrientation);
}

// The YCbCr forms have no orientation parameter and always reset the tag to 1, so their pixels
// must be upright already. The BGR forms leave that choice to the caller.
XpResult XpJpegWriter::WriteJpeg(const XpPixmapYCbCr& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                 XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                 bool convertToAdobeRgb)
{
    return WriteJpegYCbCr(pixmap, tags.Get(), stream, progress, crop, convertToAdobeRgb, true);
}

XpResult XpJpegWriter::WriteJpeg(const XpPixmapBase& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                 XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                 bool convertToAdobeRgb, bool resetOrientation)
{
    return WriteJpegBgr(pixmap, tags.Get(), stream, progress, crop, convertToAdobeRgb, resetOrientation);
}

XpResult XpJpegWriter::WriteJpeg(const XpPixmapYCbCr420& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                 XpAbstractFile* stream, IXpImageIoProgress* progress, XpRect crop,
                                 bool convertToAdobeRgb)
{
    // The encoder reads one plane of three bytes per pixel, so 4:2:0 data is unpacked first. The
    // packed copy lives until the write returns.
    std::unique_ptr<XpPixmapYCbCr> packed(ConvertYCbCr420ToYCbCr(pixmap));
    if (!packed)
        return XP_E_OUT_OF_MEMORY;
    return WriteJpegYCbCr(*packed, tags.Get(), stream, progress, crop, convertToAdobeRgb, true);
}

XpResult XpJpegWriter::WriteJpeg(const XpPixmapYCbCr& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                 const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                 bool convertToAdobeRgb)
{
    return WriteJpegYCbCrToPath(pixmap, tags.Get(), path, progress, crop, convertToAdobeRgb, true);
}

XpResult XpJpegWriter::WriteJpeg(const XpPixmapBase& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                 const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                 bool convertToAdobeRgb, bool resetOrientation)
{
    return WriteJpegBgrToPath(pixmap, tags.Get(), path, progress, crop, convertToAdobeRgb, resetOrientation);
}

XpResult XpJpegWriter::WriteJpeg(const XpPixmapYCbCr420& pixmap, XpSharedPtr<XpTiffTagManager> tags,
                                 const XpString& path, IXpImageIoProgress* progress, XpRect crop,
                                 bool convertToAdobeRgb)
{
    // Unpacked before the path is touched, so running out of memory here leaves no temporary file
    // behind.
    std::unique_ptr<XpPixmapYCbCr> packed(ConvertYCbCr420ToYCbCr(pixmap));
    if (!packed)
        return XP_E_OUT_OF_MEMORY;
    return WriteJpegYCbCrToPath(*packed, tags.Get(), path, progress, crop, convertToAdobeRgb, true);
}
