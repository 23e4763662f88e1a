/*
 * Checks the suite's location functions against a made-up user: a temporary home and a registry
 * folder of its own, both named through environment variables. SetUp builds this anew for each
 * fixture test and then refreshes XpEnvironment. The tests write a machine hive, user values or
 * plain folders, and compare the answers with paths below the same temporary folder. One test runs
 * a copy of this very binary as a child, because some answers depend on where the program lies.
 */
#include "platform/suite/XpSuiteLocations.h"
#include "platform/paths/XpPath.h"
#include "platform/registry/XpRegistry.h"
#include "platform/support/PrintXpString.h"
#include "platform/system/XpEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

XpString W(const std::string& text)
{
    return XpPathFromNative(text);
}

void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string SelfPath()
{
    return fs::read_symlink("/proc/self/exe").string();
}

// A user with fresh folders and a registry of the test's own.
class SuiteLocationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's in place, so the pattern must be a writable array, not a
        // literal.
        char pattern[] = "/tmp/lumaroo-suite-XXXXXX";
        dir = mkdtemp(pattern);
        suite = dir + "/suite";
        home = dir + "/home";
        fs::create_directories(dir + "/reg");
        fs::create_directories(home);
        setenv("LUMAROO_REGISTRY_DIR", (dir + "/reg").c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
        unsetenv("LUMAROO_MOUNTINFO");
        // Comes last, so that the refresh follows every change made above.
        XpEnvironment::RefreshForTests();
    }
    void TearDown() override
    {
        unsetenv("LUMAROO_REGISTRY_DIR");
        XpEnvironment::RefreshForTests();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Replaces the whole hive: a second call drops the sections of the first. Only the header is
    // added here, so `sections` must hold complete key blocks.
    void WriteMachineHive(const std::string& sections)
    {
        const std::string path = dir + "/reg/machine.reg";
        WriteFile(path, "Windows Registry Editor Version 5.00\n\n" + sections);
        chmod(path.c_str(), 0644);
    }

    // Registers more than it puts on disk, and the tests rely on that: Browser gets a folder,
    // Announce and Disc do not. Announce also lacks an ExeName, and Accessor\KMV4 has nothing but
    // a CurrentVersion. A component's CurrentVersion names the subkey with its values, as 5.0 does
    // for Browser\5.0.
    void WriteInstalledSuite()
    {
        const std::string k = "[HKEY_LOCAL_MACHINE\\Software\\Vexa Corporation\\Lumaroo";
        WriteMachineHive(k + "]\n\"InstalledLocation\"=\"" + suite + "\"\n\n" + k + "\\Browser]\n\"CurrentVersion\"=\"5.0\"\n\n" + k + "\\Browser\\5.0]\n\"InstalledLocation\"=\"" + suite + "/Browser\"\n\"ExeName\"=\"LMRBrowser\"\n\n" + k + "\\Announce]\n\"CurrentVersion\"=\"1.0\"\n\n" + k + "\\Announce\\1.0]\n\"InstalledLocation\"=\"" + suite + "/Announce\"\n\n" + k + "\\Importer\\Disc]\n\"CurrentVersion\"=\"2.0\"\n\n" + k + "\\Importer\\Disc\\2.0]\n\"InstalledLocation\"=\"" + suite + "/Disc\"\n\"ExeName\"=\"Disc\"\n\n" + k + "\\GlobalSettings]\n\"CurrentVersion\"=\"1.0\"\n\n" + k + "\\GlobalSettings\\1.0]\n\"CountryOrAreaCode\"=\"DE\"\n\n" + k + "\\Accessor\\KMV4]\n\"CurrentVersion\"=\"4.1\"\n\n");
        fs::create_directories(suite + "/Browser/help");
        WriteFile(suite + "/Browser/keys.dat", "k");
        WriteFile(suite + "/Version.txt", "Lumaroo 5.0.2\nsecond line\n");
    }

    // A failed ASSERT returns from this helper only; the calling test still goes on.
    void WriteUserValue(const std::string& key, const wchar_t* name, const std::string& value)
    {
        XpRegistry* k = XpRegistry::Create(W(key), 2, 3);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->WriteString(name, W(value)), XP_OK);
        XpRegistry::Destroy(k);
    }

    std::string dir, suite, home;
};

