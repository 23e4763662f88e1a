#include "importer/support/EngineTestSupport.h"

#include "importer/framework/XfView.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpTempFile.h"
#include "platform/files/SourceChanges.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/system/XpProgress.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <utility>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace engine_test;

namespace {

// A machine with the card, and an installed application whose notification
// manager delivers the run's notifications to a recorder.
class ImportRun : public ::testing::Test
{
protected:
    ImportRun() : installed(&application) { application.GetNotificationManager().AddObserver(&recorder); }
    ~ImportRun() override { application.GetNotificationManager().RemoveObserver(&recorder); }

    // Prepares, starts and waits for the final notification.
    XpResult Import(VfDCFImportTaskManager& manager, VfDCFImportConfig& config, XfViewProgress* view = nullptr)
    {
        EXPECT_EQ(XP_OK, manager.Prepare(&config, view));
        const XpResult started = manager.Start();
        if (XpFailed(started))
            return started;
        EXPECT_TRUE(recorder.WaitFinished());
        return manager.GetResult();
    }

    // The camera card of the main road: two objects in 100ABCDE (one with
    // a thumbnail file and a companion movie, one with a raw file), one in
    // 101ABCDE under a name the first folder also has, a movie below
    // MP_ROOT, and two other files.
    void MainRoadCard()
    {
        box.Put("DCIM/100ABCDE/DSC00001.JPG", 3000);
        box.Put("DCIM/100ABCDE/DSC00001.THM", 500);
        box.Put("FXVEXA/MOMLV100/DSC00001.MPG", 4000);
        box.Put("DCIM/100ABCDE/DSC00002.JPG", 2000);
        box.Put("DCIM/100ABCDE/DSC00002.KPQ", 9000);
        box.Put("DCIM/101ABCDE/DSC00001.JPG", 1000);
        box.Put("MP_ROOT/100LMV01/LMR00003.MP4", 5000);
        box.Put("MISC/x.jpg", 700);
        box.Put("MISC/readme.txt", 10);
    }

    EngineMachine box;
    Recorder recorder;
    XfApplication application;
    XfScopedApplication installed;
};

TEST_F(ImportRun, MainRoadCopiesListsRecordsAndStartsTheBrowser)
{
    MainRoadCard();
    auto config = box.Config();
    XpResult result;
    std::string listPath;
    {
        VfDCFImportTaskManager manager;
        result = Import(manager, *config);
        listPath = Narrow(manager.GetContentListPath());
        EXPECT_TRUE(manager.IsCompleted());
        EXPECT_FALSE(manager.HasProtectedFiles());
        EXPECT_EQ(Wide(box.card + "/"), manager.GetSourceRoot());
        EXPECT_EQ(Wide("1a2b3c4d"), manager.GetSourceVolumeId());
    }
    ASSERT_EQ(XP_OK, result);

    // The folders of a DCF root come in the order the file system lists
    // them; whichever object of number 1 comes second shares " (1)" over
    // all its files.
    const std::string dated = box.Dated();
    const bool folder101First =
        ReadBytes(dated + "/DSC00001.JPG") == ReadBytes(box.CardPath("DCIM/101ABCDE/DSC00001.JPG"));
    const std::string with = folder101First ? dated + "/DSC00001 (1)" : dated + "/DSC00001";
    const std::string alone = folder101First ? dated + "/DSC00001.JPG" : dated + "/DSC00001 (1).JPG";
    EXPECT_EQ(ReadBytes(box.CardPath("DCIM/101ABCDE/DSC00001.JPG")), ReadBytes(alone));
    EXPECT_EQ(ReadBytes(box.CardPath("DCIM/100ABCDE/DSC00001.THM")), ReadBytes(with + ".THM"));
    EXPECT_EQ(ReadBytes(box.CardPath("FXVEXA/MOMLV100/DSC00001.MPG")), ReadBytes(with + ".MPG"));
    EXPECT_EQ(ReadBytes(box.CardPath("DCIM/100ABCDE/DSC00002.KPQ")), ReadBytes(dated + "/DSC00002.KPQ"));
    EXPECT_EQ(8u, Names(dated).size());

    std::string importDir;
    auto objects = ListedObjects(listPath, &importDir);
    EXPECT_EQ(box.destRoot + "/", importDir);
    ASSERT_EQ(5u, objects.size());
    std::sort(objects.begin(), objects.begin() + 3);
    auto expected = std::vector<std::vector<std::string>>{
        {with + ".JPG", with + ".THM", with + ".MPG"},
        {dated + "/DSC00002.JPG", dated + "/DSC00002.KPQ"},
        {alone},
    };
    std::sort(expected.begin(), expected.end());
    expected.push_back({dated + "/LMR00003.MP4"});
    expected.push_back({dated + "/x.jpg"});
    EXPECT_EQ(expected, objects);

    VfDCFImportHistory history(Wide("1a2b3c4d"));
    ASSERT_EQ(XP_OK, history.Load());
    for (const char* source : {"DCIM/100ABCDE/DSC00001.JPG", "DCIM/100ABCDE/DSC00001.THM",
                               "FXVEXA/MOMLV100/DSC00001.MPG",
                               "DCIM/100ABCDE/DSC00002.JPG", "DCIM/100ABCDE/DSC00002.KPQ", "DCIM/101ABCDE/DSC00001.JPG",
                               "MP_ROOT/100LMV01/LMR00003.MP4", "MISC/x.jpg"})
        EXPECT_TRUE(history.IsImported(Wide(box.CardPath(source)))) << source;
    EXPECT_FALSE(history.IsImported(Wide(box.CardPath("MISC/readme.txt"))));

    const auto starts = box.BrowserStarts(1);
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ((std::vector<std::string>{box.browserDir + "/LMRBrowser", "/i", listPath}), starts[0].argv);
    EXPECT_EQ(box.browserDir, starts[0].workingFolder);

    // One imported-file notice per object, for the file that stands for it.
    std::vector<std::string> announced;
    for (const Seen& seen : recorder.SeenSoFar()) {
        if (seen.id == VfIdImportedFile)
            announced.push_back(seen.path);
    }
    ASSERT_EQ(5u, announced.size());
    std::sort(announced.begin(), announced.begin() + 3);
    std::vector<std::string> expectedAnnounced{with + ".THM", dated + "/DSC00002.JPG", alone};
    std::sort(expectedAnnounced.begin(), expectedAnnounced.end());
    expectedAnnounced.push_back(dated + "/LMR00003.MP4");
    expectedAnnounced.push_back(dated + "/x.jpg");
    EXPECT_EQ(expectedAnnounced, announced);
    EXPECT_EQ(VfIdImportFinished, recorder.SeenSoFar().back().id);
}

TEST_F(ImportRun, SecondRunImportsNothingAndLeavesNoList)
{
    MainRoadCard();
    {
        VfDCFImportTaskManager manager;
        auto config = box.Config();
        ASSERT_EQ(XP_OK, Import(manager, *config));
    }
    const auto listsBefore = Names(box.user.AppData() + "/Vexa Corporation/Lumaroo/ImportData");
    fs::remove_all(box.Dated());
    {
        VfDCFImportTaskManager manager;
        auto config = box.Config();
        EXPECT_EQ(XP_OK, manager.Prepare(config.get(), nullptr));
        EXPECT_EQ(0u, manager.CountTasks());
        EXPECT_EQ(XP_E_FAIL, manager.Start());
    }
    EXPECT_FALSE(fs::exists(box.Dated()));
    EXPECT_EQ(listsBefore, Names(box.user.AppData() + "/Vexa Corporation/Lumaroo/ImportData"));
    EXPECT_EQ(1u, box.BrowserStarts(1).size());
}

TEST_F(ImportRun, ChangedFileBringsItsWholeObjectAgain)
{
    MainRoadCard();
    {
        VfDCFImportTaskManager manager;
        auto config = box.Config();
        ASSERT_EQ(XP_OK, Import(manager, *config));
    }
    const timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, box.CardPath("DCIM/100ABCDE/DSC00001.THM").c_str(), later, 0));
    VfDCFImportTaskManager manager;
    auto config = box.Config();
    config->SetSubfolderName(Wide("second"));
    ASSERT_EQ(XP_OK, Import(manager, *config));
    EXPECT_EQ((std::vector<std::string>{"DSC00001.JPG", "DSC00001.MPG", "DSC00001.THM"}),
              Names(box.destRoot + "/second"));
}

TEST_F(ImportRun, LeftoversOfAKilledRunGoBeforeTheFirstCopy)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    // A killed copy's unlocked temporary and the empty reservation it marks.
    FakeVolumes::WriteFile(box.Dated() + "/.DSC00001.JPG.lmr-a1B2c3", "partial");
    FakeVolumes::WriteFile(box.Dated() + "/DSC00001.JPG", "");
    FakeVolumes::WriteFile(box.Dated() + "/keep.txt", "mine");
    auto config = box.Config();
    VfDCFImportTaskManager manager;
    ASSERT_EQ(XP_OK, Import(manager, *config));
    EXPECT_EQ((std::vector<std::string>{"DSC00001.JPG", "keep.txt"}), Names(box.Dated()));
    EXPECT_EQ(ReadBytes(box.CardPath("DCIM/100ABCDE/DSC00001.JPG")), ReadBytes(box.Dated() + "/DSC00001.JPG"));
}

