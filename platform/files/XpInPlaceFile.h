#pragma once
// Writing a file that belongs to someone else (a content list whose path a
// caller gave): its inode, owner, mode and links stay, so it is rewritten in
// place rather than replaced.

#include "platform/base/XpResult.h"

#include <cstddef>
#include <string>

// Opens `path` without truncating (creating it when missing), writes `size`
// bytes from the start, cuts the file to that size and flushes it.  Anything
// but a regular file is refused without waiting.
[[nodiscard]] XpResult XpWriteFileInPlace(const std::string& path, const void* data, size_t size);
