/*
 * Checks how a group of related files behaves as one object: its title, main file, media type,
 * date, companion files, copying and deletion. The tests lay out files with CardBuilder where
 * contents or presence matter, add their paths to an XpDCFObj, and compare the answers with a
 * table or a folder listing. The order in which paths are added carries through to GetFile, to the
 * reserved names and to the copied paths, so the tables give expected names in that same order.
 * Copying and deletion are judged by reading the folder back, because a failed or cancelled copy
 * has to leave it as it was.
 */
#include "media/dcf/XpDCFDir.h"
#include "platform/support/FolderEntries.h"
#include "media/dcf/XpDCFObj.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/paths/XpPath.h"
#include "media/support/CardBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

// Converting to UTF-8 lets the tables use plain string literals and lets failures print readable
// text.
std::string Narrow(const XpString& text)
{
    return XpWideToUtf8(text.View());
}

// Builds an object from card-relative paths, keeping their order. Adding a path is expected to
// succeed even if no such file exists; several tests rely on that to get an object with a missing
// member. EXPECT is used because ASSERT needs a function returning void.
XpSharedPtr<XpDCFObj> ObjectOf(const CardBuilder& card, const std::vector<std::string>& files)
{
    XpSharedPtr<XpDCFObj> object(new XpDCFObj);
    for (const std::string& file : files)
        EXPECT_EQ(XP_OK, object->AddFilePath(card.Path(file).GetString()));
    return object;
}


TEST(DCFObj, NamesAndMainFile)
{
    CardBuilder card;
    XpDCFObj empty;
    EXPECT_TRUE(empty.GetTitle().IsEmpty());
    EXPECT_EQ(empty.GetFileNumber(), -1);
    EXPECT_EQ(empty.GetFolderNumber(), -1);
    // Null outputs are passed on purpose: with no file in the object the call must report the
    // missing object and have nothing to store.
    EXPECT_EQ(empty.GetTimes(nullptr, nullptr, nullptr), XP_E_NO_OBJECT);
    EXPECT_FALSE(empty.GetDate().IsValid());
    EXPECT_FALSE(empty.GetMainFile());

    struct Row
    {
        std::vector<std::string> files;
        const char* main;
        const char* title;
    };
    // The title joins the three leading digits of the folder with the last four digits of the file
    // name, so 100ABCDE and DSC00042 give 100-0042. The main file is chosen by kind, not by
    // position: the TIF wins over the JPG, and the Jpg wins although the THM was added first. The
    // last row has no main file, yet still has a title.
    const Row rows[] = {
        {{"100ABCDE/DSC00042.JPG", "100ABCDE/DSC00042.TIF"}, "DSC00042.TIF", "100-0042"},
        {{"101ABCDE/DSC00001.kpx", "101ABCDE/DSC00001.kpq", "101ABCDE/DSC00001.kpz"}, "DSC00001.kpz", "101-0001"},
        {{"102ABCDE/DSC00001.THM", "102ABCDE/DSC00001.Jpg"}, "DSC00001.Jpg", "102-0001"},
        {{"103ABCDE/LMR00007.MP4", "103ABCDE/DSC00007.THM"}, "", "103-0007"},
    };
    for (const Row& row : rows) {
        const XpSharedPtr<XpDCFObj> object = ObjectOf(card, row.files);
        const XpSharedPtr<XpAbstractFSObj> main = object->GetMainFile();
        // A null main file is mapped to an empty string, so "no main file" can be a table value
        // like the others.
        EXPECT_EQ(main ? Narrow(GetFileName(main->GetPath())) : "", row.main);
        EXPECT_EQ(Narrow(object->GetTitle()), row.title);
    }
    // The MP4 and THM pair has no main file, but its thumbnail and its movie must still be found.
    // The extension lookup ignores case, as .mp4 finds .MP4, and needs the whole extension, as .MP
    // finds nothing.
    const XpSharedPtr<XpDCFObj> object = ObjectOf(card, rows[3].files);
    ASSERT_TRUE(object->GetThumbnailFile());
    EXPECT_TRUE(object->FindFileByExtension(L".mp4"));
    EXPECT_FALSE(object->FindFileByExtension(L".MP"));
    EXPECT_FALSE(object->IsHidden());
    EXPECT_TRUE(object->IsDir());
}

