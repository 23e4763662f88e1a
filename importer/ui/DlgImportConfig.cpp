/*
 * Shows the import switches and writes them back on OK. The constructor builds the controls,
 * DoModal loads the settings into them and runs the dialog, and OK goes through accept to OnOK,
 * which stores the values and closes. The settings are borrowed and must outlive DoModal; without
 * them the dialog still runs but stores nothing.
 */
#include "importer/ui/DlgImportConfig.h"

#include "importer/engine/VfDCFImportConfig.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/ui/UiControls.h"
#include "importer/ui/UiText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// A control of the settings template with its text, and as tooltip the
// numbered text of its id when the language file has one.
template <typename T>
T* MakeControl(QWidget* parent, int id)
{
    auto* control = new T(UiDialogText(XF_IDD_SETTINGS, UiControlName(id).toStdString()), parent);
    UiSetControlId(control, id);
    const QString tip = UiStringText(static_cast<uint32_t>(id));
    if (!tip.isEmpty())
        control->setToolTip(tip);
    return control;
}

} // namespace

DlgImportConfig::DlgImportConfig(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(UiDialogText(XF_IDD_SETTINGS, "title"));

    m_manual = MakeControl<QRadioButton>(this, kManual);
    m_automatic = MakeControl<QRadioButton>(this, kAutomatic);
    // Makes the two buttons exclude each other. The dialog owns the group as its parent, so no
    // member is needed.
    auto* mode = new QButtonGroup(this);
    mode->addButton(m_manual);
    mode->addButton(m_automatic);
    m_differential = MakeControl<QCheckBox>(this, kDifferential);
    m_remove = MakeControl<QCheckBox>(this, kRemove);

    QPushButton* ok = UiMakeButton(this, 1, UiDialogText(XF_IDD_SETTINGS, "ok"));
    QPushButton* cancel = UiMakeButton(this, 2, UiDialogText(XF_IDD_SETTINGS, "cancel"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &DlgImportConfig::accept);
    connect(cancel, &QPushButton::clicked, this, &DlgImportConfig::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_manual);
    layout->addWidget(m_automatic);
    layout->addSpacing(8);
    layout->addWidget(m_differential);
    layout->addWidget(m_remove);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Keeps one of the pair checked even without settings, when OnInitDialog leaves the controls
    // alone.
    m_manual->setChecked(true);
}

DlgImportConfig::~DlgImportConfig() = default;

int DlgImportConfig::DoModal()
{
    OnInitDialog();
    // Escape and the window's close button end in reject too, and so give 2.
    return exec() == QDialog::Accepted ? 1 : 2;
}

void DlgImportConfig::OnInitDialog()
{
    if (!m_settings)
        return;
    m_differential->setChecked(m_settings->GetDifferantialImport());
    m_remove->setChecked(m_settings->GetRemoveAfterImport());
    const bool automatic = m_settings->GetAutomaticImport();
    m_automatic->setChecked(automatic);
    m_manual->setChecked(!automatic);
}

void DlgImportConfig::OnOK()
{
    if (m_settings) {
        // The manual button needs no storing of its own: it is the opposite of the automatic one.
        m_settings->SetAutomaticImport(m_automatic->isChecked());
        m_settings->SetDifferantialImport(m_differential->isChecked());
        m_settings->SetRemoveAfterImport(m_remove->isChecked());
    }
    // Must name the base class: a plain accept() would come back to this method and recurse
    // without end.
    QDialog::accept();
}

// Overridden so that whatever accepts the dialog, not just a click on the button, stores the
// settings first.
void DlgImportConfig::accept()
{
    OnOK();
}
