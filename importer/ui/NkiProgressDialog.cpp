/*
 * Connects a running import with the dialog that shows it. PostUpdate and PostFinished post
 * messages through m_port; ProgressDlgWindowProc answers them by reading fresh numbers from the
 * view or by ending the dialog. Picture changes travel separately, as queued repaints of the
 * thumbnail frame, which fetches the current picture when it paints. Cancel, Escape and closing
 * the window all lead to ProgressDlgOnCancel, which just asks the run to stop, so the dialog stays
 * open until the finished message arrives. Derived classes supply the layout.
 */
#include "importer/ui/NkiProgressDialog.h"

#include "importer/framework/XfLanguageResources.h"
#include "importer/engine/VfDCFImportTaskManager.h"
#include "importer/framework/XfTestHold.h"
#include "importer/framework/XfView.h"
#include "importer/ui/UiControls.h"
#include "importer/ui/UiDrawTarget.h"
#include "importer/ui/UiText.h"
#include "media/draw/XpDrawPixmap.h"
#include "platform/folders/XpSpecialFolder.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QPushButton>

#include <algorithm>

QString NkiStringText(uint32_t id)
{
    return UiDisplayText(XfLoadString(id));
}

namespace {

QString DialogText(uint32_t templateId, std::string_view control)
{
    return UiDisplayText(XfLanguageResources::Application().GetDialogText(templateId, control));
}

// A numbered format filled with one number; empty for a format that does
// not take exactly one.
QString FormatNumber(uint32_t id, int value)
{
    bool ok = false;
    const XpString text = XfLanguageResources::Application().FormatString(id, &ok, value);
    return ok ? UiDisplayText(text) : QString();
}

} // namespace

NkiThumbnailFrame::NkiThumbnailFrame(const NkiProgressObserver& observer, QWidget* parent)
    : QFrame(parent), m_observer(observer)
{
}

// The size given is that of the picture box, so the border is added on both sides: with a frame
// width of 2, a box of 96 by 72 makes a widget of 100 by 76.
void NkiThumbnailFrame::SetFixedBox(int width, int height)
{
    const int border = 2 * frameWidth();
    setFixedSize(width + border, height + border);
    // Stored at once, because Qt holds back the resize event of a hidden widget until it is shown,
    // and the box may be asked for earlier.
    StoreBox();
}

XpSize NkiThumbnailFrame::BoxSize() const
{
    // Reads the stored copy instead of the widget, which may be touched on the user-interface
    // thread only.
    return XpSize(m_boxWidth.load(std::memory_order_acquire), m_boxHeight.load(std::memory_order_acquire));
}

void NkiThumbnailFrame::StoreBox()
{
    const QRect box = contentsRect();
    m_boxWidth.store(box.width(), std::memory_order_release);
    m_boxHeight.store(box.height(), std::memory_order_release);
}

void NkiThumbnailFrame::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    StoreBox();
}

void NkiThumbnailFrame::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    // This reference keeps the picture alive until painting is done, even if the observer takes a
    // new one meanwhile.
    const XpSharedPtr<XpPixmapBase> picture = m_observer.GetPicture();
    if (!picture || picture->IsEmpty())
        return;
    const QRect box = contentsRect();
    QPainter painter(this);
    UiPainterDrawTarget target(&painter, box);
    XpPaintPixmapArgs args;
    args.dc = &target;
    // Half the spare width goes to the left: a picture 72 wide in a box of 96 starts 12 pixels in.
    // A picture larger than the box gets a negative offset; nothing is scaled.
    args.xDest = box.left() + (box.width() - picture->Width()) / 2;
    args.yDest = box.top() + (box.height() - picture->Height()) / 2;
    args.wDest = picture->Width();
    args.hDest = picture->Height();
    args.pixmap = picture;
    args.wSrc = picture->Width();
    args.hSrc = picture->Height();
    args.quality = 1;
    args.maxQuality = 0;
    PaintPixmap(args);
}

NkiPathLabel::NkiPathLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Together with the zero minimum width below, this lets the layout decide the width, so a long
    // path is shortened instead of widening the dialog.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void NkiPathLabel::SetFullText(const QString& text, Qt::TextElideMode mode)
{
    m_full = text;
    m_mode = mode;
    setToolTip(text);
    Elide();
}

QSize NkiPathLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void NkiPathLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void NkiPathLabel::Elide()
{
    // Shortens from the full text, not from what is shown, so characters come back when the label
    // grows.
    setText(fontMetrics().elidedText(m_full, m_mode, std::max(contentsRect().width(), 0)));
}

NkiProgressDialog::NkiProgressDialog(uint32_t templateId, const ControlIds& ids, QWidget* parent,
                                     Qt::WindowFlags flags)
    : QDialog(parent, flags), m_templateId(templateId), m_ids(ids)
{
    setWindowTitle(DialogText(templateId, "title"));
    m_progressBar = new QProgressBar(this);
    UiSetControlId(m_progressBar, ids.progressBar);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_folder = new NkiPathLabel(this);
    UiSetControlId(m_folder, ids.folder);
    m_minutesLeft = new QLabel(this);
    UiSetControlId(m_minutesLeft, ids.minutesLeft);
    m_minutesLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_percent = new QLabel(this);
    UiSetControlId(m_percent, ids.percent);
    m_thumbnail = new NkiThumbnailFrame(*this, this);
    UiSetControlId(m_thumbnail, ids.thumbnail);
    // A push button that Enter never presses: only the run's end closes.
    m_cancel = new QPushButton(DialogText(templateId, "cancel"), this);
    UiSetControlId(m_cancel, 2);
    m_cancel->setAutoDefault(false);
    m_cancel->setDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] { ProgressDlgOnCancel(); });

    // The handler goes through a virtual method, so a derived dialog can take messages of its own.
    m_port = UiMessagePort::Create(this, [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return ProgressDlgWindowProc(message, wParam, lParam);
    });
}

