/*
 * Drives the folder chooser over a made-up set of volumes and checks which folders it lets
 * through. The fixture builds the folders and the mount table; a test then sets up a
 * VfDlgSelectFolder and either inspects the browser from CreateBrowser, or queues a timer callback
 * that acts on the dialog while DoModal runs. Results are read from the state of OK and from the
 * folder handed back, which is empty when none was accepted. The file-system model fills in the
 * background, so tests that depend on its listing process events until it arrives or ten seconds
 * pass.
 */
#include "importer/ui/VfDlgSelectFolder.h"
#include "UiTestApplication.h"
#include "importer/framework/XfApplication.h"
#include "platform/paths/XpPath.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"
#include "platform/system/XpEnvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Takes symbolic links out of the path, so that expected paths built from it can be compared as
// text with those the browser reports. A path that realpath cannot resolve comes back as given.
std::string Resolved(const std::string& path)
{
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

// A data volume with a few folders, one of them hidden, one whose name is not
// UTF-8, and a card mounted beside it.
class FolderBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Widgets can be made only once a QApplication exists, so this comes before anything else.
        UiTestApplication();
        root = Resolved(machine.Dir());
        for (const char* folder : {"data/photos/2024", "data/.hidden", "media/CARD/DCIM"})
            machine.MakeFolder(folder);
        // The byte 0xFF occurs nowhere in valid UTF-8, so this name cannot pass through a QString
        // and come back the same.
        odd = root + "/data/bad\xff"
                     "name";
        ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
        // These entries make /, data and media/CARD the tops of volumes, which is what
        // SetAllowRoot(false) refuses; the folders below them are ordinary ones.
        machine.AddMount("/", "ext4", "/dev/sda1");
        machine.AddMount(root + "/data", "tmpfs", "tmpfs");
        machine.AddMount(root + "/media/CARD", "vfat", "/dev/sdz1");
        machine.Commit();
    }

    XpString P(const std::string& relative) const
    {
        return XpPathFromNative(root + "/" + relative);
    }

    // ASSERT works only in functions that return void, so a missing control is recorded as a
    // failure here and null is returned. The test goes on, and a caller that means to use the
    // pointer has to check it first.
    template <typename T> static T* Control(QWidget* dialog, const char* id)
    {
        T* control = dialog->findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }

    FakeVolumes machine;
    // Set in SetUp; it has no slash at its end, and the tests append one with each relative path.
    std::string root;
    std::string odd;
};

// One browser takes all the rows in turn, so a row also shows that the result of the row before is
// replaced: data/.hidden turns OK off and data/photos/2024 turns it on again.
TEST_F(FolderBrowserTest, OkFollowsTheRulesForEachSelection)
{
    VfDlgSelectFolder chooser;
    chooser.SetAllowRoot(false);
    chooser.SetAllowHidden(false);
    const std::unique_ptr<VfFolderBrowser> browser = chooser.CreateBrowser(nullptr);
    EXPECT_EQ(browser->objectName(), "folderbrowser");
    QPushButton* ok = Control<QPushButton>(browser.get(), "ok");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(Control<QTreeView>(browser.get(), "tree"), nullptr);
    // Without an initial folder nothing is chosen yet, so OK starts disabled.
    EXPECT_FALSE(ok->isEnabled());

    const struct
    {
        // Two rules are at work in the rows: data and media/CARD fall to the root rule, .hidden to
        // the hidden rule. A refusal does not pass down to subfolders, so media/CARD/DCIM is
        // allowed although media/CARD is not.
        std::string path;
        bool enabled;
    } cases[] = {
        {"data/photos", true},
        {"data", false},
        {"data/.hidden", false},
        {"data/photos/2024", true},
        {"media/CARD", false},
        {"media/CARD/DCIM", true},
        {"data/missing", false},
    };
    QTreeView* tree = browser->Tree();
    for (const auto& c : cases) {
        browser->SelectFolder(P(c.path));
        EXPECT_EQ(ok->isEnabled(), c.enabled) << c.path;
        // A refused folder is still shown selected; a missing one cannot be.
        const QString shown = tree->currentIndex().isValid()
                                  ? browser->Model()->filePath(tree->currentIndex())
                                  : QString();
        EXPECT_EQ(shown.toStdString(),
                  c.path == "data/missing" ? std::string() : root + "/" + c.path)
            << c.path;
        // The chosen folder goes with OK and not with the highlight: for data the tree shows the
        // folder as current, yet the answer is empty.
        EXPECT_EQ(browser->GetChosenFolder(), c.enabled ? P(c.path) : XpString()) << c.path;
    }
}