TEST(DCFObj, ObjectType)
{
    CardBuilder card;
    ASSERT_TRUE(card.Jpeg("A/DSC00001.JPG"));
    // The text is no movie data, yet the table expects an MP4 type, so the type must come from the
    // extension.
    card.File("A/LMR00001.MP4", "not examined");
    // The length 6 is needed because the data starts with zero bytes; without it the string would
    // end at the first one and the file would be empty. MPEG1 and MPEG2 differ in the fifth byte
    // alone, and OTHER differs from MPEG2 in the fourth, so the type of an MPG depends on its
    // contents.
    card.File("A/MPEG1.MPG", std::string("\x00\x00\x01\xBA\x21\x00", 6));
    card.File("A/MPEG2.MPG", std::string("\x00\x00\x01\xBA\x44\x00", 6));
    card.File("A/OTHER.MPG", std::string("\x00\x00\x01\xB3\x44\x00", 6));
    card.File("A/DSC00001.THM", "thumbnail");
    card.File("A/DSC00001.XYZ", "unknown");
    card.File("A/DSC00001.WMV", "by extension");
    struct Row
    {
        std::vector<std::string> files;
        MediaTypeCode type;
    };
    // A still together with a movie gives a combined type, but just for the listed pairs: with
    // MPEG2.MPG the result is unknown, although that movie alone has a type. A thumbnail decides
    // the type only when no other member has a known one, so XYZ with THM is a thumbnail, while
    // adding the WMV makes it WMV.
    const Row rows[] = {
        {{"A/DSC00001.JPG", "A/LMR00001.MP4"}, XP_MEDIA_DCF_STILL_MP4},
        {{"A/LMR00001.MP4"}, XP_MEDIA_MP4_KIND1},
        {{"A/DSC00001.JPG", "A/MPEG1.MPG"}, XP_MEDIA_DCF_STILL_MPEG1},
        {{"A/DSC00001.JPG", "A/MPEG2.MPG"}, XP_MEDIA_UNKNOWN},
        {{"A/MPEG2.MPG"}, XP_MEDIA_MPEG2_PS},
        {{"A/MPEG1.MPG", "A/DSC00001.THM"}, XP_MEDIA_MPEG1_PS},
        {{"A/OTHER.MPG"}, XP_MEDIA_UNKNOWN},
        {{"A/DSC00001.THM", "A/DSC00001.JPG"}, XP_MEDIA_JPEG_PLAIN},
        {{"A/DSC00001.XYZ", "A/DSC00001.THM"}, XP_MEDIA_THUMBNAIL},
        {{"A/DSC00001.XYZ", "A/DSC00001.WMV", "A/DSC00001.THM"}, XP_MEDIA_WMV},
        {{"A/DSC00001.XYZ"}, XP_MEDIA_UNKNOWN},
        {{}, XP_MEDIA_UNKNOWN},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Puts the row index into failure messages, since the rows have no names.
        SCOPED_TRACE(i);
        EXPECT_EQ(ObjectOf(card, rows[i].files)->GetObjectType(), rows[i].type);
    }
}

TEST(DCFObj, DateFromMainFileThumbnailOrModificationTime)
{
    CardBuilder card;
    ASSERT_TRUE(card.Jpeg("A/DSC00001.THM", "2006:05:01 10:20:30"));
    ASSERT_TRUE(card.Jpeg("A/DSC00002.THM"));
    // The time is set after the file is written, as writing would replace it. This thumbnail was
    // made without a date, so its modification time has to be used.
    ASSERT_TRUE(card.Touch("A/DSC00002.THM", "2004-02-03 04:05:06"));
    card.File("A/LMR00003.MP4", "x");
    ASSERT_TRUE(card.Touch("A/LMR00003.MP4", "2003-01-02 03:04:05"));
    ASSERT_TRUE(card.Jpeg("A/DSC00004.JPG", "2007:08:09 10:11:12"));
    ASSERT_TRUE(card.Jpeg("A/DSC00004.THM", "1999:01:01 00:00:00"));

    struct Row
    {
        std::vector<std::string> files;
        XpDateTime date;
    };
    // The sources are tried in order: a date in the main file, then one in the thumbnail, then the
    // modification time. In the last row the thumbnail is added first and carries 1999, but the
    // JPG's 2007 date must win.
    const Row rows[] = {
        {{"A/DSC00001.THM"}, XpDateTime(2006, 5, 1, 10, 20, 30)},
        {{"A/DSC00002.THM"}, XpDateTime(2004, 2, 3, 4, 5, 6)},
        {{"A/LMR00003.MP4"}, XpDateTime(2003, 1, 2, 3, 4, 5)},
        {{"A/DSC00004.THM", "A/DSC00004.JPG"}, XpDateTime(2007, 8, 9, 10, 11, 12)},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const XpDateTime date = ObjectOf(card, rows[i].files)->GetDate();
        ASSERT_TRUE(date.IsValid());
        EXPECT_EQ(date.GetTime64(), rows[i].date.GetTime64());
    }
}

