#include "importer/framework/XfApplication.h"
#include "importer/framework/XfStringsManager.h"
#include "platform/support/PrintXpString.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Str(const std::string& key, const std::string& text)
{
    return "<key>" + key + "</key><string>" + text + "</string>";
}

std::string Dict(const std::string& key, const std::string& body)
{
    return "<key>" + key + "</key><dict>" + body + "</dict>";
}

// A folder of string files made for one test.
class StringFiles
{
public:
    StringFiles()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "xf-strings-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_dir = pattern;
    }
    ~StringFiles()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    XpString Write(const std::string& name, const std::string& body)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"utf-8\"?><plist version=\"1.0\"><dict>" << body
                            << "</dict></plist>";
        return PathOf(name);
    }
    XpString PathOf(const std::string& name) const { return XpString(std::wstring(m_dir.begin(), m_dir.end()).c_str()) + L"/" + XpString(std::wstring(name.begin(), name.end()).c_str()); }

private:
    std::string m_dir;
};

// The chain C0 -> C1 -> ... -> C<length> = "end".
std::string Chain(const std::string& name, int length)
{
    std::string body;
    for (int i = 0; i < length; ++i)
        body += Str(name + std::to_string(i), "::/" + name + std::to_string(i + 1));
    return body + Str(name + std::to_string(length), "end");
}

const std::string kMainFile =
    Dict("A", Str("Name", "N") + Str("x", "::/S/T") + Str("y", "::z") + Str("z", "Z") + Str("Other", "O") +
                  Str("d", "::/NoName")) +
    Dict("S", Str("T", "t")) + Dict("NoName", Str("x", "x")) + Str("top", "::z") + Str("self", "::/self") +
    Dict("Loop", Str("a", "::b") + Str("b", "::a")) + Chain("C", 16) + Chain("D", 17) +
    Dict("Strings", Str("ApplicationName", "Importer")) +
    Dict("Errors", Dict("File", Str("5", "file five %s") + Str("6", "::5") + Str("Other", "file other %d")) +
                       Dict("Generic", Str("Other", "generic other %s"))) +
    Dict("LensTable", Str("30", "lens 30") + Str("255", "lens 255") + Str("0", "lens 0")) +
    Str("Format", "%s") + Str("TwoNumbers", "%d %d") + Str("Shared", "main");

const std::string kCommonFile = Str("Shared", "common") + Str("OnlyCommon", "common only") +
                                Dict("Errors", Dict("Thread", Str("1", "thread one")));

class XfStringsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_application.LoadStrings({m_files.Write("Strings.xml", kMainFile),
                                             m_files.Write("CommonStrings.xml", kCommonFile)}),
                  XP_OK);
        m_main = m_application.GetMainStringsManager();
    }

    StringFiles m_files;
    XfApplication m_application;
    XfScopedApplication m_installed{&m_application};
    XpSharedPtr<XfStringsManager> m_main;
};

TEST_F(XfStringsTest, KeysReferencesAndTables)
{
    struct Row
    {
        const wchar_t* table; // null: GetString(key)
        const wchar_t* key;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {nullptr, L"A", L"N"},          // a dictionary stands for its Name
        {nullptr, L"NoName", L""},      // ... and without one for nothing
        {nullptr, L"A/x", L"t"},        // "::/" refers from the root
        {nullptr, L"A/y", L"Z"},        // "::" refers within the table
        {nullptr, L"A/q", L""},         // a direct key has no Other fallback
        {nullptr, L"A/d", L""},         // a reference to a dictionary without Name
        {nullptr, L"top", L"::z"},      // "::" without a table stays as it is
        {nullptr, L"Missing/key", L""}, // missing keys
        {nullptr, L"S/T/deeper", L""},  // a path through a string
        {L"A", L"q", L"O"},             // a table falls back to Other
        {L"A", L"x", L"t"},
        {L"A", L"y", L"Z"},
        {L"S", L"q", L""},   // a table without Other
        {L"top", L"x", L""}, // a string is not a table
        {L"Missing", L"x", L""},
        {nullptr, L"C0", L"end"}, // sixteen reference steps resolve
        {nullptr, L"D0", L""},    // the seventeenth is refused
        {nullptr, L"self", L""},  // a text referring to its own key
        {L"Loop", L"a", L""},     // two keys referring to each other
        {nullptr, L"Loop/a", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.table ? "table " : "key ") << XpString(row.key).ToNarrow().GetString());
        const XpString text = row.table ? m_main->GetTableString(row.table, row.key) : m_main->GetString(row.key);
        EXPECT_EQ(text, XpString(row.expected));
    }
    EXPECT_TRUE(m_main->HasKey(L"A/x"));
    EXPECT_FALSE(m_main->HasKey(L"A/q"));
}

