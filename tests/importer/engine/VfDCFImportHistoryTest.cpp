#include "importer/engine/VfDCFImportHistory.h"

#include "importer/support/PipeLine.h"
#include "importer/support/ScopedSuiteRegistry.h"
#include "importer/support/ScopedUserFolders.h"
#include "importer/support/TestText.h"
#include "platform/files/SourceChanges.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpScopedFd.h"
#include "platform/ini/XpIniElement.h"
#include "platform/paths/XpPath.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"
#include "platform/support/ScopedVariable.h"
#include "platform/system/XpEnvironment.h"
#include "platform/text/XpUtf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void SetModified(const std::string& path, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string LocalDateText(std::time_t seconds)
{
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y:%m:%dT%H:%M:%SZ", &parts);
    return buffer;
}

// One record of a saved history as the file spells it.
struct SavedRecord
{
    std::string created, modified, path;
    int64_t size = 0;
};

// Reads a saved history the way another reader of the format would: the
// declaration, one root dictionary with the array "ImportedFiles", and per
// element the keys in sorted order with their types, dates in the
// "YYYY:MM:DDTHH:MM:SSZ" form.  False, with the reason, for anything else.
bool ParseHistory(const std::string& text, std::vector<SavedRecord>* records, std::string* why)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<plist version=\"1.0\"><dict><key>ImportedFiles</key>";
    const std::string tail = "</dict></plist>\n";
    if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + tail.size() ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
        *why = "not a history: " + text;
        return false;
    }
    std::string body = text.substr(head.size(), text.size() - head.size() - tail.size());
    records->clear();
    if (body == "<array/>")
        return true;
    if (body.rfind("<array>", 0) != 0 || body.size() < 15 || body.substr(body.size() - 8) != "</array>") {
        *why = "no array: " + body;
        return false;
    }
    body = body.substr(7, body.size() - 15);
    static const std::regex element("<dict>"
                                    "<key>Created</key><date>(\\d{4}:\\d{2}:\\d{2}T\\d{2}:\\d{2}:\\d{2}Z)</date>"
                                    "<key>Modified</key><date>(\\d{4}:\\d{2}:\\d{2}T\\d{2}:\\d{2}:\\d{2}Z)</date>"
                                    "<key>Path</key><string>([^<]*)</string>"
                                    "<key>Size</key><integer>(-?\\d+)</integer>"
                                    "</dict>");
    std::smatch match;
    while (!body.empty()) {
        if (!std::regex_search(body, match, element, std::regex_constants::match_continuous)) {
            *why = "bad element: " + body;
            return false;
        }
        records->push_back({match[1], match[2], match[3], std::stoll(match[4])});
        body = match.suffix();
    }
    return true;
}

// A user of the test's own, the suite's registry, and a card: a folder
// described as a removable FAT volume with serial 1A2B3C4D.
class ImportHistory : public ::testing::Test
{
public:
    ImportHistory()
    {
        card = machine.MakeFolder("media/CARD1");
        MountCardAt(card);
    }

    void MountCardAt(const std::string& mountPoint)
    {
        machine.RemoveMount(card);
        machine.AddMount(mountPoint, "vfat", "/dev/lmr-test-sdz1", "rw,lumaroo.serial=1A2B3C4D");
        machine.Commit();
    }

    std::string MakeFile(const std::string& relative, const std::string& bytes, std::time_t modified)
    {
        const std::string path = card + "/" + relative;
        WriteText(path, bytes);
        SetModified(path, modified);
        return path;
    }

    std::string HistoryFolder() const { return user.AppData() + "/Vexa Corporation/Lumaroo/Importer"; }

    std::vector<SavedRecord> Saved(const std::string& name)
    {
        std::vector<SavedRecord> records;
        std::string why;
        EXPECT_TRUE(ParseHistory(ReadText(HistoryFolder() + "/" + name + ".xml"), &records, &why)) << why;
        return records;
    }

    // The creation time is the file system's own: taken from the record a
    // history of the one file `path` saves.
    void SavedCreation(const std::string& path, std::string* created)
    {
        VfDCFImportHistory history(L"1a2b3c4d");
        EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(path)));
        ASSERT_EQ(history.Save(), XP_OK);
        const std::vector<SavedRecord> saved = Saved("1a2b3c4d");
        ASSERT_EQ(saved.size(), 1u);
        *created = saved[0].created;
    }

    // The history of the card "1a2b3c4d" holding these records.
    void WriteHistory(const std::string& elements) const
    {
        WriteText(HistoryFolder() + "/1a2b3c4d.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>ImportedFiles</key><array>" +
                      elements + "</array></dict></plist>\n");
    }

    FakeVolumes machine;
    ScopedUserFolders user;
    ScopedSuiteRegistry registry;
    std::string card;
};

const std::time_t kMay2006 = 1146478272; // 2006-05-01, around midday everywhere

// One record as the program writes it, modified at kMay2006.
std::string RecordElement(const std::string& created, const std::string& path, int size)
{
    return "<dict><key>Created</key><date>" + created + "</date><key>Modified</key><date>" +
           LocalDateText(kMay2006) + "</date><key>Path</key><string>" + path + "</string><key>Size</key><integer>" +
           std::to_string(size) + "</integer></dict>";
}

#ifdef LUMAROO_TEST_SEAMS
constexpr bool kTestSeams = true;
#else
constexpr bool kTestSeams = false;
#endif

