/*
 * Tests copying, moving, joining and deleting files against the real file system, looking at
 * result codes, progress calls and what is left on disk. Recorder stands in for the caller's
 * observer: it logs each call, can cancel at a chosen one, and can run a hook that changes the
 * source or inspects the destination in mid copy. The recurring rule is that a failed or cancelled
 * copy leaves the old destination whole and no stray file behind. The last tests mount a full and
 * a read-only file system in a child process, whose failed checks come back as bits.
 */
#include "FilesTestFolder.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/support/FakeVolumes.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr uint32_t kBlock = XpFileOperation::kBlockSize;

// Records every progress call; answers true at the call numbered `cancelAt`.
class Recorder : public IXpFileOpProgressObserver
{
public:
    explicit Recorder(int cancelAt = -1) : m_cancelAt(cancelAt) {}
    bool OnProgress(double p) override
    {
        // The base class carries the same figure as the argument, and it must already be set when
        // the call arrives.
        EXPECT_EQ(p, percent);
        calls.push_back(p);
        sources.push_back(XpNativePath(source));
        destinations.push_back(XpNativePath(destination));
        // The hook gets the index of the call counted from 0, and runs before the answer is given,
        // so its change takes effect before the copy goes on.
        if (onCall)
            onCall(static_cast<int>(calls.size()) - 1);
        // The default of -1 never equals an index, so such a recorder never cancels.
        return static_cast<int>(calls.size()) - 1 == m_cancelAt;
    }
    // The three lists grow together: the same index in each belongs to the same call.
    std::vector<double> calls;
    std::vector<std::string> sources;
    std::vector<std::string> destinations;
    // Optional hook that lets a test act at an exact point of the operation, without threads or
    // timing.
    std::function<void(int)> onCall;

private:
    int m_cancelAt;
};

// Modification time as one number of nanoseconds, so that two files can be compared exactly; -1 if
// the file cannot be examined.
int64_t MtimeNs(const std::string& path)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

