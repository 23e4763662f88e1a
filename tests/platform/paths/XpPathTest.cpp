/*
 * Checks path handling in two layers: text functions that are fed literal tables, and functions
 * that ask the file system about real files in a temporary folder. Most results pass through
 * Narrow, so that they compare and print as ordinary strings. The file tests share a fixture that
 * makes a fresh folder per test and removes it afterwards. The volume tests swap in a fake mount
 * table: folders are made first, mounts are added, and Commit must come before the first lookup.
 * Where links may be involved, realpath supplies the expected value.
 */
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/text/XpUtf.h"
#include "platform/volumes/XpMountTable.h"
#include "platform/support/FakeVolumes.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Goes through the conversion that file access uses, so a wrong conversion shows up here as well.
std::string Narrow(const XpString& s)
{
    return XpNativePath(s);
}

// Brings a realpath result into the form that GetVolumeRelativePath returns. The argument is taken
// by value, so the caller's string stays as it was.
std::string Backslashed(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Only a dot after the last separator counts: "/dir.x/file" has its dot in the folder and gives
// "". A leading dot starts an extension too, so ".cfg" is all extension, and a final dot gives "."
// rather than nothing.
TEST(XpPathText, GetExtensionTakesTheLastComponentsLastDot)
{
    const struct
    {
        const wchar_t* path;
        const char* expected;
    } cases[] = {
        {L"/dir.x/file", ""},
        {L"/a/b.tar.gz", ".gz"},
        {L"/a/.cfg", ".cfg"},
        {L"b", ""},
        {L"/a/b.", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(GetExtension(c.path)), c.expected) << Narrow(c.path);
}

// Two functions that differ on a trailing separator: for "/a/b/" GetFileName would still give "b",
// while GetLastComponent gives the empty text after the last slash.
TEST(XpPathText, GetFileNameDropsEveryTrailingSeparator)
{
    const struct
    {
        const wchar_t* path;
        const char* expected;
    } cases[] = {{L"/a/b//", "b"}, {L"/", ""}, {L"b", "b"}, {L"/a/b.txt", "b.txt"}, {L"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(GetFileName(c.path)), c.expected) << Narrow(c.path);
    EXPECT_EQ(Narrow(GetLastComponent(L"/a/b/")), "");
    EXPECT_EQ(Narrow(GetLastComponent(L"/a/b")), "b");
}

// Trailing separators go before the split, so "/a/" is the entry "a" in "/", not an empty name in
// "/a/". The folder part keeps its separator, which makes folder + base + extension the whole path
// again for a path without a trailing one. The root has a folder part and nothing else.
TEST(XpPathText, SplitPathGivesFolderBaseNameAndExtension)
{
    const struct
    {
        const wchar_t* path;
        const char *dir, *base, *ext;
    } cases[] = {
        {L"/a/b.txt", "/a/", "b", ".txt"},
        {L"/a/", "/", "a", ""},
        {L"b", "", "b", ""},
        {L"/", "/", "", ""},
        {L"/a.d/b", "/a.d/", "b", ""},
        {L"/a/b.tar.gz", "/a/", "b.tar", ".gz"},
    };
    for (const auto& c : cases) {
        XpString dir, base, ext;
        SplitPath(c.path, &dir, &base, &ext);
        EXPECT_EQ(Narrow(dir), c.dir) << Narrow(c.path);
        EXPECT_EQ(Narrow(base), c.base) << Narrow(c.path);
        EXPECT_EQ(Narrow(ext), c.ext) << Narrow(c.path);
        // The getters for a single part must agree with the split, or callers that mix them would
        // build different paths.
        EXPECT_EQ(GetDirectory(c.path), dir);
        EXPECT_EQ(GetBaseName(c.path), base);
    }
    // Each output is optional. There is nothing to compare here: the call only has to return with
    // all three left out.
    SplitPath(L"/a/b.txt", nullptr, nullptr, nullptr);
}

// A separator is added only where neither side brings one, and "/a" with "/b" does not become
// "/a//b". An empty folder adds none, since "/b" would turn a relative name into an absolute one.
// An empty name still leaves the folder with its separator.
TEST(XpPathText, JoinPathPutsOneSeparatorBetween)
{
    const struct
    {
        const wchar_t *folder, *name;
        const char* expected;
    } cases[] = {{L"/a", L"/b", "/a/b"}, {L"/a/", L"b", "/a/b"}, {L"", L"b", "b"}, {L"/a", L"", "/a/"}};
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(JoinPath(c.folder, c.name)), c.expected);
}

// Removal takes one separator per call, so "/a//" becomes "/a/" and not "/a". Adding does nothing
// when one is already there.
TEST(XpPathText, TrailingSeparatorsAreAddedAndRemovedOnce)
{
    XpString p = L"/a//";
    RemoveTrailingBackslash(p);
    EXPECT_EQ(Narrow(p), "/a/");
    AddTrailingBackslash(p);
    EXPECT_EQ(Narrow(p), "/a/");
    p = L"/a";
    AddTrailingBackslash(p);
    EXPECT_EQ(Narrow(p), "/a/");
}

// The result can be opened as a folder even when the text before the separator is empty: "/a"
// gives "/", and a bare name gives ".". Only the last separator is cut, so "dir//file" keeps one
// in "dir/".
TEST(XpPathText, NativeFolderIsWhatComesBeforeTheLastSeparator)
{
    const struct
    {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/a/b/c.reg", "/a/b"},
        {"/a", "/"},
        {"name", "."},
        {"dir//file", "dir/"},
        {"a/b/", "a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpNativeFolderOf(c.path), c.folder) << c.path;
}

// The result is a code, not an order: 0 when the first path lies below the second, 1 when the
// second lies below the first, 2 when both are the same, 3 when neither holds the other. Case
// counts, so "/A" and "/a/b" give 3, and a trailing separator does not.
TEST(XpPathText, ComparePathsIsOrdinal)
{
    const struct
    {
        const wchar_t *first, *second;
        int expected;
    } cases[] = {
        {L"/A", L"/a/b", 3},
        {L"/a", L"/a/b", 1},
        {L"/a/b", L"/a/", 0},
        {L"/a", L"/ab", 3},
        {L"/a/", L"/a", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComparePaths(c.first, c.second), c.expected) << Narrow(c.first) << " " << Narrow(c.second);
}

// A match must end at a component border: "/usrx" begins with "/usr" but is a sibling. An empty
// text on either side gives false, so an unset folder does not take in everything.
TEST(XpPathText, SameOrInsideIsOrdinalAndWholeComponents)
{
    const struct
    {
        const wchar_t *folder, *path;
        bool expected;
    } cases[] = {
        {L"/usr", L"/usr", true},
        {L"/usr", L"/usr/", true},
        {L"/usr/", L"/usr", true},
        {L"/usr", L"/usr/share/x", true},
        {L"/usr", L"/usrx", false},
        {L"/usr", L"/USR/share", false},
        {L"/usr/share", L"/usr", false},
        {L"/", L"/anything", true},
        {L"", L"/usr", false},
        {L"/usr", L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSameOrInsidePath(c.folder, c.path), c.expected) << Narrow(c.folder) << " " << Narrow(c.path);
}

// The native form that the run records and the walk's exclusion use: the
// empty folder holds nothing, the root holds everything.
TEST(XpPathText, NativeSameOrBelowIsOrdinalAndWholeComponents)
{
    // The path comes first here and the folder second, the reverse of IsSameOrInsidePath. Swapped
    // arguments would still compile.
    const struct
    {
        const char *path, *folder;
        bool expected;
    } cases[] = {
        {"/usr", "/usr", true},
        {"/usr/share/x", "/usr", true},
        {"/usrx", "/usr", false},
        {"/USR/share", "/usr", false},
        {"/usr", "/usr/share", false},
        {"/anything", "/", true},
        {"/", "/", true},
        {"/usr", "", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpNativeIsSameOrBelow(c.path, c.folder), c.expected) << c.path << " " << c.folder;
}

TEST(XpPathText, FileNamesAndSpaces)
{
    // Compared as one string, so the order of the characters is fixed too. Comma and semicolon are
    // refused although Linux allows them in names.
    EXPECT_EQ(Narrow(GetInvalidFileNameChars()), "\\/:,;*?\"<>|");
    EXPECT_FALSE(IsValidFileName(L"a,b"));
    EXPECT_FALSE(IsValidFileName(L"a;b"));
    EXPECT_TRUE(IsValidFileName(L"LMR_0001 (2).JPG"));
    EXPECT_EQ(Narrow(TrimLeadingSpaces(L" \t x y")), "x y");
}

// Runs of digits compare as numbers: 2 comes before 10, although the character '2' sorts after
// '1'. Letters compare without case, and a name that is the start of another comes first.
TEST(XpPathText, LogicalNamesCompareNumbersByValue)
{
    EXPECT_LT(CompareNamesLogical(L"IMG2.JPG", L"IMG10.JPG"), 0);
    EXPECT_GT(CompareNamesLogical(L"img10", L"IMG9"), 0);
    EXPECT_EQ(CompareNamesLogical(L"abc", L"ABC"), 0);
    EXPECT_LT(CompareNamesLogical(L"a", L"ab"), 0);
}

// A pattern ending in ".*" also accepts a name with no dot, so "name.*" takes "name" but not
// "names", and "*.*" takes "noext". A question mark needs exactly one character, and letters must
// match in case.
TEST(XpPathText, WildcardsHaveTheSystemsMeaning)
{
    const struct
    {
        const wchar_t *pattern, *name;
        bool expected;
    } cases[] = {
        {L"*", L"x", true},
        {L"LMR_*.JPG", L"LMR_0001.JPG", true},
        {L"LMR_*.JPG", L"LMR_0001.jpg", false},
        {L"a?c", L"abc", true},
        {L"a?c", L"ac", false},
        {L"name.*", L"name", true},
        {L"name.*", L"name.x", true},
        {L"name.*", L"names", false},
        {L"*.*", L"noext", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.expected) << Narrow(c.pattern) << " " << Narrow(c.name);
}

// Backslashes are special only in front of a quote. Three and a quote give one backslash and a
// literal quote; two and a quote give one backslash, and the quote ends the quoted part. In a\b
// the backslash stays. A pair of quotes with nothing between is one empty argument, not none.
TEST(XpPathText, CommandLinesSplitByTheRuntimeRules)
{
    const struct
    {
        const wchar_t* text;
        std::vector<std::string> args;
    } cases[] = {
        {L"/i \"/tmp/a b.xml\"", {"/i", "/tmp/a b.xml"}},
        {L"  a   b ", {"a", "b"}},
        {L"a\\\\\\\"b", {"a\\\"b"}},
        {L"\"a\\\\\" b", {"a\\", "b"}},
        {L"a\\b", {"a\\b"}},
        {L"\"\"", {""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const XpString& a : SplitCommandLine(c.text))
            got.push_back(Narrow(a));
        EXPECT_EQ(got, c.args) << Narrow(c.text);
    }
}

class XpPathFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this buffer, so it has to be an array and not a
        // pointer to a literal.
        char dir[] = "/tmp/lumaroo-path-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    // Write permission comes back first, because a test may leave something read-only that would
    // stop the removal.
    void TearDown() override { std::system(("chmod -R u+w '" + m_dir + "'; rm -rf '" + m_dir + "'").c_str()); }
    // Plain joining without any clean-up, so a test can pass wildcards or a trailing slash through
    // to the function under test.
    XpString P(const std::string& rel) const { return XpPathFromNative(m_dir + "/" + rel); }
    void Touch(const std::string& rel) const { std::ofstream(m_dir + "/" + rel) << "x"; }
    std::string m_dir;
};

TEST_F(XpPathFiles, ExistenceTestsAndWildcards)
{
    Touch("LMR_0001.JPG");
    Touch("LMR_0001.THM");
    ASSERT_EQ(::mkdir((m_dir + "/DCIM").c_str(), 0755), 0);
    // Starts as the opposite of the expected answer, so the check below proves that PathExists
    // wrote it.
    bool isDir = true;
    EXPECT_TRUE(PathExists(P("LMR_0001.JPG"), &isDir));
    EXPECT_FALSE(isDir);
    EXPECT_TRUE(PathExists(P("DC*"), &isDir));
    EXPECT_TRUE(isDir);
    EXPECT_FALSE(PathExists(P("img*"), nullptr));
    EXPECT_TRUE(FileExists(P("LMR_0001.JPG")));
    EXPECT_FALSE(FileExists(P("DCIM")));
    EXPECT_TRUE(IsDirectory(P("DCIM")));
    // No file has the extension XYZ. The base name decides, and two files share it.
    EXPECT_TRUE(HasFileWithAnyExtension(P("LMR_0001.XYZ")));
    EXPECT_FALSE(HasFileWithAnyExtension(P("LMR_0002.JPG")));
}

// Several paths below one root answer each as alone: a folder found
// missing for one path spares the look only for paths through it.
TEST_F(XpPathFiles, PlainFilesBelowOneRootAnswerEachAsAlone)
{
    ASSERT_EQ(::mkdir((m_dir + "/A").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m_dir + "/A/B").c_str(), 0755), 0);
    Touch("A/B/file");
    Touch("A/top");
    ASSERT_EQ(::symlink((m_dir + "/A/top").c_str(), (m_dir + "/A/link").c_str()), 0);
    // "A/B/none" stands before "A/B/file" so that a missing file does not make its folder count as
    // missing, while both Z paths share a folder that is. A link to a file, a folder, a path that
    // climbs with ".." and the empty path are not plain files below the root, even where the
    // system could open them.
    const std::vector<XpString> relatives = {L"A/B/none", L"A/B/file", L"Z/file", L"Z/other", L"A/top",
                                             L"A/link", L"A/B", L"../A/top", L""};
    const std::vector<bool> expected = {false, true, false, false, true, false, false, false, false};
    const std::vector<bool> together = ArePlainFilesBelow(XpPathFromNative(m_dir), relatives);
    ASSERT_EQ(together.size(), relatives.size());
    // One finder asked once per path, as a folder's objects ask it.
    XpPlainFileFinder finder(XpPathFromNative(m_dir));
    for (size_t i = 0; i < relatives.size(); ++i) {
        SCOPED_TRACE(XpWideToUtf8(relatives[i].View()));
        EXPECT_EQ(together[i], expected[i]);
        EXPECT_EQ(IsPlainFileBelow(XpPathFromNative(m_dir), relatives[i]), expected[i]);
        EXPECT_EQ(finder.Find({relatives[i]}).front(), expected[i]);
    }
    // A missing root still gives one answer per path, so callers can index the result by their own
    // list.
    EXPECT_EQ(ArePlainFilesBelow(P("missing"), relatives), std::vector<bool>(relatives.size(), false));
}

TEST_F(XpPathFiles, HiddenIsADotAndReadOnlyIsNoWriteBit)
{
    Touch(".hidden");
    Touch("plain");
    EXPECT_TRUE(IsHiddenFile(P(".hidden")));
    EXPECT_FALSE(IsHiddenFile(P("plain")));
    // The dot alone is not enough: a name that does not exist is not hidden.
    EXPECT_FALSE(IsHiddenFile(P(".missing")));
    EXPECT_EQ(SetHiddenFile(P("plain"), true), XP_OK);
    EXPECT_EQ(SetHiddenFile(P("missing"), true), XP_E_NOT_FOUND);

    EXPECT_FALSE(IsReadOnlyFile(P("plain")));
    ASSERT_EQ(SetReadOnlyFile(P("plain"), true), XP_OK);
    // Must hold for root as well, who may write regardless of the mode, so the answer has to come
    // from the permission bits and not from an access test.
    EXPECT_TRUE(IsReadOnlyFile(P("plain")));
    ASSERT_EQ(SetReadOnlyFile(P("plain"), false), XP_OK);
    EXPECT_FALSE(IsReadOnlyFile(P("plain")));
    EXPECT_EQ(SetReadOnlyFile(P("missing"), true), XP_E_NOT_FOUND);
}

TEST_F(XpPathFiles, AccessRightsBelongToTheOwnerAndRoot)
{
    ASSERT_EQ(::mkdir((m_dir + "/mine").c_str(), 0755), 0);
    EXPECT_TRUE(MayChangeAccessRights(P("mine")));
    EXPECT_FALSE(MayChangeAccessRights(P("missing")));
    // The root folder belongs to root, so the answer depends on who runs the test.
    EXPECT_EQ(MayChangeAccessRights(L"/"), ::geteuid() == 0);
    // Only root can take on another user's identity, which the rest needs.
    if (::geteuid() != 0)
        return;
    // Root owns both folders; another user may change neither.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The identity change happens in a child because it cannot be undone, and the fixture's
    // clean-up still needs root. The child reports by its exit status, and _exit keeps it from
    // running the test program's own exit handlers.
    if (child == 0) {
        // The group has to change first: once the user is no longer root, setresgid would be
        // refused.
        const bool refused = ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 &&
                             !MayChangeAccessRights(P("mine")) && !MayChangeAccessRights(L"/");
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(XpPathFiles, ResolvedPathsExistOrAreEmpty)
{
    ASSERT_EQ(::mkdir((m_dir + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((m_dir + "/real").c_str(), (m_dir + "/link").c_str()), 0);
    char real[PATH_MAX];
    // The expected value is resolved too, since the temporary folder may itself be reached through
    // a link.
    ASSERT_NE(::realpath((m_dir + "/real").c_str(), real), nullptr);
    EXPECT_EQ(Narrow(ResolveExistingPath(P("link"))), real);
    EXPECT_EQ(Narrow(ResolveExistingPath(P("link/"))), real);
    EXPECT_EQ(Narrow(ResolveExistingPath(P("missing"))), "");
}

// The kernel's name of an opened path against realpath's walk.
TEST_F(XpPathFiles, RealPathAgreesWithRealpath)
{
    ASSERT_EQ(::mkdir((m_dir + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m_dir + "/real/sub").c_str(), 0755), 0);
    Touch("real/sub/file");
    ASSERT_EQ(::symlink("real/sub", (m_dir + "/relative-link").c_str()), 0);
    ASSERT_EQ(::symlink((m_dir + "/real/sub/file").c_str(), (m_dir + "/file-link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (m_dir + "/dangling").c_str()), 0);
    // Covers relative and absolute links, doubled slashes and dot components. Three paths fail in
    // different ways: a link to nothing, a component below a regular file, and a missing folder.
    // For these realpath returns null and the expected result is empty.
    const std::string cases[] = {
        m_dir + "/real",
        m_dir + "/real/sub/../sub/./file",
        m_dir + "//relative-link/file",
        m_dir + "/file-link",
        m_dir + "/dangling",
        m_dir + "/real/sub/file/below",
        m_dir + "/missing/deeper",
        "/",
        m_dir + "/relative-link/",
    };
    for (const std::string& path : cases) {
        char real[PATH_MAX];
        const char* expected = ::realpath(path.c_str(), real);
        EXPECT_EQ(XpRealPathNative(path), expected ? std::string(expected) : std::string()) << path;
    }
    EXPECT_EQ(XpRealPathNative(""), "");
}

TEST_F(XpPathFiles, RemoveEmptyDirectoryRefusesAFullOne)
{
    // One folder goes through three states in order: full, empty and gone, each with its own
    // result code.
    ASSERT_EQ(::mkdir((m_dir + "/d").c_str(), 0755), 0);
    Touch("d/f");
    EXPECT_EQ(RemoveEmptyDirectory(P("d")), XP_E_DIR_NOT_EMPTY);
    ASSERT_EQ(::unlink((m_dir + "/d/f").c_str()), 0);
    EXPECT_EQ(RemoveEmptyDirectory(P("d")), XP_OK);
    EXPECT_EQ(RemoveEmptyDirectory(P("d")), XP_E_NOT_FOUND);
}

TEST_F(XpPathFiles, RunProgramWaitsInTheProgramsFolderWithoutOurDescriptors)
{
    // A descriptor without close-on-exec must still not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    const std::string script = m_dir + "/probe.sh";
    // The script writes its working folder to the first argument and exits with the second. If it
    // can see the descriptor it exits with 9 instead, so one exit code tells both whether the
    // arguments arrived and whether the descriptor leaked.
    std::ofstream(script) << "#!/bin/sh\npwd > \"$1\"\n[ -e /proc/self/fd/" << leaked << " ] && exit 9\nexit $2\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    uint32_t code = 0;
    // The quotes keep "out dir.txt" together. Split at the space, the second argument would no
    // longer be 7.
    const std::string args = "\"" + m_dir + "/out dir.txt\" 7";
    // The descriptor must stay open until this returns, or the script would have nothing to find.
    ASSERT_EQ(RunProgram(XpPathFromNative(script), XpPathFromNative(args), &code, nullptr), XP_OK);
    ::close(leaked);
    EXPECT_EQ(code, 7u);
    std::string pwd;
    std::getline(std::ifstream(m_dir + "/out dir.txt"), pwd);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(m_dir.c_str(), real), nullptr);
    EXPECT_EQ(pwd, real);
}

TEST_F(XpPathFiles, RunProgramRefusesLongCommandsAndMissingPrograms)
{
    // 300 characters of program and 200 of arguments. The program does not exist either, yet the
    // result is the invalid-argument code, so the length is checked before anything is started.
    const XpString program = XpPathFromNative("/" + std::string(299, 'p'));
    const XpString args = XpPathFromNative(std::string(200, 'a'));
    EXPECT_EQ(RunProgram(program, args, nullptr, nullptr), XP_E_INVALID_ARG);
    EXPECT_EQ(RunProgram(P("missing"), L"", nullptr, nullptr), XP_E_FAIL);
    EXPECT_EQ(RunProgram(L"no-such-program-here", L"", nullptr, nullptr), XP_E_FAIL);
}

TEST_F(XpPathFiles, RunProgramHandsOutAHandle)
{
    int handle = -1;
    ASSERT_EQ(RunProgram(L"/bin/true", L"", nullptr, &handle), XP_OK);
    ASSERT_GE(handle, 0);
    siginfo_t info{};
    // The handle is a descriptor that stands for the child. The caller waits on it to collect the
    // child and then closes it.
    EXPECT_EQ(::waitid(static_cast<idtype_t>(3), static_cast<id_t>(handle), &info, WEXITED), 0);
    ::close(handle);
    EXPECT_EQ(RunProgram(L"/bin/true", L"", nullptr, nullptr), XP_OK);
}

// Both "/" and the card's folder are prefixes of the path, and the longer one wins. Missing parts
// at the end do not matter, so a file yet to be written already has its volume. "my cardX" shares
// the letters but not the component and falls back to "/". The space in the name must survive the
// mount table.
TEST(XpVolumeRoot, LongestMountPointOfTheResolvedPath)
{
    FakeVolumes machine;
    const std::string card = machine.MakeFolder("media/my card");
    machine.MakeFolder("media/my card/DCIM");
    machine.AddMount("/", "ext4", "/dev/sda1");
    machine.AddMount(card, "vfat", "/dev/sdz1");
    machine.Commit();
    char real[PATH_MAX];
    ASSERT_NE(::realpath(card.c_str(), real), nullptr);
    const std::string root = std::string(real) + "/";
    EXPECT_EQ(VolumeRootOfNative(card + "/DCIM"), root);
    EXPECT_EQ(VolumeRootOfNative(card + "/DCIM/missing/deeper.jpg"), root);
    EXPECT_EQ(VolumeRootOfNative(card), root);
    EXPECT_EQ(VolumeRootOfNative(machine.Dir() + "/media/my cardX"), "/");
    EXPECT_EQ(Narrow(GetPathRoot(XpPathFromNative(card + "/DCIM"))), root);
    EXPECT_EQ(Narrow(GetPathRoot(L"relative/path")), "");
}

// The table is read once and again only after it changed.
TEST(XpVolumeRoot, ChangedTableIsReadAgain)
{
    FakeVolumes machine;
    const std::string card = machine.MakeFolder("media/CARD");
    machine.MakeFolder("media/CARD/DCIM");
    machine.AddMount("/", "ext4", "/dev/sda1");
    machine.Commit();
    char real[PATH_MAX];
    ASSERT_NE(::realpath(card.c_str(), real), nullptr);
    // Before the card is mounted its folder is an ordinary one on the root file system. This
    // lookup also makes sure that a table has been read before it changes.
    EXPECT_EQ(VolumeRootOfNative(card + "/DCIM"), "/");
    // With no change in between, both calls must give the same table.
    EXPECT_EQ(XpCurrentMountTable(), XpCurrentMountTable());
    machine.AddMount(card, "vfat", "/dev/sdz1");
    machine.Commit();
    EXPECT_EQ(VolumeRootOfNative(card + "/DCIM"), std::string(real) + "/");
    EXPECT_EQ(Narrow(GetVolumeRelativePath(XpPathFromNative(card + "/DCIM"))), "DCIM");
}

TEST(XpVolumeRoot, VolumeRelativePathHasBackslashesAndNoMountPoint)
{
    FakeVolumes machine;
    const std::string card = machine.MakeFolder("media/CARD1");
    machine.MakeFolder("media/CARD1/DCIM/100ABCDE");
    const std::string link = machine.Dir() + "/card-link";
    ASSERT_EQ(::symlink(card.c_str(), link.c_str()), 0);
    machine.AddMount("/", "ext4", "/dev/sda1");
    machine.AddMount(card, "vfat", "/dev/sdz1");
    machine.Commit();
    const struct
    {
        std::string path;
        const char* expected;
    } cases[] = {
        {card + "/DCIM/100ABCDE/ABCD0001.JPG", "DCIM\\100ABCDE\\ABCD0001.JPG"},
        {link + "/DCIM/100ABCDE/ABCD0001.JPG", "DCIM\\100ABCDE\\ABCD0001.JPG"},
        {card + "//DCIM/./100ABCDE/../100ABCDE/ABCD0001.JPG", "DCIM\\100ABCDE\\ABCD0001.JPG"},
        {card + "/MISC", "MISC"},
        {card, ""},
        {card + "/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(GetVolumeRelativePath(XpPathFromNative(c.path))), c.expected) << c.path;
    // Outside the card the root file system holds the path.
    const std::string outside = machine.Dir() + "/media/other.jpg";
    char real[PATH_MAX];
    ASSERT_NE(::realpath(machine.Dir().c_str(), real), nullptr);
    // The file does not exist, which is no obstacle. Its volume is "/", so just the leading slash
    // goes, hence real + 1.
    EXPECT_EQ(Narrow(GetVolumeRelativePath(XpPathFromNative(outside))),
              Backslashed(std::string(real + 1) + "/media/other.jpg"));
}

// Only the mount point itself counts, with or without a trailing slash. A missing path below the
// card is on that volume but is not its root, and empty or relative text is no root at all.
TEST(XpVolumeRoot, EveryMountPointIsAVolumeRoot)
{
    FakeVolumes machine;
    const std::string made = machine.MakeFolder("media/CARD");
    machine.MakeFolder("media/CARD/DCIM");
    char real[PATH_MAX];
    ASSERT_NE(::realpath(made.c_str(), real), nullptr);
    const std::string card = real;
    machine.AddMount("/", "ext4", "/dev/sda1");
    machine.AddMount(card, "vfat", "/dev/sdz1");
    machine.Commit();
    const struct
    {
        std::string path;
        bool root;
    } cases[] = {
        {"/", true},
        {"//", true},
        {card, true},
        {card + "/", true},
        {card + "/DCIM", false},
        {card + "/missing", false},
        {machine.Dir(), false},
        {"", false},
        {"relative", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathIsVolumeRoot(XpPathFromNative(c.path)), c.root) << c.path;
}

} // namespace
