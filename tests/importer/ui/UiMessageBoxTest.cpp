/*
 * Checks message boxes at three levels: a recording replacement with configured answers, a
 * scripted service that takes its answers from a list, and the real Qt box. Where no answer is
 * configured, the button flags decide it. The environment hook is tested by running this program
 * again as a child with variables set; the exit status reports the child's answers and a log file
 * its messages. The Qt test clicks from a timer, because the call returns only once its box is
 * closed.
 */
#include "importer/ui/UiMessageBox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "UiTestApplication.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/support/ScopedProgramDirectory.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty list, which then fails the comparison in the caller.
// A final newline adds no empty entry.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A null value removes the variable. The refresh comes after the change, so XpEnvironment is
// brought up to date with the new state.
void SetVariable(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
    XpEnvironment::RefreshForTests();
}

} // namespace

TEST(UiMessageBox, ReplacedServiceRecordsIdsAndGivesTheConfiguredAnswers)
{
    UiTestApplication();
    ScopedProgramDirectory program;
    XfLanguageResources::ReloadApplicationForTests();
    UiScopedMessageBox box;
    box.Box().SetAnswer(XF_IDS_ASK_DELETE_SOURCES, UI_IDCANCEL);
    box.Box().SetAnswer(XF_IDS_FOLDER_EXISTS, UI_IDNO);

    EXPECT_EQ(UiMessageBox(nullptr, XF_IDS_ASK_DELETE_SOURCES, UI_MB_OKCANCEL), UI_IDCANCEL);
    // The overload with a string shows that string in place of the resource text, yet the answer
    // is still looked up by id.
    EXPECT_EQ(UiMessageBox(nullptr, XF_IDS_FOLDER_EXISTS, XpString(L"/photos/2006-05-01"), UI_MB_YESNO), UI_IDNO);
    // No answer is set for this id and the flags name no buttons beyond the icon, so the default
    // is OK.
    EXPECT_EQ(UiMessageBox(nullptr, XF_IDS_NOTHING_TO_IMPORT, UI_MB_ICONINFORMATION), UI_IDOK);
    EXPECT_EQ(UiMessageBox(nullptr, XF_IDS_USE_NEW_FOLDER, UI_MB_OKCANCEL), UI_IDOK);

    const auto& messages = box.Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].stringId, XF_IDS_ASK_DELETE_SOURCES);
    EXPECT_EQ(messages[0].text, "Delete the imported files from the card now?");
    EXPECT_EQ(messages[1].text, "/photos/2006-05-01");
    EXPECT_EQ(messages[1].flags, uint32_t(UI_MB_YESNO));
    EXPECT_EQ(messages[2].stringId, XF_IDS_NOTHING_TO_IMPORT);
    EXPECT_EQ(messages[3].answer, UI_IDOK);
}

TEST(UiMessageBox, DefaultAnswers)
{
    // The default is the affirmative button, OK or Yes. Icon and modality flags sit in the same
    // word and must not change the result.
    const struct
    {
        uint32_t flags;
        int answer;
    } cases[] = {
        {UI_MB_OK, UI_IDOK},
        {UI_MB_OK | UI_MB_ICONWARNING | UI_MB_SETFOREGROUND | UI_MB_TASKMODAL, UI_IDOK},
        {UI_MB_OKCANCEL, UI_IDOK},
        {UI_MB_YESNO | UI_MB_ICONQUESTION, UI_IDYES},
        {UI_MB_YESNOCANCEL, UI_IDYES},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UiDefaultAnswer(c.flags), c.answer) << c.flags;
}

TEST(UiMessageBox, AnswerListsAsTheEnvironmentGivesThem)
{
    // A list holds id=answer pairs split by commas, with ids in decimal or 0x form. A malformed
    // pair is skipped alone: in "142=x,149=7", 142 falls back to OK while 149 still gets 7. When
    // an id appears twice, the later pair wins, and an unlisted id such as 304 gets the default.
    const struct
    {
        const char* answers;
        uint32_t id;
        int expected;
    } cases[] = {
        {"142=2,149=6", 142, 2},
        {"142=2,149=6", 149, 6},
        {"142=2,149=6", 304, UI_IDOK},
        {"0xE000=2", 0xE000, 2},
        {"142=x,149=7", 142, UI_IDOK},
        {"142=x,149=7", 149, 7},
        {"=2,,142", 142, UI_IDOK},
        {"142=2,142=7", 142, 7},
        {"", 142, UI_IDOK},
    };
    for (const auto& c : cases) {
        UiScriptedMessageBox box(c.answers, "");
        EXPECT_EQ(box.Show(nullptr, 0, c.id, XpString(L"t"), UI_MB_OKCANCEL), c.expected) << c.answers << " " << c.id;
    }
}

