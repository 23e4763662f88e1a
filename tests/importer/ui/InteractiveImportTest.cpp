// The program's application object run in this process on the offscreen
// platform and driven through its dialogs' control ids: the interactive
// import with a caller's content list, and the settings and destination
// modes, each with the content-analysis event looked at while it runs.
#include "importer/support/EngineTestSupport.h"
#include "importer/support/ImporterProcess.h"
#include "importer/framework/VfAppMutexChecker.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/support/NamedObjectHolder.h"
#include "importer/support/ScopedProgramDirectory.h"
#include "importer/ui/DlgImportConfig.h"
#include "importer/ui/DlgImportDest.h"
#include "importer/ui/DlgModalProgress.h"
#include "importer/ui/NkiApplication.h"
#include "importer/ui/NkImporterWinApp.h"
#include "importer/ui/NkImporterWinDlg.h"
#include "importer/ui/UiControls.h"
#include "importer/ui/UiMessageBox.h"
#include "importer/ui/UiTermination.h"
#include "media/support/CardBuilder.h"
#include "platform/support/ScopedRuntimeDir.h"
#include "platform/system/XpEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <sys/prctl.h>
#include <sys/stat.h>

#include "UiTestApplication.h"

namespace {

using namespace engine_test;

bool ContentAnalyzingEventExists()
{
    bool existed = false;
    const std::unique_ptr<XpNamedObject> event =
        XpNamedObject::Create(XpNamedObject::Kind::Event, XpString(kContentAnalyzingEventName), &existed);
    EXPECT_NE(nullptr, event);
    return existed && event && event->IsEventSet();
}

// Calls its function with every widget as it is shown, however briefly.
class ShowWatcher : public QObject
{
public:
    explicit ShowWatcher(std::function<void(QWidget*)> shown) : m_shown(std::move(shown)) {}
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (m_shown && event->type() == QEvent::Show && object->isWidgetType())
            m_shown(static_cast<QWidget*>(object));
        return false;
    }

private:
    std::function<void(QWidget*)> m_shown;
};

// Runs the application with `arguments` and calls `driver` with every modal
// window while it is the active one, until the run ends, and `shown` with
// every widget shown after the first modal window: a window that closes
// again within one poll is never the active one.  A window still open after
// a minute is rejected, so a broken test never hangs.
int RunApplication(std::vector<std::string> arguments, const std::function<void(QWidget*)>& driver,
                   const std::function<void(QWidget*)>& shown = {})
{
    arguments.insert(arguments.begin(), "LMRDCFImporter");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    QTimer poll;
    ShowWatcher watcher(shown);
    bool watching = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (!watching) {
            qApp->installEventFilter(&watcher);
            watching = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "a window stayed open: " << modal->metaObject()->className();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            return;
        }
        driver(modal);
    });
    poll.start(50);
    NkImporterWinApp application(static_cast<int>(arguments.size()), argv.data());
    return application.Run();
}

// A removable FAT card (serial 1A2B3C4D) in a USB reader, a user and a
// registry of the test's own naming the build's suite with the stub browser
// in a folder of the test's.  The process first moves into a mount namespace
// of its own, before any thread starts, so that the machine's shared
// objects are out of sight.
class ApplicationInProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!isolated)
            GTEST_SKIP() << "no private mount namespace on this machine";
        UiTestApplication();
        XfLanguageResources::ReloadApplicationForTests();
        ASSERT_FALSE(card.Dir().empty());
        machine.AddUsbFatCard("1-1", "sdz", 0, card.Dir(), "1A2B3C4D");
        machine.Commit();
        card.Folder("DCIM/100LUMAR");
        ASSERT_TRUE(card.Jpeg("DCIM/100LUMAR/LMR_0001.JPG", "2026:05:01 10:11:12"));
        ASSERT_TRUE(card.Jpeg("DCIM/100LUMAR/LMR_0002.JPG", "2026:05:02 10:11:12"));
        std::ofstream(registry.UserHivePath())
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo\\Importer\\DCF\\1.0]\n"
               "\"AutomaticImport\"=dword:00000000\n"
               "\"DifferantialImport\"=dword:00000001\n"
               "\"RemoveAfterImport\"=dword:00000001\n"
               "\"DestDir\"=\""
            << user.Pictures() << "\"\n\n";
        XpEnvironment::RefreshForTests();
    }

    void TearDown() override { XfLanguageResources::ReloadApplicationForTests(); }

    bool isolated = EnterPrivateObjectNamespace();
    ScopedRuntimeDir runtime;
    ScopedUserFolders user;
    FakeVolumes machine;
    std::string browserDir = machine.Dir() + "/Browser";
    ScopedSuiteRegistry registry{std::string(), browserDir};
    ScopedStubBrowser browser{browserDir};
    ScopedProgramDirectory program;
    CardBuilder card;
    UiScopedMessageBox messages;
};

