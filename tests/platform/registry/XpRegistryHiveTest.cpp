/*
 * Exercises the in-memory registry tree and its text form, the registry export format. Tests build
 * a tree with CreateKey and SetValue and turn it into text with Serialize, or go the other way
 * with Parse, then look nodes up to compare names, types and raw bytes. No test here touches a
 * file; the text passes between the two directions as a std::string. Strings are compared as
 * stored, in UTF-16 with the low byte first and normally a two-byte terminator.
 */
#include "platform/registry/XpRegistryHive.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";

std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (const int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

struct StoredValue
{
    const char* why;
    std::wstring name;
    uint32_t type;
    std::vector<uint8_t> data;
    const char* line; // how the value must look in the file
};

TEST(XpRegistryHive, KeepsEveryTypeAndSizeThroughTheFile)
{
    // A hundred bytes take about 300 characters as comma-separated hex, which forces the wrapped
    // form. The products wrap at 256, so byte 37 is 259 - 256 = 3.
    std::vector<uint8_t> longBinary(100);
    for (size_t i = 0; i < longBinary.size(); ++i)
        longBinary[i] = static_cast<uint8_t>(i * 7);
    // The text form depends on whether it can give the same bytes back. A quoted string implies a
    // terminator and whole UTF-16 units, so a missing terminator, an odd size, a line end or a
    // lone surrogate goes out as hex(1) instead. Likewise four bytes 78 56 34 12 become
    // dword:12345678, while a dword of zero or three bytes becomes hex(4).
    const StoredValue values[] = {
        {"plain string", L"s", XP_REG_SZ, XpRegistryStringBytes(L"a \"q\" \\ é"),
         "\"s\"=\"a \\\"q\\\" \\\\ \xC3\xA9\""},
        {"string with a line end", L"ctl", XP_REG_SZ, XpRegistryStringBytes(L"a\nb"),
         "\"ctl\"=hex(1):61,00,0a,00,62,00,00,00"},
        {"string without terminator", L"unterminated", XP_REG_SZ, Bytes({0x41, 0}),
         "\"unterminated\"=hex(1):41,00"},
        {"string of odd size", L"odd", XP_REG_SZ, Bytes({0x41, 0, 0x42}),
         "\"odd\"=hex(1):41,00,42"},
        {"string of an undecodable byte", L"raw", XP_REG_SZ, XpRegistryStringBytes(L"\xDCFF"),
         "\"raw\"=hex(1):ff,dc,00,00"},
        {"empty string", L"empty", XP_REG_SZ, XpRegistryStringBytes(L""), "\"empty\"=\"\""},
        {"expandable string", L"exp", XP_REG_EXPAND_SZ, XpRegistryStringBytes(L"%T"),
         "\"exp\"=hex(2):25,00,54,00,00,00"},
        {"dword", L"d", XP_REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12}), "\"d\"=dword:12345678"},
        {"dword of no bytes", L"d0", XP_REG_DWORD, {}, "\"d0\"=hex(4):"},
        {"dword of three bytes", L"d3", XP_REG_DWORD, Bytes({1, 2, 3}), "\"d3\"=hex(4):01,02,03"},
        {"big-endian dword", L"be", XP_REG_DWORD_BIG_ENDIAN, Bytes({0, 0, 0, 1}),
         "\"be\"=hex(5):00,00,00,01"},
        {"binary", L"bin", XP_REG_BINARY, Bytes({0xDE, 0xAD}), "\"bin\"=hex:de,ad"},
        {"empty binary", L"bin0", XP_REG_BINARY, {}, "\"bin0\"=hex:"},
        {"long binary over several lines", L"long", XP_REG_BINARY, longBinary,
         "\"long\"=hex:00,07,"},
        {"multi-string", L"multi", XP_REG_MULTI_SZ, Bytes({0x61, 0, 0, 0, 0, 0}),
         "\"multi\"=hex(7):61,00,00,00,00,00"},
        {"qword", L"q", XP_REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0}),
         "\"q\"=hex(b):01,00,00,00,00,00,00,00"},
        {"type none", L"none", XP_REG_NONE, Bytes({9}), "\"none\"=hex(0):09"},
        {"unknown type", L"odd type", 0xABCD, Bytes({1}), "\"odd type\"=hex(abcd):01"},
        {"unnamed value", L"", XP_REG_SZ, XpRegistryStringBytes(L"default"), "@=\"default\""},
        {"name with quote and backslash", L"a\"b\\c", XP_REG_DWORD, Bytes({1, 0, 0, 0}),
         "\"a\\\"b\\\\c\"=dword:00000001"},
    };

    XpRegistryHive hive(L"HKEY_CURRENT_USER");
    XpRegistryKeyNode* key = hive.CreateKey({L"Software", L"Test"});
    ASSERT_NE(key, nullptr);
    for (const auto& v : values)
        ASSERT_TRUE(key->SetValue(v.name, v.type, v.data)) << v.why;

    const std::string text = hive.Serialize();
    ASSERT_TRUE(text.starts_with(kHeader));
    EXPECT_NE(text.find("\n[HKEY_CURRENT_USER\\Software\\Test]\n"), std::string::npos) << text;
    // Matched from the start of a line but not to its end, so the row for the long binary can give
    // just its first bytes.
    for (const auto& v : values)
        EXPECT_NE(text.find(std::string("\n") + v.line), std::string::npos) << v.why << "\n"
                                                                            << text;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        EXPECT_LE(end - start, 80u) << "long hex values wrap";
    }

    XpRegistryHive again(L"HKEY_CURRENT_USER");
    ASSERT_TRUE(again.Parse(text)) << text;
    const XpRegistryKeyNode* back = again.FindKey({L"software", L"TEST"});
    ASSERT_NE(back, nullptr);
    // The loop below goes by index, so it also proves that values keep the order they were set in.
    // The count has to match first or the index could run past the end.
    ASSERT_EQ(back->GetValues().size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        const XpRegistryValue& got = back->GetValues()[i];
        EXPECT_EQ(got.name, values[i].name) << values[i].why;
        EXPECT_EQ(got.type, values[i].type) << values[i].why;
        EXPECT_EQ(got.data, values[i].data) << values[i].why;
    }
    // Writing the parsed tree again must give the same text, so that repeated loading and saving
    // does not drift.
    EXPECT_EQ(again.Serialize(), text);
}

