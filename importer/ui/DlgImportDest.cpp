/*
 * Offers a list of destination folders and stores the chosen one in the settings on OK. List rows
 * and m_folders run in parallel, with one extra last row that opens the folder chooser.
 * FillFolderList sets up this order, AddFolder keeps it, and OnFolderSelected and OnOK rely on it
 * to tell a folder from the chooser row. m_remembered holds the row to return to after the chooser
 * row was used.
 */
#include "importer/ui/DlgImportDest.h"

#include "importer/engine/VfDCFImportConfig.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/framework/XfStringsManager.h"
#include "importer/ui/UiControls.h"
#include "importer/ui/UiMessageBox.h"
#include "importer/ui/UiText.h"
#include "importer/ui/VfDlgSelectFolder.h"
#include "platform/files/XpFileOperation.h"
#include "platform/registry/XpRegistry.h"
#include "platform/suite/XpSuiteLocations.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>

namespace {

const wchar_t kBrowserKey[] = L"Software\\Vexa Corporation\\Lumaroo\\Browser";
constexpr int kMachine = 1;
constexpr int kCurrentUser = 0;
constexpr int kRead = 1;

// Keys are released through Destroy, not delete. With this deleter every return path releases
// them, and a null key is skipped by unique_ptr.
struct RegistryCloser
{
    void operator()(XpRegistry* key) const { XpRegistry::Destroy(key); }
};
using KeyHolder = std::unique_ptr<XpRegistry, RegistryCloser>;

// The folders the suite's browser watches, in alias form as it stores them;
// empty when its keys or the list are missing.
std::vector<XpString> ReadBrowserFolders()
{
    XpString version;
    if (KeyHolder machine{XpRegistry::Create(kBrowserKey, kMachine, kRead)})
        version = machine->ReadString(L"CurrentVersion", XpString());
    if (version.IsEmpty())
        return {};
    // The machine-wide key names the version, and the user's own key below that version holds the
    // list. A version of "5" leads to the subkey 5\RegisteredFolders.
    const XpString path = XpString(kBrowserKey) + L"\\" + version + L"\\RegisteredFolders";
    KeyHolder user{XpRegistry::Create(path, kCurrentUser, kRead)};
    if (!user)
        return {};
    return user->ReadStringList(L"Folder", {});
}

} // namespace

