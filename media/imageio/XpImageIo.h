#pragma once
// The one interface through which pictures, thumbnails, sizes, tag trees
// and colour profiles of stills and movies are read, and through which EXIF
// dates and the orientation are edited in place.  Each format derives its
// reader from XpImageIo; the base turns every path operation into its stream
// operation and gives the defaults.
//
// Operations that return a picture, a tag tree or a profile leave their code
// in the reader's last error; those that return a code do not store it.

#include "media/pixmap/XpPixmap.h"
#include "media/pixmap/XpRect.h"
#include "media/tiff/XpTiffTagManager.h"
#include "platform/files/XpFile.h"
#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/text/XpString.h"
#include "platform/time/XpDateTime.h"

#include <cstdint>

class XpAbstractFile;
class XpMemoryFile;
class icc_profile;

// The pictures every reader returns: 24-bit B, G, R rows, owned by the caller.
using XpImagePixmap = XpPixmapBGR24NoHandle;

// Progress of a picture read: called with the percent done; a non-zero
// answer cancels the read, which then ends with XP_E_PROGRESS_CANCELLED.
class IXpImageIoProgress
{
public:
    virtual int OnProgress(int percent) = 0;

protected:
    virtual ~IXpImageIoProgress() = default;
};

class XpImageIo
{
public:
    XpImageIo() = default;
    XpImageIo(const XpImageIo&) = delete;
    XpImageIo& operator=(const XpImageIo&) = delete;
    virtual ~XpImageIo();

    // Pictures.  A box side of 0 or less is refused with XP_E_BAD_PARAMETER.
    virtual XpImagePixmap* ReadImageFit(const XpString& path, XpSize box, IXpImageIoProgress* progress,
                                        bool convertToSrgb, bool applyOrientation);
    virtual XpImagePixmap* ReadImage(const XpString& path, int scale, IXpImageIoProgress* progress,
                                     bool convertToSrgb, bool applyOrientation);
    virtual XpImagePixmap* ReadImage(XpAbstractFile* file, int64_t offset, int scale,
                                     IXpImageIoProgress* progress, bool convertToSrgb, bool applyOrientation);
    virtual XpImagePixmap* ReadImageFit(XpAbstractFile* file, int64_t offset, int maxWidth, int maxHeight,
                                        IXpImageIoProgress* progress, bool convertToSrgb, bool applyOrientation);
    virtual XpImagePixmap* ReadThumbnail(const XpString& path);

    // Sizes.
    [[nodiscard]] virtual XpResult GetImageSize(const XpString& path, XpSize* size);
    [[nodiscard]] virtual XpResult GetImageSize(XpAbstractFile* file, int64_t offset, XpSize* size);
    [[nodiscard]] virtual XpResult GetRawImageSize(const XpString& path, XpSize* size);
    [[nodiscard]] virtual XpResult GetRawImageSize(XpAbstractFile* file, int64_t offset, XpSize* size);
    [[nodiscard]] virtual XpResult GetPreviewSize(const XpString& path, XpSize* size);

    // Tags and colour profiles.
    virtual XpSharedPtr<XpTiffTagManager> ReadTags(const XpString& path);
    virtual XpSharedPtr<XpTiffTagManager> ReadTags(XpAbstractFile* file, int64_t offset);
    virtual icc_profile* ReadIccProfile(XpAbstractFile* file, int64_t offset);
    virtual icc_profile* ReadIccProfile(const XpString& path);

    // In-place edits.  rotation counts steps along the orientation cycle
    // from the current orientation.
    [[nodiscard]] virtual XpResult SetOrientation(const XpString& path, int rotation);
    [[nodiscard]] virtual XpResult SetOrientation(XpAbstractFile* file, int64_t offset, int rotation);
    [[nodiscard]] virtual XpResult SetDateTime(const XpString& path, XpDateTime date, bool alsoFileTime);
    [[nodiscard]] virtual XpResult SetDateTime(XpAbstractFile* file, int64_t offset, XpDateTime date, bool alsoFileTime);
    [[nodiscard]] virtual XpResult SetDateTimeOriginal(const XpString& path, XpDateTime date);
    [[nodiscard]] virtual XpResult SetDateTimeOriginal(XpAbstractFile* file, int64_t offset, XpDateTime date);

    virtual XpImagePixmap* ReadThumbnail(XpAbstractFile* file, int64_t offset) = 0;
    // 0: the maker note is a directory when it has the maker's header;
    // 1: never; 2: always.
    virtual int GetMakerNoteMode();
    // Puts the stream on the 8-byte TIFF header of the tag block.
    [[nodiscard]] virtual XpResult SeekToTiffHeader(XpAbstractFile* file, int64_t offset);
    [[nodiscard]] virtual XpResult QueryImageSize(XpAbstractFile* file, int64_t offset, XpSize* size, bool raw);

    int GetLastError() const { return m_lastError; }

    // The picture turned for an EXIF orientation (3: 180 degrees, 6: 90
    // clockwise, 8: 270 clockwise; only the low 16 bits count); any other
    // value keeps it.  The old picture is released when a turned one was
    // made, and also when turning fails (null, last error XP_E_OUT_OF_MEMORY).
    XpImagePixmap* ApplyOrientation(XpImagePixmap* pixmap, int orientation);
    // After a successful edit (previous == 0): the current time as EXIF
    // DateTime and as the file's modification time.
    [[nodiscard]] XpResult StampDateTimeNow(XpResult previous, XpAbstractFile* file, int64_t headerPosition);
    // The 32-bit value of maker-note tag 8194, read or written in place.
    [[nodiscard]] XpResult ReadMakerNoteValue(const XpString& path, int* value);
    [[nodiscard]] XpResult WriteMakerNoteValue(const XpString& path, int value);

protected:
    void SetLastError(int code) { m_lastError = code; }
    // The profile read from the whole of `data`, or null; the code goes to
    // the last error.
    icc_profile* ProfileFromBytes(XpMemoryFile* data);

    int m_lastError = 0;
};

// A file of a path form, opened for its stream form and closed when it goes
// out of scope.  An in-place edit (reading and writing) opens only a file
// that exists: XP_E_NOT_FOUND leaves no empty file behind.
class XpImageFile
{
public:
    XpImageFile(const XpString& path, int mode);
    XpImageFile(const XpImageFile&) = delete;
    XpImageFile& operator=(const XpImageFile&) = delete;

    [[nodiscard]] XpResult Result() const { return m_result; }
    XpFile* File() { return &m_file; }

private:
    XpFile m_file;
    XpResult m_result;
};

// The LONG value of a tag; XP_E_MISSING when it is missing or of another type.
[[nodiscard]] XpResult GetIfdLong(XpTiffTagIFD* ifd, int tag, int* out, bool recursive);
// The same for a SHORT (widened without sign) or a LONG.
[[nodiscard]] XpResult GetIfdShortOrLong(XpTiffTagIFD* ifd, int tag, int* out, bool recursive);
