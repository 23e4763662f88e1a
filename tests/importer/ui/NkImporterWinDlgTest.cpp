/*
 * Tests the importer's main dialog against a made-up machine: which mounted volumes it lists and
 * selects, what OK accepts, and what goes back into the settings. A typical test mounts folders,
 * commits them, then either calls OnInitDialog() and works the dialog directly or runs it through
 * RunModal() where live events matter. Controls are reached by id, with 1 as OK and 2 as Cancel.
 * Results are read from the dialog, the scripted message box and the VfDCFImportConfig given to
 * SetSettings(). Volumes are compared by root path, which the dialog reports with a trailing slash
 * that Mount() does not return.
 */
#include "importer/ui/NkImporterWinDlg.h"

#include "importer/engine/VfDCFImportConfig.h"
#include "importer/ui/UiMessageBox.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "DialogTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Adds mounts to the fixture's fake machine. AddCard() gives a volume with a USB disk behind it,
// while a direct Mount() call leaves the device numbers at 0, which is how the tests make fixed,
// network and memory volumes.
class MainDialogTest : public DialogTest
{
protected:
    // A removable card on a USB reader of its own, mounted at mnt/<name>.
    std::string AddCard(const std::string& name)
    {
        // The count only goes up, so a card mounted again under an old name gets a new disk. With
        // n = 1 the disk is sdu at 8:16 on USB port 1-2 and host7, and its partition sdu1 is 8:17.
        // The letters run out after sdz, that is after seven cards.
        const uint32_t n = m_cards++;
        const std::string disk = "sd" + std::string(1, static_cast<char>('t' + n));
        if (!m_hasSysfs.count(disk)) {
            const std::string lun = machine.AddDevice(
                "pci0000:00/usb1/1-" + std::to_string(n + 1) + "/host" + std::to_string(n + 6) + "/lun", "scsi");
            machine.AddPartition(machine.AddDisk(lun, disk, true, 8, 16 * n), disk + "1", 1, 8, 16 * n + 1);
            m_hasSysfs.insert(disk);
        }
        // The mount carries the same device numbers as the partition added above, so the two agree
        // on which disk the card is.
        return Mount(name, "vfat", "/dev/" + disk + "1", 8, 16 * n + 1);
    }

    // Only adds the mount: the caller still has to call machine.Commit() before it expects the
    // dialog to show it.
    std::string Mount(const std::string& name, const std::string& type, const std::string& source,
                      uint32_t major = 0, uint32_t minor = 0)
    {
        const std::string point = machine.MakeFolder("mnt/" + name);
        machine.AddMount(point, type, source, "rw", major, minor);
        return point;
    }

    // Such a folder is what brings a fixed or network volume into the list; a card is listed
    // without one.
    static void AddDcfRoot(const std::string& volume) { fs::create_directories(volume + "/DCIM/100ABCDE"); }

    // Keeps the dialog's own order, so a comparison with the result checks the order as well as
    // the content.
    static std::vector<std::string> Volumes(const NkImporterWinDlg& dialog)
    {
        std::vector<std::string> roots;
        for (const auto& volume : dialog.GetVolumes())
            roots.push_back(N(volume->GetPath()));
        return roots;
    }

    static QComboBox* VolumeList(const NkImporterWinDlg& dialog)
    {
        return UiFindControl<QComboBox>(&dialog, NkImporterWinDlg::kVolumeList);
    }

    // The index in the combo box is also the index into GetVolumes(). Without a volume the box
    // still holds one message line, so an index of 0 fails the size check here and gives "(none)"
    // instead of a read past the end.
    static std::string Selected(const NkImporterWinDlg& dialog)
    {
        const int index = VolumeList(dialog)->currentIndex();
        if (index < 0 || index >= static_cast<int>(dialog.GetVolumes().size()))
            return "(none)";
        return N(dialog.GetVolumes()[static_cast<size_t>(index)]->GetPath());
    }

    static bool OkEnabled(const NkImporterWinDlg& dialog) { return UiFindControl(&dialog, 1)->isEnabled(); }

