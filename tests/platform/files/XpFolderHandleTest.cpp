#include "platform/files/XpFolderHandle.h"

#include "platform/files/FilesTestFolder.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

class XpFolderHandleTest : public FilesTestFolder
{
protected:
    // Where the machine lets us make a device node (root, not in a
    // restricted container), it is a row too.
    bool MakeDevice(const std::string& rel) const
    {
        return ::mknod(N(rel).c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
};

// What a cleanup through the handle removes, by kind of entry: nothing ever
// reaches what a link leads to.
TEST_F(XpFolderHandleTest, RemovalsTakeOnlyTheirKindOfEntry)
{
    const struct
    {
        const char* name;
        bool emptyFileGoes;
        bool goesAsItself;
    } rows[] = {
        {"empty", true, false},
        {"data", false, false},
        {"link", false, true},
        {"dangling", false, true},
        {"fifo", false, true},
        {"folder", false, true},
        {"full", false, false},
        {"missing", false, false},
        {"device", false, true},
    };
    for (bool asItself : {false, true}) {
        SCOPED_TRACE(asItself ? "RemoveUnlessRegularFile" : "RemoveIfEmptyRegularFile");
        Write("empty", "");
        Write("data", "x");
        Write("target", "");
        ::unlink(N("link").c_str());
        ::unlink(N("dangling").c_str());
        ::unlink(N("fifo").c_str());
        ::rmdir(N("folder").c_str());
        ASSERT_EQ(::symlink(N("target").c_str(), N("link").c_str()), 0);
        ASSERT_EQ(::symlink(N("gone").c_str(), N("dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo(N("fifo").c_str(), 0600), 0);
        MakeDir("folder");
        if (!Exists("full")) {
            MakeDir("full");
            Write("full/x", "");
        }
        const bool device = Exists("device") || MakeDevice("device");
        XpFolderHandle folder;
        ASSERT_EQ(folder.Open(m_dir), XP_OK);
        for (const auto& row : rows) {
            if (std::string(row.name) == "device" && !device)
                continue;
            SCOPED_TRACE(row.name);
            const bool removed = asItself ? folder.RemoveUnlessRegularFile(row.name) : folder.RemoveIfEmptyRegularFile(row.name);
            EXPECT_EQ(removed, asItself ? row.goesAsItself : row.emptyFileGoes);
        }
        EXPECT_TRUE(Exists("target")) << "a link's target is never reached";
        EXPECT_EQ(Read("full/x"), "");
    }
}

TEST_F(XpFolderHandleTest, NamesStayInsideTheFolder)
{
    MakeDir("in");
    Write("outside", "");
    XpFolderHandle folder;
    ASSERT_EQ(folder.Open(N("in")), XP_OK);
    for (const char* name : {"../outside", "..", ".", "", "/tmp"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(folder.HasRegularFile(name));
        EXPECT_FALSE(folder.RemoveIfEmptyRegularFile(name));
        EXPECT_FALSE(folder.RemoveUnlessRegularFile(name));
        EXPECT_EQ(folder.CreateEmptyFile(name), XP_E_INVALID_ARG);
        EXPECT_EQ(folder.RemoveFile(name), XP_E_INVALID_ARG);
    }
    EXPECT_TRUE(Exists("outside"));
}

// The folder opened is the one acted on: renamed away and replaced by a
// link meanwhile, the path leads elsewhere, the handle does not.
TEST_F(XpFolderHandleTest, AFolderMovedAwayIsStillTheOneActedOn)
{
    MakeDir("a");
    MakeDir("elsewhere");
    XpFolderHandle folder;
    ASSERT_EQ(folder.Open(N("a")), XP_OK);
    ASSERT_EQ(::rename(N("a").c_str(), N("moved").c_str()), 0);
    ASSERT_EQ(::symlink(N("elsewhere").c_str(), N("a").c_str()), 0);
    EXPECT_EQ(folder.CreateEmptyFile("mark"), XP_OK);
    EXPECT_TRUE(Exists("moved/mark"));
    EXPECT_FALSE(Exists("elsewhere/mark"));
    EXPECT_EQ(folder.CreateEmptyFile("mark"), XP_E_EXISTS);
    EXPECT_TRUE(folder.HasRegularFile("mark"));
    EXPECT_EQ(folder.RemoveFile("mark"), XP_OK);
    EXPECT_EQ(folder.RemoveFile("mark"), XP_E_NOT_FOUND);

    XpFolderHandle throughLink;
    EXPECT_EQ(throughLink.Open(N("a")), XP_E_FILE_INVALID) << "a link as the last name is refused";
    EXPECT_NE(throughLink.Open(N("missing")), XP_OK);

    // A dangling link is an entry: the file is not made through it.
    ASSERT_EQ(::symlink(N("elsewhere/made").c_str(), N("moved/made").c_str()), 0);
    EXPECT_EQ(folder.CreateEmptyFile("made"), XP_E_EXISTS);
    EXPECT_FALSE(Exists("elsewhere/made"));
    EXPECT_FALSE(folder.HasRegularFile("made"));
}

// Upwards from a folder, a level goes only when it is the folder that holds
// the one below under the given name, and empty.
TEST_F(XpFolderHandleTest, AParentRemovesOnlyItsEmptyChildFolder)
{
    MakeDir("p");
    MakeDir("p/c");
    MakeDir("p/other");
    XpFolderHandle child;
    ASSERT_EQ(child.Open(N("p/c")), XP_OK);
    XpFolderHandle parent;
    ASSERT_EQ(child.OpenParent(&parent), XP_OK);
    EXPECT_FALSE(parent.RemoveEmptyFolder("other", child)) << "not the child's folder";
    Write("p/c/x", "");
    EXPECT_FALSE(parent.RemoveEmptyFolder("c", child)) << "not empty";
    ::unlink(N("p/c/x").c_str());
    // Renamed: the parent is still the one found by "..", and the old name
    // now names another folder.
    ASSERT_EQ(::rename(N("p/c").c_str(), N("p/renamed").c_str()), 0);
    MakeDir("p/c");
    EXPECT_FALSE(parent.RemoveEmptyFolder("c", child));
    EXPECT_TRUE(parent.RemoveEmptyFolder("renamed", child));
    EXPECT_FALSE(Exists("p/renamed"));
    EXPECT_TRUE(Exists("p/c") && Exists("p/other"));
}

} // namespace
