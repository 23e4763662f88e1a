/*
 * Checks the import destination dialog from outside: registry text and a settings object go in,
 * and the folder list, modal result, message ids and stored destination come out. The fixture
 * writes the registered folders as a user hive and reads the list back both from GetFolders and
 * from the combo box. Tests that run the dialog modally give RunModal one callable that opens it
 * and one that acts on it while it is open. In those runs 1 is the accepting result and 2 the
 * cancelling one, which leaves the stored destination as it was.
 */
#include "importer/ui/DlgImportDest.h"

#include "importer/engine/VfDCFImportConfig.h"
#include "importer/ui/UiMessageBox.h"
#include "importer/ui/VfDlgSelectFolder.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QToolTip>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "DialogTestSupport.h"

namespace fs = std::filesystem;

namespace {

class DlgImportDestTest : public DialogTest
{
protected:
    // The browser's registered folders as the user hive stores them.
    void RegisterFolders(const std::vector<std::string>& folders)
    {
        // Truncating replaces the whole hive, so a case in a loop never sees the folders of the
        // case before it, and any other value in the hive is lost as well.
        std::ofstream out(registry.UserHivePath(), std::ios::trunc);
        out << "Windows Registry Editor Version 5.00\n\n";
        out << "[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo\\Browser\\1.0\\RegisteredFolders]\n";
        char count[16];
        // The .reg text form of a dword is eight hexadecimal digits: five folders give 00000005,
        // ten give 0000000a.
        std::snprintf(count, sizeof count, "%08zx", folders.size());
        out << "\"FolderCount\"=dword:" << count << "\n";
        // Values are numbered from Folder0 to one below FolderCount. Paths go in unescaped, so a
        // folder passed here must hold no quote or backslash.
        for (size_t i = 0; i < folders.size(); ++i)
            out << "\"Folder" << i << "\"=\"" << folders[i] << "\"\n";
    }

    std::string Folder(const std::string& relative) { return machine.MakeFolder(relative); }

    // A network volume mounted over a folder of the test's own.
    std::string NetworkFolder()
    {
        const std::string share = Folder("net/share");
        // The directory itself is an ordinary local one; the nfs4 mount entry over it is what
        // makes it a network volume.
        machine.AddMount(share, "nfs4", "server:/photos");
        machine.Commit();
        return share;
    }

    static std::vector<std::string> Listed(const DlgImportDest& dialog)
    {
        std::vector<std::string> folders;
        for (const XpString& folder : dialog.GetFolders())
            folders.push_back(N(folder));
        return folders;
    }

    // Reads the texts the user sees. Unlike Listed, this includes the chooser entry, so it is one
    // longer than the dialog's own folder list.
    static std::vector<std::string> Items(const DlgImportDest& dialog)
    {
        std::vector<std::string> items;
        auto* list = UiFindControl<QComboBox>(&dialog, DlgImportDest::kFolderList);
        for (int i = 0; i < list->count(); ++i)
            items.push_back(list->itemText(i).toStdString());
        return items;
    }

    static QComboBox* List(const DlgImportDest& dialog)
    {
        return UiFindControl<QComboBox>(&dialog, DlgImportDest::kFolderList);
    }

    // Chooses list item `index` as a user does.
    static void Choose(DlgImportDest& dialog, int index)
    {
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand. The index is set first, as in a real choice, so that a slot
        // reading currentIndex finds the new item.
        List(dialog)->setCurrentIndex(index);
        emit List(dialog)->activated(index);
    }

    static std::string ChooserItem() { return N(XfLoadString(XF_IDS_CHOOSE_OTHER_FOLDER)); }
};

} // namespace