TEST_F(ApplicationInProcess, InteractiveImportWritesTheCallersListAndRemovesWhenAsked)
{
    const std::string list = user.Home() + "/list.xml";
    FakeVolumes::WriteFile(list, "");
    struct stat before
    {};
    ASSERT_EQ(0, ::stat(list.c_str(), &before));
    const std::string first = ReadBytes(card.Native("DCIM/100LUMAR/LMR_0001.JPG"));
    messages.Box().SetAnswer(XF_IDS_ASK_DELETE_SOURCES, UI_IDOK);

    bool eventDuringDialog = false;
    bool mainDialogSeen = false;
    bool progressSeen = false;
    const auto driver = [&](QWidget* modal) {
        auto* dialog = dynamic_cast<NkImporterWinDlg*>(modal);
        if (!dialog || mainDialogSeen)
            return;
        mainDialogSeen = true;
        eventDuringDialog = ContentAnalyzingEventExists();
        const auto& volumes = dialog->GetVolumes();
        int index = -1;
        for (size_t i = 0; i < volumes.size(); ++i) {
            if (Narrow(volumes[i]->GetPath()) == card.Dir() + "/")
                index = static_cast<int>(i);
        }
        ASSERT_GE(index, 0) << "the card is not listed";
        UiFindControl<QComboBox>(dialog, NkImporterWinDlg::kVolumeList)->setCurrentIndex(index);
        UiFindControl<QPushButton>(dialog, UI_IDOK)->click();
    };
    // A browser the run started detached comes to this process to be reaped.
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
    const int exitCode = RunApplication({"-import", list}, driver, [&](QWidget* widget) {
        if (dynamic_cast<DlgModalProgress*>(widget))
            progressSeen = true;
    });
    EXPECT_EQ(0, exitCode);
    EXPECT_TRUE(mainDialogSeen);
    EXPECT_TRUE(progressSeen);
    EXPECT_TRUE(eventDuringDialog);
    EXPECT_FALSE(ContentAnalyzingEventExists());

    // Asked once before the sources went; nothing else said.
    std::vector<uint32_t> asked;
    for (const auto& message : messages.Messages())
        asked.push_back(message.stringId);
    EXPECT_EQ(std::vector<uint32_t>{XF_IDS_ASK_DELETE_SOURCES}, asked);

    const std::vector<std::string> dated = Names(user.Pictures());
    ASSERT_EQ(1u, dated.size());
    const std::string folder = user.Pictures() + "/" + dated[0];
    EXPECT_EQ((std::vector<std::string>{"LMR_0001.JPG", "LMR_0002.JPG"}), Names(folder));
    EXPECT_EQ(first, ReadBytes(folder + "/LMR_0001.JPG"));
    EXPECT_TRUE(Names(card.Native("DCIM/100LUMAR")).empty());

    // The caller's list, written in place; the caller shows it, not the browser.
    struct stat after
    {};
    ASSERT_EQ(0, ::stat(list.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    std::string importDir;
    std::vector<std::vector<std::string>> objects = ListedObjects(list, &importDir);
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{folder + "/LMR_0001.JPG"}, {folder + "/LMR_0002.JPG"}}),
              objects);
    ASSERT_TRUE(WaitForAdoptedDescendants());
    EXPECT_TRUE(browser.Starts().empty());
    EXPECT_TRUE(fs::exists(user.AppData() + "/Vexa Corporation/Lumaroo/Importer/1a2b3c4d.xml"));
}

// A request to end (what the signal watcher makes of a termination signal)
// while the removal question is open ends the question as closing it does:
// the sources are kept, the run is not completed and nothing more is said.
TEST_F(ApplicationInProcess, ARequestToEndAtTheQuestionKeepsTheSources)
{
    // The system's own box, so that the request has a window to close.
    IUiMessageBox* scripted = UiMessageBoxService::SetForTests(nullptr);
    bool requested = false;
    int boxesShown = 0;
    const auto driver = [&](QWidget* modal) {
        if (auto* dialog = dynamic_cast<NkImporterWinDlg*>(modal)) {
            const auto& volumes = dialog->GetVolumes();
            for (size_t i = 0; i < volumes.size(); ++i) {
                if (Narrow(volumes[i]->GetPath()) == card.Dir() + "/")
                    UiFindControl<QComboBox>(dialog, NkImporterWinDlg::kVolumeList)->setCurrentIndex(int(i));
            }
            UiFindControl<QPushButton>(dialog, UI_IDOK)->click();
        } else if (qobject_cast<QMessageBox*>(modal) && !requested) {
            requested = true;
            UiTermination::Request();
        }
    };
    const int exitCode = RunApplication({card.Dir()}, driver, [&](QWidget* widget) {
        if (qobject_cast<QMessageBox*>(widget))
            ++boxesShown;
    });
    UiMessageBoxService::SetForTests(scripted);
    UiTermination::ResetForTests();
    EXPECT_EQ(0, exitCode);
    EXPECT_TRUE(requested);
    EXPECT_EQ(1, boxesShown);

    const std::vector<std::string> dated = Names(user.Pictures());
    ASSERT_EQ(1u, dated.size());
    EXPECT_EQ((std::vector<std::string>{"LMR_0001.JPG", "LMR_0002.JPG"}), Names(user.Pictures() + "/" + dated[0]));
    EXPECT_EQ((std::vector<std::string>{"LMR_0001.JPG", "LMR_0002.JPG"}), Names(card.Native("DCIM/100LUMAR")));
}

