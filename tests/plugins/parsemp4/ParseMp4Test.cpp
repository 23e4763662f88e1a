// libParseMP4.so through its exports, as the importer loads it: movies made
// by ffmpeg with a known creation_time, and hand-built box structures that
// are truncated, too small or nested wrongly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using GetFormatTypeFn = int (*)(const char*);
using GetOriginalDateTimeFn = bool (*)(const char*, uint16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*,
                                       uint16_t*);

// Loads the library and looks up its two exports once for the suite; the function pointers are
// valid until dlclose. Tests write their files to a shared temporary folder and compare dates as
// text.
class ParseMp4 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const std::string path = std::string(LUMAROO_SUITE_DIR) + "/Importer/libParseMP4.so";
        s_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_module, nullptr) << dlerror();
        s_getFormatType = reinterpret_cast<GetFormatTypeFn>(dlsym(s_module, "GetFormatType"));
        s_getDate = reinterpret_cast<GetOriginalDateTimeFn>(dlsym(s_module, "GetOriginalDateTime"));
        ASSERT_NE(s_getFormatType, nullptr);
        ASSERT_NE(s_getDate, nullptr);
        char pattern[] = "/tmp/parsemp4-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_dir = pattern;
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(s_dir);
        dlclose(s_module);
    }

    // Turns the six output values into one string, so a test compares a whole date at once. A
    // false return becomes "none", whatever the outputs hold.
    static std::string Date(const std::string& path)
    {
        uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        if (!s_getDate(path.c_str(), &y, &mo, &d, &h, &mi, &s))
            return "none";
        char text[64];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, s);
        return text;
    }

    // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
    // before the path is returned. Binary mode and std::string keep embedded zeros.
    static std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = s_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static inline void* s_module = nullptr;
    static inline GetFormatTypeFn s_getFormatType = nullptr;
    static inline GetOriginalDateTimeFn s_getDate = nullptr;
    static inline std::string s_dir;
};

// Most significant byte first, as MP4 stores its numbers: 16 becomes 00 00 00 10 in hex.
std::string Be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Be64(uint64_t v)
{
    return Be32(uint32_t(v >> 32)) + Be32(uint32_t(v));
}

// The size counts the header of 4 size and 4 type bytes as well, so a payload of "xx" gives a box
// of size 10.
std::string Box(const std::string& type, const std::string& payload)
{
    return Be32(uint32_t(payload.size() + 8)) + type + payload;
}

// Writes the given size without regard to the payload, for boxes whose size is 0, too small or
// beyond the end of the file.
std::string BoxWithSize(uint32_t size, const std::string& type, const std::string& payload)
{
    return Be32(size) + type + payload;
}

// A size field of 1 says that the real size follows the type as 64 bits. The header is then 16
// bytes long, and they count too.
std::string LargeBox(const std::string& type, const std::string& payload)
{
    return Be32(1) + type + Be64(payload.size() + 16) + payload;
}

// 2007-05-01 12:34:56 counted from 1904-01-01.
constexpr uint64_t kMay2007 = 3260867696ull;

// Version 0: four zero bytes for version and flags, then the creation time in 32 bits. The zeros
// behind it stand for the fields that follow.
std::string Mvhd0(uint32_t created)
{
    return Box("mvhd", std::string(4, '\0') + Be32(created) + std::string(8, '\0'));
}

// Version 1 has the creation time in 64 bits. The explicit length 4 is needed because the literal
// contains zeros, at which the string would otherwise end.
std::string Mvhd1(uint64_t created)
{
    return Box("mvhd", std::string("\1\0\0\0", 4) + Be64(created) + std::string(16, '\0'));
}

// The length 8 keeps the four zero bytes after the brand, which makes the whole box 16 bytes.
const std::string kFtypIsom = Box("ftyp", std::string("isom\0\0\0\0", 8));

TEST_F(ParseMp4, MoviesMadeByFfmpeg)
{
    struct Case
    {
        const char* name;
        const char* args;
        int kind;
    } const cases[] = {
        {"movie.mp4", "-c:v mpeg4", 1},
        {"movie.mov", "-c:v mjpeg", 1},
        {"movie.3gp", "-c:v h263 -s 176x144", 2},
        {"movie.3g2", "-c:v h263 -s 176x144", 2},
    };
    for (const Case& c : cases) {
        const std::string path = s_dir + "/" + c.name;
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=5 -t 1 "
                                    "-metadata creation_time=2007-05-01T12:34:56Z " +
                                    std::string(c.args) + " '" + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(s_getFormatType(path.c_str()), c.kind) << c.name;
        // The time was given to ffmpeg with a Z, as UTC, and must come back unchanged, without
        // conversion to local time.
        EXPECT_EQ(Date(path), "2007-05-01 12:34:56") << c.name;
    }
}