// A run that ends before its first copy, refused or without a folder,
// still cleans what a killed run left.
TEST_F(ImportRun, RunThatEndsBeforeItsFolderStillCleansAKilledRun)
{
    struct Row
    {
        const char* name;
        bool refusedList;
        bool nothingToImport;
    };
    const Row rows[] = {{"list refused", true, false},
                        {"folder that cannot be made", false, false},
                        {"nothing to import", false, true}};
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    const std::string killed = box.destRoot + "/2026-12-17";
    const std::string runs = box.user.AppData() + "/Vexa Corporation/Lumaroo/Importer/Runs";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeVolumes::WriteFile(killed + "/.DSC00001.JPG.lmr-a1B2c3", "partial");
        FakeVolumes::WriteFile(killed + "/DSC00001.JPG", "");
        const std::string mark = ".lumaroo-run-0123456789abcdef0123456789abcdef";
        FakeVolumes::WriteFile(killed + "/" + mark, "");
        const VfImportRunRecord::Contents dead{"", VolumeRootOfNative(killed), killed, killed, mark};
        FakeVolumes::WriteFile(runs + "/0123456789abcdef0123456789abcdef.run", VfImportRunRecord::Encode(dead));
        auto config = box.Config();
        config->SetLaunchBrowser(false);
        const std::string fifo = box.machine.Dir() + "/fifo";
        if (row.nothingToImport) {
            // A killed run may have copied and deleted every source.
            const std::string emptied = box.machine.Dir() + "/emptied";
            fs::create_directories(emptied);
            config->SetSourceFolder(Wide(emptied));
        } else if (row.refusedList) {
            fs::remove(fifo);
            ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0666));
            config->SetContentListPath(Wide(fifo));
        } else {
            const std::string notAFolder = box.machine.Dir() + "/not-a-folder";
            FakeVolumes::WriteFile(notAFolder, "x");
            config->SetDestDir(Wide(notAFolder));
        }
        {
            VfDCFImportTaskManager manager;
            EXPECT_NE(XP_OK, Import(manager, *config));
        }
        EXPECT_FALSE(fs::exists(killed));
        EXPECT_TRUE(Names(runs).empty());
    }
}

TEST_F(ImportRun, StartRefusesAnEmptyQueueAndAThreadThatCannotStart)
{
    class NoThread : public VfDCFImportTaskManager
    {
    protected:
        XpThread* StartImportThread() override { return nullptr; }
    };
    VfDCFImportTaskManager empty;
    auto config = box.Config();
    EXPECT_EQ(XP_OK, empty.Prepare(config.get(), nullptr));
    EXPECT_EQ(XP_E_FAIL, empty.Start());

    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    NoThread manager;
    EXPECT_EQ(XP_OK, manager.Prepare(config.get(), nullptr));
    ASSERT_EQ(1u, manager.CountTasks());
    EXPECT_EQ(XP_E_FAIL, manager.Start());
    EXPECT_EQ(0, recorder.Count(XfNotificationKindInternal, VfIdImportFinished));
}

// Removal of the sources: the question's answer decides, a read-only object
// stays and is reported, and an automatic run does not ask.
struct RemovalCase
{
    const char* name;
    bool automatic;
    int reply;
    bool readOnlyRaw;
    bool firstObjectDeleted;
    bool secondObjectDeleted;
    bool protectedFiles;
    int prompts;
};

class RemovalRun : public ImportRun, public ::testing::WithParamInterface<RemovalCase>
{
};

TEST_P(RemovalRun, DeletesOnlyWhatMayGo)
{
    const RemovalCase& row = GetParam();
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 3000);
    box.Put("DCIM/100ABCDE/DSC00001.THM", 500);
    box.Put("DCIM/100ABCDE/DSC00002.JPG", 2000);
    box.Put("DCIM/100ABCDE/DSC00002.KPQ", 9000);
    if (row.readOnlyRaw) {
        ASSERT_EQ(0, ::chmod(box.CardPath("DCIM/100ABCDE/DSC00002.KPQ").c_str(), 0444));
    }
    recorder.reply = row.reply;
    auto config = box.Config();
    config->SetRemoveAfterImport(true);
    config->SetAutomaticImport(row.automatic);
    VfDCFImportTaskManager manager;
    ASSERT_EQ(XP_OK, Import(manager, *config));
    EXPECT_EQ(!row.firstObjectDeleted, fs::exists(box.CardPath("DCIM/100ABCDE/DSC00001.JPG")));
    EXPECT_EQ(!row.firstObjectDeleted, fs::exists(box.CardPath("DCIM/100ABCDE/DSC00001.THM")));
    EXPECT_EQ(!row.secondObjectDeleted, fs::exists(box.CardPath("DCIM/100ABCDE/DSC00002.JPG")));
    EXPECT_EQ(!row.secondObjectDeleted, fs::exists(box.CardPath("DCIM/100ABCDE/DSC00002.KPQ")));
    EXPECT_EQ(row.protectedFiles, manager.HasProtectedFiles());
    EXPECT_EQ(row.prompts, recorder.Count(XfNotificationKindInformation, XfIdDefault));
    EXPECT_EQ(row.firstObjectDeleted ? 1 : 0, recorder.Count(XfNotificationKindInternal, VfIdDeletingSources));
    EXPECT_EQ(4u, Names(box.Dated()).size());
    EXPECT_EQ(1u, box.BrowserStarts(1).size());
}

INSTANTIATE_TEST_SUITE_P(Answers, RemovalRun,
                         ::testing::Values(RemovalCase{"AnsweredOk", false, 1, false, true, true, false, 1},
                                           RemovalCase{"AnsweredCancel", false, 2, false, false, false, false, 1},
                                           RemovalCase{"UnansweredKeepsTheSources", false, -1, false, false, false, false, 1},
                                           RemovalCase{"ReadOnlyRawKeepsItsObject", false, 1, true, true, false, true, 1},
                                           RemovalCase{"CancelClearsProtected", false, 2, true, false, false, false, 1},
                                           RemovalCase{"AutomaticDoesNotAsk", true, 2, false, true, true, false, 0}),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

// A card named through a link (a mount point reached by another path):
// its sources go as they do under the card's own path, the identity of
// each still checked.
TEST_F(ImportRun, CardSpelledThroughALinkLosesItsSources)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 3000);
    box.Put("DCIM/100ABCDE/DSC00002.JPG", 2000);
    const std::string link = box.machine.Dir() + "/card-link";
    ASSERT_EQ(0, ::symlink(box.card.c_str(), link.c_str()));
    auto config = box.Config();
    config->SetSourceFolder(Wide(link));
    config->SetRemoveAfterImport(true);
    config->SetAutomaticImport(true);
    VfDCFImportTaskManager manager;
    EXPECT_EQ(XP_OK, Import(manager, *config));
    EXPECT_FALSE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC00001.JPG")));
    EXPECT_FALSE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC00002.JPG")));
    EXPECT_EQ((std::vector<std::string>{"DSC00001.JPG", "DSC00002.JPG"}), Names(box.Dated()));
}

