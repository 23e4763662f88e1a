// The plug-in manager over folders of copies of the test plug-in, each copy
// steered by its own ".conf" file and logging its calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "media/movie/XpMoviePluginManager.h"
#include "platform/text/XpUtf.h"

namespace {

namespace fs = std::filesystem;

// The paths come from build-time macros, so the tests load real shared libraries rather than
// fakes. Each test copies a library into its own folder under a name of its choosing, which lets
// one library stand for several plug-ins.
const fs::path kTestPlugin = fs::path(LUMAROO_SUITE_DIR) / "Shared2" / "MPTest.so";
// FolderContents expects copies of this library to be passed over without a single logged call,
// while copies of the next one load and answer type queries.
const fs::path kNoMerit = fs::path(LUMAROO_BUILD_DIR) / "testplugins" / "MPTestNoMerit.so";
const fs::path kNoAnalyzable = fs::path(LUMAROO_BUILD_DIR) / "testplugins" / "MPTestNoAnalyzable.so";

constexpr int kMp4 = 0x20031100;

// Owns a temporary directory and deletes it with everything inside. Tests declare it before the
// manager, so the manager is destroyed first, while its libraries and their logs still exist.
class PluginFolder
{
public:
    PluginFolder()
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // string literal. The new directory is accessible to its owner alone.
        char pattern[] = "/tmp/movieplugins-XXXXXX";
        m_dir = ::mkdtemp(pattern);
    }
    ~PluginFolder() { fs::remove_all(m_dir); }

    // Copies `library` as `name` with the given settings; it logs to
    // <name>.log in the folder.
    void Add(const std::string& name, const fs::path& library, const std::string& conf)
    {
        fs::copy_file(library, m_dir / name);
        // The temporary stream closes at the end of the statement, so the settings are on disk
        // before a manager can read them. The newline before "log=" keeps it apart from the last
        // setting.
        std::ofstream(m_dir / (name + ".conf")) << conf << "\nlog=" << (m_dir / (name + ".log")).string() << "\n";
    }