TEST_F(ImportHistory, SavedFileHasTheFormatOtherReadersExpect)
{
    const std::string jpeg = MakeFile("DCIM/100ABCDE/ABCD0001.JPG", "jpeg", kMay2006);
    const std::string movie = MakeFile("DCIM/100ABCDE/ABCD0002.AVI", "", kMay2006 + 61);
    // A file over 2 GiB keeps the low 32 bits of its size, sign-extended.
    {
        std::ofstream(movie).close();
        ASSERT_EQ(::truncate(movie.c_str(), int64_t{3} << 30), 0);
        SetModified(movie, kMay2006 + 61);
    }
    const std::string markup = MakeFile("MISC/a&b <c>.TXT", "x", kMay2006 + 3600);

    VfDCFImportHistory history(L"1a2b3c4d");
    for (const std::string& path : {jpeg, movie, markup})
        EXPECT_EQ(history.AddOrUpdate(Wide(path)), XP_OK);
    ASSERT_EQ(history.Save(), XP_OK);
    EXPECT_EQ(Narrow(history.GetFilePath()), HistoryFolder() + "/1a2b3c4d.xml");

    const std::vector<SavedRecord> records = Saved("1a2b3c4d");
    ASSERT_EQ(records.size(), 3u);
    const struct
    {
        const char* path;
        std::time_t modified;
        int64_t size;
    } expected[] = {
        {"DCIM\\100ABCDE\\ABCD0001.JPG", kMay2006, 4},
        {"DCIM\\100ABCDE\\ABCD0002.AVI", kMay2006 + 61, -1073741824},
        {"MISC\\a&amp;b &lt;c&gt;.TXT", kMay2006 + 3600, 1},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].path, expected[i].path);
        EXPECT_EQ(records[i].modified, LocalDateText(expected[i].modified)) << expected[i].path;
        EXPECT_EQ(records[i].size, expected[i].size) << expected[i].path;
    }

    // An empty history is an empty array; no name writes nothing.
    VfDCFImportHistory empty(L"0000beef");
    ASSERT_EQ(empty.Save(), XP_OK);
    EXPECT_TRUE(Saved("0000beef").empty());
    VfDCFImportHistory unnamed;
    EXPECT_EQ(unnamed.Save(), XP_OK);
    EXPECT_EQ(unnamed.Load(), XP_OK);
    EXPECT_FALSE(fs::exists(HistoryFolder() + "/.xml"));
}

// The file as it was written before it was streamed: every record written
// into one tree, the tree saved.
TEST_F(ImportHistory, SavedFileHasTheBytesOfTheHistoryBuiltAsATree)
{
    std::vector<std::string> paths;
    for (int i = 1; i <= 300; ++i)
        paths.push_back(MakeFile("DCIM/100ABCDE/ABCD" + std::to_string(1000 + i) + ".JPG", std::string(i, 'j'),
                                 kMay2006 + i));
    paths.push_back(MakeFile("MISC/a&b <c>\x01.TXT", "x", kMay2006 + 3600));
    VfDCFImportHistory history(L"1a2b3c4d");
    XpIniDict tree;
    ASSERT_EQ(tree.Add(XpString(L"ImportedFiles"), XP_INI_ARRAY, 0), XP_OK);
    XpIniElement* records = tree.GetElement(XpString(L"ImportedFiles"));
    for (const std::string& path : paths) {
        ASSERT_EQ(history.AddOrUpdate(Wide(path)), XP_OK);
        ASSERT_EQ(records->InsertAt(-1, XP_INI_DICT, 0), XP_OK);
        _VfDCFImportedFile record(Wide(path));
        ASSERT_EQ(record.Write(records->GetAt(records->GetCount() - 1)), XP_OK);
    }
    ASSERT_EQ(history.Save(), XP_OK);
    XpString xml;
    ASSERT_EQ(tree.SaveToString(&xml), XP_OK);
    EXPECT_EQ(ReadText(HistoryFolder() + "/1a2b3c4d.xml"), XpWideToUtf8(xml.GetString()));
}

// A walk resolves each folder once; its records must be those each file
// gives alone, whatever stands between the file and its volume.
TEST_F(ImportHistory, AWalkGivesTheRecordsOfFilesExaminedAlone)
{
    const std::string plain = MakeFile("DCIM/100ABCDE/ABCD0001.JPG", "jpeg", kMay2006);
    const std::string second = MakeFile("DCIM/100ABCDE/ABCD0002.JPG", "jpeg!", kMay2006 + 2);
    const std::string atRoot = MakeFile("ROOT.TXT", "r", kMay2006 + 3);
    const std::string other = MakeFile("DCIM/101ABCDE/ABCD0001.JPG", "other", kMay2006 + 4);
    fs::create_symlink(card + "/DCIM/100ABCDE", card + "/DCIM/LINKED");
    fs::create_symlink(plain, card + "/DCIM/101ABCDE/LINK.JPG");
    const std::string outside = machine.MakeFolder("elsewhere") + "/OUT.JPG";
    WriteText(outside, "out");
    fs::create_symlink(outside, card + "/DCIM/101ABCDE/OUT.JPG");
    const std::vector<std::string> paths = {plain,
                                            second,
                                            atRoot,
                                            other,
                                            card + "/DCIM/LINKED/ABCD0002.JPG",
                                            card + "/DCIM/101ABCDE/LINK.JPG",
                                            card + "/DCIM/101ABCDE/OUT.JPG",
                                            card + "/DCIM/101ABCDE/../100ABCDE/ABCD0001.JPG",
                                            card + "/DCIM/101ABCDE/MISSING.JPG",
                                            card + "/DCIM/100ABCDE/ABCD0001.JPG"};
    VfDCFImportHistory alone(L"0000a1a1");
    VfDCFImportHistory walked(L"0000b2b2");
    for (const std::string& path : paths)
        ASSERT_EQ(alone.AddOrUpdate(Wide(path)), XP_OK);
    {
        const VfDCFImportHistory::Walk walk(walked);
        for (const std::string& path : paths) {
            ASSERT_EQ(walked.AddOrUpdate(Wide(path)), XP_OK);
            EXPECT_EQ(alone.IsImported(Wide(path)), path.find("MISSING") == std::string::npos) << path;
        }
    }
    ASSERT_EQ(alone.Save(), XP_OK);
    ASSERT_EQ(walked.Save(), XP_OK);
    const std::string aloneText = ReadText(HistoryFolder() + "/0000a1a1.xml");
    EXPECT_EQ(ReadText(HistoryFolder() + "/0000b2b2.xml"), aloneText);
    EXPECT_NE(aloneText.find("DCIM\\100ABCDE\\ABCD0002.JPG"), std::string::npos);
    EXPECT_NE(aloneText.find("<string>ROOT.TXT</string>"), std::string::npos);

    // Looked up in a walk, each file matches the record it was given alone.
    const VfDCFImportHistory::Walk walk(alone);
    for (const std::string& path : paths)
        EXPECT_EQ(alone.IsImported(Wide(path)), path.find("MISSING") == std::string::npos) << path;
    SetModified(second, kMay2006 + 5);
    EXPECT_FALSE(alone.IsImported(Wide(second)));
}