DlgImportDest::DlgImportDest(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(UiDialogText(XF_IDD_DESTINATION, "title"));

    auto* label = new QLabel(UiDialogText(XF_IDD_DESTINATION, "folderlabel"), this);
    label->setObjectName(QStringLiteral("folderlabel"));
    m_list = new QComboBox(this);
    UiSetControlId(m_list, kFolderList);
    m_list->setEditable(false);
    m_list->setMinimumContentsLength(48);
    // Keeps the width at about 48 characters however long the paths are; the tooltip shows what is
    // cut off.
    m_list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_list->installEventFilter(this);
    label->setBuddy(m_list);
    // The activated signal comes only from the user, so setCurrentIndex in the code does not call
    // the slot. It also comes when the current row is chosen again, which lets the chooser row
    // work when it is the only one.
    connect(m_list, &QComboBox::activated, this, &DlgImportDest::OnFolderSelected);

    // Room the template keeps for a control that is not shown here.
    m_spacer = new QWidget(this);
    UiSetControlId(m_spacer, kSpacer);
    m_spacer->setMinimumHeight(40);

    QPushButton* ok = UiMakeButton(this, 1, UiDialogText(XF_IDD_DESTINATION, "ok"));
    QPushButton* cancel = UiMakeButton(this, 2, UiDialogText(XF_IDD_DESTINATION, "cancel"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &DlgImportDest::accept);
    connect(cancel, &QPushButton::clicked, this, &DlgImportDest::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_list);
    layout->addWidget(m_spacer);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

DlgImportDest::~DlgImportDest() = default;

int DlgImportDest::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? 1 : 2;
}

void DlgImportDest::OnInitDialog()
{
    FillFolderList();
    // The layout gives the hidden control's space back.
    m_spacer->hide();
    adjustSize();
}

// Inserts in front of the chooser row, whose index equals the number of folders before the push.
// With two folders the chooser is row 2; the new folder takes row 2 and the chooser moves to row
// 3.
void DlgImportDest::AddFolder(const XpString& folder)
{
    const int chooserItem = static_cast<int>(m_folders.size());
    m_folders.push_back(folder);
    m_list->insertItem(chooserItem, UiDisplayText(folder));
}

void DlgImportDest::FillFolderList()
{
    m_list->clear();
    m_folders.clear();
    // Must go in before any folder, as AddFolder counts on the chooser row being there and last.
    m_list->addItem(UiStringText(XF_IDS_CHOOSE_OTHER_FOLDER));

    XpString root;
    if (m_settings)
        root = m_settings->GetDestDir();
    // A root that was never set is not a choice.
    if (!root.IsEmpty())
        AddFolder(root);

    // Used only without settings, but built outside the choice because the reference below needs
    // an object that lives through the loop.
    XpFilePathConverter fallback(L"<MYDOCUMENTS>", L"<%08X%08X>");
    XpFilePathConverter& converter = m_settings ? m_settings->GetPathConverter() : fallback;
    for (const XpString& alias : ReadBrowserFolders()) {
        // The current root was added above without these tests; here it is skipped so that it is
        // not listed twice.
        const XpString folder = converter.FromAlias(alias);
        // The network test first: it reads the mount table only, where the
        // writability test writes a probe file into the folder.
        if (folder.IsEmpty() || folder == root || XpFileOperation::IsNetworkPath(folder) ||
            !XpFileOperation::IsDirectoryWritable(folder))
            continue;
        AddFolder(folder);
    }

    // Reached only when there is neither a root nor a usable watched folder. If the default is
    // empty too, the chooser row stays alone.
    if (m_folders.empty()) {
        const XpString fallbackFolder = GetDefaultImportDestination();
        if (!fallbackFolder.IsEmpty())
            AddFolder(fallbackFolder);
    }
    // Row 0 is the current root if there is one. In an empty list it is the chooser row, and
    // m_remembered then equals the number of folders, which OnFolderSelected checks.
    m_list->setCurrentIndex(0);
    m_remembered = 0;
}

void DlgImportDest::ConfigureFolderChooser(VfDlgSelectFolder& chooser, const XpString& initial)
{
    chooser.SetNewFolderButton(true);
    chooser.SetBrowseBelowDomain(false);
    chooser.SetAllowRemovable(false, false);
    chooser.SetAllowNetwork(false);
    chooser.SetAllowRoot(false);
    chooser.SetAllowHidden(false);
    chooser.SetAllowProgramFiles(false);
    chooser.SetAllowWindowsFolder(false);
    chooser.SetAllowProfileFolders(false);
    chooser.SetAllowTempFolder(false);
    chooser.SetAllowBuiltInMemory(false);
    chooser.SetAllowUnwritable(true);
    chooser.SetSkipSecurityTest(true);
    chooser.SetAllowedDriveTypes(nullptr, 0);
    chooser.SetExcludedFolders({});
    chooser.SetMaxLength(kMaxPathChars - 1);
    // Without an initial folder the chooser keeps its own starting point.
    if (!initial.IsEmpty())
        chooser.SetInitialFolder(initial);
    chooser.SetTitle(XfGetString(L"FileBrowser/SelectFolder").GetString());
}

int DlgImportDest::ChooseFolder(const XpString& initial, XpString* chosen)
{
    // A replacement takes over completely: neither the chooser dialog nor its configuration is
    // used.
    if (m_chooser)
        return m_chooser(this, initial, chosen);
    VfDlgSelectFolder chooser(this);
    ConfigureFolderChooser(chooser, initial);
    // The folder is copied out whatever the result, so callers must test for 1 before using it.
    const int result = chooser.DoModal();
    *chosen = chooser.GetFolder();
    return result;
}

void DlgImportDest::OnFolderSelected(int index)
{
    const int chooserItem = static_cast<int>(m_folders.size());
    if (index >= 0 && index < chooserItem) {
        // A listed folder is only remembered here; the settings change on OK.
        m_remembered = index;
        return;
    }

    XpString initial;
    // With no folders m_remembered is 0 and so is chooserItem; the test keeps the access within
    // the vector.
    if (m_remembered < chooserItem)
        initial = m_folders[static_cast<size_t>(m_remembered)];
    XpString chosen;
    bool accepted = false;
    if (ChooseFolder(initial, &chosen) == 1 && !chosen.IsEmpty()) {
        // Paths compare ordinally: a folder that differs only by case is
        // another folder here.
        for (size_t i = 0; i < m_folders.size(); ++i) {
            // A folder already in the list is selected without a question and without a second
            // entry.
            if (m_folders[i] == chosen) {
                m_remembered = static_cast<int>(i);
                accepted = true;
                break;
            }
        }
        if (!accepted && UiMessageBox(this, XF_IDS_USE_NEW_FOLDER, UI_MB_OKCANCEL) == UI_IDOK) {
            // Taken before AddFolder, while the size is still the row the new folder will get.
            m_remembered = static_cast<int>(m_folders.size());
            AddFolder(chosen);
            accepted = true;
        }
    }
    // The combo box now stands on the chooser row. This moves it to the new folder, or back to the
    // previous one if the choice was cancelled. It must precede OnOK, which reads the current row.
    m_list->setCurrentIndex(m_remembered);
    // An accepted choice ends the dialog at once, without a further click on OK, unless OnOK finds
    // the path too long.
    if (accepted)
        OnOK();
}

void DlgImportDest::OnOK()
{
    const int index = m_list->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_folders.size())) {
        // Only the chooser item is left (no folder could be offered): OK
        // means choosing one.
        OnFolderSelected(index);
        // If a folder was accepted, OnFolderSelected has already called OnOK again with a valid
        // row, so nothing is left to do here.
        return;
    }
    const XpString& folder = m_folders[static_cast<size_t>(index)];
    // 229 characters pass, 230 do not. The test also covers folders from the settings or the
    // browser's list, which never went through the chooser's limit.
    if (folder.GetLength() >= kMaxPathChars) {
        UiMessageBox(this, XF_IDS_PATH_TOO_LONG, UI_MB_ICONWARNING);
        return;
    }
    if (m_settings)
        m_settings->SetDestDir(folder);
    // Calls the base version directly, as the override leads back here.
    QDialog::accept();
}

void DlgImportDest::accept()
{
    OnOK();
}

bool DlgImportDest::eventFilter(QObject* watched, QEvent* event)
{
    // A long path cut off in the list can be read in full in its tooltip.
    if (watched == m_list && event->type() == QEvent::ToolTip) {
        // Qt delivers tooltip events as QHelpEvent, so the type test above makes this cast valid.
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = m_list->currentText().left(kMaxTooltipChars);
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, m_list);
        // Ends the handling here, so the combo box does not process the tooltip event as well.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
