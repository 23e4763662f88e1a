/*
 * Tests the import tasks that copy card files into a destination folder, plus the manager and
 * helpers around them. A test puts files in a temporary box, gives a task its source and
 * destination, runs Execute with a cancel flag, and then checks the returned lists, the folder or
 * the history. Notifications reach a recorder through the installed application. They are
 * delivered apart from the call that posts them, so a test calls Drain before it counts them or
 * reads a view's progress. Later tests check that the lists a task keeps still match its sources
 * and copies, because history and source deletion are built from them.
 */
#include "importer/support/EngineTestSupport.h"

#include "importer/engine/VfSourceDeletion.h"
#include "importer/framework/XfView.h"
#include "media/dcf/XpDCFObj.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileIdentity.h"

#include <algorithm>
#include <sys/stat.h>

using namespace engine_test;

namespace {

class ImportTask : public ::testing::Test
{
protected:
    // The recorder observes from construction on, so notifications posted anywhere in a test body
    // are seen. The destructor body unregisters it before the members are destroyed.
    ImportTask() : installed(&application) { application.GetNotificationManager().AddObserver(&recorder); }
    ~ImportTask() override { application.GetNotificationManager().RemoveObserver(&recorder); }

    // Builds one object from several card files, with paths relative to the card. The order given
    // is the order in which tests expect the copies to be listed.
    XpSharedPtr<XpAbstractFSObj> Object(const std::vector<std::string>& relatives)
    {
        XpSharedPtr<XpDCFObj> object(new XpDCFObj());
        // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a
        // function that returns one. A failed add is reported, but the object is still returned
        // with the files that were accepted.
        for (const std::string& relative : relatives)
            EXPECT_EQ(XP_OK, object->AddFile(XpSharedPtr<XpAbstractFSObj>(new XpFile(Wide(box.CardPath(relative))))));
        return XpStaticPointerCast<XpAbstractFSObj>(object);
    }

    // Waits until everything posted so far has been delivered.
    void Drain()
    {
        // The marker is posted last, so seeing it means the earlier posts have been delivered. Its
        // id differs from XfIdDefault, which keeps it out of the counts the tests make.
        XfPostNotification(XpSharedPtr<XfNotification>(new XfNotificationInternal(XpSharedPtr<XfDocument>(),
                                                                                  XpSharedPtr<XfObject>(), VfIdImportFinished, XpSharedPtr<XfObject>(), false, true)));
        // A failed ASSERT leaves only Drain, not the calling test, so the test goes on with
        // whatever the recorder has seen by then.
        ASSERT_TRUE(recorder.WaitFinished());
    }

    // Members are destroyed in reverse order: installed first, then application, then recorder and
    // box. Keep recorder above application so that it outlives the application that notifies it.
    EngineMachine box;
    Recorder recorder;
    XfApplication application;
    XfScopedApplication installed;
};

TEST_F(ImportTask, ObjectCopiesEveryFileAndReportsAsItsSender)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 700000);
    box.Put("DCIM/100ABCDE/DSC00001.THM", 100);
    fs::create_directories(box.Dated());
    VfDCFImportTaskDCFObj task;
    // The replaced clock must stay in scope through Execute. This one moves on, so the spacing
    // between progress posts elapses during the copy.
    const ScopedProgressClock clock(&SteppingClock);
    task.SetSource(Object({"DCIM/100ABCDE/DSC00001.JPG", "DCIM/100ABCDE/DSC00001.THM"}));
    task.SetDestDir(Wide(box.Dated()));
    EXPECT_EQ(2, task.CountFiles());
    std::atomic<bool> cancel{false};
    ASSERT_EQ(XP_OK, task.Execute(&cancel));
    EXPECT_EQ((std::vector<XpString>{Wide(box.Dated() + "/DSC00001.JPG"), Wide(box.Dated() + "/DSC00001.THM")}),
              task.GetImportedFiles());
    Drain();
    // Progress gets only a lower bound, while the internal notification is exact: one for the
    // whole object, although two files were copied.
    EXPECT_GE(recorder.Count(XfNotificationKindProgress, XfIdDefault), 3);
    EXPECT_EQ(1, recorder.Count(XfNotificationKindInternal, XfIdDefault));

    std::vector<XpString> deletable;
    ASSERT_EQ(XP_OK, task.GetDeletableFiles(deletable));
    EXPECT_EQ(2u, deletable.size());
    VfDCFImportHistory history;
    EXPECT_EQ(XP_E_INVALID_ARG, task.AddToHistory(nullptr));
    EXPECT_EQ(XP_OK, task.AddToHistory(&history));
    // The history is asked for the second file, which shows that every file of the object is
    // recorded and not just the first.
    EXPECT_TRUE(history.IsImported(Wide(box.CardPath("DCIM/100ABCDE/DSC00001.THM"))));
}