TEST_F(FolderBrowserTest, SelectingInTheTreeAsksTheRules)
{
    VfDlgSelectFolder chooser;
    chooser.SetAllowRoot(false);
    const std::unique_ptr<VfFolderBrowser> browser = chooser.CreateBrowser(nullptr);
    QPushButton* ok = Control<QPushButton>(browser.get(), "ok");
    QTreeView* tree = Control<QTreeView>(browser.get(), "tree");
    ASSERT_TRUE(ok && tree);
    QFileSystemModel* model = browser->Model();
    // The current item is set on the view itself, as a mouse click or an arrow key would do it,
    // and not through SelectFolder. OK has to follow the view's own change of current item.
    tree->setCurrentIndex(model->index(QString::fromStdString(root + "/data/photos")));
    EXPECT_TRUE(ok->isEnabled());
    tree->setCurrentIndex(model->index(QString::fromStdString(root + "/data")));
    EXPECT_FALSE(ok->isEnabled());
    tree->setCurrentIndex(model->index(QStringLiteral("/")));
    EXPECT_FALSE(ok->isEnabled());
}

// Qt's listing leaves out names that are not UTF-8, and a name it cannot
// give back byte for byte is never taken as the folder.
TEST_F(FolderBrowserTest, ANameThatIsNotUtf8CannotBeChosen)
{
    XpString converted;
    EXPECT_FALSE(
        VfFolderBrowser::PathFromQt(QFile::decodeName(QByteArray::fromStdString(odd)), &converted));
    EXPECT_FALSE(VfFolderBrowser::PathFromQt(QString(), &converted));
    // A good name after two refusals into the same variable: the output is filled in once the
    // conversion succeeds.
    EXPECT_TRUE(
        VfFolderBrowser::PathFromQt(QString::fromStdString(root + "/data/photos"), &converted));
    EXPECT_EQ(converted, P("data/photos"));
    // Nothing here creates this folder, so the answer rests on the name alone. Its two bytes C3 A9
    // become the one character U+00E9.
    EXPECT_TRUE(VfFolderBrowser::PathFromQt(QString::fromUtf8("/tmp/caf\xC3\xA9"), &converted));
    EXPECT_EQ(converted, XpString(L"/tmp/caf\u00e9"));

    VfDlgSelectFolder chooser;
    // An initial folder with such a name is dropped: the dialog still opens, with nothing chosen
    // and OK disabled.
    chooser.SetInitialFolder(XpPathFromNative(odd));
    const std::unique_ptr<VfFolderBrowser> browser = chooser.CreateBrowser(nullptr);
    QPushButton* ok = Control<QPushButton>(browser.get(), "ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_TRUE(browser->GetChosenFolder().IsEmpty());

    QFileSystemModel* model = browser->Model();
    const QModelIndex data = model->index(QString::fromStdString(root + "/data"));
    // The model lists a folder on request and in the background: fetchMore only asks for the rows,
    // which arrive later through the event loop.
    model->fetchMore(data);
    QDeadlineTimer deadline(10000);
    while (model->rowCount(data) < 1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The wait above ends with the first row. This further round gives other rows time to arrive,
    // since an unwanted name that came late would otherwise go unnoticed.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    QStringList names;
    for (int row = 0; row < model->rowCount(data); ++row)
        names << model->fileName(model->index(row, 0, data));
    // Hidden folders are not listed either, as the system's own browser
    // does not list them.
    EXPECT_EQ(names, QStringList{QStringLiteral("photos")})
        << names.join(QLatin1Char(',')).toStdString();
}

TEST_F(FolderBrowserTest, TextsAndTheNewFolderButtonAppearWhenAsked)
{
    VfDlgSelectFolder plain;
    plain.SetTitle(L"Where should the photos go?");
    const std::unique_ptr<VfFolderBrowser> first = plain.CreateBrowser(nullptr);
    // isVisible is false for every child of a window that is not shown, so without this call the
    // two checks for hidden controls would pass whatever the chooser did.
    first->show();
    EXPECT_EQ(Control<QLabel>(first.get(), "title")->text(), "Where should the photos go?");
    EXPECT_FALSE(Control<QLabel>(first.get(), "status")->isVisible());
    EXPECT_FALSE(Control<QPushButton>(first.get(), "newfolder")->isVisible());

    VfDlgSelectFolder asked;
    asked.SetCaption(L"Destination");
    asked.SetStatusText(L"Only folders you can write to");
    asked.SetNewFolderButton(true);
    asked.SetInitialFolder(P("data/photos"));
    const std::unique_ptr<VfFolderBrowser> second = asked.CreateBrowser(nullptr);
    second->show();
    EXPECT_EQ(second->windowTitle(), "Destination");
    QLabel* status = Control<QLabel>(second.get(), "status");
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), "Only folders you can write to");
    QPushButton* newFolder = Control<QPushButton>(second.get(), "newfolder");
    EXPECT_TRUE(newFolder->isVisible());
    EXPECT_TRUE(newFolder->isEnabled());
    // A click makes a folder inside the current one and selects it. The second click therefore
    // lands one level deeper, in New Folder/New Folder, and not beside the first.
    newFolder->click();
    EXPECT_TRUE(IsDirectory(P("data/photos/New Folder")));
    newFolder->click();
    EXPECT_TRUE(IsDirectory(P("data/photos/New Folder/New Folder")));
}

