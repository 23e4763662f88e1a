#pragma once
// Picks the image reader for a media type code or a path.

#include "media/imageio/XpImageIo.h"
#include "media/types/XpFormatChecker.h"

class XpTiffTagManager;

// A new reader for every call; empty for a code no reader serves.
XpSharedPtr<XpImageIo> CreateImageIoForType(MediaTypeCode code);
// By the path's extension; the file is not opened.
XpSharedPtr<XpImageIo> CreateImageIo(const XpString& path);
XpSharedPtr<XpTiffTagManager> ReadImageTags(const XpString& path);