    // A missing log reads as an empty string, because nothing is inserted when the file can't be
    // opened. Comparing with "" therefore covers a plug-in that never logged.
    std::string Log(const std::string& name) const
    {
        std::ifstream in(m_dir / (name + ".log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    XpString Movie(const std::string& name, const std::string& content = "MPTEST\n")
    {
        std::ofstream(m_dir / name) << content;
        return Wide(m_dir / name);
    }

    XpString Folder() const { return Wide(m_dir); }
    const fs::path& Path() const { return m_dir; }

private:
    static XpString Wide(const fs::path& p) { return XpString(XpUtf8ToWide(p.string()).c_str()); }
    fs::path m_dir;
};

TEST(MoviePluginManager, HigherMeritWins)
{
    PluginFolder folder;
    folder.Add("MPLow.so", kTestPlugin, "merit=10");
    folder.Add("MPHigh.so", kTestPlugin, "merit=20");
    const XpString movie = folder.Movie("a.mp4");
    {
        // The inner block ends the manager's life early, so that the release entries can be
        // checked while the folder still exists.
        _XpMoviePluginManager_Win manager(folder.Folder());
        IMoviePropertyReader* reader = nullptr;
        EXPECT_EQ(manager.GetPropertyReader(movie, kMp4, &reader), 0);
        ASSERT_NE(reader, nullptr);
        reader->Close();
        // Merit 20 is asked before merit 10, and its success ends the search: the other plug-in
        // never receives an open call.
        EXPECT_NE(folder.Log("MPHigh.so").find("Open "), std::string::npos);
        EXPECT_EQ(folder.Log("MPLow.so").find("Open "), std::string::npos);
    }
    // Every object is released when the manager goes.
    EXPECT_NE(folder.Log("MPHigh.so").find("Release\n"), std::string::npos);
    // The losing plug-in was never asked to open anything, yet its object must be released too.
    EXPECT_NE(folder.Log("MPLow.so").find("Release\n"), std::string::npos);
}

TEST(MoviePluginManager, OpenAnswersAndSecondPass)
{
    // The plug-in with confA is asked first. With answers 0x1001 and then 0x1002, the declined
    // answer does not replace the earlier one, so 0x1001 is returned; with 0x1001 and then 0x1000,
    // the later one is. In the first case A doesn't list the type and B has no reader, so only a
    // second pass that ignores types can reach A.
    struct Case
    {
        const char* name;
        const char* confA; // merit 20
        const char* confB; // merit 10
        int type;
        int expected;
    } const cases[] = {
        {"declines the type but opens the file", "types=0x123\nopen=0", "noreader=1", kMp4, 0},
        {"busy beats declined", "open=0x1001", "open=0x1002", kMp4, 0x1001},
        {"the last answer other than declined wins", "open=0x1001", "open=0x1000", kMp4, 0x1000},
        {"failure of the better plug-in, the other opens", "open=0x1001", "open=0", kMp4, 0},
        {"nobody takes it", "open=0x1002", "open=0x1002", kMp4, 0x1002},
        {"any type skips the type test", "types=0x1", "noreader=1", 0x01000000, 0},
        {"no readers at all", "noreader=1", "noreader=1", kMp4, 0x1002},
    };
    for (const Case& c : cases) {
        PluginFolder folder;
        folder.Add("MPA.so", kTestPlugin, std::string("merit=20\n") + c.confA);
        folder.Add("MPB.so", kTestPlugin, std::string("merit=10\n") + c.confB);
        _XpMoviePluginManager_Win manager(folder.Folder());
        // Starts as a non-null dummy, so the check below proves that a failed call sets the output
        // to null instead of leaving it alone.
        IMoviePropertyReader* reader = reinterpret_cast<IMoviePropertyReader*>(1);
        EXPECT_EQ(manager.GetPropertyReader(folder.Movie("m.mp4"), c.type, &reader), c.expected) << c.name;
        EXPECT_EQ(reader != nullptr, c.expected == 0) << c.name;
        if (reader)
            reader->Close();
    }
}

TEST(MoviePluginManager, FolderContents)
{
    // None of the entries may count as a plug-in: one library is passed over as a whole, one name
    // has a lower-case prefix, one file is plain text and one entry is a directory.
    PluginFolder folder;
    folder.Add("MPX.so", kNoMerit, "");
    folder.Add("mpLower.so", kTestPlugin, "");
    folder.Add("MPNotALibrary.so", kTestPlugin, "");
    // Truncating replaces the copied library with text but keeps its name and settings file, so
    // only loading it can reveal the problem.
    std::ofstream(folder.Path() / "MPNotALibrary.so", std::ios::trunc) << "text";
    fs::create_directory(folder.Path() / "MPDir.so");
    _XpMoviePluginManager_Win manager(folder.Folder());
    EXPECT_FALSE(manager.IsSupportedType(kMp4));
    EXPECT_FALSE(manager.IsAnalyzableType(kMp4));
    IMoviePropertyReader* reader = nullptr;
    EXPECT_EQ(manager.GetPropertyReader(folder.Movie("m.mp4"), kMp4, &reader), 0x1002);
    // A plug-in placed after the first query is not seen: the folder is read once.
    folder.Add("MPLate.so", kTestPlugin, "");
    EXPECT_FALSE(manager.IsSupportedType(kMp4));
    EXPECT_EQ(folder.Log("MPX.so"), "");
}

// Without plug-ins the type queries are false even for 0x01000000, and the getters give 0x1002,
// the same answer as when every plug-in declines.
TEST(MoviePluginManager, EmptyOrMissingFolder)
{
    for (const XpString& path : {XpString(L"/nonexistent-plugins"), PluginFolder().Folder()}) {
        _XpMoviePluginManager_Win manager(path);
        EXPECT_FALSE(manager.IsSupportedType(kMp4));
        EXPECT_FALSE(manager.IsAnalyzableType(0x01000000));
        IMoviePropertyReader* reader = nullptr;
        IMoviePlayer* player = nullptr;
        IMovieVMLibWrapper* wrapper = nullptr;
        EXPECT_EQ(manager.GetPropertyReader(XpString(L"/x.mp4"), kMp4, &reader), 0x1002);
        EXPECT_EQ(manager.GetPlayer(XpString(L"/x.mp4"), kMp4, 1, 2, 3, &player), 0x1002);
        EXPECT_EQ(manager.GetVMLibWrapper(XpString(L"/x.mp4"), kMp4, 1, &wrapper), 0x1002);
    }
}

TEST(MoviePluginManager, TypeQueries)
{
    PluginFolder folder;
    folder.Add("MPA.so", kNoAnalyzable, "merit=5\ntypes=0x20031100,0x20001200");
    folder.Add("MPB.so", kTestPlugin, "merit=3\ntypes=0x20001301\nanalyzable=0x20001200");
    // The answers are the union over both plug-ins: 0x20031100 comes from MPA and 0x20001301 from
    // MPB. 0x20001202 differs from a listed type only in its low digits and is still refused, so
    // types must match exactly.
    _XpMoviePluginManager_Win manager(folder.Folder());
    EXPECT_TRUE(manager.IsSupportedType(kMp4));
    EXPECT_TRUE(manager.IsSupportedType(0x20001301));
    EXPECT_FALSE(manager.IsSupportedType(0x20001202));
    // MPA supports this type but can't answer for analysis, and MPB doesn't list it as analyzable,
    // so support alone is not enough.
    EXPECT_FALSE(manager.IsAnalyzableType(kMp4));
    EXPECT_TRUE(manager.IsAnalyzableType(0x20001200));

    PluginFolder bare;
    bare.Add("MPA.so", kNoAnalyzable, "");
    _XpMoviePluginManager_Win noAnalyzer(bare.Folder());
    for (int type : {kMp4, 0x01000000, 0x20001200})
        EXPECT_FALSE(noAnalyzer.IsAnalyzableType(type)) << type;
}

TEST(MoviePluginManager, PlayersAndWrappers)
{
    PluginFolder folder;
    folder.Add("MPA.so", kNoAnalyzable, "merit=5\nopen=0\ntypes=0x20001200");
    folder.Add("MPB.so", kTestPlugin, "merit=3\nopen=0x1001\nanalyzable=0x20001200");
    _XpMoviePluginManager_Win manager(folder.Folder());
    const XpString movie = folder.Movie("m.avi");
    IMoviePlayer* player = nullptr;
    EXPECT_EQ(manager.GetPlayer(movie, 0x20001200, 7, 8, 9, &player), 0);
    // The three numbers must reach the plug-in unchanged and in the order given.
    EXPECT_NE(folder.Log("MPA.so").find(" 7 8 9"), std::string::npos);
    // Wrappers go only to plug-ins that analyse the type: MPA has no
    // IsAnalyzableType, so only MPB is asked in the first pass.
    IMovieVMLibWrapper* wrapper = nullptr;
    manager.CreateVMLibWrappers();
    // MPA would succeed with open=0 and has the higher merit, so getting MPB's 0x1001 shows that
    // MPA was not consulted.
    EXPECT_EQ(manager.FindVMLibWrapper(movie, 0x20001200, 4, &wrapper), 0x1001);
    EXPECT_EQ(wrapper, nullptr);
    // This call goes on to a pass without the analysis test, where MPA supplies the wrapper that
    // MPB refuses.
    EXPECT_EQ(manager.GetVMLibWrapper(movie, 0x20001200, 4, &wrapper), 0);
    EXPECT_NE(wrapper, nullptr);
}

TEST(MoviePluginManager, UntrustedPluginsAreNotLoaded)
{
    // Write permission for group or others, on either the plug-in or its folder, is enough to keep
    // it from loading. The last row, 01775, has only the group bit and is refused as well.
    const struct
    {
        mode_t folderMode;
        mode_t pluginMode;
        bool loaded;
    } cases[] = {
        {0755, 0644, true},
        {0755, 0666, false},
        {0777, 0644, false},
        // A shared sticky folder still lets others add plug-ins of their own.
        {01777, 0644, false},
        {01775, 0644, false},
    };
    for (const auto& c : cases) {
        PluginFolder folder;
        folder.Add("MPA.so", kTestPlugin, "");
        ::chmod((folder.Path() / "MPA.so").c_str(), c.pluginMode);
        ::chmod(folder.Path().c_str(), c.folderMode);
        // The manager is created after both modes are set, so it sees the final permissions. chmod
        // ignores the umask, so the bits are exactly those in the table.
        _XpMoviePluginManager_Win manager(folder.Folder());
        EXPECT_EQ(manager.IsSupportedType(kMp4), c.loaded)
            << std::oct << c.folderMode << " " << c.pluginMode;
    }
}

TEST(MoviePluginManager, LinksArePluginsOnlyWhenTheirOwnersAreTrusted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    // The library behind the link is the same in each row; just the folder mode and the owner of
    // the link vary. In the last row root owns the link, and the folder mode alone causes the
    // refusal.
    const struct
    {
        mode_t folderMode;
        uid_t linkOwner;
        bool loaded;
    } cases[] = {
        {0755, 0, true},
        {0755, 12345, false},
        // Planted by another user in a shared folder, pointing at a library
        // that is trusted where it lies.
        {01777, 12345, false},
        {01777, 0, false},
    };
    for (const auto& c : cases) {
        PluginFolder folder;
        folder.Add("MPReal.so", kTestPlugin, "");
        // The link gets a subfolder of its own, so the real library in the parent is not among the
        // entries the manager looks through.
        const fs::path plugins = folder.Path() / "plugins";
        fs::create_directory(plugins);
        // A relative target is resolved from the directory that holds the link, so "../MPReal.so"
        // leads to the copy in the parent folder.
        fs::create_symlink("../MPReal.so", plugins / "MPA.so");
        // lchown changes the link itself; chown would follow it and change the owner of the
        // library instead.
        ASSERT_EQ(::lchown((plugins / "MPA.so").c_str(), c.linkOwner, c.linkOwner), 0);
        ::chmod(plugins.c_str(), c.folderMode);
        _XpMoviePluginManager_Win manager(XpString(XpUtf8ToWide(plugins.string()).c_str()));
        EXPECT_EQ(manager.IsSupportedType(kMp4), c.loaded) << std::oct << c.folderMode << std::dec << " " << c.linkOwner;
    }
}

} // namespace
