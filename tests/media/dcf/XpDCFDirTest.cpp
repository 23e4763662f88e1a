/*
 * Checks how DCF folder and file names are recognised, how the files below a root are grouped into
 * numbered objects, and how the next free folder and file numbers are chosen. Tests that need a
 * tree have CardBuilder lay it out on disk, wrap its path in an XpDir and hand that to the root or
 * folder class. Scans go through WalkObjects, which runs begin, next until null, and end, then
 * flattens the result into strings that compare and print easily. Table rows that touch the disk
 * build a fresh card per row, so no row sees another's files.
 */
#include "media/dcf/XpDCFDir.h"
#include "media/dcf/XpDCFObj.h"
#include "platform/files/XpDir.h"
#include "platform/paths/XpPath.h"
#include "media/support/CardBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Converts to UTF-8 so that expectations can be plain literals and a failed comparison prints
// readable text.
std::string Narrow(const XpString& text)
{
    return XpWideToUtf8(text.View());
}

// Each object as its title and its file names, sorted (the enumeration order
// of one folder's files is the file system's).
std::vector<std::string> WalkObjects(XpDCFRootDir& root)
{
    std::vector<std::string> objects;
    EXPECT_EQ(root.BeginObjectScan(), XP_OK);
    // An empty pointer ends the scan, so a scan that finds nothing yields an empty list rather
    // than an error.
    while (XpSharedPtr<XpDCFObj> object = root.NextObject()) {
        std::vector<std::string> names;
        EXPECT_EQ(XP_OK, object->BeginEnum(XP_ENUM_ALL, XpString()));
        while (XpSharedPtr<XpAbstractFSObj> file = object->Next())
            names.push_back(Narrow(GetFileName(file->GetPath())));
        // The sort is by byte value, so capitals come before small letters: DSC00002.JPG stands
        // before abcd0002.MOV in the expected strings.
        std::sort(names.begin(), names.end());
        // The title is folder number, dash, four-digit file number, which gives lines such as
        // "100-0001: DSC00001.JPG DSC00001.THM".
        std::string text = Narrow(object->GetTitle()) + ":";
        for (const std::string& name : names)
            text += " " + name;
        objects.push_back(text);
    }
    EXPECT_EQ(root.EndObjectScan(), XP_OK);
    return objects;
}

TEST(DCFNames, FolderNames)
{
    struct Row
    {
        const wchar_t* name;
        bool dcf;
        int number;
    };
    // A folder name is three digits from 100 to 999 and then exactly five ASCII letters, digits or
    // underscores. 1000ABCD fits because it splits into 100 and 0ABCD; 099ABCDE has the right
    // shape but its number is too low.
    const Row rows[] = {
        {L"100ABCDE", true, 100},
        {L"999_____", true, 999},
        {L"123abcde", true, 123},
        {L"1000ABCD", true, 100}, // eight DCF characters, the first three digits
        {L"099ABCDE", false, 0},
        {L"10AABCDE", false, 0},
        {L"100ABC-E", false, 0},
        {L"100ABCD", false, 0},
        {L"100ABCDEF", false, 0},
        {L"", false, 0},
        {L"100ABCD\u00e9", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        EXPECT_EQ(IsDCFDirName(row.name), row.dcf);
        // The number is compared only for accepted names; the 0 in the rejected rows is a filler,
        // not an expected result.
        if (row.dcf) {
            EXPECT_EQ(GetDCFDirNumber(row.name), row.number);
        }
    }
}

TEST(DCFNames, FileNames)
{
    struct Row
    {
        const wchar_t* baseName;
        bool dcf;
        int number;
    };
    // A file's base name is four name characters and then four digits from 0001 to 9999. DSC00001
    // therefore splits into DSC0 and 0001, giving 1, while DSC00000 ends in 0000 and is refused.
    // One character fewer or more also fails, as DSC0001 and DSC000001 show.
    const Row rows[] = {
        {L"DSC00001", true, 1},
        {L"abcd9999", true, 9999},
        {L"____0042", true, 42},
        {L"lmr_1234", true, 1234},
        {L"DSC00000", false, 0},
        {L"DSC0001", false, 0},
        {L"DSC000001", false, 0},
        {L"DSC0000A", false, 0},
        {L"DSC-0001", false, 0},
        {L"._DSC0001", false, 0},
        {L"", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.baseName));
        EXPECT_EQ(IsDCFFileName(row.baseName), row.dcf);
        if (row.dcf) {
            EXPECT_EQ(GetDCFFileNumber(row.baseName), row.number);
        }
    }
    // Empty text passes the character test because it holds no wrong character; it is the length
    // rule that refuses an empty folder or file name above.
    EXPECT_TRUE(IsDCFNameText(L""));
    EXPECT_FALSE(IsDCFNameChar(L'-'));
    EXPECT_EQ(Narrow(GetDCFRootName(0)), "DCIM");
    EXPECT_EQ(Narrow(GetDCFRootName(1)), "MP_ROOT");
    EXPECT_EQ(Narrow(GetDCFRootName(2)), "FXVEXA");
    // An index without a root gives an empty name, so callers can detect it by testing for
    // emptiness.
    EXPECT_EQ(Narrow(GetDCFRootName(3)), "");
    EXPECT_EQ(Narrow(GetDCFRootPath(L"/media/card", 0)), "/media/card/DCIM");
}

