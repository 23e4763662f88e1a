/*
 * Tests three helpers around file descriptors: a reader for small regular files with an upper
 * bound, a writer that sends text to a pipe only when someone has it open for reading, and an
 * owner that closes its descriptor. The file tests work in a fresh folder under /tmp that is
 * removed afterwards. They pair good input with paths that are missing, of the wrong kind or too
 * long, and check that a refusal leaves no stale text and creates no file.
 */
#include "platform/files/XpScopedFd.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class XpReadSmallFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/smallfileXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = m_dir + "/" + name;
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string m_dir;
};

TEST_F(XpReadSmallFileTest, ReadsWholeFilesUpToTheBound)
{
    const std::string big(10000, 'x');
    // The bound is inclusive: 16 bytes pass with a bound of 16, and 17 fail.
    const struct
    {
        std::string bytes;
        size_t maxBytes;
        XpResult result;
    } cases[] = {
        {"", 16, XP_OK},
        {"0\n", 16, XP_OK},
        {std::string(16, 'a'), 16, XP_OK},
        {std::string(17, 'a'), 16, XP_E_FILE_INVALID},
        {big, big.size(), XP_OK}, // longer than one read
        {big, big.size() - 1, XP_E_FILE_INVALID},
    };
    for (const auto& c : cases) {
        const std::string path = Write("file", c.bytes);
        // Old content must not survive: a failed read leaves the string empty, not stale and not
        // cut off at the bound.
        std::string text = "stale";
        EXPECT_EQ(XpReadSmallFile(path, c.maxBytes, &text), c.result) << c.bytes.size() << " " << c.maxBytes;
        EXPECT_EQ(text, c.result == XP_OK ? c.bytes : std::string());
    }
}

TEST_F(XpReadSmallFileTest, RefusesWhatIsNoRegularFile)
{
    std::string text;
    EXPECT_EQ(XpReadSmallFile(m_dir + "/missing", 16, &text), XP_E_NOT_FOUND);
    EXPECT_EQ(XpReadSmallFile(m_dir, 16, &text), XP_E_FILE_INVALID);
    // A FIFO without a writer would block an ordinary open for ever.
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(XpReadSmallFile(fifo, 16, &text), XP_E_FILE_INVALID);
}

// Never waits and never creates: only a pipe that someone reads is written.
TEST_F(XpReadSmallFileTest, WritesOnlyToAPipeWithAReader)
{
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = Write("file", "kept");
    EXPECT_FALSE(XpSucceeded(XpWriteToListeningPipe(m_dir + "/missing", "held\n")));
    EXPECT_FALSE(XpSucceeded(XpWriteToListeningPipe(file, "held\n")));
    EXPECT_FALSE(XpSucceeded(XpWriteToListeningPipe(m_dir, "held\n")));
    EXPECT_FALSE(XpSucceeded(XpWriteToListeningPipe(fifo, "held\n"))); // nobody reads it
    EXPECT_FALSE(::access((m_dir + "/missing").c_str(), F_OK) == 0);
    std::string text;
    ASSERT_EQ(XpReadSmallFile(file, 16, &text), XP_OK);
    EXPECT_EQ(text, "kept");

    // With O_NONBLOCK the reading end opens at once although there is no writer yet; without it
    // this open would wait for ever.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(XpWriteToListeningPipe(fifo, "held\n"), XP_OK);
    // Zero-filled and longer than the 5 bytes read, so the text is terminated for the string
    // comparison.
    char buffer[16] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "held\n");
    ::close(reader);
}

TEST(XpScopedFdTest, ClosesWhatItOwnsOnce)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    {
        // Ownership of fds[0] goes from reader to moved, out through Release, and into again.
        // Meanwhile moved takes over fds[1], so at the end of the block each descriptor has
        // exactly one owner.
        XpScopedFd reader(fds[0]);
        XpScopedFd moved(std::move(reader));
        EXPECT_FALSE(reader.IsValid());
        EXPECT_EQ(moved.Get(), fds[0]);
        const int kept = moved.Release();
        EXPECT_EQ(kept, fds[0]);
        moved.Reset(fds[1]);
        const XpScopedFd again(kept);
    }
    // fcntl fails with -1 on a descriptor that is not open, which shows that both ends were
    // closed.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);
}

} // namespace
