/*
 * Checks how dictionary trees are written to and read from property-list XML, in files and in
 * texts. Trees are built with the Add helpers, saved, loaded into a second dictionary and compared
 * through Dump, which turns a tree into one line. Table-driven tests feed hand-written or cut
 * documents and check the result code together with what the dictionary then holds. Others cover
 * streamed arrays, limits and stops of LoadWithOptions, number formatting under another locale,
 * and saves broken off in a child process. Files live in a TempDir that is removed when the test
 * ends.
 */
#include "platform/ini/XpIniElement.h"
#include "platform/ini/XpIniPlistXml.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/text/XpUtf.h"
#include "platform/support/XpIniStreamedRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Makes DictPtr give a dictionary back through Release, as Create requires.
struct DictDeleter
{
    void operator()(XpIniDict* dict) const { XpIniDict::Release(dict); }
};
using DictPtr = std::unique_ptr<XpIniDict, DictDeleter>;

DictPtr NewDict()
{
    return DictPtr(XpIniDict::Create());
}

// A compact text of a tree, so that expectations read as one line:
// {key:value,...}, [value,...], true/false, i5, r2.5, s'text', x0aff, d2006-03-01 12:34:56.
std::string Dump(XpIniElement& element)
{
    // Calls itself for arrays and dictionaries. A getter that fails is reported through EXPECT_EQ,
    // and the dump goes on with the default value, so one bad element does not hide the rest of
    // the tree.
    switch (element.GetType()) {
    case XP_INI_BOOL: {
        bool value = false;
        EXPECT_EQ(XP_OK, element.GetBool(&value));
        return value ? "true" : "false";
    }
    case XP_INI_INT: {
        int64_t value = 0;
        EXPECT_EQ(XP_OK, element.GetInt64(&value));
        return "i" + std::to_string(value);
    }
    case XP_INI_REAL: {
        double value = 0;
        EXPECT_EQ(XP_OK, element.GetReal(&value));
        char text[64];
        // Without a format, to_chars gives the shortest text that reads back to the same double
        // and pays no heed to the locale: 39142.5 prints as "39142.5", even while a test has
        // switched to a decimal comma.
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        return "r" + std::string(text, end);
    }
    case XP_INI_STRING: {
        XpString value;
        EXPECT_EQ(XP_OK, element.GetString(&value));
        return "s'" + XpWideToUtf8(value.View()) + "'";
    }
    case XP_INI_MEMCHUNK: {
        const auto& chunk = static_cast<XpIniMemChunk&>(element);
        std::string text = "x";
        // Two hex digits and the terminating zero.
        char hex[3];
        for (uint64_t i = 0; i < chunk.GetByteCount(); ++i) {
            std::snprintf(hex, sizeof hex, "%02x", chunk.GetBytes()[i]);
            text += hex;
        }
        return text;
    }
    case XP_INI_DATE: {
        XpDateTime date;
        EXPECT_EQ(XP_OK, element.GetDate(&date));
        // An invalid date gets a text of its own, so expectations need not spell out its parts.
        if (!date.IsValid())
            return "d-invalid";
        char text[64];
        std::snprintf(text, sizeof text, "d%04d-%02d-%02d %02d:%02d:%02d", date.GetYear(), date.GetMonth(),
                      date.GetDay(), date.GetHour(), date.GetMinute(), date.GetSecond());
        return text;
    }
    case XP_INI_ARRAY: {
        std::string text = "[";
        for (int i = 0; i < element.GetCount(); ++i)
            text += (i ? "," : "") + Dump(*element.GetAt(i));
        return text + "]";
    }
    case XP_INI_DICT: {
        std::string text = "{";
        // Iteration follows the key order of the dictionary, not the order of adding, so equal
        // trees give equal dumps. A size above 1 means that an entry already follows the brace,
        // and a comma is due.
        for (const auto& [key, value] : static_cast<XpIniDict&>(element))
            text += (text.size() > 1 ? "," : "") + XpWideToUtf8(key.View()) + ":" + Dump(*value);
        return text + "}";
    }
    }
    return "?";
}