// A movie companion that a still and a movie of the same numbers both claim
// is copied with each, and deleted once: a second attempt would fail the run
// and keep every later source.
TEST_F(ImportRun, CompanionOfTwoObjectsIsDeletedOnce)
{
    box.Put("DCIM/100ABCDE/DSC00003.JPG", 3000);
    box.Put("MP_ROOT/100LMV01/LMR00003.MP4", 5000);
    box.Put("FXVEXA/MOMLV100/DSC00003.MPG", 4000);
    box.Put("DCIM/100ABCDE/DSC00004.JPG", 2000);
    recorder.reply = 1;
    auto config = box.Config();
    config->SetRemoveAfterImport(true);
    VfDCFImportTaskManager manager;
    ASSERT_EQ(XP_OK, Import(manager, *config));
    for (const char* source : {"DCIM/100ABCDE/DSC00003.JPG", "MP_ROOT/100LMV01/LMR00003.MP4",
                               "FXVEXA/MOMLV100/DSC00003.MPG", "DCIM/100ABCDE/DSC00004.JPG"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(fs::exists(box.CardPath(source)));
    }
    EXPECT_EQ(1u, box.BrowserStarts(1).size());
}

// An entry named like a photo that is no file (a folder, which still holds
// its number in the DCF folder, a FIFO, a link or a dangling link) beside
// five photos and, in some rows, a movie of the entry's own number: the
// entry stays on the card untouched and unrecorded, the rest imports, is
// recorded and, with removal on, goes, and the next differential run finds
// nothing to do.
struct OddEntryCase
{
    const char* name;
    mode_t kind;
    bool dangling; // a link to nothing, else to a file off the card
    bool movie;
    bool remove;
};

class OddEntryRun : public ImportRun, public ::testing::WithParamInterface<OddEntryCase>
{
};

TEST_P(OddEntryRun, IsLeftOnTheCardAndTheRestImports)
{
    const OddEntryCase& row = GetParam();
    const std::string dcf = "DCIM/100LUMAR/";
    std::vector<std::string> imported;
    for (int i = 1; i <= 5; ++i)
        imported.push_back("LMR_000" + std::to_string(i) + ".JPG");
    if (row.movie)
        imported.push_back("LMR_0009.MOV");
    for (const std::string& name : imported)
        box.Put(dcf + name);
    const std::string entry = box.CardPath(dcf + "LMR_0009.JPG");
    const std::string outside = box.machine.Dir() + "/outside.jpg";
    FakeVolumes::WriteFile(outside, "not on the card");
    const std::string target = row.dangling ? box.machine.Dir() + "/nowhere" : outside;
    if (row.kind == S_IFDIR)
        ASSERT_TRUE(fs::create_directory(entry));
    else if (row.kind == S_IFIFO)
        ASSERT_EQ(0, ::mkfifo(entry.c_str(), 0644));
    else
        ASSERT_EQ(0, ::symlink(target.c_str(), entry.c_str()));

    auto config = box.Config();
    // The walk for other files would enter the folder, as any that is no
    // DCF folder.
    config->SetImportNonDCFFiles(false);
    config->SetAutomaticImport(true);
    config->SetRemoveAfterImport(row.remove);
    config->SetLaunchBrowser(false);
    std::string listPath;
    {
        VfDCFImportTaskManager manager;
        EXPECT_EQ(XP_OK, Import(manager, *config));
        EXPECT_FALSE(manager.HasProtectedFiles());
        listPath = Narrow(manager.GetContentListPath());
    }
    EXPECT_EQ(imported, Names(box.Dated()));
    for (const std::string& name : imported)
        EXPECT_EQ(Payload(dcf + name, 100), ReadBytes(box.Dated() + "/" + name)) << name;
    std::vector<std::string> left{"LMR_0009.JPG"};
    if (!row.remove)
        left.insert(left.begin(), imported.begin(), imported.begin() + 5);
    if (!row.remove && row.movie)
        left.push_back("LMR_0009.MOV");
    EXPECT_EQ(left, Names(box.CardPath(dcf)));
    struct stat st
    {};
    ASSERT_EQ(0, ::lstat(entry.c_str(), &st));
    EXPECT_EQ(row.kind, st.st_mode & S_IFMT);
    if (row.kind == S_IFLNK) {
        EXPECT_EQ(target, fs::read_symlink(entry).string());
    }
    EXPECT_EQ("not on the card", ReadBytes(outside));
    std::string importDir;
    EXPECT_EQ(imported.size(), ListedObjects(listPath, &importDir).size());
    const std::string history = ReadBytes(box.HistoryPath());
    EXPECT_EQ(std::string::npos, history.find("LMR_0009.JPG")) << history;
    EXPECT_EQ(row.movie, history.find("LMR_0009.MOV") != std::string::npos) << history;

    // Nothing new: no task, no folder.
    config->SetSubfolderName(Wide("second"));
    {
        VfDCFImportTaskManager manager;
        EXPECT_EQ(XP_OK, manager.Prepare(config.get(), nullptr));
        EXPECT_EQ(0u, manager.CountTasks());
        EXPECT_EQ(XP_E_FAIL, manager.Start());
    }
    EXPECT_FALSE(fs::exists(box.destRoot + "/second"));
}

INSTANTIATE_TEST_SUITE_P(NamedLikeAPhoto, OddEntryRun,
                         ::testing::Values(OddEntryCase{"Folder", S_IFDIR, false, false, true},
                                           OddEntryCase{"Fifo", S_IFIFO, false, false, true},
                                           OddEntryCase{"Link", S_IFLNK, false, false, true},
                                           OddEntryCase{"DanglingLink", S_IFLNK, true, false, true},
                                           OddEntryCase{"FolderBesideItsMovie", S_IFDIR, false, true, true},
                                           OddEntryCase{"FolderBesideItsMovieKept", S_IFDIR, false, true, false}),
                         [](const ::testing::TestParamInfo<OddEntryCase>& info) { return std::string(info.param.name); });

// Which cards keep their sources whatever the setting: built-in memory, and
// a memory card with all three AVF_INFO index files; an automatic run also
// keeps them, and takes no other files, off a fixed or network volume or a
// volume without a DCF root.
struct RuleCase
{
    const char* name;
    std::vector<const char*> markers;
    bool automatic;
    const char* fsType;
    bool dcfRoot;
    bool removes;
    bool otherFiles;
};

class SourceRules : public ImportRun, public ::testing::WithParamInterface<RuleCase>
{
};

TEST_P(SourceRules, DecideRemovalAndOtherFiles)
{
    const RuleCase& row = GetParam();
    box.MountCard(row.fsType, "rw,lumaroo.serial=1A2B3C4D,lumaroo.fat=16");
    for (const char* marker : row.markers)
        box.Put(marker, 4);
    if (row.dcfRoot)
        box.Put("DCIM/100ABCDE/DSC00001.JPG");
    box.Put("MISC/x.jpg");
    auto config = box.Config();
    config->SetRemoveAfterImport(true);
    config->SetAutomaticImport(row.automatic);
    VfDCFImportTaskManager manager;
    EXPECT_EQ(XP_OK, manager.Prepare(config.get(), nullptr));
    EXPECT_EQ(row.removes, manager.GetRemoveSources());
    EXPECT_EQ(row.otherFiles, manager.GetImportNonDCFFiles());
}

INSTANTIATE_TEST_SUITE_P(Cards, SourceRules,
                         ::testing::Values(RuleCase{"PlainCard", {}, false, "vfat", true, true, true},
                                           RuleCase{"BuiltInMemory", {"BLTINMEM.IND"}, false, "vfat", true, false, true},
                                           RuleCase{"MemoryCardWithAvfIndex",
                                                    {"FLOXCARD.IND", "AVF_INFO/AVIN0001.INP", "AVF_INFO/AVIN0001.INT", "AVF_INFO/AVIN0001.BNP"},
                                                    false,
                                                    "vfat",
                                                    true,
                                                    false,
                                                    true},
                                           RuleCase{"MemoryCardWithTwoIndexFiles", {"FLOXCARD.IND", "AVF_INFO/AVIN0001.INP", "AVF_INFO/AVIN0001.INT"}, false, "vfat", true, true, true},
                                           RuleCase{"CompactFlashWithAvfIndex",
                                                    {"VEXACF.IND", "AVF_INFO/AVIN0001.INP", "AVF_INFO/AVIN0001.INT", "AVF_INFO/AVIN0001.BNP"},
                                                    false,
                                                    "vfat",
                                                    true,
                                                    true,
                                                    true},
                                           RuleCase{"AutomaticRemovableCard", {}, true, "vfat", true, true, true},
                                           RuleCase{"AutomaticFixedVolume", {}, true, "tmpfs", true, false, false},
                                           RuleCase{"AutomaticNetworkVolume", {}, true, "nfs4", true, false, false},
                                           RuleCase{"AutomaticWithoutDcfRoot", {}, true, "vfat", false, false, false},
                                           RuleCase{"InteractiveFixedVolume", {}, false, "tmpfs", true, true, true}),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST_F(ImportRun, WalkSkipsTheDestinationTreeAndTheTrashAtTheVolumeRoot)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    box.Put("Pictures/Imports/2026-01-01/old.jpg");
    box.Put(".Trash-1000/files/gone.jpg");
    box.Put(".Trash/gone2.jpg");
    box.Put("Pictures/.Trash/kept.jpg");
    box.Put("Pictures/.Trash-1000x.jpg");
    // A killed run's mark in an earlier destination is no file to import.
    box.Put("Pictures/2026-01-01/.lumaroo-run-0123456789abcdef0123456789abcdef", "");
    auto config = box.Config();
    config->SetDestDir(Wide(box.CardPath("Pictures/Imports")));
    VfDCFImportTaskManager manager;
    ASSERT_EQ(XP_OK, Import(manager, *config));
    EXPECT_EQ((std::vector<std::string>{".Trash-1000x.jpg", "DSC00001.JPG", "kept.jpg"}),
              Names(box.CardPath("Pictures/Imports/2026-12-18")));
}

TEST_F(ImportRun, PrepareFromPathTakesObjectsOnlyAndKeepsTheSources)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    box.Put("MISC/x.jpg");
    VfDCFImportTaskManager manager;
    EXPECT_EQ(XP_OK, manager.PrepareFromPath(Wide(box.card), Wide(box.destRoot), Wide("2026-12-18"), nullptr, true,
                                             false));
    EXPECT_EQ(1u, manager.CountTasks());
    EXPECT_FALSE(manager.GetRemoveSources());
    EXPECT_FALSE(manager.GetDifferential());
    EXPECT_FALSE(manager.GetImportNonDCFFiles());
    EXPECT_EQ(Wide(box.Dated()), manager.GetDestinationFolder());
}

TEST_F(ImportRun, SourceRootAndIdentifierOutliveTheMount)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    auto config = box.Config();
    VfDCFImportTaskManager manager;
    EXPECT_EQ(XP_OK, manager.Prepare(config.get(), nullptr));
    box.machine.RemoveMount(box.card);
    box.machine.Commit();
    EXPECT_EQ(Wide(box.card + "/"), manager.GetSourceRoot());
    EXPECT_EQ(Wide("1a2b3c4d"), manager.GetSourceVolumeId());
    EXPECT_EQ(Wide("/"), GetPathRoot(Wide(box.card)));
}

// Presses Cancel from inside the third task's first progress callback, as
// the progress dialog would while that copy runs.
class CancelInThirdTask : public VfDCFImportTaskManager
{
public:
    // Batches of one file: the first object is named while the third is
    // copied, and the second's flush waits with it.
    explicit CancelInThirdTask(XfViewProgress* view) : m_view(view) { m_batchLimits.files = 1; }

protected:
    class Task : public VfDCFImportTaskDCFObj
    {
    public:
        Task(CancelInThirdTask* owner, int number) : m_owner(owner), m_number(number) {}
        bool OnProgress(double percent) override
        {
            if (m_number == 3 && !m_owner->IsCancelRequested()) {
                m_owner->m_view->Cancel();
                m_owner->RequestCancel();
            }
            return VfDCFImportTaskDCFObj::OnProgress(percent);
        }

    private:
        CancelInThirdTask* m_owner;
        int m_number;
    };

    XpSharedPtr<VfDCFImportTask> NewDCFObjTask() override
    {
        return XpSharedPtr<VfDCFImportTask>(new Task(this, ++m_made));
    }

private:
    XfViewProgress* m_view;
    int m_made = 0;
};

TEST_F(ImportRun, CancelInTheThirdOfFiveTasksRollsBack)
{
    for (int i = 1; i <= 5; ++i)
        box.Put("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG", 1000);
    box.Put("DCIM/100ABCDE/DSC00003.THM", 1000);
    XfViewProgress* view = new XfViewProgress();
    view->Start(false);
    auto config = box.Config();
    {
        CancelInThirdTask manager(view);
        EXPECT_EQ(XP_E_CANCELLED, Import(manager, *config, view));
        EXPECT_FALSE(manager.IsCompleted());
        EXPECT_FALSE(fs::exists(box.Dated()));
        EXPECT_FALSE(fs::exists(Narrow(manager.GetContentListPath())));
        EXPECT_FALSE(fs::exists(box.HistoryPath()));
        // The first batch was imported and announced before the cancel; the
        // second, flushing, and the third, cut short, are announced nowhere.
        EXPECT_EQ(1, recorder.Count(XfNotificationKindInternal, VfIdImportedFile));
    }
    view->Close();
}

// Calls back between the halves of each object's copy: after the first
// (the copies written, not yet named) and before the second.
class BetweenHalves : public VfDCFImportTaskManager
{
public:
    using Hook = std::function<void(int number)>;
    BetweenHalves(Hook afterBegin, Hook beforeComplete)
        : m_afterBegin(std::move(afterBegin)), m_beforeComplete(std::move(beforeComplete))
    {
    }

protected:
    class Task : public VfDCFImportTaskDCFObj
    {
    public:
        Task(BetweenHalves* owner, int number) : m_owner(owner), m_number(number) {}
        XpResult Begin(std::atomic<bool>* cancel) override
        {
            const XpResult result = VfDCFImportTaskDCFObj::Begin(cancel);
            if (XpSucceeded(result) && m_owner->m_afterBegin)
                m_owner->m_afterBegin(m_number);
            return result;
        }
        XpResult Complete() override
        {
            if (m_owner->m_beforeComplete)
                m_owner->m_beforeComplete(m_number);
            return VfDCFImportTaskDCFObj::Complete();
        }

    private:
        BetweenHalves* m_owner;
        int m_number;
    };

