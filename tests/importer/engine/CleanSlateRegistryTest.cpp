/*
 * Checks the path helpers and the registry lists that name the files a product reset renames or
 * deletes. The path tests are tables of inputs and expected answers. The ResetRegistration tests
 * call CleanSlateRegistry and then read the user hive file as text, so they judge what was stored
 * and not what the object remembers. The last two go on to apply a list and to reset a product's
 * settings, and check what is left on disk and in the hive.
 */
#include "importer/engine/CleanSlateRegistry.h"

#include "importer/support/ScopedSuiteRegistry.h"
#include "importer/support/ScopedUserFolders.h"
#include "importer/support/TestText.h"
#include "platform/paths/XpPath.h"
#include "platform/registry/XpRegistry.h"
#include "platform/support/PrintXpString.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Spelled as a section line of the hive text: the closing bracket makes a match mean this key
// itself and not one below it.
const char kResetKey[] = "[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo\\CleanSlate\\1.0\\ImportHistory]";

// Coverage runs both ways: a path counts when it is a kept path, when it lies inside one, or when
// it holds one, since deleting a parent key would take the kept key with it. Names are compared
// whole, so with Software\X\Y\Z kept, Software\X\YZ is not covered although its letters begin
// alike.
TEST(CleanSlatePaths, IsPathCoveredComparesWholeNamesWithoutCase)
{
    const std::vector<XpString> kept = {L"Software\\X\\Y\\Z", L"Software\\A"};
    const struct
    {
        const wchar_t* path;
        bool covered;
    } cases[] = {
        {L"Software\\X\\Y", true}, // holds a kept path
        {L"Software\\X", true},
        {L"Software\\X\\Y\\Z", true}, // is one
        {L"Software\\x\\y\\z", true}, // registry names ignore case
        {L"Software\\X\\Y\\Z\\W", true},
        {L"Software\\A\\B", true}, // lies inside one
        {L"Software\\A\\", true},
        {L"Software\\X\\YZ", false}, // a longer name is another name
        {L"Software\\X\\Y\\ZZ", false},
        {L"Software\\AB", false},
        {L"Software\\X\\Q", false},
        {L"Other", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathCovered(kept, c.path), c.covered) << Narrow(c.path);
    // With one kept path, each direction stands alone: here the kept key is the parent of the path
    // asked about.
    EXPECT_TRUE(IsPathCovered({L"Software\\X"}, L"Software\\X\\Y"));
    EXPECT_FALSE(IsPathCovered({L"Software\\X\\Y"}, L"Software\\X\\YZ"));
    // With nothing kept, even a top key is not covered.
    EXPECT_FALSE(IsPathCovered({}, L"Software"));
}

// The number goes before the last dot of the last name, after an underscore. A dot that begins the
// name, as in .hidden, starts no extension, while a dot that ends it does: name. becomes name_5.
// with the dot still last.
TEST(CleanSlatePaths, NumbersGoBeforeTheExtensionOfTheLastName)
{
    const struct
    {
        const char* path;
        int n;
        const char* expected;
    } cases[] = {
        {"/home/u/a.jpg", 3, "/home/u/a_3.jpg"},
        {"/home/u/b.tar.gz", 1, "/home/u/b.tar_1.gz"},
        // A dot in a folder name is not the file's extension.
        {"/data/v1.2/file", 3, "/data/v1.2/file_3"},
        {"/home/u/file", 2, "/home/u/file_2"},
        {"/home/u/.hidden", 4, "/home/u/.hidden_4"},
        {"/home/u/name.", 5, "/home/u/name_5."},
        {"a.jpg", 12, "a_12.jpg"},
    };
    for (const auto& c : cases) {
        // The helper changes its argument in place, so the row's path is copied first and stays
        // intact for the failure message.
        XpString path = Wide(c.path);
        InsertNumberBeforeExtension(path, c.n);
        EXPECT_EQ(Narrow(path), c.expected) << c.path;
    }
}

// The digits that stand directly before the extension are the number, and no underscore is needed:
// xx12.jpg gives 12. A name without such a number gives 0, and a number too large for an int is
// held at INT_MAX instead of wrapping.
TEST(CleanSlatePaths, ParseNumberBeforeExtension)
{
    const struct
    {
        const wchar_t* path;
        int expected;
    } cases[] = {
        {L"a_3.jpg", 3},
        {L"xx12.jpg", 12},
        {L"/home/u/b_27.tar", 27},
        // The first character is never taken as the non-digit.
        {L"x12.jpg", 0},
        {L"12.jpg", 0},
        {L"ab.jpg", 0},
        {L".jpg", 0},
        {L"noextension", 0},
        {L"a_99999999999999999999.jpg", INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseNumberBeforeExtension(c.path), c.expected) << Narrow(c.path);
}

// Every test gets fresh folders and a fresh registry. Members are built in the order declared and
// destroyed in reverse, so the folders exist before the registry and outlast it.
class ResetRegistration : public ::testing::Test
{
protected:
    // Reads the file anew at each call; a string taken earlier does not show later changes.
    std::string UserHive() const { return ReadText(registry.UserHivePath()); }

    ScopedUserFolders user;
    ScopedSuiteRegistry registry;
};

// A list is stored as a count and numbered values, here DeleteCount with Delete0, Delete1 and so
// on. Adding a file already listed succeeds and changes nothing, which lets every run register its
// files without looking first.
TEST_F(ResetRegistration, ListKeepsOneEntryPerFileAcrossRegistrations)
{
    const XpString first = Wide(user.AppData() + "/Vexa Corporation/Lumaroo/Importer/1a2b3c4d.xml");
    const XpString second = Wide(user.AppData() + "/Vexa Corporation/Lumaroo/Importer/0000beef.xml");
    EXPECT_EQ(CleanSlateRegistry(L"Lumaroo").AddToList(L"ImportHistory", L"Delete", first), XP_OK);
    // A second run registers again through a new object.
    EXPECT_EQ(CleanSlateRegistry(L"Lumaroo").AddToList(L"ImportHistory", L"Delete", first), XP_OK);
    std::string hive = UserHive();
    EXPECT_NE(hive.find(kResetKey), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"DeleteCount\"=dword:00000001"), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"Delete0\"=\"" + Narrow(first) + "\""), std::string::npos) << hive;

    CleanSlateRegistry reset(L"Lumaroo");
    EXPECT_EQ(reset.AddToList(L"ImportHistory", L"Delete", second), XP_OK);
    // Case counts: another spelling is another entry.
    const XpString upper = Wide(user.AppData() + "/Vexa Corporation/Lumaroo/Importer/1A2B3C4D.xml");
    // Differs from the first path in letter case alone, yet raises the count from 2 to 3: file
    // names are told apart by case here, unlike the key names in IsPathCovered.
    EXPECT_EQ(reset.AddToList(L"ImportHistory", L"Delete", upper), XP_OK);
    hive = UserHive();
    EXPECT_NE(hive.find("\"DeleteCount\"=dword:00000003"), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"Delete1\"=\"" + Narrow(second) + "\""), std::string::npos) << hive;

    std::vector<XpString> list;
    EXPECT_EQ(reset.GetList(&list, L"ImportHistory", L"Delete"), XP_OK);
    // The entries come back in the order they were added.
    EXPECT_EQ(list, (std::vector<XpString>{first, second, upper}));
}

