/*
 * Checks VfDCFImportConfig against a made-up user, registry and set of volumes. The stored
 * settings are reached from two sides: tests either write the user hive as text and call Load, or
 * call the setters and Save, then read the hive and load it into a second object. Stored
 * destinations pass through aliases for the documents folder and for a volume, so several tests
 * move those places between Save and Load. The rest covers values worked out on demand: the dated
 * subfolder, the content list file and the accepted file types. Changes to the mounts are followed
 * by Commit before a configuration relies on them.
 */
#include "importer/engine/VfDCFImportConfig.h"

#include "importer/support/ScopedLocale.h"
#include "importer/support/ScopedSuiteRegistry.h"
#include "importer/support/ScopedUserFolders.h"
#include "importer/support/TestText.h"
#include "platform/paths/XpPath.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Today in `format`, read twice so that a test running over midnight sees
// both days.
std::pair<std::string, std::string> Today(const char* format)
{
    auto text = [format] {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        ::localtime_r(&now, &parts);
        // strftime leaves the buffer's contents unspecified when the text does not fit. The
        // formats used here need 10 characters and a terminator, far below 64.
        char buffer[64];
        std::strftime(buffer, sizeof buffer, format, &parts);
        return std::string(buffer);
    };
    // The first reading is stored before the second is taken, so the pair is in time order: first
    // is the earlier day if midnight falls between them.
    std::string first = text();
    return {first, text()};
}

// A user of the test's own with the suite's machine hive, an empty user
// hive, the C locale, and a machine whose only volumes are a fixed disk with
// serial 12AB34CD on partition 1 and one without serial.
class ImportSettings : public ::testing::Test
{
protected:
    ImportSettings()
    {
        data = machine.MakeFolder("srv/data");
        // Serial and partition together make the volume's token in stored paths: 12AB34CD followed
        // by the partition as eight digits, 00000001, gives <12AB34CD00000001>.
        machine.AddMount(data, "ext4", "/dev/lmr-test-sdy2", "rw,lumaroo.serial=12AB34CD,lumaroo.partition=1");
        machine.Commit();
        // The dated folder name depends on the locale, so it is fixed here rather than taken from
        // the machine running the tests.
        locale.UseC();
    }

    // Reads the hive file anew on each call, so a text taken before a Save does not show what that
    // Save wrote.
    std::string UserHive() const { return ReadText(registry.UserHivePath()); }

    FakeVolumes machine;
    ScopedUserFolders user;
    ScopedSuiteRegistry registry;
    ScopedLocale locale;
    // Mount point of the volume with the serial. It keeps this path even after a test mounts the
    // volume elsewhere.
    std::string data;
};