    uint32_t m_cards = 0;
    std::set<std::string> m_hasSysfs;
};

} // namespace

TEST_F(MainDialogTest, ListsLocalCardsAndVolumesWithADcfRootAndSelectsByVolumeRoot)
{
    const std::string plain = Mount("a-fixed", "ext4", "/dev/lmr-test-sdx2");
    const std::string fixedDcf = Mount("b-fixed-dcf", "ext4", "/dev/lmr-test-sdx3");
    AddDcfRoot(fixedDcf);
    const std::string card = AddCard("c-card");
    const std::string networkDcf = Mount("d-net-dcf", "nfs4", "server:/dcf");
    AddDcfRoot(networkDcf);
    Mount("e-net", "nfs4", "server:/plain");
    Mount("f-ram", "tmpfs", "tmpfs");
    machine.Commit();

    // Three of the six mounts. The plain disk, the plain network share and the tmpfs have no DCF
    // root and must be missing; the card has none either, but is listed as a card.
    const std::vector<std::string> listed = {fixedDcf + "/", card + "/", networkDcf + "/"};
    // The card is item 1, so the empty path and the path on an unlisted volume lead to different
    // items and the two fallbacks can be told apart.
    const struct
    {
        std::string preferred;
        std::string selected;
    } cases[] = {
        {"", card + "/"},                                  // the first removable volume, not item 0
        {networkDcf + "/DCIM/100ABCDE", networkDcf + "/"}, // the volume that holds the path
        {fixedDcf, fixedDcf + "/"},
        {card + "/", card + "/"},
        {plain + "/photos", fixedDcf + "/"}, // a volume not listed: item 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("preferred " + c.preferred);
        NkImporterWinDlg dialog;
        // Set before OnInitDialog(), because the first selection has been made when that call
        // returns.
        dialog.SetPreferredVolume(W(c.preferred));
        dialog.OnInitDialog();
        EXPECT_EQ(Volumes(dialog), listed);
        EXPECT_EQ(VolumeList(dialog)->count(), 3);
        EXPECT_EQ(Selected(dialog), c.selected);
        EXPECT_TRUE(OkEnabled(dialog));
        dialog.reject();
    }
}

TEST_F(MainDialogTest, WithoutAVolumeTheListSaysSoAndImportIsOff)
{
    Mount("a-fixed", "ext4", "/dev/lmr-test-sdx2");
    machine.Commit();
    UiScopedMessageBox box;
    NkImporterWinDlg dialog;
    dialog.OnInitDialog();
    EXPECT_TRUE(dialog.GetVolumes().empty());
    // The message line is a real item of the box, so the count is 1 although GetVolumes() is
    // empty.
    ASSERT_EQ(VolumeList(dialog)->count(), 1);
    EXPECT_EQ(VolumeList(dialog)->itemText(0).toStdString(), N(XfLoadString(XF_IDS_VOLUME_NOT_READY)));
    EXPECT_FALSE(OkEnabled(dialog));
    // Called directly, since a click on the disabled button would do nothing: OnOK() itself has to
    // refuse without a volume, and to do so without a message.
    dialog.OnOK();
    EXPECT_TRUE(box.Messages().empty());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    dialog.reject();
}

