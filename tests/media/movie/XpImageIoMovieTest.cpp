// The movie reader against the real thumbnail tool with the test plug-in,
// and against a stand-in tool that breaks the protocol in chosen ways.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/movie/XpImageIoMovie.h"
#include "platform/text/XpUtf.h"

namespace {

namespace fs = std::filesystem;

XpString Wide(const fs::path& p)
{
    return XpString(XpUtf8ToWide(p.string()).c_str());
}

const XpString kTool = Wide(fs::path(LUMAROO_SUITE_DIR) / "Importer" / "LMRMPThumb");
const XpString kFakeTool = Wide(fs::path(LUMAROO_SOURCE_DIR) / "tests" / "media" / "movie" / "fake-thumb-tool.py");

// The pid > 0 test matters: GetHelperPid gives -1 when there is no tool, and kill(-1, 0) addresses
// every process it may signal, so it would succeed and report a tool that is not there.
bool ProcessExists(int pid)
{
    // A reaped child is gone; a zombie would still answer kill(0).
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Gives each test a fresh directory for its movies and logs. The log paths travel through the
// environment, which a tool inherits when it starts, so they have to be set before a reader starts
// one.
class MovieReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/moviereader-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        ::setenv("MPTEST_LOG", (m_dir / "plugin.log").c_str(), 1);
        ::setenv("FAKE_TOOL_LOG", (m_dir / "tool.log").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes a text file that the test plug-in takes for a movie: a marker line, then the
    // key=value lines that steer its answers. A second call with the same name overwrites the
    // first file, so movies needed side by side get names of their own.
    XpString Movie(const std::string& description, const std::string& name = "M.MP4")
    {
        std::ofstream(m_dir / name) << "MPTEST\n"
                                    << description << "\n";
        return Wide(m_dir / name);
    }

    // Returns the whole file byte for byte, embedded zeros included. A file that does not exist
    // reads as an empty string, so a search for something absent also succeeds when no log was
    // ever written.
    std::string Read(const std::string& name) const
    {
        std::ifstream in(m_dir / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_dir;
};

TEST_F(MovieReader, FitsAFrameAndKeepsItsTool)
{
    XpImageIoMovie reader(false, kTool);
    const XpString movie = Movie("frame=720x480\naspect=16:9");
    // The 720x480 frame is shown at 16:9, so the fit follows that shape and not the stored one:
    // 160 wide gives 160 * 9 / 16 = 90 high. Stored proportions would have given 107.
    std::unique_ptr<XpImagePixmap> first(reader.ReadImageFit(movie, XpSize(160, 120), nullptr, false, false));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Width(), 160);
    EXPECT_EQ(first->Height(), 90);
    const int pid = reader.GetHelperPid();
    EXPECT_TRUE(ProcessExists(pid));
    int aspect[2] = {0, 0};
    // Without a box and with the flag false the frame keeps its stored width of 720, and the
    // aspect comes back separately as 16 and 9.
    std::unique_ptr<XpImagePixmap> second(reader.ReadFrame(movie, 0x20031100, 0, XpSize(0, 0), false, aspect));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Width(), 720);
    EXPECT_EQ(aspect[0], 16);
    EXPECT_EQ(aspect[1], 9);
    // The same pid shows that the second read went to the running tool and did not start another.
    EXPECT_EQ(reader.GetHelperPid(), pid);
    std::unique_ptr<XpImagePixmap> whole(reader.ReadImage(movie, 1, nullptr, false, false));
    ASSERT_NE(whole, nullptr);
    // 480 * 16 / 9 is 853.3, cut to 853.
    EXPECT_EQ(whole->Width(), 853); // no box, aspect kept
    EXPECT_EQ(reader.GetLastError(), 0);
    // A 0 x 0 box is no box here either.
    std::unique_ptr<XpImagePixmap> unboxed(reader.ReadImageFit(movie, XpSize(0, 0), nullptr, false, false));
    ASSERT_NE(unboxed, nullptr);
    EXPECT_EQ(XpSize(unboxed->Width(), unboxed->Height()), XpSize(853, 480));
    EXPECT_EQ(reader.GetLastError(), 0);
}

TEST_F(MovieReader, SizesAndProperties)
{
    XpImageIoMovie reader(false, kTool);
    XpSize size;
    // Each prop line is stream, key, value. The size is taken from keys 0x30000 (width) and
    // 0x30001 (height) of stream 0; if either is missing, zero or too large, there is no size.
    EXPECT_EQ(reader.GetImageSize(Movie("prop=0,0x30000,720\nprop=0,0x30001,480"), &size), 0);
    EXPECT_EQ(size, XpSize(720, 480));
    EXPECT_EQ(reader.GetImageSize(Movie("prop=0,0x30001,480", "B.MP4"), &size), XP_E_UNSUPPORTED);
    EXPECT_EQ(reader.GetImageSize(Movie("prop=0,0x30000,0\nprop=0,0x30001,480", "C.MP4"), &size), XP_E_UNSUPPORTED);
    // A value past INT32_MAX is no size, not a negative one.
    EXPECT_EQ(reader.GetImageSize(Movie("prop=0,0x30000,0x80000000\nprop=0,0x30001,480", "E.MP4"), &size),
              XP_E_UNSUPPORTED);

    // The movie declares one stream but also has a value for stream 1. The count decides: stream 1
    // must stay unknown below although the plug-in could answer for it.
    XpSharedPtr<XpMovieProperties> one = reader.GetMovieProperties(Movie("streams=1\nprop=0,0x30000,640\n"
                                                                         "prop=1,0x40001,48000\nprop=-1,0x10002,77",
                                                                         "D.MP4"));
    ASSERT_TRUE(one);
    int32_t kind = 0;
    uint32_t width = 0;
    uint64_t duration = 0;
    EXPECT_EQ(one->GetStreamCount(), 1);
    // Stream -1 stands for the movie as a whole. Key 0x20000 gives 1 for it, 2 for the stream with
    // a width, and 3 further down for the stream that has only 0x40001.
    EXPECT_EQ(one->GetInt32(-1, 0x20000, &kind), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(one->GetInt32(0, 0x20000, &kind), 0);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(one->GetUInt32(0, 0x30000, &width), 0);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(one->GetUInt64(-1, 0x10002, &duration), 0);
    EXPECT_EQ(duration, 77u);
    EXPECT_EQ(one->GetInt32(1, 0x20000, &kind), XP_E_UNKNOWN_KEY);
    EXPECT_EQ(one->GetUInt32(1, 0x40001, &width), XP_E_UNKNOWN_KEY);
    // Stream 0 exists but no height was given for it, so a missing value and a missing stream end
    // in the same error.
    EXPECT_EQ(one->GetUInt32(0, 0x30001, &width), XP_E_UNKNOWN_KEY);

    // With two streams declared, the same key and value that were refused above can be read.
    XpSharedPtr<XpMovieProperties> two = reader.GetMovieProperties(Movie("streams=2\nprop=1,0x40001,48000", "E.MP4"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->GetInt32(1, 0x20000, &kind), 0);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(two->GetUInt32(1, 0x40001, &width), 0);
    EXPECT_EQ(width, 48000u);

    EXPECT_FALSE(reader.GetMovieProperties(Movie("open=0x1001", "F.MP4")));
    // ReadFrame reports the same open answer, 0x1001, as XP_E_BAD_FORMAT; the properties call has
    // only XP_E_UNSUPPORTED for it.
    EXPECT_EQ(reader.GetLastError(), XP_E_UNSUPPORTED);
}

TEST_F(MovieReader, RepliesAndPathsThatGiveNoFrame)
{
    // A path of 260 UTF-16 units that exists.
    const std::string longName(260 - m_dir.string().size() - 1, 'n');
    // The long name fills the path to exactly 260 units: a directory of 23 characters and a slash
    // leave 236 for the name, still below the usual 255-byte limit for one file name. The file can
    // therefore be created, and the refusal is due to the length and not to a missing file.
    struct Case
    {
        const char* name;
        XpString path;
        int error;
    } const cases[] = {
        {"busy", Movie("open=0x1001", "A.MP4"), XP_E_BAD_FORMAT},
        {"error", Movie("getframe=0", "B.MP4"), XP_E_UNSUPPORTED},
        {"declined", Movie("open=0x1002", "C.MP4"), XP_E_UNSUPPORTED},
        {"missing file", Wide(m_dir / "missing.mp4"), XP_E_UNSUPPORTED},
        {"260 units", Movie("frame=2x2", longName), XP_E_UNSUPPORTED},
    };
    // One reader serves all cases, so the frame read at the end also shows that no earlier error
    // spoiled it.
    XpImageIoMovie reader(false, kTool);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader.ReadFrame(c.path, 0x20031100, 0, XpSize(160, 120), true, nullptr), nullptr);
        EXPECT_EQ(reader.GetLastError(), c.error);
    }
    std::vector<int64_t> positions{0};
    // Index 4 is the 260-unit entry, so the table order matters here. ReadFrames calls such a path
    // a bad parameter, where ReadFrame says unsupported.
    EXPECT_EQ(reader.ReadFrames(cases[4].path, 0x20031100, XpSize(160, 120), &positions, nullptr, nullptr),
              XP_E_BAD_PARAMETER);
    // The tool survived every one of them.
    std::unique_ptr<XpImagePixmap> frame(reader.ReadFrame(Movie("frame=4x4"), 0x20031100, 0, XpSize(0, 0), false,
                                                          nullptr));
    EXPECT_NE(frame, nullptr);
}

TEST_F(MovieReader, BytesOnTheWire)
{
    ::setenv("FAKE_TOOL_MODE", "good", 1);
    const fs::path movie = m_dir / "M.MP4";
    std::ofstream(movie) << "x";
    {
        // The reader lives in its own block so that it is destroyed before the log is read; what
        // it sends on its way out is then in the log too.
        XpImageIoMovie reader(false, kFakeTool);
        std::unique_ptr<XpImagePixmap> frame(reader.ReadImageFit(Wide(movie), XpSize(160, 120), nullptr, false, false));
        ASSERT_NE(frame, nullptr);
    }
    std::string expected = "ARGS /extract\n";
    // Tokens are three UTF-16LE units, so 'O' is the six bytes 3C 00 4F 00 3E 00.
    const auto token = [](char c) { return std::string{'<', 0, c, 0, '>', 0}; };
    // The type code 0x20031100 in little-endian order. The explicit length is needed because the
    // literal starts with a zero byte, at which a plain C string would end.
    expected += token('O') + std::string("\x00\x11\x03\x20", 4);
    const std::string path = movie.string();
    // The path length as a little-endian 32-bit count of units. Only the low byte is filled in,
    // which holds for paths under 256 characters; a 23-character directory plus "/M.MP4" gives 29,
    // or 0x1D.
    expected += std::string(1, char(path.size())) + std::string(3, '\0');
    // The path follows as UTF-16LE without a terminator. Adding a zero byte to each character
    // works because the path is plain ASCII.
    for (char c : path)
        expected += std::string{c, 0};
    // The box goes out as two little-endian 32-bit numbers: 0xA0 is 160 and 0x78 is 120.
    expected += token('L') + std::string(8, '\0') + std::string("\xA0\0\0\0\x78\0\0\0\x01\x00", 10) + std::string(6, '\0');
    expected += token('C') + token('Q');
    EXPECT_EQ(Read("tool.log"), expected);
}

// A FIFO or a device named like a movie would hold the tool until its time
// runs out: such paths are refused before anything is sent.
TEST_F(MovieReader, OnlyRegularFilesAreSent)
{
    ::setenv("FAKE_TOOL_MODE", "good", 1);
    ASSERT_EQ(::mkfifo((m_dir / "FIFO.MP4").c_str(), 0600), 0);
    // The two links show that the target decides and not the link itself, just as GOOD.MP4 is
    // accepted below for leading to a regular file.
    fs::create_symlink(m_dir / "FIFO.MP4", m_dir / "LINK.MP4");
    fs::create_symlink("/dev/zero", m_dir / "ZERO.MP4");
    fs::create_directory(m_dir / "DIR.MP4");
    std::ofstream(m_dir / "M.MP4") << "x";
    fs::create_symlink(m_dir / "M.MP4", m_dir / "GOOD.MP4");
    const auto token = [](char c) { return std::string{'<', 0, c, 0, '>', 0}; };
    for (const char* name : {"FIFO.MP4", "LINK.MP4", "ZERO.MP4", "DIR.MP4"}) {
        SCOPED_TRACE(name);
        const XpString path = Wide(m_dir / name);
        {
            // A new reader for each name, gone before the log is read, so that nothing it sends
            // can be missed.
            XpImageIoMovie reader(false, kFakeTool);
            EXPECT_EQ(reader.ReadFrame(path, 0x20031100, 0, XpSize(160, 120), true, nullptr), nullptr);
            EXPECT_EQ(reader.GetLastError(), XP_E_UNSUPPORTED);
            XpSize size;
            EXPECT_NE(reader.GetImageSize(path, &size), XP_OK);
            EXPECT_FALSE(reader.GetMovieProperties(path));
            std::vector<int64_t> positions{0};
            // The same split as for overlong paths: a bad parameter here, unsupported from
            // ReadFrame.
            EXPECT_EQ(reader.ReadFrames(path, 0x20031100, XpSize(160, 120), &positions, nullptr, nullptr),
                      XP_E_BAD_PARAMETER);
        }
        // Looks for the token that opens a request. If the tool was never started, the log is
        // missing, reads as empty and passes too.
        EXPECT_EQ(Read("tool.log").find(token('O')), std::string::npos) << "a request was sent";
        // Clears the log for the next name; removing a file that does not exist is no error.
        fs::remove(m_dir / "tool.log");
    }
    // A link to a regular file is still a movie.
    XpImageIoMovie reader(false, kFakeTool);
    std::unique_ptr<XpImagePixmap> frame(
        reader.ReadFrame(Wide(m_dir / "GOOD.MP4"), 0x20031100, 0, XpSize(160, 120), true, nullptr));
    EXPECT_NE(frame, nullptr);
}

TEST_F(MovieReader, BrokenToolsAreReplaced)
{
    struct Case
    {
        const char* mode;
        // A tool that dies during its reply counts against the movie, as unsupported. One that
        // stays alive but breaks the protocol counts as a fault of the tool process.
        int error;
    } const cases[] = {
        {"die-mid-reply", XP_E_UNSUPPORTED},
        {"bad-token", XP_E_THUMB_PROCESS},
        {"bad-count", XP_E_THUMB_PROCESS},
        {"beyond-box", XP_E_THUMB_PROCESS},
        {"huge", XP_E_THUMB_PROCESS},
    };
    const fs::path movie = m_dir / "M.MP4";
    std::ofstream(movie) << "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("FAKE_TOOL_MODE", c.mode, 1);
        // A tool takes its mode from the environment it was started with. Each case therefore
        // needs a new reader, created after the mode is set.
        XpImageIoMovie reader(false, kFakeTool);
        EXPECT_EQ(reader.ReadFrame(Wide(movie), 0x20031100, 0, XpSize(160, 120), true, nullptr), nullptr);
        EXPECT_EQ(reader.GetLastError(), c.error);
        const int pid = reader.GetHelperPid();
        ::setenv("FAKE_TOOL_MODE", "good", 1);
        // The reader is the same but the mode is now "good", which only a newly started tool can
        // see. A frame here, together with a changed pid, shows that the broken tool was dropped.
        std::unique_ptr<XpImagePixmap> frame(
            reader.ReadFrame(Wide(movie), 0x20031100, 0, XpSize(160, 120), true, nullptr));
        EXPECT_NE(frame, nullptr);
        EXPECT_NE(reader.GetHelperPid(), pid);
    }
}

TEST_F(MovieReader, AToolThatHangsIsKilled)
{
    // The third argument limits the wait, so that a hanging plug-in does not hold up the test for
    // long.
    XpImageIoMovie reader(false, kTool, 3000);
    const XpString hang = Movie("hang=frame");
    EXPECT_EQ(reader.ReadFrame(hang, 0x20031100, 0, XpSize(0, 0), false, nullptr), nullptr);
    EXPECT_EQ(reader.GetLastError(), XP_E_THUMB_PROCESS);
    // The hanging tool is already gone when the call returns; -1 means that the reader has none,
    // and the next read starts another.
    EXPECT_EQ(reader.GetHelperPid(), -1);
    std::unique_ptr<XpImagePixmap> frame(reader.ReadFrame(Movie("frame=2x2", "B.MP4"), 0x20031100, 0, XpSize(0, 0),
                                                          false, nullptr));
    EXPECT_NE(frame, nullptr);
    XpSize size;
    // The limit covers property requests as well. GetImageSize returns its error directly, while
    // ReadFrame leaves it to GetLastError.
    EXPECT_EQ(reader.GetImageSize(Movie("hang=properties", "C.MP4"), &size), XP_E_THUMB_PROCESS);
    EXPECT_EQ(reader.GetHelperPid(), -1);
}

TEST_F(MovieReader, ToolThatCannotStartIsNotTriedAgain)
{
    const fs::path missing = m_dir / "LMRMPThumb";
    XpImageIoMovie reader(false, Wide(missing));
    const XpString movie = Movie("frame=2x2");
    EXPECT_EQ(reader.ReadFrame(movie, 0x20031100, 0, XpSize(0, 0), false, nullptr), nullptr);
    EXPECT_EQ(reader.GetLastError(), XP_E_CODEC);
    // Now there is a tool at the very path that failed. The calls below still get XP_E_CODEC, so a
    // failed start holds for the life of the reader and is not looked into again.
    fs::copy_file(fs::path(XpWideToUtf8(kTool.View())), missing);
    XpSize size;
    EXPECT_EQ(reader.GetImageSize(movie, &size), XP_E_CODEC);
    EXPECT_FALSE(reader.GetMovieProperties(movie));
    std::vector<int64_t> positions{0};
    EXPECT_EQ(reader.ReadFrames(movie, 0x20031100, XpSize(0, 0), &positions, nullptr, nullptr), XP_E_CODEC);
    EXPECT_EQ(reader.GetHelperPid(), -1);
}

TEST_F(MovieReader, AnEndedToolIsReplaced)
{
    XpImageIoMovie reader(false, kTool);
    const XpString movie = Movie("frame=2x2");
    std::unique_ptr<XpImagePixmap> first(reader.ReadFrame(movie, 0x20031100, 0, XpSize(0, 0), false, nullptr));
    ASSERT_NE(first, nullptr);
    const int pid = reader.GetHelperPid();
    // Waits until the tool has really ended: a fixed pause is too short on a
    // busy machine.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidFd, 0);
    ::kill(pid, SIGKILL);
    // A pidfd becomes readable when its process ends, even before it is reaped. ProcessExists
    // would not do here, since a killed tool that is still a zombie answers kill(0). The wait is
    // at most 10 seconds.
    pollfd ended{pidFd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 10000), 1);
    ::close(pidFd);
    std::unique_ptr<XpImagePixmap> second(reader.ReadFrame(movie, 0x20031100, 0, XpSize(0, 0), false, nullptr));
    EXPECT_NE(second, nullptr);
    EXPECT_NE(reader.GetHelperPid(), pid);
}

