#pragma once
// A user of the test's own: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point
// into a temporary folder with Pictures and Documents for the fixture's
// lifetime, and the previous values come back afterwards.

#include <string>
#include <utility>
#include <vector>

class ScopedUserFolders
{
public:
    ScopedUserFolders();
    ~ScopedUserFolders();
    ScopedUserFolders(const ScopedUserFolders&) = delete;
    ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

    const std::string& Home() const { return m_home; }
    std::string Pictures() const { return m_home + "/Pictures"; }
    std::string Documents() const { return m_home + "/Documents"; }
    // The application data folder ($XDG_DATA_HOME).
    std::string AppData() const { return m_home + "/.local/share"; }

    // Sets a variable for the fixture's lifetime.
    void Set(const char* name, const std::string& value);

private:
    std::string m_home;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};
