/*
 * Shows the progress of a running import in a modal window and puts the question about deleting
 * the sources. Notifications arrive in OnNotify; those of the information kind are sent as a
 * window message to OnAskUser, and the rest go to the base observer. The answer travels back
 * inside the notification as its reply.
 */
#include "importer/ui/DlgModalProgress.h"

#include "importer/framework/XfLanguageResources.h"
#include "importer/ui/UiMessageBox.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr NkiProgressDialog::ControlIds kControls{1009, 1011, 1010, 1022, 1021};

// The size of a DCF thumbnail.
constexpr int kBoxWidth = 160;
constexpr int kBoxHeight = 120;

} // namespace

DlgModalProgress::DlgModalProgress(QWidget* parent)
    : NkiProgressDialog(XF_IDD_MODAL_PROGRESS, kControls, parent,
                        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    m_thumbnail->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_thumbnail->SetFixedBox(kBoxWidth, kBoxHeight);

    auto* texts = new QVBoxLayout();
    texts->addWidget(m_folder);
    texts->addSpacing(6);
    texts->addWidget(m_progressBar);
    AddNumbersAndCancel(texts);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_thumbnail, 0, Qt::AlignTop);
    layout->addSpacing(8);
    layout->addLayout(texts, 1);
    setMinimumWidth(460);
    setSizeGripEnabled(false);

    // Comes last, so the controls are laid out before the first notification can arrive.
    StartObserving();
}

DlgModalProgress::~DlgModalProgress()
{
    // Done here rather than left to the base, while OnNotify still resolves to this class.
    CloseAndStopObserving();
}

void DlgModalProgress::OnNotify(XpSharedPtr<XfNotification> notification)
{
    if (notification->GetKind() != XfNotificationKindInformation) {
        NkiProgressObserver::OnNotify(notification);
        return;
    }
    // The message carries the address of this local, which is valid only until Send returns. The
    // copy also holds a reference to the notification while the user decides.
    XpSharedPtr<XfNotification> question = notification;
    m_port->Send(WM_IMPORTER_ASK_USER, reinterpret_cast<uintptr_t>(&question), 0);
}

intptr_t DlgModalProgress::ProgressDlgWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == WM_IMPORTER_ASK_USER && wParam)
        return OnAskUser(*reinterpret_cast<const XpSharedPtr<XfNotification>*>(wParam));
    return NkiProgressDialog::ProgressDlgWindowProc(message, wParam, lParam);
}

intptr_t DlgModalProgress::OnAskUser(const XpSharedPtr<XfNotification>& notification)
{
    // Brings the texts up to date before the message box blocks this method.
    UpdateTexts();
    // Every result but OK, such as closing the box, is replied as 2.
    const int answer = UiMessageBox(this, XF_IDS_ASK_DELETE_SOURCES, UI_MB_OKCANCEL | UI_MB_ICONQUESTION);
    // Replying to a notification cannot fail.
    XpIgnoreResult(notification->SetReply(answer == UI_IDOK ? 1 : 2));
    return 0;
}