// Records each progress call as text, such as "2/3+ " for the second of three with a frame and
// "2/3- " without one, and asks to cancel at the chosen index. Indexes start at 1, so 0 never
// cancels.
class CancelAfter : public IXpMovieFramesProgress
{
public:
    explicit CancelAfter(int last) : m_last(last) {}
    int OnFrame(int index, int count, XpSharedPtr<XpImagePixmap> frame) override
    {
        calls += std::to_string(index) + "/" + std::to_string(count) + (frame ? "+ " : "- ");
        return index == m_last;
    }
    std::string calls;

private:
    int m_last;
};

TEST_F(MovieReader, SeveralFramesInOneExchange)
{
    XpImageIoMovie reader(false, kTool);
    const XpString movie = Movie("frame=720x480\naspect=4:3");
    std::vector<int64_t> positions{0, 1000, 2000};
    std::vector<XpSharedPtr<XpImagePixmap>> frames;
    CancelAfter all(0);
    EXPECT_EQ(reader.ReadFrames(movie, 0x20031100, XpSize(160, 120), &positions, &frames, &all), 0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2]->Width(), 160);
    EXPECT_EQ(all.calls, "1/3+ 2/3+ 3/3+ ");
    const std::string log = Read("plugin.log");
    // The positions reach the plug-in unchanged, one GetFrame for each.
    EXPECT_NE(log.find("GetFrame 1000 "), std::string::npos);
    EXPECT_NE(log.find("GetFrame 2000 "), std::string::npos);
    EXPECT_EQ(log.find("PrepareFrames 512 1"), std::string::npos); // never strict

    // Emptied first so that the count below comes from this call alone.
    frames.clear();
    CancelAfter second(2);
    EXPECT_EQ(reader.ReadFrames(movie, 0x20031100, XpSize(160, 120), &positions, &frames, &second),
              XP_E_PROGRESS_CANCELLED);
    // The frame whose progress call cancelled is kept: two frames, not one.
    EXPECT_EQ(frames.size(), 2u);

    frames.clear();
    CancelAfter none(0);
    // Frames that fail do not fail the call. Each is reported without a picture and the result is
    // still 0, whereas ReadFrame gives XP_E_UNSUPPORTED for the same movie.
    EXPECT_EQ(reader.ReadFrames(Movie("getframe=0", "B.MP4"), 0x20031100, XpSize(160, 120), &positions, &frames,
                                &none),
              0);
    EXPECT_EQ(none.calls, "1/3- 2/3- 3/3- ");
}