TEST_F(ParseMp4, BoxStructures)
{
    struct Case
    {
        const char* name;
        // LargeBox around Mvhd0(...).substr(8) drops the 8-byte header that Box wrote, so that the
        // same payload gets a 16-byte one.
        std::string bytes;
        // Kind and date are found independently: a file without ftyp has kind 0 but still a date,
        // and one with a 3g2 brand but no moov has kind 2 and no date.
        int kind;
        // Where a box has an impossible size, the walk must end there: "none" is expected even
        // though an intact moov follows the box of size 4. A creation time of 0 also counts as no
        // date, while 0xFFFFFFFF is still a valid one.
        const char* date;
    } const cases[] = {
        {"plain", kFtypIsom + Box("moov", Mvhd0(kMay2007)), 1, "2007-05-01 12:34:56"},
        {"mvhd after other boxes", kFtypIsom + Box("free", "xx") + Box("moov", Box("trak", "") + Mvhd1(kMay2007)), 1,
         "2007-05-01 12:34:56"},
        {"3gp brand", Box("ftyp", std::string("3gp5\0\0\0\0", 8)) + Box("moov", Mvhd0(kMay2007)), 2,
         "2007-05-01 12:34:56"},
        {"3g2 brand", Box("ftyp", std::string("3g2a\0\0\0\0", 8)), 2, "none"},
        {"size 0 runs to the end", kFtypIsom + BoxWithSize(0, "moov", Mvhd0(kMay2007)), 1, "2007-05-01 12:34:56"},
        {"64-bit sizes", kFtypIsom + LargeBox("moov", LargeBox("mvhd", Mvhd0(kMay2007).substr(8))), 1,
         "2007-05-01 12:34:56"},
        {"time 0", kFtypIsom + Box("moov", Mvhd0(0)), 1, "none"},
        {"moov larger than the file", kFtypIsom + BoxWithSize(4000, "moov", Mvhd0(kMay2007)), 1, "none"},
        {"box smaller than its header", kFtypIsom + BoxWithSize(4, "moov", "") + Box("moov", Mvhd0(kMay2007)), 1,
         "none"},
        {"64-bit size below 16", kFtypIsom + Be32(1) + "moov" + Be64(8) + Box("moov", Mvhd0(kMay2007)), 1, "none"},
        {"mvhd cut short", kFtypIsom + Box("moov", Box("mvhd", std::string(6, '\0'))), 1, "none"},
        {"version 1 cut short", kFtypIsom + Box("moov", Box("mvhd", std::string("\1\0\0\0\0\0\0\0", 8))), 1, "none"},
        {"unknown mvhd version", kFtypIsom + Box("moov", Box("mvhd", std::string("\2\0\0\0\1\1\1\1", 8))), 1, "none"},
        {"mvhd outside moov", kFtypIsom + Mvhd0(kMay2007), 1, "none"},
        {"no ftyp", Box("moov", Mvhd0(kMay2007)), 0, "2007-05-01 12:34:56"},
        {"ftyp without brand", Box("ftyp", "is"), 0, "none"},
        {"empty", "", 0, "none"},
        {"latest 32-bit time", kFtypIsom + Box("moov", Mvhd0(0xFFFFFFFFu)), 1, "2040-02-06 06:28:15"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Files are numbered case0, case1 and so on, so the descriptive names appear only in
        // failure messages.
        const std::string path = Write("case" + std::to_string(index++), c.bytes);
        EXPECT_EQ(s_getFormatType(path.c_str()), c.kind) << c.name;
        EXPECT_EQ(Date(path), c.date) << c.name;
    }
}

TEST_F(ParseMp4, PathsThatAreNoMovieFiles)
{
    const std::string fifo = s_dir + "/fifo.mp4";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // library that simply opened the path would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {s_dir + "/missing.mp4", s_dir, fifo}) {
        EXPECT_EQ(s_getFormatType(path.c_str()), 0) << path;
        EXPECT_EQ(Date(path), "none") << path;
    }
    EXPECT_EQ(s_getFormatType(nullptr), 0);
    uint16_t v = 0;
    // This file has a readable date, so the refusal below can only come from the null pointer. The
    // other five may share one variable, as their values are not looked at.
    const std::string path = Write("good", kFtypIsom + Box("moov", Mvhd0(kMay2007)));
    EXPECT_FALSE(s_getDate(path.c_str(), &v, &v, &v, &v, &v, nullptr));
}

} // namespace
