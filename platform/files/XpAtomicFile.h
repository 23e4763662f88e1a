#pragma once
// Whole-file replacement for the files this system owns (registry hives,
// histories, content lists, edited pictures): the old file stays whole until
// the new one is complete on disk.

#include "platform/base/XpResult.h"

#include <cstddef>
#include <string>

// Removes a few leftovers of killed writers of `path` (XpTempFile), then
// writes `size` bytes to a locked temporary file beside it, flushes it, gives it
// the mode bits of the file it replaces (or 0666 less the umask for a new
// one), renames it over `path` and flushes the folder.  On failure the
// temporary file is removed and `path` is untouched.
[[nodiscard]] XpResult XpReplaceFileContents(const std::string& path, const void* data, size_t size);

// Puts the finished file `temporary` (beside `path`, written by the caller)
// in the place of `path`: flushes it, gives it the mode bits of the file it
// replaces, renames it over `path` and flushes the folder.  On failure the
// temporary file is removed and `path` is untouched.
[[nodiscard]] XpResult XpCommitReplacement(const std::string& temporary, const std::string& path);
