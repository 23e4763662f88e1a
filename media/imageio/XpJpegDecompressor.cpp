#include "media/imageio/XpJpegDecompressor.h"

#include "media/imageio/XpImageIoJpeg.h"
#include "platform/files/XpAbstractFile.h"

#include <cstring>

#include <jerror.h>

namespace {

constexpr size_t kInputBufferSize = 65536;

// Progressive files keep every coefficient in memory and may carry any
// number of scans; both are bounded so that a crafted file cannot take the
// machine.
constexpr long kMaxMemory = 1536L * 1024 * 1024;
constexpr int kMaxScans = 1000;

// An end-of-image marker stands for data that is not there.
const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

struct JpegStreamSource
{
    jpeg_source_mgr pub;
    XpAbstractFile* file;
    JOCTET* buffer;
    bool startOfFile;
};

// The bytes that arrived; a failed read counts as none.
size_t ReadSome(XpAbstractFile* file, JOCTET* buffer, size_t size)
{
    uint64_t done = 0;
    const XpResult result = file->Read(buffer, size, &done);
    if (result != XP_OK && result != XP_E_END_OF_DATA)
        return 0;
    return static_cast<size_t>(done);
}

void PlainRefill(JpegStreamSource* src)
{
    const size_t got = ReadSome(src->file, src->buffer, kInputBufferSize);
    if (got > 0) {
        src->pub.next_input_byte = src->buffer;
        src->pub.bytes_in_buffer = got;
    } else {
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = 2;
    }
    src->startOfFile = false;
}

void JpegSourceInit(j_decompress_ptr info)
{
    auto* src = reinterpret_cast<JpegStreamSource*>(info->src);
    src->buffer = static_cast<JOCTET*>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, kInputBufferSize));
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 0;
    src->startOfFile = true;
}

// Every call brings new data.  The library calls this when its own working
// copy of the position has run out; the bytes_in_buffer it left in the
// source may be stale, so bytes "still unread" there were in fact consumed
// and must not be delivered again.
boolean JpegSourceFill(j_decompress_ptr info)
{
    PlainRefill(reinterpret_cast<JpegStreamSource*>(info->src));
    return TRUE;
}

void JpegSourceSkip(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    auto* src = reinterpret_cast<JpegStreamSource*>(info->src);
    size_t n = static_cast<size_t>(count);
    while (n > src->pub.bytes_in_buffer) {
        n -= src->pub.bytes_in_buffer;
        PlainRefill(src);
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
}

void JpegSourceTerm(j_decompress_ptr) {}

void StopAtScanLimit(j_common_ptr info)
{
    if (!info->is_decompressor)
        return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        info->err->msg_code = JERR_NOT_COMPILED;
        (*info->err->error_exit)(info);
    }
}

} // namespace

JpegDecompressor::JpegDecompressor()
{
    std::memset(&m_info, 0, sizeof m_info);
    std::memset(&m_error, 0, sizeof m_error);
    std::memset(&m_progress, 0, sizeof m_progress);
}

JpegDecompressor::~JpegDecompressor()
{
    if (m_created)
        jpeg_destroy_decompress(&m_info);
}

void JpegDecompressor::ErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(error->jump, 1);
}

// The system keeps no log: warnings about damaged data are dropped.
void JpegDecompressor::OutputMessage(j_common_ptr) {}


bool JpegDecompressor::Run(void (*step)(JpegDecompressor& decompressor, void* context), void* context)
{
    if (setjmp(m_error.jump) != 0)
        return false;
    step(*this, context);
    return true;
}

void JpegDecompressor::Create(JpegDecompressor& self, void* file)
{
    jpeg_decompress_struct* info = &self.m_info;
    // A failure inside the creation leaves an object that destroys safely.
    self.m_created = true;
    jpeg_create_decompress(info);
    info->mem->max_memory_to_use = kMaxMemory;
    JpegLimitScans(info, &self.m_progress);
    if (!info->src) {
        info->src = static_cast<jpeg_source_mgr*>((*info->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(JpegStreamSource)));
    }
    auto* src = reinterpret_cast<JpegStreamSource*>(info->src);
    src->pub.init_source = JpegSourceInit;
    src->pub.fill_input_buffer = JpegSourceFill;
    src->pub.skip_input_data = JpegSourceSkip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = JpegSourceTerm;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->file = static_cast<XpAbstractFile*>(file);
    src->buffer = nullptr;
    src->startOfFile = true;
}

XpResult JpegDecompressor::Init(XpAbstractFile* file)
{
    const int64_t start = file->Tell();
    const XpResult checked = ValidateJpegMarkers(file);
    // A failed seek shows as the read that follows.
    XpIgnoreResult(file->Seek(start, 0));
    if (checked != XP_OK)
        return checked;
    std::memset(&m_info, 0, sizeof m_info);
    m_info.err = jpeg_std_error(&m_error.pub);
    m_error.pub.error_exit = ErrorExit;
    m_error.pub.output_message = OutputMessage;
    if (!Run(Create, file))
        return XP_E_BAD_FORMAT;
    return XP_OK;
}

void JpegLimitScans(jpeg_decompress_struct* info, jpeg_progress_mgr* progress)
{
    progress->progress_monitor = StopAtScanLimit;
    info->progress = progress;
}

JpegSegment FindExifSegment(jpeg_decompress_struct* info)
{
    static const uint8_t kSignature[5] = {'E', 'x', 'i', 'f', 0};
    for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6)
            continue;
        if (std::memcmp(m->data, kSignature, 5) == 0)
            return {m->data, m->data_length};
    }
    return {};
}