TEST_F(ImportTask, CopyShorterThanTheSpacingPostsOnlyItsEnd)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 700000);
    box.Put("DCIM/100ABCDE/DSC00001.THM", 100);
    fs::create_directories(box.Dated());
    VfDCFImportTaskDCFObj task;
    // The files are the same as in the test above; only the clock differs. Since no time passes,
    // no progress post falls due, yet the single internal notification still arrives.
    const ScopedProgressClock clock(&StoppedClock);
    task.SetSource(Object({"DCIM/100ABCDE/DSC00001.JPG", "DCIM/100ABCDE/DSC00001.THM"}));
    task.SetDestDir(Wide(box.Dated()));
    std::atomic<bool> cancel{false};
    ASSERT_EQ(XP_OK, task.Execute(&cancel));
    Drain();
    EXPECT_EQ(0, recorder.Count(XfNotificationKindProgress, XfIdDefault));
    EXPECT_EQ(1, recorder.Count(XfNotificationKindInternal, XfIdDefault));
}

TEST_F(ImportTask, CancelStopsTheCopyAndLeavesNothing)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 2000000);
    fs::create_directories(box.Dated());
    VfDCFImportTaskDCFObj task;
    task.SetSource(Object({"DCIM/100ABCDE/DSC00001.JPG"}));
    task.SetDestDir(Wide(box.Dated()));
    // The cancel is read at every block, posted or not.
    const ScopedProgressClock clock(&StoppedClock);
    // The flag is already set when Execute starts, so the outcome does not depend on timing
    // between threads.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(XP_E_CANCELLED, task.Execute(&cancel));
    EXPECT_TRUE(task.GetImportedFiles().empty());
    // The folder itself is listed, because an empty imported list alone would not reveal a partial
    // file left on disk.
    EXPECT_TRUE(Names(box.Dated()).empty());
}

TEST_F(ImportTask, OtherFileTakesTheNextFreeNumberedName)
{
    box.Put("MISC/LMR_0001.JPG", 300);
    fs::create_directories(box.Dated());
    // Both the plain name and the one numbered (2) are occupied. Numbering begins at 2, so the
    // first free name is LMR_0001 (3).JPG, and neither existing file may be overwritten.
    FakeVolumes::WriteFile(box.Dated() + "/LMR_0001.JPG", "taken");
    FakeVolumes::WriteFile(box.Dated() + "/LMR_0001 (2).JPG", "taken");
    VfDCFImportTaskNormalFile task;
    task.SetSource(XpSharedPtr<XpAbstractFSObj>(new XpFile(Wide(box.CardPath("MISC/LMR_0001.JPG")))));
    task.SetDestDir(Wide(box.Dated()));
    EXPECT_EQ(1, task.CountFiles());
    std::atomic<bool> cancel{false};
    ASSERT_EQ(XP_OK, task.Execute(&cancel));
    EXPECT_EQ((std::vector<XpString>{Wide(box.Dated() + "/LMR_0001 (3).JPG")}), task.GetImportedFiles());
    EXPECT_EQ(ReadBytes(box.CardPath("MISC/LMR_0001.JPG")), ReadBytes(box.Dated() + "/LMR_0001 (3).JPG"));
}