TEST(XpRegistryHive, ReadsHandWrittenExports)
{
    // Mixes what an editor or another tool may leave in an export: a byte order mark, CRLF and LF
    // line ends, the root in lower case, hex continued after a backslash, a dword of fewer than
    // eight digits, and one section given twice.
    const std::string text = "\xEF\xBB\xBF"
                             "Windows Registry Editor Version 5.00\r\n"
                             "\r\n"
                             "; a comment\r\n"
                             "[hkey_current_user\\A\\B]\r\n"
                             "@=\"unnamed\"\r\n"
                             "\"Bin\"=hex:01,02,\\\r\n"
                             "  03,04\r\n"
                             "\"D\"=dword:ff\r\n"
                             "\n"
                             "[HKEY_CURRENT_USER\\A\\B]\n"
                             "\"D\"=dword:00000002\n"
                             "\"Later\"=\"x\"\n";
    XpRegistryHive hive(L"HKEY_CURRENT_USER");
    ASSERT_TRUE(hive.Parse(text));
    // A has no section of its own; it exists as the parent of B.
    ASSERT_NE(hive.FindKey({L"A"}), nullptr);
    const XpRegistryKeyNode* key = hive.FindKey({L"A", L"B"});
    ASSERT_NE(key, nullptr);
    // Both sections fill the same key. The unnamed value, Bin, D and Later make four, with D
    // counted once.
    ASSERT_EQ(key->GetValues().size(), 4u);
    EXPECT_EQ(key->FindValue(L"")->data, XpRegistryStringBytes(L"unnamed"));
    EXPECT_EQ(key->FindValue(L"bin")->data, Bytes({1, 2, 3, 4}));
    // A value repeated later replaces the earlier one in its place.
    EXPECT_EQ(key->GetValues()[2].name, L"D");
    EXPECT_EQ(key->GetValues()[2].data, Bytes({2, 0, 0, 0}));
}

TEST(XpRegistryHive, RefusesTextThatIsNoExportOfItsRoot)
{
    const std::string deep = [] {
        std::string path = "[HKEY_CURRENT_USER";
        for (int i = 0; i < 513; ++i)
            path += "\\k";
        return path + "]\n";
    }();
    const struct
    {
        const char* why;
        std::string body; // follows the header unless it is a whole file
        // Rows that leave this out get a valid header in front, so the refusal must come from the
        // body. The header rows set it to supply their own first line.
        bool wholeFile = false;
    } cases[] = {
        {"empty file", "", true},
        {"no header", "[HKEY_CURRENT_USER\\A]\n", true},
        {"older header", "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n", true},
        {"other root", "[HKEY_LOCAL_MACHINE\\A]\n"},
        {"deletion section", "[-HKEY_CURRENT_USER\\A]\n"},
        {"value before any section", "\"v\"=dword:00000001\n"},
        {"unterminated string", "[HKEY_CURRENT_USER\\A]\n\"v\"=\"abc\n"},
        {"unknown escape", "[HKEY_CURRENT_USER\\A]\n\"v\"=\"a\\nb\"\n"},
        {"bad dword", "[HKEY_CURRENT_USER\\A]\n\"v\"=dword:12345678a\n"},
        {"bad hex byte", "[HKEY_CURRENT_USER\\A]\n\"v\"=hex:0g\n"},
        {"hex without commas", "[HKEY_CURRENT_USER\\A]\n\"v\"=hex:01 02\n"},
        {"continuation at the end", "[HKEY_CURRENT_USER\\A]\n\"v\"=hex:01,\\\n"},
        {"unclosed type", "[HKEY_CURRENT_USER\\A]\n\"v\"=hex(2:01\n"},
        {"deletion value", "[HKEY_CURRENT_USER\\A]\n\"v\"=-\n"},
        {"stray line", "[HKEY_CURRENT_USER\\A]\nv=1\n"},
        {"control character in a name", "[HKEY_CURRENT_USER\\A]\n\"a\tb\"=dword:00000001\n"},
        {"key name too long", "[HKEY_CURRENT_USER\\" + std::string(256, 'k') + "]\n"},
        {"key too deep", deep},
    };
    for (const auto& c : cases) {
        const std::string text = c.wholeFile ? c.body : std::string(kHeader) + c.body;
        XpRegistryHive hive(L"HKEY_CURRENT_USER");
        EXPECT_FALSE(hive.Parse(text)) << c.why;
        // Many bodies open the valid section A before the bad line, so an empty root shows that a
        // failed Parse leaves no half-read tree behind.
        EXPECT_TRUE(hive.GetRoot().GetSubKeys().empty()) << c.why;
    }
}

