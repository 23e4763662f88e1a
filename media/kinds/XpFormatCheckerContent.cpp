// Classification by content, capture dates and the type lists of
// XpFormatChecker (the classification by extension is beside the codes).

#include "media/imageio/XpImageIoGIF.h"
#include "media/imageio/XpImageIoJpeg.h"
#include "media/imageio/XpImageIoKPQ.h"
#include "media/imageio/XpImageIoMRW.h"
#include "media/imageio/XpImageIoTiff.h"
#include "media/kinds/XpJpegStillFacts.h"
#include "media/kinds/XpMovieHeaders.h"
#include "media/movie/MP4SDKWrapperLoader.h"
#include "media/movie/XpMoviePluginManager.h"
#include "media/tiff/XpTiffTagManager.h"
#include "media/types/XpFormatChecker.h"
#include "platform/files/XpFile.h"
#include "platform/paths/XpPath.h"
#include "platform/time/XpDateTime.h"

#include <mutex>

namespace {

// GetFileDate looks up the first tag and GetShootingDate the second, both through ExifDateOf,
// which searches IFD 0. The second number is above 32767, so it fits the 16-bit tag argument only
// because that type is unsigned.
constexpr int kTagDateTime = 306;
constexpr int kTagDateTimeOriginal = 36867;

// Case is ignored, so ".JPG" matches ".jpg". The candidates carry their leading dot, so the
// extension passed in must carry it too.
bool ExtensionIs(const XpString& extension, std::initializer_list<const wchar_t*> candidates)
{
    for (const wchar_t* candidate : candidates)
        if (extension.CompareNoCase(candidate) == 0)
            return true;
    return false;
}

// Runs a header rule over the file opened for reading; a file that does not
// open gives `fallback`.
template <typename Rule, typename Result>
Result WithOpenFile(const XpString& path, Result fallback, Rule rule)
{
    // The result type is taken from `fallback`, and what the rule returns is converted to it. The
    // file object lives only for this call, so a rule must not keep the pointer it is given.
    XpFile file(path);
    if (file.Open(XP_FILE_READ) != XP_OK)
        return fallback;
    // The answer is held in a local so that the file can be closed before returning.
    const Result result = rule(&file);
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(file.Close());
    return result;
}

// The tag tree of a still, read by the reader of its type.
XpSharedPtr<XpTiffTagManager> ReadStillTags(const XpString& path, MediaTypeCode type)
{
    // The default branch covers the JPEG kinds and the thumbnail. A type whose tags need another
    // reader must get its own case, or it is read as JPEG. GIF types would land there too, which
    // is why GetStillExifDate turns them away first.
    XpSharedPtr<XpImageIo> reader;
    switch (type) {
    case XP_MEDIA_TIFF:
        reader = XpSharedPtr<XpImageIo>(new XpImageIoTiff);
        break;
    case XP_MEDIA_KPQ:
    case XP_MEDIA_KPZ:
    case XP_MEDIA_KPX:
    case XP_MEDIA_KPX_OLD_MODEL:
    case XP_MEDIA_KPX_OTHER_MODEL:
        reader = XpSharedPtr<XpImageIo>(new XpImageIoKPQ);
        break;
    case XP_MEDIA_MRW:
        reader = XpSharedPtr<XpImageIo>(new XpImageIoMRW);
        break;
    default:
        reader = XpSharedPtr<XpImageIo>(new XpImageIoJpeg);
        break;
    }
    return reader->ReadTags(path);
}

// A still without a tag tree counts as plain. Both the path form and the XpJpegStillFacts form
// decide here, so the two cannot drift apart.
MediaTypeCode JpegKindOf(const XpTiffTagManager* tags)
{
    return tags && tags->HasMakerNoteTag4096() ? XP_MEDIA_JPEG_MAKER_NOTE : XP_MEDIA_JPEG_PLAIN;
}

MediaTypeCode JpegKind(const XpString& path)
{
    XpImageIoJpeg reader;
    // The temporary shared pointer lives until the end of the full expression, so the raw pointer
    // stays valid while JpegKindOf uses it.
    return JpegKindOf(reader.ReadTags(path).Get());
}

// The date in an IFD0 text tag of the tree.
bool ExifDateOf(const XpTiffTagManager* tags, int tag, XpDateTime* out)
{
    // A missing tree and a tree without a first directory are treated alike: there is no date.
    const XpTiffTagIFD* ifd0 = tags ? tags->GetIFD(0) : nullptr;
    if (!ifd0)
        return false;
    const XpStringT<wchar_t> text = ifd0->GetAsciiText(uint16_t(tag), true);
    if (text.IsEmpty())
        return false;
    // Parsing goes into a local, so `*out` keeps its old value on failure. A text such as
    // "2009:07:15 10:20:30" fits the pattern, with colons between the date parts as EXIF writes
    // them.
    XpDateTime date;
    if (!date.Parse(text, L"%04d:%02d:%02d %02d:%02d:%02d"))
        return false;
    *out = date;
    return true;
}

// The file's modification time, unless the EXIF DateTime names the same
// moment a second apart: a camera that stamps the file a second after the
// EXIF time (or the other way round) means the EXIF text.
// `known`, where given, is the file's modification time as already read.
XpDateTime FileDateFrom(const XpString& path, const XpDateTime* exif, const XpDateTime* known = nullptr)
{
    XpDateTime modified;
    // A known time spares a second look at the file system.
    if (known)
        modified = *known;
    else
        // Times that cannot be read leave the default date: no rule reports an error.
        XpIgnoreResult(XpFormatChecker::GetPathTimes(path.GetString(), nullptr, &modified, nullptr));
    if (!exif)
        return modified;
    // Both times are widened to signed 64 bits, so the difference may be negative. With a
    // modification time of 1000, an EXIF time of 999 or 1001 wins, while 1002 gives a delta of 2
    // and the modification time stands. Equal times give the same moment either way.
    const int64_t delta = int64_t(exif->GetTime64()) - int64_t(modified.GetTime64());
    return delta == 1 || delta == -1 ? *exif : modified;
}

MediaTypeCode KpxKind(const XpString& path)
{
    return IsOldKpxModel(path) ? XP_MEDIA_KPX_OLD_MODEL : XP_MEDIA_KPX_OTHER_MODEL;
}

MediaTypeCode GifKind(const XpString& path)
{
    XpImageIoGIF reader;
    return reader.GetGifKind(path);
}

// Both GIF kinds are listed although GetStillExifDate refuses them: GetShootingDate then ends with
// false, and GetFileDate falls back to the modification time.
bool IsStillWithExif(MediaTypeCode type)
{
    switch (type) {
    case XP_MEDIA_JPEG_PLAIN:
    case XP_MEDIA_JPEG_MAKER_NOTE:
    case XP_MEDIA_DCF_STILL_MP4:
    case XP_MEDIA_DCF_STILL_MPEG1:
    case XP_MEDIA_THUMBNAIL:
    case XP_MEDIA_TIFF:
    case XP_MEDIA_GIF:
    case XP_MEDIA_KPQ:
    case XP_MEDIA_KPZ:
    case XP_MEDIA_MRW:
    case XP_MEDIA_KPX_OLD_MODEL:
    case XP_MEDIA_KPX_OTHER_MODEL:
    case XP_MEDIA_GIF_ANIMATED:
        return true;
    default:
        return false;
    }
}

} // namespace

