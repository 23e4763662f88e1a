/*
 * Builds a temporary registry folder with a machine hive in .reg text and points
 * LUMAROO_REGISTRY_DIR at it until destruction. The hive is written before the variable changes,
 * and the folder is removed only after the variable is back. DropImporterVersion writes the same
 * hive again with one value left out.
 */
#include "importer/support/ScopedSuiteRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/system/XpEnvironment.h"

namespace {

// A .reg text value: backslash and quote are the two escaped characters.
std::string Quoted(const std::string& text)
{
    // The result carries its own surrounding quotes: a"b\c becomes "a\"b\\c".
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

ScopedSuiteRegistry::ScopedSuiteRegistry(const std::string& suiteDir, const std::string& browserDir)
    : m_suiteDir(suiteDir.empty() ? std::string(LUMAROO_SUITE_DIR) : suiteDir), m_browserDir(browserDir.empty() ? m_suiteDir + "/Browser" : browserDir)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lmr-registry-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no registry folder under " << std::filesystem::temp_directory_path();
        // m_dir stays empty here, which tells the destructor that the environment was never
        // touched.
        return;
    }
    m_dir = pattern;
    WriteMachineHive(true);
    if (const char* previous = std::getenv("LUMAROO_REGISTRY_DIR")) {
        m_hadPrevious = true;
        m_previous = previous;
    }
    ::setenv("LUMAROO_REGISTRY_DIR", m_dir.c_str(), 1);
    XpEnvironment::RefreshForTests();
}

ScopedSuiteRegistry::~ScopedSuiteRegistry()
{
    if (m_dir.empty())
        return;
    if (m_hadPrevious)
        ::setenv("LUMAROO_REGISTRY_DIR", m_previous.c_str(), 1);
    else
        ::unsetenv("LUMAROO_REGISTRY_DIR");
    XpEnvironment::RefreshForTests();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

void ScopedSuiteRegistry::DropImporterVersion()
{
    WriteMachineHive(false);
}

void ScopedSuiteRegistry::WriteMachineHive(bool withImporterVersion)
{
    const std::string root = "HKEY_LOCAL_MACHINE\\Software\\Vexa Corporation\\Lumaroo";
    // Truncating replaces the hive as a whole, so a second call keeps nothing of the first.
    std::ofstream out(MachineHivePath(), std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\n\n";
    out << "[" << root << "]\n\"InstalledLocation\"=" << Quoted(m_suiteDir) << "\n\n";
    out << "[" << root << "\\Browser]\n\"CurrentVersion\"=\"1.0\"\n\n";
    out << "[" << root << "\\Browser\\1.0]\n\"InstalledLocation\"=" << Quoted(m_browserDir)
        << "\n\"ExeName\"=\"LMRBrowser\"\n\n";
    out << "[" << root << "\\Importer]\n\n";
    out << "[" << root << "\\Importer\\DCF]\n";
    // Only this value depends on the flag: the DCF key and its 1.0 subkey are written either way,
    // so the importer's location stays in the hive.
    if (withImporterVersion)
        out << "\"CurrentVersion\"=\"1.0\"\n";
    out << "\n[" << root << "\\Importer\\DCF\\1.0]\n\"InstalledLocation\"=" << Quoted(m_suiteDir + "/Importer")
        << "\n\"ExeName\"=\"LMRDCFImporter\"\n\n";
}
