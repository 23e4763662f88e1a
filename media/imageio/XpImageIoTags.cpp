// The operations of XpImageIo that read the tag block or edit it in place.
// Until the tag tree is part of the build they answer that no tag block
// could be used.  Only empty tag trees are made here, so no tree is ever
// deleted through the incomplete type.
#pragma GCC diagnostic ignored "-Wdelete-incomplete"

#include "media/imageio/XpImageIo.h"

#include "platform/files/XpFile.h"


XpSharedPtr<XpTiffTagManager> XpImageIo::ReadTags(const XpString& path)
{
    XpFile file;
    const XpResult opened = file.Open(path, XP_FILE_READ);
    SetLastError(opened);
    if (opened != XP_OK)
        return XpSharedPtr<XpTiffTagManager>();
    XpSharedPtr<XpTiffTagManager> tags = ReadTags(&file, 0);
    file.Close();
    return tags;
}

XpSharedPtr<XpTiffTagManager> XpImageIo::ReadTags(XpAbstractFile* file, int64_t offset)
{
    const XpResult found = SeekToTiffHeader(file, offset);
    SetLastError(found != XP_OK ? found : XP_E_BAD_FORMAT);
    return XpSharedPtr<XpTiffTagManager>();
}

XpResult XpImageIo::SetOrientation(XpAbstractFile*, int64_t, int)
{
    return XP_E_UNSUPPORTED;
}

XpResult XpImageIo::SetDateTime(XpAbstractFile*, int64_t, XpDateTime, bool)
{
    return XP_E_UNSUPPORTED;
}

XpResult XpImageIo::SetDateTimeOriginal(XpAbstractFile*, int64_t, XpDateTime)
{
    return XP_E_UNSUPPORTED;
}

XpResult XpImageIo::StampDateTimeNow(XpResult previous, XpAbstractFile*, int64_t)
{
    return previous != XP_OK ? previous : XP_E_UNSUPPORTED;
}

XpResult XpImageIo::ReadMakerNoteValue(const XpString&, int*)
{
    return XP_E_UNSUPPORTED;
}

XpResult XpImageIo::WriteMakerNoteValue(const XpString&, int)
{
    return XP_E_UNSUPPORTED;
}

XpResult GetIfdLong(XpTiffTagIFD*, int, int*, bool)
{
    return XP_E_MISSING;
}

XpResult GetIfdShortOrLong(XpTiffTagIFD*, int, int*, bool)
{
    return XP_E_MISSING;
}