// The extension picks the rule, and the file's bytes then settle the kinds that share one
// extension. The result steers the date functions below, so a type added here may also need a
// place in IsStillWithExif or in the switch of GetShootingDate.
MediaTypeCode XpFormatChecker::GetTypeByContent(const XpString& path)
{
    // Folders are tested first, so a folder named "trip.jpg" is still a folder.
    if (IsDirectory(path))
        return XP_MEDIA_FOLDER;
    const XpString ext = GetExtension(path);
    if (ExtensionIs(ext, {L".jpeg", L".jpe"}))
        return XP_MEDIA_JPEG_PLAIN;
    // Of the JPEG extensions this one alone has its tags read to look for the maker note; ".jpeg"
    // and ".jpe" are settled by name.
    if (ExtensionIs(ext, {L".jpg"}))
        return JpegKind(path);
    if (ExtensionIs(ext, {L".thm"}))
        return XP_MEDIA_THUMBNAIL;
    if (ExtensionIs(ext, {L".kpz"}))
        return XP_MEDIA_KPZ;
    if (ExtensionIs(ext, {L".kpq"}))
        return XP_MEDIA_KPQ;
    if (ExtensionIs(ext, {L".mrw"}))
        return XP_MEDIA_MRW;
    if (ExtensionIs(ext, {L".tiff", L".tif"}))
        return XP_MEDIA_TIFF;
    if (ExtensionIs(ext, {L".kpx"}))
        return KpxKind(path);
    if (ExtensionIs(ext, {L".gif"}))
        return GifKind(path);
    if (ExtensionIs(ext, {L".modd"}))
        return XP_MEDIA_MODD;
    if (ExtensionIs(ext, {L".moff"}))
        return XP_MEDIA_MOFF;
    if (ExtensionIs(ext, {L".vmlt"}))
        return XP_MEDIA_VMLT;
    if (ExtensionIs(ext, {L".vmlf"}))
        return XP_MEDIA_VMLF;
    // A file that does not open and one whose pack header is not recognised both give
    // XP_MEDIA_UNKNOWN, so the caller cannot tell them apart.
    if (ExtensionIs(ext, {L".mpg", L".mpeg"}))
        return WithOpenFile(path, XP_MEDIA_UNKNOWN, XpMovieHeaders::ClassifyMpegPackHeader);
    if (ExtensionIs(ext, {L".m2p"}))
        return XP_MEDIA_MPEG2_PS;
    if (ExtensionIs(ext, {L".m2t", L".mts", L".m2ts"}))
        return GetTsKind(path);
    if (ExtensionIs(ext, {L".mmv"}))
        return XP_MEDIA_MMV;
    if (ExtensionIs(ext, {L".mp4"}))
        return GetMp4FormatType(path);
    if (ExtensionIs(ext, {L".avi"}))
        return WithOpenFile(path, XP_MEDIA_UNKNOWN, XpMovieHeaders::ClassifyAvi);
    if (ExtensionIs(ext, {L".wmv"}))
        return XP_MEDIA_WMV;
    return XP_MEDIA_UNKNOWN;
}

