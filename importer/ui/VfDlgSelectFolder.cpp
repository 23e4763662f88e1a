/*
 * Lets the user pick a folder from a tree and returns it as a system path. VfDlgSelectFolder holds
 * the options, and its DoModal runs a VfFolderBrowser and checks the result once more. Inside the
 * browser a selection ends in Choose, which applies the rules and sets the buttons. Because the
 * file model changes its rows by itself, flags tell the user's actions from the program's, and
 * m_follow holds the path of a folder made here until the user selects something else.
 */
#include "importer/ui/VfDlgSelectFolder.h"

#include "importer/framework/XfStringsManager.h"
#include "platform/folders/XpSpecialFolder.h"
#include "platform/paths/XpPath.h"
#include "platform/text/XpUtf.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

// What the shell names a folder it has just made.
const QString kNewFolderName = QStringLiteral("New Folder");

QString ToQt(const XpString& text)
{
    const std::wstring_view view = text.View();
    return QString::fromStdWString(std::wstring(view));
}

// Qt names files by decoding their bytes; the native path is decoded the
// same way so the model finds what the system calls that path.
QString NativeToQt(const XpString& path)
{
    // Goes through the native bytes, unlike ToQt, which converts characters and serves for
    // captions and labels.
    return QFile::decodeName(QByteArray::fromStdString(XpNativePath(path)));
}

} // namespace

VfDlgSelectFolder::VfDlgSelectFolder(QWidget* owner) : m_owner(owner) {}

VfDlgSelectFolder::~VfDlgSelectFolder() = default;

void VfDlgSelectFolder::SetCaption(const wchar_t* caption)
{
    // Null clears the caption, and the browser then sets no window title of its own.
    m_caption = caption ? XpString(caption) : XpString();
}

void VfDlgSelectFolder::SetTitle(const wchar_t* title)
{
    m_title = title ? XpString(title) : XpString();
}

void VfDlgSelectFolder::SetStatusText(const wchar_t* text)
{
    m_statusText = text ? XpString(text) : XpString();
}

void VfDlgSelectFolder::SetInitialFolderFromCsidl(int number)
{
    XpString folder;
    // Looked up into a local string, so a failed lookup leaves the initial folder set before.
    if (GetSpecialFolder(folder, number))
        m_initialFolder = folder;
}

XpString VfDlgSelectFolder::GetEffectiveTitle() const
{
    // An empty title is replaced by the standard text.
    return m_title.IsEmpty() ? XfGetString(L"FileBrowser/SelectFolder") : m_title;
}

QWidget* VfDlgSelectFolder::GetOwnerWindow() const
{
    // Without an owner the active window becomes the parent, so the browser is still modal over
    // something the user sees.
    return m_owner ? m_owner : QApplication::activeWindow();
}

std::unique_ptr<VfFolderBrowser> VfDlgSelectFolder::CreateBrowser(QWidget* parent) const
{
    return std::make_unique<VfFolderBrowser>(*this, parent);
}

int VfDlgSelectFolder::DoModal()
{
    const std::unique_ptr<VfFolderBrowser> browser = CreateBrowser(GetOwnerWindow());
    if (browser->exec() != QDialog::Accepted)
        return kIdCancel;
    const XpString chosen = browser->GetChosenFolder();
    // The folder can vanish between OK and this point, and that counts as a cancel. m_folder
    // changes only when kIdOk is returned, so after a cancel it still holds its earlier value.
    if (chosen.IsEmpty() || !IsDirectory(chosen))
        return kIdCancel;
    m_folder = chosen;
    return kIdOk;
}

