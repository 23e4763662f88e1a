/*
 * Maps a media type to a new reader object, with the path functions going through the type of the
 * extension. The order of the tests matters: the JPEG and movie groups are asked before the single
 * codes in the switch.
 */
#include "media/imageio/XpImageIoFactory.h"

#include "media/imageio/XpImageIoGIF.h"
#include "media/imageio/XpImageIoJpeg.h"
#include "media/imageio/XpImageIoKPQ.h"
#include "media/imageio/XpImageIoTiff.h"
#include "media/movie/XpImageIoMovie.h"
#include "media/tiff/XpTiffTagManager.h"

XpSharedPtr<XpImageIo> CreateImageIoForType(MediaTypeCode code)
{
    // JPEG-coded first: stills, thumbnail files and the two DCF object codes.
    if (MediaTypeIsJpegCoded(code))
        return XpSharedPtr<XpImageIo>(new XpImageIoJpeg);
    // Movies before the GIF case, so an animated GIF gets a movie reader.
    if (MediaTypeIsMovie(code))
        return XpSharedPtr<XpImageIo>(new XpImageIoMovie(false));
    switch (code) {
    case XP_MEDIA_TIFF:
        return XpSharedPtr<XpImageIo>(new XpImageIoTiff);
    case XP_MEDIA_GIF:
        return XpSharedPtr<XpImageIo>(new XpImageIoGIF);
    case XP_MEDIA_KPQ:
    case XP_MEDIA_KPZ:
    case XP_MEDIA_KPX:
    case XP_MEDIA_KPX_OLD_MODEL:
    case XP_MEDIA_KPX_OTHER_MODEL:
        return XpSharedPtr<XpImageIo>(new XpImageIoKPQ);
    default:
        // An empty pointer, not an error code: callers have to test it before use, as
        // ReadImageTags does.
        return XpSharedPtr<XpImageIo>();
    }
}

XpSharedPtr<XpImageIo> CreateImageIo(const XpString& path)
{
    // The content is not looked at, so a path to no file can still get a reader.
    return CreateImageIoForType(XpFormatChecker::GetTypeByExtension(path));
}

XpSharedPtr<XpTiffTagManager> ReadImageTags(const XpString& path)
{
    const XpSharedPtr<XpImageIo> reader = CreateImageIo(path);
    if (!reader)
        return XpSharedPtr<XpTiffTagManager>();
    // The reader is local, so its last error is out of the caller's reach.
    return reader->ReadTags(path);
}