TEST_F(ImportHistory, MatchingAsATable)
{
    const std::string jpeg = "DCIM/100ABCDE/ABCD0001.JPG";
    struct Case
    {
        const char* name;
        // Changes the card after the history was saved; returns the path
        // the next import asks about.
        std::string (*change)(ImportHistory& test, const std::string& recorded);
        bool imported;
        size_t recordsAfterUpdate;
    };
    const Case cases[] = {
        {"same file", [](ImportHistory&, const std::string& p) { return p; }, true, 1},
        {"changed size",
         [](ImportHistory&, const std::string& p) {
             std::ofstream(p, std::ios::app) << "more";
             SetModified(p, kMay2006);
             return p;
         },
         false, 1},
        {"modified one second later",
         [](ImportHistory&, const std::string& p) {
             SetModified(p, kMay2006 + 1);
             return p;
         },
         false, 1},
        {"name in other case",
         [](ImportHistory& t, const std::string& p) {
             const std::string lower = t.card + "/DCIM/100ABCDE/abcd0001.jpg";
             fs::rename(p, lower);
             return lower;
         },
         false, 1},
        {"same card at another mount point",
         [](ImportHistory& t, const std::string&) {
             const std::string moved = t.machine.Dir() + "/media/CARD2";
             fs::rename(t.card, moved);
             t.MountCardAt(moved);
             t.card = moved;
             return moved + "/DCIM/100ABCDE/ABCD0001.JPG";
         },
         true, 1},
        {"another file",
         [](ImportHistory& t, const std::string&) {
             return t.MakeFile("DCIM/100ABCDE/ABCD0002.JPG", "jpeg", kMay2006);
         },
         false, 2},
    };
    for (const Case& c : cases) {
        fs::remove_all(card);
        const std::string recorded = MakeFile(jpeg, "jpeg", kMay2006);
        {
            VfDCFImportHistory history(L"1a2b3c4d");
            EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(recorded)));
            ASSERT_EQ(history.Save(), XP_OK);
        }
        const std::string asked = c.change(*this, recorded);
        VfDCFImportHistory history(L"1a2b3c4d");
        ASSERT_EQ(history.Load(), XP_OK) << c.name;
        EXPECT_EQ(history.IsImported(Wide(asked)), c.imported) << c.name;
        // The import that follows records the file: an update in place, or
        // a new record for another file.
        EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(asked)));
        EXPECT_TRUE(history.IsImported(Wide(asked))) << c.name;
        ASSERT_EQ(history.Save(), XP_OK);
        EXPECT_EQ(Saved("1a2b3c4d").size(), c.recordsAfterUpdate) << c.name;
        fs::remove_all(card);
        card = machine.Dir() + "/media/CARD1";
        fs::create_directories(card);
        MountCardAt(card);
    }
}

// Enough records that look-ups share and chain slots, and names in both
// cases: after updates in place (a name found again in other case) every
// record is found by its own path alone, before a save and after a load.
TEST_F(ImportHistory, ManyRecordsUpdatedInPlaceStayFoundByTheirPaths)
{
    constexpr int kFiles = 1500;
    std::vector<std::string> upper;
    std::vector<std::string> lower;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%03dABCDE/ABCD%04d", 100 + i / 1000, i % 1000);
        std::string folded = name;
        for (char& c : folded)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        upper.push_back(MakeFile("DCIM/" + std::string(name) + ".JPG", "jpeg", kMay2006));
        lower.push_back(MakeFile("DCIM/" + folded + ".jpg", "jpeg", kMay2006));
    }
    const auto check = [&](const VfDCFImportHistory& history, const char* when) {
        for (int i = 0; i < kFiles; ++i) {
            // Every third file was found again in other case.
            const bool updated = i % 3 == 0;
            EXPECT_EQ(history.IsImported(Wide(upper[i])), !updated) << when << ", file " << i;
            EXPECT_EQ(history.IsImported(Wide(lower[i])), updated) << when << ", file " << i;
        }
    };
    {
        VfDCFImportHistory history(L"1a2b3c4d");
        for (const std::string& file : upper)
            EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(file)));
        for (int i = 0; i < kFiles; i += 3)
            EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(lower[i])));
        check(history, "before the save");
        ASSERT_EQ(history.Save(), XP_OK);
    }
    EXPECT_EQ(Saved("1a2b3c4d").size(), static_cast<size_t>(kFiles));
    VfDCFImportHistory loaded(L"1a2b3c4d");
    ASSERT_EQ(loaded.Load(), XP_OK);
    check(loaded, "after a load");
}

