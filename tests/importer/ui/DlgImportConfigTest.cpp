/*
 * Tests the import settings dialog through its real controls. Each case stores three switches in a
 * settings object, opens the dialog modally, notes what it shows, clicks the controls into another
 * state and leaves by OK or Cancel; the settings are then read back. Switches is the one form in
 * which stored, shown and chosen states are compared. The second test looks at texts and tooltips
 * without showing the dialog.
 */
#include "importer/ui/DlgImportConfig.h"

#include "importer/engine/VfDCFImportConfig.h"

#include <QCheckBox>
#include <QRadioButton>

#include "DialogTestSupport.h"

namespace {

// The order of the members matters: the case table, Read and Shown all fill them by position.
struct Switches
{
    bool automatic;
    bool differential;
    bool remove;
};

void Apply(VfDCFImportConfig& settings, const Switches& s)
{
    settings.SetAutomaticImport(s.automatic);
    settings.SetDifferantialImport(s.differential);
    settings.SetRemoveAfterImport(s.remove);
}

Switches Read(const VfDCFImportConfig& settings)
{
    return {settings.GetAutomaticImport(), settings.GetDifferantialImport(), settings.GetRemoveAfterImport()};
}

// EXPECT_EQ finds this by the namespace of Switches, so the two have to stay in the same one.
bool operator==(const Switches& a, const Switches& b)
{
    return a.automatic == b.automatic && a.differential == b.differential && a.remove == b.remove;
}

// Lets a failed EXPECT_EQ and the trace of each case print the switches by name.
std::ostream& operator<<(std::ostream& out, const Switches& s)
{
    return out << "{automatic " << s.automatic << ", differential " << s.differential << ", remove " << s.remove
               << "}";
}

// Sets the controls as a user would: the radio button for the mode, the
// check boxes clicked when they differ.
void SetControls(const QWidget* dialog, const Switches& s)
{
    Click<QRadioButton>(dialog, s.automatic ? DlgImportConfig::kAutomatic : DlgImportConfig::kManual);
    for (auto [id, on] : {std::pair{DlgImportConfig::kDifferential, s.differential},
                          std::pair{DlgImportConfig::kRemove, s.remove}}) {
        auto* box = UiFindControl<QCheckBox>(dialog, id);
        ASSERT_NE(box, nullptr);
        // A click toggles the box, so one already in the wanted state must be left alone.
        if (box->isChecked() != on)
            box->click();
    }
}

Switches Shown(const QWidget* dialog)
{
    return {UiFindControl<QRadioButton>(dialog, DlgImportConfig::kAutomatic)->isChecked(),
            UiFindControl<QCheckBox>(dialog, DlgImportConfig::kDifferential)->isChecked(),
            UiFindControl<QCheckBox>(dialog, DlgImportConfig::kRemove)->isChecked()};
}

using DlgImportConfigTest = DialogTest;

} // namespace

TEST_F(DlgImportConfigTest, ShowsTheSwitchesAndStoresThemOnlyOnOk)
{
    // The third and fourth cases choose what is already set, so no check box is clicked; the last
    // repeats the first but leaves by Cancel.
    const struct
    {
        Switches before;
        Switches chosen;
        int button; // 1 OK, 2 Cancel
    } cases[] = {
        {{false, true, false}, {true, false, true}, 1},
        {{true, false, true}, {false, true, false}, 1},
        {{false, false, false}, {false, false, false}, 1},
        {{true, true, true}, {true, true, true}, 1},
        {{false, true, false}, {true, false, true}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before << " -> " << c.chosen << " button " << c.button);
        VfDCFImportConfig settings;
        Apply(settings, c.before);
        DlgImportConfig dialog;
        dialog.SetSettings(&settings);
        Switches shown{};
        // RunModal queues the second lambda before it calls the first, so the driver runs inside
        // the loop that DoModal starts. Its last click ends that loop, and the button's id is
        // expected back as the result.
        const int result = RunModal(
            &dialog, [&] { return dialog.DoModal(); }, [&] {
            // Read before SetControls changes the controls, and compared once the loop has ended.
            shown = Shown(&dialog);
            // Exactly one of the two mode buttons is on.
            EXPECT_NE(UiFindControl<QRadioButton>(&dialog, DlgImportConfig::kManual)->isChecked(), shown.automatic);
            SetControls(&dialog, c.chosen);
            Click<QPushButton>(&dialog, c.button); });
        EXPECT_EQ(shown, c.before);
        EXPECT_EQ(result, c.button);
        // From {false, true, false} to {true, false, true}, OK must leave the second set in the
        // settings and Cancel the first.
        EXPECT_EQ(Read(settings), c.button == 1 ? c.chosen : c.before);
    }
}

TEST_F(DlgImportConfigTest, ControlsCarryTheirTextsAndTooltips)
{
    DlgImportConfig dialog;
    for (int id : {DlgImportConfig::kDifferential, DlgImportConfig::kRemove, DlgImportConfig::kManual,
                   DlgImportConfig::kAutomatic}) {
        auto* button = UiFindControl<QAbstractButton>(&dialog, id);
        ASSERT_NE(button, nullptr) << id;
        EXPECT_FALSE(button->text().isEmpty()) << id;
        // A control's id is also the id of its tooltip's string, so the expected text comes from
        // the loaded language resources, not from a literal.
        EXPECT_EQ(button->toolTip().toStdString(), N(XfLoadString(static_cast<uint32_t>(id)))) << id;
    }
}
