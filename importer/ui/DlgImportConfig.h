#pragma once
// The settings dialog: the three switches of an import (automatic import,
// differential import, removal after the import).  It changes the settings
// it is given only on OK and saves nothing: the caller saves on IDOK.

#include <QDialog>

class QCheckBox;
class QRadioButton;
class VfDCFImportConfig;

class DlgImportConfig : public QDialog
{
public:
    // Control ids.
    enum : int {
        kDifferential = 1014,
        kRemove = 1015,
        kManual = 1017,
        kAutomatic = 1018,
    };

    // Null parent: a window of its own.
    explicit DlgImportConfig(QWidget* parent = nullptr);
    ~DlgImportConfig() override;

    // The settings to show and change (borrowed); set before DoModal.
    void SetSettings(VfDCFImportConfig* settings) { m_settings = settings; }

    // IDOK (1) after the settings were changed, IDCANCEL (2) otherwise.
    int DoModal();

    // Shows the settings in the controls; DoModal calls it.
    void OnInitDialog();
    // The OK button: the controls into the settings, then the dialog ends.
    void OnOK();

protected:
    void accept() override;

private:
    VfDCFImportConfig* m_settings = nullptr;
    QCheckBox* m_differential = nullptr;
    QCheckBox* m_remove = nullptr;
    QRadioButton* m_manual = nullptr;
    QRadioButton* m_automatic = nullptr;
};
