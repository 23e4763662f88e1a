/*
 * Drives the two import progress dialogs and the observer they share by posting the notifications
 * of an import run. The fixture installs an application and registers a DrainObserver before a
 * dialog exists; a test posts, calls Drain to wait for delivery, and then looks at the dialog.
 * Tests that enter DoModal start GuardLoop first and expect 1 as the result of a run that ended. A
 * second fixture makes real pictures and a movie to check thumbnails, and CountingObserver
 * exercises the observer logic without a window.
 */
#include "importer/engine/VfDCFImportTask.h"
#include "importer/engine/VfDCFImportTaskManager.h"
#include "importer/framework/XfApplication.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/framework/XfNotificationWithPrompt.h"
#include "importer/framework/XfView.h"
#include "importer/support/ScopedProgramDirectory.h"
#include "importer/ui/DlgModalProgress.h"
#include "importer/ui/NkiImportProgressDlg.h"
#include "importer/ui/UiControls.h"
#include "importer/ui/UiMessageBox.h"
#include "media/support/CardBuilder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <semaphore>
#include <thread>

#include "UiTestApplication.h"

namespace {

using namespace std::chrono_literals;

// Marks the end of a batch; it must differ from the ids the dialogs react to and from the step ids
// used in the tests.
constexpr int kDrainId = 9999;

// Registered before the dialog, so it is the last receiver: once it has
// seen its marker, everything posted before has been delivered.
class DrainObserver final : public IXfNotificationObserver
{
public:
    // The observer registers itself and leaves again in its destructor, so the manager must
    // outlive it.
    explicit DrainObserver(XfNotificationManager& manager) : m_manager(manager) { m_manager.AddObserver(this); }
    ~DrainObserver() override { m_manager.RemoveObserver(this); }
    void OnNotify(XpSharedPtr<XfNotification> notification) override
    {
        if (notification->GetId() == kDrainId)
            m_seen.release();
    }
    // Posts the marker and blocks until OnNotify has seen it, for at most ten seconds. No event
    // loop runs during the wait, so delivery must not depend on one. The assertion leaves only
    // this function: after a timeout the test is marked as failed but goes on.
    void Drain()
    {
        XfPostNotification(XpSharedPtr<XfNotification>(new XfNotificationInternal(
            XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), kDrainId, XpSharedPtr<XfObject>(), false, true)));
        ASSERT_TRUE(m_seen.try_acquire_for(10s));
    }

private:
    XfNotificationManager& m_manager;
    // Starts at 0, so Drain waits for its marker; a release that comes before the wait is kept and
    // not lost. It can hold only one release, so calls to Drain must not overlap.
    std::binary_semaphore m_seen{0};
};

// Posts an internal notification without document or sender; the data object is needed only for
// ids that carry one, such as VfIdImportedFile.
void Post(int id, XpSharedPtr<XfObject> data = XpSharedPtr<XfObject>())
{
    XfPostNotification(XpSharedPtr<XfNotification>(
        new XfNotificationInternal(XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), id, data, false, true)));
}

// Ends a loop that did not end by itself, so a fault fails instead of hanging.
void GuardLoop(QDialog& dialog)
{
    // The result -1 differs from the 1 that the tests expect, so a loop ended by the timer shows
    // up as a failure. Because the dialog is the timer's context object, the timer is dropped if
    // the dialog is destroyed first.
    QTimer::singleShot(10000, &dialog, [&dialog] { dialog.done(-1); });
}

using DialogFactory = std::function<std::unique_ptr<NkiProgressDialog>()>;

// Lets one test body run against both dialogs, which show the same information under different
// control numbers.
struct DialogKind
{
    const char* name;
    DialogFactory make;
    int percent, minutesLeft, folder, thumbnail;
};

const DialogKind kDialogs[] = {
    {"modal", [] { return std::unique_ptr<NkiProgressDialog>(new DlgModalProgress()); }, 1022, 1010, 1011, 1021},
    {"automatic", [] { return std::unique_ptr<NkiProgressDialog>(new NkiImportProgressDlg()); }, 1042, 1040, 1073,
     1044},
};

class NkiProgressDialogTest : public ::testing::Test
{
protected:
    // The Qt application must exist before a test creates a widget, and the resources are reloaded
    // after m_program has set the program directory.
    void SetUp() override
    {
        UiTestApplication();
        XfLanguageResources::ReloadApplicationForTests();
    }