    XpSharedPtr<VfDCFImportTask> NewDCFObjTask() override
    {
        return XpSharedPtr<VfDCFImportTask>(new Task(this, ++m_made));
    }

private:
    Hook m_afterBegin;
    Hook m_beforeComplete;
    int m_made = 0;
};

// The hidden temporaries in a folder that stand for `name`.
std::vector<std::string> TemporariesOf(const std::string& folder, const std::string& name)
{
    std::vector<std::string> found;
    for (const std::string& entry : Names(folder)) {
        std::string target;
        if (XpIsTemporaryName(entry, &target) && target == name)
            found.push_back(entry);
    }
    return found;
}

// A cancel that comes while an object waits for the second half of its
// copy: a rollback takes it with the others, else it is finished and kept.
TEST_F(ImportRun, CancelBetweenTheHalvesOfACopy)
{
    struct Row
    {
        bool rollback;
        std::vector<std::string> kept;
    };
    const Row rows[] = {
        {true, {}},
        {false, {"DSC00001.JPG", "DSC00002.JPG", "DSC00003.JPG"}},
    };
    for (int i = 1; i <= 5; ++i)
        box.Put("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG", 1000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rollback);
        fs::remove_all(box.Dated());
        fs::create_directories(box.Dated());
        XfViewProgress* view = new XfViewProgress();
        view->Start(false);
        auto config = box.Config();
        config->SetRollbackOnCancel(row.rollback);
        {
            BetweenHalves* self = nullptr;
            BetweenHalves manager(
                [&](int number) {
                    if (number != 3)
                        return;
                    view->Cancel();
                    self->RequestCancel();
                },
                nullptr);
            self = &manager;
            Import(manager, *config, view);
            EXPECT_FALSE(manager.IsCompleted());
            EXPECT_EQ(row.kept, Names(box.Dated()));
            EXPECT_EQ(row.rollback, !fs::exists(Narrow(manager.GetContentListPath())));
        }
        view->Close();
    }
}

// The second half of an object's copy fails while the next object's copy
// waits for its own: both go, with what came before, and no temporary
// stays.
TEST_F(ImportRun, FailedSecondHalfRollsBackAndLeavesNoTemporaries)
{
    for (int i = 1; i <= 4; ++i)
        box.Put("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG", 1000);
    fs::create_directories(box.Dated());
    const std::string dated = box.Dated();
    bool nextWaited = false;
    BetweenHalves manager(nullptr, [&](int number) {
        if (number != 2)
            return;
        // Its name not given yet: free, or an empty reservation.
        const std::string next = dated + "/DSC00003.JPG";
        nextWaited = TemporariesOf(dated, "DSC00003.JPG").size() == 1 && (!fs::exists(next) || fs::file_size(next) == 0);
        for (const std::string& name : TemporariesOf(dated, "DSC00002.JPG"))
            fs::remove(dated + "/" + name);
    });
    auto config = box.Config();
    config->SetRemoveAfterImport(true);
    config->SetAutomaticImport(true);
    EXPECT_NE(XP_OK, Import(manager, *config));
    EXPECT_TRUE(nextWaited) << "the third copy is written before the second is named";
    EXPECT_TRUE(Names(dated).empty());
    EXPECT_FALSE(fs::exists(Narrow(manager.GetContentListPath())));
    EXPECT_FALSE(fs::exists(box.HistoryPath()));
    // Only the first object was whole and named before the failure.
    EXPECT_EQ(1, recorder.Count(XfNotificationKindInternal, VfIdImportedFile));
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG")));
}

// Batches of two files made durable the way a test chooses, with a log of
// each object's steps and of each batch's flush.
class Batches : public VfDCFImportTaskManager
{
public:
    using FlushHook = std::function<XpResult(int batch, XpResult flushed)>;
    Batches(XpDurability durability, int failingFlush, FlushHook afterFlush)
        : m_durability(durability), m_failingFlush(failingFlush), m_afterFlush(std::move(afterFlush))
    {
        m_batchLimits.files = 2;
    }

    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(entry);
    }
    std::function<void(int number)> abandoned;
    // After an object's copies are written, on the import thread.
    std::function<void(int number)> begun;
    // After an object's own flush, on the thread that flushes it, with the
    // steps the progress count took meanwhile.
    std::function<void(int number, uint64_t steps)> flushed;
    // Batches of `files` files that no writing time closes.
    void HoldFilesPerBatch(size_t files)
    {
        m_batchLimits.files = files;
        m_batchLimits.writing = std::chrono::hours(1);
    }

protected:
    class Task : public VfDCFImportTaskDCFObj
    {
    public:
        Task(Batches* owner, int number) : m_owner(owner), m_number(number) {}
        XpResult Begin(std::atomic<bool>* cancel) override
        {
            const XpResult result = VfDCFImportTaskDCFObj::Begin(cancel);
            if (XpSucceeded(result) && m_owner->begun)
                m_owner->begun(m_number);
            return result;
        }
        XpResult Flush() override
        {
            // The file system's answer for this object's copies.
            if (m_number == m_owner->m_failingFlush)
                return XP_E_FILE;
            const uint64_t before = XpProgress::Steps();
            const XpResult result = VfDCFImportTaskDCFObj::Flush();
            if (m_owner->flushed)
                m_owner->flushed(m_number, XpProgress::Steps() - before);
            return result;
        }
        XpResult Complete() override
        {
            const XpResult result = VfDCFImportTaskDCFObj::Complete();
            m_owner->Add("named " + std::to_string(m_number));
            return result;
        }
        void Abandon() override
        {
            VfDCFImportTaskDCFObj::Abandon();
            m_owner->Add("abandoned " + std::to_string(m_number));
            if (m_owner->abandoned)
                m_owner->abandoned(m_number);
        }
        XpResult AddToHistory(VfDCFImportHistory* history) override
        {
            m_owner->Add("recorded " + std::to_string(m_number));
            return VfDCFImportTaskDCFObj::AddToHistory(history);
        }

    private:
        Batches* m_owner;
        int m_number;
    };

    XpSharedPtr<VfDCFImportTask> NewDCFObjTask() override
    {
        return XpSharedPtr<VfDCFImportTask>(new Task(this, ++m_made));
    }
    XpDurability ChooseDurability(XpDurability) override { return m_durability; }
    XpResult FlushBatch(CopyBatch* batch) override
    {
        ++m_batches;
        Add("flush " + std::to_string(m_batches));
        const XpResult flushed = VfDCFImportTaskManager::FlushBatch(batch);
        return m_afterFlush ? m_afterFlush(m_batches, flushed) : flushed;
    }

private:
    XpDurability m_durability;
    int m_failingFlush;
    FlushHook m_afterFlush;
    int m_made = 0;
    int m_batches = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

std::string DurabilityName(XpDurability durability)
{
    return durability == XpDurability::WholeFileSystem ? "one flush of the file system" : "one flush per file";
}

// The flush of the second batch fails (the file system's whole flush, or
// the second object's own flush after the first's succeeded): neither of
// its objects is named or announced, both leave no name, reservation or
// temporary, nor does the third batch written meanwhile, and the run rolls
// back as after any failed copy.
TEST_F(ImportRun, FailedBatchFlushFailsEveryObjectOfTheBatch)
{
    for (const XpDurability durability : {XpDurability::WholeFileSystem, XpDurability::PerFile}) {
        SCOPED_TRACE(DurabilityName(durability));
        fs::remove_all(box.card + "/DCIM");
        fs::remove_all(box.Dated());
        fs::create_directories(box.Dated());
        for (int i = 1; i <= 5; ++i)
            box.Put("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG", 1000);
        const bool whole = durability == XpDurability::WholeFileSystem;
        Batches manager(durability, whole ? 0 : 4,
                        [&](int batch, XpResult flushed) { return whole && batch == 2 ? XP_E_FILE : flushed; });
        const std::string dated = box.Dated();
        std::vector<std::string> afterBatch;
        manager.abandoned = [&](int number) {
            if (number == 5)
                afterBatch = Names(dated);
            // The run's mark stays until the run ends.
            std::erase_if(afterBatch, [](const std::string& name) { return VfImportRunRecord::IsMarkName(name); });
        };
        const int announcedBefore = recorder.Count(XfNotificationKindInternal, VfIdImportedFile);
        auto config = box.Config();
        config->SetRemoveAfterImport(true);
        config->SetAutomaticImport(true);
        EXPECT_EQ(XP_E_FILE, Import(manager, *config));
        // Once the batches are given up, only the first batch's copies are
        // there; the run's rollback takes them afterwards.
        EXPECT_EQ((std::vector<std::string>{"DSC00001.JPG", "DSC00002.JPG"}), afterBatch);
        EXPECT_EQ((std::vector<std::string>{"flush 1", "named 1", "named 2", "flush 2", "abandoned 3", "abandoned 4",
                                            "abandoned 5"}),
                  manager.Log());
        EXPECT_EQ(2, recorder.Count(XfNotificationKindInternal, VfIdImportedFile) - announcedBefore);
        EXPECT_TRUE(Names(dated).empty());
        EXPECT_FALSE(fs::exists(box.HistoryPath()));
        for (int i = 1; i <= 5; ++i)
            EXPECT_TRUE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG")));
    }
}

// Whatever follows from an object (its announcement, its history record)
// comes only after its whole batch was flushed and the object named, on
// either way of flushing.
TEST_F(ImportRun, NoConsequenceOfAnObjectBeforeItsBatchIsNamed)
{
    for (const XpDurability durability : {XpDurability::WholeFileSystem, XpDurability::PerFile}) {
        SCOPED_TRACE(DurabilityName(durability));
        box.StartOver(5);
        Batches manager(durability, 0, nullptr);
        const std::string dated = box.Dated();
        recorder.hook = [&](const XpSharedPtr<XfNotification>& notification) {
            auto* file = dynamic_cast<VfDCFImportedTnFile*>(notification->GetData().Get());
            if (notification->GetId() != VfIdImportedFile || !file)
                return;
            const std::string path = XpNativePath(*file);
            const std::string number = path.substr(path.size() - 5, 1);
            const std::vector<std::string> log = manager.Log();
            EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "named " + number)) << path;
            EXPECT_EQ(1000u, fs::file_size(path));
        };
        auto config = box.Config();
        config->SetRemoveAfterImport(true);
        config->SetAutomaticImport(true);
        EXPECT_EQ(XP_OK, Import(manager, *config));
        recorder.hook = nullptr;
        EXPECT_EQ((std::vector<std::string>{"flush 1", "named 1", "named 2", "flush 2", "named 3", "named 4", "flush 3",
                                            "named 5", "recorded 1", "recorded 2", "recorded 3", "recorded 4",
                                            "recorded 5"}),
                  manager.Log());
    }
}

