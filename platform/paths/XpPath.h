#pragma once
// Paths: splitting, joining and comparing "/"-separated paths, tests and
// attribute changes of single files and folders.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <string>

// The byte form of a path for the system calls, and back.
std::string XpNativePath(const XpString& path);
XpString XpPathFromNative(const std::string& path);
