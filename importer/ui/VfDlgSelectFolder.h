#pragma once
// The folder chooser: a tree of the machine's folders whose OK button is
// enabled only for a folder that passes the rules the caller switched on.
// Paths leave Qt through QFile::encodeName only; a folder whose name does not
// come back unchanged from that conversion is shown but cannot be chosen.

#include "importer/framework/VfFolderRules.h"

#include <QDialog>
#include <QString>
#include <memory>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QTreeView;
class QWidget;
class VfFolderBrowser;

class VfDlgSelectFolder : public VfFolderRules
{
public:
    // `owner` may be null: the active window at the time of each call.
    explicit VfDlgSelectFolder(QWidget* owner = nullptr);
    ~VfDlgSelectFolder() override;

    void SetNewFolderButton(bool show) { m_newFolderButton = show; }
    // Kept for the callers that set it; this machine has no network
    // neighbourhood to stop at.
    void SetBrowseBelowDomain(bool browse) { m_browseBelowDomain = browse; }
    void SetCaption(const wchar_t* caption);
    void SetTitle(const wchar_t* title);
    void SetStatusText(const wchar_t* text);
    void SetInitialFolder(const XpString& folder) { m_initialFolder = folder; }
    // `number` is an XP_FOLDER_* number; nothing changes when that folder
    // cannot be found.
    void SetInitialFolderFromCsidl(int number);

    // 1 (OK) with GetFolder holding the chosen folder, or 2 (Cancel).
    int DoModal();
    XpString GetFolder() const { return m_folder; }

    // The browser window DoModal shows, for callers that drive it themselves.
    std::unique_ptr<VfFolderBrowser> CreateBrowser(QWidget* parent) const;
    QWidget* GetOwnerWindow() const;

    XpString GetCaption() const { return m_caption; }
    // The title, or the system's "select a folder" text when none was set.
    XpString GetEffectiveTitle() const;
    XpString GetStatusText() const { return m_statusText; }
    XpString GetInitialFolder() const { return m_initialFolder; }
    bool HasNewFolderButton() const { return m_newFolderButton; }

private:
    QWidget* m_owner = nullptr;
    XpString m_caption;
    XpString m_title;
    XpString m_statusText;
    XpString m_initialFolder;
    XpString m_folder;
    bool m_newFolderButton = false;
    bool m_browseBelowDomain = true;
};

// The browser window "folderbrowser": the title above a tree "tree" of every
// folder below "/", the status line "status", the buttons "newfolder", "ok"
// and "cancel".
class VfFolderBrowser : public QDialog
{
public:
    VfFolderBrowser(const VfDlgSelectFolder& chooser, QWidget* parent);
    ~VfFolderBrowser() override;

    // The folder to show selected; OK follows the rules for it.
    void SelectFolder(const XpString& path);
    // The current folder when it may be chosen; empty otherwise.
    XpString GetChosenFolder() const { return m_chosen; }
    QTreeView* Tree() const { return m_tree; }
    QFileSystemModel* Model() const { return m_model; }

    // The path of a folder Qt names; false when the name does not survive the
    // conversion to the system's bytes and back.
    static bool PathFromQt(const QString& path, XpString* out);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void OnCurrentChanged(const QModelIndex& current);
    // The rules for `folder` (as Qt names it) decide the choice and OK.
    void Choose(const QString& folder);
    void OnOk();
    void OnNewFolder();
    // Makes the folder made here current again when its row comes back.
    void FollowMadeFolder();
    void ExpandVolumeRoots();
    void RevealCurrent();

    const VfDlgSelectFolder& m_chooser;
    QFileSystemModel* m_model = nullptr;
    QTreeView* m_tree = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_newFolder = nullptr;
    XpString m_chosen;
    // The folder made by "newfolder" while it stays the choice.
    QString m_follow;
    // A key or button press on the tree is being handled.
    bool m_userInput = false;
    bool m_revealPending = false;
    bool m_programmatic = false;
};
