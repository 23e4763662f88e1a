/*
 * Checks the system queries, the process-wide signal setup and the single-instance mutex. The
 * queries are compared with fixed version numbers or with each other, as the machine's real values
 * are not known beforehand. The mutex tests create a ScopedRuntimeDir first and depend on the
 * lifetimes of the objects, since a name is free again once its holders are destroyed.
 */
#include "platform/system/XpSystem.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "platform/support/ScopedRuntimeDir.h"

namespace {

TEST(XpSystem, VersionIsNT)
{
    int platform = 0, major = 0, minor = 0;
    EXPECT_EQ(GetOSVersion(&platform, &major, &minor), XP_OK);
    EXPECT_EQ(platform, 2);
    EXPECT_EQ(major, 6);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(GetOSVersion(&platform, nullptr, nullptr), XP_OK);
    EXPECT_TRUE(IsWindowsNT());
}

TEST(XpSystem, MachineFacts)
{
    const XpProcessMemoryStatus status = GetMemoryStatus();
    EXPECT_GT(status.totalPhysical, 0u);
    EXPECT_GT(status.availablePhysical, 0u);
    EXPECT_LE(status.availablePhysical, status.totalPhysical);
    EXPECT_EQ(GetTotalPhysicalMemory(), status.totalPhysical);
    EXPECT_GE(GetProcessorCount(), 1);
    // The two time() calls bracket GetTime64Now, so the check holds even if a second passes in
    // between.
    const int64_t before = ::time(nullptr);
    const int64_t now = GetTime64Now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, ::time(nullptr));
}

TEST(XpSystem, ProcessDefaultsIgnoreBrokenPipes)
{
    // An ignored SIGPIPE can be inherited from the parent process; starting from the default shows
    // that the call itself changed it.
    std::signal(SIGPIPE, SIG_DFL);
    ApplyProcessDefaults();
    struct sigaction current = {};
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(XpSystem, InstanceMutexNames)
{
    const struct
    {
        const wchar_t* path;
        bool global;
        int major;
        const wchar_t* name;
    } cases[] = {
        {L"D:\\Program Files\\App\\importer.exe", false, 6, L"d:/program files/app/importer.exe"},
        {L"D:\\PROGRAM FILES\\APP\\IMPORTER.EXE", false, 6, L"d:/program files/app/importer.exe"},
        {L"D:\\PROGRAM FILES\\APP\\IMPORTER.EXE", true, 6,
         L"Global\\d:/program files/app/importer.exe"},
        {L"D:\\App\\X.exe", true, 4, L"d:/app/x.exe"},
        {L"/opt/Lumaroo/Importer/LMRDCFImporter", false, 6,
         L"/opt/lumaroo/importer/lmrdcfimporter"},
        {L"/opt/\u00C9T\u00C9/A", false, 6, L"/opt/\u00C9t\u00C9/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpInstanceMutexName(c.path, c.global, c.major), XpString(c.name));
}

TEST(XpSystem, SecondInstanceIsNotFirst)
{
    ScopedRuntimeDir runtime;
    {
        SingleInstanceMutex first(false);
        EXPECT_TRUE(first.IsFirstInstance());
        SingleInstanceMutex second(false);
        EXPECT_FALSE(second.IsFirstInstance());
    }
    SingleInstanceMutex again(false);
    EXPECT_TRUE(again.IsFirstInstance());
}

TEST(XpSystem, InstanceWithoutUsableMutexStillRuns)
{
    ScopedRuntimeDir runtime;
    const std::string folder = runtime.Path() + "/lumaroo-objects";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The mode given to mkdir is cut by the umask; chmod makes it exactly 0755.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    SingleInstanceMutex first(false);
    EXPECT_TRUE(first.IsFirstInstance());
}

} // namespace
