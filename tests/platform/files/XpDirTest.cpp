#include "FilesTestFolder.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

using XpDirTest = FilesTestFolder;

// Names handed out by one enumeration, sorted, with "/" after folders.
std::vector<std::string> Enumerate(XpDir& dir, int flags, const wchar_t* pattern)
{
    std::vector<std::string> names;
    EXPECT_EQ(dir.BeginEnum(flags, pattern), XP_OK);
    while (XpSharedPtr<XpAbstractFSObj> entry = dir.Next())
        names.push_back(XpNativePath(GetFileName(entry->GetPath())) + (entry->IsDir() ? "/" : ""));
    EXPECT_EQ(dir.EndEnum(), XP_OK);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(XpDirTest, FiltersByKindAndName)
{
    Write("a.JPG", "1");
    Write("b.jpg", "22");
    Write("DSC0001.JPG", "333");
    MakeDir("DSC_folder");
    MakeDir("DCIM");
    Write("DCIM/inner", "4444");
    XpDir dir(Dir());
    const struct
    {
        int flags;
        const wchar_t* pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {XP_ENUM_FILES | XP_ENUM_NAME_ENDS, L".jpg", {"b.jpg"}},
        {XP_ENUM_ALL | XP_ENUM_NAME_STARTS, L"DSC", {"DSC0001.JPG", "DSC_folder/"}},
        {XP_ENUM_DIRS, L"", {"DCIM/", "DSC_folder/"}},
        {XP_ENUM_ALL | XP_ENUM_NAME_EQUALS | XP_ENUM_NAME_STARTS, L"DCIM", {"DCIM/"}},
        {XP_ENUM_FILES | XP_ENUM_NAME_EQUALS, L"DCIM", {}},
        {XP_ENUM_ALL, L"", {"DCIM/", "DSC0001.JPG", "DSC_folder/", "a.JPG", "b.jpg"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Enumerate(dir, c.flags, c.pattern), c.expected) << c.flags;
    EXPECT_EQ(dir.GetSize(), 1 + 2 + 3 + 4);
}

TEST_F(XpDirTest, NextAfterTheEndStaysEmptyAndBeginRestarts)
{
    Write("only", "x");
    XpDir dir(Dir());
    EXPECT_EQ(dir.EndEnum(), XP_E_NO_OBJECT);
    EXPECT_FALSE(dir.Next());
    ASSERT_EQ(dir.BeginEnum(XP_ENUM_ALL, L""), XP_OK);
    EXPECT_TRUE(dir.Next());
    EXPECT_FALSE(dir.Next());
    EXPECT_FALSE(dir.Next());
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
    EXPECT_EQ(dir.CountChildren(false), 3u);
    EXPECT_EQ(dir.CountChildren(true), 6u);
    XpDir missing(P("missing"));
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
    const std::string odd = std::string("IMG\xFF\xFE") + "\xC3(.JPG";
    Write("tree/" + odd, "y");
    XpDir tree(P("tree"));
    EXPECT_EQ(tree.CountChildren(true), 1u);
    ASSERT_EQ(tree.BeginEnum(XP_ENUM_DIRS, L""), XP_OK);
    EXPECT_FALSE(tree.Next());
    ASSERT_EQ(tree.BeginEnum(XP_ENUM_FILES | XP_ENUM_NAME_ENDS, L".JPG"), XP_OK);
    XpSharedPtr<XpAbstractFSObj> entry = tree.Next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(XpNativePath(entry->GetPath()), N("tree/" + odd));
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
    Write("card/IMG_0001.JPG", "photo");
    ASSERT_EQ(::symlink(N("secret").c_str(), N("card/IMG_0002.JPG").c_str()), 0);
    ASSERT_EQ(::symlink(N("card").c_str(), N("card/LOOP").c_str()), 0);
    ASSERT_EQ(::mkfifo(N("card/IMG_0003.JPG").c_str(), 0644), 0);
    XpDir card(P("card"));
    EXPECT_EQ(Enumerate(card, XP_ENUM_ALL, L""), std::vector<std::string>{"IMG_0001.JPG"});
    EXPECT_EQ(card.CountChildren(true), 1u);
    // Removal still sees every entry, so that it can unlink each as itself.
    EXPECT_EQ(Enumerate(card, XP_ENUM_ALL | XP_ENUM_EVERY_ENTRY, L""),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "LOOP"}));
    EXPECT_EQ(XpFileOperation::RemoveDirectory(P("card"), true, nullptr), XP_OK);
    EXPECT_FALSE(IsDirectory(P("card")));
    EXPECT_TRUE(FileExists(P("secret")));
}

} // namespace
