// LMRMPThumb driven byte by byte, by a client written here without the
// production records, with the test plug-in MPTest.so answering for movies
// described as text files.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each test starts a fresh tool process on two pipes, sends it hand-built tokens and records, and
// compares the reply bytes with literal offsets and numbers. The fixture writes the movie
// descriptions into a temporary folder and names the plug-in's log in the environment, so it has
// to be set up before a tool starts. Opening and closing a movie draw no reply, so their outcome
// shows only in the answer to a later P or L. A reply has to be read in full before the next token
// can be recognised.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kTool = std::string(LUMAROO_SUITE_DIR) + "/Importer/LMRMPThumb";
constexpr int32_t kMp4 = 0x20031100;

// A token is three UTF-16 little-endian units, six bytes in all: 'P' becomes 3C 00 50 00 3E 00.
Bytes Token(char letter)
{
    return {'<', 0, uint8_t(letter), 0, '>', 0};
}

// Shifts fix the order as lowest byte first whatever the host uses: 0x20031100 goes out as 00 11
// 03 20.
void Put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void Put64(Bytes& out, uint64_t v)
{
    Put32(out, uint32_t(v));
    Put32(out, uint32_t(v >> 32));
}

// Reads without a bounds check, so the block must hold at least `at` + 4 bytes; callers check the
// size of a reply first where it could be short.
uint32_t Get32(const Bytes& in, size_t at)
{
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}

uint64_t Get64(const Bytes& in, size_t at)
{
    // The upper half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return Get32(in, at) | uint64_t(Get32(in, at + 4)) << 32;
}

// The length counts UTF-16 units, not bytes, and no terminator follows: a path of 10 characters
// declares 10 and sends 20 bytes.
Bytes Open(const std::string& path, int32_t type = kMp4)
{
    Bytes out = Token('O');
    Put32(out, uint32_t(type));
    Put32(out, uint32_t(path.size())); // ASCII paths: one UTF-16 unit each
    for (char c : path) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    return out;
}

// The record after the token is 24 bytes: position 8, box 4 + 4, two flag bytes and six bytes of
// padding. The tool reads it as one block, so leaving out the padding would make it wait for more
// input.
Bytes Frame(int64_t position, int32_t boxW, int32_t boxH, bool keepAspect, bool strict)
{
    Bytes out = Token('L');
    Put64(out, uint64_t(position));
    Put32(out, uint32_t(boxW));
    Put32(out, uint32_t(boxH));
    out.push_back(keepAspect);
    out.push_back(strict);
    for (int i = 0; i < 6; ++i)
        out.push_back(0xCC); // padding: any content
    return out;
}

