/*
 * Writes small indicator files into a faked volume folder, loads them through two file classes and
 * compares the load result with what the getters report. The code from SetFilePath tells whether
 * enough bytes could be read, while IsValid also judges content: a full header with the wrong
 * first two bytes loads with XP_OK and is still invalid. The last test checks that the paths of
 * such files lead to the root of the mounted volume.
 */
#include "platform/volumes/XpIndicatorFiles.h"
#include "platform/paths/XpPath.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"

#include <gtest/gtest.h>

namespace {

// The position in values decides the offset, counted from 2: 0x34, 0x12 land at 4 and 5 and read
// back as the little-endian word 0x1234, A1 to D4 at 8 to 11, flags at 12, b16 to b19 at 16 to 19.
// An inserted entry would shift those after it. The checks against size allow a header that is cut
// short.
std::string Header(uint8_t major, uint8_t minor, uint8_t flags, uint8_t b16, uint8_t b17, uint8_t b18, uint8_t b19,
                   size_t size = 32)
{
    std::string bytes(size, '\0');
    if (size >= 2) {
        bytes[0] = 'Z';
        bytes[1] = 'Q';
    }
    const uint8_t values[] = {major, minor, 0x34, 0x12, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4, flags, 0, 0, 0, b16, b17, b18, b19};
    for (size_t i = 0; i < sizeof values && 2 + i < size; ++i)
        bytes[2 + i] = static_cast<char>(values[i]);
    return bytes;
}

class IndicatorFilesTest : public ::testing::Test
{
protected:
    XpString Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = machine.Dir() + "/" + name;
        FakeVolumes::WriteFile(path, bytes);
        return XpPathFromNative(path);
    }
    FakeVolumes machine;
};

TEST_F(IndicatorFilesTest, ModelConfigurationHeaders)
{
    // Version 1.0 expects bytes 16 to 19 to be ignored even with flags 0. In version 1.1, flags
    // 0x40 puts byte 17 out of force and 0x90 does so for bytes 16 and 19, so byte 19 is not
    // reported as clear there although it is 0.
    const struct
    {
        const char* name;
        std::string bytes;
        XpResult load;
        bool valid;
        uint16_t word;
        // 0 and 1 are the state of the bit; 2 means that byte 16 does not count, as with a failed
        // load, a wrong magic or version 1.0.
        int byte16Bit7;
        bool in17;
        bool b17Bit7Clear;
        bool b18Bit6Clear;
        bool b19Bit5Clear;
    } cases[] = {
        {"short", Header(1, 1, 0, 0x80, 0, 0, 0, 31), XP_E_END_OF_DATA, false, 0, 2, false, false, false, false},
        {"long", Header(1, 1, 0, 0x80, 0, 0, 0, 40), XP_OK, true, 0x1234, 1, true, true, true, true},
        {"no magic", "XQ" + Header(1, 1, 0, 0, 0, 0, 0).substr(2), XP_OK, false, 0, 2, false, false, false, false},
        {"version 1.0", Header(1, 0, 0, 0x80, 0, 0, 0), XP_OK, true, 0x1234, 2, false, false, false, false},
        {"version 2.0", Header(2, 0, 0, 0, 0x80, 0x40, 0x20), XP_OK, true, 0x1234, 0, true, false, false, false},
        {"17 off", Header(1, 1, 0x40, 0, 0x80, 0, 0), XP_OK, true, 0x1234, 0, false, false, true, true},
        {"17 on", Header(1, 1, 0x00, 0, 0x80, 0, 0), XP_OK, true, 0x1234, 0, true, false, true, true},
        {"16 and 19 off", Header(1, 1, 0x90, 0x80, 0, 0, 0), XP_OK, true, 0x1234, 2, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XpString path = Write("MODELCFG.IND", c.bytes);
        Xp_MODELCFG_IND_File file;
        EXPECT_EQ(file.SetFilePath(path), c.load);
        EXPECT_EQ(file.IsValid(), c.valid);
        EXPECT_EQ(file.GetHeaderWord(), c.word);
        EXPECT_EQ(file.GetByte16Bit7(), c.byte16Bit7);
        EXPECT_EQ(file.IsByte17InForce(), c.in17);
        EXPECT_EQ(file.IsByte17Bit7Clear(), c.b17Bit7Clear);
        EXPECT_EQ(file.IsByte18Bit6Clear(), c.b18Bit6Clear);
        EXPECT_EQ(file.IsByte19Bit5Clear(), c.b19Bit5Clear);
        Xp_MODELCFG_IND_File constructed(path);
        EXPECT_EQ(constructed.IsValid(), c.valid);
    }
}

TEST_F(IndicatorFilesTest, ModelConfigurationBytes8To11AndMissingFile)
{
    Xp_MODELCFG_IND_File file(Write("MODELCFG.IND", Header(1, 1, 0, 0, 0, 0, 0)));
    uint8_t bytes[4] = {};
    EXPECT_EQ(file.CopyHeaderBytes8To11(nullptr), XP_E_INVALID_ARG);
    EXPECT_EQ(file.CopyHeaderBytes8To11(bytes), XP_OK);
    EXPECT_EQ(bytes[0], 0xA1);
    EXPECT_EQ(bytes[3], 0xD4);

    // After a failed load the copy returns the load's own error, so the reason is still known at
    // that point.
    Xp_MODELCFG_IND_File missing;
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.SetFilePath(XpPathFromNative(machine.Dir() + "/MISSING.IND")), XP_E_NOT_FOUND);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.CopyHeaderBytes8To11(bytes), XP_E_NOT_FOUND);
}

