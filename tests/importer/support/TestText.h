#pragma once
// Conversions between the system's paths and the byte paths tests build, and
// a whole-file read.

#include "platform/paths/XpPath.h"
#include "platform/text/XpString.h"

#include <fstream>
#include <sstream>
#include <string>

inline std::string Narrow(const XpString& text)
{
    return XpNativePath(text);
}

inline XpString Wide(const std::string& text)
{
    return XpPathFromNative(text);
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