    // A missing control gives a visible marker instead of an empty string, so a check for an empty
    // text cannot pass merely because the label is not there.
    QString Text(const QWidget& dialog, int id) const
    {
        const auto* label = UiFindControl<QLabel>(&dialog, id);
        return label ? label->text() : QStringLiteral("<missing>");
    }

    // The order of these members matters. They are destroyed in reverse, so m_drain leaves the
    // notification manager and m_installed goes while m_application is still alive.
    ScopedProgramDirectory m_program;
    XfApplication m_application;
    XfScopedApplication m_installed{&m_application};
    DrainObserver m_drain{m_application.GetNotificationManager()};
};

} // namespace

TEST_F(NkiProgressDialogTest, TheEndOfTheRunPostedBeforeTheLoopEndsItAtOnce)
{
    for (const DialogKind& kind : kDialogs) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<NkiProgressDialog> dialog = kind.make();
        dialog->SetTitle(L"/tmp/Pictures/2026-12-18");
        Post(VfIdImportFinished);
        // Makes sure that the end of the run has reached the dialog before its loop starts; the
        // dialog has to remember it until then.
        m_drain.Drain();
        GuardLoop(*dialog);
        EXPECT_EQ(dialog->DoModal(), 1);
        // Late notifications still reach the observer and go nowhere.
        Post(VfIdImportFinished);
        Post(VfIdDeletingSources);
        m_drain.Drain();
    }
}

TEST_F(NkiProgressDialogTest, TheRemovalQuestionIsAskedInAnInteractiveRunOnly)
{
    // The replies are 1 for going on and 2 for Cancel. In the automatic row the message box is set
    // to Cancel, yet the reply must be 1 with no message recorded, which shows that the box was
    // not consulted.
    const struct
    {
        const char* what;
        bool automatic;
        int answer;
        int reply;
        size_t messages;
    } cases[] = {
        {"interactive, OK", false, UI_IDOK, 1, 1},
        {"interactive, Cancel", false, UI_IDCANCEL, 2, 1},
        {"automatic: never asked", true, UI_IDCANCEL, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UiScopedMessageBox box;
        box.Box().SetAnswer(XF_IDS_ASK_DELETE_SOURCES, c.answer);
        const std::unique_ptr<NkiProgressDialog> dialog = c.automatic
                                                              ? std::unique_ptr<NkiProgressDialog>(new NkiImportProgressDlg())
                                                              : std::unique_ptr<NkiProgressDialog>(new DlgModalProgress());
        // The notification is shared by both threads: the import thread waits on it and the dialog
        // side replies to it.
        XpSharedPtr<XfNotification> question(new XfNotificationInformation(
            XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), XfIdDefault, XpSharedPtr<XfObject>()));
        // The import thread: asks, waits for the answer, then ends the run.
        std::thread run([&] {
            XfPostNotification(question);
            EXPECT_EQ(question->WaitForReply(10), XP_OK);
            Post(VfIdImportFinished);
        });
        // The dialog was built before the thread started, so the question cannot be posted before
        // there is a receiver for it.
        GuardLoop(*dialog);
        EXPECT_EQ(dialog->DoModal(), 1);
        // The thread uses local variables by reference, so it must end before they go out of
        // scope.
        run.join();
        EXPECT_EQ(question->GetReply(), c.reply);
        // Stops the test on a wrong count, because the next lines read the first entry.
        ASSERT_EQ(box.Messages().size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(box.Messages()[0].stringId, XF_IDS_ASK_DELETE_SOURCES);
            EXPECT_EQ(box.Messages()[0].flags, uint32_t(UI_MB_OKCANCEL | UI_MB_ICONQUESTION));
        }
    }
}

TEST_F(NkiProgressDialogTest, AClosingDialogDoesNotAskAndTheQuestionIsAnsweredCancel)
{
    UiScopedMessageBox box;
    XpSharedPtr<XfNotification> question(new XfNotificationInformation(
        XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), XfIdDefault, XpSharedPtr<XfObject>()));
    {
        // The inner block destroys the dialog before the checks below, so the reply must have come
        // by the time it is gone or soon after.
        DlgModalProgress dialog;
        // The question waits in the dialog's queue; the dialog goes without
        // ever running its loop.
        XfPostNotification(question);
    }
    EXPECT_EQ(question->WaitForReply(10), XP_OK);
    // The same reply as a Cancel in the message box gives, although no box was shown.
    EXPECT_EQ(question->GetReply(), 2);
    EXPECT_TRUE(box.Messages().empty());
}

