#pragma once
// What a JPEG still's type, dates, size and tags are read from, taken from
// one read of its head: every segment up to the start of the scan, held in
// memory, while anything the readers look for past it still comes from the
// file, so the answers are the path forms' answers.  Asking the path forms
// instead reads the head again for each question, and its tag block once
// per tag value that is looked up.

#include "media/pixmap/XpRect.h"
#include "media/tiff/XpTiffTagManager.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/text/XpString.h"
#include "platform/time/XpDateTime.h"

#include <cstdint>
#include <vector>

struct XpJpegStillFacts
{
    XpString path;
    // The tag tree as the JPEG reader's ReadTags gives it; null without one.
    XpSharedPtr<XpTiffTagManager> tags;
    bool hasSize = false;
    XpSize size;
    // The file's modification time when it was read (whole seconds), where
    // it could be taken.
    bool hasModified = false;
    XpDateTime modified;
};

// Reads the head of the JPEG file at `path` once and answers from it.  False
// when the file cannot be read or does not start like JPEG data: the path
// forms answer for such a file.
bool ReadJpegStillFacts(const XpString& path, XpJpegStillFacts* facts);

// How many bytes of JPEG data its head takes, judged from the first `size`
// bytes: through the scan header and a margin after it, so that the header
// readers' read-ahead is served from memory too.  0 when the data does not
// start with a JPEG start marker.  An answer above `size` asks for more data
// and is then only a lower bound.
uint64_t XpJpegHeadLength(const uint8_t* data, size_t size);