bool XpFormatChecker::FindTsPacketLayout(const XpString& path, int* packetSize, int* firstSync)
{
    // The lambda may capture by reference because it runs before WithOpenFile returns. When the
    // file does not open, neither output is written.
    return WithOpenFile(path, false,
                        [&](XpAbstractFile* f) { return XpMovieHeaders::FindTsPacketLayout(f, packetSize, firstSync); });
}

MediaTypeCode XpFormatChecker::GetTsKind(const XpString& path)
{
    return WithOpenFile(path, XP_MEDIA_UNKNOWN, XpMovieHeaders::GetTsKind);
}

bool XpFormatChecker::GetDvAviDate(const XpString& path, XpDateTime* out)
{
    // The date rule writes through `out` without testing it, so null is refused here, before the
    // file is opened. The three date functions that follow do the same.
    return out && WithOpenFile(path, false, [&](XpAbstractFile* f) { return XpMovieHeaders::ReadDvAviDate(f, out); });
}

bool XpFormatChecker::GetAviIditDate(const XpString& path, XpDateTime* out)
{
    return out &&
           WithOpenFile(path, false, [&](XpAbstractFile* f) { return XpMovieHeaders::ReadAviIditDate(f, out); });
}

bool XpFormatChecker::GetMpeg2PsDate(const XpString& path, XpDateTime* out)
{
    return out &&
           WithOpenFile(path, false, [&](XpAbstractFile* f) { return XpMovieHeaders::ReadMpeg2PsDate(f, out); });
}

bool XpFormatChecker::GetHdvTsDate(const XpString& path, XpDateTime* out)
{
    return out && WithOpenFile(path, false, [&](XpAbstractFile* f) { return XpMovieHeaders::ReadHdvTsDate(f, out); });
}

bool XpFormatChecker::GetStillExifDate(const XpString& path, MediaTypeCode type, int tag, XpDateTime* out)
{
    // GIF has no reader of its own in ReadStillTags, so it is refused before one is chosen.
    if (!out || type == XP_MEDIA_GIF || type == XP_MEDIA_GIF_ANIMATED)
        return false;
    return ExifDateOf(ReadStillTags(path, type).Get(), tag, out);
}

