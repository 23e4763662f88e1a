/*
 * Arranges and paints the small frameless progress window around the controls that
 * NkiProgressDialog has created. The constructor styles the controls, lays them out and then
 * starts observing; the destructor ends that again before anything is torn down. Showing the
 * window fixes its size first and its corner position after that, and updates of the texts repaint
 * the gradient beneath them.
 */
#include "importer/ui/NkiImportProgressDlg.h"

#include "importer/framework/XfLanguageResources.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// In the order of ControlIds: progress bar, folder, minutes left, percentage, thumbnail. All are
// plain ints, so the compiler would not notice two being swapped.
constexpr NkiProgressDialog::ControlIds kControls{1075, 1073, 1040, 1042, 1044};

constexpr int kBoxWidth = 96;
constexpr int kBoxHeight = 72;

const QColor kTop(38, 38, 38);
const QColor kBottom(128, 128, 128);

// Static texts are drawn in white straight onto the gradient.
void MakeTransparentWhite(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setAutoFillBackground(false);
}

} // namespace

NkiImportProgressDlg::NkiImportProgressDlg(QWidget*)
    : NkiProgressDialog(XF_IDD_AUTOMATIC_PROGRESS, kControls, nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The cast gives the braced list a single element type, since m_folder is an NkiPathLabel
    // pointer.
    for (QLabel* label : {static_cast<QLabel*>(m_folder), m_minutesLeft, m_percent})
        MakeTransparentWhite(label);
    // Must precede SetFixedBox, which adds the frame's border to the size: without a frame the
    // widget is exactly 96 by 72.
    m_thumbnail->setFrameStyle(QFrame::NoFrame);
    m_thumbnail->SetFixedBox(kBoxWidth, kBoxHeight);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    texts->addWidget(m_folder);
    texts->addWidget(m_progressBar);
    AddNumbersAndCancel(texts);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_thumbnail, 0, Qt::AlignTop);
    layout->addSpacing(8);
    layout->addLayout(texts, 1);
    setFixedWidth(400);

    // Last, so that the controls and the layout are complete before observer calls can arrive.
    StartObserving();
}

NkiImportProgressDlg::~NkiImportProgressDlg()
{
    // Needed here although the base destructor repeats it: once this body has ended, virtual calls
    // no longer reach this class's overrides.
    CloseAndStopObserving();
}

// On a work area at (0, 0) of 1920 by 1040, a window of 400 by 120 goes to (1520, 920).
QPoint NkiImportProgressDlg::PlaceAtBottomRight(const QRect& workArea, const QSize& size)
{
    // QRect::bottomRight() is the last pixel inside; the corner lies one
    // beyond it.
    return QPoint(workArea.x() + workArea.width() - size.width(), workArea.y() + workArea.height() - size.height());
}

void NkiImportProgressDlg::SetItemText(QLabel* control, const QString& text)
{
    NkiProgressDialog::SetItemText(control, text);
    // The texts have no background of their own: what lies below repaints.
    control->update();
}

void NkiImportProgressDlg::showEvent(QShowEvent* event)
{
    NkiProgressDialog::showEvent(event);
    // The position is computed from the window's size, so the size has to be settled before the
    // move.
    adjustSize();
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(PlaceAtBottomRight(screen->availableGeometry(), frameGeometry().size()));
}

void NkiImportProgressDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.setPen(Qt::white);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size, so
    // it is shrunk by one to keep them inside the window.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    const QRect inner = area.adjusted(1, 1, -1, -1);
    if (inner.height() <= 0 || inner.width() <= 0)
        return;
    QLinearGradient gradient(inner.topLeft(), inner.bottomLeft());
    gradient.setColorAt(0.0, kTop);
    gradient.setColorAt(1.0, kBottom);
    painter.fillRect(inner, gradient);
}

void NkiImportProgressDlg::mousePressEvent(QMouseEvent* event)
{
    // Every point drags the window, as a title bar would.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    NkiProgressDialog::mousePressEvent(event);
}