void SetMtime(const std::string& path, time_t seconds, long nanoseconds)
{
    // The first entry is the access time, which UTIME_OMIT leaves alone; only the modification
    // time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

using XpFileOperationTest = FilesTestFolder;

TEST_F(XpFileOperationTest, CopyReportsEachBlockAndKeepsTheExactTime)
{
    // Three whole blocks and a short rest take four reads, which with the call at the start makes
    // five progress calls.
    const size_t size = 3 * kBlock + 100;
    Write("src.jpg", Pattern(size));
    SetMtime(N("src.jpg"), 1146486615, 123456789);
    // The read-only state has to reach the copy as well, which the last check of this test looks
    // at.
    ASSERT_EQ(::chmod(N("src.jpg").c_str(), 0444), 0);
    XpFile source(P("src.jpg"));
    ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
    Recorder observer;
    ASSERT_EQ(XpFileOperation::CopyFileData(&source, P("dst.jpg"), &observer), XP_OK);
    const double total = static_cast<double>(size);
    // The vectors are compared without tolerance, so these terms are worked out from byte counts
    // rather than written as rounded percentages.
    const std::vector<double> expected = {0, kBlock * 100.0 / total, 2 * kBlock * 100.0 / total,
                                          3 * kBlock * 100.0 / total, 100};
    EXPECT_EQ(observer.calls, expected);
    EXPECT_EQ(XpNativePath(observer.source), N("src.jpg"));
    EXPECT_EQ(XpNativePath(observer.destination), N("dst.jpg"));
    EXPECT_EQ(Read("dst.jpg"), Pattern(size));
    EXPECT_EQ(MtimeNs(N("dst.jpg")), MtimeNs(N("src.jpg")));
    EXPECT_TRUE(IsReadOnlyFile(P("dst.jpg")));
}

TEST_F(XpFileOperationTest, CancelAtEveryBlockBoundaryLeavesNoFile)
{
    const size_t size = 3 * kBlock + 100;
    Write("src", Pattern(size));
    Write("existing", "older data that must survive");
    // The indexes 0 to 4 cover all five calls for this size, from the one before any data to the
    // one at 100 percent. Even a cancel at that last call must discard the copy.
    for (int cancelAt = 0; cancelAt <= 4; ++cancelAt) {
        for (const char* target : {"fresh", "existing"}) {
            XpFile source(P("src"));
            ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
            Recorder observer(cancelAt);
            EXPECT_EQ(XpFileOperation::CopyFileData(&source, P(target), &observer), XP_E_CANCELLED);
            // No further call may follow the one that cancelled.
            EXPECT_EQ(static_cast<int>(observer.calls.size()), cancelAt + 1);
            // The listing is the same for both targets: "fresh" must not appear, and "existing"
            // must neither vanish nor gain a temporary beside it.
            EXPECT_EQ(Listing(""), "existing,src") << cancelAt << " " << target;
            EXPECT_EQ(Read("existing"), "older data that must survive");
        }
    }
}

TEST_F(XpFileOperationTest, CopiesAcrossFileSystems)
{
    // mkdtemp writes the chosen name into this buffer, so it has to be an array and not a pointer
    // to a literal.
    char shm[] = "/dev/shm/lumaroo-files-XXXXXX";
    if (!::mkdtemp(shm))
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string other = shm;
    const std::string data = Pattern(2 * kBlock + 3);
    std::ofstream(other + "/src", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    SetMtime(other + "/src", 1146486615, 7);
    XpFile source(XpPathFromNative(other + "/src"));
    ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
    Recorder observer;
    EXPECT_EQ(XpFileOperation::CopyFileData(&source, P("copy"), &observer), XP_OK);
    // Two blocks and 3 bytes give the call at 0 and one after each of three reads.
    EXPECT_EQ(observer.calls.size(), 4u);
    EXPECT_EQ(Read("copy"), data);
    EXPECT_EQ(MtimeNs(N("copy")), MtimeNs(other + "/src"));
    // A rename cannot cross file systems, so this move has to copy the data and then remove the
    // source. The time must survive that path down to the 7 nanoseconds.
    EXPECT_EQ(XpFileOperation::MoveFile(XpPathFromNative(other + "/src"), P("moved"), false, nullptr), XP_OK);
    EXPECT_EQ(Read("moved"), data);
    EXPECT_EQ(MtimeNs(N("moved")), 1146486615LL * 1000000000LL + 7);
    EXPECT_FALSE(FileExists(XpPathFromNative(other + "/src")));
    // This folder lies outside the fixture's own, so the test removes it itself.
    std::system(("rm -rf '" + other + "'").c_str());
}

TEST_F(XpFileOperationTest, EmptyAndWholeBlockSources)
{
    Write("empty", "");
    SetMtime(N("empty"), 1000000000, 5);
    XpFile empty(P("empty"));
    ASSERT_EQ(empty.Open(XP_FILE_READ), XP_OK);
    Recorder observer;
    ASSERT_EQ(XpFileOperation::CopyFileData(&empty, P("copy"), &observer), XP_OK);
    // An empty source gives just the call at 0; there is no block to report and no total to divide
    // by.
    EXPECT_EQ(observer.calls, std::vector<double>{0});
    EXPECT_EQ(Read("copy"), "");
    EXPECT_EQ(MtimeNs(N("copy")), MtimeNs(N("empty")));

    Write("block", Pattern(kBlock));
    XpFile block(P("block"));
    ASSERT_EQ(block.Open(XP_FILE_READ), XP_OK);
    Recorder blockObserver;
    ASSERT_EQ(XpFileOperation::CopyFileData(&block, P("block copy"), &blockObserver), XP_OK);
    // A size of exactly one block must not cause an extra call for an empty remainder.
    EXPECT_EQ(blockObserver.calls, (std::vector<double>{0, 100}));
    EXPECT_EQ(Read("block copy"), Pattern(kBlock));
    EXPECT_EQ(XpFileOperation::CopyFileData(nullptr, P("x"), nullptr), XP_E_INVALID_ARG);
}

TEST_F(XpFileOperationTest, ShrinkingSourceFailsAndLeavesNoFile)
{
    Write("src", Pattern(3 * kBlock));
    XpFile source(P("src"));
    ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
    Recorder observer;
    observer.onCall = [&](int call) {
        // Call 1 comes after the first block. Cutting the file to one block and 10 bytes then
        // leaves the second read short, although three blocks were promised at the start.
        if (call == 1) {
            ASSERT_EQ(::truncate(N("src").c_str(), kBlock + 10), 0);
        }
    };
    EXPECT_EQ(XpFileOperation::CopyFileData(&source, P("dst"), &observer), XP_E_COPY);
    EXPECT_FALSE(Exists("dst"));
}

// A source rewritten in place while it is copied gives no mixed copy: the
// copy fails, leaves no new file and keeps the file it was to replace.
TEST_F(XpFileOperationTest, SourceChangedWhileReadFailsAndLeavesNothing)
{
    // A way of disturbing the source, with its label for the trace output.
    struct Change
    {
        const char* what;
        std::function<void(const std::string&)> apply;
    };
    const Change changes[] = {
        {"grows", [](const std::string& path) { std::ofstream(path, std::ios::app) << std::string(kBlock, 'x'); }},
        {"shrinks", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), kBlock + 10), 0); }},
        {"rewritten at its size", [](const std::string& path) {
             // Opening for both reading and writing keeps the content, so nine bytes at the start
             // are overwritten and the size stays the same.
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "rewritten";
             // The time is set 85 seconds past the one given before the copy, so the change shows
             // however coarse the file system's clock is.
             SetMtime(path, 1146486700, 0);
         }},
    };
    // The three routes to test: a data copy to a free name, the same over an existing file, and
    // the copy by path.
    enum class Kind { New,
                      Replacing,
                      WholeFile };
    for (const Change& change : changes) {
        for (const Kind kind : {Kind::New, Kind::Replacing, Kind::WholeFile}) {
            SCOPED_TRACE(std::string(change.what) + " " + std::to_string(static_cast<int>(kind)));
            // The previous round damaged the source, so content and time are set up afresh for
            // each combination.
            Write("src", Pattern(3 * kBlock));
            SetMtime(N("src"), 1146486615, 0);
            ::unlink(N("dst").c_str());
            if (kind != Kind::New)
                Write("dst", "previous");
            Recorder observer;
            observer.onCall = [&](int call) {
                // For CopyFileData this is after the first block. CopyFile makes no call at 0, so
                // there it is after the second; in both cases a block is still unread.
                if (call == 1)
                    change.apply(N("src"));
            };
            XpResult r = XP_OK;
            if (kind == Kind::WholeFile) {
                r = XpFileOperation::CopyFile(P("src"), P("dst"), false, &observer);
            } else {
                XpFile source(P("src"));
                ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
                r = XpFileOperation::CopyFileData(&source, P("dst"), &observer);
            }
            EXPECT_EQ(r, XP_E_COPY);
            // A source that grows could push the byte count past the size taken at the start; the
            // reported percentage must still not exceed 100.
            for (const double percent : observer.calls)
                EXPECT_LE(percent, 100.0);
            // Listing includes names that begin with a dot, so a forgotten temporary would show
            // here too.
            EXPECT_EQ(Listing(""), kind == Kind::New ? "src" : "dst,src");
            if (kind != Kind::New) {
                EXPECT_EQ(Read("dst"), "previous");
            }
        }
    }
}

