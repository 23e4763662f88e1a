/*
 * Checks the ICC profile reader and its value types against profiles assembled byte by byte in
 * memory. ReadProfile wraps such bytes in a memory stream and returns the result code of the read,
 * and the tests then query the filled profile. One table pairs good and damaged profiles with the
 * result each must give. The remaining tests call the signature, number and tag types directly,
 * mostly at the limits of what they accept.
 */
#include "media/icc/XpIccProfile.h"
#include "platform/files/XpMemoryFile.h"
#include "media/support/IccProfileBuilder.h"

#include <gtest/gtest.h>

using testing_icc::BuildProfile;
using testing_icc::DescData;
using testing_icc::IccTag;
using testing_icc::Put32;
using testing_icc::PutSig;
using testing_icc::XyzData;

namespace {

// The buffer and the stream are gone when this returns, so anything a test queries afterwards must
// be held by the profile itself.
XpResult ReadProfile(std::vector<uint8_t> bytes, icc_profile& profile)
{
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    return profile.Read(&stream);
}

TEST(XpIccProfile, ReadsHeaderAndKeepsOnlyDescriptions)
{
    icc_profile profile;
    ASSERT_EQ(ReadProfile(BuildProfile({{"wtpt", XyzData()}, {"desc", DescData("Adobe RGB 1998")}, {"cprt", {'t', 'e', 'x', 't', 0, 0, 0, 0, 'c', 0}}}),
                          profile),
              XP_OK);
    EXPECT_EQ(profile.GetTagCount(), 1u);
    EXPECT_TRUE(profile.HasTag("desc"));
    EXPECT_FALSE(profile.HasTag("wtpt"));
    EXPECT_EQ(profile.GetTag("desc").GetTextDescription().GetText(), XpStringT<char>("Adobe RGB 1998"));
    const icc_profile_header header = profile.GetHeader();
    EXPECT_EQ(SignatureToString(header.GetDeviceClass()), XpStringT<char>("mntr"));
    EXPECT_EQ(SignatureToString(header.GetColorSpace()), XpStringT<char>("RGB "));
    EXPECT_EQ(header.GetMagic(), StringToSignature("acsp"));
    EXPECT_EQ(header.GetDateTime().GetYear(), 2007);
    EXPECT_EQ(header.GetDateTime().GetSeconds(), 47);
    EXPECT_EQ(header.GetIlluminant().GetY().GetDouble(), 1.0);
    EXPECT_EQ(SignatureToString(header.GetCreator()), XpStringT<char>("test"));
    // Index 15 is the last of the 16 id bytes, so this fails if the id is cut short.
    EXPECT_EQ(header.GetProfileId()[15], 16);
    std::vector<uint32_t> signatures;
    profile.GetTagSignatures(signatures);
    // 1684370275 is 0x64657363, the letters d, e, s, c with the first in the highest byte.
    EXPECT_EQ(signatures, std::vector<uint32_t>{1684370275u});
}

TEST(XpIccProfile, ReadCases)
{
    // The fields tags and firstText count only when result is XP_OK; the loop below skips them for
    // a failed read, so a failing case may leave firstText null.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        XpResult result;
        uint32_t tags;
        const char* firstText;
    };
    std::vector<Case> cases;
    cases.push_back({"only wtpt and cprt", BuildProfile({{"wtpt", XyzData()}, {"cprt", XyzData()}}), XP_OK, 0, ""});
    // A count of 0 yields empty text although the letters are there, and the tag itself is still
    // kept.
    cases.push_back({"ASCII count 0", BuildProfile({{"desc", DescData("ignored", 0)}}), XP_OK, 1, ""});
    // Duplicate signatures are both kept, and a lookup by name returns the first in the table.
    cases.push_back({"two descriptions", BuildProfile({{"desc", DescData("first")}, {"desc", DescData("second")}}),
                     XP_OK, 2, "first"});
    {
        // The table entry says desc but the data it points to starts with text, so the mismatch
        // shows only when the data is read.
        std::vector<uint8_t> text = {'t', 'e', 'x', 't', 0, 0, 0, 0, 'a', 0};
        cases.push_back({"desc holding a text type", BuildProfile({{"desc", text}}), XP_E_ICC_SIGNATURE, 0, ""});
    }
    {
        std::vector<uint8_t> bytes = BuildProfile({});
        // The header takes 128 bytes. Cutting there drops the builder's own tag count, and the
        // next line appends a count of 3 with no entries behind it.
        bytes.resize(128);
        Put32(bytes, 3);
        cases.push_back({"ends after the tag count", bytes, XP_E_END_OF_DATA, 0, ""});
    }
    cases.push_back({"shorter than a header", std::vector<uint8_t>(40, 0), XP_E_END_OF_DATA, 0, ""});
    cases.push_back({"ASCII count past the end", BuildProfile({{"desc", DescData("x", 0x7FFFFFFF)}}),
                     XP_E_END_OF_DATA, 0, ""});
    cases.push_back({"tag offset past the end", BuildProfile({{"desc", DescData("x"), 0xFFFFFF00}}),
                     XP_E_END_OF_DATA, 0, ""});
    {
        std::vector<uint8_t> bytes = BuildProfile({});
        bytes.resize(128);
        // At 12 bytes an entry the table size does not fit in 32 bits, so the read must end at the
        // missing data and not rely on that product.
        Put32(bytes, 0xFFFFFFFF);
        cases.push_back({"tag count 2^32 - 1", bytes, XP_E_END_OF_DATA, 0, ""});
    }
    {
        // Thousands of entries naming one long description: bounded work.
        std::vector<IccTag> tags;
        const std::vector<uint8_t> desc = DescData(std::string(20000, 'a'));
        tags.push_back({"desc", desc});
        // The offset is header 128, count 4 and 3001 entries of 12 bytes, which is 36144, the
        // first byte after the table. Reading the text anew for each entry would handle about 60
        // million characters.
        for (int i = 0; i < 3000; ++i)
            tags.push_back({"desc", {}, 128 + 4 + 12 * 3001});
        cases.push_back({"shared description", BuildProfile(tags), XP_E_END_OF_DATA, 0, nullptr});
    }
    for (Case& c : cases) {
        icc_profile profile;
        EXPECT_EQ(ReadProfile(c.bytes, profile), c.result) << c.name;
        if (c.result != XP_OK)
            continue;
        EXPECT_EQ(profile.GetTagCount(), c.tags) << c.name;
        // With no desc tag in the profile the lookup still gives an empty description, so this
        // line also holds for the case with 0 tags.
        EXPECT_EQ(profile.GetTag("desc").GetTextDescription().GetText(), XpStringT<char>(c.firstText)) << c.name;
    }
}