TEST_F(NkiProgressDialogTest, CancelAsksTheRunToStopButOnlyItsEndClosesTheDialog)
{
    for (const DialogKind& kind : kDialogs) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<NkiProgressDialog> dialog = kind.make();
        VfDCFImportTaskManager manager;
        dialog->SetTaskManager(&manager);
        // Both dialogs use control number 2 for their Cancel button.
        auto* cancel = UiFindControl<QPushButton>(dialog.get(), 2);
        ASSERT_NE(cancel, nullptr);
        // Declared outside the callback, which only starts it, so that it can be joined after the
        // loop has ended.
        std::thread run;
        // The zero timer fires only once DoModal is processing events, so these steps run inside
        // the loop with the dialog on screen.
        QTimer::singleShot(0, dialog.get(), [&] {
            // A QDialog normally clicks its default button on Return; here the key must neither
            // close the dialog nor request a cancel.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(dialog.get(), &enter);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(manager.IsCancelRequested());

            cancel->click();
            // The button goes grey at the first click, so the request cannot be repeated, and both
            // the task manager and the view know of it at once.
            EXPECT_FALSE(cancel->isEnabled());
            EXPECT_TRUE(manager.IsCancelRequested());
            EXPECT_TRUE(dialog->GetView()->IsCancelled());
            // Escape and closing the window end nothing either.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog.get(), &escape);
            dialog->close();
            EXPECT_TRUE(dialog->isVisible());
            // The run notices, rolls back and ends.
            run = std::thread([] { Post(VfIdImportFinished); });
        });
        GuardLoop(*dialog);
        // A cancelled run also ends with 1, because the result comes from the end of the run and
        // not from the button.
        EXPECT_EQ(dialog->DoModal(), 1);
        run.join();
    }
}

TEST_F(NkiProgressDialogTest, TextsShowTheTruncatedPercentAndMinutesOnlyWhenKnown)
{
    for (const DialogKind& kind : kDialogs) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<NkiProgressDialog> dialog = kind.make();
        // Each step has a start id, an end id and a weight. The weights add up to 1000, so the end
        // of the first step gives 999 / 1000 = 99.9 % and the end of the second gives 100 %.
        const XfViewStep steps[] = {{100, 101, 999.0}, {102, 103, 1.0}};
        dialog->GetView()->SetSteps(steps, 2);
        // The progress bar has its own number in each dialog, told apart here by the number of the
        // percent label.
        auto* bar = UiFindControl<QProgressBar>(dialog.get(), kind.percent == 1022 ? 1009 : 1075);
        ASSERT_NE(bar, nullptr);

        // No event loop runs in this test, so the texts are refreshed by hand after each change.
        dialog->UpdateTexts();
        EXPECT_EQ(Text(*dialog, kind.percent), "0 %");
        EXPECT_EQ(Text(*dialog, kind.minutesLeft), "") << "nothing is known at 0 %";
        EXPECT_EQ(bar->value(), 0);

        Post(101); // the first step ends: 99.9 %
        m_drain.Drain();
        ASSERT_DOUBLE_EQ(dialog->GetView()->GetPercent(), 99.9);
        dialog->UpdateTexts();
        // The percent is cut off, not rounded; rounding 99.9 would announce 100 % while a step is
        // still open.
        EXPECT_EQ(Text(*dialog, kind.percent), "99 %");
        EXPECT_EQ(bar->value(), 99);

        Post(103);
        m_drain.Drain();
        dialog->UpdateTexts();
        EXPECT_EQ(Text(*dialog, kind.percent), "100 %");
        // Once the time is known the text does not go below one minute, even at 100 %.
        EXPECT_EQ(Text(*dialog, kind.minutesLeft), "About 1 min left");
        EXPECT_EQ(bar->value(), 100);
    }
}

