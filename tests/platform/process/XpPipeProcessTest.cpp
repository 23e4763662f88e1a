/*
 * Exercises timed pipe reads on bare pipes first, then child processes whose input and output are
 * such pipes. A read succeeds only with the full count, and a flag tells a time-out from the end
 * of input. The process tests follow a child from Start through an exchange of data to Stop or
 * Kill.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/process/XpPipeProcess.h"

namespace {

struct Pipe
{
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        CloseWriter();
        ::close(fds[0]);
    }
    void CloseWriter()
    {
        // The -1 marks the end as closed, so the destructor does not close a number that may by
        // then belong to another file.
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

TEST(ReadPipeFully, EndOfInputTimeOutAndWholeReads)
{
    {
        Pipe pipe;
        ASSERT_TRUE(WritePipe(pipe.fds[1], "abcdef", 6));
        char buffer[8] = {};
        bool timedOut = true;
        EXPECT_TRUE(ReadPipeFully(pipe.fds[0], buffer, 6, 1000, &timedOut));
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(std::string(buffer), "abcdef");
    }
    {
        Pipe pipe;
        ASSERT_TRUE(WritePipe(pipe.fds[1], "abc", 3));
        pipe.CloseWriter();
        char buffer[8] = {};
        bool timedOut = true;
        // No time limit is given, so only the closed writer can end this call.
        EXPECT_FALSE(ReadPipeFully(pipe.fds[0], buffer, 6, -1, &timedOut)); // end of input, no retry loop
        EXPECT_FALSE(timedOut);
    }
    {
        Pipe pipe;
        ASSERT_TRUE(WritePipe(pipe.fds[1], "abc", 3));
        char buffer[8] = {};
        bool timedOut = false;
        // The writer is still open, so three of six bytes arrive and the rest can only time out.
        EXPECT_FALSE(ReadPipeFully(pipe.fds[0], buffer, 6, 50, &timedOut));
        EXPECT_TRUE(timedOut);
    }
}

TEST(XpPipeProcess, EchoesAndEnds)
{
    XpPipeProcess process;
    ASSERT_EQ(process.Start(XpString(L"/bin/cat"), {XpString(L"cat")}), XP_OK);
    std::string big(100000, 'x');
    // A different last byte shows that the final round, from 96000 on, brings the true end of the
    // data.
    big[99999] = 'y';
    // cat answers while we write, so write and read in turns below the pipe size.
    for (size_t at = 0; at < big.size(); at += 4000) {
        const size_t n = std::min<size_t>(4000, big.size() - at);
        ASSERT_TRUE(WritePipe(process.InputFd(), big.data() + at, unsigned(n)));
        std::string back(n, '\0');
        ASSERT_TRUE(ReadPipeFully(process.OutputFd(), back.data(), int(n), 5000));
        EXPECT_EQ(back, big.substr(at, n));
    }
    EXPECT_FALSE(process.HasEnded());
    process.Stop(5000);
    EXPECT_TRUE(process.HasEnded());
}

TEST(XpPipeProcess, MissingProgramAndKill)
{
    XpPipeProcess missing;
    EXPECT_NE(missing.Start(XpString(L"/nonexistent/tool"), {XpString(L"tool")}), XP_OK);
    EXPECT_FALSE(missing.IsStarted());

    XpPipeProcess sleeper;
    ASSERT_EQ(sleeper.Start(XpString(L"/bin/sleep"), {XpString(L"sleep"), XpString(L"60")}), XP_OK);
    // The child sleeps for far longer than this wait, so it is still running when Kill comes.
    EXPECT_FALSE(sleeper.WaitForExit(10));
    sleeper.Kill();
    EXPECT_TRUE(sleeper.HasEnded());
    EXPECT_FALSE(WritePipe(-1, "x", 1));
}

} // namespace
