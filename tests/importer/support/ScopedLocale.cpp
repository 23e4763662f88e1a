/*
 * Switches the process's locale for a test by rewriting LC_ALL and LOCPATH and making the
 * platform's user locale again. The constructor only records both variables; UseC and Use change
 * them, and the destructor restores them before it deletes the generated locales.
 */
#include "importer/support/ScopedLocale.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/system/XpEnvironment.h"
#include "platform/time/XpUserLocale.h"

ScopedLocale::ScopedLocale()
{
    // Unset and empty are told apart, so that the destructor can unset the one and restore the
    // other.
    if (const char* previous = std::getenv("LC_ALL")) {
        m_hadLcAll = true;
        m_lcAll = previous;
    }
    if (const char* previous = std::getenv("LOCPATH")) {
        m_hadLocPath = true;
        m_locPath = previous;
    }
}

ScopedLocale::~ScopedLocale()
{
    if (m_hadLcAll)
        ::setenv("LC_ALL", m_lcAll.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    if (m_hadLocPath)
        ::setenv("LOCPATH", m_locPath.c_str(), 1);
    else
        ::unsetenv("LOCPATH");
    XpEnvironment::RefreshForTests();
    // Locales made before stay usable: their data is already loaded.
    XpReloadUserLocale();
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

bool ScopedLocale::CanGenerate()
{
    return std::system("command -v localedef >/dev/null 2>&1") == 0;
}

void ScopedLocale::UseC()
{
    SetLcAll("C");
}

bool ScopedLocale::Use(const std::string& name, std::string* why)
{
    // One folder serves every call on this object, so LOCPATH still finds the locales generated
    // earlier.
    if (m_dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "lmr-locale-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            *why = "no temporary folder";
            return false;
        }
        m_dir = pattern;
    }
    // The source name drops the codeset: "de_DE.UTF-8" is built from "de_DE", while the output
    // folder keeps the full name that LC_ALL will ask for.
    const std::string input = name.substr(0, name.find('.'));
    const std::string command = "localedef -i " + input + " -f UTF-8 '" + m_dir + "/" + name + "' >/dev/null 2>&1";
    // localedef warns with exit code 1 and still writes the locale.
    const int status = std::system(command.c_str());
    std::error_code ec;
    if (!std::filesystem::exists(m_dir + "/" + name + "/LC_TIME", ec)) {
        *why = "localedef -i " + input + " made nothing (status " + std::to_string(status) + ")";
        return false;
    }
    ::setenv("LOCPATH", m_dir.c_str(), 1);
    SetLcAll(name);
    return true;
}

void ScopedLocale::SetLcAll(const std::string& value)
{
    ::setenv("LC_ALL", value.c_str(), 1);
    XpEnvironment::RefreshForTests();
    XpReloadUserLocale();
}
