/*
 * Appends big-endian fields to a growing byte vector and lays out a whole profile from a list of
 * tags. Offsets and the total size are worked out before any data is written, so the size sums and
 * the later padding must follow the same rule. Tests can ask for a wrong text count or tag offset
 * to get a malformed profile.
 */
#pragma once
// Builds ICC profiles byte by byte for tests: a 128-byte header, the tag
// table and each tag's data, all big-endian as ICC.1 has them.

#include <cstdint>
#include <string>
#include <vector>

namespace testing_icc {

inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

inline void PutSig(std::vector<uint8_t>& out, const char* sig)
{
    // Reads exactly four characters, so shorter names carry a space, as in "RGB ".
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(sig[i]));
}

// A 'desc' tag's data: textDescriptionType with the given ASCII count.
inline std::vector<uint8_t> DescData(const std::string& text, int count = -1)
{
    std::vector<uint8_t> data;
    PutSig(data, "desc");
    Put32(data, 0);
    // A negative count means the text length plus its final zero. Any other count is written as
    // given, while the text still follows in full, so the two can disagree.
    const uint32_t n = count < 0 ? uint32_t(text.size() + 1) : uint32_t(count);
    Put32(data, n);
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    Put32(data, 0);                     // Unicode language code
    Put32(data, 0);                     // Unicode count
    data.insert(data.end(), 67 + 3, 0); // ScriptCode part
    return data;
}

inline std::vector<uint8_t> XyzData()
{
    std::vector<uint8_t> data;
    PutSig(data, "XYZ ");
    Put32(data, 0);
    // Fixed-point numbers with 16 fraction bits: 0.9642, 1.0 and 0.8249, the D50 white point.
    Put32(data, 0x0000F6D6);
    Put32(data, 0x00010000);
    Put32(data, 0x0000D32D);
    return data;
}

struct IccTag
{
    std::string signature;
    std::vector<uint8_t> data;
    // When not negative, this goes into the tag table in place of the real offset; the data itself
    // does not move.
    int64_t offsetOverride = -1;
};

inline std::vector<uint8_t> BuildProfile(const std::vector<IccTag>& tags)
{
    std::vector<uint8_t> out;
    const uint32_t tableEnd = 128 + 4 + 12 * uint32_t(tags.size());
    uint32_t size = tableEnd;
    // Each tag's data is padded to a multiple of four, so 13 bytes count as 16.
    for (const IccTag& t : tags)
        size += uint32_t((t.data.size() + 3) & ~size_t(3));
    Put32(out, size);
    PutSig(out, "none");
    Put32(out, 0x02100000);
    PutSig(out, "mntr");
    PutSig(out, "RGB ");
    PutSig(out, "XYZ ");
    for (uint16_t v : {2007, 6, 21, 6, 7, 47})
        out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
    PutSig(out, "acsp");
    PutSig(out, "APPL");
    Put32(out, 0);
    PutSig(out, "none");
    Put32(out, 0);
    out.insert(out.end(), 8, 0);
    Put32(out, 0);
    Put32(out, 0x0000F6D6);
    Put32(out, 0x00010000);
    Put32(out, 0x0000D32D);
    PutSig(out, "test");
    // The profile ID is a plain count from 1 to 16, not a digest of the contents.
    for (int i = 0; i < 16; ++i)
        out.push_back(uint8_t(i + 1));
    // Fills the header from 100 to its full 128 bytes.
    out.insert(out.end(), 28, 0);
    Put32(out, uint32_t(tags.size()));
    uint32_t offset = tableEnd;
    for (const IccTag& t : tags) {
        PutSig(out, t.signature.c_str());
        Put32(out, t.offsetOverride >= 0 ? uint32_t(t.offsetOverride) : offset);
        Put32(out, uint32_t(t.data.size()));
        // Advances by the real padded size even after an override, so later tags keep correct
        // offsets.
        offset += uint32_t((t.data.size() + 3) & ~size_t(3));
    }
    for (const IccTag& t : tags) {
        out.insert(out.end(), t.data.begin(), t.data.end());
        out.resize((out.size() + 3) & ~size_t(3), 0);
    }
    return out;
}

// A small complete RGB display profile, for tests that embed one in a file.
inline std::vector<uint8_t> DisplayProfile()
{
    // The three tags start at 168, 276 and 296, and the profile ends at 312 bytes.
    return BuildProfile({{"desc", DescData("Lumaroo test RGB")},
                         {"wtpt", XyzData()},
                         {"cprt", {'t', 'e', 'x', 't', 0, 0, 0, 0, 'n', 'o', 'n', 'e', 0}}});
}

} // namespace testing_icc