// Before a copy the files are asked; after it, the copy's read tells, and
// an object with one protected file of two is protected whole.
TEST_F(ImportTask, ReadOnlySourcesAreNotDeletable)
{
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "after the copy" : "before any copy");
        // Each pass uses its own file names, so the files made read-only in the first pass play no
        // part in the second.
        const std::string stem = copied ? "DCIM/100ABCDE/DSC00002" : "DCIM/100ABCDE/DSC00001";
        const std::string other = copied ? "MISC/b.jpg" : "MISC/a.jpg";
        box.Put(stem + ".JPG");
        box.Put(stem + ".THM");
        box.Put(other);
        // Only the THM loses its write permission and the JPG keeps it. The empty list expected
        // below therefore shows that one protected file holds back the whole object.
        ASSERT_EQ(0, ::chmod(box.CardPath(stem + ".THM").c_str(), 0444));
        ASSERT_EQ(0, ::chmod(box.CardPath(other).c_str(), 0444));
        VfDCFImportTaskDCFObj object;
        object.SetSource(Object({stem + ".JPG", stem + ".THM"}));
        object.SetDestDir(Wide(box.Dated()));
        VfDCFImportTaskNormalFile file;
        file.SetSource(XpSharedPtr<XpAbstractFSObj>(new XpFile(Wide(box.CardPath(other)))));
        // Only the object is run. The single file is never copied, so in both passes its answer
        // comes from the file on the card. The first pass needs no destination folder because
        // nothing is written.
        if (copied) {
            fs::create_directories(box.Dated());
            std::atomic<bool> cancel{false};
            ASSERT_EQ(XP_OK, object.Execute(&cancel));
            ASSERT_EQ(2u, object.GetImportedFiles().size());
        }
        std::vector<XpString> deletable;
        // Protection is not an error: the calls succeed and simply yield no paths.
        EXPECT_EQ(XP_OK, object.GetDeletableFiles(deletable));
        EXPECT_EQ(XP_OK, file.GetDeletableFiles(deletable));
        EXPECT_TRUE(deletable.empty());
        EXPECT_TRUE(object.IsSourceReadOnly());
        // Delivers this pass's notifications while its tasks are still in scope, before the next
        // pass starts.
        Drain();
    }
}

