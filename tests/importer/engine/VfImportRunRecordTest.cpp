#include "importer/engine/VfImportRunRecord.h"

#include "importer/support/ScopedUserFolders.h"
#include "platform/files/XpTempFile.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/FolderEntries.h"
#include "platform/support/HeldChild.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

XpString W(const std::string& path)
{
    return XpPathFromNative(path);
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat st
    {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A record of the form the importer wrote before records named a mark:
// the bytes as they are, so that a change of Encode cannot hide them.
std::string EarlierRecord(const std::string& list, const std::string& root, const std::string& dated,
                          const std::string& highest)
{
    return std::string("LMRRUN1\n", 8) + list + '\0' + root + '\0' + dated + '\0' + highest + '\0';
}

const std::string kMark = ".lumaroo-run-0123456789abcdef0123456789abcdef";

// Runs `body` in a child process that ends without a word, as a killed run
// does, its record never ended; true when the body got through.
bool RunKilled(const std::function<bool(VfImportRunRecord& record)>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Never destroyed: a kill ends no record.
        auto* record = new VfImportRunRecord();
        ::_exit(body(*record) ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MountEmpty(const std::string& folder)
{
    return ::mount("lumaroo-test", folder.c_str(), "tmpfs", 0, "size=4m") == 0;
}

bool CopyTree(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

// A user of the test's own; the destination root is their pictures folder,
// and a killed run would have made "<root>/a/b/<dated>".
class RunRecordTest : public ::testing::Test
{
protected:
    RunRecordTest()
        : runs(user.AppData() + "/Vexa Corporation/Lumaroo/Importer/Runs"),
          lists(user.AppData() + "/Vexa Corporation/Lumaroo/ImportData"), root(user.Pictures()), highest(root + "/a"),
          dated(root + "/a/b/2024-05-01"), list(lists + "/1714521600.xml")
    {
        fs::create_directories(lists);
    }

    VfImportRunRecord::Contents DeadRunContents() const
    {
        return {list, VolumeRootOfNative(dated), dated, highest, kMark};
    }

    // A record as a killed run leaves it: named, unlocked.
    std::string WriteRecord(const std::string& name, const std::string& bytes) const
    {
        fs::create_directories(runs);
        const std::string path = runs + "/" + name;
        WriteBytes(path, bytes);
        return path;
    }
    // A killed run's record with its mark in its dated folder.
    std::string PlantDeadRun(const std::string& name, const VfImportRunRecord::Contents& contents) const
    {
        fs::create_directories(contents.datedFolder);
        WriteBytes(contents.datedFolder + "/" + contents.mark, "");
        return WriteRecord(name, VfImportRunRecord::Encode(contents));
    }

    // What a killed copy leaves: an empty reservation under the photo's
    // name with its hidden temporary holding part of the data, and a
    // temporary whose reservation was not made yet.
    void MakeLeftovers() const
    {
        fs::create_directories(dated);
        WriteBytes(dated + "/LMR_0001.JPG", "");
        WriteBytes(dated + "/.LMR_0001.JPG.lmr-Ab12Cd", "partial");
        WriteBytes(dated + "/.LMR_0002.JPG.lmr-Zz9900", "part");
        WriteBytes(ListTemporary(), "<?xml");
    }
    // The content list's replacement cut short by the kill.
    std::string ListTemporary() const { return lists + "/.1714521600.xml.lmr-Ls12Ab"; }
    bool LeftoversGone() const
    {
        return !Exists(dated + "/LMR_0001.JPG") && !Exists(dated + "/.LMR_0001.JPG.lmr-Ab12Cd") &&
               !Exists(dated + "/.LMR_0002.JPG.lmr-Zz9900") && !Exists(ListTemporary());
    }
    bool LeftoversKept() const
    {
        return Exists(dated + "/LMR_0001.JPG") && Exists(dated + "/.LMR_0001.JPG.lmr-Ab12Cd") &&
               Exists(dated + "/.LMR_0002.JPG.lmr-Zz9900") && Exists(ListTemporary());
    }

    std::vector<std::string> Records() const { return FolderEntries(runs); }

    // Killed runs, each into a dated folder of its own with a copy's
    // leftover, to be found among a crowd of entries.
    static constexpr int kKilledRuns = 8;
    static constexpr int kCrowd = 1000;
    std::string KilledRunFolder(int i) const { return root + "/k" + std::to_string(i); }
    void PlantKilledRuns() const
    {
        for (int i = 0; i < kKilledRuns; ++i) {
            const std::string folder = KilledRunFolder(i) + "/2024-05-01";
            fs::create_directories(folder);
            WriteBytes(folder + "/.LMR_0001.JPG.lmr-Ab12Cd", "partial");
            PlantDeadRun("killed" + std::to_string(i) + ".run",
                         {"", VolumeRootOfNative(folder), folder, KilledRunFolder(i), kMark});
        }
    }
    bool KilledRunsGone() const
    {
        for (int i = 0; i < kKilledRuns; ++i) {
            if (Exists(KilledRunFolder(i)))
                return false;
        }
        return true;
    }

    // In a mount namespace of its own: a run into a destination on a
    // mount, killed, the mount replaced by another with the same files,
    // then the cleaning.
    static int KilledThenMountedAgain(void* context)
    {
        const auto* test = static_cast<const RunRecordTest*>(context);
        const std::string copy = test->user.Home() + "/copy";
        CHILD_CHECK(MountEmpty(test->root));
        CHILD_CHECK(RunKilled([&](VfImportRunRecord& record) {
            if (record.Begin(W(test->list), false) != XP_OK || record.AddFolders(W(test->dated), W(test->highest)) != XP_OK)
                return false;
            fs::create_directories(test->dated);
            if (record.MarkDatedFolder() != XP_OK)
                return false;
            test->MakeLeftovers();
            WriteBytes(test->dated + "/LMR_0003.JPG", "photo");
            return true;
        }));
        struct stat before
        {};
        CHILD_CHECK(::stat(test->dated.c_str(), &before) == 0);
        // The new mount is made while the old one exists, so that the
        // kernel cannot give it the same device number again.
        CHILD_CHECK(::mkdir(copy.c_str(), 0700) == 0 && MountEmpty(copy));
        CHILD_CHECK(CopyTree(test->root, copy));
        CHILD_CHECK(::umount(test->root.c_str()) == 0);
        CHILD_CHECK(::mount(copy.c_str(), test->root.c_str(), nullptr, MS_MOVE, nullptr) == 0);
        struct stat after
        {};
        CHILD_CHECK(::stat(test->dated.c_str(), &after) == 0);
        CHILD_CHECK(after.st_dev != before.st_dev);
        CHILD_CHECK(test->LeftoversKept());

        CHILD_CHECK(VfImportRunRecord::CleanDeadRuns() == 1);
        CHILD_CHECK(test->LeftoversGone());
        CHILD_CHECK(FolderEntries(test->dated) == std::vector<std::string>{"LMR_0003.JPG"});
        CHILD_CHECK(test->Records().empty());
        CHILD_CHECK(!Exists(test->list));
        return 0;
    }

    ScopedUserFolders user;
    const std::string runs;
    const std::string lists;
    const std::string root;
    const std::string highest;
    const std::string dated;
    const std::string list;
};

TEST_F(RunRecordTest, ARunKeepsOneRecordOfWhatItMakesUntilItEnds)
{
    WriteBytes(list, "");
    VfImportRunRecord::Contents contents;
    {
        VfImportRunRecord record;
        ASSERT_EQ(record.Begin(W(list), false), XP_OK);
        ASSERT_TRUE(record.IsActive());
        const std::vector<std::string> names = Records();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(record.GetPath(), runs + "/" + names[0]);
        ASSERT_TRUE(VfImportRunRecord::Decode(ReadBytes(record.GetPath()), &contents));
        EXPECT_EQ(contents.contentList, list);
        EXPECT_FALSE(contents.callersList);
        EXPECT_EQ(contents.datedFolder, "");
        EXPECT_EQ(ReadBytes(record.GetPath()), std::string("LMRRUN2\n", 8) + list + std::string(6, '\0'));

        ASSERT_EQ(record.AddFolders(W(dated + "/"), W(highest)), XP_OK);
        ASSERT_TRUE(VfImportRunRecord::Decode(ReadBytes(record.GetPath()), &contents));
        EXPECT_EQ(contents.contentList, list);
        EXPECT_EQ(contents.datedFolder, dated);
        EXPECT_EQ(contents.highestLevel, highest);
        EXPECT_EQ(contents.volumeRoot, VolumeRootOfNative(dated));
        EXPECT_TRUE(VfImportRunRecord::IsMarkName(contents.mark)) << contents.mark;
        EXPECT_EQ(Records(), names) << "replaced in place, no temporary left";

        // Folders the run cannot have made are refused; the record keeps
        // what it held.
        for (const auto& [folder, top] : {std::pair{dated, root + "/other"}, std::pair{std::string("rel/x"), std::string()},
                                          std::pair{dated, std::string("/")}, std::pair{root + "/../x", std::string()}}) {
            SCOPED_TRACE(folder + " " + top);
            EXPECT_EQ(record.AddFolders(W(folder), W(top)), XP_E_INVALID_ARG);
        }
        VfImportRunRecord::Contents after;
        ASSERT_TRUE(VfImportRunRecord::Decode(ReadBytes(record.GetPath()), &after));
        EXPECT_EQ(after.datedFolder, dated);
        EXPECT_EQ(after.mark, contents.mark);
        // Only the folders of a recording that succeeded get the mark.
        ASSERT_EQ(record.AddFolders(W(dated + "/"), W(highest)), XP_OK);

        // The mark is made only once the folder exists, and is the only
        // entry the run adds of its own.
        EXPECT_NE(record.MarkDatedFolder(), XP_OK);
        fs::create_directories(dated);
        ASSERT_EQ(record.MarkDatedFolder(), XP_OK);
        EXPECT_EQ(FolderEntries(dated), std::vector<std::string>{contents.mark});
        record.UnmarkDatedFolder();
        EXPECT_TRUE(FolderEntries(dated).empty());
        ASSERT_EQ(record.MarkDatedFolder(), XP_OK);

        record.End();
        EXPECT_FALSE(record.IsActive());
        EXPECT_TRUE(Records().empty());
        EXPECT_TRUE(FolderEntries(dated).empty()) << "the end takes the mark";

        ASSERT_EQ(record.Begin(W(user.Home() + "/given.xml"), true), XP_OK);
        EXPECT_EQ(Records().size(), 1u);
        ASSERT_TRUE(VfImportRunRecord::Decode(ReadBytes(record.GetPath()), &contents));
        EXPECT_TRUE(contents.callersList);
        EXPECT_EQ(contents.contentList, user.Home() + "/given.xml");
        ASSERT_EQ(record.AddFolders(W(dated), W("")), XP_OK);
        ASSERT_EQ(record.MarkDatedFolder(), XP_OK);
    }
    EXPECT_TRUE(Records().empty()) << "the destructor ends the run's record";
    EXPECT_TRUE(FolderEntries(dated).empty());
}

// A run that moves on to another folder and fails to record it (refused
// here; a record that cannot be rewritten fails the same way) makes no
// mark: the folder its record still names may be another live run's.
TEST_F(RunRecordTest, NoMarkAfterAFailedRecordingOfTheFolders)
{
    const std::string next = dated + "(1)";
    fs::create_directories(dated);
    fs::create_directories(next);
    const struct
    {
        const char* name;
        std::string folder;
        std::string highest;
    } cases[] = {
        {"a relative folder", "2024-05-01(1)", ""},
        {"a highest level not above the folder", next, root + "/other"},
    };
    for (const auto& c : cases) {
        VfImportRunRecord record;
        ASSERT_EQ(record.Begin(W(list), false), XP_OK) << c.name;
        ASSERT_EQ(record.AddFolders(W(dated), W("")), XP_OK) << c.name;
        EXPECT_EQ(record.AddFolders(W(c.folder), W(c.highest)), XP_E_INVALID_ARG) << c.name;
        EXPECT_EQ(record.MarkDatedFolder(), XP_E_INVALID_ARG) << c.name;
        EXPECT_TRUE(FolderEntries(dated).empty()) << c.name;
        EXPECT_TRUE(FolderEntries(next).empty()) << c.name;
    }
}

// A caller's list path as a command line gives it: relative, or with
// empty, "." or ".." components.  The record names the same file in its
// absolute form; a spelling without one keeps the record, without a list.
TEST_F(RunRecordTest, AListPathInAnyFormKeepsARecord)
{
    const std::string folder = user.AppData();
    fs::create_directories(folder + "/sub");
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    const std::string absolute = ResolvePathNative(folder) + "/x.xml";
    struct Row
    {
        std::string given;
        std::string recorded;
    };
    const Row rows[] = {
        {"x.xml", absolute},
        {"./x.xml", absolute},
        {folder + "//x.xml", absolute},
        {"sub/../x.xml", absolute},
        {"missing/../x.xml", ""},
        {"sub/", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        VfImportRunRecord record;
        EXPECT_EQ(record.Begin(W(row.given), true), XP_OK);
        ASSERT_TRUE(record.IsActive());
        VfImportRunRecord::Contents contents;
        ASSERT_TRUE(VfImportRunRecord::Decode(ReadBytes(record.GetPath()), &contents));
        EXPECT_EQ(contents.contentList, row.recorded);
    }
    ASSERT_EQ(::chdir(before), 0);
}

// A run killed at each of its steps: whatever it left that a user would
// take for a photo or nobody would remove goes with the next cleaning,
// but for the one window a mark cannot cover (the folders made before the
// mark is), which leaves empty folders only.
TEST_F(RunRecordTest, AKillAtEachStepLeavesNothingButFoldersMadeBeforeTheMark)
{
    // In the order a run takes them.
    enum Step {
        ListNamed,
        ListMade,
        FoldersNamed,
        FoldersMade,
        Marked,
        Copying,
    };
    const struct
    {
        const char* name;
        Step killedAfter;
        bool foldersStay;
    } rows[] = {
        {"list named", ListNamed, false},
        {"list made", ListMade, false},
        {"folders named", FoldersNamed, false},
        {"folders made", FoldersMade, true},
        {"marked", Marked, false},
        {"copying", Copying, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(highest);
        ASSERT_TRUE(RunKilled([&](VfImportRunRecord& record) {
            if (record.Begin(W(list), false) != XP_OK)
                return false;
            if (row.killedAfter == ListNamed)
                return true;
            WriteBytes(list, "");
            if (row.killedAfter == ListMade)
                return true;
            if (record.AddFolders(W(dated), W(highest)) != XP_OK)
                return false;
            if (row.killedAfter == FoldersNamed)
                return true;
            fs::create_directories(dated);
            if (row.killedAfter == FoldersMade)
                return true;
            if (record.MarkDatedFolder() != XP_OK)
                return false;
            if (row.killedAfter == Copying)
                MakeLeftovers();
            return true;
        }));
        ASSERT_EQ(Records().size(), 1u);

        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_TRUE(Records().empty());
        EXPECT_FALSE(Exists(list));
        EXPECT_TRUE(LeftoversGone());
        EXPECT_EQ(Exists(highest), row.foldersStay);
        if (row.foldersStay) {
            EXPECT_TRUE(FolderEntries(dated).empty());
        }
        EXPECT_TRUE(Exists(root)) << "a folder the run did not make stays";
    }
}

TEST_F(RunRecordTest, OnlyLeftoversGoAndFoldersOnlyWhenEmpty)
{
    const struct
    {
        const char* name;
        // Extra files in the dated folder: name and bytes.
        std::vector<std::pair<std::string, std::string>> extra;
        // What stays of them.
        std::vector<std::string> kept;
        bool foldersGo;
    } rows[] = {
        {"nothing but leftovers", {}, {}, true},
        {"a whole copy stays", {{"LMR_0003.JPG", "photo"}}, {"LMR_0003.JPG"}, false},
        {"an empty file that no temporary marks stays", {{"note.txt", ""}}, {"note.txt"}, false},
        {"a marked name that holds data stays", {{"LMR_0004.JPG", "photo"}, {".LMR_0004.JPG.lmr-Qq1234", "x"}}, {"LMR_0004.JPG"}, false},
        {"a name only like a temporary stays", {{".LMR_0005.JPG.lmr-12345", ""}}, {".LMR_0005.JPG.lmr-12345"}, false},
        {"another run's mark stays", {{".lumaroo-run-ffffffffffffffffffffffffffffffff", ""}}, {".lumaroo-run-ffffffffffffffffffffffffffffffff"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(highest);
        MakeLeftovers();
        for (const auto& [name, bytes] : row.extra)
            WriteBytes(dated + "/" + name, bytes);
        WriteBytes(list, "");
        PlantDeadRun("dead.run", DeadRunContents());

        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_TRUE(Records().empty());
        EXPECT_FALSE(Exists(list));
        if (row.foldersGo) {
            EXPECT_FALSE(Exists(highest));
            continue;
        }
        EXPECT_TRUE(LeftoversGone());
        EXPECT_EQ(FolderEntries(dated), row.kept);
        EXPECT_TRUE(Exists(dated));
    }

    // A dated folder swapped for a link: what the link leads to is not the
    // run's folder, even with the mark in it.
    fs::remove_all(highest);
    MakeLeftovers();
    PlantDeadRun("dead.run", DeadRunContents());
    fs::create_directories(root + "/z");
    fs::rename(dated, root + "/z/elsewhere");
    ASSERT_EQ(::symlink((root + "/z/elsewhere").c_str(), dated.c_str()), 0);
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
    EXPECT_EQ(FolderEntries(root + "/z/elsewhere"),
              (std::vector<std::string>{".LMR_0001.JPG.lmr-Ab12Cd", ".LMR_0002.JPG.lmr-Zz9900", kMark, "LMR_0001.JPG"}));
    EXPECT_TRUE(Exists(dated));

    // A dated folder reached through a link on the way: the cleaning goes
    // up from the folder it found the mark in, and only while each level
    // is the one that holds the folder below under its recorded name.
    fs::remove_all(root + "/z");
    fs::remove(dated);
    fs::remove_all(highest);
    fs::create_directories(root + "/x/y");
    fs::create_directories(root + "/x/b");
    fs::create_directories(root + "/a");
    ASSERT_EQ(::symlink((root + "/x/y").c_str(), (root + "/a/b").c_str()), 0);
    PlantDeadRun("dead.run", DeadRunContents());
    ASSERT_TRUE(Exists(root + "/x/y/2024-05-01/" + kMark));
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
    EXPECT_FALSE(Exists(root + "/x/y/2024-05-01"));
    EXPECT_TRUE(Exists(root + "/x/y") && Exists(root + "/x/b") && Exists(root + "/a/b"));
}

// Records that no run of this machine wrote (by hand, from another machine
// sharing the home folder, restored from a backup), in either form: they
// name a user's folders and files, and not one of them is touched.
TEST_F(RunRecordTest, StrayRecordsNamingFilesOutsideAnyRunDeleteNothing)
{
    const std::string docs = user.Documents();
    const std::string thesis = docs + "/thesis.odt";
    const std::string temporary = docs + "/.thesis.odt.lmr-Ab12Cd";
    const std::string nested = docs + "/drafts/old/empty/one/two";
    auto makeUsersFiles = [&] {
        fs::create_directories(nested);
        WriteBytes(thesis, "");
        WriteBytes(temporary, std::string(41, 'x'));
        WriteBytes(docs + "/notes.txt", "");
        WriteBytes(lists + "/1714521601.xml", "");
        WriteBytes(lists + "/.1714521601.xml.lmr-Zz0011", "<plist");
    };
    const std::string volume = VolumeRootOfNative(docs);
    const struct
    {
        const char* name;
        std::string bytes;
        // A list of the import-data folder's own form, in that folder, goes
        // whatever the record.
        bool listGoes;
    } rows[] = {
        {"earlier form, a folder and a list", EarlierRecord(thesis, volume, nested, docs + "/drafts"), false},
        {"earlier form, the documents as dated folder", EarlierRecord(docs + "/notes.txt", volume, docs, docs), false},
        {"earlier form, a list of the lists' folder", EarlierRecord(lists + "/1714521601.xml", volume, nested, docs),
         true},
        {"a mark that is not there", VfImportRunRecord::Encode({thesis, volume, nested, docs + "/drafts", kMark}), false},
        {"a mark that is not there, the documents", VfImportRunRecord::Encode({thesis, volume, docs, docs, kMark}),
         false},
        {"a list outside the lists' folder", VfImportRunRecord::Encode({thesis, "", "", "", ""}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        makeUsersFiles();
        WriteRecord("stray.run", row.bytes);
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_TRUE(Records().empty());
        EXPECT_TRUE(Exists(thesis));
        EXPECT_EQ(ReadBytes(temporary), std::string(41, 'x'));
        EXPECT_TRUE(Exists(docs + "/notes.txt"));
        EXPECT_TRUE(Exists(nested));
        EXPECT_NE(Exists(lists + "/1714521601.xml"), row.listGoes);
        EXPECT_NE(Exists(lists + "/.1714521601.xml.lmr-Zz0011"), row.listGoes);
    }
}

// Only a list a run made itself goes: an empty regular file of the list
// folder's name form, in that folder.  A caller's list, a name of another
// form, a list elsewhere, and anything that is not an empty regular file
// stay, with the files beside them.
TEST_F(RunRecordTest, AListGoesOnlyWhenTheRunMadeIt)
{
    const std::string target = user.Home() + "/target.xml";
    WriteBytes(target, "");
    fs::create_directories(user.Home() + "/elsewhere");
    ASSERT_EQ(::symlink(lists.c_str(), (user.Home() + "/linked").c_str()), 0);
    // Only where the machine lets us make one (root outside a restricted
    // container).
    const bool device = ::mknod((lists + "/6.xml").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const struct
    {
        const char* name;
        std::string path;
        // How the list is made: "" an empty file, else its data; "fifo",
        // "link", "folder", "device" make those.
        std::string kind;
        bool callers;
        bool removed;
        // The temporaries of a list the run made are a killed writer's
        // whatever the list has become.
        bool temporaryGoes;
    } rows[] = {
        {"the run's own list", lists + "/1.xml", "", false, true, true},
        {"a negative number", lists + "/-1714521600.xml", "", false, true, true},
        {"a caller's list of the same form", lists + "/2.xml", "", true, false, false},
        {"with data", lists + "/3.xml", "<plist/>", false, false, true},
        {"a FIFO", lists + "/4.xml", "fifo", false, false, true},
        {"a link to an empty file", lists + "/5.xml", "link", false, false, true},
        {"a folder", lists + "/7.xml", "folder", false, false, true},
        {"a device node", lists + "/6.xml", "device", false, false, true},
        {"another name form", lists + "/list.xml", "", false, false, false},
        {"a leading zero", lists + "/07.xml", "", false, false, false},
        {"minus zero", lists + "/-0.xml", "", false, false, false},
        {"past 32 bits", lists + "/2147483648.xml", "", false, false, false},
        {"another folder", user.Home() + "/elsewhere/8.xml", "", false, false, false},
        {"the lists' folder through a link", user.Home() + "/linked/9.xml", "", false, false, false},
    };
    for (const auto& row : rows) {
        if (row.kind == "device" && !device)
            continue;
        SCOPED_TRACE(row.name);
        const std::string temporary = XpTemporaryPrefixFor(row.path) + "Tm12Ab";
        if (row.kind == "fifo")
            ASSERT_EQ(::mkfifo(row.path.c_str(), 0600), 0);
        else if (row.kind == "link")
            ASSERT_EQ(::symlink(target.c_str(), row.path.c_str()), 0);
        else if (row.kind == "folder")
            fs::create_directories(row.path);
        else if (row.kind != "device")
            WriteBytes(row.path, row.kind);
        WriteBytes(temporary, "<pl");
        VfImportRunRecord::Contents contents{row.path, "", "", "", ""};
        contents.callersList = row.callers;
        WriteRecord("dead.run", VfImportRunRecord::Encode(contents));
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_TRUE(Records().empty());
        EXPECT_EQ(Exists(row.path), !row.removed);
        EXPECT_EQ(Exists(temporary), !row.temporaryGoes);
    }
    EXPECT_TRUE(Exists(target)) << "a link's target is never reached";
    EXPECT_EQ(ReadBytes(lists + "/3.xml"), "<plist/>");

    // A record of the earlier form does not tell a caller's list from the
    // run's own: only the form and the folder count.
    for (const auto& [path, removed] : {std::pair{lists + "/10.xml", true}, std::pair{user.Home() + "/11.xml", false}}) {
        SCOPED_TRACE(path);
        WriteBytes(path, "");
        WriteRecord("earlier.run", EarlierRecord(path, "", "", ""));
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_EQ(Exists(path), !removed);
    }
}

TEST_F(RunRecordTest, ALiveRunsRecordIsNeverCleaned)
{
    fs::create_directories(root);
    WriteBytes(list, "");

    // This process's own run.
    {
        VfImportRunRecord own;
        ASSERT_EQ(own.Begin(W(list), false), XP_OK);
        ASSERT_EQ(own.AddFolders(W(dated), W(highest)), XP_OK);
        MakeLeftovers();
        ASSERT_EQ(own.MarkDatedFolder(), XP_OK);
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
        EXPECT_TRUE(LeftoversKept());
        EXPECT_TRUE(Exists(list));
        EXPECT_TRUE(Exists(own.GetPath()));

        // A dead record that names the live run's folder (it outlived its
        // folder, and the live run made it again) waits.
        const std::string stale = PlantDeadRun("stale.run", DeadRunContents());
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
        EXPECT_TRUE(LeftoversKept());
        EXPECT_TRUE(Exists(stale));
        ::unlink(stale.c_str());
        ::unlink((dated + "/" + kMark).c_str());

        // A dead record of another folder whose list path the live run uses
        // again (a name the dead run chose and never made): the live run's
        // still-empty list stays, the rest of the dead record is cleaned
        // and the record goes, so it cannot wait for ever behind the list.
        VfImportRunRecord::Contents elsewhere = DeadRunContents();
        elsewhere.datedFolder = root + "/c/2024-05-02";
        elsewhere.highestLevel = root + "/c";
        const std::string sameList = PlantDeadRun("samelist.run", elsewhere);
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_TRUE(Exists(list));
        EXPECT_FALSE(Exists(sameList));
        EXPECT_FALSE(Exists(root + "/c"));

        // A live record of the earlier form (an older importer running
        // during an upgrade) is read for what it names just the same.
        const std::string older = root + "/older/2024-05-03";
        fs::create_directories(older);
        HeldChild olderRun([&] {
            // Never destroyed: the record is held until the child ends.
            auto* record = new XpLockedRecord();
            const std::string bytes = EarlierRecord(lists + "/5.xml", VolumeRootOfNative(older), older, "");
            return std::string(record->Create(runs, ".run", bytes) == XP_OK ? "1" : "0");
        });
        ASSERT_FALSE(olderRun.Said().empty());
        EXPECT_EQ(olderRun.Said(), "1");
        EXPECT_TRUE(own.IsFolderNamedByAnotherLiveRun(W(older)));
        VfImportRunRecord::Contents dead = DeadRunContents();
        dead.datedFolder = older;
        dead.highestLevel = "";
        const std::string behind = PlantDeadRun("behind.run", dead);
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
        EXPECT_TRUE(Exists(behind));
        ASSERT_TRUE(olderRun.LetGo());
        EXPECT_FALSE(own.IsFolderNamedByAnotherLiveRun(W(older)));
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 2u) << "both the older run's record and the one behind it";
        EXPECT_TRUE(FolderEntries(older).empty());
    }

    // Another process's run.
    MakeLeftovers();
    WriteBytes(list, "");
    HeldChild other([&] {
        // Never destroyed: the run stays under way until the child ends.
        auto* record = new VfImportRunRecord();
        const bool made = record->Begin(W(list), false) == XP_OK &&
                          record->AddFolders(W(dated), W(highest)) == XP_OK && record->MarkDatedFolder() == XP_OK;
        return std::string(made ? "1" : "0");
    });
    ASSERT_FALSE(other.Said().empty());
    EXPECT_EQ(other.Said(), "1");
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
    EXPECT_TRUE(LeftoversKept());
    EXPECT_EQ(Records().size(), 1u);

    // Killed: its lock goes with it.
    ASSERT_TRUE(other.LetGo());
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
    EXPECT_TRUE(LeftoversGone());
    EXPECT_FALSE(Exists(list));
    EXPECT_FALSE(Exists(highest));
}

// A run killed while it wrote its list leaves the list empty and the
// list's temporary beside it with part of the data.
TEST_F(RunRecordTest, AListWhoseWritingWasCutShortGoesWithItsTemporary)
{
    const std::string partial = lists + "/.1714521600.xml.lmr-Ab12Cd";
    const std::string another = lists + "/.1714521601.xml.lmr-Ab12Cd";
    WriteBytes(list, "");
    WriteBytes(partial, "<plist");
    WriteBytes(another, "<plist");
    WriteRecord("dead.run", VfImportRunRecord::Encode({list, "", "", "", ""}));
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
    EXPECT_FALSE(Exists(list));
    EXPECT_FALSE(Exists(partial));
    EXPECT_TRUE(Exists(another)) << "another list's temporary is not this run's";
}

// A history's replacement cut short by a kill: unlocked, it goes with the
// next cleaning, whatever card it was for; a live save's stays, and so do
// the histories.
TEST_F(RunRecordTest, AKilledSaveOfAHistoryLeavesNoTemporary)
{
    const std::string histories = fs::path(runs).parent_path().string();
    fs::create_directories(runs);
    WriteBytes(histories + "/1a2b3c4d.xml", "<plist/>");
    WriteBytes(histories + "/5e6f7a8b.xml", "");
    WriteBytes(histories + "/.1a2b3c4d.xml.lmr-Ab12Cd", "<pl");
    WriteBytes(histories + "/.9c9c9c9c.xml.lmr-Zz0099", "");
    XpTempFile saving;
    ASSERT_EQ(saving.Create(histories + "/5e6f7a8b.xml", 0600), XP_OK);
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
    EXPECT_EQ(FolderEntries(histories), (std::vector<std::string>{fs::path(saving.Path()).filename().string(),
                                                                  "1a2b3c4d.xml", "5e6f7a8b.xml", "Runs"}));
}

TEST_F(RunRecordTest, ADamagedRecordIsDeletedWithoutActingOnIt)
{
    const std::string magic("LMRRUN2\n", 8);
    const std::string valid = VfImportRunRecord::Encode(DeadRunContents());
    const std::string root = VolumeRootOfNative(dated);
    auto fields = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      const std::string& mark) {
        return magic + a + '\0' + "" + '\0' + b + '\0' + c + '\0' + d + '\0' + mark + '\0';
    };
    const struct
    {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"magic only", magic},
        {"cut short in a field", valid.substr(0, valid.size() - 3)},
        {"last NUL missing", valid.substr(0, valid.size() - 1)},
        {"five fields", magic + list + '\0' + '\0' + root + '\0' + dated + '\0' + highest + '\0'},
        {"a stray byte after the fields", valid + "x"},
        {"another magic", "LMRRUN3\n" + valid.substr(8)},
        {"the earlier magic with six fields", "LMRRUN1\n" + valid.substr(8)},
        {"relative content list", fields("1.xml", root, dated, highest, kMark)},
        {"two content lists", magic + list + '\0' + list + '\0' + root + '\0' + dated + '\0' + highest + '\0' + kMark + '\0'},
        {"dot-dot in the dated folder", fields(list, root, highest + "/../a/b/2024-05-01", highest, kMark)},
        {"highest level not above the dated folder", fields(list, root, dated, user.Home() + "/x", kMark)},
        {"the root as highest level", fields(list, root, dated, "/", kMark)},
        {"folders without a volume", fields(list, "", dated, highest, kMark)},
        {"folders without a mark", fields(list, root, dated, highest, "")},
        {"a mark without folders", fields(list, "", "", "", kMark)},
        {"a mark that names a photo", fields(list, root, dated, highest, "LMR_0001.JPG")},
        {"a mark that leaves its folder", fields(list, root, dated, highest, "../" + kMark)},
        {"a mark in capitals", fields(list, root, dated, highest, ".lumaroo-run-0123456789ABCDEF0123456789ABCDEF")},
        {"a field longer than a path", fields(list + std::string(5000, 'x'), root, dated, highest, kMark)},
        {"huge", magic + std::string(1 << 20, 'x')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeLeftovers();
        WriteBytes(dated + "/" + kMark, "");
        WriteBytes(list, "");
        WriteRecord("damaged.run", row.bytes);
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_TRUE(Records().empty());
        EXPECT_TRUE(LeftoversKept());
        EXPECT_TRUE(Exists(dated + "/" + kMark));
        EXPECT_TRUE(Exists(list));
    }
}

// Entries named like records that are no record at all, far more of them
// than a run looks at (so that the records fall behind the first few
// hundred in any order the folder lists them): each goes as itself (a
// folder only when empty), none keeps a killed run's record from being
// reached, and nothing they lead to is touched.
TEST_F(RunRecordTest, JunkInTheRecordsFolderDoesNotHideKilledRuns)
{
    fs::create_directories(runs);
    const std::string target = user.Home() + "/target";
    WriteBytes(target, "");
    fs::create_directories(user.Home() + "/folder");
    for (int i = 0; i < kCrowd; ++i) {
        const std::string path = runs + "/junk" + std::to_string(i) + ".run";
        switch (i % 4) {
        case 0:
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
            break;
        case 1:
            ASSERT_EQ(::symlink((user.Home() + "/folder").c_str(), path.c_str()), 0);
            break;
        case 2:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        default:
            fs::create_directories(path);
        }
    }
    fs::create_directories(runs + "/full.run");
    WriteBytes(runs + "/full.run/x", "");
    PlantKilledRuns();

    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), size_t(kKilledRuns));
    EXPECT_TRUE(KilledRunsGone());
    EXPECT_EQ(Records(), std::vector<std::string>{"full.run"});
    EXPECT_EQ(FolderEntries(runs + "/full.run"), std::vector<std::string>{"x"});
    EXPECT_TRUE(Exists(target) && Exists(user.Home() + "/folder"));
}

// Records the user cannot open (left by a run of another user, as after
// sudo), far more of them than a run looks at: they are neither read nor
// removed, and the killed runs' records among them are still reached.
TEST_F(RunRecordTest, RecordsThatCannotBeOpenedDoNotHideKilledRuns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make records of another owner";
    constexpr uid_t kUser = 65534;
    PlantKilledRuns();
    std::error_code ec;
    ASSERT_EQ(::lchown(user.Home().c_str(), kUser, kUser), 0);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(user.Home(), ec))
        ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
    for (int i = 0; i < kCrowd; ++i) {
        const std::string path = runs + "/other" + std::to_string(i) + ".run";
        WriteBytes(path, VfImportRunRecord::Encode({list, "", "", "", ""}));
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kUser) != 0 || ::setuid(kUser) != 0)
            ::_exit(2);
        ::_exit(VfImportRunRecord::CleanDeadRuns() == size_t(kKilledRuns) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(KilledRunsGone());
    EXPECT_EQ(Records().size(), size_t(kCrowd));
}

TEST_F(RunRecordTest, ARecordOnAVolumeThatIsNotReadyWaitsOnlyForItsFolders)
{
    MakeLeftovers();
    WriteBytes(list, "");
    VfImportRunRecord::Contents contents = DeadRunContents();
    contents.volumeRoot = "/lumaroo-no-such-volume/";
    const std::string path = PlantDeadRun("dead.run", contents);
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(LeftoversKept());
    EXPECT_TRUE(Exists(list));
    ::unlink(path.c_str());

    // A record of the earlier form acts on no folder: it has nothing to
    // wait for.
    WriteRecord("earlier.run", EarlierRecord(list, "/lumaroo-no-such-volume/", dated, highest));
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
    EXPECT_FALSE(Exists(list));
    EXPECT_TRUE(Exists(dated + "/LMR_0001.JPG"));
}

// Unmounted and mounted again, the destination's folders come back with
// other device and inode numbers, as a card's do: the mark still proves
// the killed run's folder.
TEST_F(RunRecordTest, AKilledRunIsCleanedAfterItsDestinationWasMountedAgain)
{
    const int code = RunInPrivateMountNamespace(KilledThenMountedAgain, this);
    if (code < 0)
        GTEST_SKIP() << "no private mount namespace on this machine";
    EXPECT_EQ(code, 0);
}

TEST_F(RunRecordTest, WithoutAnApplicationDataFolderThereIsNoRecord)
{
    // A data folder below a file can be neither found nor made.
    const std::string file = user.Home() + "/plain";
    WriteBytes(file, "");
    user.Set("XDG_DATA_HOME", file + "/share");
    EXPECT_EQ(VfImportRunRecord::RunsFolder(true), "");
    VfImportRunRecord record;
    EXPECT_EQ(record.Begin(W(list), false), XP_OK);
    EXPECT_FALSE(record.IsActive());
    EXPECT_EQ(record.AddFolders(W(dated), W(highest)), XP_OK);
    fs::create_directories(dated);
    EXPECT_EQ(record.MarkDatedFolder(), XP_OK);
    EXPECT_TRUE(FolderEntries(dated).empty());
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
    record.End();
    EXPECT_FALSE(Exists(file + "/share"));
}

} // namespace
