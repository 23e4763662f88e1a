#include "media/jpeg/XpJpegWriter.h"

#include "platform/files/XpAbstractFile.h"

#include <jerror.h>

namespace {

void TrapErrorExit(j_common_ptr cinfo)
{
    auto* trap = reinterpret_cast<XpJpegErrorTrap*>(cinfo->err);
    longjmp(trap->jump, 1);
}

void TrapEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    jpeg_error_mgr* err = cinfo->err;
    ++err->num_warnings;
    const int code = err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)
        reinterpret_cast<XpJpegErrorTrap*>(err)->damaged = true;
}

void StoreFailure(j_compress_ptr cinfo, XpResult code)
{
    auto* result = static_cast<XpResult*>(cinfo->client_data);
    if (result && code != XP_OK)
        *result = code;
}

XpResult WriteAll(XpAbstractFile* stream, const JOCTET* data, size_t size)
{
    uint64_t done = 0;
    const XpResult r = stream->Write(data, size, &done);
    if (r != XP_OK)
        return r;
    return done == size ? XP_OK : XP_E_DISK_FULL;
}

} // namespace

jpeg_error_mgr* XpJpegInitErrorTrap(XpJpegErrorTrap* trap)
{
    jpeg_error_mgr* err = jpeg_std_error(&trap->manager);
    err->error_exit = TrapErrorExit;
    err->emit_message = TrapEmitMessage;
    trap->damaged = false;
    return err;
}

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
    StoreFailure(cinfo, WriteAll(dest->stream, dest->buffer, kJpegDestinationBufferSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kJpegDestinationBufferSize;
    return TRUE;
}

void JpegDestTerm(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
    const size_t used = kJpegDestinationBufferSize - dest->pub.free_in_buffer;
    if (used > 0)
        StoreFailure(cinfo, WriteAll(dest->stream, dest->buffer, used));
}

void InitJpegCompress(jpeg_compress_struct* cinfo, XpJpegErrorTrap* trap, XpAbstractFile* stream, XpResult* result)
{
    cinfo->err = XpJpegInitErrorTrap(trap);
    jpeg_create_compress(cinfo);
    cinfo->client_data = result;
    if (!cinfo->dest) {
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