// A completed task gives up its source once the run has taken its facts:
// its source paths and the identities its copy read (of a protected source
// too), and the history records made from them, stay what they were with
// the source held (a name that is not UTF-8 included), and the source is no
// longer held.
TEST_F(ImportTask, ReleasedTaskKeepsItsSourcePathsAndReadIdentitiesForTheHistory)
{
    // The bytes c3 a9 form a valid UTF-8 character, while ff can never occur in UTF-8. The name
    // must survive conversion to a wide string and back for the file to be found and its history
    // record to match.
    const std::string odd = "MISC/caf\xc3\xa9 \xff.jpg";
    box.Put("DCIM/100ABCDE/DSC00001.JPG");
    box.Put("DCIM/100ABCDE/DSC00001.THM");
    box.Put("DCIM/100ABCDE/DSC00002.JPG");
    box.Put(odd);
    // Write permission is removed but reading stays allowed, so the copy still succeeds and its
    // identity can be recorded.
    fs::permissions(box.CardPath("DCIM/100ABCDE/DSC00002.JPG"), fs::perms::owner_read | fs::perms::group_read);
    fs::create_directories(box.Dated());
    // The table keeps its own reference to each source next to the task that will use it. That
    // second reference is what lets the test count the holders after the release.
    const struct
    {
        const char* what;
        XpSharedPtr<VfDCFImportTask> task;
        XpSharedPtr<XpAbstractFSObj> source;
    } cases[] = {
        {"object", XpSharedPtr<VfDCFImportTask>(new VfDCFImportTaskDCFObj()),
         Object({"DCIM/100ABCDE/DSC00001.JPG", "DCIM/100ABCDE/DSC00001.THM"})},
        {"other file", XpSharedPtr<VfDCFImportTask>(new VfDCFImportTaskNormalFile()),
         XpSharedPtr<XpAbstractFSObj>(new XpFile(Wide(box.CardPath(odd))))},
        {"protected object", XpSharedPtr<VfDCFImportTask>(new VfDCFImportTaskDCFObj()),
         Object({"DCIM/100ABCDE/DSC00002.JPG"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.task->SetSource(c.source);
        c.task->SetDestDir(Wide(box.Dated()));
        std::atomic<bool> cancel{false};
        ASSERT_EQ(XP_OK, c.task->Execute(&cancel));
        std::vector<XpString> held;
        ASSERT_EQ(XP_OK, c.task->GetSourceFiles(held));
        // Without this check, an empty list would satisfy the comparisons below without testing
        // anything.
        ASSERT_FALSE(held.empty());
        std::vector<XpFileIdentity> heldRead;
        ASSERT_EQ(XP_OK, c.task->GetSourceIdentities(heldRead));
        ASSERT_EQ(held.size(), heldRead.size());
        EXPECT_TRUE(std::all_of(heldRead.begin(), heldRead.end(), [](const XpFileIdentity& i) { return i.known; }));

        // The release comes after Execute, since the run is what records the paths and identities
        // read back below.
        c.task->ReleaseSource();
        EXPECT_FALSE(c.task->GetSource());
        // One holder remains, the table's own reference. A count of 2 would mean that the task
        // still keeps the source alive somewhere.
        EXPECT_EQ(1, c.source.UseCount());
        std::vector<XpString> released;
        ASSERT_EQ(XP_OK, c.task->GetSourceFiles(released));
        EXPECT_EQ(held, released);
        std::vector<XpFileIdentity> releasedRead;
        ASSERT_EQ(XP_OK, c.task->GetSourceIdentities(releasedRead));
        EXPECT_TRUE(heldRead == releasedRead);
        VfDCFImportHistory history;
        // The history is filled only after the release, so its records can come only from what the
        // task kept.
        ASSERT_EQ(XP_OK, c.task->AddToHistory(&history));
        for (const XpString& path : held)
            EXPECT_TRUE(history.IsImported(path)) << Narrow(path);
    }
}

TEST_F(ImportTask, SourcesOfTheWrongKind)
{
    box.Put("MISC/a.jpg");
    std::atomic<bool> cancel{false};
    VfDCFImportTaskDCFObj object;
    // A plain file is given where an object of files is expected; the task further down gets no
    // source at all. Both runs end with XP_E_NO_OBJECT.
    object.SetSource(XpSharedPtr<XpAbstractFSObj>(new XpFile(Wide(box.CardPath("MISC/a.jpg")))));
    EXPECT_EQ(XP_E_NO_OBJECT, object.Execute(&cancel));
    VfDCFImportTaskNormalFile file;
    std::vector<XpString> paths;
    EXPECT_EQ(XP_E_NO_OBJECT, file.Execute(&cancel));
    EXPECT_EQ(XP_E_NO_OBJECT, file.GetSourceFiles(paths));
    EXPECT_EQ(XP_E_INVALID_ARG, file.AddToHistory(nullptr));
    EXPECT_EQ(0, file.CountFiles());
    Drain();
    // A run that fails for lack of a usable source must not announce a completion.
    EXPECT_EQ(0, recorder.Count(XfNotificationKindInternal, XfIdDefault));
}

// The file that stands for an imported object.
struct ThumbnailCase
{
    std::vector<std::string> files;
    std::string announced; // empty: nothing is posted
};

class ThumbnailChoice : public ImportTask, public ::testing::WithParamInterface<ThumbnailCase>
{
};

TEST_P(ThumbnailChoice, PostsTheRepresentativeFile)
{
    std::vector<XpString> paths;
    // No files are created under these paths, so the choice has to be made from the names alone.
    for (const std::string& file : GetParam().files)
        paths.push_back(Wide("/dst/" + file));
    VfDCFImportTaskManager manager;
    EXPECT_EQ(XP_OK, manager.PostThumbnailFile(paths));
    Drain();
    std::string announced;
    // The last matching notification wins. If none was posted, the string stays empty, which is
    // what the cases without a representative expect.
    for (const Seen& seen : recorder.SeenSoFar()) {
        if (seen.id == VfIdImportedFile)
            announced = seen.path;
    }
    // The folder prefix is added only to a non-empty name; otherwise an expected silence would be
    // compared with "/dst/".
    EXPECT_EQ(GetParam().announced.empty() ? "" : "/dst/" + GetParam().announced, announced);
}

// The cases fix the preference and not the list order: A.THM wins over A.JPG although it comes
// second, and A.KPZ wins from the middle of three. Lower-case extensions count too. A.MP4 stands
// for itself when alone, but nothing is posted when A.XYZ precedes it, nor for an empty list.
INSTANTIATE_TEST_SUITE_P(Extensions, ThumbnailChoice,
                         ::testing::Values(ThumbnailCase{{"A.JPG", "A.THM"}, "A.THM"}, ThumbnailCase{{"A.KPQ", "A.JPG"}, "A.JPG"},
                                           ThumbnailCase{{"a.thm", "a.jpg"}, "a.thm"}, ThumbnailCase{{"A.JPEG", "A.KPX"}, "A.KPX"},
                                           ThumbnailCase{{"A.MPG", "A.KPZ", "A.TIF"}, "A.KPZ"}, ThumbnailCase{{"A.MP4"}, "A.MP4"},
                                           ThumbnailCase{{"A.XYZ", "A.MP4"}, ""}, ThumbnailCase{{}, ""}));

TEST(ImportHelpers, DeletionWeightIsTheSizeOverNineWithAFloor)
{
    EngineMachine box;
    box.Put("a", 100);
    box.Put("b", 9 * 4096);
    // 100 bytes are raised to the floor of 4096, giving about 455.1, while 9 * 4096 bytes give
    // 4096. A file that cannot be found weighs the same as the floor instead of failing.
    EXPECT_DOUBLE_EQ(4096 * 0.1111111111111111, DeletionWeight(Wide(box.CardPath("a"))));
    EXPECT_DOUBLE_EQ(9 * 4096 * 0.1111111111111111, DeletionWeight(Wide(box.CardPath("b"))));
    EXPECT_DOUBLE_EQ(4096 * 0.1111111111111111, DeletionWeight(Wide(box.CardPath("missing"))));
}

TEST(ImportHelpers, ListsCompareWithoutCase)
{
    const std::vector<XpString> list{Wide("/c/DCIM/A.JPG"), Wide("/c/DCIM/A.THM")};
    EXPECT_EQ(list.data() + 1, FindStringNoCase(list.data(), list.data() + 2, Wide("/C/dcim/a.thm")));
    // A miss returns the end pointer, as the standard find algorithms do, so callers must compare
    // with the end before dereferencing.
    EXPECT_EQ(list.data() + 2, FindStringNoCase(list.data(), list.data() + 2, Wide("/c/DCIM/B.JPG")));

    XpSharedPtr<XpDCFObj> object(new XpDCFObj());
    EXPECT_EQ(XP_OK, object->AddFile(XpSharedPtr<XpAbstractFSObj>(new XpFile(Wide("/c/dcim/a.jpg")))));
    // The object's path differs from the listed one only in case and still counts. Adding a.mpg,
    // which is not listed, makes the answer false, since every file must be found. An object
    // without files passes, but a null list does not.
    EXPECT_TRUE(AllFilesListed(object, &list));
    EXPECT_FALSE(AllFilesListed(object, nullptr));
    EXPECT_EQ(XP_OK, object->AddFile(XpSharedPtr<XpAbstractFSObj>(new XpFile(Wide("/c/dcim/a.mpg")))));
    EXPECT_FALSE(AllFilesListed(object, &list));
    EXPECT_TRUE(AllFilesListed(XpSharedPtr<XpDCFObj>(new XpDCFObj()), &list));
}

TEST_F(ImportTask, StepsWeighTasksThenTheFilesToDelete)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 100);
    box.Put("DCIM/100ABCDE/DSC00001.THM", 9 * 4096);
    box.Put("DCIM/100ABCDE/DSC00002.JPG", 10000);
    XfViewProgress* view = new XfViewProgress();
    auto config = box.Config();
    // Set before Prepare, so that the deletions are part of the total weight the view is given.
    config->SetRemoveAfterImport(true);
    VfDCFImportTaskManager manager;
    EXPECT_EQ(XP_OK, manager.Prepare(config.get(), view));
    ASSERT_EQ(2u, manager.CountTasks());
    EXPECT_EQ(3, manager.CountAllFiles());
    view->Start(false);
    // Completing the first object's step moves the bar by its share of the
    // total weight: objects max(size, 4096), deletions max(size, 4096) / 9.
    const double total = (100 + 9 * 4096) + 10000 + (4096 + 9 * 4096 + 10000) / 9.0;
    // The first object weighs the plain sum of its files, 36964. The floor shows only in its
    // deletion share, where the 100-byte file counts as 4096. The total is 46964 + 50960 / 9,
    // about 52626.2, so the bar should stand near 70.24 percent.
    const double firstObject = 100 + 9 * 4096;
    // No copy runs here. The test posts the same kind and id of notification that a finished task
    // produces, which completes one step.
    XfPostNotification(XpSharedPtr<XfNotification>(new XfNotificationInternal(
        XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), XfIdDefault, XpSharedPtr<XfObject>(), false, true)));
    Drain();
    EXPECT_NEAR(firstObject / total * 100.0, view->GetPercent(), 1e-9);
    view->Close();
}

} // namespace