TEST_F(NkiProgressDialogTest, TheDeletionChangesTitleAndFolderTextAndEndsCancel)
{
    for (const DialogKind& kind : kDialogs) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<NkiProgressDialog> dialog = kind.make();
        dialog->SetTitle(L"/tmp/Pictures/2026-12-18");
        // The dialog is shown without DoModal, so the test keeps control and can compare the state
        // before and after the notification.
        dialog->show();
        EXPECT_NE(Text(*dialog, kind.folder), "");
        EXPECT_FALSE(dialog->IsDeletingPhase());

        Post(VfIdDeletingSources);
        m_drain.Drain();
        EXPECT_TRUE(dialog->IsDeletingPhase());
        dialog->UpdateTexts();
        EXPECT_EQ(dialog->windowTitle(), "Deleting imported files");
        // The cast is unchecked, so the control with this number must really be an NkiPathLabel in
        // both dialogs.
        EXPECT_EQ(static_cast<NkiPathLabel*>(UiFindControl<QLabel>(dialog.get(), kind.folder))->FullText(),
                  "Deleting the imported files from the card…");
        // Once the sources are being deleted the run can no longer be cancelled from the dialog.
        EXPECT_FALSE(UiFindControl<QPushButton>(dialog.get(), 2)->isEnabled());
        dialog->hide();
    }
}

TEST(NkiImportProgressDlg, SitsAtTheBottomRightOfTheWorkArea)
{
    // The corner is origin plus size minus dialog size: 1280 - 340 = 940 and 800 - 120 = 680.
    // QRect::right() and bottom() would be one pixel short, as they name the last pixel inside.
    EXPECT_EQ(NkiImportProgressDlg::PlaceAtBottomRight(QRect(0, 0, 1280, 800), QSize(340, 120)), QPoint(940, 680));
    // With an origin other than zero the offset counts too: 100 + 1000 - 300 = 800 and 30 + 700 -
    // 100 = 630.
    EXPECT_EQ(NkiImportProgressDlg::PlaceAtBottomRight(QRect(100, 30, 1000, 700), QSize(300, 100)),
              QPoint(800, 630));
}

// Pictures made by the Debian tools: the main picture red, its embedded
// thumbnail blue, a movie green.
class NkiProgressThumbnailTest : public NkiProgressDialogTest
{
protected:
    // Runs once for the suite, so its tests share one card and its files. The pictures and the
    // movie all have a 2:1 shape, so they must come out half as high as wide.
    static void SetUpTestSuite()
    {
        s_card = std::make_unique<CardBuilder>();
        const CardBuilder& card = *s_card;
        // The commands are chained, so the first failure skips the rest and leaves s_made false;
        // each test asserts it before using the files.
        s_made = CardBuilder::Run("cd '" + card.Dir() + "' && convert -size 400x200 xc:red plain.jpg"
                                                        " && convert -size 160x80 xc:blue thumb.jpg"
                                                        " && cp plain.jpg withthumb.jpg"
                                                        " && exiftool -q -overwrite_original '-ThumbnailImage<=thumb.jpg' withthumb.jpg") &&
                 card.Movie("movie.mp4", "-nostdin -f lavfi -i color=c=lime:s=320x160:r=10 -t 1 -c:v mpeg4");
    }
    // Releases the card at the end of the suite instead of leaving it to the destruction of
    // statics at program exit.
    static void TearDownTestSuite() { s_card.reset(); }

    static inline std::unique_ptr<CardBuilder> s_card;
    static inline bool s_made = false;
};

