/*
 * Checks the list of imported files that VfContentList writes, and the content groups of
 * VfContentInfoXML. Most tests make real JPEG or movie files in the card's destination folder,
 * write a list of them and load it again through LoadedList, then compare single keys. The files
 * must exist before the write, because an object whose file is missing gets no entry. Other tests
 * look at the list file itself: its bytes, its inode and mode, and the answer when it cannot be
 * written. The last test builds its groups in memory and needs no files.
 */
#include "importer/engine/VfContentInfoXML.h"
#include "importer/engine/VfContentList.h"

#include "media/support/CardBuilder.h"
#include "platform/files/XpDir.h"
#include "platform/ini/XpIniElement.h"
#include "platform/paths/XpPath.h"
#include "platform/support/PrintXpString.h"
#include "platform/text/XpUtf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>

namespace {

using PathList = VfContentList::PathList;

// Loads the list while it is constructed and keeps the answer in result, which tests check before
// they look at entries. The element pointers lead into dict, so they are good only as long as this
// object lives.
struct LoadedList
{
    XpIniDict dict;
    XpResult result = XP_E_FAIL;

    explicit LoadedList(const XpString& path) { result = dict.Load(path.GetString()); }
    XpIniElement* Objects() { return dict.GetElement(XpString(L"ImportedDCFObjects")); }
    // Null when the list has no array of objects, which Has accepts.
    XpIniElement* Entry(int index) { return Objects() ? Objects()->GetAt(index) : nullptr; }
};

// A null entry counts as one without the key. The readers below use the entry unchecked, so a test
// has to know it exists before calling them.
bool Has(XpIniElement* entry, const wchar_t* key)
{
    return entry && entry->GetElement(XpString(key)) != nullptr;
}

double Real(XpIniElement* entry, const wchar_t* key)
{
    // NaN equals nothing and is near nothing, so a missing key fails every comparison made with
    // the result.
    double value = NAN;
    if (XpIniElement* element = entry->GetElement(XpString(key))) {
        EXPECT_EQ(XP_OK, element->GetReal(&value));
    }
    return value;
}

int64_t Int(XpIniElement* entry, const wchar_t* key)
{
    // A value none of the tests expects, so a missing key shows up as a mismatch.
    int64_t value = -12345;
    if (XpIniElement* element = entry->GetElement(XpString(key))) {
        EXPECT_EQ(XP_OK, element->GetInt64(&value));
    }
    return value;
}

// A missing key gives an empty text, which differs from all the texts expected here.
XpString Text(XpIniElement* entry, const wchar_t* key)
{
    XpString value;
    if (XpIniElement* element = entry->GetElement(XpString(key))) {
        EXPECT_EQ(XP_OK, element->GetString(&value));
    }
    return value;
}

// Gives the paths in the order stored; an entry without a Files array gives an empty vector.
std::vector<XpString> Files(XpIniElement* entry)
{
    std::vector<XpString> out;
    XpIniElement* files = entry->GetElement(XpString(L"Files"));
    for (int i = 0; files && i < files->GetCount(); ++i) {
        XpString path;
        EXPECT_EQ(XP_OK, files->GetAt(i)->GetString(&path));
        out.push_back(path);
    }
    return out;
}

class ContentListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its card.
        ASSERT_FALSE(card.Dir().empty());
        card.Folder("dest/2026-05-01");
    }

    // A JPEG with the camera values and the GPS tags given as exiftool
    // arguments (raw values with "#=").
    void Photo(const std::string& relative, const std::string& exiftoolArguments)
    {
        ASSERT_TRUE(card.Jpeg(relative, "2026:05:01 10:11:12"));
        // exiftool edits the JPEG made just above, so the order matters, and -overwrite_original
        // keeps it from leaving a backup copy beside the photo. The arguments go to the shell as
        // given: a value with a space must bring its own quotes, as the model name does.
        ASSERT_TRUE(CardBuilder::Run("exiftool -q -overwrite_original " + exiftoolArguments + " '" +
                                     card.Native(relative) + "'"));
    }

    // Writes list.xml for the objects and gives its path, ready for LoadedList. The name is the
    // same each time, so a second call in a test writes over the first list. It returns a value,
    // which is why it uses EXPECT: the ASSERT macros work only in functions returning void.
    XpString Write(const std::vector<PathList>& objects, std::vector<size_t>* failed = nullptr,
                   bool callersFile = false)
    {
        const XpString list = card.Path("list.xml");
        EXPECT_EQ(XP_OK, VfContentList::WriteContentList(card.Path("dest/2026-05-01"), list, callersFile,
                                                         objects, failed));
        return list;
    }

    CardBuilder card;
};