// A folder of its own for one test, deleted with its contents by the destructor. It is not made
// for copying: a copy would delete the same folder again.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/plist-test-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    // remove_all deletes symbolic links themselves and does not follow them, so a test may place a
    // link to a device in the folder.
    ~TempDir() { fs::remove_all(m_path); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Binary mode keeps the bytes exactly as given; an existing file is replaced, which lets loops
// reuse one name.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Returns an empty text for a file that cannot be opened, so a missing file shows up as a mismatch
// in the caller.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::wstring Wide(const std::string& utf8)
{
    return XpUtf8ToWide(utf8);
}

// ASSERT_EQ needs a function returning void and leaves just this helper, so after a failure the
// calling test still runs on. The same holds for the helpers below.
void AddInt(XpIniElement* parent, const wchar_t* path, int64_t value)
{
    ASSERT_EQ(parent->Add(path, XP_INI_INT, value), XP_OK);
}

void AddString(XpIniElement* parent, const wchar_t* path, const std::wstring& text)
{
    ASSERT_EQ(parent->Add(path, XP_INI_STRING, XpIniTextValue(text.c_str())), XP_OK);
}

// The creation value is an integer and cannot carry a fraction, so the real is made as 0 and set
// afterwards. The path must find the new element again; the callers therefore pass plain keys and
// no appending "-1".
void AddReal(XpIniElement* parent, const wchar_t* path, double value)
{
    ASSERT_EQ(parent->Add(path, XP_INI_REAL, 0), XP_OK);
    ASSERT_EQ(parent->GetElement(path)->SetReal(value), XP_OK);
}

// Works in two steps like AddReal, since the date is handed to SetDate after creation. An invalid
// date can be stored in the same way.
void AddDate(XpIniElement* parent, const wchar_t* path, const XpDateTime& date)
{
    ASSERT_EQ(parent->Add(path, XP_INI_DATE, 0), XP_OK);
    ASSERT_EQ(parent->GetElement(path)->SetDate(&date), XP_OK);
}

void AddData(XpIniElement* parent, const wchar_t* path, std::vector<uint8_t> bytes)
{
    ASSERT_EQ(parent->Add(path, XP_INI_MEMCHUNK, 0), XP_OK);
    // An empty vector needs no stream: a chunk created with 0 already has no bytes.
    if (bytes.empty())
        return;
    XpMemoryFile in(bytes.data(), bytes.size(), false);
    // UINT64_MAX as the limit takes everything from offset 0 to the end of the stream.
    ASSERT_EQ(parent->GetElement(path)->SetData(&in, 0, UINT64_MAX), XP_OK);
}

// A string whose byte form held bytes that are not UTF-8 (0xFF, a lone 0xC3).
std::wstring InvalidUtf8Text()
{
    // The literal is split because "\xffb" would be read as one longer hex escape. The explicit
    // length is 9: four bytes up to 0xFF and five from "byte" to 0xC3.
    return XpUtf8ToWide(std::string("bad\xff"
                                    "byte\xc3",
                                    9));
}

// Every kind, nested, with texts that need care.  `asRead` builds the tree
// as a reader sees it after a save: characters XML cannot carry are U+FFFD.
DictPtr EveryKind(bool asRead)
{
    // Both variants have the same keys and kinds apart from the replaced characters. Saving the
    // tree built with false and loading it must give the dump of the tree built with true.
    DictPtr dict = NewDict();
    XpIniDict* d = dict.get();
    EXPECT_EQ(XP_OK, d->Add(L"true", XP_INI_BOOL, 1));
    EXPECT_EQ(XP_OK, d->Add(L"false", XP_INI_BOOL, 0));
    // Written as a subtraction because 9223372036854775808 alone does not fit a long long; the
    // result is the smallest int64.
    AddInt(d, L"int", -9223372036854775807LL - 1);
    AddInt(d, L"big", 4294967296LL);
    AddReal(d, L"real", 39142.5);
    AddReal(d, L"pi", 3.141592653589793);
    AddReal(d, L"negative", -1.25);
    AddString(d, L"text", L"Caf\u00e9 \u65e5\u672c \U0001F600");
    // Holds markup characters, quotes, a tab and a carriage return; without escaping, an XML
    // reader would turn "\r\n" into "\n".
    AddString(d, L"escaped", L"<a href=\"x\">&amp;</a> 'q' \r\n\ttab");
    AddString(d, L"control", asRead ? L"a\uFFFDb\uFFFD" : std::wstring(L"a\x01"
                                                                       L"b\x1f"));
    AddString(d, L"bytes", asRead ? L"bad\uFFFDbyte\uFFFD" : InvalidUtf8Text());
    AddString(d, L"empty", L"");
    AddString(d, asRead ? L"key\uFFFD<&>\u00e9" : L"key\x02<&>\u00e9", L"v");
    // One byte of each value from 0 to 255, so that no byte value can be lost in the hex form
    // unnoticed.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    AddData(d, L"data", all);
    AddData(d, L"nodata", {});
    AddDate(d, L"date", XpDateTime(2006, 3, 1, 12, 34, 56));
    AddDate(d, L"invalid", XpDateTime());
    EXPECT_EQ(XP_OK, d->Add(L"list", XP_INI_ARRAY, 0));
    // "list/-1" appends to the list, and "list/0/n" then reaches into the dictionary just added.
    // The following appends go to the list again, not into the nested array, which gives
    // [{n:i1},[],false,s'...'].
    EXPECT_EQ(XP_OK, d->Add(L"list/-1", XP_INI_DICT, 0));
    AddInt(d, L"list/0/n", 1);
    EXPECT_EQ(XP_OK, d->Add(L"list/-1", XP_INI_ARRAY, 0));
    EXPECT_EQ(XP_OK, d->Add(L"list/-1", XP_INI_BOOL, 0));
    AddString(d, L"list/-1", L"\u00fc");
    EXPECT_EQ(XP_OK, d->Add(L"emptydict", XP_INI_DICT, 0));
    return dict;
}

// The dump of EveryKind(true), with keys sorted and not in the order of adding. U+FFFD is the
// bytes ef bf bd; the literal is broken after it where a following "b" would otherwise join the
// hex escape.
constexpr const char* kEveryKindDump =
    "{big:i4294967296,bytes:s'bad\xef\xbf\xbd"
    "byte\xef\xbf\xbd',control:s'a\xef\xbf\xbd"
    "b\xef\xbf\xbd',"
    "data:x000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
    "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
    "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
    "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
    "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
    "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff,"
    "date:d2006-03-01 12:34:56,empty:s'',emptydict:{},"
    "escaped:s'<a href=\"x\">&amp;</a> 'q' \r\n\ttab',false:false,int:i-9223372036854775808,"
    "invalid:d-invalid,key\xef\xbf\xbd<&>\xc3\xa9:s'v',list:[{n:i1},[],false,s'\xc3\xbc'],"
    "negative:r-1.25,nodata:x,pi:r3.141592653589793,real:r39142.5,"
    "text:s'Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80',true:true}";

// Puts the body inside the root dictionary, so that a table row needs to hold just the keys and
// values under test.
std::wstring Plist(const std::string& body)
{
    return Wide("<?xml version=\"1.0\" encoding=\"utf-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
}

} // namespace

TEST(XpIniPlistXml, EveryKindSurvivesAFileRoundTrip)
{
    TempDir dir;
    DictPtr expected = EveryKind(true);
    // Checks the builder and Dump before any file is involved, so a mismatch here is not mistaken
    // for a fault in saving or loading.
    ASSERT_EQ(Dump(*expected), kEveryKindDump);

    DictPtr tree = EveryKind(false);
    const std::wstring path = Wide(dir.File("tree.xml"));
    ASSERT_EQ(tree->Save(path.c_str()), XP_OK);
    DictPtr loaded = NewDict();
    // Load must replace the old content: if "stale" remained, the dump below would differ.
    ASSERT_EQ(loaded->Add(L"stale", XP_INI_INT, 1), XP_OK);
    ASSERT_EQ(loaded->Load(path.c_str()), XP_OK);
    EXPECT_EQ(Dump(*loaded), kEveryKindDump);

    // A second save of what was read gives the same bytes.
    const std::wstring again = Wide(dir.File("again.xml"));
    ASSERT_EQ(loaded->Save(again.c_str()), XP_OK);
    EXPECT_EQ(ReadFile(dir.File("again.xml")), ReadFile(dir.File("tree.xml")));
}

TEST(XpIniPlistXml, EveryKindSurvivesAStringRoundTrip)
{
    DictPtr tree = EveryKind(false);
    XpString xml;
    ASSERT_EQ(tree->SaveToString(&xml), XP_OK);
    DictPtr loaded = NewDict();
    // The text form goes through LoadFromString, without a file, and must lose nothing that the
    // file form keeps.
    ASSERT_EQ(loaded->LoadFromString(xml.GetString()), XP_OK);
    EXPECT_EQ(Dump(*loaded), kEveryKindDump);
}

TEST(XpIniPlistXml, SavedBytesAreExact)
{
    DictPtr dict = NewDict();
    // "b" is added before "a", but the saved keys come out sorted.
    AddInt(dict.get(), L"b", 5);
    AddString(dict.get(), L"a", L"x");
    EXPECT_EQ(XP_OK, dict->Add(L"c", XP_INI_BOOL, 1));
    EXPECT_EQ(XP_OK, dict->Add(L"d", XP_INI_BOOL, 0));
    AddReal(dict.get(), L"e", 2.0);
    AddData(dict.get(), L"f", {0x0a, 0xff});
    AddDate(dict.get(), L"g", XpDateTime(2006, 3, 1, 12, 34, 56));
    EXPECT_EQ(XP_OK, dict->Add(L"h", XP_INI_ARRAY, 0));
    EXPECT_EQ(XP_OK, dict->Add(L"i", XP_INI_DICT, 0));
    EXPECT_EQ(XP_OK, dict->Add(L"j", XP_INI_ARRAY, 0));
    AddInt(dict.get(), L"j/-1", -1);
    // The carriage return has to be written as a character reference, since an XML reader turns a
    // raw one into a line feed. The quote needs no escape in element text.
    AddString(dict.get(), L"j/-1", L"<&>\"\r\u00e9");
    AddData(dict.get(), L"k", {});
    AddString(dict.get(), L"l", L"");
    // The parts of an invalid date are all -1. Padded to four places the year becomes -001 and the
    // others stay -1, a text that Dump shows as invalid once it is read again.
    AddDate(dict.get(), L"m", XpDateTime());

    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<plist version=\"1.0\"><dict>"
        "<key>a</key><string>x</string>"
        "<key>b</key><integer>5</integer>"
        "<key>c</key><true/>"
        "<key>d</key><false/>"
        "<key>e</key><real>2.000000000000000</real>"
        "<key>f</key><data>0aff</data>"
        "<key>g</key><date>2006:03:01T12:34:56Z</date>"
        "<key>h</key><array/>"
        "<key>i</key><dict/>"
        "<key>j</key><array><integer>-1</integer><string>&lt;&amp;&gt;\"&#13;\xc3\xa9</string></array>"
        "<key>k</key><data></data>"
        "<key>l</key><string></string>"
        "<key>m</key><date>-001:-1:-1T-1:-1:-1Z</date>"
        "</dict></plist>\n";
    TempDir dir;
    const std::wstring path = Wide(dir.File("small.xml"));
    ASSERT_EQ(dict->Save(path.c_str()), XP_OK);
    EXPECT_EQ(ReadFile(dir.File("small.xml")), expected);

    XpString xml;
    ASSERT_EQ(dict->SaveToString(&xml), XP_OK);
    // The text form, turned into UTF-8, must equal the bytes of the file, including the XML
    // declaration and the final line feed.
    EXPECT_EQ(XpWideToUtf8(xml.View()), expected);
}

TEST(XpIniPlistXml, IndentedFileReadsLikeACompactOne)
{
    // The form the writer produces, without blanks between the elements. The indented text holds
    // the same data with tabs, CRLF line ends, a DOCTYPE, a comment, "<true />" and an array that
    // contains just a line break.
    const std::string compact =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plist version=\"1.0\"><dict><key>ImportedFiles</key><array>"
        "<dict><key>Created</key><date>2006:03:01T12:34:56Z</date><key>Path</key><string>DCIM\\100ABCDE\\A.JPG</string>"
        "<key>Size</key><integer>42</integer><key>Flag</key><true/><key>Bytes</key><data>0aff</data>"
        "<key>Empty</key><array/></dict></array><key>Real</key><real>0.500000000000000</real></dict></plist>\n";
    const std::string indented = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r\n"
                                 "<plist version=\"1.0\">\r\n"
                                 "  <!-- history -->\r\n"
                                 "  <dict>\r\n"
                                 "\t<key>ImportedFiles</key>\r\n"
                                 "\t<array>\r\n"
                                 "\t\t<dict>\r\n"
                                 "\t\t\t<key>Created</key>\r\n"
                                 "\t\t\t<date>2006:03:01T12:34:56Z</date>\r\n"
                                 "\t\t\t<key>Path</key>\r\n"
                                 "\t\t\t<string>DCIM\\100ABCDE\\A.JPG</string>\r\n"
                                 "\t\t\t<key>Size</key>\r\n"
                                 "\t\t\t<integer>42</integer>\r\n"
                                 "\t\t\t<key>Flag</key>\r\n"
                                 "\t\t\t<true />\r\n"
                                 "\t\t\t<key>Bytes</key>\r\n"
                                 "\t\t\t<data>0aff</data>\r\n"
                                 "\t\t\t<key>Empty</key>\r\n"
                                 "\t\t\t<array>\r\n"
                                 "\t\t\t</array>\r\n"
                                 "\t\t</dict>\r\n"
                                 "\t</array>\r\n"
                                 "\t<key>Real</key>\r\n"
                                 "\t<real>0.5</real>\r\n"
                                 "  </dict>\r\n"
                                 "</plist>\r\n";
    TempDir dir;
    WriteFile(dir.File("compact.xml"), compact);
    WriteFile(dir.File("indented.xml"), indented);
    DictPtr a = NewDict();
    DictPtr b = NewDict();
    ASSERT_EQ(a->Load(Wide(dir.File("compact.xml")).c_str()), XP_OK);
    ASSERT_EQ(b->Load(Wide(dir.File("indented.xml")).c_str()), XP_OK);
    EXPECT_EQ(Dump(*a), "{ImportedFiles:[{Bytes:x0aff,Created:d2006-03-01 12:34:56,Empty:[],Flag:true,"
                        "Path:s'DCIM\\100ABCDE\\A.JPG',Size:i42}],Real:r0.5}");
    // The first comparison fixes the content and the second the equality, so two equally wrong
    // readings cannot pass.
    EXPECT_EQ(Dump(*b), Dump(*a));
}

TEST(XpIniPlistXml, ReaderTolerance)
{
    struct Row
    {
        const char* rule;
        // What stands inside the root dictionary; Plist adds the rest.
        std::string body;
        XpResult result;
        std::string dump;
    };
    // Once an entry is out of place, a dictionary stops reading and keeps what came before:
    // "<key>a</key><true/><integer>1</integer>" gives XP_E_NOT_PLIST and {a:true}. In a nested
    // dictionary the same error ends just that one, and the load succeeds. In the data rows "abc"
    // loses its odd digit and gives ab, while "zz" gives aa, since z is 0x7A with the low four
    // bits 0xA.
    const Row rows[] = {
        {"a duplicate key keeps the first value", "<key>k</key><integer>1</integer><key>k</key><integer>2</integer>", XP_OK, "{k:i1}"},
        {"comments are skipped", "<!--a--><key>k</key><!-- c --><integer>1</integer><!--b-->", XP_OK, "{k:i1}"},
        {"any character separates date numbers", "<key>d</key><date>2006-03-01T12:34:56Z</date>", XP_OK, "{d:d2006-03-01 12:34:56}"},
        {"a short date is invalid", "<key>d</key><date>2006:03</date>", XP_OK, "{d:d-invalid}"},
        {"an empty date is invalid", "<key>d</key><date></date><key>e</key><date/>", XP_OK, "{d:d-invalid,e:d-invalid}"},
        {"out-of-range date parts", "<key>d</key><date>2006:13:01T12:34:56Z</date>", XP_OK, "{d:d-invalid}"},
        {"data in pairs of hex digits", "<key>a</key><data>0aFF</data><key>b</key><data>abc</data>", XP_OK, "{a:x0aff,b:xab}"},
        {"one digit gives no data", "<key>a</key><data>a</data><key>b</key><data/>", XP_OK, "{a:x,b:x}"},
        {"other characters count by their low bits", "<key>a</key><data>zz</data><key>b</key><data> 1</data>", XP_OK, "{a:xaa,b:x01}"},
        {"reals with a point or a comma", "<key>a</key><real>1,5</real><key>b</key><real>-2.25</real>", XP_OK, "{a:r1.5,b:r-2.25}"},
        {"empty numbers are 0", "<key>a</key><real></real><key>b</key><real>0</real><key>c</key><integer/>", XP_OK, "{a:r0,b:r0,c:i0}"},
        {"integers read leniently", "<key>a</key><integer>12abc</integer><key>b</key><integer>-7</integer>", XP_OK, "{a:i12,b:i-7}"},
        {"CDATA is no text", "<key>a</key><string><![CDATA[x]]></string>", XP_OK, "{a:s''}"},
        {"whitespace-only text is layout", "<key>a</key><string> </string><key>b</key><string> x </string>", XP_OK, "{a:s'',b:s' x '}"},
        {"references are resolved", "<key>a</key><string>&#233;&lt;&#x1F600;</string>", XP_OK, "{a:s'\xc3\xa9<\xf0\x9f\x98\x80'}"},
        {"an empty key ends the dictionary", "<key>a</key><integer>1</integer><key></key><integer>2</integer><key>c</key><true/>", XP_E_NOT_PLIST, "{a:i1}"},
        {"a value where a key belongs", "<key>a</key><true/><integer>1</integer><key>c</key><true/>", XP_E_NOT_PLIST, "{a:true}"},
        {"text where a key belongs", "stray<key>a</key><true/>", XP_E_NOT_PLIST, "{}"},
        {"CDATA where a key belongs", "<![CDATA[x]]><key>a</key><true/>", XP_E_NOT_PLIST, "{}"},
        {"an unknown value adds nothing", "<key>a</key><foo>1</foo><key>b</key><true/>", XP_OK, "{b:true}"},
        {"a key as value adds nothing", "<key>a</key><key>b</key><true/>", XP_E_NOT_PLIST, "{}"},
        {"a prefixed element is unknown", "<key>a</key><x:string xmlns:x=\"urn:x\">t</x:string><key>b</key><false/>", XP_OK, "{b:false}"},
        {"element names are case-sensitive", "<key>a</key><String>t</String><Key>b</Key><true/>", XP_E_NOT_PLIST, "{}"},
        {"a last key without value", "<key>a</key><true/><key>b</key>", XP_OK, "{a:true}"},
        {"a key with a slash is a path", "<key>n</key><dict/><key>n/x</key><integer>1</integer><key>m/x</key><integer>2</integer>", XP_OK, "{n:{x:i1}}"},
        {"arrays skip what is no value", "<key>a</key><array><key>k</key>text<foo/><integer>1</integer><!--c--><true/><![CDATA[y]]></array>", XP_OK, "{a:[i1,true]}"},
        {"nested errors keep what was read", "<key>a</key><dict><key>x</key><integer>1</integer><integer>2</integer></dict><key>b</key><true/>", XP_OK, "{a:{x:i1},b:true}"},
        {"internal entities are not substituted", "<key>a</key><string>&amp;</string>", XP_OK, "{a:s'&'}"},
    };
    for (const Row& row : rows) {
        DictPtr dict = NewDict();
        EXPECT_EQ(dict->LoadFromString(Plist(row.body).c_str()), row.result) << row.rule;
        // The content is compared for rows with an error as well, because a document that is
        // well-formed but no proper list keeps its first entries.
        EXPECT_EQ(Dump(*dict), row.dump) << row.rule;
    }
}

TEST(XpIniPlistXml, DocumentCodes)
{
    struct Row
    {
        const char* rule;
        std::string xml;
        XpResult result;
        std::string dump;
    };
    // Text that is not well-formed gives XP_E_XML_PARSE and an empty dictionary, even if complete
    // entries came before the error. Well-formed XML without a plain plist root holding a dict
    // gives XP_E_NOT_PLIST.
    const Row rows[] = {
        {"not XML", "this is not XML", XP_E_XML_PARSE, "{}"},
        {"empty text", "", XP_E_XML_PARSE, "{}"},
        {"unclosed element", "<plist><dict><key>a</key><true/></dict>", XP_E_XML_PARSE, "{}"},
        {"wrong root", "<?xml version=\"1.0\"?><dict><key>a</key><true/></dict>", XP_E_NOT_PLIST, "{}"},
        {"prefixed root", "<x:plist xmlns:x=\"urn:x\"><dict/></x:plist>", XP_E_NOT_PLIST, "{}"},
        {"no dict under the root", "<plist version=\"1.0\"><array/></plist>", XP_E_NOT_PLIST, "{}"},
        {"the first dict is the root dictionary",
         "<plist><array/><dict><key>a</key><true/></dict><dict><key>b</key><true/></dict></plist>", XP_OK, "{a:true}"},
        {"the version is not checked", "<plist version=\"9\"><dict><key>a</key><true/></dict></plist>", XP_OK, "{a:true}"},
        {"a text is read as it is, whatever its declaration",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict><key>\xc3\xa9</key><true/></dict></plist>", XP_OK,
         "{\xc3\xa9:true}"},
    };
    for (const Row& row : rows) {
        DictPtr dict = NewDict();
        // The dumps below never show this key, so a load must drop the old content even when it
        // fails.
        ASSERT_EQ(dict->Add(L"stale", XP_INI_INT, 1), XP_OK);
        EXPECT_EQ(dict->LoadFromString(Wide(row.xml).c_str()), row.result) << row.rule;
        EXPECT_EQ(Dump(*dict), row.dump) << row.rule;
    }
    DictPtr dict = NewDict();
    // A null text counts as one that cannot be parsed.
    EXPECT_EQ(dict->LoadFromString(nullptr), XP_E_XML_PARSE);
}

TEST(XpIniPlistXml, FileCodes)
{
    TempDir dir;
    WriteFile(dir.File("text.xml"), "not xml at all");
    WriteFile(dir.File("root.xml"), "<?xml version=\"1.0\"?><dict/>");
    // UTF-16 with a byte-order mark, as other writers may produce.
    std::string utf16 = "\xff\xfe";
    // The text is plain ASCII, so adding a zero byte after each character gives UTF-16 in
    // little-endian order, matching the mark ff fe in front.
    for (char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict><key>a</key><true/></dict></plist>")) {
        utf16 += c;
        utf16 += '\0';
    }
    WriteFile(dir.File("utf16.xml"), utf16);
    ::mkdir(dir.File("folder.xml").c_str(), 0755);
    struct Row
    {
        std::string name;
        XpResult result;
        std::string dump;
    };
    // A missing file, a folder, bad XML and a wrong root each have their own code. The UTF-16 file
    // is decoded by its mark, unlike a text passed to LoadFromString, whose declaration is
    // ignored.
    const Row rows[] = {
        {"missing.xml", XP_E_NOT_FOUND, "{}"},
        {"text.xml", XP_E_XML_PARSE, "{}"},
        {"root.xml", XP_E_NOT_PLIST, "{}"},
        {"utf16.xml", XP_OK, "{a:true}"},
        {"folder.xml", XP_E_ACCESS_DENIED, "{}"},
    };
    for (const Row& row : rows) {
        DictPtr dict = NewDict();
        EXPECT_EQ(dict->Load(Wide(dir.File(row.name)).c_str()), row.result) << row.name;
        EXPECT_EQ(Dump(*dict), row.dump) << row.name;
    }
}

// The reading kept for a file whose records must survive a cut: what closed
// before the error stays, and only what Load would read is read at all.
TEST(XpIniPlistXml, LoadWithOptionsKeepsWhatClosedBeforeTheError)
{
    TempDir dir;
    // Ends inside the open "list" array, so rows can append whole or cut records to it.
    const std::string head = "<?xml version=\"1.0\"?><plist><dict><key>a</key><true/><key>list</key><array>";
    const std::string one = "<dict><key>n</key><integer>1</integer></dict>";
    const std::string two = "<dict><key>n</key><integer>2</integer><key>sub</key><dict><key>m</key><true/></dict></dict>";
    const std::string whole = head + one + two + "</array></dict></plist>\n";
    struct Row
    {
        const char* rule;
        std::string text;
        XpResult result;
        std::string kept;
    };
    // A record stays once its own closing tag has been read, while the list and the root around it
    // may still be open. Cutting three bytes off the second record leaves "</di", so that record
    // is dropped although its inner dictionary had closed. Bytes after the end of the document
    // give a parse error, yet the whole tree is kept.
    const Row rows[] = {
        {"whole", whole, XP_OK, "{a:true,list:[{n:i1},{n:i2,sub:{m:true}}]}"},
        {"cut in a record", head + one + "<dict><key>n</key><integer>2", XP_E_XML_PARSE, "{a:true,list:[{n:i1}]}"},
        {"cut in a nested dictionary", head + one + two.substr(0, two.find("<true/>")), XP_E_XML_PARSE,
         "{a:true,list:[{n:i1}]}"},
        {"cut in a closing tag", head + one + two.substr(0, two.size() - 3), XP_E_XML_PARSE, "{a:true,list:[{n:i1}]}"},
        {"cut after a record", head + one + two, XP_E_XML_PARSE, "{a:true,list:[{n:i1},{n:i2,sub:{m:true}}]}"},
        {"cut in the root's key", "<plist><dict><key>a</key><true/><key>li", XP_E_XML_PARSE, "{a:true}"},
        {"stray bytes after the document", whole + "\x01garbage<", XP_E_XML_PARSE,
         "{a:true,list:[{n:i1},{n:i2,sub:{m:true}}]}"},
        {"a second document", whole + whole, XP_E_XML_PARSE, "{a:true,list:[{n:i1},{n:i2,sub:{m:true}}]}"},
    };
    XpIniLoadOptions keep;
    keep.keepBeforeError = true;
    for (const Row& row : rows) {
        WriteFile(dir.File("cut.xml"), row.text);
        DictPtr dict = NewDict();
        EXPECT_EQ(dict->LoadWithOptions(Wide(dir.File("cut.xml")).c_str(), keep), row.result) << row.rule;
        EXPECT_EQ(Dump(*dict), row.kept) << row.rule;
        // Every other reader still sees a damaged file as empty.
        EXPECT_EQ(dict->Load(Wide(dir.File("cut.xml")).c_str()), row.result) << row.rule;
        EXPECT_EQ(Dump(*dict), row.result == XP_OK ? row.kept : "{}") << row.rule;
    }
}

// A streamed array hands over each element as it closes and keeps none: the
// caller sees what the tree would have held, in order, and nothing cut off.
TEST(XpIniPlistXml, LoadWithOptionsStreamsTheElementsOfOneArray)
{
    TempDir dir;
    // "other" is not the streamed array, so its element must stay in the tree.
    const std::string head = "<plist><dict><key>other</key><array><true/></array><key>list</key><array>";
    // The key between the values is no value and must not be handed over, so four items are
    // expected.
    const std::string items = "<dict><key>n</key><integer>1</integer></dict><string>s</string><key>k</key>"
                              "<false/><array><dict><key>m</key><true/></dict></array>";
    struct Row
    {
        const char* rule;
        std::string text;
        XpResult result;
        std::string handed;
        std::string tree;
    };
    // In the last row the streamed array's element is itself an array that never closes, so
    // nothing is handed over. Since keepBeforeError is set, the dictionary that had closed inside
    // it remains in the tree.
    const Row rows[] = {
        {"whole", head + items + "</array></dict></plist>", XP_OK, "{n:i1} s's' false [{m:true}] ",
         "{list:[],other:[true]}"},
        {"cut in an element", head + items + "<dict><key>n</key><integer>2</integer>", XP_E_XML_PARSE,
         "{n:i1} s's' false [{m:true}] ", "{list:[],other:[true]}"},
        {"cut in a nested element", head + "<array><dict><key>m</key><true/></dict><dict>", XP_E_XML_PARSE, "",
         "{list:[[{m:true}]],other:[true]}"},
    };
    for (const Row& row : rows) {
        WriteFile(dir.File("list.xml"), row.text);
        std::string handed;
        XpIniLoadOptions options;
        options.keepBeforeError = true;
        options.streamedArray = L"list";
        // The item is turned into text during the call, as the reader does not keep it afterwards.
        // The space added after each item explains the trailing one in the expectations.
        options.onItem = [&handed](XpIniElement& item) { handed += Dump(item) + " "; };
        DictPtr dict = NewDict();
        EXPECT_EQ(dict->LoadWithOptions(Wide(dir.File("list.xml")).c_str(), options), row.result) << row.rule;
        EXPECT_EQ(handed, row.handed) << row.rule;
        EXPECT_EQ(Dump(*dict), row.tree) << row.rule;
    }
}

// Records read without their tree answer what the tree's elements answer,
// on odd records and on files cut or followed by stray bytes.
TEST(XpIniPlistXml, LoadWithOptionsReadsRecordsAsTheirElementsWould)
{
    TempDir dir;
    const std::string head = "<plist><dict><key>a</key><array><true/></array><key>list</key><array>";
    // Holds five elements that count as records: two dictionaries, a string, an array and a last
    // dictionary. They cover a repeated key, an integer beyond 32 bits, a value of the wrong kind,
    // a key that is a path into a nested dictionary, a text broken by a comment and an element,
    // and entries with unknown values.
    const std::string odd =
        "<dict><key>Path</key><string>A</string><key>Path</key><string>B</string><key>Size</key>"
        "<integer>99999999999</integer><key>Created</key><date/></dict>"
        "<dict><key>Path</key><true/><key>k</key><dict><key>Path</key><string>in</string></dict>"
        "<key>k/Path</key><string>x</string></dict>"
        "<string>s</string><key>k</key><foo/><array><string>first</string><integer>2</integer></array>"
        "<dict><key>s</key><string> <!-- c -->t<b/>u</string><key>Size</key><foo/><key>Size</key><integer>7</integer>"
        "<key>k</key>stray<key>n</key><true/></dict>";
    const std::string whole = head + odd + "</array></dict></plist>\n";
    struct Row
    {
        const char* rule;
        std::string text;
        XpResult result;
        size_t records;
    };
    // The expected count covers records that closed; a cut one adds nothing. The 40 bytes taken
    // from the odd records end inside the first of them, so that row expects 0.
    const Row rows[] = {
        {"odd records", whole, XP_OK, 5},
        {"cut in a record", head + odd + "<dict><key>Path</key><string>C</string>", XP_E_XML_PARSE, 5},
        {"cut in a value", head + odd + "<dict><key>Path</key><string>C", XP_E_XML_PARSE, 5},
        {"cut in an array record", head + odd + "<array><string>C</string>", XP_E_XML_PARSE, 5},
        {"cut in the first record", head + odd.substr(0, 40), XP_E_XML_PARSE, 0},
        {"stray bytes after the document", whole + "\x01garbage<", XP_E_XML_PARSE, 5},
        {"a second document", whole + whole, XP_E_XML_PARSE, 5},
        {"no such array", "<plist><dict><key>other</key><array><dict/></array></dict></plist>", XP_OK, 0},
    };
    for (const Row& row : rows) {
        WriteFile(dir.File("records.xml"), row.text);
        const std::wstring path = Wide(dir.File("records.xml"));
        // The file is read twice, once by way of elements and once as bare records. Result, record
        // text and remaining tree must agree, so the element reading serves as the reference for
        // the other.
        const streamed_records::Read trees = streamed_records::LoadStreamed(path.c_str(), L"list", false);
        const streamed_records::Read records = streamed_records::LoadStreamed(path.c_str(), L"list", true);
        EXPECT_EQ(records.result, row.result) << row.rule;
        EXPECT_EQ(records.result, trees.result) << row.rule;
        EXPECT_EQ(records.records, trees.records) << row.rule;
        EXPECT_EQ(records.tree, trees.tree) << row.rule;
        size_t count = 0;
        // Counts the records by the opening braces in their text, so the strings used in the rows
        // must not contain a brace.
        for (size_t at = records.records.find('{'); at != std::string::npos; at = records.records.find('{', at + 1))
            ++count;
        EXPECT_EQ(count, row.records) << row.rule;
    }
}

// A caller's bound on texts, in bytes as read: no key or string beyond it
// is made into a text.  The tree leaves such a key out with its value, and
// such a string; a record hands its string over as too long, without text.
TEST(XpIniPlistXml, LoadWithOptionsTakesNoTextBeyondItsBound)
{
    TempDir dir;
    WriteFile(dir.File("bound.xml"),
              "<plist><dict><key>a</key><string>abcd</string><key>b</key><string>abcde</string>"
              "<key>abcde</key><dict><key>x</key><true/></dict><key>c</key><dict><key>\xC3\xA9\xC3\xA9</key>"
              "<string>\xC3\xA9&amp;1</string><key>d</key><string>\xC3\xA9\xC3\xA9x</string></dict>"
              "<key>e</key><array><string>abcde</string><string>ab</string></array>"
              "<key>list</key><array><dict><key>Path</key><string>abcd</string></dict>"
              "<dict><key>Path</key><string>abcde</string></dict>"
              "<dict><key>Path</key><string>\xC3\xA9\xC3\xA9x</string><key>Path</key><string>ab</string></dict>"
              "<dict><key>Path</key><string>&lt;&lt;&lt;&lt;</string></dict></array></dict></plist>");
    std::string handed;
    XpIniLoadOptions options;
    options.streamedArray = L"list";
    // The values passed to onRecord follow the order of these keys, so "Path" is values[0].
    options.recordKeys = {XpString(L"Path")};
    options.onRecord = [&handed](const XpIniRecordValue* values) {
        handed += values[0].tooLong ? "too long" : "'" + XpWideToUtf8(values[0].text) + "'";
        handed += values[0].text.empty() ? " empty, " : ", ";
    };
    // The bound applies to UTF-8 bytes after references are resolved: two accented letters take 4
    // bytes and fit, a further "x" makes 5 and does not, and four "&lt;" count as 4.
    options.maxTextBytes = 4;
    DictPtr dict = NewDict();
    // Leaving a text out is not an error; the load still succeeds.
    EXPECT_EQ(dict->LoadWithOptions(Wide(dir.File("bound.xml")).c_str(), options), XP_OK);
    EXPECT_EQ(Dump(*dict), "{a:s'abcd',c:{\xC3\xA9\xC3\xA9:s'\xC3\xA9&1'},e:[s'ab'],list:[]}");
    // The third record has a Path that is too long and then a short one. The first one decides, so
    // it is reported as too long and "ab" is not used instead.
    EXPECT_EQ(handed, "'abcd', too long empty, too long empty, '<<<<', ");
}

// A stop ends the read at the next block of the file, whatever the content
// still to come; the tree keeps nothing, even with keepBeforeError.
TEST(XpIniPlistXml, LoadWithOptionsEndsWhenStopped)
{
    TempDir dir;
    std::string text = "<plist><dict><key>a</key><true/><key>list</key><array>";
    // At 7 bytes a record this makes about 700 KB, enough for the read to take many blocks and for
    // a stop in the first one to show.
    constexpr int kRecords = 100000;
    for (int i = 0; i < kRecords; ++i)
        text += "<dict/>";
    text += "</array></dict></plist>";
    WriteFile(dir.File("long.xml"), text);
    struct Row
    {
        const char* rule;
        int stopAfter; // records handed over before the stop is set; -1: never
        XpResult result;
    };
    const Row rows[] = {
        {"never stopped", -1, XP_OK},
        {"stopped before the read", 0, XP_E_CANCELLED},
        {"stopped at the first record", 1, XP_E_CANCELLED},
    };
    for (const Row& row : rows) {
        // For the row with 0 the flag is set before the load begins.
        std::atomic<bool> stop{row.stopAfter == 0};
        int handed = 0;
        XpIniLoadOptions options;
        options.keepBeforeError = true;
        options.streamedArray = L"list";
        options.recordKeys = {XpString(L"Path")};
        options.onRecord = [&](const XpIniRecordValue*) {
            // The count is raised before the comparison and so starts at 1; the rows with -1 and 0
            // never match here.
            if (++handed == row.stopAfter)
                stop.store(true);
        };
        options.stop = &stop;
        DictPtr dict = NewDict();
        EXPECT_EQ(dict->LoadWithOptions(Wide(dir.File("long.xml")).c_str(), options), row.result) << row.rule;
        // A cancelled load leaves an empty tree, in contrast to a parse error, after which
        // keepBeforeError holds on to what had closed.
        EXPECT_EQ(Dump(*dict), row.result == XP_OK ? "{a:true,list:[]}" : "{}") << row.rule;
        // The records left in the block being read may still be handed over after the stop, so the
        // test asks for fewer than half of them and not for an exact number.
        if (row.stopAfter < 0)
            EXPECT_EQ(handed, kRecords) << row.rule;
        else
            EXPECT_LT(handed, kRecords / 2) << row.rule;
    }
}

TEST(XpIniPlistXml, LoadWithOptionsReadsOnlyARegularFileWithinTheLimit)
{
    TempDir dir;
    const std::string xml = "<plist><dict><key>a</key><true/></dict></plist>";
    WriteFile(dir.File("small.xml"), xml);
    ::mkdir(dir.File("folder.xml").c_str(), 0755);
    // Opening a FIFO for reading waits for a writer, and there is none, so a reader that did not
    // look at the kind of file first would hang here.
    ASSERT_EQ(::mkfifo(dir.File("fifo.xml").c_str(), 0600), 0);
    // The device delivers bytes without end. The link leads to something that is no regular file
    // and must be refused, while the link below to a regular file is followed.
    fs::create_symlink("/dev/zero", dir.File("zero.xml"));
    fs::create_symlink(dir.File("small.xml"), dir.File("link.xml"));
    // A regular file used as a folder in "file/x.xml", which gives another code than a folder that
    // does not exist.
    WriteFile(dir.File("file"), "");
    struct Row
    {
        std::string path;
        uint64_t limit;
        XpResult result;
    };
    // The limit is inclusive: a file of exactly maxBytes loads, and one byte less refuses it. The
    // size reported by the file system is not enough, so the bytes actually read are counted too.
    const Row rows[] = {
        {dir.File("small.xml"), xml.size(), XP_OK},
        {dir.File("link.xml"), xml.size(), XP_OK},
        {dir.File("small.xml"), xml.size() - 1, XP_E_FILE_INVALID},
        // A file whose size reads 0 but whose content goes on: the read stops.
        {"/proc/self/maps", 16, XP_E_FILE_INVALID},
        {dir.File("missing.xml"), UINT64_MAX, XP_E_NOT_FOUND},
        {dir.File("missing/x.xml"), UINT64_MAX, XP_E_NOT_FOUND},
        {dir.File("file/x.xml"), UINT64_MAX, XP_E_PATH_NOT_FOUND},
        {dir.File("folder.xml"), UINT64_MAX, XP_E_ACCESS_DENIED},
        {dir.File("fifo.xml"), UINT64_MAX, XP_E_ACCESS_DENIED},
        {dir.File("zero.xml"), UINT64_MAX, XP_E_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        XpIniLoadOptions options;
        options.maxBytes = row.limit;
        options.keepBeforeError = true;
        DictPtr dict = NewDict();
        ASSERT_EQ(dict->Add(L"stale", XP_INI_INT, 1), XP_OK);
        EXPECT_EQ(dict->LoadWithOptions(Wide(row.path).c_str(), options), row.result) << row.path;
        // Every refusal empties the dictionary, although keepBeforeError is set.
        EXPECT_EQ(Dump(*dict), row.result == XP_OK ? "{a:true}" : "{}") << row.path;
    }
}

TEST(XpIniPlistXml, ExternalEntitiesAreNotRead)
{
    TempDir dir;
    WriteFile(dir.File("secret.txt"), "SECRET");
    // Used twice below, for a general entity that appears in texts and for a parameter entity that
    // the DOCTYPE itself expands.
    const std::string secretUrl = "file://" + dir.File("secret.txt");
    const std::string xml = "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE plist [\n"
                            "  <!ENTITY ext SYSTEM \"" +
                            secretUrl + "\">\n"
                                        "  <!ENTITY int \"INTERNAL\">\n"
                                        "  <!ENTITY % param SYSTEM \"" +
                            secretUrl + "\">\n"
                                        "  %param;\n"
                                        "]>\n"
                                        "<plist version=\"1.0\"><dict>"
                                        "<key>a</key><string>&ext;</string>"
                                        "<key>b</key><string>&int;</string>"
                                        "<key>c</key><string>x&ext;</string>"
                                        "</dict></plist>";
    WriteFile(dir.File("entity.xml"), xml);
    DictPtr dict = NewDict();
    const XpResult result = dict->Load(Wide(dir.File("entity.xml")).c_str());
    // Both outcomes are accepted, since the point is that the content of the other file does not
    // appear in the tree.
    EXPECT_TRUE(result == XP_OK || result == XP_E_XML_PARSE) << std::hex << result;
    const std::string dump = Dump(*dict);
    EXPECT_EQ(dump.find("SECRET"), std::string::npos) << dump;
    if (result == XP_OK) {
        // The internal entity is left out just like the external one: "b" is empty, and "c" keeps
        // the "x" before its reference.
        EXPECT_EQ(dump, "{a:s'',b:s'',c:s'x'}");
    }

    // The same through a text.
    DictPtr fromText = NewDict();
    EXPECT_EQ(XP_OK, fromText->LoadFromString(Wide(xml).c_str()));
    EXPECT_EQ(Dump(*fromText).find("SECRET"), std::string::npos);
}

// glibc keeps the LOCPATH of a generated locale for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this function by its fixed name and ignores leaks whose call stack
    // contains the function named here.
    return "leak:argz_add_sep\n";
}

namespace {

// A locale whose decimal separator is a comma: installed, or generated into a
// private folder that LOCPATH points to.
locale_t GermanNumbers(const TempDir& dir)
{
    // An installed locale is preferred. The caller owns the result and frees it with freelocale;
    // null means that the test cannot run.
    if (locale_t locale = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr))
        return locale;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
    // localedef can end with a nonzero status because of warnings although it wrote the locale, so
    // the folder is checked before giving up.
    if (std::system(command.c_str()) != 0 && !fs::exists(dir.File("de_DE.UTF-8")))
        return nullptr;
    ::setenv("LOCPATH", dir.Path().c_str(), 1);
    // LOCPATH is looked up during this call, so it has to be set before and can be removed right
    // after.
    locale_t locale = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
    ::unsetenv("LOCPATH");
    return locale;
}

} // namespace