TEST(XpRegistryHive, NamesFoldAsciiCaseAndKeepTheirFirstSpelling)
{
    XpRegistryHive hive(L"HKEY_CURRENT_USER");
    XpRegistryKeyNode* key = hive.CreateKey({L"Software"});
    ASSERT_NE(key, nullptr);
    // The same node comes back, not a second key that differs by case.
    EXPECT_EQ(hive.CreateKey({L"SOFTWARE"}), key);
    ASSERT_TRUE(key->SetValue(L"DestDir", XP_REG_DWORD, Bytes({1, 0, 0, 0})));
    ASSERT_TRUE(key->SetValue(L"DESTDIR", XP_REG_DWORD, Bytes({2, 0, 0, 0})));
    // The second write replaces the data but not the spelling: one value, still named DestDir, now
    // holding 2.
    ASSERT_EQ(key->GetValues().size(), 1u);
    EXPECT_EQ(key->GetValues()[0].name, L"DestDir");
    EXPECT_EQ(key->FindValue(L"destdir")->data[0], 2);
    // Only ASCII folds: these are two names.
    ASSERT_TRUE(key->SetValue(L"\u00C9", XP_REG_DWORD, {}));
    EXPECT_EQ(key->FindValue(L"\u00E9"), nullptr);

    // B folds to the b already there and AddSubKey returns that key rather than null, so four
    // calls leave three keys.
    for (const wchar_t* name : {L"b", L"C", L"a", L"B"})
        ASSERT_NE(key->AddSubKey(name), nullptr);
    std::vector<std::wstring> order;
    for (const auto& sub : key->GetSubKeys())
        order.push_back(sub->GetName());
    // Sorted without regard to case; by plain character code, C would come first.
    EXPECT_EQ(order, (std::vector<std::wstring>{L"a", L"b", L"C"}));
}

TEST(XpRegistryHive, RefusesNamesTheFileCannotHold)
{
    XpRegistryHive hive(L"HKEY_CURRENT_USER");
    XpRegistryKeyNode& root = hive.GetRoot();
    EXPECT_EQ(root.AddSubKey(L""), nullptr);
    // A backslash separates keys in a section path, so a key name cannot hold one. The value name
    // further down can, because it is escaped inside quotes.
    EXPECT_EQ(root.AddSubKey(L"a\\b"), nullptr);
    EXPECT_EQ(root.AddSubKey(L"line\nend"), nullptr);
    EXPECT_EQ(root.AddSubKey(std::wstring(256, L'k')), nullptr);
    EXPECT_NE(root.AddSubKey(std::wstring(255, L'k')), nullptr);
    EXPECT_FALSE(root.SetValue(L"line\nend", XP_REG_DWORD, {}));
    // A lone surrogate has no valid UTF-8 form, so the name could not be written.
    EXPECT_FALSE(root.SetValue(L"\xDC80", XP_REG_DWORD, {}));
    EXPECT_TRUE(root.SetValue(L"a/b\\c", XP_REG_DWORD, {}));
    EXPECT_EQ(hive.CreateKey(std::vector<std::wstring>(513, L"k")), nullptr);
    // An empty path means the root itself, which cannot be deleted.
    EXPECT_FALSE(hive.DeleteKey({}));
}

TEST(XpRegistryHive, SplitsKeyPathsAtBackslashesOnly)
{
    // Leading, doubled and trailing backslashes yield no empty parts, and "/" stays inside a name.
    // Callers that want slashes to separate keys must translate them first.
    EXPECT_EQ(XpRegistrySplitKeyPath(L"\\A\\\\B/C\\"), (std::vector<std::wstring>{L"A", L"B/C"}));
    EXPECT_TRUE(XpRegistrySplitKeyPath(L"").empty());
}

} // namespace