// Joins requests into one buffer, so that several can wait in the pipe before the tool has
// answered the first.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Owns one running tool and the test's ends of its two pipes. The destructor ends a tool that is
// still running, so a failed assertion leaves no process behind.
class Tool
{
public:
    explicit Tool(std::vector<std::string> args = {"/extract"})
    {
        int in[2], out[2];
        // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies
        // made as descriptors 0 and 1. If it inherited the write end of its own input, closing
        // that end here would never give it an end of input.
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        args.insert(args.begin(), kTool);
        // The pointers lead into the strings of `args`, so the program name has to be inserted
        // before they are collected and `args` must not change until the spawn.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, kTool.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed here as well; while this process held out[1], a read would
        // not see the end of output after the tool exits.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Tool()
    {
        CloseInput();
        if (m_out >= 0)
            close(m_out);
        // Exit() sets the pid to -1 once it has reaped the child, so a pid the system may have
        // given to another process is not killed here.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    void Send(const Bytes& bytes)
    {
        // Some tests write to a tool that has already ended. With the signal ignored the write
        // fails and Send returns quietly; the test notices through the missing reply.
        signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = write(m_in, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                return;
            done += size_t(put);
        }
    }

    // Up to `count` bytes, fewer when the tool closes its output or 10 s pass.
    Bytes Read(size_t count)
    {
        Bytes out(count);
        size_t done = 0;
        while (done < count) {
            // The 10 s limit applies to each wait, not to the whole read, so a large frame
            // arriving in pieces has time to complete.
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            const ssize_t got = read(m_out, out.data() + done, count - done);
            if (got <= 0)
                break;
            done += size_t(got);
        }
        // The size of the result tells the caller how much really came, so a short reply shows as
        // a size mismatch.
        out.resize(done);
        return out;
    }

    // Gives "<P>" for a well-formed token and "?" for anything else, including an output that was
    // closed or stayed silent.
    std::string ReadToken()
    {
        const Bytes t = Read(6);
        if (t.size() != 6 || t[0] != '<' || t[1] || t[3] || t[4] != '>' || t[5])
            return "?";
        return std::string("<") + char(t[2]) + ">";
    }

    void CloseInput()
    {
        if (m_in >= 0)
            close(m_in);
        // Makes a second call harmless: the destructor calls this again after a test has closed
        // the input itself.
        m_in = -1;
    }

    // The exit status, waiting up to 10 s; -1 when the tool still runs.
    int Exit()
    {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // Death by a signal maps to 128 plus its number, such as 139 for signal 11, so a
                // crash cannot pass for the expected 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

// Gives each test its own folder for movies and the plug-in log, removed afterwards.
class ThumbTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/thumbtool-XXXXXX";
        m_dir = mkdtemp(pattern);
        setenv("MPTEST_LOG", (m_dir / "plugin.log").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Movie(const std::string& description, const std::string& name = "movie.mp4")
    {
        const fs::path path = m_dir / name;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is handed out. Calls with the default name overwrite the previous movie.
        std::ofstream(path) << "MPTEST\n"
                            << description << "\n";
        return path.string();
    }

    // A log that does not exist reads as empty text.
    std::string Log() const
    {
        std::ifstream in(m_dir / "plugin.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_dir;
};

// P and L must give the same reply when no movie is open, and that reply follows the last open. A
// busy result outlives a close, hence <B> after C, while a movie that opened and was then closed
// gives <E>.
TEST_F(ThumbTool, RepliesWithoutAnOpenMovie)
{
    struct Case
    {
        const char* name;
        std::string movie; // empty: no open at all
        bool closeAfterOpen;
        const char* reply;
    } const cases[] = {
        {"before any open", "", false, "<E>"},
        {"busy 0x1000", "open=0x1000", false, "<B>"},
        {"busy 0x1001", "open=0x1001", false, "<B>"},
        {"busy, then closed", "open=0x1001", true, "<B>"},
        {"another failure", "open=0x8000", false, "<E>"},
        {"opened, then closed", "open=0", true, "<E>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool tool;
        if (!c.movie.empty())
            tool.Send(Open(Movie(c.movie)));
        if (c.closeAfterOpen)
            tool.Send(Token('C'));
        tool.Send(Token('P'));
        EXPECT_EQ(tool.ReadToken(), c.reply);
        // The record goes along even without a movie, as the tool takes it from the pipe before it
        // looks for one.
        tool.Send(Frame(0, 160, 120, true, false));
        EXPECT_EQ(tool.ReadToken(), c.reply);
        tool.Send(Token('Q'));
        EXPECT_EQ(tool.Exit(), 0);
    }
    // A file that no plug-in takes.
    Tool tool;
    std::ofstream(m_dir / "other.mp4") << "no movie";
    tool.Send(Open((m_dir / "other.mp4").string()) + Token('P'));
    EXPECT_EQ(tool.ReadToken(), "<E>");
}

// With a box only the ratio shapes the result: 16:9 in 160x120 gives 160 * 9 / 16 = 90 rows, and
// 1:1 gives 120x120. Without one, the display size wins over the frame size, and keeping the
// aspect recomputes the width from the height: 480 * 16 / 9 = 853, rounded down. A display size
// with a zero side falls back to the frame's 64x48.
TEST_F(ThumbTool, FrameSizes)
{
    struct Case
    {
        const char* movie;
        int32_t boxW, boxH;
        // Matters only for the rows with a 0x0 box; the first row sets it to false and still gets
        // the 16:9 shape.
        bool keepAspect;
        int32_t width, height;
    } const cases[] = {
        {"frame=720x480\naspect=16:9", 160, 120, false, 160, 90},
        {"frame=720x480\naspect=4:3", 160, 120, true, 160, 120},
        {"frame=720x480\naspect=1:1", 160, 120, true, 120, 120},
        {"frame=100x50\naspect=16:9\ndisplay=720x480", 0, 0, true, 640 * 4 / 3, 480},
        {"frame=100x50\naspect=4:3\ndisplay=720x480", 0, 0, true, 640, 480},
        {"frame=100x50\naspect=16:9\ndisplay=720x480", 0, 0, false, 720, 480},
        {"frame=720x480\naspect=16:9", 0, 0, true, 853, 480},
        {"frame=720x480\naspect=16:9", 0, 0, false, 720, 480},
        {"frame=3x2\naspect=3:2", 0, 0, false, 3, 2},
        {"frame=5x4\naspect=5:4", 0, 0, false, 5, 4},
        {"frame=64x48\naspect=4:3\ndisplay=0x480", 0, 0, false, 64, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie);
        Tool tool;
        tool.Send(Open(Movie(c.movie)) + Frame(0, c.boxW, c.boxH, c.keepAspect, false));
        ASSERT_EQ(tool.ReadToken(), "<L>");
        const Bytes header = tool.Read(20);
        ASSERT_EQ(header.size(), 20u);
        EXPECT_EQ(int32_t(Get32(header, 0)), c.width);
        EXPECT_EQ(int32_t(Get32(header, 4)), c.height);
        // Rows are rounded up to a multiple of 4 bytes: a width of 853 has 2559 pixel bytes and a
        // stride of 2560.
        const uint32_t stride = (uint32_t(c.width) * 3 + 3) & ~3u;
        EXPECT_EQ(Get32(header, 8), stride * uint32_t(c.height));
        // The tool has to finish writing the frame before it takes the C and Q that follow, so all
        // of it is read.
        const Bytes pixels = tool.Read(Get32(header, 8));
        EXPECT_EQ(pixels.size(), size_t(Get32(header, 8)));
        tool.Send(Token('C') + Token('Q'));
        EXPECT_EQ(tool.Exit(), 0);
    }
}

TEST_F(ThumbTool, PixelsTravelTopDownWithZeroPadding)
{
    Tool tool;
    tool.Send(Open(Movie("frame=3x2\naspect=7:5")) + Frame(0, 0, 0, false, false));
    ASSERT_EQ(tool.ReadToken(), "<L>");
    const Bytes header = tool.Read(20);
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(Get32(header, 8), 24u); // stride 12 for a width of 3
    EXPECT_EQ(Get32(header, 12), 7u);
    EXPECT_EQ(Get32(header, 16), 5u);
    const Bytes pixels = tool.Read(24);
    ASSERT_EQ(pixels.size(), 24u);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // `y` counts from the top row, so a frame sent bottom-up would fail on the second
            // byte. The pixel at x = 2, y = 1 starts at offset 18 and must hold 14, 11, 39.
            const uint8_t* p = &pixels[size_t(y * 12 + x * 3)];
            EXPECT_EQ(p[0], uint8_t(x * 7));
            EXPECT_EQ(p[1], uint8_t(y * 11));
            EXPECT_EQ(p[2], uint8_t((x + y) * 13));
        }
        for (int pad = 9; pad < 12; ++pad)
            EXPECT_EQ(pixels[size_t(y * 12 + pad)], 0) << "row " << y;
    }
    // A resized frame pads with zeros too.
    tool.Send(Frame(0, 5, 5, false, false));
    ASSERT_EQ(tool.ReadToken(), "<L>");
    const Bytes resized = tool.Read(20);
    ASSERT_EQ(Get32(resized, 0), 5u);
    // A ratio of 7:5 in a 5x5 box gives 5 * 5 / 7 = 3 rows. Each has 15 pixel bytes in a stride of
    // 16, which leaves one padding byte at offset 15.
    const Bytes rows = tool.Read(Get32(resized, 8));
    for (uint32_t y = 0; y < Get32(resized, 4); ++y)
        EXPECT_EQ(rows[y * 16 + 15], 0);
}

// Covers failures of the plug-in, unusable sizes and ratios, and targets over the tool's limit. A
// box of 0x120 works out as 0x0, and a display of 9000x48 exceeds the largest side of 8192. A
// failed preparation counts only in a strict request, hence the two rows with prepare=0.
TEST_F(ThumbTool, FrameFailuresAnswerErrorAndTheLoopGoesOn)
{
    struct Case
    {
        const char* movie;
        int32_t boxW, boxH;
        bool strict;
        const char* reply;
        // Stands last with a default, so that only the rows that turn it off need to name it.
        bool keepAspect = true;
    } const cases[] = {
        {"getframe=0", 0, 0, false, "<E>"},
        {"framesize=0", 0, 0, false, "<E>"},
        {"frame=0x10", 0, 0, false, "<E>"},
        {"frame=10x-3", 0, 0, false, "<E>"},
        {"aspect=0:1", 0, 0, false, "<E>"},
        {"aspect=4:0", 0, 0, false, "<E>"},
        {"prepare=0", 0, 0, true, "<E>"},
        {"prepare=0", 0, 0, false, "<L>"},
        {"frame=70000x2", 0, 0, false, "<E>"},
        {"frame=64x48", 0, 120, false, "<E>"},
        {"frame=64x48", 100000, 100000, false, "<E>"},
        {"frame=64x48\naspect=4000000000:1", 0, 0, true, "<E>"},
        // Kept out of the size, the ratio still has to fit the header's signed fields.
        {"frame=64x48\naspect=4000000000:1", 0, 0, false, "<E>", false},
        {"frame=64x48\naspect=1:3000000000", 0, 0, false, "<E>", false},
        {"frame=64x48\ndisplay=9000x48\naspect=9000:48", 0, 0, false, "<E>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie);
        Tool tool;
        tool.Send(Open(Movie(c.movie)) + Frame(0, c.boxW, c.boxH, c.keepAspect, c.strict));
        EXPECT_EQ(tool.ReadToken(), c.reply);
        if (std::string(c.reply) == "<L>") {
            const Bytes header = tool.Read(20);
            ASSERT_EQ(header.size(), 20u);
            tool.Read(Get32(header, 8));
        }
        tool.Send(Token('C') + Token('P'));
        const std::string after = tool.ReadToken();
        EXPECT_TRUE(after == "<E>" || after == "?") << after; // the loop went on
    }
}

// The position needs more than 32 bits, so a cut anywhere on the way would change the number in
// the log. A 4x4 frame has 12-byte rows without padding, 48 bytes in all.
TEST_F(ThumbTool, PositionReachesThePlugin)
{
    Tool tool;
    tool.Send(Open(Movie("frame=4x4")) + Frame(1234567890123, 0, 0, false, true));
    ASSERT_EQ(tool.ReadToken(), "<L>");
    tool.Read(20 + 12 * 4);
    tool.Send(Token('Q'));
    EXPECT_EQ(tool.Exit(), 0);
    // The log is read only after the exit, because the plug-in is closed and released while the
    // server is torn down.
    const std::string log = Log();
    EXPECT_NE(log.find("PrepareFrames 512 1"), std::string::npos) << log;
    EXPECT_NE(log.find("GetFrame 1234567890123 48"), std::string::npos) << log;
    // Everything of the plug-in is closed and released before the exit.
    EXPECT_NE(log.find("Close\nRelease\n"), std::string::npos) << log;
}

// After the stream count each item is a 32-bit status followed by its value. A 64-bit value starts
// at a multiple of 8, so the status at 80 is followed by four bytes of padding and the value at
// 88, whereas the status at 12 needs none before 16.
TEST_F(ThumbTool, PropertyBlock)
{
    Tool tool;
    tool.Send(Open(Movie("streams=1\nprop=-1,0x10000,-5\nprop=-1,0x10002,0x123456789A\nprop=0,0x30000,720\n"
                         "prop=0,0x30001,480\nprop=0,0x30006,0x1122334455\nprop=1,0x40001,48000\n"
                         "prop=1,0x20003,0xFFFFFFFF")) +
              Token('P'));
    ASSERT_EQ(tool.ReadToken(), "<P>");
    const Bytes block = tool.Read(168);
    ASSERT_EQ(block.size(), 168u);
    EXPECT_EQ(Get32(block, 0), 1u);
    EXPECT_EQ(Get32(block, 4), 0u);
    EXPECT_EQ(int32_t(Get32(block, 8)), -5);
    EXPECT_EQ(Get32(block, 12), 0u);
    EXPECT_EQ(Get64(block, 16), 0x123456789Aull);
    EXPECT_EQ(Get32(block, 32), 0u);
    EXPECT_EQ(Get32(block, 36), 720u);
    EXPECT_EQ(Get32(block, 40), 0u);
    EXPECT_EQ(Get32(block, 44), 480u);
    EXPECT_EQ(Get32(block, 80), 0u);
    EXPECT_EQ(Get32(block, 84), 0u); // padding
    EXPECT_EQ(Get64(block, 88), 0x1122334455ull);
    // Audio items are asked for whatever the stream count.
    EXPECT_EQ(Get32(block, 128), 0u);
    EXPECT_EQ(Get32(block, 132), 48000u);
    EXPECT_EQ(Get32(block, 160), 0u);
    EXPECT_EQ(Get32(block, 164), 0xFFFFFFFFu);
    // Missing items keep their value 0 and carry the plug-in's status.
    for (size_t status : {24, 48, 56, 64, 72, 96, 104, 112, 120, 136, 144, 152}) {
        EXPECT_EQ(Get32(block, status), 0x8902u) << status;
        EXPECT_EQ(Get32(block, status + 4), 0u) << status;
    }
}

// The plug-in supplies 64 bits for a 32-bit item. Only the low half may arrive at 36; written
// straight into the block, the 0x77777777 would land at 40, on the status of the next item.
TEST_F(ThumbTool, ValuesWiderThanTheirTypeStayInTheirField)
{
    Tool tool;
    tool.Send(Open(Movie("widevalues=1\nprop=0,0x30000,0x7777777766666666\nprop=0,0x30002,1")) + Token('P'));
    ASSERT_EQ(tool.ReadToken(), "<P>");
    const Bytes block = tool.Read(168);
    ASSERT_EQ(block.size(), 168u);
    EXPECT_EQ(Get32(block, 36), 0x66666666u);
    EXPECT_EQ(Get32(block, 40), 0x8902u); // the height item's status is the plug-in's
    EXPECT_EQ(Get32(block, 44), 0u);
}

TEST_F(ThumbTool, ProtocolErrorsEndTheTool)
{
    Bytes longPath = Token('O');
    Put32(longPath, kMp4);
    Put32(longPath, 260);
    // All 520 bytes of the 260 units follow, so the tool stops because of the length and not for
    // want of input.
    longPath.resize(longPath.size() + 520, 'a');
    Bytes negative = Token('O');
    Put32(negative, kMp4);
    Put32(negative, 0xFFFFFFFFu);
    struct Case
    {
        const char* name;
        Bytes bytes;
    } const cases[] = {
        {"path of 260 units", longPath + Token('P')},
        {"negative path length", negative + Token('P')},
        {"parentheses", Bytes{'(', 0, 'O', 0, ')', 0} + Token('P')},
        {"unknown letter", Token('X') + Token('P')},
        {"high byte in the first unit", Bytes{'<', 1, 'P', 0, '>', 0} + Token('P')},
        {"short token", Bytes{'<', 0, 'P'}},
        {"short open record", Token('O') + Bytes{1, 2, 3}},
    };
    // Most cases append a valid P, which must stay unanswered: the tool does not look for the next
    // good token after a bad one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool tool;
        tool.Send(c.bytes);
        // The start of the case's name decides this, so renaming a "short" case changes the test.
        // Those inputs end in the middle of a record, and without an end of input the tool would
        // go on waiting for the rest.
        if (std::string(c.name).rfind("short", 0) == 0)
            tool.CloseInput();
        EXPECT_EQ(tool.Read(6).size(), 0u); // no reply, output closed
        EXPECT_EQ(tool.Exit(), 0);
    }
}

TEST_F(ThumbTool, PathOf259UnitsIsAccepted)
{
    Tool tool;
    // The folder, one slash and the name add up to 259: a folder of 21 characters gets a name of
    // 237.
    const std::string path = (m_dir / std::string(259 - m_dir.string().size() - 1, 'm')).string();
    ASSERT_EQ(path.size(), 259u);
    std::ofstream(path) << "MPTEST\nframe=2x2\n";
    tool.Send(Open(path) + Token('P'));
    EXPECT_EQ(tool.ReadToken(), "<P>");
}

// The switches are matched exactly, including case, and "/lowpri" counts only as the second and
// last argument; with "x" before it the priority stays as it was.
TEST_F(ThumbTool, CommandLine)
{
    struct Case
    {
        std::vector<std::string> args;
        bool serves;
        int nice;
    } const cases[] = {
        {{}, false, 0},
        {{"/EXTRACT"}, false, 0},
        {{"extract"}, false, 0},
        {{"/extract"}, true, 0},
        {{"/extract", "/lowpri"}, true, 10},
        {{"/extract", "x", "/lowpri"}, true, 0},
        {{"/extract", "/LOWPRI"}, true, 0},
    };
    // A child starts with its parent's nice value, so the expectation is relative to this process
    // and capped at 19, the highest value there is.
    const int base = getpriority(PRIO_PROCESS, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no argument" : c.args.back());
        Tool tool(c.args);
        if (!c.serves) {
            EXPECT_EQ(tool.Exit(), 0);
            continue;
        }
        // The reply proves that the tool is past its start-up, where the priority is lowered;
        // asking for the priority sooner could see the old value.
        tool.Send(Token('P'));
        EXPECT_EQ(tool.ReadToken(), "<E>");
        errno = 0;
        EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(tool.Pid())), std::min(base + c.nice, 19));
        tool.CloseInput(); // end of input ends the tool
        EXPECT_EQ(tool.Exit(), 0);
    }
}

// Text printed into the output pipe would spoil the first token or shift what follows. The second
// P shows that both directions are still in step after a whole reply.
TEST_F(ThumbTool, PluginsCannotTouchTheProtocol)
{
    Tool tool;
    tool.Send(Open(Movie("stdio=1\nframe=2x2")) + Token('P'));
    EXPECT_EQ(tool.ReadToken(), "<P>");
    EXPECT_EQ(tool.Read(168).size(), 168u);
    tool.Send(Token('P'));
    EXPECT_EQ(tool.ReadToken(), "<P>");
}

} // namespace

namespace {

// Runs the whole path on a real file and needs the ffmpeg program. The stored 720x480 is shown as
// 16:9, so the 160x120 box yields 160x90, with 480 bytes a row and 43200 in all.
TEST_F(ThumbTool, RealMovieThroughFfmpegPlugin)
{
    const std::string path = (m_dir / "wide.mp4").string();
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=blue:s=720x480:r=25 -t 1 "
                                "-c:v mpeg4 -aspect 16:9 '" +
                                path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Tool tool;
    tool.Send(Open(path) + Token('P'));
    ASSERT_EQ(tool.ReadToken(), "<P>");
    const Bytes block = tool.Read(168);
    ASSERT_EQ(block.size(), 168u);
    EXPECT_EQ(Get32(block, 36), 720u);
    EXPECT_EQ(Get32(block, 44), 480u);
    tool.Send(Frame(0, 160, 120, true, true));
    ASSERT_EQ(tool.ReadToken(), "<L>");
    const Bytes header = tool.Read(20);
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(Get32(header, 0), 160u);
    EXPECT_EQ(Get32(header, 4), 90u);
    EXPECT_EQ(Get32(header, 8), 43200u);
    // Compares by cross-multiplying, so an unreduced ratio such as 32:18 passes too.
    EXPECT_EQ(Get32(header, 12) * 9, Get32(header, 16) * 16);
    const Bytes pixels = tool.Read(43200);
    ASSERT_EQ(pixels.size(), 43200u);
    // Row 45, pixel 80 is the middle of the picture, with blue as the first byte and red as the
    // third. The limits are loose because the encoding is lossy.
    EXPECT_GT(pixels[480 * 45 + 240], 200); // blue
    EXPECT_LT(pixels[480 * 45 + 242], 60);  // little red
}

} // namespace