TEST(XpIniPlistXml, RealsUseAPointWhateverTheLocale)
{
    TempDir dir;
    locale_t german = GermanNumbers(dir);
    if (!german)
        GTEST_SKIP() << "no de_DE.UTF-8 locale and none can be generated";
    // Changes the locale of this thread alone; the previous one is kept for putting back.
    const locale_t previous = ::uselocale(german);
    char probe[16];
    // Proves that printf formatting really uses a comma now; otherwise the checks below would pass
    // without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale does not use a decimal comma";

    DictPtr dict = NewDict();
    AddReal(dict.get(), L"r", 39142.5);
    const std::wstring path = Wide(dir.File("reals.xml"));
    // EXPECT is used here instead of ASSERT, so a failure does not leave the test before the
    // locale is restored.
    EXPECT_EQ(dict->Save(path.c_str()), XP_OK);
    EXPECT_NE(ReadFile(dir.File("reals.xml")).find("<real>39142.500000000000000</real>"), std::string::npos);

    DictPtr loaded = NewDict();
    // The point must be read as a decimal separator under this locale too, and a comma works as
    // well.
    EXPECT_EQ(loaded->LoadFromString(Plist("<key>a</key><real>1.5</real><key>b</key><real>2,25</real>").c_str()), XP_OK);
    EXPECT_EQ(Dump(*loaded), "{a:r1.5,b:r2.25}");

    // The whole process in that locale, as a worker thread of the suite runs.
    ::uselocale(previous);
    ::freelocale(german);
    // Copied into a string, because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ::setenv("LOCPATH", dir.Path().c_str(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    ::unsetenv("LOCPATH");
    // If the process cannot take the locale, this part is left out without failing the test.
    if (switched) {
        // A new thread has no locale of its own and follows the global one, so this save runs
        // under the decimal comma without a uselocale call.
        std::thread worker([&] { EXPECT_EQ(dict->Save(path.c_str()), XP_OK); });
        // The worker has to finish before the global locale is put back, or it might save under
        // the old one.
        worker.join();
        std::setlocale(LC_NUMERIC, saved.c_str());
        EXPECT_NE(ReadFile(dir.File("reals.xml")).find("<real>39142.500000000000000</real>"), std::string::npos);
    }
}

