/*
 * Runs the import window: it lists the volumes to import from, takes a new or existing folder
 * name, and writes the accepted choices into the settings object it was given. DoModal fills the
 * controls, starts the volume watchdog and runs the modal loop; watchdog callbacks only post a
 * message, and the list is rebuilt when that message is handled. OnOK checks the choices one after
 * another and ends the dialog only when all of them pass. Network volumes are examined on separate
 * threads with a time limit, through a table of running looks shared by the whole process.
 */
#include "importer/ui/NkImporterWinDlg.h"

#include "importer/engine/VfDCFImportConfig.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/ui/DlgImportConfig.h"
#include "importer/ui/DlgImportDest.h"
#include "importer/ui/UiControls.h"
#include "importer/ui/UiMessageBox.h"
#include "importer/ui/UiText.h"
#include "media/dcf/XpDCFDir.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpScopedFd.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/suite/XpSuiteLocations.h"
#include "platform/thread/XpThread.h"
#include "platform/time/XpDateTime.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace {

// Width the destination root is shortened to, in the middle, so that a deep
// folder does not widen the window; the full path is its tooltip.
constexpr int kDestinationTextWidth = 360;

// One look for a DCF root on a volume that may not answer (a network
// volume).  The thread outlives a caller that stopped waiting; a look still
// running for a root is waited for again instead of starting another, so a
// dead mount holds one thread, not one per refresh.
struct DcfProbe
{
    // Also the key of the probe's entry in the table. It is set before the thread starts and not
    // changed afterwards, so it is read without the lock.
    XpString root;
    std::mutex lock;
    // Signals `finished`; that flag and `found` are read and written under `lock`.
    std::condition_variable done;
    bool finished = false;
    bool found = false;
};

// The looks still under way, by root. An entry is removed by its own thread when the look ends.
// This lock and a probe's lock are never held together, so the two cannot deadlock.
struct DcfProbes
{
    std::mutex lock;
    std::map<std::wstring, std::shared_ptr<DcfProbe>> running;
};

DcfProbes& RunningProbes()
{
    // Never destroyed: a detached probe may end after the program's statics.
    static auto* probes = new DcfProbes;
    return *probes;
}

unsigned DcfProbeThread(void* data)
{
    // The thread takes its own reference before freeing the handed-over one, so the probe stays
    // alive even if every waiting caller has given up.
    const std::shared_ptr<DcfProbe> probe = *static_cast<std::shared_ptr<DcfProbe>*>(data);
    delete static_cast<std::shared_ptr<DcfProbe>*>(data);
    const bool found = HasDCFRoot(probe->root);
    {
        // The entry goes before the answer is published: a later caller starts a fresh look
        // instead of getting an old result, while callers already holding the probe still receive
        // this one.
        DcfProbes& probes = RunningProbes();
        std::lock_guard guard(probes.lock);
        const auto it = probes.running.find(std::wstring(probe->root.View()));
        // Compared by identity, so that only this thread's own probe is taken out, not another one
        // stored under the same root.
        if (it != probes.running.end() && it->second == probe)
            probes.running.erase(it);
    }
    {
        std::lock_guard guard(probe->lock);
        probe->found = found;
        // Set under the lock, so a waiter cannot test the flag, miss the notification and then
        // sleep until its time runs out.
        probe->finished = true;
    }
    probe->done.notify_all();
    return 0;
}