// A request to end, made on another thread as the signal watcher makes it,
// has the run's stop in force before anything reaches the progress dialog:
// the run never reads the Cancel that follows as the user's (which would keep
// the copies, or go on to delete after them).
TEST_F(ApplicationInProcess, ARequestToEndMarksTheStopBeforeTheCancel)
{
    bool requested = false;
    bool stopBeforeCancel = false;
    const auto driver = [&](QWidget* modal) {
        auto* dialog = dynamic_cast<NkImporterWinDlg*>(modal);
        if (!dialog)
            return;
        const auto& volumes = dialog->GetVolumes();
        for (size_t i = 0; i < volumes.size(); ++i) {
            if (Narrow(volumes[i]->GetPath()) == card.Dir() + "/")
                UiFindControl<QComboBox>(dialog, NkImporterWinDlg::kVolumeList)->setCurrentIndex(int(i));
        }
        UiFindControl<QPushButton>(dialog, UI_IDOK)->click();
    };
    const int exitCode = RunApplication({card.Dir()}, driver, [&](QWidget* widget) {
        if (requested || !dynamic_cast<DlgModalProgress*>(widget))
            return;
        requested = true;
        std::thread([] { UiTermination::Request(); }).join();
        // This thread holds the dialog's events: its Cancel has not run yet.
        const VfDCFImportTaskManager& tasks = NkiApplication::GetApplication()->GetTaskManager();
        stopBeforeCancel = tasks.IsStopRequested() && !tasks.IsCancelRequested();
    });
    UiTermination::ResetForTests();
    EXPECT_EQ(0, exitCode);
    ASSERT_TRUE(requested);
    EXPECT_TRUE(stopBeforeCancel);
    // Not completed: nothing said, and the question, if it came, kept the card.
    EXPECT_TRUE(messages.Messages().empty() ||
                (messages.Messages().size() == 1 && messages.Messages()[0].stringId == XF_IDS_ASK_DELETE_SOURCES));
    EXPECT_EQ((std::vector<std::string>{"LMR_0001.JPG", "LMR_0002.JPG"}), Names(card.Native("DCIM/100LUMAR")));
}

// With an owner window, the messages of the import mode belong to it: the
// result message of a run, and "nothing to import" of the next.
TEST_F(ApplicationInProcess, TheImportModesMessagesBelongToTheOwnerWindow)
{
    // A protected photo is kept, and said so at the end of the run.
    ASSERT_EQ(0, ::chmod(card.Native("DCIM/100LUMAR/LMR_0001.JPG").c_str(), 0444));
    messages.Box().SetAnswer(XF_IDS_ASK_DELETE_SOURCES, UI_IDOK);
    const auto driver = [&](QWidget* modal) {
        auto* dialog = dynamic_cast<NkImporterWinDlg*>(modal);
        if (!dialog)
            return;
        const auto& volumes = dialog->GetVolumes();
        for (size_t i = 0; i < volumes.size(); ++i) {
            if (Narrow(volumes[i]->GetPath()) == card.Dir() + "/")
                UiFindControl<QComboBox>(dialog, NkImporterWinDlg::kVolumeList)->setCurrentIndex(int(i));
        }
        UiFindControl<QPushButton>(dialog, UI_IDOK)->click();
    };
    EXPECT_EQ(0, RunApplication({"-parentwindow", "2a", card.Dir()}, driver));
    EXPECT_EQ(0, RunApplication({"-parentwindow", "2a", card.Dir()}, driver));

    std::vector<std::pair<uint32_t, uint64_t>> shown;
    for (const auto& message : messages.Messages())
        shown.emplace_back(message.stringId, message.ownerWindow);
    // The question belongs to the progress dialog, itself the owner's.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint64_t>>{
                  {XF_IDS_ASK_DELETE_SOURCES, 0}, {XF_IDS_RESULT_PROTECTED_KEPT, 0x2a}, {XF_IDS_NOTHING_TO_IMPORT, 0x2a}}),
              shown);
}

TEST_F(ApplicationInProcess, SettingsAndDestinationModesNeverMakeTheEvent)
{
    const struct
    {
        const char* option;
        int exitCode; // the dialog cancelled
    } cases[] = {
        {"-config", 0},
        {"-destdir", UI_IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        bool shown = false;
        bool eventWhileShown = true;
        const int exitCode = RunApplication({c.option, card.Dir()}, [&](QWidget* modal) {
            if (!dynamic_cast<DlgImportConfig*>(modal) && !dynamic_cast<DlgImportDest*>(modal))
                return;
            shown = true;
            eventWhileShown = ContentAnalyzingEventExists();
            UiFindControl<QPushButton>(modal, UI_IDCANCEL)->click();
        });
        EXPECT_EQ(c.exitCode, exitCode);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(eventWhileShown);
    }
    EXPECT_TRUE(Names(user.Pictures()).empty());
    EXPECT_EQ((std::vector<std::string>{"LMR_0001.JPG", "LMR_0002.JPG"}), Names(card.Native("DCIM/100LUMAR")));
}

} // namespace