TEST_F(ImportSettings, LoadAndSaveAsATable)
{
    // What one load gives after the user hive was given `hive` (values of
    // the importer's key).
    const std::string key = "[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo\\Importer\\DCF\\1.0]\n";
    const struct
    {
        const char* name;
        // Lines in registry export syntax, with value names spelled as the store has them. The
        // differential switch shows the rules for odd input: absent, or present as hex(4) with no
        // bytes, it stays at its default of true, while a string "1" reads as false.
        std::string values;
        bool automatic, differential, remove;
        // The folder expected after aliases are resolved. A stored folder that does not exist
        // gives the pictures folder instead.
        std::string destination;
    } cases[] = {
        {"empty store", "", false, true, false, user.Pictures()},
        {"all switches on", "\"AutomaticImport\"=dword:00000001\n\"DifferantialImport\"=dword:00000001\n"
                            "\"RemoveAfterImport\"=dword:00000001\n",
         true, true, true, user.Pictures()},
        {"differential stored off", "\"DifferantialImport\"=dword:00000000\n", false, false, false,
         user.Pictures()},
        {"differential of another type", "\"DifferantialImport\"=\"1\"\n", false, false, false, user.Pictures()},
        {"differential without data", "\"DifferantialImport\"=hex(4):\n", false, true, false, user.Pictures()},
        {"plain destination", "\"DestDir\"=\"" + user.Documents() + "\"\n", false, true, false, user.Documents()},
        {"documents alias", "\"DestDir\"=\"<MYDOCUMENTS>\"\n", false, true, false, user.Documents()},
        {"volume alias", "\"DestDir\"=\"<12AB34CD00000001>\"\n", false, true, false, data},
        {"missing destination", "\"DestDir\"=\"" + user.Home() + "/gone\"\n", false, true, false,
         user.Pictures()},
    };
    for (const auto& c : cases) {
        // Truncating leaves only this row's values in the hive. The stream is a temporary, so it
        // is flushed and closed at the end of this statement, before Load reads the file.
        std::ofstream(registry.UserHivePath(), std::ios::trunc)
            << "Windows Registry Editor Version 5.00\n\n"
            << key << c.values << "\n";
        VfDCFImportConfig config;
        // Values of the wrong type and a missing destination are not load errors; the result is
        // still XP_OK.
        EXPECT_EQ(config.Load(), XP_OK) << c.name;
        EXPECT_EQ(config.GetAutomaticImport(), c.automatic) << c.name;
        EXPECT_EQ(config.GetDifferantialImport(), c.differential) << c.name;
        EXPECT_EQ(config.GetRemoveAfterImport(), c.remove) << c.name;
        EXPECT_EQ(Narrow(config.GetDestDir()), c.destination) << c.name;
        // The settings the start-up sets keep their construction values.
        EXPECT_TRUE(config.GetRollbackOnCancel()) << c.name;
        EXPECT_TRUE(config.GetLaunchBrowser()) << c.name;
        EXPECT_FALSE(config.GetImportNonDCFFiles()) << c.name;
        EXPECT_TRUE(config.GetFileTypes().empty()) << c.name;
    }
}

TEST_F(ImportSettings, SavedValuesReadBackInAliasForm)
{
    const std::string photos = user.Documents() + "/Photos";
    // The destinations must exist, since Load replaces a missing one with the pictures folder and
    // the comparison would then fail.
    fs::create_directories(photos);
    fs::create_directories(data + "/Pics");
    const struct
    {
        std::string destination;
        // Null means that no alias applies and the path is stored as it is.
        const char* stored;
        bool automatic, differential, remove;
    } cases[] = {
        {photos, "\"DestDir\"=\"<MYDOCUMENTS>/Photos\"", true, false, true},
        {data + "/Pics", "\"DestDir\"=\"<12AB34CD00000001>/Pics\"", false, true, false},
        {user.Pictures(), nullptr, true, true, false},
    };
    // The hive is not cleared between rows, so each row sets all four values. The second row also
    // shows that a false replaces the true saved by the first.
    for (const auto& c : cases) {
        {
            VfDCFImportConfig config;
            config.SetDestDir(Wide(c.destination));
            config.SetAutomaticImport(c.automatic);
            config.SetDifferantialImport(c.differential);
            config.SetRemoveAfterImport(c.remove);
            ASSERT_EQ(config.Save(), XP_OK) << c.destination;
        }
        const std::string hive = UserHive();
        const std::string stored = c.stored ? c.stored : "\"DestDir\"=\"" + c.destination + "\"";
        EXPECT_NE(hive.find(stored), std::string::npos) << hive;
        // A new object starts from the defaults, so the saved values can only reach it through the
        // store.
        VfDCFImportConfig config;
        EXPECT_EQ(config.Load(), XP_OK);
        EXPECT_EQ(Narrow(config.GetDestDir()), c.destination);
        EXPECT_EQ(config.GetAutomaticImport(), c.automatic) << c.destination;
        EXPECT_EQ(config.GetDifferantialImport(), c.differential) << c.destination;
        EXPECT_EQ(config.GetRemoveAfterImport(), c.remove) << c.destination;
    }
}