// Card trees and the objects their DCIM root yields, in scan order.
TEST(DCFRootDir, ObjectsOfCardTrees)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> objects;
    };
    // Files join one object when folder number and last four digits agree, whatever their prefix
    // or extension: DSC00002.JPG and abcd0002.MOV both become 100-0002. DSC00001.JPG.bak stays out
    // although it begins with a valid name. Two folders with one number would make titles
    // ambiguous, and neither yields objects.
    const Row rows[] = {
        {"one object per number, extensions and prefixes free",
         {"DCIM/100ABCDE/DSC00001.JPG", "DCIM/100ABCDE/DSC00001.THM", "DCIM/100ABCDE/DSC00001.KPQ",
          "DCIM/100ABCDE/abcd0002.MOV", "DCIM/100ABCDE/DSC00002.JPG"},
         {"100-0001: DSC00001.JPG DSC00001.KPQ DSC00001.THM", "100-0002: DSC00002.JPG abcd0002.MOV"}},
        {"objects in number order, not name order",
         {"DCIM/100ABCDE/ZZZZ0001.JPG", "DCIM/100ABCDE/AAAA0010.JPG", "DCIM/100ABCDE/MMMM0002.JPG"},
         {"100-0001: ZZZZ0001.JPG", "100-0002: MMMM0002.JPG", "100-0010: AAAA0010.JPG"}},
        {"almost DCF names are left out",
         {"DCIM/100ABCDE/DSC0001.JPG", "DCIM/100ABCDE/DSC00000.JPG", "DCIM/100ABCDE/DSC00001.JPG.bak",
          "DCIM/100ABCDE/DSC-0001.JPG", "DCIM/100ABCDE/dsc09999.jpg", "DCIM/099ABCDE/DSC00001.JPG",
          "DCIM/10AABCDE/DSC00001.JPG", "DCIM/NOTDCF/DSC00001.JPG", "DCIM/DSC00001.JPG"},
         {"100-9999: dsc09999.jpg"}},
        {"a folder number used twice hides both folders",
         {"DCIM/100ABCDE/DSC00001.JPG", "DCIM/100FGHIJ/DSC00002.JPG"},
         {}},
        {"folder 1000ABCD is folder 100", {"DCIM/1000ABCD/DSC00003.JPG"}, {"100-0003: DSC00003.JPG"}},
        {"1000ABCD and 100ABCDE share number 100",
         {"DCIM/1000ABCD/DSC00003.JPG", "DCIM/100ABCDE/DSC00004.JPG"},
         {}},
        {"empty root", {}, {}},
        {"empty folders", {"DCIM/100ABCDE/", "DCIM/101ABCDE/"}, {}},
        {"a sub-folder with a DCF file name counts as a file",
         {"DCIM/100ABCDE/DSC00005/", "DCIM/100ABCDE/DSC00005.JPG"},
         {"100-0005: DSC00005 DSC00005.JPG"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CardBuilder card;
        // Made even when the row lists no files, since the "empty root" row still needs a root to
        // be found.
        card.Folder("DCIM");
        for (const std::string& file : row.files) {
            // A trailing slash in the table marks a folder to create; anything else becomes a
            // file.
            if (file.back() == '/')
                card.Folder(file);
            else
                card.File(file);
        }
        XpDir volume(card.Path());
        XpSharedPtr<XpDCFRootDir> root = FindDCFRoot(&volume, XP_DCF_ROOT_DCIM);
        // Must be an ASSERT: the next line dereferences the root.
        ASSERT_TRUE(root);
        EXPECT_EQ(WalkObjects(*root), row.objects);
    }
}

// A folder whose entries come in a given order; each wraps a real folder.
class OrderedDir : public XpAbstractDir
{
public:
    explicit OrderedDir(std::vector<XpSharedPtr<XpAbstractFSObj>> entries) : m_entries(std::move(entries)) {}
    XpString GetTitle() const override { return L"DCIM"; }
    XpResult GetTimes(XpDateTime*, XpDateTime*, XpDateTime*) override { return XP_E_NOT_SUPPORTED; }
    bool IsReadOnly() override { return false; }
    bool IsHidden() override { return false; }
    // Rewinds to the first entry, so the folder can be enumerated repeatedly. The name filter is
    // ignored, and the entries come back in the order the constructor received them.
    XpResult BeginEnum(int flags, const XpString&) override
    {
        m_flags = flags;
        m_next = 0;
        return XP_OK;
    }
    XpSharedPtr<XpAbstractFSObj> Next() override
    {
        // Past the last entry it returns an empty pointer, the signal that ends an enumeration
        // loop.
        return m_next < m_entries.size() ? m_entries[m_next++] : XpSharedPtr<XpAbstractFSObj>();
    }
    XpResult EndEnum() override { return XP_OK; }

private:
    std::vector<XpSharedPtr<XpAbstractFSObj>> m_entries;
    size_t m_next = 0;
};

TEST(DCFRootDir, FoldersInEnumerationOrder)
{
    CardBuilder card;
    card.Files({"DCIM/100AAAAA/DSC00001.JPG", "DCIM/101AAAAA/DSC00001.JPG", "DCIM/102AAAAA/DSC00007.JPG"});
    auto dir = [&](const char* name) {
        return XpSharedPtr<XpAbstractFSObj>(new XpDir(card.Path(std::string("DCIM/") + name)));
    };
    // The order 102, 100, 101 is neither ascending nor descending, so a scan that sorted folders
    // by number would fail here. Objects inside one folder do come in number order, as the card
    // tree test shows.
    XpSharedPtr<XpAbstractFSObj> ordered(new OrderedDir({dir("102AAAAA"), dir("100AAAAA"), dir("101AAAAA")}));
    XpDCFRootDir root(ordered);
    EXPECT_EQ(WalkObjects(root),
              (std::vector<std::string>{"102-0007: DSC00007.JPG", "100-0001: DSC00001.JPG", "101-0001: DSC00001.JPG"}));
}

TEST(DCFRootDir, ForwardingWithoutAFolder)
{
    // The braces matter: with parentheses this line would declare a function taking a function,
    // not an object built from an empty pointer.
    XpDCFRootDir root{XpSharedPtr<XpAbstractFSObj>()};
    EXPECT_EQ(root.BeginEnum(XP_ENUM_ALL, XpString()), XP_E_NO_OBJECT);
    EXPECT_EQ(root.EndEnum(), XP_E_NO_OBJECT);
    EXPECT_FALSE(root.Next());
    EXPECT_TRUE(root.GetPath().IsEmpty());
    EXPECT_FALSE(root.IsReadOnly());
    EXPECT_EQ(root.BeginObjectScan(), XP_E_NO_OBJECT);
    XpDCFDir folder{XpSharedPtr<XpAbstractDir>()};
    EXPECT_EQ(folder.ScanFiles(), XP_E_NO_OBJECT);
    EXPECT_FALSE(folder.NextObject());
}

TEST(DCFRoots, FoundByNameIgnoringCase)
{
    struct Row
    {
        std::vector<std::string> folders;
        int kind;
        bool found;
        bool hasRoot;
    };
    // found answers for the kind asked, hasRoot for a root of whichever kind: a card with only
    // DCIM has no MP_ROOT to find, yet still counts as having a root. The whole name must match,
    // so DCIMX and XDCIM do not qualify.
    const Row rows[] = {
        {{"DCIM"}, XP_DCF_ROOT_DCIM, true, true},
        {{"dcim"}, XP_DCF_ROOT_DCIM, true, true},
        {{"MP_ROOT"}, XP_DCF_ROOT_MP_ROOT, true, true},
        {{"FXVEXA"}, XP_DCF_ROOT_FXVEXA, true, true},
        {{"Fxvexa"}, XP_DCF_ROOT_FXVEXA, true, true},
        {{"DCIM"}, XP_DCF_ROOT_MP_ROOT, false, true},
        {{"DCIMX", "XDCIM"}, XP_DCF_ROOT_DCIM, false, false},
        {{}, XP_DCF_ROOT_DCIM, false, false},
    };
    for (const Row& row : rows) {
        CardBuilder card;
        for (const std::string& folder : row.folders)
            card.Folder(folder);
        XpDir volume(card.Path());
        EXPECT_EQ(bool(FindDCFRoot(&volume, row.kind)), row.found);
        EXPECT_EQ(HasDCFRoot(card.Path()), row.hasRoot);
    }
    CardBuilder card;
    // A plain file named DCIM must not pass for a root; the name alone is not enough.
    card.File("DCIM", "a file, not a folder");
    XpDir volume(card.Path());
    EXPECT_FALSE(FindDCFRoot(&volume, XP_DCF_ROOT_DCIM));
    EXPECT_FALSE(HasDCFRoot(card.Path()));
    EXPECT_FALSE(FindDCFRoot(nullptr, XP_DCF_ROOT_DCIM));
    XpDir missing(card.Path("missing"));
    EXPECT_FALSE(FindDCFRoot(&missing, XP_DCF_ROOT_DCIM));
}

TEST(DCFRoots, OpenCreatesOnlyWhenAsked)
{
    CardBuilder card;
    // The call that may not create comes first, and the disk is checked right after it; once the
    // creating call has run, a stray folder could no longer be noticed.
    EXPECT_FALSE(OpenDcimRoot(card.Path(), false));
    EXPECT_FALSE(IsDirectory(card.Path("DCIM")));
    XpSharedPtr<XpDCFRootDir> dcim = OpenDcimRoot(card.Path(), true);
    ASSERT_TRUE(dcim);
    EXPECT_EQ(Narrow(dcim->GetPath()), card.Native("DCIM"));
    XpSharedPtr<XpDCFRootDir> mp = OpenMpRoot(card.Path(), true);
    ASSERT_TRUE(mp);
    EXPECT_TRUE(IsDirectory(card.Path("MP_ROOT")));
}

TEST(DCFRootDir, NextFolderNumber)
{
    struct Row
    {
        std::vector<std::string> folders;
        int next;
    };
    // The result is the highest number plus one; gaps are not filled, so 100 and 105 give 106. An
    // empty root starts at 101, not 100. After 999 the result is 1000, outside the DCF range, so a
    // caller has to check it before naming a folder. A number used by two folders still counts as
    // taken.
    const Row rows[] = {
        {{}, 101},
        {{"100ABCDE"}, 101},
        {{"999ABCDE"}, 1000},
        {{"100ABCDE", "105ABCDE"}, 106},
        {{"105ABCDE", "105FGHIJ"}, 106},
    };
    for (const Row& row : rows) {
        CardBuilder card;
        card.Folder("DCIM");
        for (const std::string& folder : row.folders)
            card.Folder("DCIM/" + folder);
        XpDCFRootDir root(XpSharedPtr<XpAbstractFSObj>(new XpDir(card.Path("DCIM"))));
        ASSERT_EQ(root.ScanFolders(), XP_OK);
        EXPECT_EQ(root.GetNextFolderNumber(), row.next);
    }
}

TEST(DCFDir, MaxFileNumber)
{
    CardBuilder card;
    card.Files({"DCIM/100ABCDE/DSC00007.JPG", "DCIM/100ABCDE/DSC00003.JPG", "DCIM/100ABCDE/DSC00007.THM"});
    card.Folder("DCIM/101ABCDE");
    card.Files({"DCIM/102ABCDE/DSC09999.JPG", "DCIM/102ABCDE/DSC00001.JPG"});
    // Builds a new XpDCFDir per call, so the maximum comes from the disk without an explicit
    // ScanFiles beforehand.
    auto max = [&](const char* folder) {
        XpDCFDir dir(XpSharedPtr<XpAbstractDir>(new XpDir(card.Path(folder))));
        return dir.GetMaxFileNumber();
    };
    // The highest number wins, not the last file or the file count: 7, 3 and 7 give 7.
    EXPECT_EQ(max("DCIM/100ABCDE"), 7);
    EXPECT_EQ(max("DCIM/101ABCDE"), 0);
    EXPECT_EQ(max("DCIM/102ABCDE"), 9999);
    EXPECT_EQ(max("DCIM/103ABCDE"), 0);      // not found: nothing used yet
    EXPECT_EQ(max("NOPARENT/103ABCDE"), -1); // the path itself is missing
}

TEST(DCFRootDir, FolderForNewFile)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> files;
        const wchar_t* suffix;
        bool searchAll;
        const char* path;
        int folder;
        int file;
    };
    // The file number is the folder's maximum plus one, so 41 gives 42, and 9999 leaves no room. A
    // new folder's name is the next number with the suffix, 101 and VEXAX; without a suffix no
    // name can be formed and the path comes back empty. When 999 is full, searchAll makes the
    // search start again at 101.
    const Row rows[] = {
        {"next number in the highest folder", {"100ABCDE/DSC00003.JPG", "101ABCDE/DSC00041.JPG"}, L"VEXAX", false, "101ABCDE", 101, 42},
        {"an empty highest folder starts at 1", {"100ABCDE/DSC00003.JPG", "104ABCDE/"}, L"VEXAX", false, "104ABCDE", 104, 1},
        {"no folder: a new one", {}, L"VEXAX", false, "101VEXAX", 101, 1},
        {"the highest folder is full: a new one", {"100ABCDE/DSC09999.JPG"}, L"VEXAX", false, "101VEXAX", 101, 1},
        {"full without a suffix", {"100ABCDE/DSC09999.JPG"}, nullptr, false, "", 0, 9999},
        {"folder 999 full: search from 101", {"999ABCDE/DSC09999.JPG"}, L"VEXAX", true, "101VEXAX", 101, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CardBuilder card;
        card.Folder("DCIM");
        for (const std::string& file : row.files) {
            if (file.back() == '/')
                card.Folder("DCIM/" + file);
            else
                card.File("DCIM/" + file);
        }
        XpDCFRootDir root(XpSharedPtr<XpAbstractFSObj>(new XpDir(card.Path("DCIM"))));
        int folder = 0;
        int file = 0;
        const XpString path = root.FindFolderForNewFile(&folder, &file, row.searchAll, 10000, row.suffix);
        // An empty expected path means no folder was found; it is compared as empty, because
        // joining it to DCIM would give the root's own path.
        EXPECT_EQ(Narrow(path), *row.path ? card.Native(std::string("DCIM/") + row.path) : "");
        EXPECT_EQ(folder, row.folder);
        EXPECT_EQ(file, row.file);
    }
}