TEST_F(MovieReader, TheToolQuitsWithTheReader)
{
    int pid = -1;
    {
        XpImageIoMovie reader(true, kTool);
        std::unique_ptr<XpImagePixmap> frame(reader.ReadFrame(Movie("frame=2x2"), 0x20031100, 0, XpSize(0, 0), false,
                                                              nullptr));
        ASSERT_NE(frame, nullptr);
        pid = reader.GetHelperPid();
        // True as the first argument runs the tool at a nice value 10 higher than the program's.
        // Linux stops at 19, hence the min: a program at 0 gives 10, one at 12 gives 19 and not
        // 22.
        EXPECT_EQ(XpGetProcessNiceValue(pid), std::min(19, XpGetProcessNiceValue(::getpid()) + 10));
        // ReadThumbnail gives nothing even for a movie whose frame can be read.
        EXPECT_EQ(reader.ReadThumbnail(Movie("frame=2x2")), nullptr);
        EXPECT_EQ(reader.GetLastError(), XP_E_UNSUPPORTED);
    }
    // Checked without a wait: the destructor must have ended the tool and reaped it before it
    // returns, as a zombie would still be found.
    EXPECT_FALSE(ProcessExists(pid));
    EXPECT_NE(Read("plugin.log").find("Release"), std::string::npos);
}

// Signal dispositions are the program's: the reader leaves SIGPIPE as the
// program set it.
TEST_F(MovieReader, LeavesSignalsToTheProgram)
{
    struct sigaction saved = {};
    // A null new action only queries, so the program's own setting is saved before it is changed.
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &saved), 0);
    ::signal(SIGPIPE, SIG_DFL);
    {
        XpImageIoMovie reader(false, kTool);
        std::unique_ptr<XpImagePixmap> frame(reader.ReadFrame(Movie("frame=2x2"), 0x20031100, 0, XpSize(0, 0), false,
                                                              nullptr));
        EXPECT_NE(frame, nullptr);
        struct sigaction now = {};
        ::sigaction(SIGPIPE, nullptr, &now);
        // Compared while the reader and its tool are still alive, so a handler set only for the
        // reader's lifetime would be noticed too.
        EXPECT_EQ(now.sa_handler, SIG_DFL);
        ::sigaction(SIGPIPE, &saved, nullptr);
    }
}

} // namespace
