/*
 * Checks how an argument list becomes the fields of _NkiCommandLineInfo, and what import score a
 * volume gets. The table test sends each row through Parse, which adds a program name in front,
 * and compares the parsed fields with those in the row. The other two tests depend on the file
 * system: one needs a real top-level folder, the other describes its mounts through FakeVolumes
 * and refreshes XpEnvironment before it asks for scores.
 */
#include "importer/ui/NkiCommandLineInfo.h"

#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"
#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One argument list with the fields it must produce; an empty string means that nothing was bound.
struct CommandLineCase
{
    const char* name;
    std::vector<const char*> arguments; // after the program name
    const wchar_t* volumePath;
    // After -import this is the last argument, and the volume stays empty. After an importscore
    // option a last argument goes to the volume instead, so a value is bound here only when
    // another argument follows it.
    const wchar_t* importArgument;
    bool config, destdir, import, score;
    // Read as hexadecimal without a prefix, so "1a2b" gives 0x1a2b; 0 means no parent window.
    VfWindowHandle parentWindow;
};

_NkiCommandLineInfo Parse(const std::vector<const char*>& arguments)
{
    // Index 0 holds the program name, so the first argument of a row arrives at index 1, and the
    // count passed on includes the name.
    std::vector<const char*> argv = {"LMRDCFImporter"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    _NkiCommandLineInfo info;
    info.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    return info;
}

TEST(CommandLineTest, ModesAndValues)
{
    // The volume depends on whether a window was really bound. With "-parentwindow 1a2b
    // /media/u/CARD" the window is 0x1a2b and the volume stays empty. With "zz" as the value there
    // is no window, and the last argument is the volume again. With "-parentwindow 1a2b" alone the
    // value is itself the last argument, so it becomes the volume unless -destdir came first.
    const CommandLineCase cases[] = {
        {"import binds its file", {"-import", "/tmp/list.xml"}, L"", L"/tmp/list.xml", false, false, true, false, 0},
        {"upper-case IMPORT sets the flag but binds nothing", {"-IMPORT", "/tmp/list.xml"}, L"", L"", false, false, true, false, 0},
        {"a single plain argument is the volume", {"/media/u/CARD"}, L"/media/u/CARD", L"", false, false, false, false, 0},
        {"of two plain arguments the last is the volume", {"/media/u/A", "/media/u/B"}, L"/media/u/B", L"", false, false, false, false, 0},
        {"a parent window keeps the last argument from being the volume", {"-parentwindow", "1a2b", "/media/u/CARD"}, L"", L"", false, false, false, false, 0x1a2b},
        {"a last-argument window value is the volume", {"-parentwindow", "1a2b"}, L"1a2b", L"", false, false, false, false, 0},
        {"after destdir the last value is the window", {"-destdir", "-parentwindow", "1a2b"}, L"", L"", false, true, false, false, 0x1a2b},
        {"score with a dash", {"-score", "/media/u/CARD"}, L"/media/u/CARD", L"", false, false, false, true, 0},
        {"score with a slash", {"/score", "/media/u/CARD"}, L"/media/u/CARD", L"", false, false, false, true, 0},
        {"importscore with two dashes", {"--importscore", "/media/u/CARD"}, L"/media/u/CARD", L"", false, false, false, true, 0},
        {"importscore binds an import argument too", {"-importscore", "X", "/media/u/CARD"}, L"/media/u/CARD", L"X", false, false, false, true, 0},
        {"config and destdir", {"-config", "-destdir"}, L"", L"", true, true, false, false, 0},
        {"an unknown option binds nothing", {"-x", "value", "/media/u/CARD"}, L"/media/u/CARD", L"", false, false, false, false, 0},
        {"a slash word that is no option is a path", {"/nonexistent/CARD"}, L"/nonexistent/CARD", L"", false, false, false, false, 0},
        {"an unparsable window leaves none", {"-parentwindow", "zz", "/media/u/CARD"}, L"/media/u/CARD", L"", false, false, false, false, 0},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const _NkiCommandLineInfo info = Parse(c.arguments);
        EXPECT_EQ(XpString(c.volumePath), info.volumePath);
        EXPECT_EQ(XpString(c.importArgument), info.importArgument);
        EXPECT_EQ(c.config, info.config);
        EXPECT_EQ(c.destdir, info.destdir);
        EXPECT_EQ(c.import, info.import);
        EXPECT_EQ(c.score, info.score);
        EXPECT_EQ(c.parentWindow, info.parentWindow);
    }
}

TEST(CommandLineTest, SlashWordThatIsAnExistingPathIsAPath)
{
    // Only a top-level folder can be spelled like an option word; when one
    // exists, the word names it.
    const bool made = ::mkdir("/config", 0755) == 0;
    // A folder that exists already serves as well; any other failure, such as missing rights on
    // the root folder, skips the test.
    if (!made && errno != EEXIST)
        GTEST_SKIP() << "cannot make /config on this machine";
    const _NkiCommandLineInfo info = Parse({"/config"});
    // Only a folder made here is removed, so one that was there before survives the test.
    if (made)
        ::rmdir("/config");
    EXPECT_FALSE(info.config);
    EXPECT_EQ(XpString(L"/config"), info.volumePath);
}

TEST(CommandLineTest, VolumeImportScore)
{
    FakeVolumes machine;
    const std::string card = machine.MakeFolder("card");
    machine.MakeFolder("card/DCIM/100ABCDE");
    const std::string empty = machine.MakeFolder("empty");
    const std::string disc = machine.MakeFolder("disc");
    machine.MakeFolder("disc/DCIM/100ABCDE");
    // The three mounts differ in one respect at a time: card has a DCIM folder on a writable vfat
    // volume, empty lacks the folder, and disc has the folder on a read-only iso9660 volume.
    machine.AddMount(card, "vfat", "/dev/sdz1", "rw", 8, 241);
    machine.AddMount(empty, "vfat", "/dev/sdy1", "rw", 8, 225);
    machine.AddMount(disc, "iso9660", "/dev/sr0", "ro", 11, 0);
    machine.Commit();
    XpEnvironment::RefreshForTests();

    // Widens byte by byte, which is right only while the paths are plain ASCII.
    const auto wide = [](const std::string& path) { return XpString(std::wstring(path.begin(), path.end()).c_str()); };
    // Only the writable card with pictures scores; a missing DCIM folder, a disc and an empty path
    // each give 0.
    EXPECT_EQ(50, GetVolumeImportScore(wide(card)));
    EXPECT_EQ(0, GetVolumeImportScore(wide(empty)));
    EXPECT_EQ(0, GetVolumeImportScore(wide(disc)));
    EXPECT_EQ(0, GetVolumeImportScore(XpString()));
}

} // namespace
