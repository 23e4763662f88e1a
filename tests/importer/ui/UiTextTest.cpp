/*
 * Checks the conversions between XpString and QString, the lookup of controls by number, and what
 * the test application leaves set for the process. The display conversion runs on literals alone,
 * while the path conversion gets real directories, since it refuses a folder that is not there.
 * The two later tests call UiTestApplication first, because widgets and the argument list need the
 * application to exist.
 */
#include "importer/ui/UiText.h"

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>

#include "importer/ui/UiControls.h"
#include "platform/paths/XpPath.h"
#include "UiTestApplication.h"

#include <QPushButton>
#include <QDialog>

namespace fs = std::filesystem;

TEST(UiText, DisplayFormKeepsCharactersAndMarksUndecodableBytes)
{
    const struct
    {
        // Some literals are split after a hex escape because \x takes every hex digit that
        // follows: \x00DF directly before an e would be read as one larger number.
        const wchar_t* text;
        const char16_t* shown;
    } cases[] = {
        {L"", u""},
        {L"/media/u/CARD", u"/media/u/CARD"},
        {L"Gr\x00FC\x00DF"
         L"e",
         u"Gr\u00FC\u00DFe"},
        {L"\x1F4F7 photo", u"\U0001F4F7 photo"},
        {L"bad\xDCFF"
         L"byte",
         u"bad\uFFFDbyte"},
        {L"lone\xD800", u"lone\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UiDisplayText(XpString(c.text)), QString::fromUtf16(c.shown));
}

TEST(UiText, FolderFromQtOnlyWhenItsNameSurvives)
{
    std::string pattern = (fs::temp_directory_path() / "lmr-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string plain = pattern + "/Fotos \xc3\xa9t\xc3\xa9";
    const std::string undecodable = pattern + "/bad\xff";
    fs::create_directory(plain);
    fs::create_directory(undecodable);

    XpString path;
    ASSERT_TRUE(UiPathFromQt(QFile::decodeName(plain.c_str()), &path));
    EXPECT_EQ(XpNativePath(path), plain);
    // Qt shows the folder whose name is not UTF-8, but its name does not
    // lead back to it.
    XpString untouched(L"unchanged");
    // A refusal must leave the output as it was, so one string serves all three and is compared
    // once at the end.
    EXPECT_FALSE(UiPathFromQt(QFile::decodeName(undecodable.c_str()), &untouched));
    EXPECT_FALSE(UiPathFromQt(QString(), &untouched));
    EXPECT_FALSE(UiPathFromQt(QString::fromStdString(pattern + "/missing"), &untouched));
    EXPECT_EQ(untouched, XpString(L"unchanged"));
    fs::remove_all(pattern);
}

TEST(UiControls, ControlsAreFoundByTheirIds)
{
    UiTestApplication();
    QDialog dialog;
    auto* ok = new QPushButton(&dialog);
    auto* cancel = new QPushButton(&dialog);
    auto* settings = new QPushButton(&dialog);
    UiSetControlId(ok, 1);
    UiSetControlId(cancel, 2);
    UiSetControlId(settings, 1000);
    EXPECT_EQ(ok->objectName(), "ok");
    EXPECT_EQ(cancel->objectName(), "cancel");
    EXPECT_EQ(UiFindControl<QPushButton>(&dialog, 1000), settings);
    EXPECT_EQ(UiFindControl(&dialog, 1003), nullptr);
}

TEST(UiApplication, QtGetsOnlyTheProgramName)
{
    UiTestApplication();
    EXPECT_EQ(QCoreApplication::arguments(), QStringList{"test_importer_ui"});
    // On Unix a Qt application adopts the locale of the environment, and a decimal comma there
    // would change how printf and strtod treat numbers.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}