// HasDCFRoot within `timeoutMs`; a volume that does not answer in time has
// none.
bool HasDCFRootWithin(const XpString& root, int timeoutMs)
{
    std::shared_ptr<DcfProbe> probe;
    {
        DcfProbes& probes = RunningProbes();
        // Held from the lookup until `probe` is copied: `slot` refers into the map, and a thread
        // that finishes quickly must not erase the entry while it is still in use.
        std::lock_guard guard(probes.lock);
        std::shared_ptr<DcfProbe>& slot = probes.running[std::wstring(root.View())];
        if (!slot) {
            slot = std::make_shared<DcfProbe>();
            slot->root = root;
            // A heap copy carries the reference across the thread start. The thread deletes it; if
            // no thread was made, it is deleted here.
            auto* handed = new std::shared_ptr<DcfProbe>(slot);
            XpThread* thread = XpThread::Create(DcfProbeThread, handed);
            if (!thread) {
                delete handed;
                // An entry left without a thread would make each later caller for this root wait
                // for an answer that cannot come. `slot` dangles after the erase, hence the
                // immediate return.
                probes.running.erase(std::wstring(root.View()));
                return false;
            }
            delete thread; // runs on by itself
        }
        probe = slot;
    }
    std::unique_lock wait(probe->lock);
    // The condition covers a look that ended before the wait began as well as spurious wake-ups.
    // The limit counts from this call, so a second caller joining an old look still waits up to
    // its own full time.
    if (!probe->done.wait_for(wait, std::chrono::milliseconds(timeoutMs), [&] { return probe->finished; }))
        return false;
    return probe->found;
}

// A formatted numbered text; a translation whose format does not fit shows
// the argument alone rather than nothing.
XpString FormatMessage(uint32_t id, const XpString& argument)
{
    bool ok = false;
    XpString text = XfLanguageResources::Application().FormatString(id, &ok, argument);
    return ok ? text : argument;
}

// The parent of a folder path without trailing "/"; "" above the root.
XpString ParentFolder(const XpString& path)
{
    XpString parent = GetDirectory(path);
    // Both comparisons with `path` keep a folder from being its own parent; the upward loop in
    // TryCreateFolder would otherwise not end.
    if (parent == path)
        return XpString();
    // A parent of one character is the root "/" itself and must keep its slash.
    if (parent.GetLength() > 1)
        RemoveTrailingBackslash(parent);
    return parent == path ? XpString() : parent;
}

// Holds back a widget's repainting for a scope, so that a list being emptied and refilled is drawn
// once. If updates were already off, the destructor leaves them off, so nested holds end with the
// outermost.
class UpdatesHeld
{
public:
    explicit UpdatesHeld(QWidget* widget) : m_widget(widget), m_wasEnabled(widget->updatesEnabled())
    {
        m_widget->setUpdatesEnabled(false);
    }
    ~UpdatesHeld()
    {
        if (m_wasEnabled)
            m_widget->setUpdatesEnabled(true);
    }
    UpdatesHeld(const UpdatesHeld&) = delete;
    UpdatesHeld& operator=(const UpdatesHeld&) = delete;

private:
    QWidget* m_widget;
    bool m_wasEnabled;
};

} // namespace