TEST_F(MainDialogTest, TheListFollowsCardsAsTheyComeAndGoAndKeepsTheSelectedVolume)
{
    const std::string b = AddCard("b-card");
    const std::string c = AddCard("c-card");
    machine.Commit();

    NkImporterWinDlg dialog;
    dialog.SetPreferredVolume(W(c + "/DCIM"));
    // The predicate refers to the dialog, so each poll sees the current list, and holds its own
    // copy of the expected roots.
    auto volumesAre = [&](const std::vector<std::string>& expected) {
        return [&dialog, expected] { return Volumes(dialog) == expected; };
    };
    // DoModal() keeps the dialog open while the second function works on it; the click on Cancel
    // at its end closes the dialog and makes the result 2.
    const int result = RunModal(
        &dialog, [&] { return dialog.DoModal(); }, [&] {
        EXPECT_EQ(Selected(dialog), c + "/");
        // The user picks b; a card that sorts before it arrives.
        VolumeList(dialog)->setCurrentIndex(0);
        const std::string a = AddCard("a-card");
        machine.Commit();
        // The change reaches the dialog through the event loop, so the test waits for the new list
        // before it looks at the selection. Here b moves from item 0 to item 1 and must stay
        // selected.
        ASSERT_TRUE(ProcessEventsUntil(volumesAre({a + "/", b + "/", c + "/"})));
        EXPECT_EQ(Selected(dialog), b + "/") << "kept by its root, not by its place";

        // The selected card goes: the first item.
        machine.RemoveMount(b);
        machine.Commit();
        // The path preferred at the start names c, yet a is expected: when the selected volume
        // goes while others remain, the choice falls to item 0 and not back to the preferred path.
        ASSERT_TRUE(ProcessEventsUntil(volumesAre({a + "/", c + "/"})));
        EXPECT_EQ(Selected(dialog), a + "/");
        EXPECT_TRUE(OkEnabled(dialog));

        // Every card goes.
        machine.RemoveMount(a);
        machine.RemoveMount(c);
        machine.Commit();
        ASSERT_TRUE(ProcessEventsUntil(volumesAre({})));
        EXPECT_FALSE(OkEnabled(dialog));
        EXPECT_EQ(VolumeList(dialog)->currentText().toStdString(), N(XfLoadString(XF_IDS_VOLUME_NOT_READY)));

        // Cards come back after an empty list: the command line's volume.
        AddCard("a-card");
        // The same names give the same mount points, so a and c still hold the right roots
        // although the disks behind them are new.
        AddCard("c-card");
        machine.Commit();
        // Item 0 and the first removable volume are both a this time, so c can only come from the
        // path given to SetPreferredVolume().
        ASSERT_TRUE(ProcessEventsUntil(volumesAre({a + "/", c + "/"})));
        EXPECT_EQ(Selected(dialog), c + "/");
        EXPECT_TRUE(OkEnabled(dialog));
        Click<QPushButton>(&dialog, 2); });
    EXPECT_EQ(result, 2);
}