// A record for a file that a copy read is made only while the file is still
// the one read, from the same look; otherwise the older record of its path
// stays as it was.  Alone and in a walk.
TEST_F(ImportHistory, RecordOfACopiedFileOnlyWhileItIsTheFileRead)
{
    struct Case
    {
        const char* name;
        // Changes the file after its copy read it; false when it could not.
        bool (*change)(const std::string& path);
        bool forgetRead;
        XpResult expected;
    };
    const Case cases[] = {
        {"as read", [](const std::string&) { return true; }, false, XP_OK},
        {"rewritten in place, times put back", &source_changes::RewriteInPlaceKeepingTimes, false, XP_E_FILE_INVALID},
        {"replaced by a same-size file", &source_changes::ReplaceBySameSize, false, XP_E_FILE_INVALID},
        {"a link to it in its place",
         [](const std::string& p) {
             fs::rename(p, p + ".moved");
             fs::create_symlink(p + ".moved", p);
             return true;
         },
         false, XP_E_FILE_INVALID},
        {"gone", [](const std::string& p) { return fs::remove(p); }, false, XP_E_FILE_INVALID},
        {"never read", [](const std::string&) { return true; }, true, XP_E_FILE_INVALID},
    };
    const std::string relative = "DCIM/100ABCDE/ABCD0001.JPG";
    for (const bool walking : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (walking ? ", in a walk" : ", alone"));
            fs::remove_all(card);
            const std::string path = MakeFile(relative, "older", kMay2006);
            VfDCFImportHistory history(L"1a2b3c4d");
            ASSERT_EQ(XP_OK, history.AddOrUpdate(Wide(path)));
            ASSERT_EQ(XP_OK, history.Save());
            const std::vector<SavedRecord> older = Saved("1a2b3c4d");

            WriteText(path, "newer");
            SetModified(path, kMay2006 + 60);
            XpFileIdentity read;
            if (!c.forgetRead) {
                ASSERT_EQ(XP_OK, XpFileIdentity::OfPath(Wide(path), &read));
            }
            ASSERT_TRUE(c.change(path));
            {
                std::unique_ptr<VfDCFImportHistory::Walk> walk;
                if (walking)
                    walk = std::make_unique<VfDCFImportHistory::Walk>(history);
                EXPECT_EQ(c.expected, history.AddOrUpdateIfUnchanged(Wide(path), read));
            }
            ASSERT_EQ(XP_OK, history.Save());
            const std::vector<SavedRecord> saved = Saved("1a2b3c4d");
            ASSERT_EQ(1u, saved.size());
            if (c.expected != XP_OK) {
                EXPECT_EQ(older[0].modified, saved[0].modified);
                EXPECT_EQ(older[0].size, saved[0].size);
                continue;
            }
            // Made of the facts a later look gives, so the unchanged file
            // matches on the next import.
            EXPECT_EQ(LocalDateText(kMay2006 + 60), saved[0].modified);
            VfDCFImportHistory loaded(L"1a2b3c4d");
            ASSERT_EQ(XP_OK, loaded.Load());
            EXPECT_TRUE(loaded.IsImported(Wide(path)));
            const VfDCFImportHistory::Walk walk(loaded);
            EXPECT_TRUE(loaded.IsImported(Wide(path)));
        }
    }
}

TEST_F(ImportHistory, AFileThatCannotBeReadMatchesNothing)
{
    const std::string missing = card + "/DCIM/100ABCDE/GONE0001.JPG";
    VfDCFImportHistory history(L"1a2b3c4d");
    EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(missing)));
    EXPECT_FALSE(history.IsImported(Wide(missing)));
    ASSERT_EQ(history.Save(), XP_OK);
    VfDCFImportHistory loaded(L"1a2b3c4d");
    EXPECT_EQ(XP_OK, loaded.Load());
    EXPECT_FALSE(loaded.IsImported(Wide(missing)));
}

TEST_F(ImportHistory, ObjectsCountAsImportedWhenEveryFileIs)
{
    const std::string first = MakeFile("DCIM/100ABCDE/ABCD0001.JPG", "jpeg", kMay2006);
    const std::string second = MakeFile("DCIM/100ABCDE/ABCD0001.THM", "thm", kMay2006);
    fs::create_directories(card + "/EMPTY");
    VfDCFImportHistory history(L"1a2b3c4d");
    EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(first)));
    const XpSharedPtr<XpAbstractFSObj> object = XpMakeShared<XpDir>(Wide(card + "/DCIM/100ABCDE"));
    EXPECT_FALSE(history.IsDCFObjImported(object));
    EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(second)));
    EXPECT_TRUE(history.IsDCFObjImported(object));
    EXPECT_TRUE(history.IsDCFObjImported(XpMakeShared<XpFile>(Wide(first))));
    EXPECT_TRUE(history.IsDCFObjImported(XpMakeShared<XpDir>(Wide(card + "/EMPTY"))));
    EXPECT_FALSE(history.IsDCFObjImported(XpMakeShared<XpDir>(Wide(card + "/MISSING"))));
    EXPECT_FALSE(history.IsDCFObjImported(XpSharedPtr<XpAbstractFSObj>()));
}