// While a replacement is written under its hidden name, the observer is told
// the real destination.
TEST_F(XpFileOperationTest, ReplacementShowsTheRealDestination)
{
    Write("src", Pattern(2 * kBlock));
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole);
        Write("dst", "previous");
        Recorder observer;
        if (whole) {
            ASSERT_EQ(XpFileOperation::CopyFile(P("src"), P("dst"), false, &observer), XP_OK);
        } else {
            XpFile source(P("src"));
            ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
            ASSERT_EQ(XpFileOperation::CopyFileData(&source, P("dst"), &observer), XP_OK);
        }
        // Without this check the loop would pass on an empty list and prove nothing.
        ASSERT_FALSE(observer.destinations.empty());
        for (const std::string& shown : observer.destinations)
            EXPECT_EQ(shown, N("dst"));
        EXPECT_EQ(Listing(""), "dst,src");
    }
}

TEST_F(XpFileOperationTest, ReplacingCopyRenamesOverTheOldFile)
{
    Write("dst", "old");
    XpMemoryFile memory;
    ASSERT_EQ(memory.Write("new content", 11, nullptr), XP_OK);
    // Writing leaves the position at the end, so the stream is rewound for the copy to find its 11
    // bytes.
    ASSERT_EQ(memory.Seek(0, 0), XP_OK);
    ASSERT_EQ(XpFileOperation::CopyFileData(&memory, P("dst"), nullptr), XP_OK);
    EXPECT_EQ(Read("dst"), "new content");
    EXPECT_EQ(Listing(""), "dst");

    Write("src", "disk content");
    SetMtime(N("src"), 1146486615, 11);
    XpFile source(P("src"));
    ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
    // The second round replaces the file from disk, where the source has a time of its own that
    // the replacement must take over.
    ASSERT_EQ(XpFileOperation::CopyFileData(&source, P("dst"), nullptr), XP_OK);
    EXPECT_EQ(Read("dst"), "disk content");
    EXPECT_EQ(MtimeNs(N("dst")), MtimeNs(N("src")));
    EXPECT_EQ(Listing(""), "dst,src");
}

