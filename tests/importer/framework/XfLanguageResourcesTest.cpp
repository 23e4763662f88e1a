/*
 * Tests how the importer's texts are found, read and formatted. Load picks a file from lang/ by
 * the locale variables, LoadFile turns its lines into texts by id or by dialog and control, and
 * FormatString fills in a text only when its placeholders fit the arguments. LanguageFolder
 * supplies throwaway files and ScopedLocaleVariables fixes the locale, so that the machine's own
 * settings do not decide the result. The last tests use the program folder of the build and check
 * its English texts, icon and button strips.
 */
#include "importer/framework/XfLanguageResources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "importer/support/ScopedProgramDirectory.h"
#include "media/pixmap/XpPixmapLoader.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"
#include "platform/text/XpUtf.h"

namespace fs = std::filesystem;

namespace {

std::string Narrow(const XpString& s)
{
    return XpWideToUtf8(s.View());
}

// A program folder of the test's own with lang/ files.
class LanguageFolder
{
public:
    LanguageFolder()
    {
        // mkdtemp writes the generated name over the X characters, so it needs a modifiable buffer
        // that outlives the call.
        std::string pattern = (fs::temp_directory_path() / "lmr-lang-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data()) ? pattern : std::string();
        fs::create_directories(m_dir + "/lang");
    }
    ~LanguageFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    void Write(const std::string& name, const std::string& text) const
    {
        // Binary mode writes the bytes as given, which matters for the carriage return that
        // LinesAndEscapes puts before a line feed.
        std::ofstream(m_dir + "/lang/" + name, std::ios::binary) << text;
    }
    XpString Folder() const { return XpPathFromNative(m_dir); }
    std::string Path(const std::string& name) const { return m_dir + "/lang/" + name; }

private:
    std::string m_dir;
};

// Sets the three locale variables for the scope.
class ScopedLocaleVariables
{
public:
    // A null argument unsets the variable, while "" sets it to an empty value. The locale cases
    // need both.
    ScopedLocaleVariables(const char* all, const char* messages, const char* lang)
    {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            // The flag tells an unset variable from an empty one, as both are saved as "". The
            // destructor needs it to restore the right state.
            m_saved.emplace_back(v ? v : "", v != nullptr);
        }
        Set("LC_ALL", all);
        Set("LC_MESSAGES", messages);
        Set("LANG", lang);
        // The refresh has to follow the changes, here and again after the old values are restored,
        // so that XpEnvironment does not go on answering from earlier ones.
        XpEnvironment::RefreshForTests();
    }
    ~ScopedLocaleVariables()
    {
        for (size_t i = 0; i < 3; ++i)
            Set(kNames[i], m_saved[i].second ? m_saved[i].first.c_str() : nullptr);
        XpEnvironment::RefreshForTests();
    }

private:
    static void Set(const char* name, const char* value)
    {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<std::string, bool>> m_saved;
};

} // namespace

TEST(XfLanguageResources, FileIsChosenByTheLocaleVariables)
{
    // For de_CH.UTF-8 the encoding is cut off, then de_CH.txt, de.txt and en.txt are tried in that
    // order and the first one present wins. A modifier such as @euro is cut off as well. The
    // variable that decides is the first one with a value: C.UTF-8 in LC_ALL gives English even
    // though LANG asks for German and de.txt is there.
    struct Case
    {
        const char* all;
        const char* messages;
        const char* lang;
        std::vector<std::string> files; // present in lang/
        const char* chosen;             // "" for none
    } cases[] = {
        {nullptr, nullptr, "de_CH.UTF-8", {"de_CH.txt", "de.txt", "en.txt"}, "de_CH.txt"},
        {nullptr, nullptr, "de_CH.UTF-8", {"de.txt", "en.txt"}, "de.txt"},
        {nullptr, nullptr, "de_CH.UTF-8", {"en.txt"}, "en.txt"},
        {nullptr, nullptr, "de_CH.UTF-8@euro", {"de_CH.txt", "en.txt"}, "de_CH.txt"},
        {nullptr, nullptr, "fr", {"fr.txt", "en.txt"}, "fr.txt"},
        // LC_ALL before LC_MESSAGES before LANG; an empty value counts as unset.
        {"fr_FR.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8", {"fr.txt", "de.txt", "it.txt", "en.txt"}, "fr.txt"},
        {"", "de_DE.UTF-8", "it_IT.UTF-8", {"fr.txt", "de.txt", "it.txt", "en.txt"}, "de.txt"},
        {nullptr, nullptr, "it_IT.UTF-8", {"fr.txt", "de.txt", "it.txt", "en.txt"}, "it.txt"},
        // C, POSIX and anything that is not a language tag give English.
        {"C.UTF-8", nullptr, "de_DE.UTF-8", {"de.txt", "en.txt"}, "en.txt"},
        {nullptr, nullptr, "POSIX", {"en.txt"}, "en.txt"},
        {nullptr, nullptr, "../../etc/passwd", {"en.txt"}, "en.txt"},
        {nullptr, nullptr, nullptr, {"de.txt", "en.txt"}, "en.txt"},
        {nullptr, nullptr, "de_DE", {"de.txt"}, "de.txt"},
        {nullptr, nullptr, "de_DE", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang ? c.lang : "(unset)") + " / " + (c.all ? c.all : "(unset)"));
        LanguageFolder folder;
        // Each file holds its own name as text 1, so GetString(1) shows which file was really
        // read, independently of GetFilePath.
        for (const std::string& name : c.files)
            folder.Write(name, "1\t" + name + "\n");
        ScopedLocaleVariables locale(c.all, c.messages, c.lang);

        XfLanguageResources resources;
        const XpResult r = resources.Load(folder.Folder());
        if (*c.chosen == '\0') {
            EXPECT_EQ(r, XP_E_NOT_FOUND);
            EXPECT_EQ(Narrow(resources.GetString(1)), "");
            continue;
        }
        EXPECT_EQ(r, XP_OK);
        EXPECT_EQ(Narrow(resources.GetFilePath()), folder.Path(c.chosen));
        EXPECT_EQ(Narrow(resources.GetString(1)), c.chosen);
    }
}

