#pragma once
// The header rules that tell the kind and capture date of camera movies:
// MPEG program streams, MPEG-2 transport streams (HDV and AVCHD), AVI (DV
// and motion JPEG) and the DV pack dates.  Each reads a bounded window of
// the stream and checks every offset it takes from the bytes against what
// it has read; a stream that does not match gives "unknown" or false.

#include "media/types/XpFormatChecker.h"

class XpAbstractFile;
class XpDateTime;

namespace XpMovieHeaders {

// Windows and scan limits of the rules.
inline constexpr int kAviWindow = 1000;
inline constexpr int kTsLayoutWindow = 960;
inline constexpr int64_t kTsKindLimit = 409600;
inline constexpr int64_t kMpeg2PsDateLimit = 2000000;
inline constexpr int64_t kHdvTsDateLimit = 20000000;

// Every rule reads from offset 0 of `file`, which is open for reading.
MediaTypeCode ClassifyMpegPackHeader(XpAbstractFile* file);
bool FindTsPacketLayout(XpAbstractFile* file, int* packetSize, int* firstSync);
MediaTypeCode GetTsKind(XpAbstractFile* file);
MediaTypeCode ClassifyAvi(XpAbstractFile* file);
bool ReadDvAviDate(XpAbstractFile* file, XpDateTime* out);
bool ReadAviIditDate(XpAbstractFile* file, XpDateTime* out);
bool ReadMpeg2PsDate(XpAbstractFile* file, XpDateTime* out);
bool ReadHdvTsDate(XpAbstractFile* file, XpDateTime* out);

} // namespace XpMovieHeaders