TEST_F(ContentListTest, PhotoWithThumbnailFileHasItsFilesAndCameraValues)
{
    Photo("dest/2026-05-01/LMR_0001.JPG",
          "-Make=Lumaroo -Model='Sample Camera' -ISO=200 -ExposureTime=1/250 -FNumber=5.6 "
          "'-FocalLength#=5.8' -EXIF:Flash#=16 "
          "-GPSLatitude=35.51 -GPSLatitudeRef=N -GPSLongitude=139.74 -GPSLongitudeRef=W");
    ASSERT_TRUE(card.Jpeg("dest/2026-05-01/LMR_0001.THM"));
    // One object made of two files: both belong to a single entry, the photo first.
    const PathList files = {card.Path("dest/2026-05-01/LMR_0001.JPG"), card.Path("dest/2026-05-01/LMR_0001.THM")};

    LoadedList list(Write({files}));
    ASSERT_EQ(XP_OK, list.result);
    // The list names the parent of the folder it was given, with the slash at its end:
    // dest/2026-05-01 becomes dest/.
    EXPECT_EQ(card.Path("dest/"), Text(&list.dict, L"ImportDirPath"));
    ASSERT_EQ(1, list.Objects()->GetCount());
    XpIniElement* entry = list.Entry(0);
    EXPECT_EQ(files, Files(entry));
    // Compared with the type worked out from the same paths, so the test does not depend on the
    // number itself.
    EXPECT_EQ(VfContentList::MakeObjectFromPaths(files)->GetObjectType(), Int(entry, L"ContentType"));
    EXPECT_EQ(16, Int(entry, L"ImageWidth"));
    EXPECT_EQ(16, Int(entry, L"ImageHeight"));
    EXPECT_EQ(200, Int(entry, L"ISOSpeedRatings"));
    // The exposure time is kept as two integers, so 1/250 stays exact.
    EXPECT_EQ(1, Int(entry, L"ExposureTimeNumerator"));
    EXPECT_EQ(250, Int(entry, L"ExposureTimeDenominator"));
    EXPECT_EQ(16, Int(entry, L"Flash"));
    EXPECT_DOUBLE_EQ(5.8, Real(entry, L"FocalLength"));
    EXPECT_DOUBLE_EQ(5.6, Real(entry, L"FNumber"));
    EXPECT_EQ(XpString(L"Lumaroo"), Text(entry, L"Make"));
    EXPECT_EQ(XpString(L"Sample Camera"), Text(entry, L"Model"));
    EXPECT_NEAR(35.51, Real(entry, L"Latitude"), 1e-9);
    // EXIF holds the degrees without a sign and the hemisphere in a letter of its own; W turns
    // 139.74 into a negative number. The tolerance allows for the sum of degrees, minutes and
    // seconds.
    EXPECT_NEAR(-139.74, Real(entry, L"Longitude"), 1e-9);
    // The same moment that Photo gives to card.Jpeg as text.
    XpDateTime original(XpDateTime(2026, 5, 1, 10, 11, 12));
    EXPECT_DOUBLE_EQ(original.GetValue(), Real(entry, L"DateTimeOriginal"));
    EXPECT_TRUE(Has(entry, L"DateTimeCreated"));
    EXPECT_TRUE(Has(entry, L"DateTimeModified"));
}