TEST(XpIccProfile, Signatures)
{
    EXPECT_EQ(StringToSignature("desc"), 1684370275u);
    // A signature needs four characters; a shorter string gives the all-ones value.
    EXPECT_EQ(StringToSignature("abc"), 0xFFFFFFFFu);
    EXPECT_EQ(SignatureToString(1482250784u), XpStringT<char>("XYZ "));
    // The zero bytes in the middle must not end the string.
    EXPECT_EQ(SignatureToString(0x61000062u).GetLength(), 4);
}

TEST(XpIccProfile, Fixed16Numbers)
{
    EXPECT_EQ(s15Fixed16Number(65536).GetDouble(), 1.0);
    EXPECT_EQ(s15Fixed16Number(-65536).GetDouble(), -1.0);
    EXPECT_EQ(s15Fixed16Number(32768).GetDouble(), 0.5);
    s15Fixed16Number n;
    // Stored values are the number times 65536, so -1.5 becomes -98304. 32768.0 and -32768.5 fall
    // outside 32 bits and leave that value in place, while the two exact limits after them are
    // accepted.
    n.SetDouble(-1.5);
    EXPECT_EQ(n.GetValue(), -98304);
    n.SetDouble(32768.0);
    EXPECT_EQ(n.GetValue(), -98304);
    n.SetDouble(-32768.5);
    EXPECT_EQ(n.GetValue(), -98304);
    n.SetDouble(-32768.0);
    EXPECT_EQ(n.GetValue(), INT32_MIN);
    n.SetDouble(2147483647.0 / 65536.0);
    EXPECT_EQ(n.GetValue(), INT32_MAX);
}

TEST(XpIccProfile, ParametricCurves)
{
    parametricCurveType standard;
    EXPECT_EQ(standard.GetFunctionType(), 0);
    // The default curve has the single exponent 2.2: 2.2 * 65536 is 144179.2, stored as 144179.
    EXPECT_EQ(standard.GetParameters()[0].GetValue(), 144179);
    EXPECT_EQ(parametricCurveType(1, 2, 3, 4, 5).GetFunctionType(), 3);
    EXPECT_EQ(parametricCurveType(1, 2, 3, 4, 5, 6, 7).GetFunctionType(), 4);

    std::vector<uint8_t> bytes;
    PutSig(bytes, "para");
    Put32(bytes, 0);
    // Function type 3 in two bytes, high byte first, then two reserved bytes. That type takes five
    // parameters, written next as 1.0 to 5.0.
    bytes.insert(bytes.end(), {0, 3, 0, 0});
    for (int i = 1; i <= 5; ++i)
        Put32(bytes, uint32_t(i) << 16);
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    parametricCurveType curve;
    ASSERT_EQ(curve.Read(&stream, uint32_t(bytes.size())), XP_OK);
    EXPECT_EQ(curve.GetFunctionType(), 3);
    EXPECT_EQ(curve.GetParameters()[4].GetDouble(), 5.0);
}