TEST_F(MainDialogTest, OkChecksTheFolderChoiceAndAsksWhereTheTableSays)
{
    const std::string card = AddCard("card");
    machine.Commit();
    const std::string dest = machine.MakeFolder("dest");
    machine.MakeFolder("dest/old");
    const std::string plainFile = dest + "/file.txt";
    FakeVolumes::WriteFile(plainFile, "x");
    const std::string lengthRoot = dest;
    // The total counts the root, one separator and the name: with a root of 40 characters, 246
    // gives a name of 205 and 247 one of 206. The root may have at most total - 1 characters, or
    // the unsigned subtraction wraps.
    const auto nameOfLength = [&](int total) {
        return std::string(static_cast<size_t>(total) - lengthRoot.size() - 1, 'n');
    };
    // With a root of up to 115 characters the whole path stays within 246 characters, but the name
    // is over the 255 bytes that common Linux file systems allow. The length check therefore
    // passes, and the expected message is the one for an invalid name, not the one for a long
    // path.
    std::string tooLongForTheFileSystem;
    for (int i = 0; i < 130; ++i)
        tooLongForTheFileSystem += "\xC3\xA9"; // 130 characters, 260 bytes

    enum Mode { kNew,
                kExisting };
    const struct
    {
        const char* name;
        Mode mode;
        // Used by the kNew cases only; a kExisting case leaves the edit box as it is.
        std::string typed;
        std::string root;
        // The scripted answer to XF_IDS_FOLDER_EXISTS, left empty where that question is not
        // expected.
        std::optional<int> answer149;
        // Compared exactly and in order, so an extra message fails the case too; an empty list
        // means that nothing is said.
        std::vector<uint32_t> messages;
        std::string accepted; // the folder name stored; "" when the dialog stays
        // True demands that the whole name is selected after the rejection. False checks nothing;
        // it does not demand an unselected name.
        bool nameSelected;    // the rejection hands the name back to the user
    } cases[] = {
        {"empty", kNew, "", dest, {}, {XF_IDS_FOLDER_NAME_INVALID}, "", false},
        {"blanks only", kNew, "   ", dest, {}, {XF_IDS_FOLDER_NAME_INVALID}, "", false},
        {"a colon", kNew, "a:b", dest, {}, {XF_IDS_FOLDER_NAME_BAD_CHARACTERS}, "", false},
        {"a comma", kNew, "a,b", dest, {}, {XF_IDS_FOLDER_NAME_BAD_CHARACTERS}, "", false},
        {"a slash", kNew, "a/b", dest, {}, {XF_IDS_FOLDER_NAME_BAD_CHARACTERS}, "", false},
        {"a dot", kNew, ".", dest, {}, {XF_IDS_FOLDER_NAME_INVALID}, "", true},
        {"ends with two dots", kNew, "x..", dest, {}, {XF_IDS_FOLDER_NAME_INVALID}, "", true},
        {"a dot inside", kNew, "a.b", dest, {}, {}, "a.b", false},
        {"leading blanks dropped", kNew, "  trip", dest, {}, {}, "trip", false},
        {"246 characters", kNew, nameOfLength(246), dest, {}, {}, nameOfLength(246), false},
        {"247 characters", kNew, nameOfLength(247), dest, {}, {XF_IDS_PATH_TOO_LONG}, "", true},
        {"exists, No", kNew, "old", dest, UI_IDNO, {XF_IDS_FOLDER_EXISTS}, "", true},
        {"exists, Yes", kNew, "old", dest, UI_IDYES, {XF_IDS_FOLDER_EXISTS}, "old", false},
        {"an existing folder", kExisting, "", dest, {}, {}, "old", false},
        {"a root not made yet", kNew, "trip", dest + "/missing/deeper", {}, {}, "trip", false},
        {"a root that is a file", kNew, "trip", plainFile, {}, {XF_IDS_DESTINATION_UNUSABLE}, "", true},
        {"a name the file system refuses", kNew, tooLongForTheFileSystem, dest, {}, {XF_IDS_FOLDER_NAME_INVALID}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UiScopedMessageBox box;
        if (c.answer149)
            box.Box().SetAnswer(XF_IDS_FOLDER_EXISTS, *c.answer149);
        VfDCFImportConfig settings;
        settings.SetDestDir(W(c.root));
        // In the kExisting case this name stays in the edit box, so a stored "old" shows that the
        // radio button decides and not the text.
        settings.SetSubfolderName(L"2026-12-18");
        NkImporterWinDlg dialog;
        dialog.SetSettings(&settings);
        // Shown before the click, so that isVisible() can later tell a dialog closed by OK from
        // one that stayed open.
        dialog.show();
        dialog.OnInitDialog();
        ASSERT_EQ(Selected(dialog), card + "/");
        auto* edit = UiFindControl<QLineEdit>(&dialog, NkImporterWinDlg::kFolderName);
        EXPECT_EQ(edit->text().toStdString(), "2026-12-18");
        if (c.mode == kExisting)
            Click<QRadioButton>(&dialog, NkImporterWinDlg::kExistingFolder);
        else
            edit->setText(QString::fromStdString(c.typed));
        Click<QPushButton>(&dialog, 1);

        EXPECT_EQ(box.Box().MessageIds(), c.messages);
        const bool accepted = !c.accepted.empty();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, accepted);
        EXPECT_EQ(dialog.isVisible(), !accepted);
        if (accepted) {
            EXPECT_EQ(N(dialog.GetSelectedVolumePath()), card + "/");
            EXPECT_EQ(N(dialog.GetFolderName()), c.accepted);
            // An accepted OK also fills the settings object: the source folder is the selected
            // volume, and the subfolder is the name without its leading blanks.
            ASSERT_TRUE(settings.GetSourceFolder());
            EXPECT_EQ(N(settings.GetSourceFolder()->GetPath()), card + "/");
            EXPECT_EQ(N(settings.GetSubfolderName()), c.accepted);
        } else if (c.nameSelected) {
            EXPECT_EQ(edit->selectedText(), edit->text());
        }
        // Only folders that were there before are there after.
        if (accepted) {
            // OK only settles the name: "trip" must not be on the disk yet, while "old" was there
            // from the start.
            EXPECT_EQ(fs::exists(dest + "/" + c.accepted), c.accepted == "old") << c.accepted;
        }
        // A missing root is accepted as a destination, but accepting it must not create it.
        EXPECT_FALSE(fs::exists(dest + "/missing"));
        dialog.reject();
    }
}

