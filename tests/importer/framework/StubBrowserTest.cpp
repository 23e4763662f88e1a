// The stub browser that tests of the browser start rely on.
#include "importer/support/StubBrowser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths/XpPath.h"

// Runs the stub browser twice, with a quoted argument and with none, and compares the starts it
// recorded, then checks what is left once the stub is out of scope.
TEST(StubBrowser, RecordsItsArgumentsAndWorkingFolder)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "lmr-suite-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then names the new folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string browserDir = pattern + "/Browser";
    {
        ScopedStubBrowser browser(browserDir);
        // Starts nonzero, so the zero expected below must come from the run.
        uint32_t exitCode = 99;
        ASSERT_EQ(RunProgram(XpPathFromNative(browser.ProgramPath()), XpString(L"/i \"/tmp/a b\ttab.xml\""), &exitCode,
                             nullptr),
                  XP_OK);
        EXPECT_EQ(exitCode, 0u);
        ASSERT_EQ(RunProgram(XpPathFromNative(browser.ProgramPath()), XpString(L""), &exitCode, nullptr), XP_OK);

        const std::vector<StubBrowserStart> starts = browser.Starts();
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[0].workingFolder, browserDir);
        EXPECT_EQ(starts[0].argv, (std::vector<std::string>{browser.ProgramPath(), "/i", "/tmp/a b\ttab.xml"}));
        EXPECT_EQ(starts[1].argv, std::vector<std::string>{browser.ProgramPath()});
    }
    // Must precede remove_all, which would delete the entry whether or not the stub's destructor
    // had.
    EXPECT_FALSE(fs::exists(browserDir + "/LMRBrowser"));
    fs::remove_all(pattern);
}