TEST_F(DlgImportDestTest, ListsTheRootTheBrowsersUsableFoldersElseTheDefaultThenTheChooser)
{
    const std::string root = Folder("photos/root");
    const std::string watched = Folder("photos/watched");
    // Differs from root only in the case of one letter, which needs a case-sensitive file system
    // to be a second folder.
    const std::string otherCase = Folder("photos/Root");
    const std::string shots = user.Documents() + "/Shots";
    fs::create_directories(shots);
    const std::string network = NetworkFolder();
    // Never created, so it stands for a registered folder that has since disappeared.
    const std::string gone = machine.Dir() + "/photos/gone";
    const std::string pictures = user.Pictures();

    const struct
    {
        const char* name;
        std::string root;
        std::vector<std::string> registered;
        std::vector<std::string> listed;
    } cases[] = {
        {"nothing set: the default destination", "", {}, {pictures}},
        {"the root alone", root, {}, {root}},
        {"the root once; another case is another folder; aliases resolved; gone and network folders left out",
         root,
         {root, watched, gone, otherCase, "<MYDOCUMENTS>/Shots", network},
         {root, watched, otherCase, shots}},
        {"registered folders without a root: no default", "", {watched}, {watched}},
        {"nothing usable registered: the default", "", {gone, network}, {pictures}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterFolders(c.registered);
        VfDCFImportConfig settings;
        settings.SetDestDir(W(c.root));
        DlgImportDest dialog;
        dialog.SetSettings(&settings);
        dialog.OnInitDialog();
        EXPECT_EQ(Listed(dialog), c.listed);
        std::vector<std::string> items = c.listed;
        items.push_back(ChooserItem());
        // The chooser entry comes last: with root, watched, otherCase and shots listed at 0 to 3,
        // it is item 4.
        EXPECT_EQ(Items(dialog), items);
        EXPECT_EQ(List(dialog)->currentIndex(), 0);
        // The template's spare control gives its room back.
        EXPECT_TRUE(UiFindControl(&dialog, DlgImportDest::kSpacer)->isHidden());
        // In the cases without a root the list already shows another folder as current, yet the
        // setting must still be empty.
        EXPECT_EQ(settings.GetDestDir(), W(c.root)) << "nothing changes before OK";
    }
}

TEST_F(DlgImportDestTest, TheChooserItemOpensTheChooserAndAnAcceptedFolderEndsTheDialog)
{
    const std::string root = Folder("photos/root");
    const std::string watched = Folder("photos/watched");
    const std::string fresh = Folder("photos/fresh");
    RegisterFolders({watched});

    const struct
    {
        const char* name;
        int chooserAnswer;
        std::string chosen;
        // Set only where the new-folder question is expected; the other cases expect no message at
        // all.
        std::optional<int> answer304;
        int result;
        std::string destination;
        std::vector<std::string> listed;
        std::vector<uint32_t> messages;
    } cases[] = {
        {"chooser cancelled: the previous item again", 2, "", {}, 2, root, {root, watched}, {}},
        {"a listed folder: chosen at once", 1, watched, {}, 1, watched, {root, watched}, {}},
        {"a new folder, confirmed: inserted before the chooser", 1, fresh, 1, 1, fresh, {root, watched, fresh}, {XF_IDS_USE_NEW_FOLDER}},
        {"a new folder, not confirmed: nothing changes", 1, fresh, 2, 2, root, {root, watched}, {XF_IDS_USE_NEW_FOLDER}},
        {"another case of a listed folder is a new folder", 1, machine.Dir() + "/photos/ROOT", 2, 2, root, {root, watched}, {XF_IDS_USE_NEW_FOLDER}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UiScopedMessageBox box;
        if (c.answer304)
            box.Box().SetAnswer(XF_IDS_USE_NEW_FOLDER, *c.answer304);
        VfDCFImportConfig settings;
        settings.SetDestDir(W(root));
        DlgImportDest dialog;
        dialog.SetSettings(&settings);
        std::vector<std::string> initials;
        // Stands in for the folder browser: it records the folder it was told to start at, hands
        // back the case's folder and returns the case's answer, 1 for accepted or 2 for cancelled.
        dialog.SetFolderChooser([&](QWidget* owner, const XpString& initial, XpString* chosen) {
            EXPECT_EQ(owner, &dialog);
            initials.push_back(N(initial));
            *chosen = W(c.chosen);
            return c.chooserAnswer;
        });
        int selectedAfter = -1;
        const int result = RunModal(
            &dialog, [&] { return dialog.DoModal(); }, [&] {
            // The list starts as root, watched and the chooser entry. Item 1 is taken first so
            // that the selection to return to differs from the initial item 0.
            Choose(dialog, 1);
            Choose(dialog, List(dialog)->count() - 1);
            selectedAfter = List(dialog)->currentIndex();
            // An accepted folder has already closed the dialog. After a cancelled chooser or a
            // declined question it is still open, and without this click the modal loop would not
            // end.
            if (dialog.isVisible())
                Click<QPushButton>(&dialog, 2); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(N(settings.GetDestDir()), c.destination);
        EXPECT_EQ(Listed(dialog), c.listed);
        EXPECT_EQ(box.Box().MessageIds(), c.messages);
        // The chooser starts at the item chosen last.
        EXPECT_EQ(initials, std::vector<std::string>{watched});
        // The chooser item never stays selected.
        EXPECT_LT(selectedAfter, static_cast<int>(c.listed.size()));
        // A dialog that stayed open must be back on watched, item 1, and not on the root at 0.
        if (c.result == 2) {
            EXPECT_EQ(selectedAfter, 1);
        }
    }
}

TEST_F(DlgImportDestTest, AFolderOf230CharactersOrMoreIsRefused)
{
    const std::string base = machine.Dir() + "/";
    for (const auto& [length, accepted] : {std::pair{229, true}, std::pair{230, false}}) {
        SCOPED_TRACE(length);
        // Keeps the unsigned subtraction below from wrapping and leaves at least 30 characters for
        // the folder's name.
        ASSERT_LT(base.size(), 200u);
        // The length counts the whole path: with a base of 60 characters, 229 needs a name of 169.
        // The test does not create the folder, so the cases differ in length alone.
        const std::string folder = base + std::string(static_cast<size_t>(length) - base.size(), 'a');
        UiScopedMessageBox box;
        VfDCFImportConfig settings;
        settings.SetDestDir(W(folder));
        DlgImportDest dialog;
        dialog.SetSettings(&settings);
        const int result = RunModal(
            &dialog, [&] { return dialog.DoModal(); }, [&] {
            Click<QPushButton>(&dialog, 1);
            // The refusal only shows a message and leaves the dialog open, so it has to be
            // cancelled to let DoModal return.
            if (dialog.isVisible())
                Click<QPushButton>(&dialog, 2); });
        EXPECT_EQ(result, accepted ? 1 : 2);
        EXPECT_EQ(box.Box().MessageIds(), accepted ? std::vector<uint32_t>{} : std::vector<uint32_t>{XF_IDS_PATH_TOO_LONG});
        EXPECT_EQ(settings.GetDestDir(), W(folder));
    }
}

TEST_F(DlgImportDestTest, TheListsTooltipShowsTheWholeCurrentFolder)
{
    const std::string root = Folder("photos/" + std::string(120, 'r'));
    VfDCFImportConfig settings;
    settings.SetDestDir(W(root));
    DlgImportDest dialog;
    dialog.SetSettings(&settings);
    dialog.OnInitDialog();
    dialog.show();
    QComboBox* list = List(dialog);
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), list->mapToGlobal(QPoint(2, 2)));
    // sendEvent delivers the event before it returns, so the tooltip's text can be read straight
    // away.
    QApplication::sendEvent(list, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), root);
    // Qt keeps one tooltip for the whole application, so it is hidden here rather than left for a
    // later test.
    QToolTip::hideText();
    dialog.hide();
}

TEST_F(DlgImportDestTest, TheChooserOffersOnlyFoldersThisDialogAccepts)
{
    // A profiles folder and a temporary folder apart from the test's folders.
    user.Set("HOME", "/nonexistent-lmr-profiles/u");
    const std::string temporary = Folder("tmp");
    user.Set("TMPDIR", temporary);
    const std::string network = NetworkFolder();
    const std::string base = Folder("photos") + "/";
    ASSERT_LT(base.size(), 200u);
    // Makes a folder whose full path, base and slash included, has exactly the given length.
    const auto ofLength = [&](size_t length) {
        const std::string folder = base + std::string(length - base.size(), 'd');
        fs::create_directories(folder);
        return folder;
    };

    VfDlgSelectFolder chooser;
    DlgImportDest::ConfigureFolderChooser(chooser, W(base));
    EXPECT_EQ(N(chooser.GetInitialFolder()), base);
    EXPECT_TRUE(chooser.HasNewFolderButton());
    // All folders but the missing one exist on disk, so each other refusal comes from the property
    // its case names. The hidden one has the dot in its parent's name, not in its own.
    const struct
    {
        const char* name;
        std::string folder;
        bool allowed;
    } cases[] = {
        {"229 characters", ofLength(229), true},
        {"230 characters", ofLength(230), false},
        {"hidden", Folder("photos/.cache/p"), false},
        {"temporary", Folder("tmp/p"), false},
        {"network", network, false},
        {"missing", base + "missing", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooser.IsFolderAllowed(W(c.folder)), c.allowed) << c.name;
}

TEST_F(DlgImportDestTest, TheFolderBrowserOpensFromTheListAndItsFolderBecomesTheDestination)
{
    user.Set("HOME", "/nonexistent-lmr-profiles/u");
    user.Set("TMPDIR", Folder("tmp"));
    const std::string root = Folder("photos/root");
    const std::string fresh = Folder("photos/fresh");
    RegisterFolders({});
    UiScopedMessageBox box;
    VfDCFImportConfig settings;
    settings.SetDestDir(W(root));
    DlgImportDest dialog;
    dialog.SetSettings(&settings);
    const int result = RunModal(
        &dialog, [&] { return dialog.DoModal(); }, [&] {
        // Choosing the last item does not return until the browser is closed, so the steps that
        // work the browser are queued beforehand and run inside its own event loop.
        QTimer::singleShot(0, [&] {
            auto* browser = dynamic_cast<VfFolderBrowser*>(QApplication::activeModalWidget());
            ASSERT_NE(browser, nullptr);
            EXPECT_EQ(browser->objectName().toStdString(), "folderbrowser");
            browser->SelectFolder(W(fresh));
            // The accept button may not be enabled as soon as the folder is selected, so events
            // are processed until it is.
            ASSERT_TRUE(ProcessEventsUntil([&] { return UiFindControl(browser, 1)->isEnabled(); }));
            Click<QPushButton>(browser, 1);
        });
        Choose(dialog, List(dialog)->count() - 1); });
    // No button of the dialog itself is clicked: the folder accepted in the browser, once
    // confirmed as new, ends it with 1.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(N(settings.GetDestDir()), fresh);
    EXPECT_EQ(box.Box().MessageIds(), std::vector<uint32_t>{XF_IDS_USE_NEW_FOLDER});
}
