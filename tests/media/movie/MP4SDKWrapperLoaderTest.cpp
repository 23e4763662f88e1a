// The MP4 binding against a stand-in library steered through the
// environment, the real libParseMP4.so, and no library at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/movie/MP4SDKWrapperLoader.h"
#include "platform/text/XpUtf.h"

namespace {

namespace fs = std::filesystem;

// Goes through UTF-8 because the library takes wide strings while std::filesystem on Linux holds
// narrow ones.
XpString Wide(const fs::path& p)
{
    return XpString(XpUtf8ToWide(p.string()).c_str());
}

const XpString kStub = Wide(fs::path(LUMAROO_BUILD_DIR) / "testplugins" / "libParseMP4Stub.so");
const XpString kReal = Wide(fs::path(LUMAROO_SUITE_DIR) / "Importer" / "libParseMP4.so");

TEST(Mp4Binding, KindsMapToTypeCodes)
{
    // Bound once for all cases, so each answer set in the loop has to be picked up at call time,
    // not at load time.
    const GetMp4Type binding(kStub);
    ASSERT_TRUE(binding.HasExport());
    struct Case
    {
        const char* answer;
        // Only the answers 1 and 2 have codes of their own. Anything else, negative numbers
        // included, falls to 0x01000000, the same code that comes back when there is no library at
        // all.
        MediaTypeCode code;
    } const cases[] = {{"1", 0x20031101}, {"2", 0x20031102}, {"3", 0x01000000}, {"0", 0x01000000}, {"-1", 0x01000000}};
    for (const Case& c : cases) {
        ::setenv("PARSEMP4_STUB_TYPE", c.answer, 1);
        EXPECT_EQ(binding.Call(XpString(L"/any.mp4")), c.code) << c.answer;
    }
    ::unsetenv("PARSEMP4_STUB_TYPE");
}

TEST(Mp4Binding, DatesAsTheLibraryGivesThem)
{
    const GetOriginalDateTimeFromMP4 binding(kStub);
    ASSERT_TRUE(binding.HasExport());
    XpDateTime date;
    ::setenv("PARSEMP4_STUB_DATE", "2007,5,1,12,34,56", 1);
    EXPECT_TRUE(binding.Call(XpString(L"/any.mp4"), &date));
    EXPECT_TRUE(date.IsValid());
    EXPECT_EQ(date.GetYear(), 2007);
    EXPECT_EQ(date.GetSecond(), 56);
    // An impossible date is still the library's true answer.
    ::setenv("PARSEMP4_STUB_DATE", "2007,13,40,0,0,0", 1);
    XpDateTime impossible;
    // Call tells whether the library answered, and IsValid whether the answer is a real date.
    // Month 13 and day 40 therefore give true from the first and false from the second.
    EXPECT_TRUE(binding.Call(XpString(L"/any.mp4"), &impossible));
    EXPECT_FALSE(impossible.IsValid());
    ::unsetenv("PARSEMP4_STUB_DATE");
    // With the variable unset the stub has no date to give, and that is the case in which Call
    // itself returns false.
    EXPECT_FALSE(binding.Call(XpString(L"/any.mp4"), &date));
}

TEST(Mp4Binding, RealLibraryOnABuiltFile)
{
    char pattern[] = "/tmp/mp4binding-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    // ftyp "isom" and moov/mvhd with 2007-05-01 12:34:56 (seconds since 1904).
    const unsigned char bytes[] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0,
                                   0, 0, 0, 32, 'm', 'o', 'o', 'v', 0, 0, 0, 24, 'm', 'v', 'h', 'd',
                                   0, 0, 0, 0, 0xC2, 0x5C, 0xE4, 0x70, 0, 0, 0, 0, 0, 0, 0, 0};
    // The unnamed stream is closed at the end of the statement, so the whole file is on disk
    // before the library opens it.
    std::ofstream(dir / "M.MP4", std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    const GetMp4Type type(kReal);
    const GetOriginalDateTimeFromMP4 original(kReal);
    EXPECT_EQ(type.Call(Wide(dir / "M.MP4")), 0x20031101);
    XpDateTime date;
    EXPECT_TRUE(original.Call(Wide(dir / "M.MP4"), &date));
    EXPECT_EQ(date.GetMonth(), 5);
    EXPECT_EQ(date.GetMinute(), 34);
    fs::remove_all(dir);
}

TEST(Mp4Binding, WithoutTheLibrary)
{
    // The test program's folder holds no libParseMP4.so.
    XpDateTime date;
    EXPECT_EQ(GetMp4FormatType(XpString(L"/any.mp4")), 0x01000000);
    EXPECT_FALSE(GetMp4OriginalDateTime(XpString(L"/any.mp4"), &date));
    // Binding to a missing path does not fail by itself; HasExport is how a caller finds out.
    EXPECT_FALSE(GetMp4Type(XpString(L"/missing/libParseMP4.so")).HasExport());
}

} // namespace