TEST(DCFObj, CompanionFilesOfTheMakersFolders)
{
    CardBuilder card;
    // The companion folders end in the digits of the picture's folder: 100ABCDE leads to MOMLV100
    // and IMCIF100. DSC00002 has no MPG, which must not count as an error.
    card.Files({"DCIM/100ABCDE/DSC00001.JPG", "FXVEXA/MOMLV100/DSC00001.MPG", "FXVEXA/IMCIF100/DSC00001.TIF",
                "DCIM/100ABCDE/DSC00002.JPG", "FXVEXA/IMCIF100/DSC00002.TIF"});
    card.MountAsVolume();
    struct Row
    {
        const char* file;
        std::vector<std::string> added;
    };
    const Row rows[] = {
        {"DCIM/100ABCDE/DSC00001.JPG", {"FXVEXA/MOMLV100/DSC00001.MPG", "FXVEXA/IMCIF100/DSC00001.TIF"}},
        {"DCIM/100ABCDE/DSC00002.JPG", {"FXVEXA/IMCIF100/DSC00002.TIF"}},
    };
    for (const Row& row : rows) {
        const XpSharedPtr<XpDCFObj> object = ObjectOf(card, {row.file});
        EXPECT_EQ(object->AddExtensionFiles(), XP_OK);
        std::vector<std::string> added;
        // Index 0 is the picture the object was made from; companions are appended behind it, the
        // MPG before the TIFF.
        for (size_t i = 1; i < object->GetFileCount(); ++i)
            added.push_back(Narrow(object->GetFile(i)->GetPath()));
        std::vector<std::string> expected;
        for (const std::string& file : row.added)
            expected.push_back(card.Native(file));
        EXPECT_EQ(added, expected);
    }
    // Without a file there is no folder or number to derive a companion path from, so the path is
    // empty.
    XpDCFObj empty;
    EXPECT_TRUE(empty.GetMpegExtensionPath().IsEmpty());
}

// Records the combined percents; cancels at the first report about `cancelSource`.
class RecordingObserver : public IXpFileOpProgressObserver
{
public:
    // Returning true asks the copy to stop. The value is stored first, so the report that cancels
    // is recorded too. The file in progress is read from the object's source field and compared by
    // name alone, without its folder.
    bool OnProgress(double value) override
    {
        percents.push_back(value);
        return !cancelName.empty() && owner && Narrow(GetFileName(owner->source)) == cancelName;
    }
    std::vector<double> percents;
    std::string cancelName;
    // Not owned; the object must outlive the copy. Cancelling needs both this and a non-empty
    // cancelName, otherwise progress is just recorded.
    XpDCFObj* owner = nullptr;
};

