// MPFFmpeg.so on movies that ffmpeg makes at test time: top half blue, bottom
// half red, so sizes, colours and the bottom-up row order can be checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <string>
#include <vector>

#include "media/movie/MoviePluginAbi.h"

namespace {

namespace fs = std::filesystem;

// Loads the plug-in once for the whole suite and gives each test a fresh reader from its factory
// function. The movies of all tests share one temporary folder, so their file names must differ.
class MpFfmpeg : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const std::string path = std::string(LUMAROO_SUITE_DIR) + "/Shared2/MPFFmpeg.so";
        // RTLD_NOW resolves every function at load time, so an unresolved one fails here with a
        // message and not in the middle of a test.
        s_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_module, nullptr) << dlerror();
        char pattern[] = "/tmp/mpffmpeg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_dir = pattern;
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(s_dir);
        // The plug-in stays loaded, as in the tool, so that leak reports can name it.
    }

    void SetUp() override
    {
        auto create = reinterpret_cast<MoviePluginCreatePropertyReaderFn>(dlsym(s_module, "CreatePropertyReaderInstance"));
        ASSERT_NE(create, nullptr);
        m_reader = create();
        ASSERT_NE(m_reader, nullptr);
    }
    // The reader was created inside the plug-in and is given back through Release, not delete.
    void TearDown() override { m_reader->Release(); }

    // Draws a blue box over the upper half of a red picture for one second. The args stand after
    // the input and so apply to the output file. A failed ffmpeg run is recorded, but the path is
    // returned all the same.
    static std::string Make(const std::string& name, const std::string& size, const std::string& args)
    {
        const std::string path = s_dir + "/" + name;
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'color=c=red:s=" + size +
                                    ":r=25,drawbox=x=0:y=0:w=iw:h=ih/2:color=blue:t=fill' -t 1 " + args + " '" +
                                    path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // GetProperty returns 0 on success. Any other result becomes 0xFFFFFFFF, which tests compare
    // with to see that a question was refused.
    uint32_t Property(int stream, int id, int type = kMovieValueUInt32)
    {
        uint64_t value = 0;
        return m_reader->GetProperty(stream, id, type, &value) == 0 ? uint32_t(value) : 0xFFFFFFFFu;
    }

    static inline void* s_module = nullptr;
    static inline std::string s_dir;
    IMoviePropertyReader* m_reader = nullptr;
};

// In a 3-3-2 palette blue has two bits, so its levels lie 85 apart; 90 allows for one such step.
bool Near(int a, int b)
{
    return std::abs(a - b) <= 90; // GIF quantises to a 3-3-2 palette
}