TEST_F(ImportHistory, LoadAsATable)
{
    const std::string path = MakeFile("DCIM/100ABCDE/ABCD0001.JPG", "jpeg", kMay2006);
    const std::string date = LocalDateText(kMay2006);
    std::string created;
    ASSERT_NO_FATAL_FAILURE(SavedCreation(path, &created));
    const std::string good = "<dict><key>Created</key><date>" + created + "</date><key>Modified</key><date>" + date +
                             "</date><key>Path</key><string>DCIM\\100ABCDE\\ABCD0001.JPG</string>"
                             "<key>Size</key><integer>4</integer></dict>";
    const std::string plist = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plist version=\"1.0\"><dict>";
    const struct
    {
        const char* name;
        std::string text;
        XpResult result;
        size_t records;
    } cases[] = {
        {"one record", plist + "<key>ImportedFiles</key><array>" + good + "</array></dict></plist>", XP_OK, 1},
        // The record read before carries into an element that lacks a key.
        {"missing key carries over",
         plist + "<key>ImportedFiles</key><array>" + good +
             "<dict><key>Path</key><string>DCIM\\100ABCDE\\ABCD0002.JPG</string></dict></array></dict></plist>",
         XP_OK, 2},
        {"no ImportedFiles", plist + "<key>Other</key><string>x</string></dict></plist>", XP_OK, 0},
        {"not XML", "this is not a history", XP_E_XML_PARSE, 0},
        {"not a plist", "<?xml version=\"1.0\"?><html/>", XP_E_NOT_PLIST, 0},
    };
    for (const auto& c : cases) {
        WriteText(HistoryFolder() + "/1a2b3c4d.xml", c.text);
        VfDCFImportHistory history(L"1a2b3c4d");
        EXPECT_EQ(history.Load(), c.result) << c.name;
        EXPECT_EQ(history.IsImported(Wide(path)), c.records > 0) << c.name;
        // A file whose content is damaged is replaced by the next save.
        ASSERT_EQ(history.Save(), XP_OK) << c.name;
        const std::vector<SavedRecord> saved = Saved("1a2b3c4d");
        ASSERT_EQ(saved.size(), c.records) << c.name;
        if (c.records == 2) {
            EXPECT_EQ(saved[1].path, "DCIM\\100ABCDE\\ABCD0002.JPG");
            EXPECT_EQ(saved[1].size, 4);
            EXPECT_EQ(saved[1].modified, date);
        }
    }
    fs::remove(HistoryFolder() + "/1a2b3c4d.xml");
    VfDCFImportHistory none(L"1a2b3c4d");
    EXPECT_EQ(none.Load(), XP_E_NOT_FOUND);
}

// A damaged or hand-edited history: of the records of one path (case folded)
// only the first is kept, the one an update would change; a record without
// a path is dropped.  Each is read and written back once, however often the
// file repeats it.
TEST_F(ImportHistory, RepeatedAndEmptyRecordsAsATable)
{
    const std::string jpeg = MakeFile("DCIM/100ABCDE/ABCD0001.JPG", "jpeg", kMay2006);
    std::string created;
    ASSERT_NO_FATAL_FAILURE(SavedCreation(jpeg, &created));
    const auto element = [&](const std::string& path, int size) { return RecordElement(created, path, size); };
    const auto repeated = [](const std::string& text, int times) {
        std::string all;
        for (int i = 0; i < times; ++i)
            all += text;
        return all;
    };
    constexpr int kRepeats = 5000;
    const std::string path = "DCIM\\100ABCDE\\ABCD0001.JPG";
    const std::string other = "DCIM\\100ABCDE\\ABCD0002.JPG";
    const struct
    {
        const char* name;
        std::string elements;
        bool imported;
        std::vector<std::string> saved; // the paths written back, in order
    } cases[] = {
        {"one path repeated", repeated(element(path, 4), kRepeats), true, {path}},
        {"one path in both cases", repeated(element(path, 4) + element("dcim\\100abcde\\abcd0001.jpg", 4), kRepeats), true, {path}},
        // The first is the one kept, whether it matches the file or not.
        {"a matching record first", element(path, 4) + repeated(element(path, 5), kRepeats), true, {path}},
        {"a stale record first", element(path, 5) + repeated(element(path, 4), kRepeats), false, {path}},
        {"empty records", repeated("<dict/>", kRepeats), false, {}},
        {"empty paths", repeated(element("", 4), kRepeats), false, {}},
        // An element without a path takes the path of the one before it.
        {"empty records after a record", element(path, 4) + repeated("<dict/>", kRepeats), true, {path}},
        {"repeats between two paths", element(path, 4) + repeated(element(other, 4) + element(path, 5), kRepeats), true, {path, other}},
    };
    for (const auto& c : cases) {
        WriteHistory(c.elements);
        VfDCFImportHistory history(L"1a2b3c4d");
        EXPECT_EQ(history.Load(), XP_OK) << c.name;
        EXPECT_EQ(history.IsImported(Wide(jpeg)), c.imported) << c.name;
        ASSERT_EQ(history.Save(), XP_OK) << c.name;
        std::vector<std::string> saved;
        for (const SavedRecord& record : Saved("1a2b3c4d"))
            saved.push_back(record.path);
        EXPECT_EQ(saved, c.saved) << c.name;
    }
}