TEST_F(ResetRegistration, ListsOfAMissingComponentAreLeftAloneAndNotMade)
{
    CleanSlateRegistry reset(L"Lumaroo");
    // Starts with an entry, so that a list left alone can be told from one that was emptied.
    std::vector<XpString> list = {L"unchanged"};
    EXPECT_EQ(reset.GetList(&list, L"Nothing", L"Delete"), XP_OK);
    EXPECT_EQ(list, std::vector<XpString>{L"unchanged"});
    // Reading must not create the key it looks for.
    EXPECT_EQ(UserHive().find("Nothing"), std::string::npos);
    EXPECT_EQ(Narrow(reset.GetProductKeyPath()), "Software\\Vexa Corporation\\Lumaroo");
    EXPECT_EQ(Narrow(reset.GetResetKeyPath()), "Software\\Vexa Corporation\\Lumaroo\\CleanSlate\\1.0");
}

TEST_F(ResetRegistration, ApplyComponentRenamesDeletesAndForgets)
{
    const std::string dir = user.Home() + "/files";
    fs::create_directories(dir);
    // Each file holds its own name as text, which shows after a rename where the contents came
    // from.
    for (const char* name : {"a.jpg", "b.jpg", "b_2.jpg", "gone1.xml", "gone2.xml", "kept.xml"})
        std::ofstream(dir + "/" + name) << name;
    CleanSlateRegistry reset(L"Lumaroo");
    for (const char* name : {"a.jpg", "b.jpg"})
        EXPECT_EQ(XP_OK, reset.AddToList(L"Test", L"Rename", Wide(dir + "/" + name)));
    for (const char* name : {"gone1.xml", "gone2.xml"})
        EXPECT_EQ(XP_OK, reset.AddToList(L"Test", L"Delete", Wide(dir + "/" + name)));
    // A relative entry would be taken from the working folder: it is left.
    EXPECT_EQ(XP_OK, reset.AddToList(L"Test", L"Delete", L"kept.xml"));
    // The working folder is the one that holds kept.xml. Anywhere else the relative entry would
    // point at no file, and the file would survive without proving anything.
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(reset.ApplyComponent(L"Test"), XP_OK);
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(previous);

    EXPECT_EQ(ReadText(dir + "/a_1.jpg"), "a.jpg");
    // b_2.jpg was there before with its own name as text and now holds that of b.jpg, so the
    // rename replaced it. The numbers match the places in the list: a.jpg, the first entry, got 1
    // and b.jpg, the second, got 2.
    EXPECT_EQ(ReadText(dir + "/b_2.jpg"), "b.jpg");
    for (const char* name : {"a.jpg", "b.jpg", "gone1.xml", "gone2.xml"})
        EXPECT_FALSE(fs::exists(dir + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(dir + "/kept.xml"));
    // The component's key goes once its list is applied, so a later reset does not repeat it.
    EXPECT_EQ(UserHive().find("CleanSlate\\1.0\\Test"), std::string::npos);
    // Without a key there is nothing to delete.
    EXPECT_EQ(reset.ApplyComponent(L"Missing"), XP_OK);
}

// The seeded hive mixes keys and values that must go with ones that must stay, some of them side
// by side in one key. The reset then runs once for each setting of includeFolders.
TEST_F(ResetRegistration, ResetProductSettingsKeepsWhatMustStay)
{
    const std::string root = "HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo";
    const std::string seed = "Windows Registry Editor Version 5.00\n\n"
                             "[" +
                             root + "]\n\"Top\"=\"1\"\n\n"
                                    "[" +
                             root + "\\Browser\\1.0]\n\"Zoom\"=dword:00000002\n\n"
                                    "[" +
                             root + "\\Browser\\1.0\\RegisteredFolders]\n\"FolderCount\"=dword:00000000\n\n"
                                    "[" +
                             root + "\\Browser\\1.0\\Cache]\n\"Size\"=dword:00000010\n\n"
                                    "[" +
                             root + "\\CleanSlate\\1.0\\ImportHistory]\n\"DeleteCount\"=dword:00000000\n\n"
                                    "[" +
                             root + "\\Importer\\DCF\\1.0]\n\"AutomaticImport\"=dword:00000001\n"
                                    "\"DestDir\"=\"/home/u/Pictures\"\n\n"
                                    "[" +
                             root + "\\SongShuttle]\n\"Kept\"=\"1\"\n\n"
                                    "[" +
                             root + "\\Viewer]\n\"Gone\"=\"1\"\n\n";
    // Without the folders, DestDir stays while AutomaticImport in the same key goes, and
    // RegisteredFolders stays while its neighbour Cache goes, so single values are spared as well
    // as whole keys. With the folders included those two go as well, but the CleanSlate list and
    // SongShuttle remain in both cases.
    const struct
    {
        bool includeFolders;
        std::vector<std::string> present, absent;
    } cases[] = {
        {false,
         {"\"DestDir\"", "RegisteredFolders]", "\"FolderCount\"", "CleanSlate\\1.0\\ImportHistory]",
          "SongShuttle]", "\"Kept\""},
         {"\"AutomaticImport\"", "\"Zoom\"", "Cache]", "Viewer]", "\"Top\""}},
        {true,
         {"CleanSlate\\1.0\\ImportHistory]", "SongShuttle]"},
         {"\"DestDir\"", "RegisteredFolders]", "\"AutomaticImport\"", "Viewer]", "\"Top\""}},
    };
    for (const auto& c : cases) {
        // The unnamed stream closes at the end of the statement, so the whole seed is on disk
        // before the reset reads it. Truncating drops what the previous case left.
        std::ofstream(registry.UserHivePath(), std::ios::trunc) << seed;
        EXPECT_EQ(CleanSlateRegistry(L"Lumaroo").ResetProductSettings(c.includeFolders), XP_OK);
        const std::string hive = UserHive();
        for (const std::string& text : c.present)
            EXPECT_NE(hive.find(text), std::string::npos) << c.includeFolders << " keeps " << text << "\n"
                                                          << hive;
        for (const std::string& text : c.absent)
            EXPECT_EQ(hive.find(text), std::string::npos) << c.includeFolders << " drops " << text << "\n"
                                                          << hive;
    }
}

} // namespace