TEST_F(XpFileOperationTest, CopyToFolderNumbersTakenNames)
{
    MakeDir("in");
    MakeDir("out");
    Write("in/LMR_0001.JPG", "picture");
    Write("out/LMR_0001.JPG", "a");
    Write("out/LMR_0001 (2).JPG", "b");
    XpFile source(P("in/LMR_0001.JPG"));
    ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
    // With the third argument false a taken name is an error, and nothing is written.
    EXPECT_EQ(XpFileOperation::CopyToFolder(&source, P("out"), false, nullptr, nullptr), XP_E_EXISTS);
    EXPECT_EQ(Listing("out"), "LMR_0001 (2).JPG,LMR_0001.JPG");
    XpString finalPath;
    ASSERT_EQ(XpFileOperation::CopyToFolder(&source, P("out"), true, nullptr, &finalPath), XP_OK);
    // Numbering starts at 2 for the first duplicate. The plain name and (2) are both taken here,
    // so the copy becomes (3).
    EXPECT_EQ(XpNativePath(finalPath), N("out/LMR_0001 (3).JPG"));
    EXPECT_EQ(Read("out/LMR_0001 (3).JPG"), "picture");

    // A name that looks like a format stays text.
    Write("in/%s%d%n.JPG", "f");
    Write("out/%s%d%n.JPG", "g");
    XpFile odd(P("in/%s%d%n.JPG"));
    ASSERT_EQ(odd.Open(XP_FILE_READ), XP_OK);
    ASSERT_EQ(XpFileOperation::CopyToFolder(&odd, P("out"), true, nullptr, &finalPath), XP_OK);
    // The percent signs must pass through the numbering untouched; used as a format string, they
    // would read or write arguments that do not exist.
    EXPECT_EQ(XpNativePath(finalPath), N("out/%s%d%n (2).JPG"));
}

// While the data is written the final name is an empty reservation beside
// its hidden, marked temporary: a kill at any moment leaves no part of the
// file under its name.  A cancel leaves neither.
TEST_F(XpFileOperationTest, CopyToFolderWritesBesideItsReservation)
{
    MakeDir("out");
    Write("src.JPG", Pattern(3 * kBlock));
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        XpFile source(P("src.JPG"));
        ASSERT_EQ(source.Open(XP_FILE_READ), XP_OK);
        // Index 2 is the call after the second of three blocks, so the cancel comes when part of
        // the data is already in the temporary.
        Recorder observer(cancel ? 2 : -1);
        std::vector<std::string> seen;
        // Each call records the folder and the size under the final name, for example a listing
        // that ends in "src.JPG|0".
        observer.onCall = [&](int) { seen.push_back(Listing("out") + "|" + std::to_string(Read("out/src.JPG").size())); };
        const XpResult r = XpFileOperation::CopyToFolder(&source, P("out"), false, &observer, nullptr);
        ASSERT_FALSE(seen.empty());
        for (const std::string& listing : seen) {
            // Searching backwards from position 0 can match only at the start, so this tests a
            // prefix. The temporary comes first in the sorted listing because a dot sorts before
            // letters.
            EXPECT_EQ(listing.rfind(".src.JPG.lmr-", 0), 0u) << listing;
            // The bar is part of the comparison, so a size such as 10, ending in "10", would not
            // pass as zero.
            EXPECT_EQ(listing.substr(listing.size() - 2), "|0") << listing;
        }
        if (cancel) {
            EXPECT_EQ(r, XP_E_CANCELLED);
            EXPECT_EQ(Listing("out"), "");
        } else {
            EXPECT_EQ(r, XP_OK);
            EXPECT_EQ(Listing("out"), "src.JPG");
            EXPECT_EQ(Read("out/src.JPG"), Pattern(3 * kBlock));
            // The next round copies to the same name without numbering and expects an empty folder
            // after its cancel, so the finished file has to go.
            ASSERT_EQ(::unlink(N("out/src.JPG").c_str()), 0);
        }
    }
}

TEST_F(XpFileOperationTest, InvalidUtf8NamesAreCopiedAndFoundAgain)
{
    MakeDir("in");
    MakeDir("out");
    // Broken in three ways: FF is never valid, C3 is followed by "(" instead of a continuation
    // byte, and E2 82 begins a three-byte character that the dot cuts off.
    const std::string odd = "DSC\xFF\xC3(\xE2\x82.JPG";
    Write("in/" + odd, "bytes");
    XpDir dir(P("in"));
    ASSERT_EQ(dir.BeginEnum(XP_ENUM_FILES, L""), XP_OK);
    XpSharedPtr<XpFile> entry = XpDynamicPointerCast<XpFile>(dir.Next());
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->Open(XP_FILE_READ), XP_OK);
    XpString finalPath;
    ASSERT_EQ(XpFileOperation::CopyToFolder(entry.Get(), P("out"), true, nullptr, &finalPath), XP_OK);
    EXPECT_EQ(XpNativePath(finalPath), N("out/" + odd));
    EXPECT_EQ(Read("out/" + odd), "bytes");
    // Joining the wide name to another folder must find the copy, so the name has to stay
    // convertible even apart from its original path.
    EXPECT_TRUE(FileExists(JoinPath(P("out"), GetFileName(entry->GetPath()))));
}

