#pragma once
// The window of an interactive import: the source volume, picked from a list
// that follows cards as they come and go, and the folder the photos go into,
// new (a name, prefilled with the dated default) or existing below the
// destination root.  The dialog only checks the choice and stores it in the
// settings; the import starts after it has closed.  The About box is reached
// from the window's context menu.

#include "importer/ui/UiMessagePort.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/text/XpString.h"
#include "platform/volumes/XpVolume.h"
#include "platform/volumes/XpVolumeWatchDog.h"

#include <QDialog>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class VfDCFImportConfig;

// Posted to the dialog by the volume watchdog: refresh the volume list.
inline constexpr uint32_t WM_IMPORTER_VOLUMES_CHANGED = kUiWmApp + 1;

class NkImporterWinDlg : public QDialog, public XpVolumeWatchDogWrapper, public IXpVolumeWatchDogCallback
{
public:
    // Control ids.
    enum : int {
        kVolumeList = 1003,
        kNewFolder = 1004,
        kFolderName = 1006,
        kExistingFolder = 1007,
        kExistingFolders = 1008,
        kDestination = 1023,
        kSettings = 1000,
        kChangeDestination = 1024,
    };

    // Longest destination folder accepted, in characters.
    static constexpr int kMaxDestinationChars = 246;
    // How long the list waits for a network volume to say whether it holds
    // a DCF root; one that does not answer in time is not listed.
    static constexpr int kRemoteProbeMs = 2000;

    // Null parent: a window of its own.
    explicit NkImporterWinDlg(QWidget* parent = nullptr);
    ~NkImporterWinDlg() override;

    // The volume to select first: a volume root or any path on it.
    void SetPreferredVolume(const XpString& path) { m_preferredVolume = path; }
    // The settings to show and fill (borrowed); null means none.  The result
    // is read from them after DoModal answered IDOK.
    void SetSettings(VfDCFImportConfig* settings) { m_settings = settings; }

    // IDOK (1) with the choice stored in the settings, IDCANCEL (2)
    // otherwise.  The volume watchdog runs while the dialog is shown.
    int DoModal();

    XpString GetSelectedVolumePath() const { return m_selectedVolumePath; }
    XpString GetFolderName() const { return m_folderName; }

    // The volumes listed, in list order.
    const std::vector<XpSharedPtr<XpVolume>>& GetVolumes() const { return m_volumes; }

    // Sets the dialog up and starts the watchdog; DoModal calls it.
    void OnInitDialog();
    // Rebuilds the volume list, keeping the selected volume by its root.
    virtual void RefreshVolumeList();
    // Enables the folder controls for the choice made and shows the root.
    virtual void UpdateControls();
    void FillExistingFolders();
    // The Import button: checks the choice and ends the dialog with IDOK, or
    // says what is wrong and stays.
    void OnOK();
    void OnFolderModeChanged();
    void OnSettings();
    void OnChangeDestination();
    void OnAbout();

    // Watchdog threads: only post the change to the dialog.
    void OnVolumeArrived(const XpString& root) override;
    void OnVolumeRemoved(const XpString& root) override;

    void done(int result) override;

protected:
    void accept() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    intptr_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void StopWatching();
    bool IsListed(XpVolume& volume);
    void SelectVolumeOf(const XpString& keep);
    void RejectName();
    // Tries whether a folder of that path can be made: 0 when it could (it
    // is removed again, with every level made for the test), else the code.
    [[nodiscard]] XpResult TryCreateFolder(const XpString& destination);

    std::vector<XpSharedPtr<XpVolume>> m_volumes;
    XpString m_selectedVolumePath;
    XpString m_folderName;
    VfDCFImportConfig* m_settings = nullptr;
    XpString m_preferredVolume;
    std::shared_ptr<UiMessagePort> m_port;
    bool m_watching = false;

    QComboBox* m_volumeList = nullptr;
    QRadioButton* m_newFolder = nullptr;
    QLineEdit* m_folderNameEdit = nullptr;
    QRadioButton* m_existingFolder = nullptr;
    QComboBox* m_existingFolders = nullptr;
    std::vector<XpString> m_existingNames; // in list order
    QLabel* m_destination = nullptr;
};

// The About box: the program's version in the text of control 103.
class CAboutDlg : public QDialog
{
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // The first line of version.txt beside the program, else the program's
    // own version.
    static XpString GetVersionText();
};
