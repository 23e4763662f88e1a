/*
 * Gives a test a temporary home by pointing environment variables into it. Each change goes
 * through Set, which stacks the previous value in m_saved for the destructor to unwind.
 */
#include "importer/support/ScopedUserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/system/XpEnvironment.h"

ScopedUserFolders::ScopedUserFolders()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lmr-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no home folder under " << std::filesystem::temp_directory_path();
        return;
    }
    m_home = pattern;
    std::error_code ec;
    std::filesystem::create_directories(Pictures(), ec);
    std::filesystem::create_directories(Documents(), ec);
    std::filesystem::create_directories(AppData(), ec);
    Set("HOME", m_home);
    Set("XDG_CONFIG_HOME", m_home + "/.config");
    Set("XDG_DATA_HOME", AppData());
}

ScopedUserFolders::~ScopedUserFolders()
{
    // Newest first: for a variable set from A to B and then to C, B is put back and then A, so the
    // value from before the fixture is the last one written.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second.first)
            ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    XpEnvironment::RefreshForTests();
    if (m_home.empty())
        return;
    std::error_code ec;
    // Should a test have taken the owner's rights off the home folder, remove_all could not empty
    // it without this.
    std::filesystem::permissions(m_home, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_home, ec);
}

void ScopedUserFolders::Set(const char* name, const std::string& value)
{
    const char* previous = std::getenv(name);
    m_saved.push_back({name, {previous != nullptr, previous ? previous : ""}});
    ::setenv(name, value.c_str(), 1);
    XpEnvironment::RefreshForTests();
}