// The hook of tests of the whole program, in a child process that reads it
// at start: this test runs itself again with the variables set.
TEST(UiMessageBox, EnvironmentHookLogsEachMessageAsOneLineAndAnswers)
{
    // This branch must come first and return, or the child would start a child of its own.
    if (std::getenv("LUMAROO_UI_TEST_CHILD")) {
        UiTestApplication();
        ScopedProgramDirectory program;
        // The list the parent passes is "142=2,145=7". This question has id 142 and gets 2,
        // Cancel; the next, 149, is not listed and gets the default Yes. The last, 145, gets 7
        // although its box has just an OK button: a listed answer is not checked against the
        // buttons.
        EXPECT_EQ(UiMessageBox(nullptr, XF_IDS_ASK_DELETE_SOURCES, UI_MB_OKCANCEL), UI_IDCANCEL);
        EXPECT_EQ(UiMessageBox(nullptr, XF_IDS_FOLDER_EXISTS, XpString(L"two\nlines\tand \\ \x00e9"), UI_MB_YESNO),
                  UI_IDYES);
        EXPECT_EQ(UiMessageBox(nullptr, XF_IDS_DESTINATION_UNUSABLE, XpString(L""), UI_MB_OK), 7);
        return; // the exit status tells the parent
    }
    std::string pattern = (fs::temp_directory_path() / "lmr-messages-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
    // the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string log = pattern + "/messages.log";
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // child starts. It must survive, which proves that the log is appended to.
    std::ofstream(log) << "earlier line\n";

    SetVariable("LUMAROO_UI_TEST_CHILD", "1");
    SetVariable("LUMAROO_MESSAGE_LOG", log.c_str());
    SetVariable("LUMAROO_MESSAGE_ANSWERS", "142=2,145=7");
    // Starts at a value other than 0, so an exit code that was never filled in cannot pass for
    // success.
    uint32_t exitCode = 99;
    const XpResult r = RunProgram(XpPathFromNative(XpRunningProgramFile()),
                                  XpString(L"--gtest_filter=UiMessageBox.EnvironmentHookLogsEachMessageAsOneLineAndAnswers"),
                                  &exitCode, nullptr);
    // The variables are removed before the result is asserted, because a failed assertion leaves
    // the test and would let them reach later tests in this process.
    SetVariable("LUMAROO_UI_TEST_CHILD", nullptr);
    SetVariable("LUMAROO_MESSAGE_LOG", nullptr);
    SetVariable("LUMAROO_MESSAGE_ANSWERS", nullptr);
    ASSERT_EQ(r, XP_OK);
    EXPECT_EQ(exitCode, 0u);
    // Fields are id, answer and text, parted by tabs. Newline, tab and backslash are escaped to
    // keep one message on one line, the accented letter becomes two UTF-8 bytes, and an empty text
    // leaves a trailing tab.
    EXPECT_EQ(ReadLines(log), (std::vector<std::string>{
                                  "earlier line",
                                  "142\t2\tDelete the imported files from the card now?",
                                  "149\t6\ttwo\\nlines\\tand \\\\ \xc3\xa9",
                                  "145\t7\t",
                              }));
    fs::remove_all(pattern);
}

// QMessageBox as the service shows it: the application title as caption, the
// text as it stands, and its buttons mapped to the answers.
TEST(UiMessageBox, QtBoxShowsTheTitleAndMapsItsButtons)
{
    UiTestApplication();
    ScopedProgramDirectory program;
    XfLanguageResources::ReloadApplicationForTests();
    const struct
    {
        uint32_t flags;
        QMessageBox::StandardButton click;
        int answer;
    } cases[] = {
        {UI_MB_OK | UI_MB_ICONWARNING, QMessageBox::Ok, UI_IDOK},
        {UI_MB_OKCANCEL, QMessageBox::Ok, UI_IDOK},
        {UI_MB_OKCANCEL, QMessageBox::Cancel, UI_IDCANCEL},
        {UI_MB_YESNO | UI_MB_ICONQUESTION, QMessageBox::Yes, UI_IDYES},
        {UI_MB_YESNO | UI_MB_ICONQUESTION, QMessageBox::No, UI_IDNO},
    };
    for (const auto& c : cases) {
        QString title, text;
        bool clicked = false;
        // Queued before the call, since UiMessageBox blocks: the timer fires inside the box's own
        // event loop. Title and text are copied before the click, while the box is still open.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            if (QAbstractButton* button = box->button(c.click)) {
                clicked = true;
                button->click();
            } else {
                // Without the wanted button the box is closed anyway so that the call can return;
                // clicked stays false and fails the case.
                box->reject();
            }
        });
        EXPECT_EQ(UiMessageBox(nullptr, XF_IDS_PATH_TOO_LONG, XpString(L"A text\nof two lines"), c.flags), c.answer);
        EXPECT_TRUE(clicked);
        EXPECT_EQ(title.toStdString(), "Lumaroo Importer");
        EXPECT_EQ(text.toStdString(), "A text\nof two lines");
    }
}
