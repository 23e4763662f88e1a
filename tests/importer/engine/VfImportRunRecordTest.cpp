#include "importer/engine/VfImportRunRecord.h"

#include "importer/support/ScopedUserFolders.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/support/FolderEntries.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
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

// A user of the test's own; the destination root is their pictures folder,
// and a killed run would have made "<root>/a/b/<dated>".
class RunRecordTest : public ::testing::Test
{
protected:
    RunRecordTest()
        : runs(user.AppData() + "/Vexa Corporation/Lumaroo/Importer/Runs"), root(user.Pictures()),
          highest(root + "/a"), dated(root + "/a/b/2024-05-01"), list(user.AppData() + "/1714521600.xml")
    {
    }

    VfImportRunRecord::Contents DeadRunContents() const
    {
        return {list, VolumeRootOfNative(dated), dated, highest};
    }

    // A record as a killed run leaves it: named, unlocked.
    std::string WriteRecord(const std::string& name, const std::string& bytes) const
    {
        fs::create_directories(runs);
        const std::string path = runs + "/" + name;
        WriteBytes(path, bytes);
        return path;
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
    std::string ListTemporary() const
    {
        return fs::path(list).parent_path().string() + "/." + fs::path(list).filename().string() + ".lmr-Ls12Ab";
    }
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

    ScopedUserFolders user;
    const std::string runs;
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
        ASSERT_EQ(record.Begin(W(list)), XP_OK);
        ASSERT_TRUE(record.IsActive());
        const std::vector<std::string> names = Records();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(record.GetPath(), runs + "/" + names[0]);
        ASSERT_TRUE(VfImportRunRecord::Decode(ReadBytes(record.GetPath()), &contents));
        EXPECT_EQ(contents.contentList, list);
        EXPECT_EQ(contents.datedFolder, "");
        EXPECT_EQ(ReadBytes(record.GetPath()), std::string("LMRRUN1\n", 8) + list + std::string("\0\0\0\0", 4));

        ASSERT_EQ(record.AddFolders(W(dated + "/"), W(highest)), XP_OK);
        ASSERT_TRUE(VfImportRunRecord::Decode(ReadBytes(record.GetPath()), &contents));
        EXPECT_EQ(contents.contentList, list);
        EXPECT_EQ(contents.datedFolder, dated);
        EXPECT_EQ(contents.highestLevel, highest);
        EXPECT_EQ(contents.volumeRoot, VolumeRootOfNative(dated));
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

        record.End();
        EXPECT_FALSE(record.IsActive());
        EXPECT_TRUE(Records().empty());

        ASSERT_EQ(record.Begin(W(list)), XP_OK);
        EXPECT_EQ(Records().size(), 1u);
    }
    EXPECT_TRUE(Records().empty()) << "the destructor ends the run's record";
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
        EXPECT_EQ(record.Begin(W(row.given)), XP_OK);
        ASSERT_TRUE(record.IsActive());
        VfImportRunRecord::Contents contents;
        ASSERT_TRUE(VfImportRunRecord::Decode(ReadBytes(record.GetPath()), &contents));
        EXPECT_EQ(contents.contentList, row.recorded);
    }
    ASSERT_EQ(::chdir(before), 0);
}