// Builds the controls and their connections only. The settings, the volumes and the folders are
// read in OnInitDialog, so SetSettings has to come before DoModal for them to show.
NkImporterWinDlg::NkImporterWinDlg(QWidget* parent)
    : QDialog(parent), XpVolumeWatchDogWrapper(true, true)
{
    setWindowTitle(UiDialogText(XF_IDD_MAIN, "title"));
    const XpString icon = XfLanguageResources::IconPath(GetProgramDirectory());
    if (!icon.IsEmpty())
        setWindowIcon(QIcon(UiDisplayText(icon)));

    auto* sourceLabel = new QLabel(UiDialogText(XF_IDD_MAIN, "source"), this);
    sourceLabel->setObjectName(QStringLiteral("source"));
    m_volumeList = new QComboBox(this);
    UiSetControlId(m_volumeList, kVolumeList);
    // The width follows this length and not the entries, so a long volume title does not widen the
    // window.
    m_volumeList->setMinimumContentsLength(32);
    m_volumeList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    sourceLabel->setBuddy(m_volumeList);

    m_newFolder = new QRadioButton(UiDialogText(XF_IDD_MAIN, "1004"), this);
    UiSetControlId(m_newFolder, kNewFolder);
    m_folderNameEdit = new QLineEdit(this);
    UiSetControlId(m_folderNameEdit, kFolderName);
    m_existingFolder = new QRadioButton(UiDialogText(XF_IDD_MAIN, "1007"), this);
    UiSetControlId(m_existingFolder, kExistingFolder);
    m_existingFolders = new QComboBox(this);
    UiSetControlId(m_existingFolders, kExistingFolders);
    m_existingFolders->setMinimumContentsLength(24);
    m_existingFolders->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* mode = new QButtonGroup(this);
    mode->addButton(m_newFolder);
    mode->addButton(m_existingFolder);
    // `clicked` comes from the user's action, not from setChecked. Code that changes the mode
    // itself therefore has to call UpdateControls afterwards.
    connect(m_newFolder, &QRadioButton::clicked, this, &NkImporterWinDlg::OnFolderModeChanged);
    connect(m_existingFolder, &QRadioButton::clicked, this, &NkImporterWinDlg::OnFolderModeChanged);

    auto* destinationLabel = new QLabel(UiDialogText(XF_IDD_MAIN, "destination"), this);
    destinationLabel->setObjectName(QStringLiteral("destination"));
    m_destination = new QLabel(this);
    UiSetControlId(m_destination, kDestination);
    // A folder name containing something like "<b>" is shown as written and not taken for rich
    // text.
    m_destination->setTextFormat(Qt::PlainText);
    m_destination->setMinimumWidth(kDestinationTextWidth);
    QPushButton* change = UiMakeButton(this, kChangeDestination, UiDialogText(XF_IDD_MAIN, "1024"));
    QPushButton* settings = UiMakeButton(this, kSettings, UiDialogText(XF_IDD_MAIN, "1000"));
    // The number is the control's id: RefreshVolumeList finds this button by 1 to enable or
    // disable it.
    QPushButton* ok = UiMakeButton(this, 1, UiDialogText(XF_IDD_MAIN, "ok"));
    QPushButton* cancel = UiMakeButton(this, 2, UiDialogText(XF_IDD_MAIN, "cancel"));
    connect(change, &QPushButton::clicked, this, &NkImporterWinDlg::OnChangeDestination);
    connect(settings, &QPushButton::clicked, this, &NkImporterWinDlg::OnSettings);
    // The overridden accept leads to OnOK, so the button does not close the dialog until the
    // checks have passed.
    connect(ok, &QPushButton::clicked, this, &NkImporterWinDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &NkImporterWinDlg::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(sourceLabel, 0, 0, 1, 3);
    grid->addWidget(m_volumeList, 1, 0, 1, 3);
    grid->setRowMinimumHeight(2, 8);
    grid->addWidget(m_newFolder, 3, 0);
    grid->addWidget(m_folderNameEdit, 3, 1, 1, 2);
    grid->addWidget(m_existingFolder, 4, 0);
    grid->addWidget(m_existingFolders, 4, 1, 1, 2);
    grid->setRowMinimumHeight(5, 8);
    grid->addWidget(destinationLabel, 6, 0);
    grid->addWidget(m_destination, 6, 1);
    grid->addWidget(change, 6, 2);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(settings);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The window manager's menu cannot take an entry: the About box is in
    // the window's context menu, when the language file names it.
    const QString about = UiStringText(XF_IDS_ABOUT_ENTRY);
    if (!about.isEmpty()) {
        auto* action = new QAction(about, this);
        action->setObjectName(QStringLiteral("about"));
        connect(action, &QAction::triggered, this, &NkImporterWinDlg::OnAbout);
        addAction(action);
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    m_newFolder->setChecked(true);
    // The port has to exist before watching starts, because the volume callbacks post to it
    // without a check.
    m_port = UiMessagePort::Create(this, [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return OnMessage(message, wParam, lParam);
    });
}

// Covers a dialog destroyed without having been closed. The watchdog must stop here, while the
// port its callbacks use still exists; after an ordinary close this does nothing.
NkImporterWinDlg::~NkImporterWinDlg()
{
    StopWatching();
}

int NkImporterWinDlg::DoModal()
{
    OnInitDialog();
    const int result = exec();
    StopWatching();
    // Translates Qt's result into the dialog numbers the callers compare with: 1 for an accepted
    // dialog, 2 for any other end.
    return result == QDialog::Accepted ? 1 : 2;
}

void NkImporterWinDlg::OnInitDialog()
{
    m_newFolder->setChecked(true);
    UpdateControls();
    if (m_settings) {
        m_folderName = m_settings->GetSubfolderName();
        m_folderNameEdit->setText(UiDisplayText(m_folderName));
    }
    RefreshVolumeList();
    FillExistingFolders();
    // The flag keeps a repeated initialisation from registering the callback twice. If the
    // watchdog does not start, the callback is taken out again and the dialog works on with the
    // list as first read.
    if (!m_watching) {
        // Only a null callback is refused, and removing one cannot fail.
        XpIgnoreResult(AddCallback(this));
        m_watching = Start() == XP_OK;
        if (!m_watching)
            XpIgnoreResult(RemoveCallback(this));
    }
    raise();
    activateWindow();
}

// May be called repeatedly: done, DoModal and the destructor all do so, and only the first call
// after a successful start has an effect.
void NkImporterWinDlg::StopWatching()
{
    if (!m_watching)
        return;
    // Stop joins the watchdog's threads, so no callback runs once it returns;
    // stopping a running watchdog and removing a callback cannot fail.
    XpIgnoreResult(Stop());
    XpIgnoreResult(RemoveCallback(this));
    m_watching = false;
}

// Accepting and rejecting both pass through here, so the watchdog is stopped before the modal loop
// ends.
void NkImporterWinDlg::done(int result)
{
    StopWatching();
    QDialog::done(result);
}

// Runs on a watchdog thread, where widgets must not be touched, so it only posts. The path is not
// needed, since the whole list is read again.
void NkImporterWinDlg::OnVolumeArrived(const XpString&)
{
    m_port->Post(WM_IMPORTER_VOLUMES_CHANGED);
}

void NkImporterWinDlg::OnVolumeRemoved(const XpString&)
{
    m_port->Post(WM_IMPORTER_VOLUMES_CHANGED);
}

intptr_t NkImporterWinDlg::OnMessage(uint32_t message, uintptr_t, intptr_t)
{
    if (message == WM_IMPORTER_VOLUMES_CHANGED)
        RefreshVolumeList();
    return 0;
}

// A local removable volume is listed even without a DCF root, so an empty card still appears. A
// fixed or network volume needs one, and a removable volume that is also remote goes through the
// timed look.
bool NkImporterWinDlg::IsListed(XpVolume& volume)
{
    const bool remote = volume.IsRemote();
    if (volume.IsRemovable() && !remote)
        return true;
    // A network volume may not answer at all; the list must not wait on it.
    return remote ? HasDCFRootWithin(volume.GetPath(), kRemoteProbeMs) : HasDCFRoot(volume.GetPath());
}

void NkImporterWinDlg::RefreshVolumeList()
{
    UpdatesHeld held(this);

    // Order of preference: the volume selected now, then the preferred one, then the first
    // removable one found. The path must be taken before the lists are cleared.
    XpString keep = m_preferredVolume;
    const int selected = m_volumeList->currentIndex();
    // With no volumes the box holds one placeholder at index 0 while `m_volumes` has size 0; 0 < 0
    // fails, so the placeholder is not taken for a volume.
    if (selected >= 0 && selected < static_cast<int>(m_volumes.size()))
        keep = m_volumes[static_cast<size_t>(selected)]->GetPath();

    m_volumes.clear();
    m_volumeList->clear();
    XpVolumeEnumerator volumes;
    if (volumes.Begin(false) == XP_OK) {
        while (XpSharedPtr<XpAbstractFSObj> entry = volumes.Next()) {
            XpSharedPtr<XpVolume> volume = XpDynamicPointerCast<XpVolume>(entry);
            if (!volume || !IsListed(*volume))
                continue;
            // `m_volumes` and the box's entries are filled in step: an index in one is the same
            // volume in the other, and OnOK relies on that.
            m_volumes.push_back(volume);
            m_volumeList->addItem(UiDisplayText(volume->GetTitle()));
            if (keep.IsEmpty() && volume->IsRemovable())
                keep = volume->GetPath();
        }
        volumes.End();
    }

    QWidget* ok = UiFindControl(this, 1);
    // Also reached when the enumeration could not begin. The placeholder text stands in the list
    // and importing is disabled until a refresh finds a volume.
    if (m_volumes.empty()) {
        m_volumeList->addItem(UiStringText(XF_IDS_VOLUME_NOT_READY));
        m_volumeList->setCurrentIndex(0);
        ok->setEnabled(false);
    } else {
        // The first entry stays selected if the wanted volume is no longer listed.
        m_volumeList->setCurrentIndex(0);
        SelectVolumeOf(keep);
        ok->setEnabled(true);
    }
    m_volumeList->update();
}

void NkImporterWinDlg::SelectVolumeOf(const XpString& keep)
{
    if (keep.IsEmpty())
        return;
    // A volume is kept by its root; a path on it (a command-line path)
    // names the volume that holds it.
    XpString root;
    // The first pass looks for the path itself in the whole list, the second for the root of its
    // volume. With "/media/card" listed, "/media/card/DCIM" fails the first pass and matches in
    // the second if "/media/card" is its root. Without a match the selection stays as it was.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            root = VolumeRootOf(keep);
        const XpString& wanted = pass == 0 ? keep : root;
        if (wanted.IsEmpty())
            continue;
        for (size_t i = 0; i < m_volumes.size(); ++i) {
            if (m_volumes[i]->GetPath() == wanted) {
                m_volumeList->setCurrentIndex(static_cast<int>(i));
                return;
            }
        }
    }
}

void NkImporterWinDlg::UpdateControls()
{
    const bool newFolder = m_newFolder->isChecked();
    m_folderNameEdit->setEnabled(newFolder);
    m_existingFolders->setEnabled(!newFolder);
    if (!m_settings)
        return;
    const QString root = UiDisplayText(m_settings->GetDestDir());
    m_destination->setText(m_destination->fontMetrics().elidedText(root, Qt::ElideMiddle, kDestinationTextWidth));
    m_destination->setToolTip(root);
}

void NkImporterWinDlg::FillExistingFolders()
{
    m_existingFolders->clear();
    // The names are kept beside the box's entries, index for index, because the box holds display
    // text and OnOK needs the name as it is on disk.
    m_existingNames.clear();
    if (m_settings) {
        XpDir root(m_settings->GetDestDir());
        if (root.BeginEnum(XP_ENUM_ALL, XpString()) == XP_OK) {
            XpDateTime newest;
            int newestIndex = -1;
            while (XpSharedPtr<XpAbstractFSObj> entry = root.Next()) {
                if (!entry->IsDir())
                    continue;
                const XpString name = GetFileName(entry->GetPath());
                m_existingNames.push_back(name);
                m_existingFolders->addItem(UiDisplayText(name));
                const XpDateTime modified = entry->GetModificationTime();
                // Selects the most recently modified folder. Equal times keep the earlier entry:
                // 10:00, 12:00, 12:00 gives index 1. Until a valid time has been seen, each folder
                // replaces the one before.
                if (!newest.IsValid() || modified > newest) {
                    newest = modified;
                    newestIndex = static_cast<int>(m_existingNames.size()) - 1;
                }
            }
            // Ending a walk only releases its handle.
            XpIgnoreResult(root.EndEnum());
            if (newestIndex >= 0)
                m_existingFolders->setCurrentIndex(newestIndex);
        }
    }
    if (!m_existingNames.empty()) {
        m_existingFolder->setEnabled(true);
        return;
    }
    m_existingFolder->setChecked(false);
    m_existingFolder->setEnabled(false);
    // This is what switches the mode, since an exclusive group does not let its checked button be
    // unchecked directly. No `clicked` follows, hence the explicit update.
    m_newFolder->setChecked(true);
    UpdateControls();
}

void NkImporterWinDlg::OnFolderModeChanged()
{
    UpdateControls();
}

// OnOK finishes through QDialog::accept by its qualified name; a plain accept() there would come
// back here and recurse.
void NkImporterWinDlg::accept()
{
    OnOK();
}

void NkImporterWinDlg::RejectName()
{
    m_folderNameEdit->selectAll();
    m_folderNameEdit->setFocus();
}

// Tries the creation and undoes it, so that a bad name or an unwritable destination shows up while
// the dialog is still open. The result is that of the creation.
XpResult NkImporterWinDlg::TryCreateFolder(const XpString& destination)
{
    // The levels missing now are the ones the test makes; all of them go
    // again, deepest first, so nothing is left behind on the destination.
    std::vector<XpString> missing;
    XpString level = destination;
    if (level.GetLength() > 1)
        RemoveTrailingBackslash(level);
    // Must run before the creation, or nothing would be missing. With only "/photos" present,
    // "/photos/a/b" collects "/photos/a/b" and then "/photos/a", which is already the order of
    // removal. A destination that exists collects nothing, so it is not removed.
    while (!level.IsEmpty() && !PathExists(level, nullptr)) {
        missing.push_back(level);
        level = ParentFolder(level);
    }
    const XpResult result = XpFileOperation::CreateDirectoryTree(destination);
    // A test folder that cannot be removed again stays, empty; the answer is
    // the creation's.
    for (const XpString& made : missing) {
        // A creation that failed part of the way has not made every collected level.
        if (IsDirectory(made))
            XpIgnoreResult(RemoveEmptyDirectory(made));
    }
    return result;
}

// Each failed check returns with the dialog still open. Only the two calls of QDialog::accept end
// it.
void NkImporterWinDlg::OnOK()
{
    const int selected = m_volumeList->currentIndex();
    if (selected < 0 || selected >= static_cast<int>(m_volumes.size()))
        return;
    // An own reference: a list refresh while a message box is up would replace `m_volumes`, but
    // the volume chosen here stays valid.
    const XpSharedPtr<XpVolume> volume = m_volumes[static_cast<size_t>(selected)];
    m_selectedVolumePath = volume->GetPath();

    const bool newFolder = m_newFolder->isChecked();
    XpString name;
    if (newFolder) {
        name = TrimLeadingSpaces(UiTextFromQt(m_folderNameEdit->text()));
    } else {
        const int index = m_existingFolders->currentIndex();
        // With no usable entry the name stays empty and is refused by the next check.
        if (index >= 0 && index < static_cast<int>(m_existingNames.size()))
            name = m_existingNames[static_cast<size_t>(index)];
    }
    if (name.IsEmpty()) {
        UiMessageBox(this, XF_IDS_FOLDER_NAME_INVALID, UI_MB_ICONWARNING);
        return;
    }
    if (!IsValidFileName(name)) {
        UiMessageBox(this, XF_IDS_FOLDER_NAME_BAD_CHARACTERS,
                     FormatMessage(XF_IDS_FOLDER_NAME_BAD_CHARACTERS, GetInvalidFileNameChars()), UI_MB_ICONWARNING);
        return;
    }
    m_folderName = name;
    // Without settings there is no destination to test; the volume path and the name are kept in
    // the members only.
    if (!m_settings) {
        QDialog::accept();
        return;
    }
    // The name goes in first because the destination asked for next is built with it. A later
    // refusal leaves it there, and the next attempt overwrites it.
    m_settings->SetSubfolderName(name);
    const XpString destination = m_settings->GetDestinationFolder();
    // A destination of exactly the limit is still accepted.
    if (destination.GetLength() > kMaxDestinationChars) {
        UiMessageBox(this, XF_IDS_PATH_TOO_LONG, UI_MB_ICONWARNING);
        RejectName();
        return;
    }
    if (newFolder) {
        const std::wstring_view text = name.View();
        // Refuses ".", ".." and any name ending in two dots, such as "trip..", while "trip." goes
        // on. Existing folders skip this test, as their names were read from the disk.
        if (text == L"." || (text.size() >= 2 && text.substr(text.size() - 2) == L"..")) {
            UiMessageBox(this, XF_IDS_FOLDER_NAME_INVALID, UI_MB_ICONWARNING);
            RejectName();
            return;
        }
        const XpResult made = TryCreateFolder(destination);
        // Not a failure in itself: after Yes the import goes into the folder that is already
        // there.
        if (made == XP_E_EXISTS) {
            const int answer = UiMessageBox(this, XF_IDS_FOLDER_EXISTS,
                                            FormatMessage(XF_IDS_FOLDER_EXISTS, destination), UI_MB_YESNO | UI_MB_ICONQUESTION);
            if (answer != UI_IDYES) {
                RejectName();
                return;
            }
        } else if (made != XP_OK) {
            const XpString root = m_settings->GetDestDir();
            // Decides what to blame: if the destination root is a folder, the name is at fault,
            // otherwise the root is, and the message names it.
            if (IsDirectory(root))
                UiMessageBox(this, XF_IDS_FOLDER_NAME_INVALID, UI_MB_ICONWARNING);
            else
                UiMessageBox(this, XF_IDS_DESTINATION_UNUSABLE,
                             FormatMessage(XF_IDS_DESTINATION_UNUSABLE, root), UI_MB_ICONWARNING);
            RejectName();
            return;
        }
    }

    // Other files are imported only from a local card: decided here, from
    // the volume finally accepted.
    if (!volume->IsRemovable() || volume->IsRemote())
        m_settings->SetImportNonDCFFiles(false);
    // Written only after all checks, so a refused attempt leaves the source in the settings
    // unchanged.
    m_settings->SetSourceFolder(m_selectedVolumePath);
    m_settings->SetSubfolderName(m_folderName);
    QDialog::accept();
}

void NkImporterWinDlg::OnSettings()
{
    if (!m_settings)
        return;
    DlgImportConfig dialog(this);
    dialog.SetSettings(m_settings);
    if (dialog.DoModal() != 1)
        return;
    // Settings that cannot be stored stay in force for this run.
    XpIgnoreResult(m_settings->Save());
    FillExistingFolders();
}

void NkImporterWinDlg::OnChangeDestination()
{
    if (!m_settings)
        return;
    DlgImportDest dialog(this);
    dialog.SetSettings(m_settings);
    if (dialog.DoModal() != 1)
        return;
    // Settings that cannot be stored stay in force for this run.
    XpIgnoreResult(m_settings->Save());
    // Shows the new root first; FillExistingFolders then reads that root and, if it has no
    // folders, switches to the new-folder mode itself.
    UpdateControls();
    FillExistingFolders();
}

void NkImporterWinDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void NkImporterWinDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter does not start the import: only the Import button does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Other keys keep their usual meaning in a dialog; Escape, for one, still rejects it.
    QDialog::keyPressEvent(event);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(UiDialogText(XF_IDD_ABOUT, "title"));
    const XpString format = XfLanguageResources::Application().GetDialogText(XF_IDD_ABOUT, "103");
    XpString text = format;
    // The template's text is a format for the version; one that does not
    // take exactly one text is shown as it stands.
    XpString formatted;
    // The count is tested before formatting because the text comes from the language file: a
    // second placeholder would read an argument that is not passed.
    if (XfCountFormatArguments(format) == 1 && formatted.Format(format.GetString(), GetVersionText()))
        text = formatted;
    auto* label = new QLabel(UiDisplayText(text), this);
    UiSetControlId(label, 103);
    label->setTextFormat(Qt::PlainText);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    const XpString iconFile = XfLanguageResources::IconPath(GetProgramDirectory());
    const QIcon picture = iconFile.IsEmpty() ? QIcon() : QIcon(UiDisplayText(iconFile));
    // Without a usable picture the label stays empty and the window keeps the icon it has.
    if (!picture.isNull()) {
        icon->setPixmap(picture.pixmap(48, 48));
        setWindowIcon(picture);
    }

    QPushButton* ok = UiMakeButton(this, 1, UiDialogText(XF_IDD_ABOUT, "ok"));
    // Enter closes this box, unlike the import window.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CAboutDlg::accept);

    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(icon);
    top->addWidget(label, 1);
    label->setMinimumWidth(240);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CAboutDlg::~CAboutDlg() = default;

// The version is the first line of version.txt in the program's folder: "1.2\r\nmore" gives "1.2",
// and a text without a line end is taken whole. The file version is asked for only when that file
// is not found; one that is found but cannot be read gives an empty text.
XpString CAboutDlg::GetVersionText()
{
    const XpString file = FindFileInProgramDir(L"version.txt");
    if (file.IsEmpty())
        return GetFileVersionString(nullptr);
    constexpr size_t kMaxVersionFile = 64 * 1024;
    std::string text;
    if (XpReadSmallFile(XpNativePath(file), kMaxVersionFile, &text) != XP_OK)
        return XpString();
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    return XpPathFromNative(text);
}