TEST_F(SuiteLocationsTest, InstalledComponentsComeFromTheRegistry)
{
    WriteInstalledSuite();
    // The calls run while the array is built, so these answers date from before the Disc folder
    // exists. That is why GetExePathFromKey gives the bare name Disc. Without an ExeName,
    // GetAnnounceExePath fills in LMRAnnounce, while GetComponentExePath stops at the folder and
    // its slash.
    const struct
    {
        const char* what;
        XpString value;
        std::string expected;
    } cases[] = {
        {"browser", GetBrowserExePath(), suite + "/Browser/LMRBrowser"},
        {"announce without program name", GetAnnounceExePath(), suite + "/Announce/LMRAnnounce"},
        {"component", GetComponentExePath(L"Browser"), suite + "/Browser/LMRBrowser"},
        {"component without program name", GetComponentExePath(L"Announce"), suite + "/Announce/"},
        {"unknown component", GetComponentExePath(L"Nothing"), ""},
        {"empty component", GetComponentExePath(L""), ""},
        {"key with a missing folder", GetExePathFromKey(L"Software\\Vexa Corporation\\Lumaroo\\Importer\\Disc"),
         "Disc"},
        {"disc importer folder missing", GetDiscImporterFolder(), ""},
        {"shared folder", GetSuiteSharedFolder(), suite + "/Shared2"},
        {"version", GetComponentVersion(L"Browser"), "5.0"},
        {"version with a slash in the name", GetComponentVersion(L"Accessor/KMV4"), "4.1"},
        {"country", GetCountryOrAreaCode(), "DE"},
        {"keys", GetKeysFilePath(), suite + "/Browser/keys.dat"},
        {"help folder", GetBrowserHelpFolder(), suite + "/Browser/Help"},
        {"help file", GetHelpFilePath(), suite + "/Browser/help/TVLGuide.chm"},
        {"version text", ReadSuiteVersionText(), "Lumaroo 5.0.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, W(c.expected)) << c.what;
    // The folder alone changes both answers: from empty to suite/Disc, and from Disc to
    // suite/Disc/Disc, which is the folder joined with the ExeName.
    fs::create_directories(suite + "/Disc");
    EXPECT_EQ(GetDiscImporterFolder(), W(suite + "/Disc"));
    EXPECT_EQ(GetExePathFromKey(L"Software\\Vexa Corporation\\Lumaroo\\Importer\\Disc"), W(suite + "/Disc/Disc"));
}

TEST_F(SuiteLocationsTest, WithoutRegistryTheFoldersBesideTheProgramCount)
{
    // No hive is written, so the expected paths follow from the binary's own place: for /a/b/test
    // the suite folder is /a and the shared folder /a/Shared2.
    const std::string programFolder = fs::path(SelfPath()).parent_path().string();
    const std::string suiteFolder = fs::path(programFolder).parent_path().string();
    EXPECT_EQ(GetSuiteSharedFolder(), W(suiteFolder + "/Shared2"));
    // A build tree may happen to have a Browser folder here, and then the bare name is not the
    // expected answer.
    if (!fs::exists(suiteFolder + "/Browser")) {
        EXPECT_EQ(GetBrowserExePath(), L"LMRBrowser");
    }
    EXPECT_EQ(GetKeysFilePath(), L"");
    EXPECT_EQ(GetHelpFilePath(), L"");
    EXPECT_EQ(GetCountryOrAreaCode(), L"");
    EXPECT_EQ(ReadSuiteVersionText(), L"");
}

// The same binary copied into <suite>/Importer answers for that suite.
TEST_F(SuiteLocationsTest, ProgramInASuiteFindsTheBrowserBesideIt)
{
    // The child's branch, entered when the command below sets the variable. The stream is a
    // temporary, so it is flushed and closed at the end of its statement; _exit runs no
    // destructors and would lose text still buffered.
    if (const char* answers = getenv("LUMAROO_SUITE_CHILD_ANSWERS")) {
        std::ofstream(answers) << XpNativePath(GetBrowserExePath()) << "\n"
                               << XpNativePath(GetSuiteSharedFolder());
        // Without this exit the child would go on to copy itself and start a child of its own.
        _exit(0);
    }
    fs::create_directories(suite + "/Importer");
    // A real copy, not a symbolic link: /proc/self/exe would lead through a link back to the
    // original's folder.
    const std::string copy = suite + "/Importer/LMRDCFImporter";
    fs::copy_file(SelfPath(), copy);
    const std::string answers = dir + "/answers";
    // Each call starts the copy afresh, so it sees the folders as they are then. The child's own
    // SetUp gives it a registry folder without a hive. EXPECT is used because ASSERT does not
    // compile in a function that returns a value.
    const auto ask = [&] {
        const std::string command = "LUMAROO_SUITE_CHILD_ANSWERS='" + answers + "' '" + copy + "' --gtest_filter=SuiteLocationsTest.ProgramInASuiteFindsTheBrowserBesideIt >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(answers);
        std::string browser, shared;
        std::getline(in, browser);
        std::getline(in, shared);
        return std::make_pair(browser, shared);
    };
    // The suite is one level above the program's folder. Shared2 is named although the test never
    // creates it, whereas the browser's full path needs the Browser folder.
    EXPECT_EQ(ask(), std::make_pair(std::string("LMRBrowser"), suite + "/Shared2"));
    fs::create_directories(suite + "/Browser");
    EXPECT_EQ(ask(), std::make_pair(suite + "/Browser/LMRBrowser", suite + "/Shared2"));
}

TEST_F(SuiteLocationsTest, UserFolders)
{
    EXPECT_EQ(GetDefaultImportDestination(), W(home + "/Documents"));
    fs::create_directories(home + "/Pictures");
    EXPECT_EQ(GetDefaultImportDestination(), W(home + "/Pictures"));

    const std::string data = home + "/.local/share/Vexa Corporation/Lumaroo";
    EXPECT_EQ(GetExtToolsFolder(), W(data + "/ExtTools"));
    EXPECT_TRUE(fs::is_directory(data + "/ExtTools"));

    XpString first, second;
    CreateImportDataFile(&first);
    CreateImportDataFile(&second);
    ASSERT_FALSE(first.IsEmpty());
    ASSERT_FALSE(second.IsEmpty());
    EXPECT_EQ(GetDirectory(first), W(data + "/ImportData/"));
    EXPECT_EQ(GetImportDataFolder(), W(data + "/ImportData"));
    // The names the folder is given are the names of its form: a cleanup
    // after a killed run tells a run's own list by it.
    EXPECT_TRUE(IsImportDataFileName(GetFileName(first)));
    const long a = std::stol(XpNativePath(GetBaseName(first)));
    const long b = std::stol(XpNativePath(GetBaseName(second)));
    // The first file is still there, so its number is taken: after 1714521600.xml the second call
    // must give 1714521601.xml.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(fs::file_size(XpNativePath(first)), 0u);

    // Each name is told before its file exists, so a record of it can
    // precede the file; names already taken are not told.
    std::vector<std::string> told;
    XpString third;
    CreateImportDataFile(&third, [&told](const XpString& name) {
        told.push_back(XpNativePath(name));
        EXPECT_FALSE(fs::exists(told.back())) << told.back();
    });
    ASSERT_FALSE(third.IsEmpty());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.back(), XpNativePath(third));
}

// "%d.xml" of a 32-bit signed number, as the import-data folder's names
// are made, and nothing else.
TEST(SuiteLocations, ImportDataNamesHaveOneForm)
{
    // The range ends are exact: 2147483647 and -2147483648 pass, and one step beyond either fails.
    // 007, -0 and +1 lie within the range, but %d never prints a number that way. The extension
    // must be in lower case and end the name.
    const struct
    {
        const char* name;
        bool expected;
    } cases[] = {
        {"0.xml", true},           {"1714521600.xml", true},  {"-1714521600.xml", true}, {"2147483647.xml", true},
        {"-2147483648.xml", true}, {"2147483648.xml", false}, {"-2147483649.xml", false}, {"007.xml", false},
        {"-0.xml", false},         {"+1.xml", false},         {"1.XML", false},          {"1.xml.bak", false},
        {".xml", false},           {"-.xml", false},          {"1 .xml", false},         {"thesis.xml", false},
        {"12345678901.xml", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsImportDataFileName(W(c.name)), c.expected) << c.name;
}

TEST_F(SuiteLocationsTest, CacheAndTemporaryFoldersFallBackToTheTemporaryFolder)
{
    WriteInstalledSuite();
    const std::string temp = dir + "/tmp/";
    EXPECT_EQ(GetBrowserCacheFolder(), W(temp));
    EXPECT_EQ(GetTapwiseTempFolder(), W(temp));
    const std::string cache = dir + "/cache";
    // The versions in these keys, 5.0 and 4.1, are the hive's CurrentVersion values, so
    // WriteInstalledSuite has to run first.
    WriteUserValue("Software\\Vexa Corporation\\Lumaroo\\Browser\\5.0\\Settings", L"Configuration_diskCachePath", cache);
    WriteUserValue("Software\\Vexa Corporation\\Lumaroo\\Accessor/KMV4\\4.1\\Tapwise\\Settings", L"Tempfolder", cache);
    // A configured folder that is missing is passed over. Creating it is enough to make it the
    // answer, with no new write to the registry.
    EXPECT_EQ(GetBrowserCacheFolder(), W(temp));
    fs::create_directories(cache);
    EXPECT_EQ(GetBrowserCacheFolder(), W(cache));
    EXPECT_EQ(GetTapwiseTempFolder(), W(cache));
}

TEST_F(SuiteLocationsTest, RegisteredFoldersComeBackFromTheirAliases)
{
    WriteInstalledSuite();
    // The sample entry shows both outcomes: a failed call leaves it in the list, and a successful
    // one replaces it, giving 2 entries and not 3.
    std::vector<XpString> folders = {L"unchanged"};
    EXPECT_FALSE(GetRegisteredFolders(&folders));
    EXPECT_EQ(folders.size(), 1u);

    const std::string registered = home + "/Documents/Reg";
    const std::string other = dir + "/other";
    fs::create_directories(registered + "/2006");
    fs::create_directories(other);
    XpRegistry* key = XpRegistry::Create(L"Software\\Vexa Corporation\\Lumaroo\\Browser\\5.0\\RegisteredFolders", 2, 3);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->WriteStringList(L"Folder", {L"<MYDOCUMENTS>/Reg", W(other)}), XP_OK);
    XpRegistry::Destroy(key);

    ASSERT_TRUE(GetRegisteredFolders(&folders));
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], W(registered));
    EXPECT_EQ(folders[1], W(other));
    // The registered folder itself counts, as does an existing folder below it. Its parent does
    // not, nor does a name below it that is not on disk.
    EXPECT_TRUE(IsInRegisteredFolder(W(registered + "/2006")));
    EXPECT_TRUE(IsInRegisteredFolder(W(registered)));
    EXPECT_FALSE(IsInRegisteredFolder(W(home + "/Documents")));
    EXPECT_FALSE(IsInRegisteredFolder(W(registered + "/missing")));
}

TEST_F(SuiteLocationsTest, VersionTextsOnlyForTheProgramItself)
{
    const XpString self = GetModuleFilePath(nullptr);
    if (SelfPath().size() < 260) {
        EXPECT_EQ(self, W(fs::canonical("/proc/self/exe").string()));
    }
    // Has to come before XpSetProgramVersionInfo, since the program has no version text until that
    // call.
    EXPECT_EQ(GetFileVersionString(nullptr), L"");
    XpSetProgramVersionInfo(L"5.0.2.1", L"Importer");
    EXPECT_EQ(GetFileVersionString(nullptr), L"5.0.2.1");
    EXPECT_EQ(GetFileDescriptionString(&self), L"Importer");
    EXPECT_EQ(GetVersionInfoString(self, L"CompanyName"), L"");
    const XpString other = W(dir);
    EXPECT_EQ(GetFileVersionString(&other), L"");
}

} // namespace