NkiProgressDialog::~NkiProgressDialog()
{
    CloseAndStopObserving();
}

void NkiProgressDialog::CloseAndStopObserving()
{
    // The port closes first, so that a call still waiting for an answer from this thread gets one
    // before observing is stopped.
    m_port->Close();
    StopObserving();
}

int NkiProgressDialog::DoModal()
{
    return exec();
}

intptr_t NkiProgressDialog::ProgressDlgWindowProc(uint32_t message, uintptr_t, intptr_t)
{
    switch (message) {
    case WM_IMPORTER_FINISHED:
        // The thumbnail thread is stopped before the modal loop ends, after which the caller may
        // destroy the dialog. Calling done directly avoids reject, which would merely request a
        // cancel; its 1 is what DoModal returns.
        StopThumbnailThread();
        done(1);
        break;
    case WM_IMPORTER_UPDATE:
        UpdateTexts();
        break;
    default:
        break;
    }
    return 0;
}

void NkiProgressDialog::UpdateTexts()
{
    // Truncated: 99.9 % is not yet 100 %.
    const int percent = static_cast<int>(GetView()->GetPercent());
    // Only the bar is clamped; the text shows the number as the view gave it.
    m_progressBar->setValue(std::clamp(percent, 0, 100));
    SetItemText(m_percent, FormatNumber(XF_IDS_PERCENT_FORMAT, percent));
    const int64_t minutes = GetView()->GetRemainingMinutes();
    // Negative minutes mean there is no estimate to show, so the text is emptied.
    SetItemText(m_minutesLeft, minutes < 0 ? QString()
                                           : FormatNumber(XF_IDS_MINUTES_LEFT_FORMAT, static_cast<int>(minutes)));
    if (IsDeletingPhase()) {
        setWindowTitle(NkiStringText(XF_IDS_DELETING_TITLE));
        m_folder->SetFullText(NkiStringText(XF_IDS_DELETING_FOLDER_TEXT), Qt::ElideRight);
        InvalidateItem(m_ids.folder);
        // Deletions do not stop halfway; a Cancel now would only hide the
        // run's result.
        m_cancel->setEnabled(false);
    }
}

void NkiProgressDialog::SetItemText(QLabel* control, const QString& text)
{
    control->setText(text);
}

void NkiProgressDialog::PostUpdate()
{
    m_port->Post(WM_IMPORTER_UPDATE);
}

void NkiProgressDialog::PostFinished()
{
    m_port->Post(WM_IMPORTER_FINISHED);
}

XpSize NkiProgressDialog::GetThumbnailBoxSize()
{
    return m_thumbnail->BoxSize();
}

void NkiProgressDialog::InvalidatePicture()
{
    InvalidateItem(m_ids.thumbnail);
}

void NkiProgressDialog::InvalidateItem(int id)
{
    // The thumbnail is taken from its member; other ids are looked up among the controls, and an
    // unknown one is ignored. The control is also the context of the queued call, so Qt drops the
    // repaint if the control is destroyed first.
    QWidget* control = id == m_ids.thumbnail ? m_thumbnail : UiFindControl(this, id);
    if (!control)
        return;
    // Widgets belong to the user-interface thread: the repaint is queued.
    QMetaObject::invokeMethod(
        control, [control] { control->update(); }, Qt::QueuedConnection);
}

void NkiProgressDialog::ProgressDlgOnCancel()
{
    // The disabled button doubles as the mark that Cancel was already taken. Escape and the
    // window's close arrive here without the button, so the check stops them from cancelling twice
    // or during deletion.
    if (!m_cancel->isEnabled() || IsDeletingPhase())
        return;
    m_cancel->setEnabled(false);
    GetView()->Cancel();
    if (m_taskManager)
        m_taskManager->RequestCancel();
    // A run held for a test sees its Cancel.
    XfTestHold::Release();
}

void NkiProgressDialog::reject()
{
    // QDialog::reject is deliberately not called, since it would end the modal loop while the run
    // goes on.
    ProgressDlgOnCancel();
}

void NkiProgressDialog::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window open.
    event->ignore();
    ProgressDlgOnCancel();
}

void NkiProgressDialog::keyPressEvent(QKeyEvent* event)
{
    // Swallowed here because QDialog would look for a default button to click.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void NkiProgressDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The folder is filled in on the first show only; a later show must not overwrite the text
    // UpdateTexts sets while deleting.
    if (m_initialised)
        return;
    m_initialised = true;
    m_folder->SetFullText(UiDisplayText(GetPathForDisplay(GetTitle())));
}

void NkiProgressDialog::AddNumbersAndCancel(QVBoxLayout* texts)
{
    auto* numbers = new QHBoxLayout();
    numbers->addWidget(m_percent);
    numbers->addStretch(1);
    numbers->addWidget(m_minutesLeft);
    texts->addLayout(numbers);
    // Takes up the spare height, so that Cancel stays at the bottom edge.
    texts->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    texts->addLayout(buttons);
}
