/*
 * Classifies a path by its extension through one table scan that both public methods share. The
 * text is compared in place, letter by letter, and the file's content plays no part. Only
 * GetTypeByExtension asks the file system anything, namely whether the path is a folder.
 */
#include "media/types/XpFormatChecker.h"

#include "platform/paths/XpPath.h"

#include <string_view>

namespace {

struct ExtensionCode
{
    const wchar_t* extension;
    MediaTypeCode code;
};

// Entries need the leading dot and lower-case letters, because the comparison folds only the
// path's side; an entry with a capital would never match.
const ExtensionCode kByExtension[] = {
    {L".jpg", XP_MEDIA_JPEG},
    {L".jpeg", XP_MEDIA_JPEG},
    {L".jpe", XP_MEDIA_JPEG},
    {L".thm", XP_MEDIA_THUMBNAIL},
    {L".tif", XP_MEDIA_TIFF},
    {L".tiff", XP_MEDIA_TIFF},
    {L".gif", XP_MEDIA_GIF},
    {L".kpq", XP_MEDIA_KPQ},
    {L".kpz", XP_MEDIA_KPZ},
    {L".mrw", XP_MEDIA_MRW},
    {L".kpx", XP_MEDIA_KPX},
    {L".mpg", XP_MEDIA_MPEG_PS},
    {L".mpeg", XP_MEDIA_MPEG_PS},
    {L".m2p", XP_MEDIA_MPEG2},
    {L".m2t", XP_MEDIA_MPEG2},
    {L".mts", XP_MEDIA_MPEG2},
    {L".m2ts", XP_MEDIA_MPEG2},
    {L".mmv", XP_MEDIA_MMV},
    {L".mp4", XP_MEDIA_MP4},
    {L".avi", XP_MEDIA_AVI},
    {L".wmv", XP_MEDIA_WMV},
};

// ASCII-only folding: locale rules (a dotless i) must not change a match.
bool EqualsIgnoringAsciiCase(const XpString& text, std::wstring_view lower)
{
    const std::wstring_view view = text.View();
    if (view.size() != lower.size())
        return false;
    for (size_t i = 0; i < view.size(); ++i) {
        wchar_t c = view[i];
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// The code that an extension alone gives, or XP_MEDIA_UNKNOWN.
MediaTypeCode CodeOfExtension(const XpString& extension)
{
    for (const auto& entry : kByExtension)
        if (EqualsIgnoringAsciiCase(extension, entry.extension))
            return entry.code;
    return XP_MEDIA_UNKNOWN;
}

} // namespace

MediaTypeCode XpFormatChecker::GetTypeByExtension(const XpString& path)
{
    // Must come before the table lookup, or a folder named "trip.jpg" would be reported as a JPEG.
    if (IsDirectory(path))
        return XP_MEDIA_FOLDER;
    return CodeOfExtension(GetExtension(path));
}

bool XpFormatChecker::HasJpegExtension(const XpString& path)
{
    // Makes no folder test, so a folder with such a name also gives true.
    const MediaTypeCode code = CodeOfExtension(GetExtension(path));
    return code == XP_MEDIA_JPEG || code == XP_MEDIA_THUMBNAIL;
}
