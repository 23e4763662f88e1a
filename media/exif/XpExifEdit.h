#pragma once
// Edits of single values of a TIFF tag block directly in a file: only the
// bytes of an existing value are overwritten, the file never changes size,
// and an edit that fails before its writes leaves the file as it was.  base
// is the stream position of the block's TIFF header.

#include "platform/base/XpResult.h"
#include "platform/time/XpDateTime.h"

#include <cstdint>

class XpAbstractFile;

uint16_t ReadIfdEntryCount(XpAbstractFile* stream, int64_t position, bool bigEndian);

// base + the entry's value field for the first entry that qualifies, 0 when
// none does; the entry's index through index.  With the range test the whole
// value (base + offset + count x element size) must lie inside the stream.
int64_t FindIfdEntryInFile(XpAbstractFile* stream, int64_t directoryPosition, bool bigEndian, int64_t base,
                           uint16_t tag, uint16_t type, uint16_t alternativeType, uint32_t minimumCount,
                           uint32_t maximumCount, bool skipRangeTest, uint32_t* index);

// Turns the orientation of IFD0 (and of IFD1 and a single SubIFD) by
// quarter turns along 1, 8, 3, 6; absolute starts from orientation 1.
[[nodiscard]] XpResult RotateOrientationInFile(XpAbstractFile* stream, int64_t base, int rotation, bool absolute);

[[nodiscard]] XpResult WriteDateTimeInFile(XpAbstractFile* stream, int64_t base, const XpDateTime& date, bool setFileTime);
[[nodiscard]] XpResult WriteExifDate(XpAbstractFile* stream, int64_t base, uint16_t tag, const XpDateTime& date);
[[nodiscard]] XpResult WriteExifDateTimeOriginal(XpAbstractFile* stream, int64_t base, const XpDateTime& date);
[[nodiscard]] XpResult WriteExifDateTimeDigitized(XpAbstractFile* stream, int64_t base, const XpDateTime& date);
[[nodiscard]] XpResult WriteColorSpaceInFile(XpAbstractFile* stream, int64_t base, uint16_t value);
[[nodiscard]] XpResult WriteMakerNotePreviewOffset(XpAbstractFile* stream, int64_t base, uint32_t value);
[[nodiscard]] XpResult AccessMakerNoteTag8194(XpAbstractFile* stream, int64_t base, bool write, uint32_t& value);
// Drops every GPS pointer entry from IFD0; the GPS directory stays unreferenced.
[[nodiscard]] XpResult RemoveGPSPointerInFile(XpAbstractFile* stream, int64_t base);