TEST_F(ContentListTest, MovieOnlyObjectHasNoPictureCameraOrGpsKeys)
{
    // One second of a 64x48 test picture. The frames do have a size, yet ImageWidth must be
    // missing from the entry: that key is for photos.
    ASSERT_TRUE(card.Movie("dest/2026-05-01/LMR_0002.AVI",
                           "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mjpeg"));
    LoadedList list(Write({{card.Path("dest/2026-05-01/LMR_0002.AVI")}}));
    ASSERT_EQ(XP_OK, list.result);
    XpIniElement* entry = list.Entry(0);
    ASSERT_NE(nullptr, entry);
    for (const wchar_t* key : {L"ContentType", L"DateTimeOriginal", L"DateTimeCreated", L"DateTimeModified", L"Files"})
        EXPECT_TRUE(Has(entry, key)) << key;
    for (const wchar_t* key : {L"ImageWidth", L"ISOSpeedRatings", L"FNumber", L"Make", L"Latitude", L"Longitude"})
        EXPECT_FALSE(Has(entry, key)) << key;
}

// Both coordinates or neither; a hemisphere letter decides the sign.  (The
// sums themselves are pinned bit for bit where the degrees are computed.)
struct GpsCase
{
    const char* name;
    std::string latitude; // decimal degrees, or empty for none
    std::string latitudeRef;
    std::string longitude;
    std::string longitudeRef;
    // Holds for both keys at once, since a position is written whole or not at all.
    bool written;
    // Read only when written is true; the 0 in the other rows is a filler.
    double expectedLatitude;
};

TEST_F(ContentListTest, GpsPositions)
{
    const GpsCase cases[] = {
        {"north", "35.51", "N", "139", "E", true, 35.51},
        {"south", "35.505", "S", "139", "E", true, -35.505},
        {"longitude missing", "35.51", "N", "", "", false, 0},
        {"unknown hemisphere letter", "35.51", "X", "139", "E", false, 0},
    };
    int index = 0;
    for (const GpsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The index gives each case a file of its own, from GPS_1000.JPG to GPS_1003.JPG.
        const std::string relative = "dest/2026-05-01/GPS_" + std::to_string(1000 + index++) + ".JPG";
        // The letter is written raw, so that an X reaches the file as it is and the list writer
        // has to judge it.
        std::string arguments = "-GPSLatitude=" + c.latitude + " -GPSLatitudeRef#=" + c.latitudeRef;
        // An empty longitude leaves out both of its tags, value and letter, rather than writing
        // them empty.
        if (!c.longitude.empty())
            arguments += " -GPSLongitude=" + c.longitude + " -GPSLongitudeRef#=" + c.longitudeRef;
        Photo(relative, arguments);
        LoadedList list(Write({{card.Path(relative)}}));
        ASSERT_EQ(XP_OK, list.result);
        XpIniElement* entry = list.Entry(0);
        ASSERT_NE(nullptr, entry);
        // With the longitude missing the latitude is valid by itself, and still neither key may
        // appear.
        EXPECT_EQ(c.written, Has(entry, L"Latitude"));
        EXPECT_EQ(c.written, Has(entry, L"Longitude"));
        if (c.written) {
            EXPECT_NEAR(c.expectedLatitude, Real(entry, L"Latitude"), 1e-9);
        }
    }
}

// A rational of 0/0 has no value, so the key is dropped instead of holding a number that means
// nothing. The rest of the list is still written.
TEST_F(ContentListTest, FocalLengthOverZeroIsLeftOut)
{
    Photo("dest/2026-05-01/LMR_0003.JPG", "'-FocalLength#=0/0'");
    LoadedList list(Write({{card.Path("dest/2026-05-01/LMR_0003.JPG")}}));
    ASSERT_EQ(XP_OK, list.result);
    EXPECT_FALSE(Has(list.Entry(0), L"FocalLength"));
}

