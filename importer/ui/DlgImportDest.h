#pragma once
// The destination dialog: the root folder that imports go into, chosen from
// a list of sensible folders (the current root, the folders the suite's
// browser watches, else the default destination) or through the folder
// chooser, which the list's last item opens.  It changes the settings it is
// given only on OK and saves nothing: the caller saves on IDOK.

#include "platform/text/XpString.h"

#include <QDialog>

#include <functional>
#include <vector>

class QComboBox;
class VfDCFImportConfig;
class VfDlgSelectFolder;

class DlgImportDest : public QDialog
{
public:
    // Control ids.
    enum : int {
        kFolderList = 1020,
        kSpacer = 1051,
    };

    // A destination of this many characters or more is refused; the chooser
    // is opened with a limit one below, so it offers no folder this refuses.
    static constexpr int kMaxPathChars = 230;
    // The folder list's tooltip shows at most this many characters.
    static constexpr int kMaxTooltipChars = 1039;

    // Opens the folder chooser owned by `owner`, starting at `initial` (may
    // be empty): 1 with the folder in `chosen`, else 2.
    using FolderChooser = std::function<int(QWidget* owner, const XpString& initial, XpString* chosen)>;

    // Null parent: a window of its own.
    explicit DlgImportDest(QWidget* parent = nullptr);
    ~DlgImportDest() override;

    // The settings to show and change (borrowed); set before DoModal.
    void SetSettings(VfDCFImportConfig* settings) { m_settings = settings; }
    // Replaces the folder chooser (tests answer for it).
    void SetFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }

    // IDOK (1) after the settings were changed, IDCANCEL (2) otherwise.
    int DoModal();

    // Fills the list; DoModal calls it.
    void OnInitDialog();
    void FillFolderList();
    // An item of the list was chosen (also again the one already chosen).
    void OnFolderSelected(int index);
    // The OK button: the chosen folder into the settings, then the dialog
    // ends; a folder path too long keeps the dialog open.
    void OnOK();

    // Sets the folder chooser up as this dialog opens it: only folders
    // where photos belong, local and fixed, and short enough to be accepted.
    static void ConfigureFolderChooser(VfDlgSelectFolder& chooser, const XpString& initial);

    // The folders listed, in list order (the chooser item not among them).
    const std::vector<XpString>& GetFolders() const { return m_folders; }

protected:
    void accept() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddFolder(const XpString& folder);
    int ChooseFolder(const XpString& initial, XpString* chosen);

    VfDCFImportConfig* m_settings = nullptr;
    QComboBox* m_list = nullptr;
    QWidget* m_spacer = nullptr;
    std::vector<XpString> m_folders;
    int m_remembered = 0;
    FolderChooser m_chooser;
};
