#pragma once
// Whole-file replacement for the files this system owns (registry hives,
// histories, content lists, edited pictures): the old file stays whole until
// the new one is complete on disk.

#include "platform/base/XpResult.h"
#include "platform/files/XpTempFile.h"

#include <cstddef>
#include <string>

// Removes a few leftovers of killed writers of `path` (XpTempFile), then
// writes `size` bytes to a locked temporary file beside it, flushes it, gives it
// the mode bits of the file it replaces (or 0666 less the umask for a new
// one), renames it over `path` and flushes the folder.  On failure the
// temporary file is removed and `path` is untouched.
[[nodiscard]] XpResult XpReplaceFileContents(const std::string& path, const void* data, size_t size);

// XpReplaceFileContents for a file written in pieces, so that a large file
// is never held whole: Begin makes the temporary, Write appends to it, Commit
// puts it in the place of the path.  A replacement not committed (a failure,
// or the object going away before) removes its temporary and leaves the path
// untouched.
class XpFileReplacement
{
public:
    [[nodiscard]] XpResult Begin(const std::string& path);
    [[nodiscard]] XpResult Write(const void* data, size_t size);
    [[nodiscard]] XpResult Commit();

private:
    std::string m_path;
    XpTempFile m_temp;
};

// Puts the finished file `temporary` (beside `path`, written by the caller)
// in the place of `path`: flushes it, gives it the mode bits of the file it
// replaces, renames it over `path` and flushes the folder.  On failure the
// temporary file is removed and `path` is untouched.
[[nodiscard]] XpResult XpCommitReplacement(const std::string& temporary, const std::string& path);