// The signals are connected before the first folder is selected at the end, so that selection
// passes through the same handlers as a click. OK and New Folder start disabled and wait for
// Choose to enable them.
VfFolderBrowser::VfFolderBrowser(const VfDlgSelectFolder& chooser, QWidget* parent)
    : QDialog(parent), m_chooser(chooser)
{
    setObjectName(QStringLiteral("folderbrowser"));
    if (!chooser.GetCaption().IsEmpty())
        setWindowTitle(ToQt(chooser.GetCaption()));

    m_title = new QLabel(ToQt(chooser.GetEffectiveTitle()), this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setWordWrap(true);
    m_title->setVisible(!chooser.GetEffectiveTitle().IsEmpty());

    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // Writable only so that a folder made here can be named in place; the
    // tree opens an editor for nothing else and moves nothing.
    m_model->setReadOnly(!chooser.HasNewFolderButton());
    // Starts the model's listing at the top of the file system. Folders arrive later from its own
    // thread, so rows can still appear and move after this constructor returns.
    m_model->setRootPath(QStringLiteral("/"));

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("tree"));
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    // Hides the details such as size and date, leaving column 0, the name.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    // Keys and clicks open no editor; the explicit edit call in OnNewFolder still does.
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);

    m_status = new QLabel(ToQt(chooser.GetStatusText()), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setVisible(!chooser.GetStatusText().IsEmpty());

    m_buttons = new QDialogButtonBox(this);
    m_ok = m_buttons->addButton(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setEnabled(false);
    QPushButton* cancel = m_buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    m_newFolder = new QPushButton(kNewFolderName, this);
    m_newFolder->setObjectName(QStringLiteral("newfolder"));
    // Otherwise New Folder would become the default button on getting the focus, and Enter would
    // make a folder instead of confirming.
    m_newFolder->setAutoDefault(false);
    m_buttons->addButton(m_newFolder, QDialogButtonBox::ActionRole);
    m_newFolder->setVisible(chooser.HasNewFolderButton());
    m_newFolder->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_status);
    layout->addWidget(m_buttons);
    resize(420, 480);

    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // A selection not made by this class ends the recentering on the initial folder.
                if (!m_programmatic)
                    m_revealPending = false;
                // The model drops and adds rows by itself and moves the
                // current item with them; only the user chooses another.
                if (m_userInput)
                    m_follow.clear();
                // While a made folder is followed, a move of the current item is the model's doing
                // and must not change the choice. If re-sorting makes a neighbour current, the
                // made folder stays chosen.
                if (m_follow.isEmpty())
                    OnCurrentChanged(current);
            });
    // OK leads to OnOk rather than straight to accept, so that a folder that no longer passes
    // keeps the dialog open.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] { OnOk(); });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_newFolder, &QPushButton::clicked, this, [this] { OnNewFolder(); });
    // The model lists and sorts folders on a thread of its own, which moves
    // rows around; the initial folder is brought back into view after each
    // change until the user chooses or scrolls elsewhere.
    const auto reveal = [this] {
        // Put off until control is back in the event loop, so the tree has taken in the model's
        // change before it scrolls.
        if (m_revealPending)
            QTimer::singleShot(0, this, [this] { RevealCurrent(); });
    };
    // The folder made here is chosen by its path, whatever name it is given
    // in place and however the model moves its row meanwhile.
    connect(m_model, &QFileSystemModel::fileRenamed, this,
            [this](const QString& folder, const QString& oldName, const QString& newName) {
                // Renames of other folders are ignored. When "/data/New Folder" is followed and
                // renamed to "Scans", the followed path becomes "/data/Scans".
                if (m_follow.isEmpty() || m_follow != QDir(folder).filePath(oldName))
                    return;
                m_follow = QDir(folder).filePath(newName);
                // Called directly because the handler for the current item stays silent while a
                // folder is followed.
                Choose(m_follow);
            });
    // Key presses reach the tree itself but mouse presses reach its viewport, so both are watched.
    m_tree->installEventFilter(this);
    m_tree->viewport()->installEventFilter(this);
    // The row of a made folder may be dropped and inserted again; once it is back it becomes the
    // current item again.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { FollowMadeFolder(); });
    connect(m_model, &QFileSystemModel::directoryLoaded, this, reveal);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, reveal);
    const auto userMoved = [this] {
        // Expanding from code emits the same signals as a click on the arrow, so the flag keeps
        // the browser's own calls from counting as the user's.
        if (!m_programmatic)
            m_revealPending = false;
    };
    connect(m_tree->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, userMoved);
    connect(m_tree, &QTreeView::expanded, this, userMoved);
    connect(m_tree, &QTreeView::collapsed, this, userMoved);

    // Done before the initial folder is selected, so that the last scroll is the one to that
    // folder.
    ExpandVolumeRoots();
    if (!chooser.GetInitialFolder().IsEmpty())
        SelectFolder(chooser.GetInitialFolder());
}

VfFolderBrowser::~VfFolderBrowser() = default;

bool VfFolderBrowser::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) {
        // Set before the tree handles the press, so the change of current item it causes sees the
        // flag. The zero timer clears it once the event loop is back, before later changes by the
        // model could be taken for the user's.
        m_userInput = true;
        QTimer::singleShot(0, this, [this] { m_userInput = false; });
    }
    return QDialog::eventFilter(object, event);
}

bool VfFolderBrowser::PathFromQt(const QString& path, XpString* out)
{
    // A replacement character stands for bytes that could not be decoded, so the real name cannot
    // be recovered from it.
    if (path.isEmpty() || path.contains(QChar::ReplacementCharacter))
        return false;
    const QByteArray bytes = QFile::encodeName(path);
    // The name must survive the trip to bytes and back. On failure the output is left alone, which
    // Choose relies on; whether the folder exists is not tested here.
    if (QFile::decodeName(bytes) != path)
        return false;
    *out = XpPathFromNative(bytes.toStdString());
    return true;
}

void VfFolderBrowser::SelectFolder(const XpString& path)
{
    const QModelIndex index = m_model->index(NativeToQt(path));
    // The model does not know the path: the selection is cleared, and the explicit call turns both
    // buttons off even if nothing was selected before and no signal comes.
    if (!index.isValid()) {
        m_tree->setCurrentIndex(QModelIndex());
        OnCurrentChanged(QModelIndex());
        return;
    }
    m_programmatic = true;
    m_tree->setCurrentIndex(index);
    m_programmatic = false;
    // Armed only after the selection. The call below may come before the folders are listed, so
    // the model's later signals repeat it while this stays true.
    m_revealPending = true;
    RevealCurrent();
    // Setting the same index again signals nothing; the rules still decide.
    OnCurrentChanged(index);
}