TEST_F(ImportSettings, AliasesFollowTheDocumentsFolderAndTheVolume)
{
    const std::string photos = user.Documents() + "/Photos";
    fs::create_directories(photos);
    {
        VfDCFImportConfig config;
        config.SetDestDir(Wide(photos));
        ASSERT_EQ(config.Save(), XP_OK);
    }
    // Another home with its own documents folder.
    const std::string otherHome = user.Home() + "/other";
    // The same subfolder has to exist under the new home, or Load would fall back to the pictures
    // folder.
    fs::create_directories(otherHome + "/Documents/Photos");
    // The store now holds <MYDOCUMENTS>/Photos. Only the meaning of the alias changes here, not
    // the stored text.
    user.Set("HOME", otherHome);
    {
        VfDCFImportConfig config;
        EXPECT_EQ(config.Load(), XP_OK);
        EXPECT_EQ(Narrow(config.GetDestDir()), otherHome + "/Documents/Photos");
    }

    // The fixed volume mounted somewhere else keeps its token.
    fs::create_directories(data + "/Pics");
    {
        VfDCFImportConfig config;
        config.SetDestDir(Wide(data + "/Pics"));
        ASSERT_EQ(config.Save(), XP_OK);
    }
    const std::string moved = machine.MakeFolder("mnt/data");
    fs::create_directories(moved + "/Pics");
    // The old mount goes first, so that the serial names a single mount point when the token is
    // resolved.
    machine.RemoveMount(data);
    machine.AddMount(moved, "ext4", "/dev/lmr-test-sdy2", "rw,lumaroo.serial=12AB34CD,lumaroo.partition=1");
    machine.Commit();
    VfDCFImportConfig config;
    EXPECT_EQ(config.Load(), XP_OK);
    // A plain path in the store could not give this result, because it would still name the old
    // mount point.
    EXPECT_EQ(Narrow(config.GetDestDir()), moved + "/Pics");
}

TEST_F(ImportSettings, NothingIsStoredWithoutTheImportersVersion)
{
    // Without the importer's version both Save and Load answer XP_E_FAIL.
    registry.DropImporterVersion();
    VfDCFImportConfig config;
    config.SetAutomaticImport(true);
    config.SetDestDir(Wide(user.Documents()));
    EXPECT_EQ(config.Save(), XP_E_FAIL);
    // The settings key has Importer in its path, so finding no such text shows that not even an
    // empty key was left behind.
    EXPECT_EQ(UserHive().find("Importer"), std::string::npos);

    // A failed Load must still leave a usable object: the default switches, an existing
    // destination and a subfolder name.
    VfDCFImportConfig loaded;
    EXPECT_EQ(loaded.Load(), XP_E_FAIL);
    EXPECT_FALSE(loaded.GetAutomaticImport());
    EXPECT_TRUE(loaded.GetDifferantialImport());
    EXPECT_EQ(Narrow(loaded.GetDestDir()), user.Pictures());
    EXPECT_FALSE(loaded.GetSubfolderName().IsEmpty());

    // Without a pictures folder the documents folder is the default.
    fs::remove(user.Pictures());
    VfDCFImportConfig withoutPictures;
    // Without stored settings the load fails and the defaults apply.
    XpIgnoreResult(withoutPictures.Load());
    EXPECT_EQ(Narrow(withoutPictures.GetDestDir()), user.Documents());
}

TEST_F(ImportSettings, DatedFolderFollowsTheLocaleAndSkipsTakenNames)
{
    struct Case
    {
        const char* locale;
        // The strftime form of the date expected in this locale.
        const char* format;
    };
    const Case cases[] = {{"C", "%Y-%m-%d"}, {"de_DE.UTF-8", "%d.%m.%Y"}};
    for (const Case& c : cases) {
        if (std::string(c.locale) == "C") {
            locale.UseC();
        } else {
            // The German locale has to be generated with localedef; without that tool the row is
            // skipped rather than failed.
            if (!ScopedLocale::CanGenerate()) {
                std::cout << "localedef is missing: the " << c.locale << " row is skipped\n";
                continue;
            }
            std::string why;
            ASSERT_TRUE(locale.Use(c.locale, &why)) << why;
        }
        const auto before = Today(c.format);
        VfDCFImportConfig config;
        // Without stored settings the load fails and the defaults apply.
        XpIgnoreResult(config.Load());
        const std::string name = Narrow(config.GetSubfolderName());
        const auto after = Today(c.format);
        // The name was made between the two readings. If midnight passed meanwhile, it is either
        // the day before.first saw or the day after.second saw.
        EXPECT_TRUE(name == before.first || name == after.second) << c.locale << ": " << name;
        EXPECT_EQ(Narrow(config.GetDestinationFolder()), user.Pictures() + "/" + name);

        // Taken names, as folders or as files, give "(1)", then "(2)".
        fs::create_directories(user.Pictures() + "/" + name);
        VfDCFImportConfig second;
        // Without stored settings the load fails and the defaults apply.
        XpIgnoreResult(second.Load());
        EXPECT_EQ(Narrow(second.GetSubfolderName()), name + "(1)") << c.locale;
        // A plain file this time, to show that a name counts as taken whatever kind of entry holds
        // it.
        std::ofstream(user.Pictures() + "/" + name + "(1)") << "x";
        VfDCFImportConfig third;
        // Without stored settings the load fails and the defaults apply.
        XpIgnoreResult(third.Load());
        EXPECT_EQ(Narrow(third.GetSubfolderName()), name + "(2)") << c.locale;
        fs::remove_all(user.Pictures() + "/" + name);
        // The "(1)" file lies beside the dated folder, not in it, so remove_all above does not
        // reach it.
        fs::remove(user.Pictures() + "/" + name + "(1)");
    }
}

