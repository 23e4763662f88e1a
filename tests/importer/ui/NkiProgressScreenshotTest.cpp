// Pictures of both progress dialogs during a real run, for a person to look
// at: the run is held at one imported photo while the whole screen is saved
// into LUMAROO_SCREENSHOT_DIR (on a display: xvfb-run with
// QT_QPA_PLATFORM=xcb), else into a temporary folder.
#include "importer/support/EngineTestSupport.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/support/ScopedProgramDirectory.h"
#include "importer/support/ScreenshotFolder.h"
#include "importer/ui/DlgModalProgress.h"
#include "importer/ui/NkiImportProgressDlg.h"
#include "importer/ui/UiMessageBox.h"
#include "media/support/CardBuilder.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

#include "UiTestApplication.h"

using namespace engine_test;

namespace {

// Names of images built into ImageMagick, one per photo. With six photos and the hold at the
// third, the progress is caught halfway.
const char* const kPictures[] = {"rose:", "logo:", "wizard:", "granite:", "netscape:", "logo:"};
constexpr int kHeldPhoto = 3;

// Holds the dispatcher at one photo's notification, and again when the
// deletion begins, until the screen is saved.  Registered before the
// dialog, so the dialog has seen the notification first.
class HoldForPictures final : public IXfNotificationObserver
{
public:
    // The counter rises just for imported-file notifications, since the && stops at any other id.
    // Comparing with == makes the import hold happen once: the fourth photo and later ones pass
    // straight through.
    void OnNotify(XpSharedPtr<XfNotification> notification) override
    {
        const int id = notification->GetId();
        if (id == VfIdImportedFile && ++m_photos == kHeldPhoto)
            Hold("importing");
        else if (id == VfIdDeletingSources)
            Hold("deleting");
    }
    // The moment held, or null.
    const char* Held() const { return m_held.load(); }
    // Both the poll and the deadline may call this. The exchange lets one caller win per hold, so
    // the binary semaphore never gets a second permit, and a call with nothing held does nothing.
    void Release()
    {
        if (m_held.exchange(nullptr))
            m_release.release();
    }

private:
    void Hold(const char* moment)
    {
        // The moment must be published before waiting: Release gives no permit while m_held is
        // null, so the reverse order would block for good. A release that falls between these two
        // lines is kept by the semaphore, and acquire then returns at once.
        m_held.store(moment);
        m_release.acquire();
    }

    int m_photos = 0;
    std::atomic<const char*> m_held{nullptr};
    std::binary_semaphore m_release{0};
};

void SaveScreen(const std::string& path)
{
    // Lets queued paint events run first, so the picture shows the current state of the widgets.
    QApplication::processEvents();
    QScreen* screen = QGuiApplication::primaryScreen();
    // A failed assertion leaves just this function; the polling caller still goes on to release
    // the hold.
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->grabWindow(0).save(QString::fromStdString(path)));
}

} // namespace

TEST(NkiProgressScreenshot, BothDialogsDuringARun)
{
    const ScreenshotFolder shots;
    ASSERT_FALSE(shots.Path().empty());
    const std::string& folder = shots.Path();
    UiTestApplication();
    ScopedProgramDirectory program;
    XfLanguageResources::ReloadApplicationForTests();

    for (const bool automatic : {false, true}) {
        EngineMachine box;
        for (size_t i = 0; i < std::size(kPictures); ++i) {
            const std::string name = "DCIM/100ABCDE/DSC0000" + std::to_string(i + 1) + ".JPG";
            box.Put(name);
            // The exclamation mark forces exactly 640x480, ignoring the proportions of the
            // built-in image.
            ASSERT_TRUE(CardBuilder::Run(std::string("convert ") + kPictures[i] +
                                         " -resize 640x480! 'jpg:" + box.CardPath(name) + "'"));
        }
        XfApplication application;
        XfScopedApplication installed(&application);
        HoldForPictures hold;
        application.GetNotificationManager().AddObserver(&hold);
        // No answer is configured here, so a question gets the default for its buttons. The
        // deletion picture of the modal run depends on that default agreeing to delete.
        UiScopedMessageBox messages;

        const std::unique_ptr<VfDCFImportConfig> config = box.Config();
        config->SetRemoveAfterImport(true);
        config->SetAutomaticImport(automatic);
        config->SetLaunchBrowser(false);
        VfDCFImportTaskManager manager;
        {
            const std::unique_ptr<NkiProgressDialog> dialog = automatic
                                                                  ? std::unique_ptr<NkiProgressDialog>(new NkiImportProgressDlg())
                                                                  : std::unique_ptr<NkiProgressDialog>(new DlgModalProgress());
            dialog->SetTitle(config->GetDestinationFolder());
            dialog->SetTaskManager(&manager);
            ASSERT_EQ(manager.Prepare(config.get(), dialog->GetView()), XP_OK);
            ASSERT_EQ(manager.Start(), XP_OK);
            QTimer poll;
            // Runs on the dialog's thread while the notifying thread waits in Hold. A tick does
            // nothing until a moment is held, no path is pending and a picture is present;
            // otherwise the next tick, 50 ms later, tries again.
            QObject::connect(&poll, &QTimer::timeout, dialog.get(), [&] {
                const char* moment = hold.Held();
                if (!moment || !dialog->GetPendingPath().IsEmpty() || !dialog->GetPicture())
                    return;
                dialog->UpdateTexts();
                // The name joins dialog and moment, as in modal-importing.png or
                // automatic-deleting.png, so the two runs do not overwrite each other's pictures.
                SaveScreen(folder + (automatic ? "/automatic-" : "/modal-") + moment + ".png");
                hold.Release();
            });
            poll.start(50);
            QTimer::singleShot(60000, dialog.get(), [&] {
                poll.stop();
                hold.Release();
                dialog->done(-1);
            });
            EXPECT_EQ(dialog->DoModal(), 1);
        }
        // The manager holds a plain pointer to the observer, and hold is destroyed before the
        // application, so it has to be taken out first.
        application.GetNotificationManager().RemoveObserver(&hold);
        EXPECT_EQ(manager.GetResult(), XP_OK);
    }
}
