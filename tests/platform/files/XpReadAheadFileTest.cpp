/*
 * Runs one script of seeks and reads on a plain file and on a read-ahead file over the same data,
 * and demands the same result codes, counts, bytes and positions from both. The plain file is the
 * reference, so no expected values are written down. Both objects stay open through the whole
 * script, so every step starts from the position and window the earlier ones left.
 */
#include "FilesTestFolder.h"
#include "platform/files/XpReadAheadFile.h"

#include <string>
#include <vector>

namespace {

using XpReadAheadFileTest = FilesTestFolder;

// One seek, followed by a read unless the length is 0.
struct Step
{
    const char* name;
    int64_t offset;
    int origin;
    uint64_t length; // 0: seek only
};

// The window answers every read and seek as the plain file does: across
// its edges, from the end, past the end, before the start.
TEST_F(XpReadAheadFileTest, AnswersAsThePlainFile)
{
    const uint64_t window = XpReadAheadFile::kWindowBytes;
    std::string bytes;
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern, so bytes taken
    // from the wrong window do not match by chance.
    for (uint64_t i = 0; i < 2 * window + 1000; ++i)
        bytes.push_back(static_cast<char>(i * 7 + i / 251));
    Write("data", bytes);
    // The order matters: the second step reads on from byte 16, and the third takes 10 bytes on
    // each side of the window's edge.
    const Step steps[] = {
        {"head", 0, 0, 16},
        {"on from there", 0, 1, 100},
        {"across the first edge", int64_t(window) - 10, 0, 20},
        {"back into the first window", 5, 0, 8},
        {"longer than a window", 100, 0, 2 * window},
        {"from the end", -50, 2, 20},
        {"short at the end", -10, 2, 40},
        {"past the end", 10, 2, 4},
        {"before the start", -1, 0, 0},
        {"after a failed seek", 3, 1, 4},
    };
    XpFile plain(P("data"));
    XpReadAheadFile ahead(P("data"));
    ASSERT_EQ(XP_OK, plain.Open(XP_FILE_READ));
    ASSERT_EQ(XP_OK, ahead.Open(XP_FILE_READ));
    EXPECT_EQ(ahead.GetSize(), plain.GetSize());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(ahead.Seek(step.offset, step.origin), plain.Seek(step.offset, step.origin));
        EXPECT_EQ(ahead.Tell(), plain.Tell());
        if (step.length == 0)
            continue;
        // The two buffers start with different fill, so a byte that is counted but not copied
        // shows up as a difference.
        std::vector<char> fromAhead(step.length, 'x');
        std::vector<char> fromPlain(step.length, 'y');
        uint64_t gotAhead = 0;
        uint64_t gotPlain = 0;
        EXPECT_EQ(ahead.Read(fromAhead.data(), step.length, &gotAhead),
                  plain.Read(fromPlain.data(), step.length, &gotPlain));
        ASSERT_EQ(gotAhead, gotPlain);
        EXPECT_EQ(std::string(fromAhead.data(), gotAhead), std::string(fromPlain.data(), gotPlain));
        EXPECT_EQ(ahead.Tell(), plain.Tell());
    }
    EXPECT_EQ(XP_OK, ahead.Close());
    EXPECT_EQ(XP_OK, plain.Close());
    // Opening for writing is refused as an invalid argument.
    EXPECT_EQ(XP_E_INVALID_ARG, ahead.Open(XP_FILE_WRITE));
}

} // namespace
