/*
 * Exercises folder enumeration and the walks that count and measure a tree, using real entries
 * below the fixture's folder. An enumeration is a cursor kept in the folder object: BeginEnum sets
 * the filter and starts over, Next hands out entries until it answers an empty pointer, and
 * EndEnum closes it. Enumerate wraps that sequence and sorts the names, since the order in which a
 * file system lists them is not defined. The harder cases plant links, a FIFO and trees deeper
 * than PATH_MAX; there the result of a walk is read through GetWalkResult right after the call.
 */
#include "FilesTestFolder.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"

#include "platform/base/XpResult.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

using XpDirTest = FilesTestFolder;

// Names handed out by one enumeration, sorted, with "/" after folders.
std::vector<std::string> Enumerate(XpDir& dir, int flags, const wchar_t* pattern)
{
    std::vector<std::string> names;
    // The fatal ASSERT macros need a function returning void, so this helper uses EXPECT and still
    // returns a list after a failure.
    EXPECT_EQ(dir.BeginEnum(flags, pattern), XP_OK);
    while (XpSharedPtr<XpAbstractFSObj> entry = dir.Next())
        names.push_back(XpNativePath(GetFileName(entry->GetPath())) + (entry->IsDir() ? "/" : ""));
    EXPECT_EQ(dir.EndEnum(), XP_OK);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(XpDirTest, FiltersByKindAndName)
{
    // The files hold 1, 2, 3 and 4 bytes, so the sum of 10 checked at the end also proves that the
    // file inside DCIM was counted.
    Write("a.JPG", "1");
    Write("b.jpg", "22");
    Write("DSC0001.JPG", "333");
    MakeDir("DSCfolder");
    MakeDir("DCIM");
    Write("DCIM/inner", "4444");
    XpDir dir(Dir());
    const struct
    {
        // Name matching respects case: ".jpg" finds b.jpg but not a.JPG. The kind filter applies
        // together with the name, so asking for files named DCIM gives nothing because DCIM is a
        // folder. Expected lists are in byte order, with capitals before small letters.
        int flags;
        const wchar_t* pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {XP_ENUM_FILES | XP_ENUM_NAME_ENDS, L".jpg", {"b.jpg"}},
        {XP_ENUM_ALL | XP_ENUM_NAME_STARTS, L"DSC", {"DSC0001.JPG", "DSCfolder/"}},
        {XP_ENUM_DIRS, L"", {"DCIM/", "DSCfolder/"}},
        {XP_ENUM_ALL | XP_ENUM_NAME_EQUALS | XP_ENUM_NAME_STARTS, L"DCIM", {"DCIM/"}},
        {XP_ENUM_FILES | XP_ENUM_NAME_EQUALS, L"DCIM", {}},
        {XP_ENUM_ALL, L"", {"DCIM/", "DSC0001.JPG", "DSCfolder/", "a.JPG", "b.jpg"}},
    };
    // One folder object serves all rows, so a filter left over from the previous enumeration would
    // show up here.
    for (const auto& c : cases)
        EXPECT_EQ(Enumerate(dir, c.flags, c.pattern), c.expected) << c.flags;
    EXPECT_EQ(dir.GetSize(), 1 + 2 + 3 + 4);
}

TEST_F(XpDirTest, NextAfterTheEndStaysEmptyAndBeginRestarts)
{
    Write("only", "x");
    XpDir dir(Dir());
    // Without a running enumeration EndEnum answers an error code, while Next just answers an
    // empty pointer.
    EXPECT_EQ(dir.EndEnum(), XP_E_NO_OBJECT);
    EXPECT_FALSE(dir.Next());
    ASSERT_EQ(dir.BeginEnum(XP_ENUM_ALL, L""), XP_OK);
    EXPECT_TRUE(dir.Next());
    EXPECT_FALSE(dir.Next());
    EXPECT_FALSE(dir.Next());
    // The first enumeration was never ended; a new BeginEnum must still start from the first
    // entry.
    ASSERT_EQ(dir.BeginEnum(XP_ENUM_ALL, L""), XP_OK);
    XpSharedPtr<XpAbstractFSObj> again = dir.Next();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->IsFile());
    EXPECT_EQ(again->GetSize(), 1);
}