TEST_F(FolderBrowserTest, AnUntitledChooserShowsTheSystemsText)
{
    const std::string strings = root + "/Strings.xml";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before LoadStrings opens it.
    std::ofstream(strings)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?><plist version=\"1.0\"><dict>"
           "<key>FileBrowser</key><dict><key>SelectFolder</key><string>Select a folder</string>"
           "</dict></dict></plist>\n";
    XfApplication application;
    ASSERT_EQ(application.LoadStrings({XpPathFromNative(strings)}), XP_OK);
    // The chooser gets its default text through the installed application, so this object has to
    // live until both browsers are made. Being declared after application, it is destroyed first,
    // while the object it points to still exists.
    XfScopedApplication installed(&application);
    VfDlgSelectFolder untitled;
    // The browser is a temporary that lives to the end of the full expression, long enough for its
    // label to be read.
    EXPECT_EQ(Control<QLabel>(untitled.CreateBrowser(nullptr).get(), "title")->text(),
              "Select a folder");
    VfDlgSelectFolder titled;
    titled.SetTitle(L"Own title");
    EXPECT_EQ(Control<QLabel>(titled.CreateBrowser(nullptr).get(), "title")->text(), "Own title");
}

// The model lists and sorts folders after the dialog opens; the initial
// folder must still be in view once it has settled.
TEST_F(FolderBrowserTest, TheInitialFolderStaysInViewWhileTheTreeFills)
{
    // The names run from f1000 to f1149, all with four digits, so sorting by name gives the order
    // of the numbers. f1120 then has 120 folders above it, and rows inserted there would push it
    // out of view unless the tree scrolls after it.
    for (int i = 0; i < 150; ++i)
        machine.MakeFolder("data/many/f" + std::to_string(1000 + i));
    VfDlgSelectFolder chooser;
    chooser.SetInitialFolder(P("data/many/f1120"));
    const std::unique_ptr<VfFolderBrowser> browser = chooser.CreateBrowser(nullptr);
    browser->show();
    QTreeView* tree = Control<QTreeView>(browser.get(), "tree");
    QFileSystemModel* model = browser->Model();
    const QModelIndex many = model->index(QString::fromStdString(root + "/data/many"));
    QDeadlineTimer deadline(10000);
    while (model->rowCount(many) < 150 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Having all the rows is not the end of it: sorting and scrolling may still be queued, so
    // further rounds of events run before the position is read.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The wait can also end by its deadline, and the position of an item in a half-filled tree
    // would prove nothing.
    ASSERT_EQ(model->rowCount(many), 150);
    const QModelIndex current = tree->currentIndex();
    EXPECT_EQ(model->fileName(current), "f1120");
    // The whole rectangle of the item has to lie inside the viewport; a partly visible row does
    // not count.
    EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualRect(current)));
}