TEST_F(RunRecordTest, AKilledRunIsCleanedUpByTheNextRun)
{
    fs::create_directories(root);
    WriteBytes(list, "");
    const pid_t child = ::fork();
    if (child == 0) {
        // The killed run: recorded, folders made, copies half done, then
        // gone without ending its record.
        VfImportRunRecord record;
        if (record.Begin(W(list)) != XP_OK || record.AddFolders(W(dated), W(highest)) != XP_OK)
            ::_exit(1);
        MakeLeftovers();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(LeftoversKept());
    ASSERT_EQ(Records().size(), 1u);

    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
    EXPECT_TRUE(LeftoversGone());
    EXPECT_FALSE(Exists(highest)) << "the folders the run made go, deepest first";
    EXPECT_TRUE(Exists(root)) << "a folder it did not make stays";
    EXPECT_FALSE(Exists(list));
    EXPECT_TRUE(Records().empty());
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
        {"a marked name that holds data stays", {{"LMR_0004.JPG", "photo"}, {".LMR_0004.JPG.lmr-Qq1234", "x"}},
         {"LMR_0004.JPG"}, false},
        {"a name only like a temporary stays", {{".LMR_0005.JPG.lmr-12345", ""}}, {".LMR_0005.JPG.lmr-12345"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(highest);
        MakeLeftovers();
        for (const auto& [name, bytes] : row.extra)
            WriteBytes(dated + "/" + name, bytes);
        WriteBytes(list, "");
        WriteRecord("dead.run", VfImportRunRecord::Encode(DeadRunContents()));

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
    // run's folder.
    fs::remove_all(highest);
    MakeLeftovers();
    fs::create_directories(root + "/z");
    fs::rename(dated, root + "/z/elsewhere");
    ASSERT_EQ(::symlink((root + "/z/elsewhere").c_str(), dated.c_str()), 0);
    WriteRecord("dead.run", VfImportRunRecord::Encode(DeadRunContents()));
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
    EXPECT_EQ(FolderEntries(root + "/z/elsewhere"),
              (std::vector<std::string>{".LMR_0001.JPG.lmr-Ab12Cd", ".LMR_0002.JPG.lmr-Zz9900", "LMR_0001.JPG"}));
    EXPECT_TRUE(Exists(dated));
}

TEST_F(RunRecordTest, ALiveRunsRecordIsNeverCleaned)
{
    fs::create_directories(root);
    WriteBytes(list, "");

    // This process's own run.
    {
        VfImportRunRecord own;
        ASSERT_EQ(own.Begin(W(list)), XP_OK);
        ASSERT_EQ(own.AddFolders(W(dated), W(highest)), XP_OK);
        MakeLeftovers();
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
        EXPECT_TRUE(LeftoversKept());
        EXPECT_TRUE(Exists(list));
        EXPECT_TRUE(Exists(own.GetPath()));

        // A dead record that names the live run's folder (it outlived its
        // folder, and the live run made it again) waits.
        const std::string stale = WriteRecord("stale.run", VfImportRunRecord::Encode(DeadRunContents()));
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
        EXPECT_TRUE(LeftoversKept());
        EXPECT_TRUE(Exists(stale));
        ::unlink(stale.c_str());

        // A dead record of another folder whose list path the live run uses
        // again (a caller's path, or a name the dead run chose and never
        // made): the live run's still-empty list stays, the rest of the
        // dead record is cleaned and the record goes, so it cannot wait for
        // ever behind the list.
        VfImportRunRecord::Contents elsewhere = DeadRunContents();
        elsewhere.datedFolder = root + "/c/2024-05-02";
        elsewhere.highestLevel = root + "/c";
        fs::create_directories(elsewhere.datedFolder);
        const std::string sameList = WriteRecord("samelist.run", VfImportRunRecord::Encode(elsewhere));
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_TRUE(Exists(list));
        EXPECT_FALSE(Exists(sameList));
        EXPECT_FALSE(Exists(root + "/c"));
    }

    // Another process's run.
    MakeLeftovers();
    WriteBytes(list, "");
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(release[1]);
        VfImportRunRecord record;
        const bool made = record.Begin(W(list)) == XP_OK && record.AddFolders(W(dated), W(highest)) == XP_OK;
        (void)!::write(ready[1], made ? "1" : "0", 1);
        char byte = 0;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char made = 0;
    ASSERT_EQ(::read(ready[0], &made, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(made, '1');
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
    EXPECT_TRUE(LeftoversKept());
    EXPECT_EQ(Records().size(), 1u);

    // Killed: its lock goes with it.
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
    EXPECT_TRUE(LeftoversGone());
    EXPECT_FALSE(Exists(list));
}

TEST_F(RunRecordTest, TheContentListGoesOnlyAsAnEmptyRegularFile)
{
    const std::string target = user.Home() + "/target.xml";
    const struct
    {
        const char* name;
        std::string path;
        bool removed;
    } rows[] = {
        {"empty regular file", list, true},
        {"regular file with data", user.AppData() + "/data.xml", false},
        {"FIFO", user.AppData() + "/fifo.xml", false},
        {"link to an empty file", user.AppData() + "/link.xml", false},
        {"folder", user.AppData() + "/folder.xml", false},
        {"device node", user.AppData() + "/device.xml", false},
    };
    WriteBytes(list, "");
    WriteBytes(rows[1].path, "<plist/>");
    ASSERT_EQ(::mkfifo(rows[2].path.c_str(), 0600), 0);
    WriteBytes(target, "");
    ASSERT_EQ(::symlink(target.c_str(), rows[3].path.c_str()), 0);
    fs::create_directories(rows[4].path);
    // Only where the machine lets us make one (root outside a restricted
    // container).
    const bool device = ::mknod(rows[5].path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    for (const auto& row : rows) {
        if (std::string(row.name) == "device node" && !device)
            continue;
        SCOPED_TRACE(row.name);
        WriteRecord("dead.run", VfImportRunRecord::Encode({row.path, "", "", ""}));
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_TRUE(Records().empty());
        EXPECT_EQ(Exists(row.path), !row.removed);
    }
    EXPECT_TRUE(Exists(target)) << "a link's target is never reached";
    EXPECT_EQ(ReadBytes(rows[1].path), "<plist/>");
}

// A run killed while it wrote its list leaves the list empty and the
// list's temporary beside it with part of the data.
TEST_F(RunRecordTest, AListWhoseWritingWasCutShortGoesWithItsTemporary)
{
    const std::string partial = user.AppData() + "/.1714521600.xml.lmr-Ab12Cd";
    const std::string another = user.AppData() + "/.1714521601.xml.lmr-Ab12Cd";
    WriteBytes(list, "");
    WriteBytes(partial, "<plist");
    WriteBytes(another, "<plist");
    WriteRecord("dead.run", VfImportRunRecord::Encode({list, "", "", ""}));
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
    EXPECT_FALSE(Exists(list));
    EXPECT_FALSE(Exists(partial));
    EXPECT_TRUE(Exists(another)) << "another list's temporary is not this run's";
}

TEST_F(RunRecordTest, ADamagedRecordIsDeletedWithoutActingOnIt)
{
    const std::string magic("LMRRUN1\n", 8);
    const std::string valid = VfImportRunRecord::Encode(DeadRunContents());
    const std::string root = VolumeRootOfNative(dated);
    auto fields = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        return magic + a + '\0' + b + '\0' + c + '\0' + d + '\0';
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
        {"three fields", magic + list + '\0' + root + '\0' + dated + '\0'},
        {"a stray byte after the fields", valid + "x"},
        {"another magic", "LMRRUN2\n" + valid.substr(8)},
        {"relative content list", fields("1.xml", root, dated, highest)},
        {"dot-dot in the dated folder", fields(list, root, highest + "/../a/b/2024-05-01", highest)},
        {"highest level not above the dated folder", fields(list, root, dated, user.Home() + "/x")},
        {"the root as highest level", fields(list, root, dated, "/")},
        {"folders without a volume", fields(list, "", dated, highest)},
        {"a field longer than a path", fields(list + std::string(5000, 'x'), root, dated, highest)},
        {"huge", magic + std::string(1 << 20, 'x')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeLeftovers();
        WriteBytes(list, "");
        WriteRecord("damaged.run", row.bytes);
        EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 1u);
        EXPECT_TRUE(Records().empty());
        EXPECT_TRUE(LeftoversKept());
        EXPECT_TRUE(Exists(list));
    }

    // Things that are not records at all are neither read nor removed.
    fs::create_directories(runs);
    ASSERT_EQ(::symlink("/dev/zero", (runs + "/zero.run").c_str()), 0);
    ASSERT_EQ(::mkfifo((runs + "/fifo.run").c_str(), 0600), 0);
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
    EXPECT_EQ(Records(), (std::vector<std::string>{"fifo.run", "zero.run"}));
}

TEST_F(RunRecordTest, ARecordOnAVolumeThatIsNotReadyWaits)
{
    MakeLeftovers();
    WriteBytes(list, "");
    const std::string path =
        WriteRecord("dead.run", VfImportRunRecord::Encode({list, "/lumaroo-no-such-volume/", dated, highest}));
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(LeftoversKept());
    EXPECT_TRUE(Exists(list));
}

TEST_F(RunRecordTest, WithoutAnApplicationDataFolderThereIsNoRecord)
{
    // A data folder below a file can be neither found nor made.
    const std::string file = user.Home() + "/plain";
    WriteBytes(file, "");
    user.Set("XDG_DATA_HOME", file + "/share");
    EXPECT_EQ(VfImportRunRecord::RunsFolder(true), "");
    VfImportRunRecord record;
    EXPECT_EQ(record.Begin(W(list)), XP_OK);
    EXPECT_FALSE(record.IsActive());
    EXPECT_EQ(record.AddFolders(W(dated), W(highest)), XP_OK);
    EXPECT_EQ(VfImportRunRecord::CleanDeadRuns(), 0u);
    record.End();
    EXPECT_FALSE(Exists(file + "/share"));
}

} // namespace