TEST(XfLanguageResources, LinesAndEscapes)
{
    LanguageFolder folder;
    // An id is decimal or 0x hexadecimal and ends at the first tab; later tabs belong to the text.
    // Comments, blank lines, lines without a tab and ids such as x7 are passed over without
    // failing the load. A carriage return before the line feed is dropped, and the last line
    // counts without a line feed. An id given twice keeps its later text, so 8 reads "second".
    folder.Write("en.txt", "# a comment\t99\tnot a text\n"
                           "\n"
                           "1\tplain\n"
                           "2\ttwo\\nlines\\tand a tab\n"
                           "3\ta \\\\ backslash, \\\\n stays literal\n"
                           "4\tunknown \\q and a trailing \\\n"
                           "0xE000\tTitle\r\n"
                           "5\t\n"
                           "6\tgrüße\tafter a tab\n"
                           "no tab here\n"
                           "x7\tbad id\n"
                           "102.1004\tNew folder\n"
                           "102.title\tImport\n"
                           "8\tfirst\n"
                           "8\tsecond\n"
                           "9\tlast line without a line feed");
    XfLanguageResources resources;
    ASSERT_EQ(resources.LoadFile(XpPathFromNative(folder.Path("en.txt"))), XP_OK);
    // Escapes are resolved from left to right: in text 3 the file's two backslashes followed by n
    // become one backslash and a plain n, not a line feed. An unknown escape and a lone backslash
    // at the end stay as written. 1004 is empty because 102.1004 is a dialog text, which GetString
    // does not reach.
    const struct
    {
        uint32_t id;
        const char* text;
    } cases[] = {
        {1, "plain"},
        {2, "two\nlines\tand a tab"},
        {3, "a \\ backslash, \\n stays literal"},
        {4, "unknown \\q and a trailing \\"},
        {0xE000, "Title"},
        {5, ""},
        {6, "grüße\tafter a tab"},
        {7, ""},
        {8, "second"},
        {9, "last line without a line feed"},
        {99, ""},
        {1004, ""},
        {123456, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(resources.GetString(c.id)), c.text) << c.id;
    // GetString gives "" for both ids. Only HasString tells text 5, which is present but empty,
    // from 7, whose line was passed over.
    EXPECT_TRUE(resources.HasString(5));
    EXPECT_FALSE(resources.HasString(7));
    // The part before the dot selects the dialog, the part after it the control or the title. A
    // title given for one dialog does not serve another, so the About dialog gets "".
    EXPECT_EQ(Narrow(resources.GetDialogText(XF_IDD_MAIN, "1004")), "New folder");
    EXPECT_EQ(Narrow(resources.GetDialogText(XF_IDD_MAIN, "title")), "Import");
    EXPECT_EQ(Narrow(resources.GetDialogText(XF_IDD_ABOUT, "title")), "");
}

TEST(XfLanguageResources, EscapesRoundTrip)
{
    // A backslash followed by the letter n is the hard case: unless escaping doubles the
    // backslash, unescaping would turn the pair into a line feed.
    for (const std::string text : {"", "plain", "a\nb", "tab\there", "back\\slash", "\\n literal", "end\\", "\n\t\\"}) {
        const std::string escaped = XfEscapeLanguageText(text);
        // A raw line feed would end the entry in a language file, so none may be left after
        // escaping.
        EXPECT_EQ(escaped.find('\n'), std::string::npos) << text;
        EXPECT_EQ(escaped.find('\t'), std::string::npos) << text;
        EXPECT_EQ(XfUnescapeLanguageText(escaped), text);
    }
}

TEST(XfLanguageResources, MissingOrUnreadableFileLeavesEveryTextEmpty)
{
    LanguageFolder folder;
    XfLanguageResources resources;
    EXPECT_NE(resources.LoadFile(XpPathFromNative(folder.Path("absent.txt"))), XP_OK);
    EXPECT_EQ(Narrow(resources.GetString(XF_IDS_APPLICATION_TITLE)), "");

    folder.Write("en.txt", "1\tone\n");
    // This load has to succeed, so that the failing one below has texts to discard.
    ASSERT_EQ(resources.LoadFile(XpPathFromNative(folder.Path("en.txt"))), XP_OK);
    EXPECT_EQ(Narrow(resources.GetString(1)), "one");
    // A later failed load does not keep the earlier texts.
    EXPECT_NE(resources.LoadFile(XpPathFromNative(folder.Path("absent.txt"))), XP_OK);
    EXPECT_EQ(Narrow(resources.GetString(1)), "");
}

TEST(XfLanguageResources, FormatsAreCheckedForTheirArgumentCount)
{
    LanguageFolder folder;
    folder.Write("en.txt", "133\t%d %%\n"
                           "134\tabout %d and %d minutes\n"
                           "144\tnot allowed: %s\n"
                           "145\tno argument at all\n"
                           "149\t%s exists\n"
                           "150\tbroken %\n"
                           "151\twidth %*d\n");
    XfLanguageResources resources;
    ASSERT_EQ(resources.LoadFile(XpPathFromNative(folder.Path("en.txt"))), XP_OK);
    const XpString folderText(L"/media/u/CARD");
    struct Case
    {
        const char* what;
        XpString text;
        bool ok;
        const char* expected;
    };
    // Shared by all the calls below. The elements of a braced list are evaluated from left to
    // right, so FormatString has set ok before the next element copies it into the case.
    bool ok = false;
    std::vector<Case> cases;
    cases.push_back({"one integer", resources.FormatString(133, &ok, 42), ok, "42 %"});
    // The text wants two integers and gets one. The result is empty with ok false, instead of a
    // format that reads an argument nobody passed.
    cases.push_back({"two where one is given", resources.FormatString(134, &ok, 7), ok, ""});
    cases.push_back({"one text", resources.FormatString(144, &ok, XpString(L"<>|")), ok, "not allowed: <>|"});
    cases.push_back({"none where one is given", resources.FormatString(145, &ok, folderText), ok, ""});
    // The count fits here, but an integer does not fit %s: the types of the arguments are checked
    // too, not just their number.
    cases.push_back({"text given an integer", resources.FormatString(149, &ok, 3), ok, ""});
    cases.push_back({"malformed", resources.FormatString(150, &ok), ok, ""});
    // The star takes the width from an argument, so 4 and 7 are both used and the 7 is padded to
    // four places.
    cases.push_back({"star width counts", resources.FormatString(151, &ok, 4, 7), ok, "width    7"});
    cases.push_back({"missing id", resources.FormatString(999, &ok, 1), ok, ""});
    // Matched to cases by position, so a case that is added or moved needs the same change here.
    const bool expectedOk[] = {true, false, true, false, false, false, true, false};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].ok, expectedOk[i]);
        EXPECT_EQ(Narrow(cases[i].text), cases[i].expected);
    }
}