TEST_F(XpDirTest, CountChildrenWithAndWithoutRecursion)
{
    Write("one", "");
    Write("two", "");
    MakeDir("sub");
    for (const char* name : {"sub/a", "sub/b", "sub/c"})
        Write(name, "");
    XpDir dir(Dir());
    // Direct children are one, two and sub, which makes 3; recursion adds the three files in sub
    // for 6. The folder being counted is not part of its own count.
    EXPECT_EQ(dir.CountChildren(false), 3u);
    EXPECT_EQ(dir.CountChildren(true), 6u);
    XpDir missing(P("missing"));
    // A missing folder counts as 0, just like an empty one, whereas its size of -1 cannot be
    // mistaken for a real size.
    EXPECT_EQ(missing.CountChildren(true), 0u);
    EXPECT_EQ(missing.GetSize(), -1);
}

TEST_F(XpDirTest, EmptyAndMissingFolders)
{
    MakeDir("empty");
    XpDir empty(P("empty"));
    EXPECT_EQ(empty.BeginEnum(XP_ENUM_ALL, L""), XP_OK);
    EXPECT_FALSE(empty.Next());
    XpDir missing(P("missing"));
    EXPECT_EQ(missing.BeginEnum(XP_ENUM_ALL, L""), XP_E_NOT_FOUND);
    EXPECT_EQ(missing.GetTimes(nullptr, nullptr, nullptr), XP_E_NOT_FOUND);
    XpDateTime modified;
    EXPECT_EQ(empty.GetTimes(nullptr, &modified, nullptr), XP_OK);
    EXPECT_TRUE(modified.IsValid());
    EXPECT_EQ(empty.GetTitle(), XpString(L"empty"));
    EXPECT_EQ(empty.SetTimes(&modified, &modified, &modified), XP_E_NOT_SUPPORTED);
}

TEST_F(XpDirTest, LinksAreNeverEnteredAndOddNamesRoundTrip)
{
    MakeDir("outside");
    for (int i = 0; i < 5; ++i)
        Write("outside/f" + std::to_string(i), "x");
    MakeDir("tree");
    ASSERT_EQ(::symlink(N("outside").c_str(), N("tree/link").c_str()), 0);
    // None of this is valid UTF-8: the bytes FF and FE never occur in it, and C3 needs a
    // continuation byte where "(" stands. The name must survive the conversion to a wide path and
    // back.
    const std::string odd = std::string("IMG\xFF\xFE") + "\xC3(.JPG";
    Write("tree/" + odd, "y");
    XpDir tree(P("tree"));
    // The one child is the oddly named file; neither the link nor the five files behind it are
    // counted.
    EXPECT_EQ(tree.CountChildren(true), 1u);
    ASSERT_EQ(tree.BeginEnum(XP_ENUM_DIRS, L""), XP_OK);
    EXPECT_FALSE(tree.Next());
    ASSERT_EQ(tree.BeginEnum(XP_ENUM_FILES | XP_ENUM_NAME_ENDS, L".JPG"), XP_OK);
    XpSharedPtr<XpAbstractFSObj> entry = tree.Next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(XpNativePath(entry->GetPath()), N("tree/" + odd));
    // Opening the file through the enumerated entry proves that its wide path leads back to the
    // same bytes on disk, not merely to a similar looking name.
    XpSharedPtr<XpFile> file = XpDynamicPointerCast<XpFile>(entry);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Open(XP_FILE_READ), XP_OK);
    char c = 0;
    EXPECT_EQ(file->Read(&c, 1, nullptr), XP_OK);
    EXPECT_EQ(c, 'y');
}