// The type is found first and decides which reader gets the date. An .avi that ClassifyAvi calls
// XP_MEDIA_AVI_DV, for example, goes on to GetDvAviDate, which opens the file a second time.
bool XpFormatChecker::GetShootingDate(const XpString& path, XpDateTime* out)
{
    if (!out)
        return false;
    const MediaTypeCode type = GetTypeByContent(path);
    // Stills leave here, so the switch below has movie types to handle, and a type without a case
    // has no shooting date.
    if (IsStillWithExif(type))
        return GetStillExifDate(path, type, kTagDateTimeOriginal, out);
    switch (type) {
    case XP_MEDIA_AVI_DV:
        return GetDvAviDate(path, out);
    case XP_MEDIA_AVI_MAKER_MJPEG:
        return GetAviIditDate(path, out);
    case XP_MEDIA_MPEG2_PS:
        return GetMpeg2PsDate(path, out);
    case XP_MEDIA_MPEG2_TS_HDV:
        return GetHdvTsDate(path, out);
    case XP_MEDIA_MP4_KIND1:
    case XP_MEDIA_MP4_KIND2: {
        // The local keeps `*out` unchanged when no date is found.
        XpDateTime date;
        if (!GetMp4OriginalDateTime(path, &date))
            return false;
        *out = date;
        return true;
    }
    default:
        return false;
    }
}

// True is returned on every path, even for a null `out` or times that could not be read, so the
// return value does not tell whether the date is real.
bool XpFormatChecker::GetFileDate(const XpString& path, XpDateTime* out)
{
    if (!out)
        return true;
    const MediaTypeCode type = GetTypeByContent(path);
    XpDateTime exif;
    // The short circuit leaves `exif` at its default for types without EXIF; `hasExif` then makes
    // FileDateFrom receive null instead of that default date.
    const bool hasExif = IsStillWithExif(type) && GetStillExifDate(path, type, kTagDateTime, &exif);
    *out = FileDateFrom(path, hasExif ? &exif : nullptr);
    return true;
}

// The facts come from JPEG data, so the choice is between the two JPEG kinds and the file is not
// touched again.
MediaTypeCode XpFormatChecker::GetTypeByContent(const XpJpegStillFacts& facts)
{
    return JpegKindOf(facts.tags.Get());
}

bool XpFormatChecker::GetShootingDate(const XpJpegStillFacts& facts, XpDateTime* out)
{
    return out && ExifDateOf(facts.tags.Get(), kTagDateTimeOriginal, out);
}

// The same one-second rule as in the path form, fed from the facts. The file system is asked for
// the modification time only when `hasModified` is false.
bool XpFormatChecker::GetFileDate(const XpJpegStillFacts& facts, XpDateTime* out)
{
    if (!out)
        return true;
    XpDateTime exif;
    const bool hasExif = ExifDateOf(facts.tags.Get(), kTagDateTime, &exif);
    *out = FileDateFrom(facts.path, hasExif ? &exif : nullptr, facts.hasModified ? &facts.modified : nullptr);
    return true;
}

// FileDateFrom asks for the modification time alone and passes null for the other two outputs.
XpResult XpFormatChecker::GetPathTimes(const wchar_t* path, XpDateTime* created, XpDateTime* modified,
                                       XpDateTime* accessed)
{
    if (!path)
        return XP_E_INVALID_ARG;
    XpFile file{XpString(path)};
    return file.GetTimes(created, modified, accessed);
}

void XpFormatChecker::GetSupportedTypes(std::list<MediaTypeCode>* out, const XpString& folder)
{
    // The order of this table is the order of the result, since the filter keeps the order of its
    // input.
    static const MediaTypeCode kCandidates[] = {
        XP_MEDIA_JPEG_PLAIN,
        XP_MEDIA_JPEG_MAKER_NOTE,
        XP_MEDIA_DCF_STILL_MP4,
        XP_MEDIA_DCF_STILL_MPEG1,
        XP_MEDIA_TIFF,
        XP_MEDIA_KPQ,
        XP_MEDIA_KPZ,
        XP_MEDIA_KPX_OLD_MODEL,
        XP_MEDIA_KPX_OTHER_MODEL,
        XP_MEDIA_MRW,
        XP_MEDIA_GIF,
        XP_MEDIA_MPEG1_PS,
        XP_MEDIA_MPEG2_PS,
        XP_MEDIA_MPEG2_TS_HDV,
        XP_MEDIA_MMV,
        XP_MEDIA_MPEG2_TS_HDMV,
        XP_MEDIA_MP4_KIND1,
        XP_MEDIA_MP4_KIND2,
        XP_MEDIA_AVI_PLAIN,
        XP_MEDIA_AVI_DV,
        XP_MEDIA_AVI_MAKER_MJPEG,
        XP_MEDIA_WMV,
        XP_MEDIA_GIF_ANIMATED,
    };
    if (!out)
        return;
    const std::list<MediaTypeCode> candidates(std::begin(kCandidates), std::end(kCandidates));
    FilterSupportedTypes(candidates, out, folder);
}

