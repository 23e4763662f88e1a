/*
 * Checks a bag of values keyed by stream number and property id, where a value can be read only as
 * the kind it was stored as and the first value under a key stays. The tests fill a bag through
 * its setters, then read it into outputs preset to marker values, so both the result code and an
 * untouched output can be verified. The last test looks at the typed value class by itself, for
 * its type numbers and its copy of the text.
 */
#include <gtest/gtest.h>

#include "media/movie/XpMovieProperties.h"

namespace {

// Every getter against every stored kind: only the matching kind reads.
TEST(XpMovieProperties, GettersReadOnlyTheirOwnKind)
{
    XpMovieProperties bag;
    bag.SetInt32(0, 1, -7);
    // This value doesn't fit a signed 32-bit integer, and 1 << 40 below doesn't fit 32 bits at
    // all, so a narrowing store would show.
    bag.SetUInt32(0, 2, 4000000000u);
    bag.SetUInt64(0, 3, 1ull << 40);
    bag.SetString(0, 5, XpString(L"mp4a"));
    bag.SetDouble(0, 6, 29.97);

    for (int id : {1, 2, 3, 5, 6}) {
        // Each output starts with its own marker, so a getter that fails but still writes is
        // caught.
        int32_t i = 11;
        uint32_t u = 12;
        uint64_t q = 13;
        XpString s(L"keep");
        double d = 14.0;
        EXPECT_EQ(bag.GetInt32(0, id, &i), id == 1 ? XP_OK : XP_E_TYPE_MISMATCH) << id;
        EXPECT_EQ(bag.GetUInt32(0, id, &u), id == 2 ? XP_OK : XP_E_TYPE_MISMATCH) << id;
        EXPECT_EQ(bag.GetUInt64(0, id, &q), id == 3 ? XP_OK : XP_E_TYPE_MISMATCH) << id;
        EXPECT_EQ(bag.GetString(0, id, &s), id == 5 ? XP_OK : XP_E_TYPE_MISMATCH) << id;
        EXPECT_EQ(bag.GetDouble(0, id, &d), id == 6 ? XP_OK : XP_E_TYPE_MISMATCH) << id;
        EXPECT_EQ(i, id == 1 ? -7 : 11);
        EXPECT_EQ(u, id == 2 ? 4000000000u : 12u);
        EXPECT_EQ(q, id == 3 ? 1ull << 40 : 13u);
        EXPECT_TRUE(s == XpString(id == 5 ? L"mp4a" : L"keep"));
        EXPECT_EQ(d, id == 6 ? 29.97 : 14.0);
    }
}

TEST(XpMovieProperties, KeysStreamsAndFirstValueWins)
{
    XpMovieProperties bag;
    EXPECT_EQ(bag.GetStreamCount(), 0);
    bag.SetStreamCount(1);
    bag.SetUInt32(0, kMoviePropertyVideoWidth, 320);
    // The second store under a key is ignored, so the width stays 320.
    bag.SetUInt32(0, kMoviePropertyVideoWidth, 640);
    bag.SetInt32(0, kMoviePropertyVideoHeight, 1);
    // A different kind doesn't replace the first value either: the signed 1 remains, and the
    // unsigned read reports a mismatch.
    bag.SetUInt32(0, kMoviePropertyVideoHeight, 240);

    uint32_t width = 0;
    EXPECT_EQ(bag.GetUInt32(0, kMoviePropertyVideoWidth, &width), XP_OK);
    EXPECT_EQ(width, 320u);
    uint32_t height = 0;
    EXPECT_EQ(bag.GetUInt32(0, kMoviePropertyVideoHeight, &height), XP_E_TYPE_MISMATCH);
    int32_t kind = 5;
    // Setting the stream count creates no entries, and the width stored for stream 0 is not
    // visible from stream 1.
    EXPECT_EQ(bag.GetInt32(1, kMoviePropertyStreamKind, &kind), XP_E_UNKNOWN_KEY);
    EXPECT_EQ(bag.GetUInt32(1, kMoviePropertyVideoWidth, &width), XP_E_UNKNOWN_KEY);
    EXPECT_EQ(kind, 5);
    EXPECT_EQ(bag.GetStreamCount(), 1);
}

TEST(XpMovieProperties, NullOutputComesBeforeTheLookUp)
{
    XpMovieProperties bag;
    bag.SetInt32(-1, 0x10000, 3);
    EXPECT_EQ(bag.GetInt32(-1, 0x10000, nullptr), XP_E_NO_OUTPUT);
    // The missing key 0x99 gives the same error as the stored one, so the output pointer is tested
    // before the key and the kind.
    EXPECT_EQ(bag.GetInt32(-1, 0x99, nullptr), XP_E_NO_OUTPUT);
    EXPECT_EQ(bag.GetUInt32(-1, 0x10000, nullptr), XP_E_NO_OUTPUT);
    EXPECT_EQ(bag.GetUInt64(-1, 0x10000, nullptr), XP_E_NO_OUTPUT);
    EXPECT_EQ(bag.GetString(-1, 0x10000, nullptr), XP_E_NO_OUTPUT);
    EXPECT_EQ(bag.GetDouble(-1, 0x10000, nullptr), XP_E_NO_OUTPUT);
}

TEST(XpAnyTypeValue, TypeNumbersAndCopiedText)
{
    XpString text(L"abc");
    XpAnyTypeValue<XpAnyTypeValueString> value(text);
    // Reassigning the source must not alter the value, which holds its own text.
    text = XpString(L"changed");
    EXPECT_TRUE(value.GetValue() == XpString(L"abc"));
    EXPECT_EQ(value.GetType(), 5);
    EXPECT_EQ(XpAnyTypeValue<XpAnyTypeValueInt32>(1).GetType(), 1);
    EXPECT_EQ(XpAnyTypeValue<XpAnyTypeValueUInt32>(1).GetType(), 2);
    EXPECT_EQ(XpAnyTypeValue<XpAnyTypeValueUInt64>(1).GetType(), 4);
    EXPECT_EQ(XpAnyTypeValue<XpAnyTypeValueDouble>(1).GetType(), 6);
}

} // namespace
