#pragma once
// The property-list XML form of the key/value tree: a `plist` root element
// whose first `dict` child is the root dictionary.  Other programs of the
// suite read and write these files, so element names, value texts and the
// reader's tolerance are fixed; the operations themselves are members of
// XpIniDict (XpIniElement.h).

#include "platform/base/XpResult.h"

// `code` when `path` can be opened for reading, else the error of that open.
[[nodiscard]] XpResult PlistLoadError(XpResult code, const wchar_t* path);
// `code` when `path` can be opened for writing, else the error of that open.
// An existing file is left unchanged and no file is left behind.
[[nodiscard]] XpResult PlistSaveError(XpResult code, const wchar_t* path);