// A batch's flush runs while the next batch is written: the first batch's
// flush ends only once the third object (the second batch's first) is
// written, which a run that flushed before writing on would never reach.
TEST_F(ImportRun, NextBatchIsWrittenWhileABatchFlushes)
{
    for (int i = 1; i <= 5; ++i)
        box.Put("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG", 1000);
    std::mutex mutex;
    std::condition_variable changed;
    bool thirdWritten = false;
    bool overlapped = false;
    Batches manager(XpDurability::PerFile, 0, [&](int batch, XpResult flushed) {
        if (batch == 1) {
            std::unique_lock<std::mutex> lock(mutex);
            overlapped = changed.wait_for(lock, std::chrono::seconds(30), [&] { return thirdWritten; });
        }
        return flushed;
    });
    manager.begun = [&](int number) {
        if (number != 3)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        thirdWritten = true;
        changed.notify_all();
    };
    auto config = box.Config();
    EXPECT_EQ(XP_OK, Import(manager, *config));
    EXPECT_TRUE(overlapped);
    EXPECT_EQ((std::vector<std::string>{"DSC00001.JPG", "DSC00002.JPG", "DSC00003.JPG", "DSC00004.JPG",
                                        "DSC00005.JPG"}),
              Names(box.Dated()));
}

// With one batch flushing and the next cut short while it is written (by a
// cancel, a stop, or a copy that fails), a rollback abandons both; a run
// that keeps its copies names the flushing batch first, then the one
// written after its own flush.
TEST_F(ImportRun, TwoBatchesInFlightFollowTheRunsDecision)
{
    enum class Cut
    {
        Cancel,
        Stop,
        FailedCopy,
    };
    struct Row
    {
        const char* name;
        Cut cut;
        bool rollback;
        std::vector<std::string> log;
        std::vector<std::string> kept;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> abandonedAll{"flush 1", "abandoned 1", "abandoned 2", "abandoned 3"};
    const Row rows[] = {
        {"cancel, rolled back", Cut::Cancel, true, abandonedAll, none},
        {"cancel, kept", Cut::Cancel, false,
         {"flush 1", "named 1", "named 2", "flush 2", "named 3", "recorded 1", "recorded 2", "recorded 3"},
         {"DSC00001.JPG", "DSC00002.JPG", "DSC00003.JPG"}},
        {"stop with copies kept on cancel", Cut::Stop, false, abandonedAll, none},
        {"failed copy", Cut::FailedCopy, true, abandonedAll, none},
    };
    for (const XpDurability durability : {XpDurability::WholeFileSystem, XpDurability::PerFile}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(DurabilityName(durability) + ", " + row.name);
            box.StartOver(5);
            XfViewProgress* view = new XfViewProgress();
            view->Start(false);
            {
                Batches manager(durability, 0, nullptr);
                // The third object opens the second batch while the first
                // flushes; the fourth, in the same batch, is never written.
                manager.begun = [&](int number) {
                    if (number != 3)
                        return;
                    if (row.cut == Cut::FailedCopy) {
                        fs::remove(box.CardPath("DCIM/100ABCDE/DSC00004.JPG"));
                        return;
                    }
                    if (row.cut == Cut::Stop)
                        manager.MarkStop();
                    view->Cancel();
                    manager.RequestCancel();
                };
                auto config = box.Config();
                config->SetRollbackOnCancel(row.rollback);
                const XpResult result = Import(manager, *config, view);
                if (row.cut == Cut::FailedCopy) {
                    EXPECT_NE(XP_OK, result);
                }
                EXPECT_EQ(row.log, manager.Log());
                EXPECT_EQ(row.kept, Names(box.Dated()));
            }
            view->Close();
        }
    }
}

// A cancel or a stop inside an object's flush, on the way that flushes file
// by file.  A run that rolls its copies back flushes no further object of
// the batch and names none; one that keeps them flushes and names them all,
// and a stop once the copies are kept does not cut their flush.  Each
// flush moves the progress count, so a slow one is not taken for a stall.
TEST_F(ImportRun, CancelInsideAFlushFileByFile)
{
    enum class Cut
    {
        Cancel,
        Stop,
    };
    struct Row
    {
        const char* name;
        Cut cut;
        // The object inside whose flush it comes: the first batch holds the
        // first three, flushed while the last two are written; the last
        // batch is flushed once the copies are decided.
        int at;
        bool rollback;
        std::vector<int> flushed;
        std::vector<std::string> log;
        std::vector<std::string> kept;
    };
    const std::vector<std::string> all{"DSC00001.JPG", "DSC00002.JPG", "DSC00003.JPG", "DSC00004.JPG",
                                       "DSC00005.JPG"};
    const std::vector<std::string> namedAll{"flush 1", "named 1", "named 2", "named 3", "flush 2", "named 4",
                                            "named 5", "recorded 1", "recorded 2", "recorded 3", "recorded 4",
                                            "recorded 5"};
    const Row rows[] = {
        {"cancel, rolled back", Cut::Cancel, 2, true, {1, 2},
         {"flush 1", "abandoned 1", "abandoned 2", "abandoned 3", "abandoned 4", "abandoned 5"}, {}},
        {"cancel, kept", Cut::Cancel, 2, false, {1, 2, 3, 4, 5}, namedAll, all},
        {"stop after the copies were kept", Cut::Stop, 4, true, {1, 2, 3, 4, 5}, namedAll, all},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        box.StartOver(5);
        XfViewProgress* view = new XfViewProgress();
        view->Start(false);
        {
            Batches manager(XpDurability::PerFile, 0, nullptr);
            manager.HoldFilesPerBatch(3);
            // A cut inside the first batch's flush comes once the last
            // object is written and before the run reads its decision on
            // the copies.
            const bool duringCopies = row.at <= 3;
            std::mutex mutex;
            std::condition_variable changed;
            bool lastWritten = false;
            bool cut = false;
            std::vector<int> order;
            std::vector<uint64_t> steps;
            manager.flushed = [&](int number, uint64_t taken) {
                std::unique_lock<std::mutex> lock(mutex);
                order.push_back(number);
                steps.push_back(taken);
                if (number != row.at)
                    return;
                if (duringCopies) {
                    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return lastWritten; }));
                }
                if (row.cut == Cut::Stop)
                    manager.MarkStop();
                view->Cancel();
                manager.RequestCancel();
                cut = true;
                changed.notify_all();
            };
            manager.begun = [&](int number) {
                if (number != 5 || !duringCopies)
                    return;
                std::unique_lock<std::mutex> lock(mutex);
                lastWritten = true;
                changed.notify_all();
                EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return cut; }));
            };
            auto config = box.Config();
            config->SetRollbackOnCancel(row.rollback);
            config->SetLaunchBrowser(false);
            Import(manager, *config, view);
            EXPECT_FALSE(manager.IsCompleted());
            EXPECT_EQ(row.flushed, order);
            for (uint64_t taken : steps)
                EXPECT_LE(1u, taken);
            EXPECT_EQ(row.log, manager.Log());
            EXPECT_EQ(row.kept, Names(box.Dated()));
            EXPECT_EQ(!row.kept.empty(), fs::exists(box.Dated()));
            EXPECT_EQ(!row.kept.empty(), fs::exists(box.HistoryPath()));
            EXPECT_EQ(!row.kept.empty(), fs::exists(Narrow(manager.GetContentListPath())));
        }
        view->Close();
    }
}

// A rollback removes a copy only while its name is still the file the run
// made: a name another writer took after it was named keeps that file.
TEST_F(ImportRun, RollBackLeavesACopyNameAnotherWriterTook)
{
    for (int i = 1; i <= 3; ++i)
        box.Put("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG", 1000);
    const std::string taken = box.Dated() + "/DSC00001.JPG";
    Batches manager(XpDurability::PerFile, 0, [&](int batch, XpResult flushed) -> XpResult {
        if (batch != 2)
            return flushed;
        fs::remove(taken);
        FakeVolumes::WriteFile(taken, "the other writer's only copy");
        return XP_E_FILE;
    });
    auto config = box.Config();
    EXPECT_EQ(XP_E_FILE, Import(manager, *config));
    EXPECT_EQ((std::vector<std::string>{"DSC00001.JPG"}), Names(box.Dated()));
    EXPECT_EQ("the other writer's only copy", ReadBytes(taken));
}

// Two importers that chose one dated folder: the one that comes second,
// while the first has reserved names and not yet written them, takes the
// next name, and neither touches the other's files.
TEST_F(ImportRun, SecondLiveRunTakesTheNextDatedFolder)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 3000);
    box.Put("DCIM/100ABCDE/DSC00001.THM", 500);
    box.Put("DCIM/100ABCDE/DSC00002.JPG", 2000);
    auto second = box.Config();
    second->SetImportNonDCFFiles(false);
    second->SetDifferantialImport(false);
    second->SetLaunchBrowser(false);
    XpString secondFolder;
    std::vector<std::string> secondNames;
    BetweenHalves first(
        [&](int number) {
            if (number != 1)
                return;
            VfDCFImportTaskManager other;
            ASSERT_EQ(XP_OK, other.Prepare(second.get(), nullptr));
            EXPECT_EQ(XP_OK, other.Run());
            secondFolder = other.GetDestinationFolder();
            secondNames = Names(Narrow(secondFolder));
        },
        nullptr);
    auto config = box.Config();
    config->SetImportNonDCFFiles(false);
    config->SetLaunchBrowser(false);
    ASSERT_EQ(XP_OK, first.Prepare(config.get(), nullptr));
    EXPECT_EQ(XP_OK, first.Run());
    EXPECT_EQ(box.Dated() + "(1)", Narrow(secondFolder));
    const std::vector<std::string> all{"DSC00001.JPG", "DSC00001.THM", "DSC00002.JPG"};
    EXPECT_EQ(all, secondNames);
    EXPECT_EQ(all, Names(box.Dated()));
    for (const std::string& name : all)
        EXPECT_EQ(ReadBytes(box.CardPath("DCIM/100ABCDE/" + name)), ReadBytes(box.Dated() + "/" + name)) << name;
}

