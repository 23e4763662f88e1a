// The progress dialogs over real runs of the import engine on a described
// removable card.
#include "importer/support/EngineTestSupport.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/support/ScopedProgramDirectory.h"
#include "importer/ui/DlgModalProgress.h"
#include "importer/ui/NkiImportProgressDlg.h"
#include "importer/ui/UiMessageBox.h"
#include "media/support/CardBuilder.h"

#include <QTimer>

#include "UiTestApplication.h"

using namespace engine_test;

namespace {

constexpr int kPhotos = 3;

// The index is appended as one digit after four zeros: i = 0 gives DSC00001.JPG. The
// eight-character stem holds for i up to 8; a tenth photo would get nine characters.
std::string PhotoName(int i)
{
    return "DCIM/100ABCDE/DSC0000" + std::to_string(i + 1) + ".JPG";
}

} // namespace

TEST(NkiProgressImport, TheDialogShowsARunToItsEndAndAsksBeforeTheSourcesGo)
{
    UiTestApplication();
    ScopedProgramDirectory program;
    XfLanguageResources::ReloadApplicationForTests();

    // The last row scripts Cancel on purpose: if an automatic run did ask, the sources would stay
    // and the question count would be 1, so both expectations would fail.
    const struct
    {
        const char* what;
        bool automatic;
        int answer;
        bool sourcesDeleted;
        size_t questions;
    } cases[] = {
        {"interactive, delete", false, UI_IDOK, true, 1},
        {"interactive, keep", false, UI_IDCANCEL, false, 1},
        {"automatic: deleted without a question", true, UI_IDCANCEL, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own machine, because a run that deletes the sources leaves no photos
        // for the next one.
        EngineMachine box;
        for (int i = 0; i < kPhotos; ++i) {
            box.Put(PhotoName(i));
            ASSERT_TRUE(CardBuilder::Run("convert -size 320x240 xc:orange 'jpg:" + box.CardPath(PhotoName(i)) + "'"));
        }
        // Destruction runs backwards, so the application outlives the scoped object that holds its
        // address.
        XfApplication application;
        XfScopedApplication installed(&application);
        UiScopedMessageBox messages;
        messages.Box().SetAnswer(XF_IDS_ASK_DELETE_SOURCES, c.answer);

        const std::unique_ptr<VfDCFImportConfig> config = box.Config();
        config->SetRemoveAfterImport(true);
        config->SetAutomaticImport(c.automatic);
        config->SetLaunchBrowser(false);
        // Declared outside the dialog's block: the manager outlives the dialog that points to it,
        // and its result can still be read after the dialog is gone.
        VfDCFImportTaskManager manager;
        {
            const std::unique_ptr<NkiProgressDialog> dialog = c.automatic
                                                                  ? std::unique_ptr<NkiProgressDialog>(new NkiImportProgressDlg())
                                                                  : std::unique_ptr<NkiProgressDialog>(new DlgModalProgress());
            dialog->SetTitle(config->GetDestinationFolder());
            dialog->SetTaskManager(&manager);
            ASSERT_EQ(manager.Prepare(config.get(), dialog->GetView()), XP_OK);
            ASSERT_EQ(manager.Start(), XP_OK);
            // Deadline of 60 seconds. The dialog then ends with -1 instead of the expected 1, so a
            // stuck run fails rather than hangs. As the timer's context object, a destroyed dialog
            // also cancels the call.
            QTimer::singleShot(60000, dialog.get(), [&] { dialog->done(-1); });
            EXPECT_EQ(dialog->DoModal(), 1);
        }
        EXPECT_EQ(manager.GetResult(), XP_OK);
        EXPECT_TRUE(manager.IsCompleted());
        EXPECT_EQ(messages.Messages().size(), c.questions);
        EXPECT_EQ(Names(box.Dated()).size(), size_t(kPhotos));
        for (int i = 0; i < kPhotos; ++i)
            EXPECT_EQ(fs::exists(box.CardPath(PhotoName(i))), !c.sourcesDeleted) << PhotoName(i);
    }
}