TEST_F(FolderBrowserTest, DoModalGivesTheChosenFolderOrCancel)
{
    // DoModal blocks in an event loop of its own, so the click is queued beforehand: the zero
    // timer fires once that loop runs, with the dialog as the active modal widget. The pointer is
    // captured by value because answerWith has returned by then.
    const auto answerWith = [](const char* button) {
        QTimer::singleShot(0, [button] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
    };
    VfDlgSelectFolder chooser;
    chooser.SetInitialFolder(P("data/photos/2024"));
    answerWith("ok");
    // DoModal answers 1 when OK ended the dialog and 2 when cancel did.
    EXPECT_EQ(chooser.DoModal(), 1);
    EXPECT_EQ(chooser.GetFolder(), P("data/photos/2024"));

    VfDlgSelectFolder cancelled;
    cancelled.SetInitialFolder(P("data/photos"));
    answerWith("cancel");
    EXPECT_EQ(cancelled.DoModal(), 2);
    // The initial folder was a valid choice, yet cancelling gives an empty path and not that
    // folder.
    EXPECT_TRUE(cancelled.GetFolder().IsEmpty());

    // OK stays disabled for a refused initial folder, so it cannot end the
    // dialog; only cancel does.
    VfDlgSelectFolder refused;
    refused.SetAllowRoot(false);
    refused.SetInitialFolder(P("data"));
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        QPushButton* ok = dialog->findChild<QPushButton*>(QStringLiteral("ok"));
        EXPECT_FALSE(ok->isEnabled());
        ok->click();
        dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    EXPECT_EQ(refused.DoModal(), 2);
}

} // namespace

namespace {

// A new folder named in place: the name typed, then committed by Enter or
// left in the editor when OK is pressed.
void NameNewFolder(QWidget* dialog, const QString& name, bool pressEnter, const std::string& renamed)
{
    // By the time click() returns, the folder is made, is the current item and has its name editor
    // open, so the editor can be looked up at once as the widget of the current index.
    dialog->findChild<QPushButton*>(QStringLiteral("newfolder"))->click();
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("tree"));
    auto* editor = qobject_cast<QLineEdit*>(tree->indexWidget(tree->currentIndex()));
    ASSERT_NE(editor, nullptr) << "no name editor";
    editor->setText(name);
    if (!pressEnter)
        return;
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack;
    // postEvent would delete it.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    // The editor commits its text once the key press has been handled.
    QDeadlineTimer deadline(10000);
    while (!IsDirectory(XpPathFromNative(renamed)) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(IsDirectory(XpPathFromNative(renamed))) << "not renamed by Enter";
}

TEST_F(FolderBrowserTest, ARenamedNewFolderIsChosenUnderItsNewName)
{
    const struct
    {
        const char* name;
        bool pressEnter;
        bool okEnabled; // after the name was committed
        int answer;
        const char* chosen; // below data/photos; empty for none
    } cases[] = {
        {"Trip", true, true, 1, "Trip"},
        {"Trip", false, true, 1, "Trip"},
        // The rules hold for the new name: here, the longest path allowed.
        {"Longer than allowed", true, false, 2, ""},
        {"Longer than allowed", false, false, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.pressEnter ? " by Enter" : " by OK"));
        VfDlgSelectFolder chooser;
        // The limit is the length of a path ending in "New Folder (9)", 14 characters, so the
        // folder fits under its first name. "Trip" with 4 fits as well; "Longer than allowed" has
        // 19, five too many. The limit is computed because the length of root may differ from run
        // to run.
        chooser.SetMaxLength(static_cast<int>((root + "/data/photos/New Folder (9)").size()));
        chooser.SetNewFolderButton(true);
        chooser.SetInitialFolder(P("data/photos"));
        // Starts as the opposite of what is expected, so a callback that never ran or gave up
        // early cannot pass.
        bool okEnabled = !c.okEnabled;
        // Capturing by reference works because the callback runs inside DoModal, while these
        // locals still exist.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            NameNewFolder(dialog, QString::fromUtf8(c.name), c.pressEnter, root + "/data/photos/" + c.name);
            QPushButton* ok = dialog->findChild<QPushButton*>(QStringLiteral("ok"));
            ok->click();
            // Read after the click, because in the rows without Enter that click is what commits
            // the name and puts it to the rules.
            okEnabled = ok->isEnabled();
            // A refused name leaves the dialog open, and DoModal would not return without this
            // cancel.
            if (dialog->isVisible())
                dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
        });
        EXPECT_EQ(chooser.DoModal(), c.answer);
        EXPECT_EQ(okEnabled, c.okEnabled);
        EXPECT_EQ(chooser.GetFolder(), *c.chosen ? P(std::string("data/photos/") + c.chosen) : XpString());
        // The folder has its new name on disk even where the path is too long: the rules decide
        // what may be chosen, not what a folder may be called.
        EXPECT_TRUE(IsDirectory(P(std::string("data/photos/") + c.name)));
        EXPECT_FALSE(IsDirectory(P("data/photos/New Folder")));
        ::rmdir((root + "/data/photos/" + c.name).c_str());
    }
}