TEST(DCFObj, CopyNamesEveryFileWithOneNumber)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> sources;
        std::vector<std::string> existing;
        std::vector<std::string> copied;
    };
    // One number is sought that is free for the whole group. In the third row (1) is free for the
    // JPG but taken for the KPQ, so both become (2). Members whose names collide with each other
    // cannot share it: in the fifth row the existing THM forces (1), DSC00001 (1).JPG takes it,
    // and dsc00001.jpg, equal but for case, moves on to (2) while the THM keeps (1).
    const Row rows[] = {
        {"no clash", {"S/DSC00001.JPG", "S/DSC00001.KPQ"}, {}, {"DSC00001.JPG", "DSC00001.KPQ"}},
        {"one name taken", {"S/DSC00001.JPG", "S/DSC00001.KPQ"}, {"DSC00001.JPG"}, {"DSC00001 (1).JPG", "DSC00001 (1).KPQ"}},
        {"a numbered name taken too", {"S/DSC00001.JPG", "S/DSC00001.KPQ"}, {"DSC00001.JPG", "DSC00001 (1).KPQ"}, {"DSC00001 (2).JPG", "DSC00001 (2).KPQ"}},
        {"two files of one name (a companion TIFF)", {"S/DSC00001.TIF", "C/DSC00001.TIF"}, {}, {"DSC00001.TIF", "DSC00001 (1).TIF"}},
        {"names equal but for case", {"S/DSC00001.JPG", "C/dsc00001.jpg", "C/DSC00001.THM"}, {"DSC00001.THM"}, {"DSC00001 (1).JPG", "dsc00001 (2).jpg", "DSC00001 (1).THM"}},
        {"a file without extension", {"S/DSC00001"}, {"DSC00001"}, {"DSC00001 (1)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CardBuilder card;
        for (const std::string& source : row.sources)
            card.File(source, "bytes of " + source);
        card.Folder("D");
        for (const std::string& name : row.existing)
            card.File("D/" + name, "kept");
        const XpSharedPtr<XpDCFObj> object = ObjectOf(card, row.sources);
        ASSERT_EQ(object->CopyTo(card.Path("D"), nullptr), XP_OK);
        std::vector<std::string> copied;
        for (const XpString& path : object->GetCopiedPaths())
            copied.push_back(Narrow(GetFileName(path)));
        EXPECT_EQ(copied, row.copied);
        // Each source holds its own path as content, which proves that copy i came from source i
        // even where two sources have the same name.
        for (size_t i = 0; i < row.sources.size(); ++i) {
            std::ifstream in(card.Native("D/" + row.copied[i]));
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(content, "bytes of " + row.sources[i]);
        }
        // Comparing the complete listing also catches stray files left behind by the search for a
        // free number.
        std::vector<std::string> all = row.existing;
        all.insert(all.end(), row.copied.begin(), row.copied.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(FolderEntries(card.Native("D")), all);
    }
}

TEST(DCFObj, FolderEntriesGetNoReservedName)
{
    CardBuilder card;
    card.Folder("S/DSC00001");
    card.File("S/DSC00001.JPG", "picture");
    card.Folder("D");
    XpDCFObj object;
    EXPECT_EQ(XP_OK, object.AddFile(XpSharedPtr<XpAbstractFSObj>(new XpDir(card.Path("S/DSC00001")))));
    EXPECT_EQ(XP_OK, object.AddFilePath(card.Path("S/DSC00001.JPG").GetString()));
    std::vector<XpString> names;
    ASSERT_EQ(object.ReserveDestinationNames(&names, card.Path("D")), XP_OK);
    ASSERT_EQ(names.size(), 2u);
    // A folder keeps its slot with an empty name, so that names stays parallel to the object's
    // files.
    EXPECT_TRUE(names[0].IsEmpty());
    // Reserving creates the file on disk, which is what holds the name until the copy fills it.
    EXPECT_EQ(FolderEntries(card.Native("D")), (std::vector<std::string>{"DSC00001.JPG"}));
    // The reserved file must go first, or CopyTo would find the name taken and choose DSC00001
    // (1).JPG.
    ASSERT_TRUE(CardBuilder::Run("rm '" + card.Native("D/DSC00001.JPG") + "'"));
    ASSERT_EQ(object.CopyTo(card.Path("D"), nullptr), XP_OK);
    EXPECT_EQ(FolderEntries(card.Native("D")), (std::vector<std::string>{"DSC00001.JPG"}));
    EXPECT_EQ(object.GetCopiedPaths().size(), 1u);
}

TEST(DCFObj, NumberedNamesStopAfter9999)
{
    CardBuilder card;
    card.File("S/DSC00001.JPG", "x");
    card.Folder("D");
    // Fills the plain name and the numbers 1 to 9999, which makes 10000 files. The redirection
    // with a colon creates each one inside the shell, without starting a process per file.
    ASSERT_TRUE(CardBuilder::Run("cd '" + card.Native("D") +
                                 "' && touch DSC00001.JPG && for i in $(seq 1 9999); do : > \"DSC00001 ($i).JPG\"; done"));
    const XpSharedPtr<XpDCFObj> object = ObjectOf(card, {"S/DSC00001.JPG"});
    std::vector<XpString> names;
    EXPECT_EQ(object->ReserveDestinationNames(&names, card.Path("D")), XP_E_EXISTS);
    // On failure neither a partial list of names nor a new file may remain.
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(FolderEntries(card.Native("D")).size(), 10000u);
}

TEST(DCFObj, CopyFailureOrCancelLeavesNothing)
{
    CardBuilder card;
    card.File("S/DSC00001.JPG", std::string(100, 'a'));
    card.File("S/DSC00001.KPQ", std::string(300, 'b'));
    card.File("S/DSC00001.THM", std::string(50, 'c'));
    card.Folder("D");
    const XpSharedPtr<XpDCFObj> object = ObjectOf(card, {"S/DSC00001.JPG", "S/DSC00001.KPQ", "S/DSC00001.THM"});

    // Cancels once the second file is being copied. By then the first is complete, so the empty
    // folder shows that finished copies are removed as well.
    RecordingObserver cancelSecond;
    cancelSecond.owner = object.Get();
    cancelSecond.cancelName = "DSC00001.KPQ";
    EXPECT_EQ(object->CopyTo(card.Path("D"), &cancelSecond), XP_E_CANCELLED);
    EXPECT_TRUE(FolderEntries(card.Native("D")).empty());
    EXPECT_TRUE(object->GetCopiedPaths().empty());

    // A missing source fails after the reservation; the copies made go again.
    XpSharedPtr<XpDCFObj> broken = ObjectOf(card, {"S/DSC00001.JPG", "S/DSC00009.KPQ"});
    EXPECT_NE(broken->CopyTo(card.Path("D"), nullptr), XP_OK);
    EXPECT_TRUE(FolderEntries(card.Native("D")).empty());

    // A destination that cannot take files fails before a byte is written.
    EXPECT_NE(object->CopyTo(card.Path("missing"), nullptr), XP_OK);

    // Progress over the whole object: 100 + 300 + 50 bytes, one block each.
    RecordingObserver progress;
    ASSERT_EQ(object->CopyTo(card.Path("D"), &progress), XP_OK);
    // Two reports per file, at its start and its end, weighted by bytes: 0 and 22.2, then 22.2 and
    // 88.9, then 88.9 and 100.
    const std::vector<double> expected = {0.0, 100.0 / 450 * 100, 100.0 / 450 * 100, 400.0 / 450 * 100,
                                          400.0 / 450 * 100, 100.0};
    ASSERT_EQ(progress.percents.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(progress.percents[i], expected[i], 1e-9);
    EXPECT_EQ(object->GetCopiedPaths().size(), 3u);

    // A second copy that fails keeps the paths of the first.
    EXPECT_EQ(object->CopyTo(card.Path("D"), &cancelSecond), XP_E_CANCELLED);
    EXPECT_EQ(object->GetCopiedPaths().size(), 3u);
    EXPECT_EQ(FolderEntries(card.Native("D")).size(), 3u);
}

TEST(DCFObj, DeleteAllAndReadOnly)
{
    CardBuilder card;
    card.Files({"S/DSC00001.JPG", "S/DSC00001.THM", "S/DSC00002.JPG", "S/DSC00002.THM"});
    const XpSharedPtr<XpDCFObj> first = ObjectOf(card, {"S/DSC00001.JPG", "S/DSC00001.THM"});
    EXPECT_FALSE(first->IsReadOnly());
    ASSERT_TRUE(CardBuilder::Run("chmod a-w '" + card.Native("S/DSC00001.THM") + "'"));
    // One read-only member is enough to make the whole object read-only.
    EXPECT_TRUE(first->IsReadOnly());
    // The read-only state does not block deletion; on POSIX systems removing a file needs write
    // permission on its folder, not on the file.
    EXPECT_EQ(first->DeleteAll(), XP_OK);
    EXPECT_EQ(FolderEntries(card.Native("S")), (std::vector<std::string>{"DSC00002.JPG", "DSC00002.THM"}));

    // The first file that cannot be deleted stops the deletion.
    const XpSharedPtr<XpDCFObj> second = ObjectOf(card, {"S/DSC00002.JPG", "S/DSC00009.JPG", "S/DSC00002.THM"});
    EXPECT_NE(second->DeleteAll(), XP_OK);
    // The first file is gone and the one after the missing file remains: deletion runs in order
    // and does not restore what it already removed.
    EXPECT_EQ(FolderEntries(card.Native("S")), (std::vector<std::string>{"DSC00002.THM"}));
}

} // namespace