TEST_F(MainDialogTest, MessagesNameTheCharactersTheFolderAndTheRoot)
{
    AddCard("card");
    machine.Commit();
    const std::string dest = machine.MakeFolder("dest");
    machine.MakeFolder("dest/old");
    const std::string file = dest + "/file.txt";
    FakeVolumes::WriteFile(file, "x");
    // Each case gives exactly one message, which has to contain the list of refused characters,
    // the full path of the existing folder, or the unusable root.
    const struct
    {
        std::string root;
        std::string typed;
        std::string shown; // a part of the message
    } cases[] = {
        {dest, "a;b", "\\/:,;*?\"<>|"},
        {dest, "old", dest + "/old"},
        {file, "trip", file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        UiScopedMessageBox box;
        // Only the "old" case asks this question; No keeps the dialog open, as in the other two
        // cases.
        box.Box().SetAnswer(XF_IDS_FOLDER_EXISTS, UI_IDNO);
        VfDCFImportConfig settings;
        settings.SetDestDir(W(c.root));
        NkImporterWinDlg dialog;
        dialog.SetSettings(&settings);
        dialog.OnInitDialog();
        UiFindControl<QLineEdit>(&dialog, NkImporterWinDlg::kFolderName)->setText(QString::fromStdString(c.typed));
        dialog.OnOK();
        // Stops the test here on a wrong count, because the next line reads the first message.
        ASSERT_EQ(box.Messages().size(), 1u);
        EXPECT_NE(box.Messages()[0].text.find(c.shown), std::string::npos) << box.Messages()[0].text;
        dialog.reject();
    }
}

TEST_F(MainDialogTest, OtherFilesAreLeftOutOnlyWhenTheVolumeFinallyAcceptedIsNotALocalCard)
{
    const std::string fixedDcf = Mount("a-fixed-dcf", "ext4", "/dev/lmr-test-sdx3");
    AddDcfRoot(fixedDcf);
    const std::string card = AddCard("b-card");
    machine.Commit();
    const std::string dest = machine.MakeFolder("dest");

    const struct
    {
        const char* name;
        // The fixed volume is index 0 and the card index 1, following the order of their mount
        // names.
        int firstTry; // volume index of a rejected OK, -1 for none
        int accepted; // volume index accepted
        bool otherFiles;
    } cases[] = {
        {"a card", -1, 1, true},
        {"a fixed volume", -1, 0, false},
        {"a fixed volume tried first, then a card", 0, 1, true},
        {"a card tried first, then a fixed volume", 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UiScopedMessageBox box;
        VfDCFImportConfig settings;
        settings.SetDestDir(W(dest));
        // Switched on for each case, so a false value at the end means that accepting the volume
        // turned it off.
        settings.SetImportNonDCFFiles(true);
        NkImporterWinDlg dialog;
        dialog.SetSettings(&settings);
        dialog.OnInitDialog();
        auto* edit = UiFindControl<QLineEdit>(&dialog, NkImporterWinDlg::kFolderName);
        // The name ".." makes the first OK fail with a volume already picked. In the third case
        // index 0 is refused and index 1 accepted: had the refused try cleared the option, it
        // would still be off for the card.
        if (c.firstTry >= 0) {
            VolumeList(dialog)->setCurrentIndex(c.firstTry);
            edit->setText(QStringLiteral(".."));
            dialog.OnOK();
            ASSERT_NE(dialog.result(), QDialog::Accepted);
        }
        VolumeList(dialog)->setCurrentIndex(c.accepted);
        edit->setText(QStringLiteral("trip"));
        dialog.OnOK();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(settings.GetImportNonDCFFiles(), c.otherFiles);
        EXPECT_EQ(N(settings.GetSourceFolder()->GetPath()), Volumes(dialog)[static_cast<size_t>(c.accepted)]);
    }
}

TEST_F(MainDialogTest, ExistingFoldersListTheRootsFoldersWithTheNewestSelected)
{
    AddCard("card");
    machine.Commit();
    const std::string dest = machine.MakeFolder("dest");
    // Taken from the file system's own clock, since last_write_time() works with that clock's time
    // points.
    const auto now = fs::file_time_type::clock::now();
    const struct
    {
        const char* name;
        int ageMinutes;
    } folders[] = {{"2026-01-01", 300}, {"2026-03-01", 100}, {"2026-02-01", 200}};
    // The newest folder, 100 minutes old, is made second of the three, so a dialog that took the
    // folder made last would select 2026-02-01 and fail.
    for (const auto& f : folders) {
        machine.MakeFolder(std::string("dest/") + f.name);
        fs::last_write_time(dest + "/" + f.name, now - std::chrono::minutes(f.ageMinutes));
    }
    // A plain file beside the folders must not turn up among the items.
    FakeVolumes::WriteFile(dest + "/notes.txt", "not a folder");
    const std::string empty = machine.MakeFolder("empty");

    {
        VfDCFImportConfig settings;
        settings.SetDestDir(W(dest));
        NkImporterWinDlg dialog;
        dialog.SetSettings(&settings);
        dialog.OnInitDialog();
        auto* existing = UiFindControl<QComboBox>(&dialog, NkImporterWinDlg::kExistingFolders);
        std::vector<std::string> items;
        for (int i = 0; i < existing->count(); ++i)
            items.push_back(existing->itemText(i).toStdString());
        std::sort(items.begin(), items.end()); // the file system's order
        EXPECT_EQ(items, (std::vector<std::string>{"2026-01-01", "2026-02-01", "2026-03-01"}));
        EXPECT_EQ(existing->currentText().toStdString(), "2026-03-01");
        EXPECT_TRUE(UiFindControl(&dialog, NkImporterWinDlg::kExistingFolder)->isEnabled());
        // The new folder is the choice at start; the other control follows
        // the choice.
        EXPECT_FALSE(existing->isEnabled());
        Click<QRadioButton>(&dialog, NkImporterWinDlg::kExistingFolder);
        EXPECT_TRUE(existing->isEnabled());
        EXPECT_FALSE(UiFindControl(&dialog, NkImporterWinDlg::kFolderName)->isEnabled());
        EXPECT_EQ(UiFindControl<QLabel>(&dialog, NkImporterWinDlg::kDestination)->toolTip().toStdString(), dest);
        dialog.reject();
    }
    {
        VfDCFImportConfig settings;
        settings.SetDestDir(W(empty));
        NkImporterWinDlg dialog;
        dialog.SetSettings(&settings);
        dialog.OnInitDialog();
        // With no folder under the root there is nothing to pick, so this choice is disabled and
        // the new folder stays selected with its edit box usable.
        auto* existingChoice = UiFindControl<QRadioButton>(&dialog, NkImporterWinDlg::kExistingFolder);
        EXPECT_FALSE(existingChoice->isEnabled());
        EXPECT_FALSE(existingChoice->isChecked());
        EXPECT_TRUE(UiFindControl<QRadioButton>(&dialog, NkImporterWinDlg::kNewFolder)->isChecked());
        EXPECT_TRUE(UiFindControl(&dialog, NkImporterWinDlg::kFolderName)->isEnabled());
        dialog.reject();
    }
}

TEST_F(MainDialogTest, EnterDoesNotStartTheImport)
{
    AddCard("card");
    machine.Commit();
    const std::string dest = machine.MakeFolder("dest");
    VfDCFImportConfig settings;
    settings.SetDestDir(W(dest));
    // With a valid name, a usable root and a card selected, OK would succeed. An Enter key that
    // triggered it would therefore close the dialog and be noticed below.
    settings.SetSubfolderName(L"trip");
    NkImporterWinDlg dialog;
    dialog.SetSettings(&settings);
    UiScopedMessageBox box;
    const int result = RunModal(
        &dialog, [&] { return dialog.DoModal(); }, [&] {
        // Both keys go to the edit box, the OK button and the dialog itself, because Qt passes a
        // key that a widget ignores on to its parent, and any of the three could start the import.
        for (QWidget* target : {UiFindControl(&dialog, NkImporterWinDlg::kFolderName), UiFindControl(&dialog, 1),
                 static_cast<QWidget*>(&dialog)}) {
            for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(target, &press);
                QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
                QApplication::sendEvent(target, &release);
                // Lets anything queued by the key run before the dialog's visibility is checked.
                QApplication::processEvents();
                EXPECT_TRUE(dialog.isVisible());
            }
        }
        Click<QPushButton>(&dialog, 2); });
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(box.Messages().empty());
    // An accepted OK sets the source folder, so an empty one confirms that the import was not
    // started.
    EXPECT_FALSE(settings.GetSourceFolder());
}

TEST_F(MainDialogTest, SettingsChangedInTheSettingsDialogAreSavedAtOnce)
{
    AddCard("card");
    machine.Commit();
    const std::string dest = machine.MakeFolder("dest");
    VfDCFImportConfig settings;
    // Without stored settings the load fails and the defaults apply.
    XpIgnoreResult(settings.Load());
    settings.SetDestDir(W(dest));
    // The value has to start as false, or the true read back at the end would prove nothing.
    ASSERT_FALSE(settings.GetAutomaticImport());
    NkImporterWinDlg dialog;
    dialog.SetSettings(&settings);
    const int result = RunModal(
        &dialog, [&] { return dialog.DoModal(); }, [&] {
        // The click on kSettings opens a modal dialog and does not return until that closes, so
        // the steps for it are queued beforehand and run inside its event loop.
        QTimer::singleShot(0, [] {
            QWidget* settingsDialog = QApplication::activeModalWidget();
            ASSERT_NE(settingsDialog, nullptr);
            // Choosing control 1018 is what makes GetAutomaticImport() return true after the
            // reload.
            Click<QRadioButton>(settingsDialog, 1018);
            Click<QPushButton>(settingsDialog, 1);
        });
        Click<QPushButton>(&dialog, NkImporterWinDlg::kSettings);
        // The main dialog is cancelled, so the change can't depend on its OK being pressed.
        Click<QPushButton>(&dialog, 2); });
    EXPECT_EQ(result, 2);
    // A fresh object has to load the value from storage; the one shared with the dialog would show
    // the change even if nothing had been saved.
    VfDCFImportConfig reloaded;
    EXPECT_EQ(XP_OK, reloaded.Load());
    EXPECT_TRUE(reloaded.GetAutomaticImport());
}

TEST_F(MainDialogTest, TheAboutBoxShowsTheFirstLineOfTheVersionFile)
{
    const std::string folder = machine.MakeFolder("program");
    fs::create_directories(folder + "/lang");
    fs::copy_file(LUMAROO_SUITE_DIR "/Importer/lang/en.txt", folder + "/lang/en.txt");
    // The first line ends in a carriage return and a line feed, and neither they nor the second
    // line may appear in the About text.
    FakeVolumes::WriteFile(folder + "/version.txt", "7.6.5 (test)\r\nsecond line\n");
    // The program directory has to point here before the resources are reloaded, so that the
    // language file and version file of this folder are the ones used.
    ScopedProgramDirectory here(folder);
    XfLanguageResources::ReloadApplicationForTests();

    NkImporterWinDlg dialog;
    const auto actions = dialog.actions();
    // Checked with ASSERT because the lines after it read the first action.
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->objectName().toStdString(), "about");
    EXPECT_EQ(actions[0]->text().toStdString(), N(XfLoadString(XF_IDS_ABOUT_ENTRY)));

    CAboutDlg about;
    auto* text = UiFindControl<QLabel>(&about, 103);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "Lumaroo Importer, version 7.6.5 (test)");
}
