#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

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
        EXPECT_EQ(XpIsTrustedPath(Wide(target)), c.trusted)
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
