/*
 * Covers temporary files written beside their target, the cleanup of those left behind, and the
 * step that gives a finished one its final name. A name pattern ties a temporary to its target,
 * and a lock on the open file tells a live writer from a leftover. Cleanup therefore needs both:
 * the exact name form, and a regular file that nobody has locked. The tests set up leftovers,
 * look-alikes and held files side by side, then check which of them remain.
 */
#include "platform/files/XpAtomicFile.h"
#include "platform/support/FolderEntries.h"
#include "platform/files/XpScopedFd.h"
#include "platform/files/XpTempFile.h"

#include "platform/files/FilesTestFolder.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

class XpTempFileTest : public FilesTestFolder
{
protected:
    std::vector<std::string> Entries() const { return FolderEntries(m_dir); }

    // A writer that is still alive: its lock on the temporary.
    XpScopedFd HoldLock(const std::string& rel) const
    {
        // The lock lasts as long as this descriptor is open, so the caller must keep the returned
        // object for as long as the writer should seem alive.
        XpScopedFd fd(::open(N(rel).c_str(), O_RDWR | O_CLOEXEC));
        // Start and length stay 0, which covers the whole file. Open file description locks also
        // require the process id field to be 0.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        // Such a lock belongs to the open file, not to the process, so it conflicts with a lock
        // tried through another open in this same test program. An ordinary process-wide lock
        // would not.
        EXPECT_EQ(::fcntl(fd.Get(), F_OFD_SETLK, &fl), 0) << rel;
        return fd;
    }
};

TEST_F(XpTempFileTest, NameFormIsExactAndNothingElseCounts)
{
    struct Row
    {
        const char* name;
        bool temporary;
        const char* target;
    };
    // The form is a dot, a target name that is not empty, ".lmr-" and exactly six letters or
    // digits. "..lmr-AbC123" fails because nothing stands between the two dots.
    const Row rows[] = {
        {".user.reg.lmr-AbC123", true, "user.reg"},
        {".DSC00001 (1).JPG.lmr-000000", true, "DSC00001 (1).JPG"},
        {".a.lmr-zzzzzz", true, "a"},
        {"user.reg.backup", false, ""},
        {"user.reg.lmr-AbC123", false, ""},
        {".user.reg.lmr-AbC12", false, ""},
        {".user.reg.lmr-AbC1234", false, ""},
        {".user.reg.lmr-AbC-23", false, ""},
        {".user.reg.XXXXXX", false, ""},
        {"..lmr-AbC123", false, ""},
        {".user.reg.lmr-", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string target;
        EXPECT_EQ(XpIsTemporaryName(row.name, &target), row.temporary);
        if (row.temporary) {
            EXPECT_EQ(target, row.target);
        }
    }

    // Made beside its target, of that form, and locked while held.
    XpTempFile temp;
    ASSERT_EQ(temp.Create(N("photo.jpg"), 0600), XP_OK);
    const std::string name = temp.Path().substr(m_dir.size() + 1);
    std::string target;
    EXPECT_TRUE(XpIsTemporaryName(name, &target));
    EXPECT_EQ(target, "photo.jpg");
    // The name matches, but the temporary is still locked by its owner, so nothing is removed.
    EXPECT_EQ(XpRemoveStaleTemporaries(N("photo.jpg"), 10), 0u);
    EXPECT_TRUE(Exists(name));

    // A name too long for the form is shortened at a character boundary.
    const std::string longName = std::string(242, 'a') + "\xC3\xA9" + ".jpg";
    // The target has 242 + 2 + 4 = 248 bytes, and the form adds 12, giving 260 where a file name
    // may have 255. That leaves 243 bytes for the target, but byte 243 is the first half of a
    // two-byte character, so the cut falls at 242.
    XpTempFile shortened;
    ASSERT_EQ(shortened.Create(N(longName), 0600), XP_OK);
    // The last six characters differ from run to run, so they are taken from the path itself.
    EXPECT_EQ(shortened.Path(), N("." + std::string(242, 'a') + ".lmr-" + shortened.Path().substr(shortened.Path().size() - 6)));
    shortened.Remove();
}

TEST_F(XpTempFileTest, CleanupTakesOnlyUnheldLeftoversOfItsTarget)
{
    const std::vector<std::string> leftovers = {".user.reg.lmr-AAAAAA", ".user.reg.lmr-BBBBBB", ".user.reg.lmr-CCCCCC"};
    for (const std::string& name : leftovers)
        Write(name, "old hive");
    Write(".user.reg.lmr-HELD00", "being written");
    const XpScopedFd writer = HoldLock(".user.reg.lmr-HELD00");
    // Look-alikes that are the user's or another file's.
    const std::vector<std::string> kept = {"user.reg", "user.reg.backup", "user.reg.lmr-AAAAAA",
                                           ".user.reg.lmr-AAAA", ".machine.reg.lmr-AAAAAA"};
    for (const std::string& name : kept)
        Write(name, "mine");
    // A link and a folder whose names have the right form must stay too, since neither is a
    // regular file.
    ASSERT_EQ(::symlink(N("user.reg").c_str(), N(".user.reg.lmr-LINK00").c_str()), 0);
    MakeDir(".user.reg.lmr-DIR000");

    // Bounded per call.
    EXPECT_EQ(XpRemoveStaleTemporaries(N("user.reg"), 2), 2u);
    // Three leftovers at two per call give 2, then 1, then 0. The held file is not counted.
    EXPECT_EQ(XpRemoveStaleTemporaries(N("user.reg"), 2), 1u);
    EXPECT_EQ(XpRemoveStaleTemporaries(N("user.reg"), 2), 0u);
    for (const std::string& name : leftovers)
        EXPECT_FALSE(Exists(name)) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(Read(name), "mine") << name;
    EXPECT_EQ(Read(".user.reg.lmr-HELD00"), "being written");
    EXPECT_TRUE(Exists(".user.reg.lmr-LINK00"));
    EXPECT_TRUE(Exists(".user.reg.lmr-DIR000"));

    // A save cleans the leftovers of its own file and writes through the same form.
    Write(".list.xml.lmr-DEAD00", "partial");
    Write(".list.xml.lmr-HELD00", "being written");
    const XpScopedFd saver = HoldLock(".list.xml.lmr-HELD00");
    // The save removes the dead temporary of list.xml, passes over the locked one, and leaves
    // files of other targets alone.
    ASSERT_EQ(XpReplaceFileContents(N("list.xml"), "whole", 5), XP_OK);
    EXPECT_EQ(Read("list.xml"), "whole");
    EXPECT_FALSE(Exists(".list.xml.lmr-DEAD00"));
    EXPECT_TRUE(Exists(".list.xml.lmr-HELD00"));
    EXPECT_EQ(Read("user.reg.backup"), "mine");
}

TEST_F(XpTempFileTest, FolderCleanupRemovesEmptyReservationsItsLeftoversMark)
{
    struct Row
    {
        const char* what;
        const char* reservation;
        const char* data;
        const char* marker;
        bool held;
        bool reservationStays;
        bool markerStays;
    };
    // An empty file is removed only if an unheld temporary names it as its target. Data in the
    // file, a live writer, or a marker for another name keeps it.
    const Row rows[] = {
        {"empty reservation of a killed copy", "A.JPG", "", ".A.JPG.lmr-AAAAAA", false, false, false},
        {"a finished file keeps its data", "B.JPG", "photo", ".B.JPG.lmr-AAAAAA", false, true, false},
        {"a live copy keeps both", "C.JPG", "", ".C.JPG.lmr-AAAAAA", true, true, true},
        {"an empty file no leftover marks", "D.JPG", "", ".E.JPG.lmr-AAAAAA", false, true, false},
    };
    // Keeps the locks until the end of the test; a descriptor closed inside the loop would turn
    // the live copy into a leftover.
    std::vector<XpScopedFd> writers;
    for (const Row& row : rows) {
        Write(row.reservation, row.data);
        Write(row.marker, "partial");
        if (row.held)
            writers.push_back(HoldLock(row.marker));
    }
    Write("F.JPG.backup", "");
    // The count covers the temporaries of A, B and E. The empty A.JPG is removed as well but not
    // counted.
    EXPECT_EQ(XpRemoveStaleTemporariesIn(m_dir, 100), 3u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Exists(row.reservation), row.reservationStays);
        EXPECT_EQ(Exists(row.marker), row.markerStays);
    }
    EXPECT_TRUE(Exists("F.JPG.backup"));
    EXPECT_EQ(Read("B.JPG"), "photo");
}

