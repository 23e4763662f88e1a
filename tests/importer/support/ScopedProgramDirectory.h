#pragma once
// Makes the build's suite folder (build/suite/Importer) the program folder
// for the fixture's lifetime, so that code looking beside the program finds
// LMRMPThumb, lang/ and res/ although the test binary lives elsewhere.
// Whatever was loaded from the program folder before (the importer's
// language resources) is not loaded again by this fixture.

#include <string>

class ScopedProgramDirectory
{
public:
    // Empty means build/suite/Importer.
    explicit ScopedProgramDirectory(const std::string& folder = {});
    ~ScopedProgramDirectory();
    ScopedProgramDirectory(const ScopedProgramDirectory&) = delete;
    ScopedProgramDirectory& operator=(const ScopedProgramDirectory&) = delete;
};
