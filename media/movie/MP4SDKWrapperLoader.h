#pragma once
// The binding to libParseMP4.so, the library that tells the kind of an MP4
// file and its recording date.  It is loaded from the program folder on first
// use and stays loaded for the process; a missing library or export makes MP4
// files count as files of no known kind, without a date.
#include <cstdint>

#include "media/types/XpFormatChecker.h"
#include "platform/modules/XpModule.h"
#include "platform/text/XpString.h"
#include "platform/time/XpDateTime.h"

class MP4SDKWrapperLoader
{
public:
    // Loads "libParseMP4.so" from the running program's folder.
    MP4SDKWrapperLoader();
    explicit MP4SDKWrapperLoader(const XpString& modulePath);
    virtual ~MP4SDKWrapperLoader() = default;
    MP4SDKWrapperLoader(const MP4SDKWrapperLoader&) = delete;
    MP4SDKWrapperLoader& operator=(const MP4SDKWrapperLoader&) = delete;

    const XpModule& GetModule() const { return m_module; }

private:
    XpModule m_module;
};

class GetOriginalDateTimeFromMP4 : public MP4SDKWrapperLoader
{
public:
    GetOriginalDateTimeFromMP4();
    explicit GetOriginalDateTimeFromMP4(const XpString& modulePath);

    bool HasExport() const { return m_function != nullptr; }
    // The library's answer; `out` is filled from its six values when true,
    // whatever their validity.
    bool Call(const XpString& path, XpDateTime* out) const;

private:
    using Function = bool (*)(const char*, uint16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*);
    Function m_function = nullptr;
};

class GetMp4Type : public MP4SDKWrapperLoader
{
public:
    GetMp4Type();
    explicit GetMp4Type(const XpString& modulePath);

    bool HasExport() const { return m_function != nullptr; }
    MediaTypeCode Call(const XpString& path) const;

private:
    using Function = int (*)(const char*);
    Function m_function = nullptr;
};

bool GetMp4OriginalDateTime(const XpString& path, XpDateTime* out);
MediaTypeCode GetMp4FormatType(const XpString& path);
