/*
 * Overrides the program folder on construction and sets an empty path on destruction, not an
 * earlier override.
 */
#include "importer/support/ScopedProgramDirectory.h"

#include "platform/paths/XpPath.h"

ScopedProgramDirectory::ScopedProgramDirectory(const std::string& folder)
{
    SetProgramDirectoryForTests(XpPathFromNative(folder.empty() ? LUMAROO_SUITE_DIR "/Importer" : folder));
}

ScopedProgramDirectory::~ScopedProgramDirectory()
{
    SetProgramDirectoryForTests(XpString());
}