TEST_F(ImportRun, FailureOnTheFirstTaskKeepsAnExistingFolder)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    box.Put("DCIM/100ABCDE/DSC00002.JPG");
    fs::create_directories(box.Dated());
    // A file the copy cannot read fails the first task.
    auto config = box.Config();
    VfDCFImportTaskManager manager;
    EXPECT_EQ(XP_OK, manager.Prepare(config.get(), nullptr));
    fs::remove(box.CardPath("DCIM/100ABCDE/DSC00001.JPG"));
    ASSERT_EQ(XP_OK, manager.Start());
    ASSERT_TRUE(recorder.WaitFinished());
    EXPECT_NE(XP_OK, manager.GetResult());
    EXPECT_TRUE(fs::exists(box.Dated()));
    EXPECT_TRUE(Names(box.Dated()).empty());
    EXPECT_FALSE(fs::exists(box.HistoryPath()));
}

// Counts the run's look-ups of the browser: the browser is started only
// after one, and before the run's final notification, so a count of 0 once
// that notification came proves that none was started.
class BrowserWatch : public VfDCFImportTaskManager
{
public:
    std::atomic<int> asked{0};
    XpString GetBrowserExePath() override
    {
        ++asked;
        return VfDCFImportTaskManager::GetBrowserExePath();
    }
};

TEST_F(ImportRun, ListThatCannotBeWrittenKeepsCopiesAndSkipsTheRest)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    auto config = box.Config();
    config->SetRemoveAfterImport(true);
    config->SetAutomaticImport(true);
    config->SetContentListPath(Wide(box.machine.Dir() + "/missing/list.xml"));
    config->SetLaunchBrowser(true);
    BrowserWatch manager;
    EXPECT_NE(XP_OK, Import(manager, *config));
    EXPECT_EQ((std::vector<std::string>{"DSC00001.JPG"}), Names(box.Dated()));
    EXPECT_TRUE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC00001.JPG")));
    EXPECT_FALSE(fs::exists(box.HistoryPath()));
    EXPECT_EQ(0, recorder.Count(XfNotificationKindInternal, VfIdDeletingSources));
    EXPECT_EQ(0, manager.asked.load()) << "the browser is started before the final notification";
    EXPECT_TRUE(box.browser->Starts().empty());
}

TEST_F(ImportRun, CallersListIsWrittenInPlaceAndStartsNoBrowser)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    const std::string list = box.machine.Dir() + "/caller/list.xml";
    FakeVolumes::WriteFile(list, std::string(5000, 'x'));
    struct stat before
    {};
    ASSERT_EQ(0, ::stat(list.c_str(), &before));
    auto config = box.Config();
    config->SetContentListPath(Wide(list));
    config->SetLaunchBrowser(false);
    int asked = -1;
    {
        BrowserWatch manager;
        ASSERT_EQ(XP_OK, Import(manager, *config));
        asked = manager.asked.load();
    }
    struct stat after
    {};
    ASSERT_EQ(0, ::stat(list.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    std::string importDir;
    EXPECT_EQ(1u, ListedObjects(list, &importDir).size());
    EXPECT_EQ(0, asked) << "the browser is started before the final notification";
    EXPECT_TRUE(box.browser->Starts().empty());
}

TEST_F(ImportRun, BrowserThatCannotStartCostsTheListNotTheResult)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    box.browser.reset();
    fs::remove_all(box.browserDir);
    auto config = box.Config();
    VfDCFImportTaskManager manager;
    ASSERT_EQ(XP_OK, Import(manager, *config));
    EXPECT_FALSE(fs::exists(Narrow(manager.GetContentListPath())));
    EXPECT_TRUE(fs::exists(box.Dated() + "/DSC00001.JPG"));
}

TEST_F(ImportRun, CopyChangedBeforeDeletionKeepsItsSources)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 3000);
    box.Put("DCIM/100ABCDE/DSC00002.JPG", 3000);
    const std::string dated = box.Dated();
    recorder.hook = [&](const XpSharedPtr<XfNotification>& notification) {
        if (notification->IsPrompt())
            fs::resize_file(dated + "/DSC00002.JPG", 10);
    };
    auto config = box.Config();
    config->SetRemoveAfterImport(true);
    BrowserWatch manager;
    EXPECT_EQ(XP_E_DELETE, Import(manager, *config));
    EXPECT_FALSE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC00001.JPG")));
    EXPECT_TRUE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC00002.JPG")));
    EXPECT_TRUE(fs::exists(box.HistoryPath()));
    EXPECT_EQ(0, manager.asked.load()) << "the browser is started before the final notification";
    EXPECT_TRUE(box.browser->Starts().empty());
    recorder.hook = nullptr;
}

// A source changed by another program between its copy and the deletion
// (while the question is open): it is kept with its new bytes, the copy
// keeps the old ones, the other object's source goes, and the run ends in
// 0x810F.
TEST_F(ImportRun, SourceChangedAfterItsCopyIsKept)
{
    struct Row
    {
        const char* name;
        bool (*change)(const std::string& path);
    };
    const Row rows[] = {
        {"replaced by a same-size file", &source_changes::ReplaceBySameSize},
        {"rewritten in place, times put back", &source_changes::RewriteInPlaceKeepingTimes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(box.card + "/DCIM");
        fs::remove_all(box.Dated());
        fs::remove(box.HistoryPath());
        box.Put("DCIM/100ABCDE/DSC00001.JPG", 3000);
        box.Put("DCIM/100ABCDE/DSC00002.JPG", 3000);
        const std::string changed = box.CardPath("DCIM/100ABCDE/DSC00002.JPG");
        const std::string before = ReadBytes(changed);
        recorder.hook = [&](const XpSharedPtr<XfNotification>& notification) {
            if (notification->IsPrompt()) {
                EXPECT_TRUE(row.change(changed));
            }
        };
        auto config = box.Config();
        config->SetRemoveAfterImport(true);
        VfDCFImportTaskManager manager;
        EXPECT_EQ(XP_E_DELETE, Import(manager, *config));
        recorder.hook = nullptr;
        EXPECT_FALSE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC00001.JPG")));
        ASSERT_TRUE(fs::exists(changed));
        EXPECT_NE(before, ReadBytes(changed));
        EXPECT_EQ(before, ReadBytes(box.Dated() + "/DSC00002.JPG"));
    }
}

TEST_F(ImportRun, HistoryThatCannotBeSavedOutranksTheDeletion)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    // A history that exists but cannot be read is never replaced.
    fs::create_directories(box.HistoryPath());
    VfDCFImportHistory same(Wide("1a2b3c4d"));
    // A folder at the history path cannot be read.
    XpIgnoreResult(same.Load());
    const XpResult saveError = same.Save();
    ASSERT_NE(XP_OK, saveError);
    auto config = box.Config();
    config->SetRemoveAfterImport(true);
    VfDCFImportTaskManager manager;
    EXPECT_EQ(saveError, Import(manager, *config));
    EXPECT_TRUE(manager.IsCompleted());
    EXPECT_TRUE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC00001.JPG")));
    EXPECT_TRUE(fs::exists(box.Dated() + "/DSC00001.JPG"));
    EXPECT_TRUE(fs::is_directory(box.HistoryPath()));
    EXPECT_EQ(0, recorder.Count(XfNotificationKindInformation, XfIdDefault));
    EXPECT_EQ(0, recorder.Count(XfNotificationKindInternal, VfIdDeletingSources));
}

// Runs `afterSecond` once the second object's copy is done.
class AfterSecondTask : public VfDCFImportTaskManager
{
public:
    explicit AfterSecondTask(std::function<void()> afterSecond) : m_afterSecond(std::move(afterSecond)) {}

protected:
    class Task : public VfDCFImportTaskDCFObj
    {
    public:
        Task(AfterSecondTask* owner, int number) : m_owner(owner), m_number(number) {}
        // The run copies in two halves: the copy is whole and named after
        // the second.
        XpResult Complete() override
        {
            const XpResult result = VfDCFImportTaskDCFObj::Complete();
            if (m_number == 2)
                m_owner->m_afterSecond();
            return result;
        }

    private:
        AfterSecondTask* m_owner;
        int m_number;
    };

    XpSharedPtr<VfDCFImportTask> NewDCFObjTask() override
    {
        return XpSharedPtr<VfDCFImportTask>(new Task(this, ++m_made));
    }

private:
    std::function<void()> m_afterSecond;
    int m_made = 0;
};