// A hand-edited or restored history may hold a path longer than any the
// system takes, which names no file: its record is dropped, also from the
// file written back, and the records around it stay.  The bound is in bytes
// of the path, as the system counts them; an element after it without a
// path of its own goes with it.  Read from a tree, such a path reads as
// none as well.
TEST_F(ImportHistory, APathLongerThanTheSystemTakesIsDropped)
{
    const std::string jpeg = MakeFile("DCIM/100ABCDE/ABCD0001.JPG", "jpeg", kMay2006);
    std::string created;
    ASSERT_NO_FATAL_FAILURE(SavedCreation(jpeg, &created));
    const auto element = [&](const std::string& path, int size) { return RecordElement(created, path, size); };
    const std::string before = "DCIM\\100ABCDE\\ABCD0000.JPG";
    const std::string after = "DCIM\\100ABCDE\\ABCD0001.JPG";
    const std::string accent = "\xC3\xA9"; // two bytes, one character
    const struct
    {
        const char* name;
        std::string path; // as the file spells it
        std::string next; // what follows its element
        bool kept;
    } cases[] = {
        {"PATH_MAX - 1 bytes", std::string(PATH_MAX - 1, 'A'), "", true},
        {"PATH_MAX bytes", std::string(PATH_MAX, 'A'), "", false},
        {"PATH_MAX - 1 bytes in fewer characters", std::string(PATH_MAX - 3, 'A') + accent, "", true},
        {"PATH_MAX - 1 characters in PATH_MAX bytes", std::string(PATH_MAX - 2, 'A') + accent, "", false},
        // A reference is the one byte it stands for.
        {"PATH_MAX - 1 bytes spelt longer", std::string(PATH_MAX - 2, 'A') + "&amp;", "", true},
        {"carried into an element without a path", std::string(PATH_MAX, 'A'), "<dict/>", false},
    };
    for (const auto& c : cases) {
        WriteHistory(element(before, 4) + element(c.path, 4) + c.next + element(after, 4));
        VfDCFImportHistory history(L"1a2b3c4d");
        EXPECT_EQ(history.Load(), XP_OK) << c.name;
        EXPECT_TRUE(history.IsImported(Wide(jpeg))) << c.name;
        ASSERT_EQ(history.Save(), XP_OK) << c.name;
        std::vector<std::string> saved;
        for (const SavedRecord& record : Saved("1a2b3c4d"))
            saved.push_back(record.path);
        std::vector<std::string> expected{before, after};
        if (c.kept)
            expected.insert(expected.begin() + 1, c.path);
        EXPECT_EQ(saved, expected) << c.name;

        XpIniDict tree;
        ASSERT_EQ(tree.LoadFromString(Wide("<plist><dict><key>Path</key><string>" + c.path +
                                           "</string></dict></plist>")
                                          .GetString()),
                  XP_OK)
            << c.name;
        _VfDCFImportedFile read;
        ASSERT_EQ(read.Read(&tree), XP_OK) << c.name;
        EXPECT_EQ(read.GetPath().IsEmpty(), !c.kept) << c.name;
    }
}

// A file whose path relative to its volume cannot be made (here the
// volume's root itself) is not recorded: its record would match any other
// such file of the same times and size.
TEST_F(ImportHistory, AFileWithoutARelativePathIsNotRecorded)
{
    SetModified(card, kMay2006);
    VfDCFImportHistory history(L"1a2b3c4d");
    EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(card)));
    EXPECT_FALSE(history.IsImported(Wide(card)));
    ASSERT_EQ(history.Save(), XP_OK);
    EXPECT_TRUE(Saved("1a2b3c4d").empty());
}

// A stop ends the load wherever it is: nothing it read is kept, and the file
// is never replaced, since the records it still held were never read.
TEST_F(ImportHistory, AStoppedLoadKeepsNothingAndSavesNothing)
{
    const std::string jpeg = MakeFile("DCIM/100ABCDE/ABCD0001.JPG", "jpeg", kMay2006);
    std::vector<std::string> paths{jpeg};
    for (int i = 2; i <= 20; ++i)
        paths.push_back(MakeFile("DCIM/100ABCDE/ABCD" + std::to_string(1000 + i) + ".JPG", "jpeg", kMay2006 + i));
    {
        VfDCFImportHistory history(L"1a2b3c4d");
        for (const std::string& path : paths)
            EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(path)));
        ASSERT_EQ(history.Save(), XP_OK);
    }
    // Many blocks of records after those of the files, so that the load
    // still has to read when it is stopped.
    const std::string file = HistoryFolder() + "/1a2b3c4d.xml";
    std::string text = ReadText(file);
    const size_t end = text.rfind("</array>");
    ASSERT_NE(end, std::string::npos);
    std::string more;
    for (int i = 0; i < 5000; ++i)
        more += "<dict><key>Path</key><string>DCIM\\101ABCDE\\ABCD" + std::to_string(i) + ".JPG</string></dict>";
    text.insert(end, more);
    WriteText(file, text);
    const std::string fifo = user.Home() + "/hold";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const bool beforeTheLoad : {true, false}) {
        SCOPED_TRACE(beforeTheLoad ? "stopped before the load" : "stopped at its first record");
        if (!beforeTheLoad && !kTestSeams)
            continue;
        const ScopedVariable hold("LUMAROO_TEST_HOLD", beforeTheLoad ? "" : "HistoryLoad");
        const ScopedVariable pipe("LUMAROO_TEST_HOLD_FIFO", fifo);
        const XpScopedFd listening(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(listening.IsValid());
        std::atomic<bool> stop{beforeTheLoad};
        VfDCFImportHistory history(L"1a2b3c4d");
        XpResult loaded = XP_OK;
        std::thread load([&] { loaded = history.Load(&stop); });
        if (!beforeTheLoad) {
            EXPECT_EQ(ReadPipeLine(listening.Get()), "held\n");
            stop.store(true);
            stop.notify_all();
        }
        load.join();
        EXPECT_EQ(loaded, XP_E_CANCELLED);
        EXPECT_TRUE(history.IsUnreadable());
        for (const std::string& path : paths)
            EXPECT_FALSE(history.IsImported(Wide(path))) << path;
        EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(jpeg)));
        EXPECT_EQ(history.Save(), XP_E_CANCELLED);
        EXPECT_EQ(ReadText(file), text);
    }
}