TEST_F(MpFfmpeg, CameraMovieFormats)
{
    struct Case
    {
        const char* name;
        const char* size;
        const char* args;
        int width, height;
        // The shape of the picture as shown, which need not follow from its pixels: 720x480 is
        // listed once as 4:3 and once as 16:9.
        uint32_t aspectX, aspectY;
    } const cases[] = {
        {"movie.mp4", "64x48", "-c:v mpeg4", 64, 48, 4, 3},
        {"movie.mov", "64x48", "-c:v mjpeg", 64, 48, 4, 3},
        {"mjpeg.avi", "64x48", "-c:v mjpeg -f avi", 64, 48, 4, 3},
        {"dv.avi", "720x480", "-r 30000/1001 -c:v dvvideo -pix_fmt yuv411p -aspect 4:3 -f avi", 720, 480, 4, 3},
        {"program.mpg", "64x48", "-c:v mpeg2video -f vob", 64, 48, 4, 3},
        {"transport.m2t", "64x48", "-c:v mpeg2video -f mpegts", 64, 48, 4, 3},
        {"wide.mp4", "720x480", "-c:v mpeg4 -aspect 16:9", 720, 480, 16, 9},
        {"animated.gif", "64x48", "-f gif", 64, 48, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c.name, c.size, c.args);
        ASSERT_EQ(m_reader->Open(path.c_str()), kMovieOpenOk);
        EXPECT_EQ(Property(0, kMoviePropWidth), uint32_t(c.width));
        EXPECT_EQ(Property(0, kMoviePropHeight), uint32_t(c.height));
        EXPECT_GE(m_reader->GetStreamCount(), 1);
        int w = 0, h = 0;
        ASSERT_TRUE(m_reader->GetFrameSize(&w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        uint32_t ax = 0, ay = 0;
        ASSERT_TRUE(m_reader->GetAspectRatio(&ax, &ay));
        // Cross-multiplied, so an unreduced answer such as 64:48 also counts as 4:3.
        EXPECT_EQ(ax * c.aspectY, ay * c.aspectX) << ax << ":" << ay;
        int dw = 0, dh = 0;
        ASSERT_TRUE(m_reader->GetDisplaySize(&dw, &dh));
        EXPECT_EQ(dh, c.height);
        // The height is kept and the width follows the aspect ratio: 480 * 16 / 9 gives 853 for
        // wide.mp4, although 720 pixels are stored. One pixel is allowed for rounding.
        EXPECT_NEAR(dw, c.height * int(c.aspectX) / int(c.aspectY), 1);

        // Rows are rounded up to a multiple of 4 bytes: 64 pixels take 192 bytes and need no
        // padding, while 65 would take 195 and be padded to 196.
        const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
        // Filled with 0xAB, which is neither of the expected colours, so pixels that GetFrame
        // leaves unwritten fail the checks.
        std::vector<uint8_t> buffer(stride * size_t(h), 0xAB);
        EXPECT_TRUE(m_reader->PrepareFrames(kMoviePrepareForFrame, true));
        // The last step goes back to the start, so the reader must seek backwards after having
        // read ahead.
        for (int64_t position : {int64_t(0), int64_t(400000), int64_t(0)}) {
            ASSERT_TRUE(m_reader->GetFrame(position, uint32_t(buffer.size()), buffer.data())) << position;
            // Bottom-up: the last row in the buffer is the picture's top row.
            const uint8_t* top = &buffer[stride * size_t(h - 1) + 3 * size_t(w / 2)];
            const uint8_t* bottom = &buffer[3 * size_t(w / 2)];
            // Bytes are in the order blue, green, red: blue reads 255,0,0 and red 0,0,255.
            EXPECT_TRUE(Near(top[0], 255) && Near(top[1], 0) && Near(top[2], 0))
                << int(top[0]) << "," << int(top[1]) << "," << int(top[2]);
            EXPECT_TRUE(Near(bottom[0], 0) && Near(bottom[1], 0) && Near(bottom[2], 255))
                << int(bottom[0]) << "," << int(bottom[1]) << "," << int(bottom[2]);
            for (size_t pad = size_t(w) * 3; pad < stride; ++pad)
                EXPECT_EQ(buffer[pad], 0);
        }
        // One byte less than stride times height has to be refused.
        EXPECT_FALSE(m_reader->GetFrame(0, uint32_t(buffer.size() - 1), buffer.data()));
        // The same reader opens the next movie, so Close must leave it ready for another Open.
        m_reader->Close();
    }
}

TEST_F(MpFfmpeg, PropertiesOfAMovieWithSound)
{
    const std::string path = s_dir + "/sound.mp4";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=32x24:r=10 -f lavfi "
                                "-i sine=sample_rate=8000 -t 1 -c:v mpeg4 -c:a aac -ac 1 '" +
                                path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(m_reader->Open(path.c_str()), kMovieOpenOk);
    EXPECT_EQ(m_reader->GetStreamCount(), 2);
    // Stream 0 is the picture and stream 1 the sound.
    EXPECT_EQ(Property(1, kMoviePropSampleRate), 8000u);
    EXPECT_EQ(Property(1, kMoviePropChannels, kMovieValueInt32), 1u);
    // The rate is a fraction in two properties; only their quotient is fixed, so 10/1 and 20/2
    // both pass.
    EXPECT_EQ(Property(0, kMoviePropFrameRateNum) / Property(0, kMoviePropFrameRateDen), 10u);
    // Stream -1 asks about the movie as a whole. Its length is checked as a range because AAC
    // stores whole frames of 1024 samples, 128 ms at 8000 Hz, which need not add up to one second.
    const uint32_t ms = Property(-1, kMoviePropDurationMs, kMovieValueInt32);
    EXPECT_GE(ms, 900u);
    EXPECT_LE(ms, 1200u);
    // The wrong type for an id is no answer.
    EXPECT_EQ(Property(0, kMoviePropWidth, kMovieValueInt32), 0xFFFFFFFFu);
    // The movie has two streams, so index 5 does not exist.
    EXPECT_EQ(Property(5, kMoviePropWidth), 0xFFFFFFFFu);
    m_reader->Close();
}

TEST_F(MpFfmpeg, FilesItCannotReadAreDeclined)
{
    // Named like a movie, so the refusal has to come from the content and not from the extension.
    const std::string text = s_dir + "/notes.mp4";
    std::ofstream(text) << "not a movie at all";
    const std::string still = s_dir + "/still.png";
    // A valid picture that ffmpeg itself wrote, yet a still is not a movie and must be declined
    // too.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 '" + still +
                           "'")
                              .c_str()),
              0);
    for (const std::string& path : {text, s_dir + "/missing.mp4", s_dir})
        EXPECT_EQ(m_reader->Open(path.c_str()), kMovieOpenDeclined) << path;
    EXPECT_EQ(m_reader->Open(nullptr), kMovieOpenDeclined);
    // After nothing but declined files there is no open movie, and the reader must answer false to
    // these calls.
    int w = 0, h = 0;
    EXPECT_FALSE(m_reader->GetFrameSize(&w, &h));
    EXPECT_FALSE(m_reader->PrepareFrames(kMoviePrepareForFrame, true));
    auto supported = reinterpret_cast<MoviePluginIsSupportedTypeFn>(dlsym(s_module, "IsSupportedType"));
    EXPECT_TRUE(supported(0x20031101));
    EXPECT_TRUE(supported(0x20000301));
    EXPECT_TRUE(supported(0x01000000));
    EXPECT_FALSE(supported(0x10000100));
}

// With a run path, a libavformat that someone put beside the plug-in would be
// loaded in its place.
TEST_F(MpFfmpeg, LibrariesComeFromTheSystemOnly)
{
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(s_module, RTLD_DI_LINKMAP, &map), 0) << dlerror();
    // The dynamic section has no length field; DT_NULL marks its end.
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        EXPECT_NE(entry->d_tag, DT_RPATH);
        EXPECT_NE(entry->d_tag, DT_RUNPATH);
    }
    const std::string folder = fs::path(map->l_name).parent_path().string();
    bool sawAvformat = false;
    // Starts at the plug-in and follows the loader's list towards the objects loaded after it.
    for (const link_map* m = map; m; m = m->l_next) {
        const fs::path library = m->l_name;
        // rfind with position 0 tests for a prefix, so names with any version suffix match.
        if (library.filename().string().rfind("libavformat.so", 0) != 0)
            continue;
        sawAvformat = true;
        EXPECT_NE(library.parent_path().string(), folder) << library;
    }
    // Without this the test would pass if the loop had never met the library it is about.
    EXPECT_TRUE(sawAvformat);
}

} // namespace