TEST(XfLanguageResources, CountFormatArguments)
{
    // -1 marks a format that is refused: a % at the end, an unknown conversion, or %n, which would
    // write through its argument. A doubled %% takes no argument, so %%%d%% gives 1. In %*.*s the
    // width, the precision and the text take one each, which makes 3.
    const struct
    {
        const wchar_t* format;
        int count;
    } cases[] = {
        {L"", 0},
        {L"plain", 0},
        {L"100%%", 0},
        {L"%d", 1},
        {L"%s and %S", 2},
        {L"%-5.2f", 1},
        {L"%*.*s", 3},
        {L"%I64d", 1},
        {L"%ls", 1},
        {L"%", -1},
        {L"%q", -1},
        {L"50%!", -1},
        {L"%5", -1},
        {L"%%%d%%", 1},
        {L"%n", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XfCountFormatArguments(XpString(c.format)), c.count) << XpWideToUtf8(c.format);
}

// The English file holds every numbered text the importer shows, each
// format with the arguments its role gives.
TEST(XfLanguageResources, EnglishFileOfTheBuildHoldsEveryText)
{
    ScopedProgramDirectory program;
    ScopedLocaleVariables locale(nullptr, nullptr, "en_US.UTF-8");
    XfLanguageResources resources;
    ASSERT_EQ(resources.Load(GetProgramDirectory()), XP_OK);
    // These texts are shown without arguments. The count of 0 checked below also rules out a
    // malformed format, which would give -1.
    const uint32_t plain[] = {0xE000, 101, 135, 136, 137, 138, 139, 140, 141, 142,
                              146, 147, 150, 151, 153, 154, 155, 303, 304};
    for (const uint32_t id : plain) {
        EXPECT_FALSE(resources.GetString(id).IsEmpty()) << id;
        EXPECT_EQ(XfCountFormatArguments(resources.GetString(id)), 0) << id;
    }
    bool ok = false;
    // 133 and 134 must take one integer each, and the ids in the loop below one text each. A
    // placeholder of another type or number in the file would make ok false.
    EXPECT_FALSE(resources.FormatString(133, &ok, 50).IsEmpty());
    EXPECT_TRUE(ok);
    EXPECT_FALSE(resources.FormatString(134, &ok, 3).IsEmpty());
    EXPECT_TRUE(ok);
    for (const uint32_t id : {144u, 145u, 149u}) {
        EXPECT_FALSE(resources.FormatString(id, &ok, XpString(L"x")).IsEmpty()) << id;
        EXPECT_TRUE(ok) << id;
    }
    // The About box's version line is a format with the version.
    EXPECT_EQ(XfCountFormatArguments(resources.GetDialogText(XF_IDD_ABOUT, "103")), 1);
    for (const uint32_t dialog : {XF_IDD_ABOUT, XF_IDD_MAIN, XF_IDD_AUTOMATIC_PROGRESS, XF_IDD_SETTINGS,
                                  XF_IDD_MODAL_PROGRESS, XF_IDD_DESTINATION})
        EXPECT_FALSE(resources.GetDialogText(dialog, "title").IsEmpty()) << dialog;
}

TEST(XfLanguageResources, PictureResourcesOfTheBuild)
{
    ScopedProgramDirectory program;
    EXPECT_TRUE(FileExists(XfLanguageResources::IconPath(GetProgramDirectory())));
    // The button strips: four 24 x 24 images stacked, in 24 and 32 bits.
    const XpString res = JoinPath(GetProgramDirectory(), L"res");
    // Pairs a strip's id with its depth: 200 has 24 bits per pixel and 201 has 32.
    for (const auto& [id, bits] : {std::pair{200, 24}, std::pair{201, 32}}) {
        ASSERT_TRUE(FileExists(XfLanguageResources::BitmapPath(GetProgramDirectory(), id))) << id;
        const std::unique_ptr<XpPixmapBase> strip(PixmapFromBitmapResource(res, id));
        // This has to stop the test on failure, as strip is dereferenced right after it.
        ASSERT_NE(strip, nullptr) << id;
        EXPECT_EQ(strip->Width(), 24);
        EXPECT_EQ(strip->Height(), 96);
        EXPECT_EQ(strip->GetBitmapInfo()->biBitCount, bits) << id;
    }
    // The slash at the end of the folder must not be doubled in the composed path.
    EXPECT_EQ(Narrow(XfLanguageResources::BitmapPath(XpString(L"/suite/Importer/"), 200)),
              "/suite/Importer/res/bmp200.bmp");
}

TEST(XfLanguageResources, ApplicationResourcesComeFromTheProgramFolder)
{
    ScopedProgramDirectory program;
    ScopedLocaleVariables locale(nullptr, nullptr, "C");
    // Has to follow both scoped objects, because the application's texts are loaded anew here,
    // from the program folder and under the locale those have just set. With the locale C that
    // means the English file.
    XfLanguageResources::ReloadApplicationForTests();
    EXPECT_EQ(Narrow(XfLoadString(XF_IDS_APPLICATION_TITLE)), "Lumaroo Importer");
}
