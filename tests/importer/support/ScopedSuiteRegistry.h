#pragma once
// A registry folder of the test's own: LUMAROO_REGISTRY_DIR points at it for
// the fixture's lifetime, with a machine hive naming a suite folder, the
// importer's and the browser's CurrentVersion.  Without that hive the
// importer's settings load as defaults and are never saved.

#include <string>

class ScopedSuiteRegistry
{
public:
    // `suiteDir` is the suite's InstalledLocation; empty means the build's
    // suite folder.  `browserDir` holds the browser (LMRBrowser); empty
    // means <suite>/Browser.
    explicit ScopedSuiteRegistry(const std::string& suiteDir = {}, const std::string& browserDir = {});
    ~ScopedSuiteRegistry();
    ScopedSuiteRegistry(const ScopedSuiteRegistry&) = delete;
    ScopedSuiteRegistry& operator=(const ScopedSuiteRegistry&) = delete;

    const std::string& Dir() const { return m_dir; }
    std::string MachineHivePath() const { return m_dir + "/machine.reg"; }
    std::string UserHivePath() const { return m_dir + "/user.reg"; }

    // Rewrites the machine hive without the importer's CurrentVersion.
    void DropImporterVersion();

private:
    void WriteMachineHive(bool withImporterVersion);

    std::string m_dir;
    std::string m_suiteDir;
    std::string m_browserDir;
    std::string m_previous;
    bool m_hadPrevious = false;
};