TEST_F(ImportHistory, EverySaveRegistersTheFileOnceForTheResetTool)
{
    for (const wchar_t* name : {L"1a2b3c4d", L"1a2b3c4d", L"0000beef", L"1a2b3c4d"}) {
        VfDCFImportHistory history(name);
        // No history file yet: the load answers that it found none.
        XpIgnoreResult(history.Load());
        ASSERT_EQ(history.Save(), XP_OK);
    }
    const std::string hive = ReadText(registry.UserHivePath());
    EXPECT_NE(hive.find("CleanSlate\\1.0\\ImportHistory]"), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"DeleteCount\"=dword:00000002"), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"Delete0\"=\"" + HistoryFolder() + "/1a2b3c4d.xml\""), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"Delete1\"=\"" + HistoryFolder() + "/0000beef.xml\""), std::string::npos) << hive;

    // A failed save registers nothing.
    fs::remove_all(HistoryFolder());
    WriteText(HistoryFolder(), "a file where the folder should be");
    VfDCFImportHistory blocked(L"12345678");
    EXPECT_NE(blocked.Save(), XP_OK);
    EXPECT_EQ(ReadText(registry.UserHivePath()).find("12345678"), std::string::npos);
}

// A history cut short (a crash, a full disk under another writer) or followed
// by stray bytes keeps the records closed before the damage; the next save
// replaces the file with them and this run's.
TEST_F(ImportHistory, ADamagedHistoryKeepsTheRecordsClosedBeforeTheDamage)
{
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i)
        files.push_back(MakeFile("DCIM/100ABCDE/ABCD000" + std::to_string(i) + ".JPG", "jpeg", kMay2006 + i));
    {
        VfDCFImportHistory history(L"1a2b3c4d");
        for (const std::string& file : files)
            EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(file)));
        ASSERT_EQ(history.Save(), XP_OK);
    }
    const std::string path = HistoryFolder() + "/1a2b3c4d.xml";
    const std::string whole = ReadText(path);
    // Where each record's element ends, just past its "</dict>".
    std::vector<size_t> ends;
    for (size_t at = whole.find("</dict>"); ends.size() < 3; at = whole.find("</dict>", at + 1))
        ends.push_back(at + 7);
    const struct
    {
        const char* name;
        std::string text;
        size_t kept;
    } cases[] = {
        {"cut in the first record", whole.substr(0, ends[0] - 30), 0},
        {"cut in the first record's closing tag", whole.substr(0, ends[0] - 2), 0},
        {"cut just after the first record", whole.substr(0, ends[0]), 1},
        {"cut in the third record's path", whole.substr(0, whole.find("ABCD0003")), 2},
        {"cut before the array closes", whole.substr(0, ends[2]), 3},
        {"cut before the root closes", whole.substr(0, whole.size() - 17), 3},
        {"stray bytes after the document", whole + "\x01\x02 garbage <", 3},
        {"a document after the document", whole + whole, 3},
    };
    for (const auto& c : cases) {
        WriteText(path, c.text);
        VfDCFImportHistory history(L"1a2b3c4d");
        EXPECT_EQ(history.Load(), XP_E_XML_PARSE) << c.name;
        EXPECT_FALSE(history.IsUnreadable()) << c.name;
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(history.IsImported(Wide(files[i])), i < c.kept) << c.name << ", record " << i;
        ASSERT_EQ(history.Save(), XP_OK) << c.name;
        const std::vector<SavedRecord> saved = Saved("1a2b3c4d");
        ASSERT_EQ(saved.size(), c.kept) << c.name;
        for (size_t i = 0; i < saved.size(); ++i)
            EXPECT_EQ(saved[i].path, "DCIM\\100ABCDE\\ABCD000" + std::to_string(i + 1) + ".JPG") << c.name;
    }
}

