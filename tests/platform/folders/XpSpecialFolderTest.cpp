/*
 * Checks how numbered special folders, display names, application data paths and the folder of all
 * homes are derived from the environment and the user's folder configuration. The fixture builds a
 * fresh home under /tmp, points the environment variables at it, refreshes the cached environment
 * and writes the configuration file, so the lookups do not depend on the real user. The last test
 * uses no fixture and sorts fixed paths into program and system folders by whole path components.
 */
#include "platform/folders/XpSpecialFolder.h"
#include "platform/support/PrintXpString.h"
#include "platform/system/XpEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Turns the narrow paths built by the tests into the string type that the folder functions return.
XpString Wide(const std::string& text)
{
    return XpStringA(text.c_str()).ToWide();
}

// A user whose home, configuration, data and temporary folders are fresh.
class SpecialFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lumaroo-folders-XXXXXX";
        dir = mkdtemp(pattern);
        home = dir + "/home/u";
        fs::create_directories(home + "/.config");
        // All four variables are set before the refresh below. The test that changes HOME again
        // repeats this order.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("TMPDIR", (dir + "/tmp/").c_str(), 1);
        XpEnvironment::RefreshForTests();
        // Three kinds of entry: relative to $HOME, absolute with a slash at the end, and a
        // relative path, which is not accepted. The videos folder therefore falls back to Videos
        // in the home.
        std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                           "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                           "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                                           "XDG_MUSIC_DIR=\""
                                                        << dir << "/music/\"\n"
                                                                  "XDG_VIDEOS_DIR=\"relative/ignored\"\n";
    }
    void TearDown() override
    {
        // With an error code passed in, remove_all reports failure through it and does not throw
        // during teardown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string dir;
    std::string home;
};

TEST_F(SpecialFolderTest, EachNumberFindsItsFolder)
{
    char exe[4096] = {};
    // readlink writes no terminator. The buffer is zeroed and its last byte held back, so the text
    // always ends in a zero.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string program(exe);
    // Slashes at the end differ by number: 0 and 11 have one, while 3 loses the one in its
    // configuration entry. Numbers without a folder, such as 6 or -1, give an empty string.
    const struct
    {
        int number;
        std::string path;
    } cases[] = {
        {0, dir + "/tmp/"},
        {1, home + "/Bilder"},
        {2, home + "/Videos"},
        {3, dir + "/music"},
        {4, home + "/Documents"},
        {5, home + "/Desktop"},
        {6, ""},
        {9, ""},
        {10, dir + "/data"},
        {11, program.substr(0, program.rfind('/') + 1)},
        {12, program},
        {13, home},
        {14, ""},
        {15, ""},
        {-1, ""},
    };
    for (const auto& c : cases) {
        // Asked first without creating and then with it; the answer must be the same although the
        // folders may not exist at the first call.
        EXPECT_EQ(GetSpecialFolderPath(c.number, false), Wide(c.path)) << c.number;
        EXPECT_EQ(GetSpecialFolderPath(c.number, true), Wide(c.path)) << c.number;
    }
    EXPECT_TRUE(fs::is_directory(home + "/Bilder"));
    EXPECT_TRUE(fs::is_directory(dir + "/tmp"));
}

TEST_F(SpecialFolderTest, CreateFailsWhenTheFolderCannotBeMade)
{
    // A plain file takes the name, so the folder cannot be made. Asking with creation then gives
    // an empty string, while asking without it still gives the path.
    std::ofstream(home + "/Documents") << "a file, not a folder";
    EXPECT_EQ(GetSpecialFolderPath(4, true), XpString());
    EXPECT_EQ(GetSpecialFolderPath(4, false), Wide(home + "/Documents"));
}

TEST_F(SpecialFolderTest, DisplayNamesOnlyForTheUsersFolders)
{
    // The display name is the last part of the configured path, so it follows the configuration
    // and not a fixed English word.
    EXPECT_EQ(GetSpecialFolderDisplayName(1), L"Bilder");
    EXPECT_EQ(GetSpecialFolderDisplayName(3), L"music");
    EXPECT_EQ(GetSpecialFolderDisplayName(6), L"");
    EXPECT_EQ(GetSpecialFolderDisplayName(0), L"");
    EXPECT_EQ(GetSpecialFolderDisplayName(10), L"");
}