void VfFolderBrowser::OnCurrentChanged(const QModelIndex& current)
{
    // No current item gives an empty path, which Choose treats as no choice.
    Choose(current.isValid() ? m_model->filePath(current) : QString());
}

void VfFolderBrowser::Choose(const QString& folder)
{
    // Cleared first, so a refused folder never leaves the previous choice behind.
    m_chosen = XpString();
    XpString path;
    if (PathFromQt(folder, &path) && m_chooser.IsFolderAllowed(path))
        m_chosen = path;
    m_ok->setEnabled(!m_chosen.IsEmpty());
    // Depends on the path and not on the rules: if they refuse "/mnt", OK is off, yet a new folder
    // can still be made inside it.
    m_newFolder->setEnabled(!path.IsEmpty() && IsDirectory(path));
}

void VfFolderBrowser::FollowMadeFolder()
{
    if (m_follow.isEmpty())
        return;
    // Looked up by path, because an index kept from earlier need not match after rows have moved.
    // Nothing is done while the row is missing or already current.
    const QModelIndex index = m_model->index(m_follow);
    if (!index.isValid() || index == m_tree->currentIndex())
        return;
    m_programmatic = true;
    m_tree->setCurrentIndex(index);
    // The choice itself needs no update: m_follow is set, so the selection handler leaves m_chosen
    // as it is.
    m_programmatic = false;
}

void VfFolderBrowser::OnOk()
{
    // A name still being typed is the folder's name once OK is pressed.
    const QModelIndex current = m_tree->currentIndex();
    // Committing writes the typed name to the model, whose rename signal updates m_follow before
    // it is tested below. The commit must come before the close, or the typed name would be lost.
    if (QWidget* editor = m_tree->indexWidget(current)) {
        QAbstractItemDelegate* delegate = m_tree->itemDelegateForIndex(current);
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    // A folder made here and then renamed or removed by someone else is no
    // longer followed: the current item is the choice again.
    if (!m_follow.isEmpty() && !QFileInfo(m_follow).isDir())
        m_follow.clear();
    // The rules are asked again: the folder may have been renamed or
    // removed since it was chosen.
    if (m_follow.isEmpty())
        OnCurrentChanged(m_tree->currentIndex());
    else
        Choose(m_follow);
    // If the folder no longer passes, the dialog stays open, and Choose has already disabled OK.
    if (!m_chosen.IsEmpty())
        accept();
}

void VfFolderBrowser::OnNewFolder()
{
    const QModelIndex parent = m_tree->currentIndex();
    if (!parent.isValid())
        return;
    const QDir folder(m_model->filePath(parent));
    QString name = kNewFolderName;
    // Finds the first free name: with "New Folder" and "New Folder (2)" present, the result is
    // "New Folder (3)".
    for (int n = 2; folder.exists(name); ++n)
        name = QStringLiteral("%1 (%2)").arg(kNewFolderName).arg(n);
    const QModelIndex made = m_model->mkdir(parent, name);
    // When the folder cannot be made, the selection and the choice stay as they were.
    if (!made.isValid())
        return;
    m_tree->expand(parent);
    // Following is off while the new row becomes current, so the selection handler chooses it in
    // the normal way. m_follow is set only afterwards and then shields that choice from the
    // model's re-sorting.
    m_follow.clear();
    m_tree->setCurrentIndex(made);
    m_follow = m_model->filePath(made);
    m_tree->scrollTo(made);
    // Opens the name for typing at once; until it is committed the folder exists under the
    // provisional name.
    m_tree->edit(made);
}

void VfFolderBrowser::ExpandVolumeRoots()
{
    // Keeps these expansions from being taken for the user's, which would end the recentering on
    // the initial folder.
    m_programmatic = true;
    const QModelIndex top = m_model->index(QStringLiteral("/"));
    m_tree->expand(top);
    for (const XpMountEntry& mount : XpCurrentVolumeMounts(false)) {
        QModelIndex index =
            m_model->index(QFile::decodeName(QByteArray::fromStdString(mount.mountPoint)));
        // Walks from the mount point up to the top: for "/media/disk" it expands "disk", "media"
        // and "/". A mount point the model does not know gives an invalid index and is skipped.
        for (; index.isValid(); index = index.parent())
            m_tree->expand(index);
    }
    m_programmatic = false;
}

void VfFolderBrowser::RevealCurrent()
{
    // May run from a timer, when the item that was current could already be gone.
    const QModelIndex current = m_tree->currentIndex();
    if (!current.isValid())
        return;
    m_programmatic = true;
    // The parents are opened first, since an item inside a collapsed folder has no place in the
    // view to scroll to.
    for (QModelIndex parent = current.parent(); parent.isValid(); parent = parent.parent())
        m_tree->expand(parent);
    m_tree->scrollTo(current, QAbstractItemView::PositionAtCenter);
    m_programmatic = false;
}