TEST_F(XpFileOperationTest, RecursiveRemovalNeverFollowsLinks)
{
    MakeDir("outside");
    Write("outside/keep", "k");
    MakeDir("tree");
    MakeDir("tree/empty");
    Write("tree/a", "1");
    Write("tree/b", "2");
    Recorder observer;
    ASSERT_EQ(XpFileOperation::RemoveDirectory(P("tree"), true, &observer), XP_OK);
    // The four entries are a, b, the folder "empty" and the tree itself.
    EXPECT_EQ(observer.filesTotal, 4u);
    EXPECT_EQ(observer.filesDone, 4u);
    EXPECT_FALSE(Exists("tree"));
    // Removal reports its progress through filesDone and filesTotal; the percentage stays at 0
    // throughout.
    for (const double p : observer.calls)
        EXPECT_EQ(p, 0);

    MakeDir("tree");
    MakeDir("tree/sub");
    ASSERT_EQ(::symlink(N("outside").c_str(), N("tree/sub/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(N("outside/keep").c_str(), N("tree/filelink").c_str()), 0);
    // The target of this link does not exist, so a removal that looked at targets would fail to
    // find it or would leave the link behind.
    ASSERT_EQ(::symlink(N("nowhere").c_str(), N("tree/dangling").c_str()), 0);
    Recorder counted;
    ASSERT_EQ(XpFileOperation::RemoveDirectory(P("tree"), true, &counted), XP_OK);
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(Read("outside/keep"), "k");
    EXPECT_EQ(Listing("outside"), "keep");
    // Each link is one entry, in the total as in the count of removed
    // entries: sub, its link, two links and the folder itself.
    EXPECT_EQ(counted.filesTotal, 5u);
    EXPECT_EQ(counted.filesDone, 5u);
    // The link is reported once and under its own path, not under the path it points to.
    EXPECT_EQ(std::count(counted.sources.begin(), counted.sources.end(), N("tree/filelink")), 1);
}

TEST_F(XpFileOperationTest, NonRecursiveRemoval)
{
    MakeDir("full");
    Write("full/x", "");
    Recorder observer;
    EXPECT_EQ(XpFileOperation::RemoveDirectory(P("full"), false, &observer), XP_E_DIR_NOT_EMPTY);
    // A refused removal makes one progress call, while the successful one below makes two.
    EXPECT_EQ(observer.calls.size(), 1u);
    MakeDir("empty");
    Recorder second;
    EXPECT_EQ(XpFileOperation::RemoveDirectory(P("empty"), false, &second), XP_OK);
    EXPECT_EQ(second.calls.size(), 2u);
    EXPECT_EQ(second.filesTotal, 1u);
    EXPECT_EQ(XpFileOperation::RemoveDirectory(P("missing"), true, nullptr), XP_E_NOT_FOUND);
}

TEST_F(XpFileOperationTest, CopyFileKeepsTimeAndReplacesOnlyWhenComplete)
{
    Write("src", Pattern(2 * kBlock));
    SetMtime(N("src"), 1146486615, 987654321);
    Write("dst", "previous");
    Recorder observer;
    ASSERT_EQ(XpFileOperation::CopyFile(P("src"), P("dst"), false, &observer), XP_OK);
    EXPECT_EQ(Read("dst"), Pattern(2 * kBlock));
    EXPECT_EQ(MtimeNs(N("dst")), MtimeNs(N("src")));
    // Unlike CopyFileData, this copy makes no call at 0: two blocks give exactly 50 and 100.
    EXPECT_EQ(observer.calls, (std::vector<double>{50, 100}));

    Write("dst", "previous");
    // Index 0 is the call at 50 percent, so half of the data has been copied when the cancel
    // arrives.
    Recorder cancelling(0);
    EXPECT_EQ(XpFileOperation::CopyFile(P("src"), P("dst"), false, &cancelling), XP_E_CANCELLED);
    EXPECT_EQ(Read("dst"), "previous");
    EXPECT_EQ(Listing(""), "dst,src");

    EXPECT_EQ(XpFileOperation::CopyFile(P("missing"), P("dst"), false, nullptr), XP_E_NOT_FOUND);
    EXPECT_EQ(XpFileOperation::CopyFile(P("src"), P("nofolder/dst"), false, nullptr), XP_E_PATH_NOT_FOUND);
    // With the third argument true an existing target is refused. The code is XP_E_COPY here, not
    // the XP_E_EXISTS that CopyToFolder gives for a taken name.
    EXPECT_EQ(XpFileOperation::CopyFile(P("src"), P("dst"), true, nullptr), XP_E_COPY);
}

TEST_F(XpFileOperationTest, MoveInsideAFolderRenamesOverTheTarget)
{
    Write("a", "A");
    Write("b", "B");
    Recorder observer;
    ASSERT_EQ(XpFileOperation::MoveFile(P("a"), P("b"), false, &observer), XP_OK);
    // A rename moves no data block by block, so only the start and the end are reported.
    EXPECT_EQ(observer.calls, (std::vector<double>{0, 100}));
    EXPECT_EQ(Listing(""), "b");
    EXPECT_EQ(Read("b"), "A");
    MakeDir("sub");
    ASSERT_EQ(XpFileOperation::MoveFile(P("b"), P("sub/b"), false, nullptr), XP_OK);
    EXPECT_EQ(Read("sub/b"), "A");
    EXPECT_EQ(XpFileOperation::MoveFile(P("gone"), P("sub/c"), false, nullptr), XP_E_NOT_FOUND);
    // MoveFiles takes a folder as its target and keeps each file's own name, so sub/b becomes b.
    EXPECT_EQ(XpFileOperation::MoveFiles({P("sub/b")}, Dir(), false, nullptr), XP_OK);
    EXPECT_EQ(Read("b"), "A");
}

TEST_F(XpFileOperationTest, ListsOfFiles)
{
    MakeDir("out");
    Write("one", "1");
    Write("two", "2");
    ASSERT_EQ(XpFileOperation::CopyFiles({P("one"), P("two")}, P("out"), false, nullptr), XP_OK);
    EXPECT_EQ(Listing("out"), "one,two");
    Recorder observer;
    // Deleting stops at the first file that fails: "one" is gone, "missing" supplies the result,
    // and "two" is still there afterwards. The total nevertheless counts all three names.
    EXPECT_EQ(XpFileOperation::DeleteFiles({P("out/one"), P("out/missing"), P("out/two")}, false, false, &observer),
              XP_E_NOT_FOUND);
    EXPECT_EQ(observer.filesTotal, 3u);
    EXPECT_EQ(observer.calls, (std::vector<double>{0, 100, 0, 100}));
    EXPECT_EQ(Listing("out"), "two");
    Recorder single;
    EXPECT_EQ(XpFileOperation::DeleteFile(P("out/two"), false, false, &single), XP_OK);
    EXPECT_EQ(single.filesDone, 1u);
    // With the second argument true the call gives XP_E_DELETE, as DeleteToRecycleBin does further
    // down, and the file stays; the next call still finds it.
    EXPECT_EQ(XpFileOperation::DeleteFile(P("one"), true, false, nullptr), XP_E_DELETE);
    EXPECT_EQ(XpFileOperation::DeleteFiles({P("one")}, false, true, nullptr), XP_OK);
    EXPECT_FALSE(Exists("one"));
    // Delete refuses a folder even when it is empty, as "out" is by now.
    EXPECT_EQ(XpFileOperation::Delete(P("out"), false), XP_E_DELETE);
}

TEST_F(XpFileOperationTest, UniqueFilesAndWritableFolders)
{
    // The number starts at 0 and is padded to the given width. The call also creates the file,
    // which is why the same request then yields 001.
    EXPECT_EQ(XpNativePath(XpFileOperation::CreateUniqueFile(Dir(), L"", 3, L"", L".tmp")), N("000.tmp"));
    EXPECT_EQ(XpNativePath(XpFileOperation::CreateUniqueFile(Dir(), L"", 3, L"", L".tmp")), N("001.tmp"));
    EXPECT_EQ(XpNativePath(XpFileOperation::CreateUniqueFile(Dir(), L"p", 2, L"_i", L".x")), N("p00_i.x"));
    // A width of 0 leaves no room for a number, and the answer is an empty path, as it is for a
    // missing folder.
    EXPECT_TRUE(XpFileOperation::CreateUniqueFile(Dir(), L"", 0, L"", L".tmp").IsEmpty());
    EXPECT_TRUE(XpFileOperation::CreateUniqueFile(P("missing"), L"", 3, L"", L".tmp").IsEmpty());

    EXPECT_TRUE(XpFileOperation::IsDirectoryWritable(Dir()));
    EXPECT_FALSE(XpFileOperation::IsDirectoryWritable(P("missing")));
    // The listing shows that asking whether the folder is writable left no trial file behind.
    EXPECT_EQ(Listing(""), "000.tmp,001.tmp,p00_i.x");
    EXPECT_TRUE(XpFileOperation::CanWriteFile(P("000.tmp")));
    ASSERT_EQ(::chmod(N("000.tmp").c_str(), 0444), 0);
    // The read-only mode has to count even when the tests run as root, who could open such a file
    // for writing.
    EXPECT_FALSE(XpFileOperation::CanWriteFile(P("000.tmp")));
    EXPECT_FALSE(XpFileOperation::CanWriteFile(P("missing")));
    EXPECT_FALSE(XpFileOperation::IsNetworkPath(Dir()));
}

// A stream that claims more bytes than it holds.
class LongClaim : public XpMemoryFile
{
public:
    // After five bytes are written it answers 15, though reading still ends after 5.
    int64_t GetSize() override { return XpMemoryFile::GetSize() + 10; }
};

TEST_F(XpFileOperationTest, Concatenation)
{
    Write("a", Pattern(kBlock + 5));
    Write("b", "tail");
    // The empty pointer in the middle is skipped: it adds no data and no size, yet filesTotal
    // includes it while filesDone does not.
    XpStreamList sources{XpSharedPtr<XpAbstractFile>(new XpFile(P("a"))), XpSharedPtr<XpAbstractFile>(),
                         XpSharedPtr<XpAbstractFile>(new XpFile(P("b")))};
    // Neither this file nor the sources are opened here; ConcatenateFiles does that itself.
    XpFile out(P("joined"));
    Recorder observer;
    ASSERT_EQ(XpFileOperation::ConcatenateFiles(sources, &out, &observer), XP_OK);
    EXPECT_EQ(Read("joined"), Pattern(kBlock + 5) + "tail");
    EXPECT_EQ(observer.filesTotal, 3u);
    EXPECT_EQ(observer.filesDone, 2u);
    EXPECT_EQ(observer.calls.back(), 100);
    EXPECT_EQ(XpFileOperation::GetTotalSize(sources), kBlock + 5 + 4);

    XpSharedPtr<LongClaim> liar(new LongClaim);
    ASSERT_EQ(liar->Write("short", 5, nullptr), XP_OK);
    XpStreamList lying{XpSharedPtr<XpAbstractFile>(liar)};
    // The write left the position at the end; without the rewind the stream would have nothing to
    // give, and the test would not show the case of too few bytes.
    EXPECT_EQ(XP_OK, liar->Seek(0, 0));
    XpFile out2(P("joined2"));
    EXPECT_EQ(XpFileOperation::ConcatenateFiles(lying, &out2, nullptr), XP_E_COPY);
    EXPECT_EQ(XpFileOperation::ConcatenateFiles(lying, nullptr, nullptr), XP_E_INVALID_ARG);

    ASSERT_EQ(XpFileOperation::ConcatenateFilesViaTemp({P("b"), P("b")}, P("twice"), nullptr), XP_OK);
    EXPECT_EQ(Read("twice"), "tailtail");
    EXPECT_EQ(XpFileOperation::ConcatenateFilesViaTemp({P("missing")}, P("none"), nullptr), XP_E_NOT_FOUND);
    // The target must not be created at all when a source is missing.
    EXPECT_FALSE(Exists("none"));
    ASSERT_EQ(XpFileOperation::CopyFileViaTemp(P("b"), P("via"), false, nullptr), XP_OK);
    EXPECT_EQ(Read("via"), "tail");
    EXPECT_EQ(XpFileOperation::CopyFileViaTemp(P("missing"), P("via2"), false, nullptr), XP_E_NOT_FOUND);
    // joined2 remains after its failed run, because ConcatenateFiles writes into the file object
    // it is given. The two functions that go through a temporary leave neither a target nor a
    // temporary after a failure.
    EXPECT_EQ(Listing(""), "a,b,joined,joined2,twice,via");
}

TEST(XpShellOperations, AnswerTheirFailureCodes)
{
    EXPECT_EQ(DeleteToRecycleBin(L"/x"), XP_E_DELETE);
    EXPECT_EQ(ShellCopyFiles({L"/x"}, L"/y"), XP_E_COPY);
    EXPECT_EQ(ShellMoveFiles({L"/x"}, L"/y"), XP_E_MOVE);
    // The two lists are not treated alike: no sources is an error, whereas sources without
    // destinations, on the next line, count as success.
    EXPECT_EQ(ShellCopyOrMoveFilePairs({}, {L"/y"}, false), XP_E_OUT_OF_MEMORY);
    EXPECT_EQ(ShellCopyOrMoveFilePairs({L"/x"}, {}, true), XP_OK);
    // The length is given because the text contains nulls: a, null, b, c and two nulls make 6.
    // Without it the string would end after "a".
    EXPECT_EQ(MakeDoubleNulList({L"a", L"bc"}), std::wstring(L"a\0bc\0\0", 6));
    EXPECT_TRUE(MakeDoubleNulList({}).empty());
}

// The tests below mount file systems in a private mount namespace; the
// child reports failures through its exit code.
struct MountContext
{
    // The fixture's folder, handed over through the untyped pointer that the child function
    // receives.
    std::string dir;
};

// Turns a failed check into one bit, so a single exit code can name several failures: a failure of
// bit 3 gives 8, and bits 0 and 2 together give 5. A check that passes adds nothing.
int Check(bool ok, int bit)
{
    return ok ? 0 : (1 << bit);
}

int FullFileSystem(void* p)
{
    const std::string dir = static_cast<MountContext*>(p)->dir;
    // The new file system holds 512 KiB and the source is 2 MiB, so both copies below must run out
    // of space partway.
    const std::string small = dir + "/small";
    if (::mkdir(small.c_str(), 0755) != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0)
        return 100;
    XpFile source(XpPathFromNative(dir + "/big"));
    if (source.Open(XP_FILE_READ) != XP_OK)
        return 101;
    int failures = 0;
    const XpResult r = XpFileOperation::CopyToFolder(&source, XpPathFromNative(small), true, nullptr, nullptr);
    failures |= Check(r == XP_E_DISK_FULL, 0);
    struct stat st
    {};
    // lstat has to fail here: the name reserved for the copy must be gone as well as the data.
    failures |= Check(::lstat((small + "/big").c_str(), &st) != 0, 1);
    const XpResult c = XpFileOperation::CopyFile(XpPathFromNative(dir + "/big"), XpPathFromNative(small + "/c"), false, nullptr);
    failures |= Check(c == XP_E_DISK_FULL, 2);
    DIR* d = ::opendir(small.c_str());
    int entries = 0;
    while (const dirent* e = d ? ::readdir(d) : nullptr)
        entries += e->d_name[0] != '.';
    if (d)
        ::closedir(d);
    failures |= Check(entries == 0, 3);

    // Across file systems a move copies, flushes and then deletes the source.
    const std::string moved = dir + "/moved";
    // The unnamed stream closes at the end of this statement, so the byte is on disk before the
    // time is set; a later write would move the time again.
    std::ofstream(moved) << "m";
    const timespec times[2] = {{0, UTIME_OMIT}, {1146486615, 42}};
    ::utimensat(AT_FDCWD, moved.c_str(), times, 0);
    // The move needs room in the same small file system, so it also depends on the failed copies
    // having given their space back.
    const XpResult m = XpFileOperation::MoveFile(XpPathFromNative(moved), XpPathFromNative(small + "/moved"), false, nullptr);
    failures |= Check(m == XP_OK, 4);
    failures |= Check(::lstat(moved.c_str(), &st) != 0, 5);
    failures |= Check(::lstat((small + "/moved").c_str(), &st) == 0 && st.st_mtim.tv_sec == 1146486615 &&
                          st.st_mtim.tv_nsec == 42,
                      6);
    return failures;
}

TEST_F(XpFileOperationTest, FullFileSystemLeavesNoPartialCopy)
{
    Write("big", Pattern(2 * 1024 * 1024));
    MountContext context{m_dir};
    const int code = RunInPrivateMountNamespace(FullFileSystem, &context);
    // A negative code means that the private namespace could not be set up, which is no failure of
    // the code under test. Zero means that all checks passed.
    if (code < 0)
        GTEST_SKIP() << "mounting is refused here";
    EXPECT_EQ(code, 0);
}

int ReadOnlyDestination(void* p)
{
    const std::string dir = static_cast<MountContext*>(p)->dir;
    const std::string ro = dir + "/ro";
    // Two steps are needed: Linux ignores the read-only flag when a bind mount is first made and
    // applies it on a remount. The folder is bound onto itself, so its path stays the same and its
    // files stay visible.
    if (::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return 100;
    XpFile source(XpPathFromNative(dir + "/src"));
    if (source.Open(XP_FILE_READ) != XP_OK)
        return 101;
    int failures = 0;
    // A read-only mount refuses root as well, so unlike a test with permission bits this one needs
    // no change of user.
    failures |= Check(XpFileOperation::CopyToFolder(&source, XpPathFromNative(ro), true, nullptr, nullptr) ==
                          XP_E_ACCESS_DENIED,
                      0);
    // This copy would replace an existing file, so the content read back next shows whether the
    // refusal came before the old data was touched.
    failures |= Check(XpFileOperation::CopyFileData(&source, XpPathFromNative(ro + "/old"), nullptr) ==
                          XP_E_ACCESS_DENIED,
                      1);
    std::ifstream in(ro + "/old");
    std::string old;
    std::getline(in, old);
    failures |= Check(old == "old", 2);
    failures |= Check(XpFileOperation::CreateDirectoryTree(XpPathFromNative(ro + "/a/b")) == XP_E_ACCESS_DENIED, 3);
    failures |= Check(!XpFileOperation::IsDirectoryWritable(XpPathFromNative(ro)), 4);
    return failures;
}

TEST_F(XpFileOperationTest, ReadOnlyDestinationRefusesAndKeepsItsFiles)
{
    Write("src", "data");
    // Folder and file are made before the child runs, since nothing can be created in them once
    // the mount is read-only.
    MakeDir("ro");
    Write("ro/old", "old");
    MountContext context{m_dir};
    const int code = RunInPrivateMountNamespace(ReadOnlyDestination, &context);
    if (code < 0)
        GTEST_SKIP() << "mounting is refused here";
    EXPECT_EQ(code, 0);
}

} // namespace
