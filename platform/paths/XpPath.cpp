#include "platform/paths/XpPath.h"

#include "platform/text/XpUtf.h"

std::string XpNativePath(const XpString& path)
{
    return XpWideToUtf8(path.View());
}

XpString XpPathFromNative(const std::string& path)
{
    const std::wstring wide = XpUtf8ToWide(path);
    return XpString(wide.data(), static_cast<int32_t>(wide.size()));
}
