#pragma once
// The compressing side of the JPEG codec: the library's error exit as a jump
// back to the calling operation, and the destination that writes compressed
// data to a byte stream in 64 KiB blocks.

#include "platform/base/XpResult.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

class XpAbstractFile;

// The library's error manager with an exit that jumps back to `jump`.  The
// function that arms it with setjmp holds only trivially destructible locals,
// so nothing is skipped by the jump.  Warnings are counted, never printed;
// `damaged` is set when one says that picture data is missing or corrupt.
struct XpJpegErrorTrap
{
    jpeg_error_mgr manager;
    jmp_buf jump;
    bool damaged;
};

jpeg_error_mgr* XpJpegInitErrorTrap(XpJpegErrorTrap* trap);

// A libjpeg destination over a borrowed stream.  Write failures are stored in
// the XpResult that the compressor's client_data points to; the library goes
// on, and the operation tests that result.
struct JpegStreamDestination
{
    jpeg_destination_mgr pub;
    XpAbstractFile* stream;
    JOCTET* buffer;
};

inline constexpr size_t kJpegDestinationBufferSize = 65536;

// Creates the compressor on `stream` (open for writing) with the trap as its
// error manager and `result` as the destination's report.  The trap must be
// armed: a library failure jumps.
void InitJpegCompress(jpeg_compress_struct* cinfo, XpJpegErrorTrap* trap, XpAbstractFile* stream, XpResult* result);

void JpegDestInit(j_compress_ptr cinfo);
boolean JpegDestEmpty(j_compress_ptr cinfo);
void JpegDestTerm(j_compress_ptr cinfo);