TEST_F(IndicatorFilesTest, VolumeIdentifierFiles)
{
    // The identifier is the first nine bytes as 18 lowercase hex digits; later bytes are ignored.
    // The explicit lengths keep the zero byte at the end of the first sample, which a plain C
    // string would lose.
    const struct
    {
        const char* name;
        std::string bytes;
        XpResult load;
        const wchar_t* id;
    } cases[] = {
        {"nine bytes", std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x00", 9), XP_OK, L"0123456789abcdef00"},
        {"longer", std::string("\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7tail", 13), XP_OK, L"fffefdfcfbfaf9f8f7"},
        {"eight bytes", std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8), XP_E_END_OF_DATA, L""},
        {"empty", "", XP_E_END_OF_DATA, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Xp_VOLUMEID_IND_File file;
        EXPECT_EQ(file.SetFilePath(Write("VOLUMEID.IND", c.bytes)), c.load);
        EXPECT_EQ(file.IsValid(), c.load == XP_OK);
        EXPECT_EQ(file.GetVolumeId(), c.id);
    }
    Xp_VOLUMEID_IND_File missing(XpPathFromNative(machine.Dir() + "/VOLUMEID.NONE"));
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.GetVolumeId(), L"");
}

TEST_F(IndicatorFilesTest, PathsAtTheVolumeRoot)
{
    const std::string card = machine.MakeFolder("media/CARD");
    machine.AddMount(card, "vfat", "/dev/sdz1");
    machine.Commit();
    // Neither DCIM nor the picture exists, so the root must be found for a path that is not on
    // disk.
    EXPECT_EQ(GetModelCfgIndPath(XpPathFromNative(card + "/DCIM/100ABCDE/X.JPG")),
              XpPathFromNative(card + "/MODELCFG.IND"));
    EXPECT_EQ(GetVolumeIdIndPath(XpPathFromNative(card)), XpPathFromNative(card + "/VOLUMEID.IND"));
    EXPECT_EQ(HexString(nullptr, 3), L"");
    const uint8_t one = 0x0F;
    EXPECT_EQ(HexString(&one, 0), L"");
    EXPECT_EQ(HexString(&one, 1), L"0f");
}

} // namespace