// The deletion pairs each source with the file its copy read and each copy
// with its source's size then: the task's lists must align one to one.
TEST_F(ImportTask, SourceIdentitiesAlignWithSourceFilesAndCopies)
{
    box.Put("DCIM/100ABCDE/DSC00001.JPG", 700000);
    box.Put("DCIM/100ABCDE/DSC00001.THM", 100);
    box.Put("MISC/a.jpg", 300);
    fs::create_directories(box.Dated());
    VfDCFImportTaskDCFObj object;
    object.SetSource(Object({"DCIM/100ABCDE/DSC00001.JPG", "DCIM/100ABCDE/DSC00001.THM"}));
    object.SetDestDir(Wide(box.Dated()));
    VfDCFImportTaskNormalFile file;
    file.SetSource(XpSharedPtr<XpAbstractFSObj>(new XpFile(Wide(box.CardPath("MISC/a.jpg")))));
    file.SetDestDir(Wide(box.Dated()));

    // Both task kinds run through the base pointer, so the alignment is checked as a shared rule
    // and not as a detail of one class.
    for (VfDCFImportTask* task : std::vector<VfDCFImportTask*>{&object, &file}) {
        std::vector<XpFileIdentity> before;
        ASSERT_EQ(XP_OK, task->GetSourceIdentities(before));
        EXPECT_TRUE(std::none_of(before.begin(), before.end(), [](const XpFileIdentity& i) { return i.known; }));
        // Before the copy there are no known identities and no copies, and deletion must not take
        // that state for a completed import.
        EXPECT_FALSE(VfSourceDeletion::CopiesAreWhole(VfSourceDeletion::ObjectOf(*task)));

        std::atomic<bool> cancel{false};
        ASSERT_EQ(XP_OK, task->Execute(&cancel));
        std::vector<XpString> sources;
        std::vector<XpFileIdentity> read;
        ASSERT_EQ(XP_OK, task->GetSourceFiles(sources));
        ASSERT_EQ(XP_OK, task->GetSourceIdentities(read));
        // The sizes are asserted first because the loop indexes both lists with the same i.
        ASSERT_EQ(read.size(), sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            XpFileIdentity now;
            ASSERT_EQ(XP_OK, XpFileIdentity::OfPath(sources[i], &now));
            // The identity recorded during the copy must equal the one read from the path now, at
            // the same index. A list in another order would pair a source with the wrong file.
            EXPECT_TRUE(read[i] == now) << Narrow(sources[i]);
        }
        const VfSourceDeletion::Object deletion = VfSourceDeletion::ObjectOf(*task);
        std::vector<std::string> copies;
        for (const XpString& copy : task->GetImportedFiles())
            copies.push_back(Narrow(copy));
        EXPECT_EQ(deletion.copies, copies);
        std::vector<std::string> natives;
        for (const XpString& source : sources)
            natives.push_back(Narrow(source));
        EXPECT_EQ(deletion.sources, natives);
        ASSERT_EQ(deletion.copySizes.size(), deletion.copies.size());
        // Each recorded size is compared with the bytes really on disk, so a swapped pair would
        // show up: the object's files differ, at 700000 and 100 bytes.
        for (size_t i = 0; i < deletion.copies.size(); ++i)
            EXPECT_EQ(deletion.copySizes[i], static_cast<int64_t>(ReadBytes(deletion.copies[i]).size()));
        EXPECT_TRUE(deletion.identities == read);
        EXPECT_TRUE(VfSourceDeletion::CopiesAreWhole(deletion));
    }
    Drain();
}