TEST_F(NkiProgressThumbnailTest, TheEmbeddedThumbnailIsPreferredElseThePictureIsFitted)
{
    ASSERT_TRUE(s_made);
    // The colour at the centre tells which source was used: blue for withthumb.jpg can only come
    // from the embedded thumbnail, since its main picture is red.
    const struct
    {
        const char* file;
        QRgb colour;
    } cases[] = {
        {"withthumb.jpg", qRgb(0, 0, 255)},
        {"plain.jpg", qRgb(255, 0, 0)},
        {"movie.mp4", qRgb(0, 255, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Starts as a failure, so the check for XP_OK passes only if the call really sets it.
        XpResult result = XP_E_FAIL;
        const XpSharedPtr<XpPixmapBase> picture =
            NkiProgressObserver::MakeThumbnail(s_card->Path(c.file), XpSize(160, 120), nullptr, &result);
        ASSERT_EQ(result, XP_OK);
        ASSERT_TRUE(picture);
        // The 160x120 box limits the width: 400x200 shrinks by 0.4 to 160x80, with no padding
        // added to fill the height.
        EXPECT_EQ(picture->Width(), 160);
        EXPECT_EQ(picture->Height(), 80);
        // Row 40 of 80 and column 80 of 160 is the middle of the picture. A pixel takes three
        // bytes in the order blue, green, red, hence the reversed indexes below.
        const uint8_t* middle = picture->Row(40) + 80 * 3;
        const QRgb seen = qRgb(middle[2], middle[1], middle[0]);
        // JPEG and the movie codec are lossy, so each channel may be off by up to 24.
        EXPECT_NEAR(qRed(seen), qRed(c.colour), 24);
        EXPECT_NEAR(qGreen(seen), qGreen(c.colour), 24);
        EXPECT_NEAR(qBlue(seen), qBlue(c.colour), 24);
    }

    // Starts as a success this time, so the error code below must have been set by the call.
    XpResult result = XP_OK;
    s_card->File("notes.txt", "not a picture");
    EXPECT_FALSE(NkiProgressObserver::MakeThumbnail(s_card->Path("notes.txt"), XpSize(160, 120), nullptr, &result));
    EXPECT_EQ(result, XP_E_CODEC);
}

TEST_F(NkiProgressThumbnailTest, TheFileJustImportedIsPaintedCentredInTheFrame)
{
    ASSERT_TRUE(s_made);
    const char* files[] = {"withthumb.jpg", "plain.jpg", "movie.mp4", "notes.txt"};
    // Runs parallel to files. The last entry only keeps the lengths equal, as the loop moves on
    // before it reads a colour for notes.txt.
    const QRgb colours[] = {qRgb(0, 0, 255), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 255, 0)};
    // Written here as well, so this test does not depend on the other one having run first.
    s_card->File("notes.txt", "not a picture");
    for (const DialogKind& kind : kDialogs) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<NkiProgressDialog> dialog = kind.make();
        dialog->show();
        auto* frame = UiFindControl<QFrame>(dialog.get(), kind.thumbnail);
        ASSERT_NE(frame, nullptr);
        const XpSize box = dialog->GetThumbnailBoxSize();
        for (size_t i = 0; i < std::size(files); ++i) {
            SCOPED_TRACE(files[i]);
            // Taken before the post, so the text file can be compared with the thumbnail that was
            // there until then.
            const XpSharedPtr<XpPixmapBase> before = dialog->GetPicture();
            Post(VfIdImportedFile, XpSharedPtr<XfObject>(new VfDCFImportedTnFile(s_card->Path(files[i]))));
            m_drain.Drain();
            // The thumbnail thread takes the path and drops it when done.
            for (int wait = 0; wait < 1000 && !dialog->GetPendingPath().IsEmpty(); ++wait)
                std::this_thread::sleep_for(10ms);
            // The wait above gives up after 1000 rounds of 10 ms, about ten seconds; a path still
            // pending then means that the thumbnail was not finished.
            ASSERT_TRUE(dialog->GetPendingPath().IsEmpty());
            // No loop is running, so events queued for the window are handled here before the
            // frame is grabbed.
            QApplication::processEvents();
            const XpSharedPtr<XpPixmapBase> picture = dialog->GetPicture();
            ASSERT_TRUE(picture);
            if (std::string(files[i]) == "notes.txt") {
                // Compares the pointers: the very same picture object must stay, not an equal
                // copy.
                EXPECT_EQ(picture.Get(), before.Get()) << "the previous thumbnail stays";
                continue;
            }
            // Fitted into the box: the whole width, half as high.
            EXPECT_EQ(picture->Width(), box.width);
            EXPECT_EQ(picture->Height(), box.width / 2);

            const QImage shot = frame->grab().toImage();
            // The area inside the frame's border, which is where the picture is centred.
            const QRect inside = frame->contentsRect();
            const QPoint centre = inside.center();
            const QRgb seen = shot.pixel(centre);
            EXPECT_NEAR(qRed(seen), qRed(colours[i]), 24);
            EXPECT_NEAR(qGreen(seen), qGreen(colours[i]), 24);
            EXPECT_NEAR(qBlue(seen), qBlue(colours[i]), 24);
            // Above and below the picture the frame's own background shows.
            const int top = inside.top() + (box.height - picture->Height()) / 2;
            // In a box 120 high, a picture 60 high starts 30 below the inner top. Two pixels above
            // that edge must be background and one pixel below it picture, which leaves a little
            // room for rounding.
            EXPECT_NE(shot.pixel(centre.x(), top - 2), seen);
            EXPECT_EQ(shot.pixel(centre.x(), top + 1), seen);
        }
        dialog->hide();
    }
}