// A history that is there but cannot be read reads as empty, so the card is
// imported again, and is never replaced: a save would lose its records.
// Root reads any file, so the permission rows run as nobody in a child.
TEST_F(ImportHistory, AHistoryThatCannotBeReadIsNeverReplaced)
{
    const std::string jpeg = MakeFile("DCIM/100ABCDE/ABCD0001.JPG", "jpeg", kMay2006);
    const std::string folder = HistoryFolder();
    const std::string file = folder + "/1a2b3c4d.xml";
    struct Case
    {
        const char* name;
        // Makes the history path unreadable; the history must afterwards
        // still pass `unchanged`.
        void (*make)(const std::string& folder, const std::string& file);
        bool (*unchanged)(const std::string& folder, const std::string& file);
        XpResult result;
        bool asNobody;
    };
    const Case cases[] = {
        {"a folder at the path", [](const std::string&, const std::string& f) { fs::create_directories(f + "/inside"); },
         [](const std::string&, const std::string& f) { return fs::is_directory(f + "/inside"); }, XP_E_ACCESS_DENIED,
         false},
        {"a link to an endless device",
         [](const std::string&, const std::string& f) { fs::create_symlink("/dev/zero", f); },
         [](const std::string&, const std::string& f) { return fs::read_symlink(f) == "/dev/zero"; },
         XP_E_ACCESS_DENIED, false},
        {"a FIFO without a writer",
         [](const std::string&, const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         [](const std::string&, const std::string& f) { return fs::is_fifo(f); }, XP_E_ACCESS_DENIED, false},
        {"a file over 512 MiB",
         [](const std::string&, const std::string& f) {
             WriteText(f, "<?xml version=\"1.0\"?>");
             ASSERT_EQ(::truncate(f.c_str(), (int64_t{512} << 20) + 1), 0);
         },
         [](const std::string&, const std::string& f) {
             std::string head(5, '\0');
             std::ifstream(f, std::ios::binary).read(head.data(), 5);
             return fs::file_size(f) == (uint64_t{512} << 20) + 1 && head == "<?xml";
         },
         XP_E_FILE_INVALID, false},
        {"a file where its folder should be",
         [](const std::string& d, const std::string&) {
             fs::remove_all(d);
             WriteText(d, "precious records");
         },
         [](const std::string& d, const std::string&) { return ReadText(d) == "precious records"; },
         XP_E_PATH_NOT_FOUND, false},
        {"a file this user may not read",
         [](const std::string& d, const std::string& f) {
             WriteText(f, "precious records");
             ::chmod(f.c_str(), ::geteuid() == 0 ? 0600 : 0);
             // Another user may write the folder, so only the guard keeps the file.
             ::chmod(d.c_str(), 0777);
         },
         [](const std::string&, const std::string& f) { return ReadText(f) == "precious records"; },
         XP_E_ACCESS_DENIED, true},
        {"a folder this user may not search",
         [](const std::string& d, const std::string& f) {
             WriteText(f, "precious records");
             ::chmod(d.c_str(), ::geteuid() == 0 ? 0700 : 0);
         },
         [](const std::string& d, const std::string& f) {
             ::chmod(d.c_str(), 0700);
             return ReadText(f) == "precious records";
         },
         XP_E_ACCESS_DENIED, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Nobody must reach the folder for the permission rows.
        for (std::string dir = folder; dir.size() >= user.Home().size(); dir = fs::path(dir).parent_path())
            ::chmod(dir.c_str(), 0755);
        c.make(folder, file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.asNobody && ::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(10);
            VfDCFImportHistory history(L"1a2b3c4d");
            if (history.Load() != c.result)
                ::_exit(11);
            if (!history.IsUnreadable() || history.IsImported(Wide(jpeg)))
                ::_exit(12);
            if (history.AddOrUpdate(Wide(jpeg)) != XP_OK)
                ::_exit(14);
            ::_exit(history.Save() == c.result ? 0 : 13);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child) << c.name;
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
        EXPECT_TRUE(c.unchanged(folder, file)) << c.name;
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
        fs::remove(folder, ignored);
    }
    // A missing file is no history at all, and the first save writes one.
    fs::create_directories(folder);
    VfDCFImportHistory fresh(L"1a2b3c4d");
    EXPECT_EQ(fresh.Load(), XP_E_NOT_FOUND);
    EXPECT_FALSE(fresh.IsUnreadable());
    EXPECT_EQ(XP_OK, fresh.AddOrUpdate(Wide(jpeg)));
    EXPECT_EQ(fresh.Save(), XP_OK);
    EXPECT_EQ(Saved("1a2b3c4d").size(), 1u);
}

struct FullDiskContext
{
    std::string mountPoint;
    std::string card;
};

// In a private mount namespace: the application data on a small tmpfs that
// fills up between two saves.  Exit codes name the failed step.
int SaveOnAFullFileSystem(void* context)
{
    const auto* c = static_cast<const FullDiskContext*>(context);
    if (::mount("lmr-test", c->mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        return 2;
    ::setenv("XDG_DATA_HOME", c->mountPoint.c_str(), 1);
    XpEnvironment::RefreshForTests();
    VfDCFImportHistory history(L"1a2b3c4d");
    EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(c->card + "/DCIM/100ABCDE/ABCD0001.JPG")));
    if (history.Save() != XP_OK)
        return 3;
    const std::string file = c->mountPoint + "/Vexa Corporation/Lumaroo/Importer/1a2b3c4d.xml";
    const std::string before = ReadText(file);
    {
        std::ofstream filler(c->mountPoint + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()))
            filler.flush();
    }
    for (int i = 0; i < 200; ++i) {
        const std::string name = c->card + "/DCIM/100ABCDE/ABCD" + std::to_string(1000 + i) + ".JPG";
        EXPECT_EQ(XP_OK, history.AddOrUpdate(Wide(name)));
    }
    if (history.Save() == XP_OK)
        return 4;
    if (ReadText(file) != before)
        return 5;
    for (const auto& entry : fs::directory_iterator(fs::path(file).parent_path())) {
        if (entry.path() != file)
            return 6; // a temporary file was left behind
    }
    VfDCFImportHistory reloaded(L"1a2b3c4d");
    if (reloaded.Load() != XP_OK || !reloaded.IsImported(Wide(c->card + "/DCIM/100ABCDE/ABCD0001.JPG")))
        return 7;
    return 0;
}

TEST_F(ImportHistory, ASaveOnAFullFileSystemKeepsThePreviousFile)
{
    MakeFile("DCIM/100ABCDE/ABCD0001.JPG", "jpeg", kMay2006);
    FullDiskContext context{machine.MakeFolder("appdata"), card};
    const int result = RunInPrivateMountNamespace(SaveOnAFullFileSystem, &context);
    if (result < 0)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(result, 0);
}

} // namespace
