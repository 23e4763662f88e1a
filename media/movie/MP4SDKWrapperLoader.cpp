/*
 * Binds two C functions of libParseMP4.so, one for a movie's recording date and one for its kind.
 * Each binding class has its base load the module, then looks up its own symbol and keeps the
 * pointer. Call converts the path to UTF-8 and asks the library. The two free functions at the end
 * go through one shared instance per class, so loading and lookup happen once.
 */
#include "media/movie/MP4SDKWrapperLoader.h"

#include <string>

#include "platform/text/XpUtf.h"

namespace {

// The file name is appended without a separator, so the folder must already end in one. An unknown
// folder gives an empty path, not a bare library name.
XpString DefaultModulePath()
{
    XpString path = XpGetRunningProgramFolder();
    if (path.IsEmpty())
        return path;
    path += L"libParseMP4.so";
    return path;
}

} // namespace

MP4SDKWrapperLoader::MP4SDKWrapperLoader() : MP4SDKWrapperLoader(DefaultModulePath()) {}

MP4SDKWrapperLoader::MP4SDKWrapperLoader(const XpString& modulePath) : m_module(XpModule::Load(modulePath)) {}

GetOriginalDateTimeFromMP4::GetOriginalDateTimeFromMP4() : GetOriginalDateTimeFromMP4(DefaultModulePath()) {}

GetOriginalDateTimeFromMP4::GetOriginalDateTimeFromMP4(const XpString& modulePath) : MP4SDKWrapperLoader(modulePath)
{
    // The base constructor has finished by now, so the module is ready for the lookup. A null
    // result is kept and makes Call answer false.
    m_function = reinterpret_cast<Function>(GetModule().GetSymbol("GetOriginalDateTime"));
}

bool GetOriginalDateTimeFromMP4::Call(const XpString& path, XpDateTime* out) const
{
    if (m_function == nullptr)
        return false;
    uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const std::string bytes = XpWideToUtf8(path.View());
    const bool answered = m_function(bytes.c_str(), &year, &month, &day, &hour, &minute, &second);
    // A false answer leaves `out` untouched, and a null `out` still lets the caller learn whether
    // there is a date.
    if (answered && out)
        out->SetDateTime(year, month, day, hour, minute, second);
    return answered;
}

GetMp4Type::GetMp4Type() : GetMp4Type(DefaultModulePath()) {}

GetMp4Type::GetMp4Type(const XpString& modulePath) : MP4SDKWrapperLoader(modulePath)
{
    m_function = reinterpret_cast<Function>(GetModule().GetSymbol("GetFormatType"));
}

MediaTypeCode GetMp4Type::Call(const XpString& path) const
{
    if (m_function == nullptr)
        return XP_MEDIA_UNKNOWN;
    const std::string bytes = XpWideToUtf8(path.View());
    // The library's numbers are mapped one by one, so a number other than 1 or 2 becomes unknown
    // and is never cast to a type code.
    switch (m_function(bytes.c_str())) {
    case 1:
        return XP_MEDIA_MP4_KIND1;
    case 2:
        return XP_MEDIA_MP4_KIND2;
    default:
        return XP_MEDIA_UNKNOWN;
    }
}

// The loaders are built once, on first use, and never destroyed: a thread
// still inside the library at exit must not find it unloaded.
bool GetMp4OriginalDateTime(const XpString& path, XpDateTime* out)
{
    // Initialisation of a local static is thread-safe, so simultaneous first calls still build one
    // loader. A failed load is kept as well and is not tried again.
    static const GetOriginalDateTimeFromMP4* const loader = new GetOriginalDateTimeFromMP4();
    return loader->Call(path, out);
}

MediaTypeCode GetMp4FormatType(const XpString& path)
{
    static const GetMp4Type* const loader = new GetMp4Type();
    return loader->Call(path);
}