namespace {

// The observer without a window: counts what it would post.
class CountingObserver final : public NkiProgressObserver
{
public:
    void UpdateTexts() override {}
    void PostUpdate() override { ++updates; }
    XpSize GetThumbnailBoxSize() override { return XpSize(120, 120); }
    void PostFinished() override { ++finished; }
    void InvalidatePicture() override {}

    // Atomic, so that calls arriving on another thread are counted correctly.
    std::atomic<int> updates{0};
    std::atomic<int> finished{0};
};

} // namespace

TEST_F(NkiProgressDialogTest, TheObserverRepliesRemembersAndThrottlesWithoutMarkingAnythingHandled)
{
    CountingObserver observer;
    const XpSharedPtr<XfNotification> question(new XfNotificationInformation(
        XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), XfIdDefault, XpSharedPtr<XfObject>()));
    // The observer is called directly and not through the manager, so nothing has to be drained
    // and each effect can be checked at once.
    observer.OnNotify(question);
    EXPECT_EQ(question->GetReply(), 1);

    const XpSharedPtr<XfNotification> imported(new XfNotificationInternal(XpSharedPtr<XfDocument>(),
                                                                          XpSharedPtr<XfObject>(), VfIdImportedFile, XpSharedPtr<XfObject>(new VfDCFImportedTnFile(L"/a/b.JPG")),
                                                                          false, true));
    observer.OnNotify(imported);
    EXPECT_EQ(observer.GetPendingPath(), XpString(L"/a/b.JPG"));

    const XpSharedPtr<XfNotification> deleting(new XfNotificationInternal(
        XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), VfIdDeletingSources, XpSharedPtr<XfObject>(), false, true));
    observer.OnNotify(deleting);
    EXPECT_TRUE(observer.IsDeletingPhase());
    // Only the start of the deletion has posted an update so far; the question and the imported
    // file posted none.
    EXPECT_EQ(observer.updates.load(), 1);
    for (const auto& n : {question, imported, deleting})
        EXPECT_FALSE(n->IsHandled());

    const XpSharedPtr<XfNotification> finished(new XfNotificationInternal(
        XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), VfIdImportFinished, XpSharedPtr<XfObject>(), false, true));
    // Of these two notifications only the end of the run is claimed by returning true, and it
    // leads to exactly one PostFinished.
    EXPECT_FALSE(observer.OnViewNotify(deleting));
    EXPECT_TRUE(observer.OnViewNotify(finished));
    EXPECT_EQ(observer.finished.load(), 1);

    // Many refreshes within a second post one update (two when a second
    // boundary falls among them); above 99 % every one posts.
    observer.updates = 0;
    for (int i = 0; i < 100; ++i)
        observer.OnViewRefresh();
    EXPECT_GE(observer.updates.load(), 1);
    EXPECT_LE(observer.updates.load(), 2);
    // The weights give 995 / 1000 = 99.5 % after the first step, just over the limit above which
    // the throttle no longer applies.
    const XfViewStep steps[] = {{100, 101, 995.0}, {102, 103, 5.0}};
    observer.GetView()->SetSteps(steps, 2);
    observer.GetView()->Start(false);
    observer.GetView()->OnNotify(XpSharedPtr<XfNotification>(new XfNotificationInternal(
        XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), 101, XpSharedPtr<XfObject>(), false, true)));
    // Stops here if the limit has not been passed, since the exact count below would then mean
    // nothing.
    ASSERT_GT(observer.GetView()->GetPercent(), 99.0);
    // Cleared again so that the ten calls must give exactly ten updates, even though they fall
    // within one second.
    observer.updates = 0;
    for (int i = 0; i < 10; ++i)
        observer.OnViewRefresh();
    EXPECT_EQ(observer.updates.load(), 10);
}