TEST(DCFRootDir, FolderWithFreeNumber)
{
    CardBuilder card;
    card.Folder("DCIM");
    // Folders 101 to 104 hold 17 objects each (full at 17 entries); folder
    // 105 holds numbers 1 to 16 and so has 17 free.
    for (int folder = 101; folder <= 105; ++folder) {
        const int last = folder == 105 ? 16 : 17;
        for (int n = 1; n <= last; ++n) {
            char name[64];
            // DSC0 plus four digits makes the eight-character base name: folder 101 and n 7 give
            // DCIM/101ABCDE/DSC00007.JPG.
            std::snprintf(name, sizeof name, "DCIM/%dABCDE/DSC0%04d.JPG", folder, n);
            card.File(name);
        }
    }
    XpDCFRootDir root(XpSharedPtr<XpAbstractFSObj>(new XpDir(card.Path("DCIM"))));
    int folder = 0;
    int file = 0;
    // The third argument is the limit of entries per folder. At 17, folders 101 to 104 are full,
    // while 105 with 16 still has room and offers number 17.
    EXPECT_EQ(Narrow(root.FindFolderWithFreeNumber(&folder, &file, 17, L"ABCDE")), card.Native("DCIM/105ABCDE"));
    EXPECT_EQ(folder, 105);
    EXPECT_EQ(file, 17);

    // With room for 16 only, 105 is full too and 106 does not exist yet.
    EXPECT_EQ(Narrow(root.FindFolderWithFreeNumber(&folder, &file, 16, L"ABCDE")), card.Native("DCIM/106ABCDE"));
    EXPECT_EQ(folder, 106);
    EXPECT_EQ(file, 1);

    // Set to a non-zero value first, so the zeros expected below prove that a failed search resets
    // both outputs.
    folder = file = 5;
    EXPECT_TRUE(root.FindFolderWithFreeNumber(&folder, &file, 16, nullptr).IsEmpty());
    EXPECT_EQ(folder, 0);
    EXPECT_EQ(file, 0);
}

} // namespace
