/*
 * Checks that XpReplaceFileContents swaps in new contents, keeps the mode of a file it replaces,
 * gives new files the mode the umask asks for, and cleans up after itself on success and failure.
 * Each test gets a fresh folder, so counting its entries is enough to reveal a leftover temporary
 * file.
 */
#include "platform/files/XpAtomicFile.h"
#include "platform/system/XpSystem.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class XpAtomicFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/atomicXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int EntryCount() const
    {
        int n = 0;
        DIR* d = ::opendir(m_dir.c_str());
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // Adds 1 for each name but the two dot entries, so a hidden temporary file is counted
            // too.
            n += name != "." && name != "..";
        }
        ::closedir(d);
        return n;
    }

    std::string m_dir;
};

TEST_F(XpAtomicFileTest, ReplacesContentsAndKeepsMode)
{
    const std::string path = m_dir + "/history.xml";
    ASSERT_EQ(XpReplaceFileContents(path, "old", 3), XP_OK);
    // A mode that a new file would not get under the usual umask of 022 (0644), so finding it
    // later proves it was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(XpReplaceFileContents(path, "newer", 5), XP_OK);
    EXPECT_EQ(ReadAll(path), "newer");
    struct stat st
    {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(EntryCount(), 1); // no temporary file left behind
}

TEST_F(XpAtomicFileTest, FailureLeavesTheOldFileAndNoTemporary)
{
    const std::string path = m_dir + "/list.xml";
    ASSERT_EQ(XpReplaceFileContents(path, "keep", 4), XP_OK);
    // A folder in the way of the rename makes the replacement fail late.
    const std::string blocked = m_dir + "/sub";
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((blocked + "/x").c_str(), 0755), 0);
    EXPECT_NE(XpReplaceFileContents(blocked, "data", 4), XP_OK);
    EXPECT_EQ(ReadAll(path), "keep");
    // list.xml and sub; the folder x lies inside sub and is not counted.
    EXPECT_EQ(EntryCount(), 2);
    EXPECT_EQ(XpReplaceFileContents(m_dir + "/missing/file", "x", 1), XP_E_PATH_NOT_FOUND);
    EXPECT_EQ(XpReplaceFileContents("", "x", 1), XP_E_INVALID_ARG);
}

TEST_F(XpAtomicFileTest, NewFilesFollowTheUmaskWhichStaysAsItWas)
{
    // umask can be read only by setting it. It belongs to the whole process, so the old value is
    // put back at the end.
    const mode_t saved = ::umask(022);
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(077), mode_t(002), mode_t(0)}) {
        ::umask(mask);
        EXPECT_EQ(XpProcessUmask(), mask);
        // The mask is printed in decimal (022 gives "new-18"). Each name must be new, since
        // replacing an existing file would keep its old mode.
        const std::string path = m_dir + "/new-" + std::to_string(mask);
        ASSERT_EQ(XpReplaceFileContents(path, "x", 1), XP_OK);
        struct stat st
        {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // For example, mask 027 turns 0666 into 0640, and 077 turns it into 0600.
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << std::oct << mask;
        // Setting the same mask again returns the one in force, which shows that neither call
        // above changed it.
        EXPECT_EQ(::umask(mask), mask);
    }
    ::umask(saved);
}

} // namespace