TEST_F(ImportSettings, ContentListFilesAreNewEveryCallUnlessOneWasGiven)
{
    VfDCFImportConfig config;
    const std::string folder = user.AppData() + "/Vexa Corporation/Lumaroo/ImportData";
    // The call does more than build a name: it creates an empty file, which is why a second call
    // must give another path.
    const std::string first = Narrow(config.GetContentListPath());
    const std::string second = Narrow(config.GetContentListPath());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder));
        EXPECT_EQ(fs::path(path).extension(), ".xml");
        // file_size throws for a missing file, so this also shows that the file was created.
        EXPECT_EQ(fs::file_size(path), 0u);
    }

    // A given path is returned unchanged, although nothing here creates such a file.
    config.SetContentListPath(L"/given/list.xml");
    EXPECT_EQ(Narrow(config.GetContentListPath()), "/given/list.xml");

    // A folder that cannot be made gives no file.
    VfDCFImportConfig blocked;
    // The object already exists when the variable changes, so the data folder has to be looked up
    // at the time of the call. A plain file then takes that path, and no folder can be made below
    // it.
    user.Set("XDG_DATA_HOME", user.Home() + "/file-not-folder");
    std::ofstream(user.Home() + "/file-not-folder") << "x";
    EXPECT_TRUE(blocked.GetContentListPath().IsEmpty());
}

TEST_F(ImportSettings, SourceFolderAndFileTypes)
{
    VfDCFImportConfig config;
    EXPECT_FALSE(config.GetSourceFolder());
    config.SetSourceFolder(Wide(data));
    // An ASSERT, because the next check dereferences the pointer.
    ASSERT_TRUE(config.GetSourceFolder());
    EXPECT_EQ(Narrow(config.GetSourceFolder()->GetPath()), data);

    for (MediaTypeCode code : VfDCFImportConfig::GetImportFileTypes())
        config.AddFileType(code);
    // The list starts empty, so this is the number of codes GetImportFileTypes gives. A type added
    // there changes it, and perhaps a row below.
    EXPECT_EQ(config.GetFileTypes().size(), 11u);
    // The walk of other files compares kinds by extension: these are taken,
    // the others are not.
    const struct
    {
        const wchar_t* name;
        bool taken;
    } cases[] = {
        {L"a.jpg", true},
        {L"a.JPEG", true},
        {L"a.tif", true},
        {L"a.kpq", true},
        {L"a.kpz", true},
        {L"a.kpx", true},
        {L"a.gif", true},
        {L"a.avi", true},
        {L"a.mpg", true},
        {L"a.thm", false},
        {L"a.mp4", false},
        {L"a.mov", false},
        {L"a.mrw", false},
        {L"a.txt", false},
    };
    const std::vector<MediaTypeCode> types = config.GetFileTypes();
    for (const auto& c : cases) {
        const MediaTypeCode code = XpFormatChecker::GetTypeByExtension(c.name);
        // An extension is refused when its code is not in the list. Case does not matter: a.JPEG
        // is taken like a.jpg.
        const bool taken = std::find(types.begin(), types.end(), code) != types.end();
        EXPECT_EQ(taken, c.taken) << Narrow(c.name);
    }
}

} // namespace