// Once the folder made here is gone under another program, OK takes the
// folder the tree now shows as current, rather than doing nothing.
TEST_F(FolderBrowserTest, ANewFolderRemovedOutsideGivesWayToTheCurrentItem)
{
    VfDlgSelectFolder chooser;
    chooser.SetNewFolderButton(true);
    chooser.SetInitialFolder(P("data/photos"));
    const std::string made = root + "/data/photos/Trip";
    QString current;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        NameNewFolder(dialog, QStringLiteral("Trip"), true, made);
        // The folder is removed past Qt, so the model learns of it only later, through its watch
        // on the file system, and the tree then moves its current item.
        ASSERT_EQ(::rmdir(made.c_str()), 0);
        auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("tree"));
        auto* model = qobject_cast<QFileSystemModel*>(tree->model());
        ASSERT_NE(model, nullptr);
        QDeadlineTimer deadline(10000);
        while (model->filePath(tree->currentIndex()) == QString::fromStdString(made) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Where the tree goes after the removal is left open. The item is noted before OK is
        // pressed, and the answer is compared with it.
        current = model->filePath(tree->currentIndex());
        dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
        if (dialog->isVisible())
            dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    EXPECT_EQ(chooser.DoModal(), 1);
    ASSERT_NE(current, QString::fromStdString(made)) << "the tree never saw the removal";
    EXPECT_EQ(chooser.GetFolder(), XpPathFromNative(current.toStdString()));
}

TEST_F(FolderBrowserTest, AFolderRemovedAfterItWasChosenIsNotAnswered)
{
    machine.MakeFolder("data/photos/gone");
    VfDlgSelectFolder chooser;
    chooser.SetInitialFolder(P("data/photos/gone"));
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        QPushButton* ok = dialog->findChild<QPushButton*>(QStringLiteral("ok"));
        EXPECT_TRUE(ok->isEnabled());
        // No events run between the removal and the click, so the model cannot have reported the
        // loss and OK is still enabled. The click itself has to look at the disk again, refuse the
        // folder and turn OK off.
        ASSERT_EQ(::rmdir((root + "/data/photos/gone").c_str()), 0);
        ok->click();
        EXPECT_FALSE(ok->isEnabled());
        if (dialog->isVisible())
            dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    EXPECT_EQ(chooser.DoModal(), 2);
    EXPECT_TRUE(chooser.GetFolder().IsEmpty());
}

} // namespace