// A copy that is no longer what was copied when the list is due (gone, cut
// short, or a link in its place): that object is neither listed nor
// recorded and its copies stay as they are; the others are listed and
// recorded, and no source of any object is deleted.
TEST_F(ImportRun, CopiesChangedBeforeTheListAreNeitherListedNorRecorded)
{
    struct Row
    {
        const char* name;
        std::function<void(const std::string& copy)> change;
    };
    const Row rows[] = {
        {"removed", [](const std::string& copy) { fs::remove(copy); }},
        {"cut short", [](const std::string& copy) { fs::resize_file(copy, 10); }},
        {"a link to a file of its size",
         [](const std::string& copy) {
             fs::rename(copy, copy + ".moved");
             fs::create_symlink(copy + ".moved", copy);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(box.card + "/DCIM");
        fs::remove_all(box.Dated());
        fs::remove(box.HistoryPath());
        box.Put("DCIM/100ABCDE/DSC00001.JPG", 1000);
        box.Put("DCIM/100ABCDE/DSC00002.JPG", 1000);
        box.Put("DCIM/100ABCDE/DSC00003.JPG", 1000);
        const std::string dated = box.Dated();
        AfterSecondTask manager([&] { row.change(dated + "/DSC00001.JPG"); });
        auto config = box.Config();
        config->SetRemoveAfterImport(true);
        config->SetAutomaticImport(true);
        EXPECT_EQ(XP_E_NOT_FOUND, Import(manager, *config));
        EXPECT_TRUE(manager.IsCompleted());
        std::string importDir;
        EXPECT_EQ((std::vector<std::vector<std::string>>{{dated + "/DSC00002.JPG"}, {dated + "/DSC00003.JPG"}}),
                  ListedObjects(Narrow(manager.GetContentListPath()), &importDir));
        VfDCFImportHistory history(Wide("1a2b3c4d"));
        ASSERT_EQ(XP_OK, history.Load());
        EXPECT_FALSE(history.IsImported(Wide(box.CardPath("DCIM/100ABCDE/DSC00001.JPG"))));
        EXPECT_TRUE(history.IsImported(Wide(box.CardPath("DCIM/100ABCDE/DSC00002.JPG"))));
        EXPECT_TRUE(history.IsImported(Wide(box.CardPath("DCIM/100ABCDE/DSC00003.JPG"))));
        for (const char* source : {"DCIM/100ABCDE/DSC00001.JPG", "DCIM/100ABCDE/DSC00002.JPG",
                                   "DCIM/100ABCDE/DSC00003.JPG"})
            EXPECT_TRUE(fs::exists(box.CardPath(source))) << source;
        EXPECT_EQ(0, recorder.Count(XfNotificationKindInternal, VfIdDeletingSources));
    }
}

TEST_F(ImportRun, NotificationsOfOneTaskInOrder)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 600000);
    box.Put("DCIM/100ABCDE/DSC00001.THM", 100);
    auto config = box.Config();
    config->SetRemoveAfterImport(true);
    VfDCFImportTaskManager manager;
    const ScopedProgressClock clock(&SteppingClock);
    ASSERT_EQ(XP_OK, Import(manager, *config));

    // Plain notifications arrive in posting order; the prompt travels apart.
    std::string sequence;
    for (const Seen& seen : recorder.SeenSoFar()) {
        if (seen.prompt)
            continue;
        const std::string item = seen.kind == XfNotificationKindProgress ? "p"
                                 : seen.id == XfIdDefault                ? "e"
                                 : seen.id == VfIdImportedFile           ? "I"
                                 : seen.id == VfIdDeletingSources        ? "D"
                                 : seen.id == VfIdImportFinished         ? "F"
                                                                         : "?";
        if (sequence.empty() || sequence.back() != 'p' || item != "p")
            sequence += item;
    }
    // Copy progress, end of task, the object's file; then per deleted file
    // its progress and the end of its step; last the end of the run.
    EXPECT_EQ("peIDpepeF", sequence);
    EXPECT_EQ(1, recorder.Count(XfNotificationKindInformation, XfIdDefault));
    for (const Seen& seen : recorder.SeenSoFar()) {
        if (seen.id == VfIdImportedFile) {
            EXPECT_EQ(box.Dated() + "/DSC00001.THM", seen.path);
        }
    }
}

// A stop (a signal that ends the program) in each phase of a run with
// removal on: during the copies everything rolls back whatever the setting;
// after the copies, at the question and during the deletion the copies stay
// with their list and history, and no further source is deleted.  The run
// is never completed.
enum class StopAt
{
    Copies,
    AfterCopies,
    Question,
    Deletion,
};

class StopInPhase : public VfDCFImportTaskManager
{
public:
    explicit StopInPhase(StopAt at) : m_at(at) {}

    bool OnProgress(double percent) override
    {
        const bool answer = VfDCFImportTaskManager::OnProgress(percent);
        if (m_at == StopAt::Deletion && percent >= 100.0)
            RequestStop();
        return answer;
    }

protected:
    class Task : public VfDCFImportTaskDCFObj
    {
    public:
        Task(StopInPhase* owner, int number) : m_owner(owner), m_number(number) {}
        bool OnProgress(double percent) override
        {
            if (m_owner->m_at == StopAt::Copies && m_number == 2)
                m_owner->RequestStop();
            return VfDCFImportTaskDCFObj::OnProgress(percent);
        }
        // The last object's second half comes after the run has read its
        // cancel for the copies.
        XpResult Complete() override
        {
            const XpResult result = VfDCFImportTaskDCFObj::Complete();
            if (m_owner->m_at == StopAt::AfterCopies && m_number == 3)
                m_owner->RequestStop();
            return result;
        }

    private:
        StopInPhase* m_owner;
        int m_number;
    };

    XpSharedPtr<VfDCFImportTask> NewDCFObjTask() override
    {
        return XpSharedPtr<VfDCFImportTask>(new Task(this, ++m_made));
    }

private:
    StopAt m_at;
    int m_made = 0;
};

TEST_F(ImportRun, StopInEachPhase)
{
    struct Row
    {
        const char* name;
        StopAt at;
        bool automatic;
        bool copiesStay;
        int sourcesDeleted;
        int prompts;
    };
    const Row rows[] = {
        {"during the copies", StopAt::Copies, true, false, 0, 0},
        {"after the copies", StopAt::AfterCopies, false, true, 0, 0},
        {"at the question", StopAt::Question, false, true, 0, 1},
        {"during the deletion", StopAt::Deletion, true, true, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        box.StartOver(3);
        const int promptsBefore = recorder.Count(XfNotificationKindInformation, XfIdDefault);
        StopInPhase manager(row.at);
        recorder.hook = [&](const XpSharedPtr<XfNotification>& notification) {
            if (row.at == StopAt::Question && notification->IsPrompt())
                manager.RequestStop();
        };
        recorder.reply = 1;
        auto config = box.Config();
        config->SetRemoveAfterImport(true);
        config->SetAutomaticImport(row.automatic);
        // A stop rolls back even a run that keeps its copies on Cancel.
        config->SetRollbackOnCancel(false);
        Import(manager, *config);
        recorder.hook = nullptr;
        EXPECT_FALSE(manager.IsCompleted());
        const std::string list = Narrow(manager.GetContentListPath());
        if (row.copiesStay) {
            EXPECT_EQ((std::vector<std::string>{"DSC00001.JPG", "DSC00002.JPG", "DSC00003.JPG"}),
                      Names(box.Dated()));
            std::string importDir;
            EXPECT_EQ(3u, ListedObjects(list, &importDir).size());
            VfDCFImportHistory history(Wide("1a2b3c4d"));
            ASSERT_EQ(XP_OK, history.Load());
            EXPECT_TRUE(history.IsImported(Wide(box.CardPath("DCIM/100ABCDE/DSC00003.JPG"))));
        } else {
            EXPECT_FALSE(fs::exists(box.Dated()));
            EXPECT_FALSE(fs::exists(list));
            EXPECT_FALSE(fs::exists(box.HistoryPath()));
        }
        int onCard = 0;
        for (int i = 1; i <= 3; ++i)
            onCard += fs::exists(box.CardPath("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG")) ? 1 : 0;
        EXPECT_EQ(3 - row.sourcesDeleted, onCard);
        EXPECT_EQ(row.prompts, recorder.Count(XfNotificationKindInformation, XfIdDefault) - promptsBefore);
    }
}

// A caller's list path that is not a regular file is refused before the
// run touches anything: nothing is copied and the node stays as it was.
TEST_F(ImportRun, CallersListThatIsNoRegularFileIsRefused)
{
    struct Row
    {
        const char* name;
        mode_t type;
    };
    const Row rows[] = {{"a pipe", S_IFIFO}, {"a device", S_IFCHR}, {"a folder", S_IFDIR}};
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string node = box.machine.Dir() + "/node";
        fs::remove_all(node);
        if (row.type == S_IFDIR) {
            ASSERT_TRUE(fs::create_directory(node));
        } else {
            // The device numbers of the system's null device.
            ASSERT_EQ(0, ::mknod(node.c_str(), row.type | 0666, row.type == S_IFCHR ? makedev(1, 3) : 0));
        }
        struct stat before
        {};
        ASSERT_EQ(0, ::lstat(node.c_str(), &before));
        auto config = box.Config();
        config->SetContentListPath(Wide(node));
        config->SetLaunchBrowser(false);
        config->SetRemoveAfterImport(true);
        config->SetAutomaticImport(true);
        {
            VfDCFImportTaskManager manager;
            EXPECT_EQ(XP_E_ACCESS_DENIED, Import(manager, *config));
            EXPECT_TRUE(manager.IsCompleted());
            EXPECT_TRUE(manager.DestinationWasFolder());
            EXPECT_EQ(XP_E_NO_OBJECT, manager.DeleteEmptyContentList());
        }
        struct stat after
        {};
        ASSERT_EQ(0, ::lstat(node.c_str(), &after));
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_rdev, after.st_rdev);
        EXPECT_FALSE(fs::exists(box.Dated()));
        EXPECT_TRUE(fs::exists(box.CardPath("DCIM/100ABCDE/DSC00001.JPG")));
    }
}

// A caller's list reached through a link is written through it; left empty
// by a failed run, the link goes and the file it names stays.
TEST_F(ImportRun, CallersListThroughALink)
{
    const std::string target = box.machine.Dir() + "/caller/list.xml";
    const std::string link = box.machine.Dir() + "/list-link.xml";
    FakeVolumes::WriteFile(target, "");
    fs::create_symlink(target, link);
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    auto config = box.Config();
    config->SetContentListPath(Wide(link));
    config->SetLaunchBrowser(false);
    config->SetDifferantialImport(false);
    {
        VfDCFImportTaskManager manager;
        ASSERT_EQ(XP_OK, Import(manager, *config));
    }
    EXPECT_TRUE(fs::is_symlink(link));
    std::string importDir;
    EXPECT_EQ(1u, ListedObjects(target, &importDir).size());

    FakeVolumes::WriteFile(target, "");
    fs::remove_all(box.Dated());
    VfDCFImportTaskManager manager;
    ASSERT_EQ(XP_OK, manager.Prepare(config.get(), nullptr));
    fs::remove(box.CardPath("DCIM/100ABCDE/DSC00001.JPG"));
    ASSERT_EQ(XP_OK, manager.Start());
    ASSERT_TRUE(recorder.WaitFinished());
    EXPECT_NE(XP_OK, manager.GetResult());
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(target));
}

// Whether the dated folder was a folder, as the result message needs it: a
// folder the run's own rollback removed after a read error was one; a
// folder that vanished under the copies was not.
TEST_F(ImportRun, DestinationRecordOutlivesTheRollback)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    box.Put("DCIM/100ABCDE/DSC00002.JPG");
    {
        VfDCFImportTaskManager manager;
        auto config = box.Config();
        EXPECT_EQ(XP_OK, manager.Prepare(config.get(), nullptr));
        fs::remove(box.CardPath("DCIM/100ABCDE/DSC00002.JPG"));
        ASSERT_EQ(XP_OK, manager.Start());
        ASSERT_TRUE(recorder.WaitFinished());
        EXPECT_NE(XP_OK, manager.GetResult());
        EXPECT_FALSE(fs::exists(box.Dated()));
        EXPECT_TRUE(manager.DestinationWasFolder());
    }
    box.Put("DCIM/100ABCDE/DSC00002.JPG");
    const std::string dated = box.Dated();
    BetweenHalves manager(
        [&](int number) {
            if (number == 1)
                fs::remove_all(dated);
        },
        nullptr);
    auto config = box.Config();
    const XpResult result = Import(manager, *config);
    EXPECT_NE(XP_OK, result);
    // Not a failed write, whose message would not name the destination.
    EXPECT_NE(XP_E_OPEN_WRITE, result) << std::hex << result;
    EXPECT_FALSE(manager.DestinationWasFolder());
}

