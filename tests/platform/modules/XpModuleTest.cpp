#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/modules/XpModule.h"
#include "platform/text/XpUtf.h"

namespace {

namespace fs = std::filesystem;

XpString Wide(const fs::path& p)
{
    return XpString(XpUtf8ToWide(p.string()).c_str());
}

TEST(XpIsTrustedPath, OwnersAndWriteBits)
{
    char pattern[] = "/tmp/trust-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const fs::path sub = dir / "sub";
    fs::create_directory(sub);
    const fs::path file = dir / "MPA.so";
    const fs::path nested = sub / "MPA.so";
    std::ofstream(file) << "x";
    std::ofstream(nested) << "x";
    struct Case
    {
        mode_t dirMode;
        mode_t fileMode;
        bool inSub; // the file lies in a 0755 folder below the one of `dirMode`
        bool trusted;
    } const cases[] = {
        {0700, 0644, false, true},
        {0755, 0600, false, true},
        {0775, 0644, false, false},
        {0757, 0644, false, false},
        // Root-owned and sticky, like /tmp: others can put files beside ours.
        {01777, 0644, false, false},
        {01777, 0644, true, true},
        {0777, 0644, true, false},
        {0755, 0664, false, false},
        {0755, 0646, false, false},
    };
    for (const Case& c : cases) {
        const fs::path& target = c.inSub ? nested : file;
        ::chmod(dir.c_str(), c.dirMode);
        ::chmod(target.c_str(), c.fileMode);
        // A sticky folder may stand further up only when root owns it, and
        // the test's folder is the running user's.
        const bool trusted = c.trusted && ((c.dirMode & S_ISVTX) == 0 || ::geteuid() == 0);
        EXPECT_EQ(XpIsTrustedPath(Wide(target)), trusted)
            << std::oct << c.dirMode << " " << c.fileMode << (c.inSub ? " in sub" : "");
    }
    ::chmod(dir.c_str(), 0700);
    EXPECT_FALSE(XpIsTrustedPath(Wide(dir / "missing")));
    EXPECT_FALSE(XpIsTrustedPath(XpString()));
    // A shared sticky folder may stand above a trusted folder, never be one.
    EXPECT_TRUE(XpIsTrustedPath(Wide(dir)));
    EXPECT_FALSE(XpIsTrustedPath(XpString(L"/tmp")));
    fs::remove_all(dir);
}

// Another user, for links that someone else planted.
constexpr uid_t kOtherUser = 12345;

TEST(XpIsTrustedPath, LinksOnTheWayAsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    char pattern[] = "/tmp/trust-links-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    for (const char* folder : {"lib", "plain", "shared", "open"})
        fs::create_directory(dir / folder);
    std::ofstream(dir / "lib" / "MPA.so") << "x";
    ::chmod((dir / "lib").c_str(), 0755);
    ::chmod((dir / "plain").c_str(), 0755);
    ::chmod((dir / "shared").c_str(), 01777); // a plug-in folder anyone may write into
    ::chmod((dir / "open").c_str(), 0777);
    struct Link
    {
        const char* at;
        std::string target;
        uid_t owner;
    };
    std::vector<Link> links = {
        {"shared/MPPlanted.so", (dir / "lib" / "MPA.so").string(), kOtherUser},
        {"plain/MPRoot.so", "../lib/MPA.so", 0},
        {"plain/MPOther.so", "../lib/MPA.so", kOtherUser},
        {"shared/MPRoot.so", "../lib/MPA.so", 0},
        {"shared/libs", "../lib", 0},
        {"shared/others", "../lib", kOtherUser},
        {"plain/MPThroughOthers.so", "../shared/others/MPA.so", 0},
        {"open/libs", "../lib", 0},
        {"plain/loopA", "loopB", 0},
        {"plain/loopB", "loopA", 0},
        {"plain/MPDangling.so", "../lib/missing.so", 0},
    };
    // chain1 -> chain2 -> ... -> chain41 -> the library: 41 links from chain1.
    std::vector<std::string> chain;
    for (int i = 1; i <= 41; ++i)
        chain.push_back("plain/chain" + std::to_string(i));
    for (int i = 0; i < 41; ++i)
        links.push_back({chain[size_t(i)].c_str(), i < 40 ? "chain" + std::to_string(i + 2) : "../lib/MPA.so", 0});
    for (const Link& link : links) {
        fs::create_symlink(link.target, dir / link.at);
        ASSERT_EQ(::lchown((dir / link.at).c_str(), link.owner, link.owner), 0) << link.at;
    }
    const struct
    {
        const char* path;
        bool trusted;
    } cases[] = {
        {"lib/MPA.so", true},
        // Its target is trusted, but another user could have pointed it anywhere.
        {"shared/MPPlanted.so", false},
        {"plain/MPRoot.so", true},
        {"plain/MPOther.so", false},
        // Others may put files beside a name in a shared folder, link or not.
        {"shared/MPRoot.so", false},
        // A shared sticky folder further up: others cannot replace our link.
        {"shared/libs/MPA.so", true},
        {"shared/others/MPA.so", false},
        {"plain/MPThroughOthers.so", false},
        {"open/libs/MPA.so", false},
        {"lib/../plain/MPRoot.so", true},
        {"plain/loopA", false},
        {"plain/MPDangling.so", false},
        {"plain/chain2", true},
        {"plain/chain1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpIsTrustedPath(Wide(dir / c.path)), c.trusted) << c.path;
    fs::remove_all(dir);
}

TEST(XpModule, LoadFailsForNonLibrariesAndFindsNothing)
{
    char pattern[] = "/tmp/module-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    std::ofstream(dir / "MPText.so") << "not a library";
    fs::create_directory(dir / "MPDir.so");
    std::ofstream(dir / "Other.so") << "x";
    const XpModule module = XpModule::Load(Wide(dir / "MPText.so"));
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_EQ(module.GetSymbol("x"), nullptr);
    const std::vector<XpString> names = XpFindModuleFiles(Wide(dir), "MP*.so");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0] == L"MPText.so");
    // The folder of this test program, ready for a file name to be appended.
    const XpString folder = XpGetRunningProgramFolder();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_TRUE(folder == Wide(self.parent_path()) + L"/");
    fs::remove_all(dir);
}

// A bare name would be looked for along the loader's search path, while a
// trusted file of that name in the working folder passed the check.
TEST(XpModule, LoadRefusesANameWithoutAFolder)
{
    char pattern[] = "/tmp/module-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    std::ofstream(dir / "libc.so.6") << "not a library";
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    ASSERT_TRUE(XpIsTrustedPath(XpString(L"libc.so.6")));
    EXPECT_FALSE(XpModule::Load(XpString(L"libc.so.6")).IsLoaded());
    EXPECT_FALSE(XpModule::Load(XpString(L"./libc.so.6")).IsLoaded());
    fs::current_path(previous);
    fs::remove_all(dir);
}

TEST(XpModule, SystemLibrariesByFileNameOnly)
{
    struct Case
    {
        const char* name;
        bool loads;
    };
    const Case cases[] = {
        {"libc.so.6", true},
        {"libnothing-such.so.1", false},
        {"/lib/x86_64-linux-gnu/libc.so.6", false}, // a folder bypasses the search path
        {"./libc.so.6", false},
    };
    for (const Case& c : cases) {
        const XpModule module = XpModule::LoadSystemLibrary(c.name);
        EXPECT_EQ(module.IsLoaded(), c.loads) << c.name;
        EXPECT_EQ(module.GetSymbol("malloc") != nullptr, c.loads) << c.name;
    }
    EXPECT_FALSE(XpModule::LoadSystemLibrary(nullptr).IsLoaded());
}

} // namespace