TEST(XpIniPlistXml, AnInterruptedSaveLeavesTheOldFileWhole)
{
    TempDir dir;
    const std::string file = dir.File("history.xml");
    const std::wstring path = Wide(file);
    DictPtr old = EveryKind(false);
    ASSERT_EQ(old->Save(path.c_str()), XP_OK);
    // Kept as raw bytes, so a partly written or rewritten file is noticed even if it would still
    // load.
    const std::string oldBytes = ReadFile(file);

    DictPtr bigger = NewDict();
    ASSERT_EQ(bigger->Add(L"ImportedFiles", XP_INI_ARRAY, 0), XP_OK);
    // Roughly 40 bytes for each entry give about 85 KB, well above the 16384-byte limit set in the
    // child.
    for (int i = 0; i < 2000; ++i)
        AddString(bigger.get(), L"ImportedFiles/-1", L"DCIM\\100ABCDE\\ABCD" + std::to_wstring(i) + L".JPG");

    // The child's writes stop at a file-size limit below the new file: killed
    // there (the default action of SIGXFSZ) or failing with EFBIG.
    for (const bool killed : {true, false}) {
        // A child process takes the limit and the signal setting, so neither affects the tests
        // that follow.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Being killed by SIGXFSZ would otherwise write a core file.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            const rlimit limit{16384, 16384};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // With the signal ignored, the write fails and Save should return XP_E_XML_IO,
            // reported as exit code 3; other results give 4. The child leaves through _exit, which
            // runs no destructors, so it does not delete the TempDir that the parent still uses.
            const XpResult result = bigger->Save(path.c_str());
            ::_exit(result == XP_E_XML_IO ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (killed) {
            // The default action ends the child by the signal, so there is no exit code to look
            // at; the signal number is checked instead.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        }
        // After either kind of interruption the old file must be there byte for byte and must
        // still load.
        EXPECT_EQ(ReadFile(file), oldBytes);
        DictPtr loaded = NewDict();
        EXPECT_EQ(loaded->Load(path.c_str()), XP_OK);
        EXPECT_EQ(Dump(*loaded), kEveryKindDump);
    }
    // Only the interrupted save leaves its temporary file behind.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        (void)entry;
        ++entries;
    }
    // history.xml and the file left by the killed child make two; a third would mean that the
    // failed save did not remove its own.
    EXPECT_LE(entries, 2);
}

TEST(XpIniPlistXml, SaveCodes)
{
    TempDir dir;
    DictPtr dict = NewDict();
    AddInt(dict.get(), L"a", 1);
    // Save does not create missing folders. That gives the code for a file that cannot be opened,
    // while a null path gives the general one.
    EXPECT_EQ(dict->Save(Wide(dir.File("missing/folder.xml")).c_str()), XP_E_OPEN_WRITE);
    EXPECT_FALSE(fs::exists(dir.File("missing")));
    EXPECT_EQ(dict->Save(nullptr), XP_E_XML_IO);
    // The file keeps its mode bits.
    const std::string file = dir.File("mode.xml");
    WriteFile(file, "old");
    ::chmod(file.c_str(), 0640);
    // 0640 is neither the 0600 of a typical temporary file nor the 0644 of a usual new file, so
    // the check below passes just when the old mode was carried over.
    ASSERT_EQ(dict->Save(Wide(file).c_str()), XP_OK);
    struct stat st
    {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masks out the file type, which st_mode holds besides the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(XpIniPlistXml, PlistErrorRefinement)
{
    TempDir dir;
    const std::string file = dir.File("exists.xml");
    WriteFile(file, "keep");
    // The file exists, so the code passed in comes back unchanged; for a missing file it is
    // replaced by the more exact XP_E_NOT_FOUND.
    EXPECT_EQ(PlistLoadError(XP_E_XML_PARSE, Wide(file).c_str()), XP_E_XML_PARSE);
    EXPECT_EQ(PlistLoadError(XP_E_XML_PARSE, Wide(dir.File("none.xml")).c_str()), XP_E_NOT_FOUND);
    EXPECT_EQ(PlistSaveError(XP_E_XML_IO, Wide(file).c_str()), XP_E_XML_IO);
    // Finding out whether the file can be written must not change its content.
    EXPECT_EQ(ReadFile(file), "keep");
    EXPECT_EQ(PlistSaveError(XP_E_XML_IO, Wide(dir.File("new.xml")).c_str()), XP_E_XML_IO);
    // The folder is there and the file could be made, so the code stays as it was, and the attempt
    // must not leave an empty file.
    EXPECT_FALSE(fs::exists(dir.File("new.xml")));
    EXPECT_EQ(PlistSaveError(XP_E_XML_IO, Wide(dir.File("no/new.xml")).c_str()), XP_E_OPEN_WRITE);
}

TEST(XpIniPlistXml, ClipboardIsNotAvailable)
{
    DictPtr dict = NewDict();
    AddInt(dict.get(), L"a", 1);
    EXPECT_EQ(dict->SaveToClipboard(1), XP_E_FAIL);
    EXPECT_EQ(dict->LoadFromClipboard(1), XP_E_FAIL);
    // The refused clipboard load keeps the content, unlike a failed load from a file or a text,
    // which empties the dictionary.
    EXPECT_EQ(dict->GetCount(), 1);
}