TEST_F(SpecialFolderTest, PathForDisplayReplacesOnlyWholeFolders)
{
    // A folder's path is shortened to its display name only when the match ends at a slash or at
    // the end of the path, and case counts: neither Bilderx nor BILDER matches Bilder.
    const struct
    {
        std::string path;
        std::string shown;
    } cases[] = {
        {home + "/Bilder/2006", "Bilder/2006"},
        {home + "/Bilder", "Bilder"},
        {home + "/Bilderx/2006", home + "/Bilderx/2006"},
        {home + "/Documents/a/b", "Documents/a/b"},
        {home + "/BILDER/2006", home + "/BILDER/2006"},
        {"/elsewhere", "/elsewhere"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPathForDisplay(Wide(c.path)), Wide(c.shown)) << c.path;
}

TEST_F(SpecialFolderTest, AppDataPathJoinsItsPartsAndMakesThem)
{
    EXPECT_EQ(GetAppDataPath(L"Vexa Corporation", L"Lumaroo", L"Importer", false),
              Wide(dir + "/data/Vexa Corporation/Lumaroo/Importer"));
    // Without the create flag not even the first folder of the path is made.
    EXPECT_FALSE(fs::exists(dir + "/data/Vexa Corporation"));
    // Empty parts are skipped, so no doubled slash or empty level appears.
    EXPECT_EQ(GetAppDataPath(L"", L"Lumaroo", L"", true), Wide(dir + "/data/Lumaroo"));
    EXPECT_TRUE(fs::is_directory(dir + "/data/Lumaroo"));
}

TEST_F(SpecialFolderTest, ProfilesFolderIsTheHomesParentButNeverTheRoot)
{
    // A slash at the end of HOME changes nothing. For /root the parent would be the root folder
    // itself, so the answer is empty.
    const struct
    {
        std::string home;
        std::string profiles;
    } cases[] = {
        {"/home/u", "/home"},
        {"/home/u/", "/home"},
        {"/srv/users/u", "/srv/users"},
        {"/root", ""},
        {"/", ""},
    };
    for (const auto& c : cases) {
        setenv("HOME", c.home.c_str(), 1);
        XpEnvironment::RefreshForTests();
        EXPECT_EQ(GetProfilesFolderPath(), Wide(c.profiles)) << c.home;
    }
}

TEST(SystemFolders, ProgramAndSystemFoldersAreWholeComponents)
{
    // A prefix counts only up to a whole component: /usrdata is not under /usr, nor /etcetera
    // under /etc. /run is a system folder except for /run/media, where removable media are
    // mounted.
    const struct
    {
        const wchar_t* path;
        bool programs;
        bool system;
    } cases[] = {
        {L"/usr", true, false},
        {L"/usr/local/share", true, false},
        {L"/opt/x", true, false},
        {L"/usrdata", false, false},
        {L"/etc", false, true},
        {L"/etc/ssh", false, true},
        {L"/etcetera", false, false},
        {L"/boot/efi", false, true},
        {L"/proc/1", false, true},
        {L"/run/user/1000", false, true},
        {L"/run/media/u/CARD", false, false},
        {L"/run/media", false, false},
        {L"/home/u/Pictures", false, false},
        {L"/", false, false},
        {L"/ETC", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsInProgramFilesFolder(c.path), c.programs) << XpWideToUtf8(c.path);
        EXPECT_EQ(IsInSystemFolder(c.path), c.system) << XpWideToUtf8(c.path);
    }
    // Whichever library folders the machine has belong to the system.
    for (const auto& entry : fs::directory_iterator("/")) {
        const std::string name = entry.path().filename().string();
        // rfind with start 0 can match only at the beginning, so this picks names such as lib and
        // lib64.
        if (name.rfind("lib", 0) == 0) {
            EXPECT_TRUE(IsInSystemFolder(Wide("/" + name + "/x"))) << name;
        }
    }
}

} // namespace