// A claim takes a free name and never a taken one, not even a dangling
// link's; a refused claim leaves the temporary ours, locked and whole.
TEST_F(XpTempFileTest, ClaimTakesOnlyAFreeName)
{
    Write("TAKEN.JPG", "someone's");
    // The link's target does not exist, so a check that follows links would call this name free.
    ASSERT_EQ(::symlink("nowhere", N("LINK.JPG").c_str()), 0);
    for (const char* taken : {"TAKEN.JPG", "LINK.JPG"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(XpNameIsFree(N(taken)), XP_E_EXISTS);
        XpTempFile temporary;
        ASSERT_EQ(temporary.Create(N(taken), 0644), XP_OK);
        ASSERT_EQ(::write(temporary.Fd(), "mine", 4), 4);
        // Claiming needs a rename that refuses to replace, which not every file system offers.
        if (!temporary.CanClaimNames())
            GTEST_SKIP() << "this file system cannot rename without replacing";
        EXPECT_EQ(temporary.ClaimName(N(taken)), XP_E_EXISTS);
        EXPECT_TRUE(temporary.IsLocked());
        // After the refusal the path must still have the temporary form, so a later cleanup could
        // recognise the file.
        const std::string path = temporary.Path();
        std::string target;
        EXPECT_TRUE(XpIsTemporaryName(path.substr(path.rfind('/') + 1), &target));
        EXPECT_EQ(target, taken);
        temporary.Remove();
    }
    EXPECT_EQ(Read("TAKEN.JPG"), "someone's");

    XpTempFile temporary;
    ASSERT_EQ(temporary.Create(N("FREE.JPG"), 0644), XP_OK);
    ASSERT_EQ(::write(temporary.Fd(), "mine", 4), 4);
    EXPECT_EQ(XpNameIsFree(N("FREE.JPG")), XP_OK);
    EXPECT_EQ(temporary.ClaimName(N("FREE.JPG")), XP_OK);
    // Once the name is claimed the lock is gone; the file is now an ordinary one with its full
    // content.
    EXPECT_FALSE(temporary.IsLocked());
    EXPECT_EQ(Read("FREE.JPG"), "mine");
    // The full listing proves that no temporary is left and that the dangling link is still there.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"FREE.JPG", "LINK.JPG", "TAKEN.JPG"}));
}

} // namespace