TEST(XpIccProfile, TagTypesReadTheirOwnSignatureOnly)
{
    std::vector<uint8_t> curv;
    PutSig(curv, "curv");
    Put32(curv, 0);
    Put32(curv, 2);
    curv.insert(curv.end(), {0x01, 0x00, 0xFF, 0xFF});
    {
        XpMemoryFile stream(curv.data(), curv.size(), false);
        curveType curve;
        ASSERT_EQ(curve.Read(&stream, uint32_t(curv.size())), XP_OK);
        EXPECT_EQ(curve.GetEntries(), (std::vector<uint16_t>{0x0100, 0xFFFF}));
    }
    {
        XpMemoryFile stream(curv.data(), curv.size(), false);
        XYZType xyz;
        EXPECT_EQ(xyz.Read(&stream, uint32_t(curv.size())), XP_E_ICC_SIGNATURE);
    }
    {
        std::vector<uint8_t> big = curv;
        // The count sits in bytes 8 to 11 and becomes 65535, which needs 131070 bytes where only 4
        // follow.
        big[11] = 0xFF; // entry count far beyond the data
        big[10] = 0xFF;
        XpMemoryFile stream(big.data(), big.size(), false);
        curveType curve;
        EXPECT_EQ(curve.Read(&stream, uint32_t(big.size())), XP_E_END_OF_DATA);
    }
    {
        std::vector<uint8_t> xyzBytes = XyzData();
        XpMemoryFile stream(xyzBytes.data(), xyzBytes.size(), false);
        XYZType xyz;
        ASSERT_EQ(xyz.Read(&stream, uint32_t(xyzBytes.size())), XP_OK);
        EXPECT_EQ(xyz.GetValue(0).GetY().GetValue(), 0x10000);
        EXPECT_EQ(xyz.GetValue(1).GetY().GetValue(), 0); // past the count
    }
    {
        std::vector<uint8_t> sf32;
        PutSig(sf32, "sf32");
        Put32(sf32, 0);
        Put32(sf32, 0x00018000);
        XpMemoryFile stream(sf32.data(), sf32.size(), false);
        s15Fixed16ArrayType array;
        EXPECT_EQ(array.Read(&stream, 4), XP_E_END_OF_DATA); // a size below 8
        // The failed read may have moved the position, so the stream is rewound before the valid
        // attempt.
        EXPECT_EQ(XP_OK, stream.Seek(0, 0));
        ASSERT_EQ(array.Read(&stream, uint32_t(sf32.size())), XP_OK);
        // The signature and reserved bytes take 8 of the 12 bytes, leaving room for one 4-byte
        // number.
        EXPECT_EQ(array.GetCount(), 1u);
        EXPECT_EQ(array.GetValue(0).GetDouble(), 1.5);
    }
    {
        std::vector<uint8_t> text = {'t', 'e', 'x', 't', 0, 0, 0, 0, 'h', 'i', 0, 'x'};
        XpMemoryFile stream(text.data(), text.size(), false);
        textType t;
        ASSERT_EQ(t.Read(&stream, uint32_t(text.size())), XP_OK);
        // Text ends at the first zero, so the x after it is dropped although it lies within the
        // given size.
        EXPECT_EQ(t.GetText(), XpStringT<char>("hi"));
    }
}

TEST(XpIccProfile, ValueTypes)
{
    icc_profile_header header;
    EXPECT_EQ(header.GetMagic(), StringToSignature("acsp"));
    // An id of any length but 16 is ignored and the zero id stays.
    header.SetProfileId(std::vector<uint8_t>(15, 9));
    EXPECT_EQ(header.GetProfileId(), std::vector<uint8_t>(16, 0));
    header.SetProfileId(std::vector<uint8_t>(16, 9));
    EXPECT_EQ(header.GetProfileId(), std::vector<uint8_t>(16, 9));

    multiLocalizedUnicodeType mluc;
    // Language and country are two ASCII letters each: 0x656E is en, 0x7573 is us. Setting one
    // leaves the other alone.
    EXPECT_EQ(mluc.GetLanguage(), 0x656E);
    EXPECT_EQ(mluc.GetCountry(), 0x7573);
    mluc.SetLanguage(0x6465);
    EXPECT_EQ(mluc.GetLanguage(), 0x6465);
    EXPECT_EQ(mluc.GetCountry(), 0x7573);

    textDescriptionType description;
    description.SetText("sRGB");
    icc_tag tag("desc", description);
    EXPECT_EQ(tag.GetSignature(), XpStringT<char>("desc"));
    EXPECT_EQ(tag.GetTypeSignature(), XpStringT<char>("desc"));
    icc_tag odd("de", XYZType());
    // A name that is not four letters gives four zero bytes here, unlike the all-ones value of
    // StringToSignature. The explicit length keeps the expected string from ending at its first
    // zero.
    EXPECT_EQ(odd.GetSignature(), XpStringT<char>("\0\0\0\0", 4));
    icc_profile profile;
    profile.AddTag(tag);
    EXPECT_EQ(profile.GetTag("desc").GetTextDescription().GetText(), XpStringT<char>("sRGB"));
    EXPECT_EQ(profile.GetTag("cprt").GetTextDescription().GetText(), XpStringT<char>(""));
}

} // namespace