TEST_F(XfStringsTest, FreeLookupsAskTheFilesInLoadOrder)
{
    EXPECT_EQ(m_application.GetStringsManagers().size(), 2u);
    EXPECT_EQ(XfGetString(L"Shared"), XpString(L"main"));            // the first file wins
    EXPECT_EQ(XfGetString(L"OnlyCommon"), XpString(L"common only")); // the other file answers
    EXPECT_EQ(XfGetString(L"Nowhere"), XpString(L""));
    EXPECT_EQ(XfGetTableString(L"A", L"nothing"), XpString(L"O"));
    EXPECT_EQ(XfGetFormattedString(L"OnlyCommon"), XpString(L"common only"));
    // A manager formats with the formats of every file.
    EXPECT_EQ(m_main->FormatString(L"OnlyCommon"), XpString(L"common only"));
}

TEST_F(XfStringsTest, ErrorTexts)
{
    struct Row
    {
        int code;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {0x8105, L"file five X"},      // Errors/File/5
        {0x8145, L"file five X"},      // only the low six bits count
        {0x8106, L"file five X"},      // "::5" within the category
        {0x8107, L"file other 7"},     // the category's Other
        {0x8201, L"thread one"},       // found in the second file
        {0x8801, L"generic other %s"}, // an unnamed category: unformatted fallback
        {0x8300, L"generic other %s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Arguments for both the text and the number forms.
        const XpString text = row.code == 0x8107 ? XfGetErrorString(row.code, 7) : XfGetErrorString(row.code, L"X");
        EXPECT_EQ(text, XpString(row.expected));
    }
    EXPECT_EQ(XfErrorCategoryName(0xC012), XpString(L"DocumentRead"));
    EXPECT_EQ(XfErrorCategoryName(0x8512), XpString(L"Ini"));
    EXPECT_EQ(XfErrorCategoryName(0x8412), XpString(L"Memory"));
    EXPECT_EQ(XfErrorCategoryName(0x8312), XpString(L""));
}

TEST_F(XfStringsTest, LensNames)
{
    EXPECT_EQ(XfGetLensName(300), XpString(L"lens 30"));
    EXPECT_EQ(XfGetLensName(255), XpString(L"lens 255"));
    EXPECT_EQ(XfGetLensName(30), XpString(L"lens 30"));
    EXPECT_EQ(XfGetLensName(-5), XpString(L"lens 0")); // -5 / 10 truncates to 0
    EXPECT_EQ(XfGetLensName(256), XpString(L""));      // "25" is not in the table
}

TEST_F(XfStringsTest, FormattingCutsAt1023AndRefusesFormatsThatDoNotFit)
{
    const std::wstring longText(2000, L'w');
    const XpString text = XfGetFormattedString(L"Format", longText.c_str());
    EXPECT_EQ(text.GetLength(), 1023);
    EXPECT_EQ(XfGetFormattedString(L"TwoNumbers", 1, 2), XpString(L"1 2"));
    EXPECT_EQ(XfGetFormattedString(L"TwoNumbers", 1), XpString(L""));
    EXPECT_EQ(XfGetFormattedString(L"Nowhere", 1), XpString(L""));
}

TEST(XfApplicationStrings, AFileThatDoesNotLoadLeavesOneEmptyManager)
{
    StringFiles files;
    XfApplication application;
    XfScopedApplication installed(&application);
    EXPECT_EQ(application.GetStringsManagers().size(), 1u); // empty until loaded
    const XpResult result =
        application.LoadStrings({files.Write("Strings.xml", Str("Shared", "main")), files.PathOf("Missing.xml")});
    EXPECT_NE(result, XP_OK);
    ASSERT_EQ(application.GetStringsManagers().size(), 1u);
    EXPECT_EQ(XfGetString(L"Shared"), XpString(L""));
    EXPECT_NE(application.LoadStrings({files.Write("Broken.xml", "<unclosed>")}), XP_OK);
    EXPECT_EQ(application.GetStringsManagers().size(), 1u);
    EXPECT_EQ(application.LoadStrings({}), XP_OK);
    EXPECT_TRUE(application.GetStringsManagers().empty());
    EXPECT_TRUE(application.GetMainStringsManager().IsNull());
}

TEST(XfApplicationStrings, NoApplicationNoTexts)
{
    ASSERT_EQ(XfGetApplication(), nullptr);
    EXPECT_EQ(XfGetString(L"Strings/ApplicationName"), XpString(L""));
    EXPECT_EQ(XfGetErrorString(0x8105), XpString(L""));
}

} // namespace
