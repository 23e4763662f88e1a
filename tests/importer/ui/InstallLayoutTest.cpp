// `cmake --install` of this build into a prefix of the test's own gives the
// suite layout, and the installed program runs from it.
#include "importer/support/ImporterProcess.h"
#include "importer/support/NamedObjectHolder.h"
#include "importer/support/ScopedUserFolders.h"
#include "media/support/CardBuilder.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/ScopedRuntimeDir.h"
#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(InstallLayout, InstalledSuiteRunsFromItsPrefix)
{
    FakeVolumes machine;
    const std::string prefix = machine.MakeFolder("prefix");
    const std::string logFile = machine.Dir() + "/install.log";
    ASSERT_EQ(0, std::system(("cmake --install " + Quoted(LUMAROO_BUILD_DIR) + " --prefix " + Quoted(prefix) +
                              " > " + Quoted(logFile) + " 2>&1")
                                 .c_str()))
        << ReadText(logFile);

    for (const char* part : {"Importer/LMRDCFImporter", "Importer/LMRMPThumb", "Importer/libParseMP4.so",
                             "Importer/version.txt", "Importer/lang", "Importer/res", "Shared2/MPFFmpeg.so", "etc/machine.reg",
                             "lib/tmpfiles.d/lumaroo.conf", "share/applications/lumaroo-dcf-importer.desktop"})
        EXPECT_TRUE(fs::exists(prefix + "/" + part)) << part;
    EXPECT_FALSE(fs::exists(prefix + "/Shared2/MPTest.so"));
    EXPECT_NE(std::string::npos, ReadText(prefix + "/etc/machine.reg").find("\"InstalledLocation\"=\"" + prefix + "\""));
    EXPECT_NE(std::string::npos, ReadText(prefix + "/share/applications/lumaroo-dcf-importer.desktop")
                                     .find("Exec=\"" + prefix + "/Importer/LMRDCFImporter\" %f"));

    // The installed program rates a described card, with no registry folder
    // of a test's: it reads the prefix's own machine hive.  Other importers
    // of the machine and of parallel tests stay out of sight.
    if (!EnterPrivateObjectNamespace())
        GTEST_SKIP() << "no private mount namespace on this machine";
    ScopedRuntimeDir runtime;
    ScopedUserFolders user;
    CardBuilder card;
    card.Folder("DCIM/100LUMAR");
    ASSERT_TRUE(card.Jpeg("DCIM/100LUMAR/LMR_0001.JPG", "2026:05:01 10:11:12"));
    machine.AddMount(card.Dir(), "vfat", "/dev/sdz1", "rw,lumaroo.serial=1A2B3C4D", 8, 241);
    machine.Commit();
    const ImporterRun rating{{"-score", card.Dir()}, {{"QT_QPA_PLATFORM", "offscreen"}}};
    ::unsetenv("LUMAROO_REGISTRY_DIR");
    XpEnvironment::RefreshForTests();
    EXPECT_EQ(50, RunImporterAt(prefix + "/Importer/LMRDCFImporter", rating));
}

} // namespace