// A crafted card could hold a link named like a photo that points anywhere,
// or a FIFO that blocks a reader: walks hand out neither.
TEST_F(XpDirTest, WalksSkipLinksAndSpecialFiles)
{
    MakeDir("card");
    Write("secret", "outside the card");
    Write("card/LMR_0001.JPG", "photo");
    ASSERT_EQ(::symlink(N("secret").c_str(), N("card/LMR_0002.JPG").c_str()), 0);
    // This link points at its own parent, so a walk that followed it would go round in circles.
    ASSERT_EQ(::symlink(N("card").c_str(), N("card/LOOP").c_str()), 0);
    ASSERT_EQ(::mkfifo(N("card/LMR_0003.JPG").c_str(), 0644), 0);
    XpDir card(P("card"));
    EXPECT_EQ(Enumerate(card, XP_ENUM_ALL, L""), std::vector<std::string>{"LMR_0001.JPG"});
    EXPECT_EQ(card.CountChildren(true), 1u);
    // Removal still sees every entry, so that it can unlink each as itself.
    EXPECT_EQ(Enumerate(card, XP_ENUM_ALL | XP_ENUM_EVERY_ENTRY, L""),
              (std::vector<std::string>{"LMR_0001.JPG", "LMR_0002.JPG", "LMR_0003.JPG", "LOOP"}));
    EXPECT_EQ(XpFileOperation::RemoveDirectory(P("card"), true, nullptr), XP_OK);
    EXPECT_FALSE(IsDirectory(P("card")));
    EXPECT_TRUE(FileExists(P("secret")));
}

// Builds folders nested along `names` below `top`, each holding a one-byte
// file "f", through descriptors so that depth is not limited by path length.
void MakeNestedFolders(const std::string& top, const std::vector<std::string>& names)
{
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const std::string& name : names) {
        // Each call passes a single name relative to the open parent, so the full path is never
        // handed to the system. The parent is closed before the new descriptor is checked, which
        // keeps just one folder open at a time.
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(sub, 0);
        fd = sub;
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "x", 1), 1);
        ::close(file);
    }
    ::close(fd);
}

// A tree deeper than a path can name: a walk answers the path-length error
// instead of the count or size of the part it reached.
TEST_F(XpDirTest, WalksPastThePathLimitAnswerThePathLengthError)
{
    const XpResult pathLength = XpResultFromWin32Error(XP_WIN32_FILENAME_EXCED_RANGE);
    const std::string level(200, 'd');
    // The deepest folder's path one short of the limit, so that only its
    // file "f" lies beyond it.
    MakeDir("edge");
    // PATH_MAX counts the ending null, so with 4096 the longest usable path has 4095 characters
    // and the deepest folder gets 4094. If the path of edge has 30, room is 4064: 39 names of 100
    // plus a slash take 3939, and the last name gets 4064 - 3939 - 1 = 124. Adding "/f" gives
    // 4096, one too many. The last name has 100 to 200 characters, within the usual limit of 255
    // for a name.
    const size_t room = PATH_MAX - 2 - N("edge").size();
    std::vector<std::string> edge(room / 101 - 1, std::string(100, 'e'));
    edge.push_back(std::string(room - edge.size() * 101 - 1, 'e'));
    const struct
    {
        // Each level adds a folder and a one-byte file, so 10 levels count 20 entries and 10
        // bytes. Thirty levels of 201 characters come to 6030, well past the limit.
        const char* name;
        std::vector<std::string> levels;
        XpResult countResult;
        uint64_t count;
        XpResult sizeResult;
        int64_t size;
    } cases[] = {
        {"shallow", std::vector<std::string>(10, level), XP_OK, 20, XP_OK, 10},
        {"deep", std::vector<std::string>(30, level), pathLength, 0, pathLength, -1},
        // Every name can be read, but the last file cannot be opened.
        {"edge", edge, XP_OK, 2 * edge.size(), pathLength, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Exists(c.name))
            MakeDir(c.name);
        MakeNestedFolders(N(c.name), c.levels);
        XpDir tree(P(c.name));
        EXPECT_EQ(tree.CountChildren(false), 1u);
        // GetWalkResult speaks for the latest walk, so it is read after each call. Even the deep
        // tree succeeds here, because the flat count looks no further than the top folder.
        EXPECT_EQ(tree.GetWalkResult(), XP_OK);
        EXPECT_EQ(tree.CountChildren(true), c.count);
        EXPECT_EQ(tree.GetWalkResult(), c.countResult);
        EXPECT_EQ(tree.GetSize(), c.size);
        EXPECT_EQ(tree.GetWalkResult(), c.sizeResult);
    }
    XpDir missing(P("missing"));
    EXPECT_EQ(missing.CountChildren(true), 0u);
    // This is how a caller tells the 0 of a missing folder from the 0 of an empty one.
    EXPECT_EQ(missing.GetWalkResult(), XP_E_NOT_FOUND);
}

} // namespace
