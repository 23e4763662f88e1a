/*
 * Exercises record files that their maker keeps locked and that others can take only once the
 * holder lets go or its process ends. XpLockedRecord creates, replaces, releases or removes a
 * record; XpAbandonedRecord takes one by its path, and can then read it up to a bound and remove
 * it; XpVisitRecords finds the records of a folder by extension. Holder and taker meet as separate
 * objects in one process, and across processes through a child that has exited or one that stays
 * alive until told to end. Listings of the folder show what each step leaves behind.
 */
#include "platform/files/XpLockedRecord.h"
#include "platform/files/XpScopedFd.h"
#include "platform/support/FolderEntries.h"
#include "platform/support/HeldChild.h"

#include "platform/files/FilesTestFolder.h"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class XpLockedRecordTest : public FilesTestFolder
{
protected:
    std::vector<std::string> Entries() const { return FolderEntries(m_dir); }

    // What another process finds when it tries to take the record.
    XpResult TakeFromOutside(const std::string& path) const
    {
        XpAbandonedRecord other;
        return other.Take(path);
    }

    // A child process that made a record and then died without a word.
    std::string RecordOfDeadChild(const std::string& bytes) const
    {
        int pipeFds[2];
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            XpLockedRecord record;
            // The child ends with _exit, which runs no destructors, so the record is neither
            // released nor removed by its own code. The file stays, and only the end of the
            // process frees the lock.
            if (record.Create(m_dir, ".run", bytes) != XP_OK)
                ::_exit(1);
            const std::string& path = record.Path();
            (void)!::write(pipeFds[1], path.data(), path.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        char buffer[4096] = {};
        // The parent has closed its own write end, so a child that fails before writing gives an
        // end of file here and an empty path, where the read would otherwise wait for ever.
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        ::close(pipeFds[0]);
        // The path is handed out only after the child has ended, so its lock is gone before a test
        // tries to take the record.
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
};

TEST_F(XpLockedRecordTest, AHeldRecordCannotBeTakenUntilItsHolderLetsGo)
{
    XpLockedRecord record;
    // The explicit length keeps the zero byte inside the text: all 7 bytes must reach the file,
    // not just the 3 before it.
    ASSERT_EQ(record.Create(m_dir, ".run", std::string("one\0two", 7)), XP_OK);
    const std::string path = record.Path();
    // The 1 skips the slash after the folder. What is left is a 32-character stem made by Create
    // plus the 4 characters of ".run", 36 in all.
    const std::string name = path.substr(m_dir.size() + 1);
    EXPECT_EQ(name.size(), 32u + 4u);
    EXPECT_EQ(name.substr(32), ".run");
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
    EXPECT_EQ(Read(name), std::string("one\0two", 7));
    struct stat st
    {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another description in this very process is another holder.
    EXPECT_EQ(TakeFromOutside(path), XP_E_TRY_LOCK);
    ASSERT_EQ(record.Replace("three"), XP_OK);
    EXPECT_EQ(record.Path(), path);
    EXPECT_EQ(Read(name), "three");
    EXPECT_EQ(Entries(), std::vector<std::string>{name}) << "no temporary stays behind";
    EXPECT_EQ(TakeFromOutside(path), XP_E_TRY_LOCK) << "the replacement is held too";

    // Release gives up the lock but leaves the file, so the same path can be taken next and still
    // holds the last replacement.
    record.Release();
    XpAbandonedRecord taken;
    ASSERT_EQ(taken.Take(path), XP_OK);
    EXPECT_EQ(TakeFromOutside(path), XP_E_TRY_LOCK) << "two takers exclude each other";
    std::string bytes;
    ASSERT_EQ(taken.Read(64, &bytes), XP_OK);
    EXPECT_EQ(bytes, "three");
    ASSERT_EQ(taken.Remove(), XP_OK);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(XpLockedRecordTest, RemoveTakesTheNameAwayAndReleaseLeavesIt)
{
    XpLockedRecord removed;
    ASSERT_EQ(removed.Create(m_dir, ".run", "a"), XP_OK);
    const std::string path = removed.Path();
    removed.Remove();
    EXPECT_FALSE(removed.IsHeld());
    // Remove takes the file away with the lock, so a taker finds no such name, where a held record
    // would answer XP_E_TRY_LOCK.
    EXPECT_EQ(TakeFromOutside(path), XP_E_NOT_FOUND);

    XpLockedRecord moved;
    ASSERT_EQ(moved.Create(m_dir, ".run", "b"), XP_OK);
    XpLockedRecord holder = std::move(moved);
    EXPECT_EQ(TakeFromOutside(holder.Path()), XP_E_TRY_LOCK) << "a move keeps the lock";
}

TEST_F(XpLockedRecordTest, TheRecordOfADeadProcessCanBeTakenAndALiveOnesCannot)
{
    const std::string dead = RecordOfDeadChild("dead");
    ASSERT_FALSE(dead.empty());
    EXPECT_EQ(TakeFromOutside(dead), XP_OK);

    // The string the function returns reaches this process through Said(), so an empty one means
    // that Create failed in the child.
    HeldChild holder([this] {
        // Never destroyed: the record is held until the child ends.
        auto* record = new XpLockedRecord();
        return record->Create(m_dir, ".run", "live") == XP_OK ? record->Path() : std::string();
    });
    const std::string& live = holder.Said();
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(TakeFromOutside(live), XP_E_TRY_LOCK);
    // The child calls neither Release nor Remove, so the path refused a moment ago becomes free
    // only because its process ends.
    ASSERT_TRUE(holder.LetGo());
    EXPECT_EQ(TakeFromOutside(live), XP_OK);
}

TEST_F(XpLockedRecordTest, OnlyARegularFileIsTaken)
{
    // The link leads to a regular file that could be taken, so its refusal shows that the last
    // name is judged as a link and not followed.
    Write("target", "bytes");
    ASSERT_EQ(::symlink(N("target").c_str(), N("link.run").c_str()), 0);
    // Opening a fifo just for reading waits for a writer unless told not to block. None exists
    // here, so a Take that waited would hang this test.
    ASSERT_EQ(::mkfifo(N("fifo.run").c_str(), 0600), 0);
    MakeDir("folder.run");
    const struct
    {
        const char* name;
        XpResult expected;
    } rows[] = {
        {"link.run", XP_E_FILE_INVALID},
        {"fifo.run", XP_E_FILE_INVALID},
        {"folder.run", XP_E_FILE_INVALID},
        {"missing.run", XP_E_NOT_FOUND},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TakeFromOutside(N(row.name)), row.expected);
    }
}

TEST_F(XpLockedRecordTest, ReadingIsBounded)
{
    Write("record.run", std::string(100, 'x'));
    XpAbandonedRecord taken;
    ASSERT_EQ(taken.Take(N("record.run")), XP_OK);
    std::string bytes;
    // The bound is inclusive: 100 bytes fit a limit of 100. With 99 the whole read fails and
    // clears the string still filled by the first read, so a caller does not get a shortened
    // record.
    EXPECT_EQ(taken.Read(100, &bytes), XP_OK);
    EXPECT_EQ(bytes.size(), 100u);
    EXPECT_EQ(taken.Read(99, &bytes), XP_E_FILE_INVALID);
    EXPECT_TRUE(bytes.empty());
}

// Only visible files with the extension are records.  Entries of such a
// name that are not files are removed as themselves when asked (a folder
// only while empty), and they never use up the bound, nor does a record the
// visitor did not look at.
TEST_F(XpLockedRecordTest, RecordsAreVisibleFilesWithTheExtensionAndOthersGoAsThemselves)
{
    // Only the first two names count. Two others start with a dot, "c.run.lmr-AbC123" has the
    // extension in the middle, and "d.runs" goes on after it.
    for (const char* name : {"a.run", "b.run", ".hidden.run", ".run", "c.run.lmr-AbC123", "d.runs", "e.txt"})
        Write(name, "x");
    Write("target", "");
    MakeDir("real");
    ASSERT_EQ(::symlink(N("target").c_str(), N("link.run").c_str()), 0);
    ASSERT_EQ(::symlink(N("real").c_str(), N("dirlink.run").c_str()), 0);
    ASSERT_EQ(::mkfifo(N("fifo.run").c_str(), 0600), 0);
    MakeDir("empty.run");
    MakeDir("full.run");
    Write("full.run/x", "");

    // The visitor's result tells XpVisitRecords whether the record was looked at and so counts
    // towards the bound. The names are sorted because a folder is listed in no fixed order.
    auto visit = [&](size_t bound, bool removeOthers, bool lookAt) {
        std::vector<std::string> seen;
        XpVisitRecords(m_dir, ".run", bound, removeOthers, [&](const std::string& name) {
            seen.push_back(name);
            return lookAt;
        });
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    const std::vector<std::string> records{"a.run", "b.run"};
    EXPECT_EQ(visit(10, false, true), records);
    EXPECT_TRUE(Exists("link.run") && Exists("dirlink.run") && Exists("fifo.run") && Exists("empty.run"));
    // Only the number is checked, since either record may come first. With the same bound of 1, a
    // visitor that returns false uses none of it up and sees both.
    EXPECT_EQ(visit(1, false, true).size(), 1u);
    EXPECT_EQ(visit(1, false, false), records) << "records not looked at do not count";
    bool visited = false;
    // A missing folder is an empty visit, even with removal switched on.
    XpVisitRecords(N("missing"), ".run", 10, true, [&](const std::string&) { return visited = true; });
    EXPECT_FALSE(visited);

    // Both links, the fifo and the empty folder go, while "target" and "real", which the links led
    // to, stay. "full.run" stays as well, with its content, because it is not empty.
    EXPECT_EQ(visit(10, true, true), records);
    EXPECT_EQ(FolderEntries(m_dir), (std::vector<std::string>{".hidden.run", ".run", "a.run", "b.run", "c.run.lmr-AbC123",
                                                              "d.runs", "e.txt", "full.run", "real", "target"}));
    EXPECT_EQ(FolderEntries(N("full.run")), std::vector<std::string>{"x"});
}

} // namespace