// Each file to delete is one step of the progress, counted once however
// many objects name it, so the bar ends at 100 %.
TEST_F(ImportRun, DeletionStepsEndTheBar)
{
    box.Put("DCIM/100ABCDE/DSC00003.JPG", 3000);
    box.Put("MP_ROOT/100LMV01/LMR00003.MP4", 5000);
    box.Put("FXVEXA/MOMLV100/DSC00003.MPG", 4000);
    XfViewProgress* view = new XfViewProgress();
    view->Start(false);
    auto config = box.Config();
    config->SetRemoveAfterImport(true);
    config->SetAutomaticImport(true);
    {
        VfDCFImportTaskManager manager;
        ASSERT_EQ(XP_OK, Import(manager, *config, view));
        EXPECT_FALSE(fs::exists(box.CardPath("FXVEXA/MOMLV100/DSC00003.MPG")));
        EXPECT_EQ(XP_OK, view->WaitUntilDone(10));
        EXPECT_DOUBLE_EQ(100.0, view->GetPercent());
    }
    view->Close();
}

// A destination that fills up: a small tmpfs in a private mount namespace.
int FullDestinationBody(void* context)
{
    auto* box = static_cast<EngineMachine*>(context);
    if (::mount("tmpfs", box->destRoot.c_str(), "tmpfs", 0, "size=256k") != 0)
        return 2;
    auto config = box->Config();
    XpString listPath;
    XpResult result;
    {
        VfDCFImportTaskManager manager;
        EXPECT_EQ(XP_OK, manager.Prepare(config.get(), nullptr));
        listPath = manager.GetContentListPath();
        result = manager.Run();
    }
    const bool clean = !fs::exists(box->Dated()) && !fs::exists(Narrow(listPath)) && !fs::exists(box->HistoryPath());
    return result == XP_E_DISK_FULL && clean ? 0 : 1;
}

TEST(ImportRunFull, FullDestinationRollsBack)
{
    EngineMachine box;
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 100000);
    box.Put("DCIM/100ABCDE/DSC00002.JPG", 400000);
    const int code = RunInPrivateMountNamespace(&FullDestinationBody, &box);
    if (code == -1)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(0, code);
}

// Changes the card once, right before the run's first history record:
// every copy has read its source by then, and nothing is recorded yet.
class ChangeBeforeRecord : public VfDCFImportTaskManager
{
public:
    explicit ChangeBeforeRecord(std::function<void()> change) : m_change(std::move(change)) {}

protected:
    class Task : public VfDCFImportTaskDCFObj
    {
    public:
        explicit Task(ChangeBeforeRecord* owner) : m_owner(owner) {}
        XpResult AddToHistory(VfDCFImportHistory* history) override
        {
            if (m_owner->m_change)
                std::exchange(m_owner->m_change, nullptr)();
            return VfDCFImportTaskDCFObj::AddToHistory(history);
        }

    private:
        ChangeBeforeRecord* m_owner;
    };

    XpSharedPtr<VfDCFImportTask> NewDCFObjTask() override { return XpSharedPtr<VfDCFImportTask>(new Task(this)); }

private:
    std::function<void()> m_change;
};

struct ChangeRow
{
    const char* name;
    // Null for a card left as it is.
    bool (*change)(const std::string& path);
    bool remove;
    // The sources write-protected before the run.
    bool protect;
};

const ChangeRow kChangeRows[] = {
    {"unchanged", nullptr, false, false},
    {"unchanged, protected, with removal", nullptr, true, true},
    {"rewritten in place, times put back", &source_changes::RewriteInPlaceKeepingTimes, false, false},
    {"rewritten in place, times put back, with removal", &source_changes::RewriteInPlaceKeepingTimes, true, false},
    {"replaced by a same-size file", &source_changes::ReplaceBySameSize, false, false},
    {"replaced by a same-size file, with removal", &source_changes::ReplaceBySameSize, true, false},
};

std::unique_ptr<VfDCFImportConfig> AutomaticConfig(const EngineMachine& box, bool remove)
{
    auto config = box.Config();
    config->SetAutomaticImport(true);
    config->SetRemoveAfterImport(remove);
    config->SetLaunchBrowser(false);
    return config;
}

// One row: a run whose sources change between their copies' reads and the
// history records, then a second differential run, which must take every
// changed file (its new version) and nothing else.  The first failure, or
// "": a forked child cannot report through gtest.
std::string RecordOnlyWhatWasRead(EngineMachine& box, const ChangeRow& row)
{
    const std::string photo = "DCIM/100ABCDE/DSC00001.JPG";
    const std::string other = "MISC/LMR_0001.JPG";
    const std::string untouched = "DCIM/100ABCDE/DSC00002.JPG";
    std::error_code ignored;
    for (const char* folder : {"DCIM", "MISC"})
        fs::remove_all(box.CardPath(folder), ignored);
    fs::remove_all(box.Dated(), ignored);
    fs::remove(box.HistoryPath(), ignored);
    box.Put(photo, 3000);
    box.Put(untouched, 3000);
    box.Put(other, 2000);
    if (row.protect) {
        const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        for (const std::string& source : {photo, untouched, other})
            fs::permissions(box.CardPath(source), writable, fs::perm_options::remove);
    }
    const std::vector<std::string> changed = row.change ? std::vector<std::string>{photo, other}
                                                        : std::vector<std::string>{};
    bool changes = true;
    {
        ChangeBeforeRecord manager([&] {
            for (const std::string& source : changed)
                changes = row.change(box.CardPath(source)) && changes;
        });
        auto config = AutomaticConfig(box, row.remove);
        if (manager.Prepare(config.get(), nullptr) != XP_OK || manager.CountTasks() != 3)
            return "the first run did not take the card's three objects";
        const XpResult expected = row.remove && !changed.empty() ? XP_E_DELETE : XP_OK;
        const XpResult result = manager.Run();
        if (result != expected)
            return "the first run ended with " + std::to_string(result);
    }
    if (!changes)
        return "a source could not be changed";
    for (const std::string& source : changed) {
        if (!fs::exists(box.CardPath(source)))
            return source + ", changed after its copy read it, was deleted";
    }
    if (fs::exists(box.CardPath(untouched)) != (!row.remove || row.protect))
        return "the removal did not act on the unchanged photo";

    std::vector<std::string> current;
    for (const std::string& source : changed)
        current.push_back(ReadBytes(box.CardPath(source)));
    fs::remove_all(box.Dated(), ignored);
    VfDCFImportTaskManager next;
    auto config = AutomaticConfig(box, false);
    if (next.Prepare(config.get(), nullptr) != XP_OK)
        return "the second run could not prepare";
    if (next.CountTasks() != changed.size())
        return "the second run takes " + std::to_string(next.CountTasks()) + " objects, not " +
               std::to_string(changed.size());
    if (changed.empty())
        return "";
    if (next.Run() != XP_OK)
        return "the second run failed";
    for (size_t i = 0; i < changed.size(); ++i) {
        const std::string copy = box.Dated() + "/" + fs::path(changed[i]).filename().string();
        if (ReadBytes(copy) != current[i])
            return "the second run did not copy the new version of " + changed[i];
    }
    return "";
}

// Whether the card's mount keeps birth times as the history reads them.
bool CardKeepsBirthTimes(const EngineMachine& box)
{
    const std::string probe = box.CardPath("probe");
    FakeVolumes::WriteFile(probe, "x");
    struct statx sx
    {};
    const bool birth = ::statx(AT_FDCWD, probe.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) &&
                       XpHasReliableBirthTime(box.card);
    std::error_code ignored;
    fs::remove(probe, ignored);
    return birth;
}

// Every row on the card as it is mounted now: a line per failed row.
std::string RunChangeRows(EngineMachine& box)
{
    std::string failures;
    for (const ChangeRow& row : kChangeRows) {
        const std::string failure = RecordOnlyWhatWasRead(box, row);
        if (!failure.empty())
            failures += std::string(row.name) + ": " + failure + "\n";
    }
    return failures;
}

constexpr int kKeepsBirthTimes = 100;

// The card on a ramfs, which keeps no birth times: the history takes the
// modification time for the creation time.
int ChangeRowsWithoutBirthTimes(void* context)
{
    auto* box = static_cast<EngineMachine*>(context);
    if (::mount("lumaroo-test", box->card.c_str(), "ramfs", 0, nullptr) != 0)
        return 2;
    if (CardKeepsBirthTimes(*box))
        return kKeepsBirthTimes;
    const std::string failures = RunChangeRows(*box);
    fputs(failures.c_str(), stderr);
    return failures.empty() ? 0 : 1;
}

// A source changed on the card after its copy read it keeps its new version
// there and gets no history record, so the next differential run takes it;
// an unchanged card is recorded so that the next run takes nothing.  Both
// kinds of task, with removal on and off, where the history reads birth
// times and where it reads none.
TEST(ImportRunChangedSource, SourceChangedBeforeItsRecordIsImportedNextTime)
{
    std::string notRun;
    {
        EngineMachine box;
        if (CardKeepsBirthTimes(box)) {
            EXPECT_EQ("", RunChangeRows(box));
        } else {
            notRun += "the test folder keeps no birth times; ";
        }
    }
    EngineMachine box;
    const int code = RunInPrivateMountNamespace(&ChangeRowsWithoutBirthTimes, &box);
    if (code == -1 || code == kKeepsBirthTimes) {
        notRun += code == -1 ? "no private mount namespace here" : "a ramfs keeps birth times here";
    } else {
        EXPECT_EQ(0, code);
    }
    if (!notRun.empty())
        GTEST_SKIP() << "not run in part: " << notRun;
}

} // namespace