namespace {

// These stills are accepted without asking a plug-in, so they stay in the list whatever the folder
// holds.
bool IsAlwaysSupportedStill(MediaTypeCode code)
{
    switch (code) {
    case XP_MEDIA_JPEG_PLAIN:
    case XP_MEDIA_JPEG_MAKER_NOTE:
    case XP_MEDIA_DCF_STILL_MP4:
    case XP_MEDIA_DCF_STILL_MPEG1:
    case XP_MEDIA_TIFF:
    case XP_MEDIA_GIF:
    case XP_MEDIA_KPQ:
    case XP_MEDIA_KPZ:
    case XP_MEDIA_KPX_OLD_MODEL:
    case XP_MEDIA_KPX_OTHER_MODEL:
        return true;
    default:
        return false;
    }
}

// Membership here only earns the question to the plug-in manager. The animated GIF is treated as a
// movie, while the still GIF is in the list above.
bool IsPluginMovie(MediaTypeCode code)
{
    switch (code) {
    case XP_MEDIA_GIF_ANIMATED:
    case XP_MEDIA_AVI_DV:
    case XP_MEDIA_AVI_MAKER_MJPEG:
    case XP_MEDIA_MPEG1_PS:
    case XP_MEDIA_MPEG2_PS:
    case XP_MEDIA_MPEG2_TS_HDV:
    case XP_MEDIA_MMV:
    case XP_MEDIA_MPEG2_TS_HDMV:
    case XP_MEDIA_MP4_KIND1:
    case XP_MEDIA_MP4_KIND2:
        return true;
    default:
        return false;
    }
}

} // namespace

void XpFormatChecker::FilterSupportedTypes(const std::list<MediaTypeCode>& in, std::list<MediaTypeCode>* out,
                                           const XpString& folder)
{
    if (!out)
        return;
    // The output is emptied before the input is read, so `in` and `*out` must be different lists;
    // with one list for both, nothing would be left to filter.
    out->clear();
    // One manager serves the whole loop, built for the folder of this call.
    _XpMoviePluginManager_Win plugins(folder);
    for (const MediaTypeCode code : in) {
        // The manager is asked only about codes in the movie list. A code in neither list, such as
        // XP_MEDIA_WMV, is dropped. Duplicates in the input stay duplicates.
        if (IsAlwaysSupportedStill(code) || (IsPluginMovie(code) && plugins.IsSupportedType(code)))
            out->push_back(code);
    }
}

// Unlike the supported types, each candidate here depends on the plug-in manager's answer; none is
// taken for granted.
void XpFormatChecker::GetAnalyzableTypes(std::list<MediaTypeCode>* out, const XpString& folder)
{
    static const MediaTypeCode kCandidates[] = {
        XP_MEDIA_MPEG1_PS,
        XP_MEDIA_MPEG2_PS,
        XP_MEDIA_MPEG2_TS_HDV,
        XP_MEDIA_MMV,
        XP_MEDIA_MPEG2_TS_HDMV,
        XP_MEDIA_MP4_KIND1,
        XP_MEDIA_MP4_KIND2,
        XP_MEDIA_AVI_PLAIN,
        XP_MEDIA_AVI_DV,
        XP_MEDIA_AVI_MAKER_MJPEG,
        XP_MEDIA_WMV,
        XP_MEDIA_GIF_ANIMATED,
    };
    // Built once for the process from the first caller's folder; the first
    // build is guarded, as any thread may ask.
    static std::once_flag once;
    static std::list<MediaTypeCode> kept;
    // The folder is captured by reference, which holds because the lambda runs inside this call.
    // Other threads wait until the build is done, and afterwards the list is only read, so the
    // copy below needs no lock.
    std::call_once(once, [&folder]() {
        _XpMoviePluginManager_Win plugins(folder);
        for (const MediaTypeCode code : kCandidates)
            if (plugins.IsAnalyzableType(code))
                kept.push_back(code);
    });
    // A null `out` still triggers the build, which fixes the list for later callers.
    if (out)
        *out = kept;
}