TEST_F(ContentListTest, AnEntryThatFailsIsLeftOutAndTheFollowingOnesAreWritten)
{
    ASSERT_TRUE(card.Jpeg("dest/2026-05-01/LMR_0001.JPG"));
    ASSERT_TRUE(card.Jpeg("dest/2026-05-01/LMR_0003.JPG"));
    std::vector<size_t> failed;
    LoadedList list(Write({{card.Path("dest/2026-05-01/LMR_0001.JPG")},
                           {card.Path("dest/2026-05-01/GONE_0002.JPG")},
                           {card.Path("dest/2026-05-01/LMR_0003.JPG")}},
                          &failed));
    ASSERT_EQ(XP_OK, list.result);
    // The index counts in the objects passed in, not in the list written: the missing file is the
    // second of three, so 1.
    EXPECT_EQ(std::vector<size_t>{1}, failed);
    ASSERT_EQ(2, list.Objects()->GetCount());
    // The entries close up after a failure: the third object is found at index 1.
    EXPECT_EQ(std::vector<XpString>{card.Path("dest/2026-05-01/LMR_0003.JPG")}, Files(list.Entry(1)));
}

// The inode tells the two ways of writing apart. A caller's file keeps its inode and mode, so
// anyone who holds it open or relies on its permissions sees the new list; the run's own list is a
// new file that takes over the name.
TEST_F(ContentListTest, CallersFileIsRewrittenInPlaceAndOwnListIsReplaced)
{
    ASSERT_TRUE(card.Jpeg("dest/2026-05-01/LMR_0001.JPG"));
    const std::vector<PathList> objects = {{card.Path("dest/2026-05-01/LMR_0001.JPG")}};
    // Far longer than the list to come, so old bytes left behind the new ones would show in the
    // size.
    card.File("list.xml", std::string(100000, 'x'));
    ASSERT_EQ(0, ::chmod(card.Native("list.xml").c_str(), 0640));
    struct stat before
    {};
    ASSERT_EQ(0, ::stat(card.Native("list.xml").c_str(), &before));

    LoadedList callers(Write(objects, nullptr, true));
    ASSERT_EQ(XP_OK, callers.result);
    struct stat after
    {};
    ASSERT_EQ(0, ::stat(card.Native("list.xml").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(0640u, after.st_mode & 0777);
    // The old length was cut off, and the load above has shown that the text reads as a list.
    EXPECT_LT(after.st_size, 100000);

    // Writes over the file just examined, so the one difference between the two writes is the
    // flag.
    Write(objects, nullptr, false);
    ASSERT_EQ(0, ::stat(card.Native("list.xml").c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);
}

// The list as it was written before it was streamed: every entry filled
// into one tree, the failed ones taken out again, the tree saved.
std::string ListAsATree(const XpString& destinationFolder, const std::vector<PathList>& objects)
{
    XpIniDict dict;
    EXPECT_EQ(XP_OK, dict.Add(XpString(L"ImportDirPath"), XP_INI_STRING,
                              XpIniTextValue(GetDirectory(destinationFolder).GetString())));
    // The array has to be in the dictionary before it can be looked up and filled.
    EXPECT_EQ(XP_OK, dict.Add(XpString(L"ImportedDCFObjects"), XP_INI_ARRAY, 0));
    XpIniElement* array = dict.GetElement(XpString(L"ImportedDCFObjects"));
    for (const PathList& paths : objects) {
        // The count before the insertion is the index of the new last entry.
        const int index = array->GetCount();
        EXPECT_EQ(XP_OK, array->InsertAt(index, XP_INI_DICT, 0));
        if (XpFailed(VfContentList::FillContentEntry(paths, array->GetAt(index)))) {
            // The next object then takes the index that was freed, so a failure leaves no empty
            // entry.
            EXPECT_EQ(XP_OK, array->RemoveAt(index));
        }
    }
    XpString xml;
    EXPECT_EQ(XP_OK, dict.SaveToString(&xml));
    return XpWideToUtf8(xml.GetString());
}

// ListAsATree gives the expected text and the writer has to match it byte for byte, which also
// covers escaping, number formats and the order of keys that loading the list would hide.
TEST_F(ContentListTest, TheListHasTheBytesOfTheListBuiltAsATree)
{
    // Markup and a control character in the folder's name, camera values
    // and GPS reals in an entry, an entry that fails, a movie.
    Photo("dest/made/LMR_0001.JPG", "-Make=Lumaroo -FNumber=5.6 -FocalLength=35 -GPSLatitude=35.6586 "
                                    "-GPSLatitudeRef=N -GPSLongitude=139.7454 -GPSLongitudeRef=W");
    ASSERT_TRUE(card.Jpeg("dest/made/LMR_0003.JPG"));
    // A thousand equal letters, not a real movie. It is still listed, as failed names the second
    // object alone.
    card.File("dest/made/LMR00004.MP4", std::string(1000, 'm'));
    // Renamed once made, so that no tool has to take the name.
    const std::string folder = "dest/A&B\x01<2026>";
    ASSERT_EQ(0, std::rename(card.Native("dest/made").c_str(), card.Native(folder).c_str()));
    const std::vector<PathList> objects = {{card.Path(folder + "/LMR_0001.JPG")},
                                           {card.Path(folder + "/GONE_0002.JPG")},
                                           {card.Path(folder + "/LMR_0003.JPG")},
                                           {card.Path(folder + "/LMR00004.MP4")}};
    const XpString destination = card.Path(folder);
    const std::string expected = ListAsATree(destination, objects);
    // Makes sure that the expected text contains the case at all: XML 1.0 does not allow the
    // character 0x01, and the three bytes are U+FFFD in UTF-8, which stands in its place.
    ASSERT_NE(std::string::npos, expected.find("\xef\xbf\xbd")) << "the control character";
    // Both ways of writing must give the same bytes and the same failures. The second pass writes
    // over the list of the first.
    for (const bool callersFile : {false, true}) {
        std::vector<size_t> failed;
        const XpString list = card.Path("list.xml");
        ASSERT_EQ(XP_OK, VfContentList::WriteContentList(destination, list, callersFile, objects, &failed));
        std::ifstream in(card.Native("list.xml"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected) << callersFile;
        EXPECT_EQ(std::vector<size_t>{1}, failed);
    }
}

TEST_F(ContentListTest, UnwritableListIsTheAnswer)
{
    // The photo itself is good, so the failure can come only from the list, whose folder does not
    // exist.
    ASSERT_TRUE(card.Jpeg("dest/2026-05-01/LMR_0001.JPG"));
    EXPECT_NE(XP_OK, VfContentList::WriteContentList(card.Path("dest/2026-05-01"), card.Path("missing/list.xml"),
                                                     false, {{card.Path("dest/2026-05-01/LMR_0001.JPG")}}, nullptr));
}

// The caller's list is answered like the run's own, and what is no regular
// file is refused at once, never waited on.
TEST_F(ContentListTest, CallersListThatCannotBeWrittenIsRefusedAtOnce)
{
    ASSERT_TRUE(card.Jpeg("dest/2026-05-01/LMR_0001.JPG"));
    const std::vector<PathList> objects = {{card.Path("dest/2026-05-01/LMR_0001.JPG")}};
    card.Folder("folder.xml");
    // Nobody reads this pipe, and a plain open for writing would wait until somebody did.
    ASSERT_EQ(0, ::mkfifo(card.Native("pipe.xml").c_str(), 0600));
    const XpString folder = card.Path("dest/2026-05-01");
    for (const char* name : {"pipe.xml", "folder.xml", "missing/list.xml"}) {
        SCOPED_TRACE(name);
        const XpString list = card.Path(name);
        // The write runs on a thread of its own so that its time can be limited. The launch policy
        // is given because a deferred call would not start until it was asked for its result.
        auto write = std::async(std::launch::async, [&] {
            return VfContentList::WriteContentList(folder, list, true, objects, nullptr);
        });
        if (write.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
            // Lets a writer that waits for a reader go on, so the test ends.
            const int reader = ::open(card.Native(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // The reader stays open until the write has returned, so the writer has its other end
            // for as long as it runs.
            write.wait();
            ::close(reader);
            ADD_FAILURE() << "the write waited";
        }
        EXPECT_NE(XP_OK, write.get());
        if (std::string(name) == "missing/list.xml") {
            // A missing folder gives the same error code whoever owns the list.
            EXPECT_EQ(VfContentList::WriteContentList(folder, list, false, objects, nullptr),
                      VfContentList::WriteContentList(folder, list, true, objects, nullptr));
        }
    }
    struct stat st
    {};
    // Being refused must also leave the pipe and the folder what they were, not replaced by a
    // regular file.
    ASSERT_EQ(0, ::stat(card.Native("pipe.xml").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(0, ::stat(card.Native("folder.xml").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ContentInfoXMLTest, GroupsContentsAndSelection)
{
    VfContentInfoXML info;
    ASSERT_EQ(XP_OK, info.Initialize(L"LMRDCFImporter", nullptr));
    EXPECT_EQ(XpString(L"LMRDCFImporter"), info.GetSourceApp());
    // No folder was given to Initialize, so its key is absent rather than empty.
    EXPECT_EQ(nullptr, info.GetElement(XpString(L"ImportDirPath")));
    EXPECT_EQ(0, info.GetContentsGroupCount());

    XpIniElement* first = info.AddContentsGroup(L"Trip");
    // The same name may be added twice; the search below then gives the group added first.
    XpIniElement* second = info.AddContentsGroup(L"Trip");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(first, info.FindContentsGroup(L"Trip"));
    // Group names are compared with case.
    EXPECT_EQ(nullptr, info.FindContentsGroup(L"trip"));
    EXPECT_EQ(0, GetContentCount(first));
    // -1 tells a missing group from an empty one, which gives 0.
    EXPECT_EQ(-1, GetContentCount(nullptr));

    // A new group already has its ContentsList, so contents can be inserted at once.
    XpIniElement* list = second->GetElement(XpString(L"ContentsList"));
    ASSERT_EQ(XP_OK, list->InsertAt(0, XP_INI_DICT, 0));
    ASSERT_EQ(XP_OK, list->InsertAt(1, XP_INI_DICT, 0));
    XpIniElement* content = GetContentAt(second, 1);
    // Neither content has a Selected key yet, and that counts as not selected.
    EXPECT_EQ(nullptr, info.FindFirstSelectedContent());
    ASSERT_EQ(XP_OK, content->Add(XpString(L"Selected"), XP_INI_BOOL, 1));
    // The search passes over the empty first group and the first content of the second.
    EXPECT_EQ(content, info.FindFirstSelectedContent());

    XpDateTime date;
    // A content without a date gives an error code of its own, not some default date.
    EXPECT_EQ(XP_E_INI_NO_ELEMENT, GetContentDate(content, &date));
    ASSERT_EQ(XP_OK, content->Add(XpString(L"Files"), XP_INI_ARRAY, 0));
    // A half is exact in binary, so the value must come back unchanged.
    ASSERT_EQ(XP_OK, VfContentList::AddDateProperty(content, L"DateTimeOriginal", XpDateTime(40000.5)));
    ASSERT_EQ(XP_OK, GetContentDate(content, &date));
    EXPECT_DOUBLE_EQ(40000.5, date.GetValue());
    // Files is there but empty, which counts as 0.
    EXPECT_EQ(0, GetContentFileCount(content));
}

} // namespace
