#pragma once
// One libjpeg decompression object with its error manager and stream
// source over an XpAbstractFile.
//
// libjpeg reports errors by calling an error exit that must not return.
// Ours jumps back to the setjmp of Run(), whose frame holds nothing with a
// destructor; the steps run inside it keep only plain values and pointers,
// so nothing is skipped by the jump.  Everything owned lives in the caller's
// frames above Run(), and the destructor releases the library object.

#include "platform/base/XpResult.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

class XpAbstractFile;

class JpegDecompressor
{
public:
    JpegDecompressor();
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // The common setup: the marker pre-check at the stream's position (its
    // failure is returned and no library object is made), then the library
    // object reading from the stream.  XP_E_BAD_FORMAT when the library fails.
    [[nodiscard]] XpResult Init(XpAbstractFile* file);

    // Runs step(context) with the error exit armed; false when the library
    // failed inside it.
    bool Run(void (*step)(JpegDecompressor& decompressor, void* context), void* context);

    jpeg_decompress_struct* Info() { return &m_info; }

private:
    struct ErrorManager
    {
        jpeg_error_mgr pub;
        jmp_buf jump;
    };

    static void ErrorExit(j_common_ptr info);
    static void OutputMessage(j_common_ptr info);
    static void Create(JpegDecompressor& self, void* file);

    jpeg_decompress_struct m_info;
    ErrorManager m_error;
    jpeg_progress_mgr m_progress;
    bool m_created = false;
};

// Stops the library, through the error manager's exit, at a progressive file
// with more scans than any camera writes (about ten): each scan is a pass
// over the whole picture, and a crafted file of thousands of tiny scans
// would keep it busy for hours.  `progress` must live as long as `info`.
void JpegLimitScans(jpeg_decompress_struct* info, jpeg_progress_mgr* progress);

// The saved marker's data as a bounded view.
struct JpegSegment
{
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// The first saved APP1 segment that begins "Exif" and a zero byte and is
// long enough for the TIFF header's position (byte 6).
JpegSegment FindExifSegment(jpeg_decompress_struct* info);
