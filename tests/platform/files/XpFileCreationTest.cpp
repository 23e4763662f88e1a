/*
 * Checks how folders and new files are created and flushed, and which result code tells each kind
 * of refusal apart: a taken name, a missing parent, a file standing where a folder is needed, or
 * no permission. Most tests call XpFileOperation directly on paths below the fixture's folder. Two
 * need more: one races threads for a single name, and one forks a child that gives up root and
 * reports through its exit code.
 */
#include "FilesTestFolder.h"
#include "platform/files/XpFileOperation.h"

#include <algorithm>
#include <grp.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using XpFileCreation = FilesTestFolder;

TEST_F(XpFileCreation, CreateDirectoryTreeMakesEveryMissingLevel)
{
    EXPECT_EQ(XpFileOperation::CreateDirectoryTree(P("A/B/C")), XP_OK);
    EXPECT_TRUE(IsDirectory(P("A/B/C")));
    EXPECT_EQ(XpFileOperation::CreateDirectoryTree(P("A/B/C")), XP_E_EXISTS);
    // A trailing separator makes the last level in the walk, so the last call finds it.
    EXPECT_EQ(XpFileOperation::CreateDirectoryTree(P("A/D/")), XP_E_EXISTS);
    EXPECT_TRUE(IsDirectory(P("A/D")));
    EXPECT_EQ(XpFileOperation::CreateDirectoryTree(L"relative/path"), XP_E_INVALID_PATH);
    EXPECT_EQ(XpFileOperation::CreateDirectoryTree(L""), XP_E_INVALID_PATH);
    Write("file", "x");
    EXPECT_EQ(XpFileOperation::CreateDirectoryTree(P("file/sub/deeper")), XP_E_PATH_NOT_FOUND);
}

TEST_F(XpFileCreation, MakeDirectoryCodes)
{
    Write("file", "x");
    // The rows run in order and share the folder: the first creates "new", which the second then
    // finds taken.
    const struct
    {
        const char* rel;
        XpResult expected;
    } cases[] = {
        {"new", XP_OK},
        {"new", XP_E_EXISTS},
        {"missing/new", XP_E_PATH_NOT_FOUND},
        {"file/new", XP_E_PATH_NOT_FOUND},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpFileOperation::MakeDirectory(P(c.rel)), c.expected) << c.rel;
}

TEST_F(XpFileCreation, FindCharFrom)
{
    // The separators stand at 0 and 2. A search includes its start index, and starting at 4, the
    // length of the text, finds nothing rather than failing.
    const XpString path = L"/a/b";
    EXPECT_EQ(XpFileOperation::FindCharFrom(0, path, L'/'), 0);
    EXPECT_EQ(XpFileOperation::FindCharFrom(1, path, L'/'), 2);
    EXPECT_EQ(XpFileOperation::FindCharFrom(3, path, L'/'), -1);
    EXPECT_EQ(XpFileOperation::FindCharFrom(4, path, L'/'), -1);
}

TEST_F(XpFileCreation, CreateNewFileIsExclusive)
{
    Write("there", "keep");
    EXPECT_EQ(XpFileOperation::CreateNewFile(P("there")), XP_E_EXISTS);
    EXPECT_EQ(Read("there"), "keep");
    EXPECT_EQ(XpFileOperation::CreateNewFile(P("missing/x")), XP_E_FILE);

    // Many threads on one name: exactly one wins.
    std::vector<XpResult> results(16, XP_E_FAIL);
    std::vector<std::thread> threads;
    // Each thread writes its own element, so no lock is needed; i is captured by value because the
    // loop goes on changing it. The initial XP_E_FAIL matches neither count below.
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = XpFileOperation::CreateNewFile(P("race")); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), XP_OK), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), XP_E_EXISTS), 15);
}

// Root ignores permission bits, so the refusals are tried as another user.
TEST_F(XpFileCreation, RefusedFoldersAnswerAccessDenied)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    MakeDir("locked");
    ASSERT_EQ(::chmod(N("locked").c_str(), 0555), 0);
    // The other user must be able to pass through the test folder, or the refusals would come from
    // there instead of from "locked".
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    // The change of user happens in a child, since the test process could not get root back
    // afterwards.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The groups go first and the user id last: once root is given up, the groups can no
        // longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            _exit(77);
        int failures = 0;
        failures += XpFileOperation::CreateNewFile(P("locked/x")) != XP_E_ACCESS_DENIED;
        failures += XpFileOperation::MakeDirectory(P("locked/d")) != XP_E_ACCESS_DENIED;
        failures += XpFileOperation::CreateDirectoryTree(P("locked/d/e")) != XP_E_ACCESS_DENIED;
        failures += XpFileOperation::IsDirectoryWritable(P("locked"));
        // The exit code is the number of failed checks, 0 to 4, which cannot collide with 77.
        // Leaving through _exit skips the exit handlers, so the child does not finish the test
        // program's work a second time.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot change user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(XpFileCreation, FlushDirectoryTakesFoldersOnly)
{
    ASSERT_EQ(XpFileOperation::CreateDirectoryTree(P("A/B")), XP_OK);
    Write("A/B/file", "x");
    EXPECT_EQ(XpFileOperation::FlushDirectory(P("A/B")), XP_OK);
    EXPECT_EQ(XpFileOperation::FlushDirectory(P("A/B/")), XP_OK);
    EXPECT_EQ(XpFileOperation::FlushDirectory(P("A/missing")), XP_E_NOT_FOUND);
    // The code separates a missing last level from a missing level above it.
    EXPECT_EQ(XpFileOperation::FlushDirectory(P("A/missing/deeper")), XP_E_PATH_NOT_FOUND);
    EXPECT_NE(XpFileOperation::FlushDirectory(P("A/B/file")), XP_OK);
}

} // namespace
