// Pictures of the dialogs as a user sees them, for a person to look at:
// each dialog is shown with sample content and saved as a PNG into
// LUMAROO_SCREENSHOT_DIR (run under a display server, e.g. xvfb-run with
// QT_QPA_PLATFORM=xcb, to see them as drawn on a screen), else into a
// temporary folder.

#include "importer/engine/VfDCFImportConfig.h"
#include "importer/ui/DlgImportConfig.h"
#include "importer/ui/DlgImportDest.h"
#include "importer/ui/NkImporterWinDlg.h"

#include <QComboBox>
#include <QPixmap>
#include <QScreen>

#include <filesystem>

#include "DialogTestSupport.h"
#include "importer/support/ScreenshotFolder.h"

namespace fs = std::filesystem;

namespace {

// Shows the dialog without a modal loop, gives it time to lay out and paint, then has the widget
// draw itself into <folder>/<name>.png. The dialog is left open, so a caller can go on with it.
void Save(QWidget& dialog, const std::string& folder, const char* name)
{
    dialog.show();
    QApplication::processEvents();
    // The condition never holds, so this handles events for about one second; the false it returns
    // means nothing here.
    ProcessEventsUntil([] { return false; }, 1);
    const std::string path = folder + "/" + name + ".png";
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(path))) << path;
}

} // namespace

TEST_F(DialogTest, Screenshots)
{
    const ScreenshotFolder shots;
    // The path is empty when no temporary folder could be made; the pictures would then be aimed
    // at the root, as "/main.png".
    ASSERT_FALSE(shots.Path().empty());
    const std::string& folder = shots.Path();

    const std::string lun = machine.AddDevice("pci0000:00/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "scsi");
    machine.AddPartition(machine.AddDisk(lun, "sdz", true, 8, 0), "sdz1", 1, 8, 1);
    const std::string card = machine.MakeFolder("media/u/TEST_CAMERA");
    // The source /dev/sdz1 and the numbers 8, 1 repeat those of the partition added above; change
    // them together.
    machine.AddMount(card, "vfat", "/dev/sdz1", "rw,lumaroo.label=TEST_CAMERA", 8, 1);
    machine.Commit();
    const std::string dest = user.Pictures() + "/Imported photos from the summer trip to the lakes and mountains";
    for (const char* name : {"2026-07-14", "2026-08-02", "2026-12-18 Christmas market"})
        fs::create_directories(dest + "/" + name);

    VfDCFImportConfig settings;
    settings.SetDestDir(W(dest));
    // This is only the start of the existing folder "2026-12-18 Christmas market"; no folder has
    // exactly this name.
    settings.SetSubfolderName(L"2026-12-18");
    {
        NkImporterWinDlg dialog;
        dialog.SetSettings(&settings);
        // Called by hand, as the dialog is shown here without DoModal.
        dialog.OnInitDialog();
        Save(dialog, folder, "main");
    }
    {
        // The mount has to go before the next dialog is made, so that it is set up on a machine
        // without the volume. The disk and its partition stay.
        machine.RemoveMount(card);
        machine.Commit();
        NkImporterWinDlg dialog;
        dialog.SetSettings(&settings);
        dialog.OnInitDialog();
        Save(dialog, folder, "main-no-volume");
    }
    {
        DlgImportConfig dialog;
        dialog.SetSettings(&settings);
        dialog.OnInitDialog();
        Save(dialog, folder, "settings");
    }
    {
        DlgImportDest dialog;
        dialog.SetSettings(&settings);
        dialog.OnInitDialog();
        Save(dialog, folder, "destination");
        // The open list is a popup window of its own, which a grab of the dialog would miss, so
        // the whole primary screen is saved instead.
        UiFindControl<QComboBox>(&dialog, DlgImportDest::kFolderList)->showPopup();
        ProcessEventsUntil([] { return false; }, 1);
        const std::string path = folder + "/destination-list.png";
        EXPECT_TRUE(QApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path)));
    }
    {
        CAboutDlg dialog;
        Save(dialog, folder, "about");
    }
}
