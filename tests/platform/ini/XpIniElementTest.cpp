/*
 * Checks the in-memory element tree: creating elements by kind, reaching children by
 * slash-separated paths, moving bytes through memory streams, turning numbers into text and back,
 * and the typed helpers that read and write one key of a dictionary. The tests build their own
 * trees and compare the XpResult code of a call with the state left behind. Outputs often start
 * with a value the test would notice, so that a call which must write, or must leave its output
 * alone, is caught either way.
 */
#include "platform/files/XpMemoryFile.h"
#include "platform/ini/XpIniElement.h"
#include "platform/ini/XpIniNumbers.h"
#include "platform/ini/XpSerialize.h"
#include "platform/text/XpUtf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ends a dictionary through XpIniDict::Release, the counterpart of Create, where a plain
// unique_ptr would call delete itself.
struct DictDeleter
{
    void operator()(XpIniDict* dict) const { XpIniDict::Release(dict); }
};
using DictPtr = std::unique_ptr<XpIniDict, DictDeleter>;

DictPtr NewDict()
{
    return DictPtr(XpIniDict::Create());
}

// Copies the keys in iteration order, so comparing the result with a vector checks their order as
// well as their presence.
std::vector<XpString> Keys(const XpIniDict& dict)
{
    std::vector<XpString> keys;
    for (const auto& pair : dict)
        keys.push_back(pair.first);
    return keys;
}

// Reads an integer at a path and reports a failure without ending the test, since ADD_FAILURE is
// not fatal. A path that finds nothing returns -999, which no test here expects, so the caller's
// own comparison fails too.
int64_t Int64At(XpIniElement* root, const wchar_t* path)
{
    XpIniElement* element = root->GetElement(path);
    int64_t value = -999;
    if (!element || XpFailed(element->GetInt64(&value)))
        ADD_FAILURE() << "no integer at " << XpWideToUtf8(path);
    return value;
}

} // namespace

TEST(XpIniCreateElement, MakesEachKindWithItsCreationValue)
{
    struct Row
    {
        XpIniType type;
        int64_t value;
    };
    // The third argument of XpIniCreateElement is one int64 for every kind. Here an int and a real
    // get a value other than 0, the rest take 0, and just the resulting type is compared.
    const Row rows[] = {{XP_INI_BOOL, 0}, {XP_INI_INT, -7}, {XP_INI_REAL, 5}, {XP_INI_STRING, 0}, {XP_INI_MEMCHUNK, 0}, {XP_INI_DATE, 0}, {XP_INI_ARRAY, 0}, {XP_INI_DICT, 0}};
    for (const Row& row : rows) {
        XpIniElement* element = nullptr;
        ASSERT_EQ(XpIniCreateElement(row.type, &element, row.value), XP_OK);
        // The caller owns what XpIniCreateElement returns, so the element goes to a unique_ptr
        // before the next row overwrites the raw pointer.
        std::unique_ptr<XpIniElement> owner(element);
        EXPECT_EQ(element->GetType(), row.type);
    }

    XpIniElement* element = nullptr;
    // The eight kinds above are the valid ones; 8 and -1 fall outside them and must be refused
    // with the out pointer still null.
    EXPECT_EQ(XpIniCreateElement(static_cast<XpIniType>(8), &element, 0), XP_E_INI_UNKNOWN_TYPE);
    EXPECT_EQ(element, nullptr);
    EXPECT_EQ(XpIniCreateElement(static_cast<XpIniType>(-1), &element, 0), XP_E_INI_UNKNOWN_TYPE);
}

TEST(XpIniCreateElement, CreationValues)
{
    // Reused for three creations: each result is handed to its own unique_ptr before the next call
    // overwrites this pointer.
    XpIniElement* raw = nullptr;
    // Only the low 32 bits decide a bool.
    ASSERT_EQ(XpIniCreateElement(XP_INI_BOOL, &raw, int64_t{1} << 32), XP_OK);
    std::unique_ptr<XpIniElement> boolean(raw);
    // Starts as true, so the false expected below proves that GetBool wrote it.
    bool b = true;
    EXPECT_EQ(boolean->GetBool(&b), XP_OK);
    EXPECT_FALSE(b);

    // XpIniTextValue turns a text into the int64 creation value, the one channel by which creation
    // takes an initial content.
    ASSERT_EQ(XpIniCreateElement(XP_INI_STRING, &raw, XpIniTextValue(L"caf\u00e9")), XP_OK);
    std::unique_ptr<XpIniElement> text(raw);
    XpString s;
    EXPECT_EQ(text->GetString(&s), XP_OK);
    EXPECT_EQ(s, L"caf\u00e9");

    ASSERT_EQ(XpIniCreateElement(XP_INI_DATE, &raw, 0), XP_OK);
    std::unique_ptr<XpIniElement> date(raw);
    // Starts as a valid date; finding it invalid afterwards shows that GetDate succeeded and
    // delivered the empty date made by creation value 0.
    XpDateTime d(2006, 3, 1, 0, 0, 0);
    EXPECT_EQ(date->GetDate(&d), XP_OK);
    EXPECT_FALSE(d.IsValid());
}

TEST(XpIniElement, GettersAndSettersOfAnotherKindAreRefused)
{
    XpIniInt integer(5);
    // Compared again after the refused GetReal: a getter of another kind must leave its output
    // alone.
    double real = 1.0;
    XpString text;
    bool flag = false;
    XpDateTime date;
    EXPECT_EQ(integer.GetReal(&real), XP_E_INI_UNSUPPORTED);
    EXPECT_EQ(integer.GetString(&text), XP_E_INI_UNSUPPORTED);
    EXPECT_EQ(integer.GetBool(&flag), XP_E_INI_UNSUPPORTED);
    EXPECT_EQ(integer.SetReal(2.0), XP_E_INI_UNSUPPORTED);
    EXPECT_EQ(integer.SetDate(&date), XP_E_INI_UNSUPPORTED);
    EXPECT_EQ(integer.Add(L"a", XP_INI_INT, 0), XP_E_INI_UNSUPPORTED);
    EXPECT_EQ(integer.Remove(L"a"), XP_E_INI_UNSUPPORTED);
    // The path does not exist, yet the code is the one for an unsupported call: the kind decides
    // before the file matters.
    EXPECT_EQ(integer.Load(L"/nonexistent"), XP_E_INI_UNSUPPORTED);
    // A scalar answers questions about children with 0 and null instead of an error code.
    EXPECT_EQ(integer.GetCount(), 0);
    EXPECT_EQ(integer.GetElement(L"0"), nullptr);
    EXPECT_EQ(real, 1.0);

    // An array is a container but still refuses Load, just as it refuses the scalar setters.
    XpIniArray array;
    EXPECT_EQ(array.Load(L"/nonexistent"), XP_E_INI_UNSUPPORTED);
    EXPECT_EQ(array.SetInt64(1), XP_E_INI_UNSUPPORTED);
}

TEST(XpIniInt, GetIntTruncatesValuesBeyond32Bits)
{
    struct Row
    {
        int64_t value;
        XpResult result;
        int written;
    };
    // GetInt writes the low 32 bits even when it reports a range error. 4294967296 is 2^32, whose
    // low half is 0; INT_MAX + 1 has the low half 0x80000000, which is INT_MIN; INT_MIN - 1 has
    // 0x7FFFFFFF, which is INT_MAX.
    const Row rows[] = {
        {4294967296LL, XP_E_INI_INT_RANGE, 0},
        {-1, XP_OK, -1},
        {INT_MAX, XP_OK, INT_MAX},
        {INT_MIN, XP_OK, INT_MIN},
        {int64_t{INT_MAX} + 1, XP_E_INI_INT_RANGE, INT_MIN},
        {int64_t{INT_MIN} - 1, XP_E_INI_INT_RANGE, INT_MAX},
    };
    for (const Row& row : rows) {
        XpIniInt element(row.value);
        // No row expects 12345, so a GetInt that left the output untouched would fail in every
        // row.
        int out = 12345;
        EXPECT_EQ(element.GetInt(&out), row.result) << row.value;
        EXPECT_EQ(out, row.written) << row.value;
    }
}

TEST(XpIniDict, AddNeedsTheParentOfAPath)
{
    DictPtr dict = NewDict();
    // Add does not create the levels between: "a" has to exist before "a/b" can be added, and the
    // refused call leaves the dictionary empty.
    EXPECT_EQ(dict->Add(L"a/b", XP_INI_INT, 5), XP_E_INI_NO_ELEMENT);
    EXPECT_EQ(dict->GetCount(), 0);
    ASSERT_EQ(dict->Add(L"a", XP_INI_DICT, 0), XP_OK);
    ASSERT_EQ(dict->Add(L"a/b", XP_INI_INT, 5), XP_OK);
    XpIniElement* b = dict->GetElement(L"a/b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetType(), XP_INI_INT);
    EXPECT_EQ(Int64At(dict.get(), L"a/b"), 5);
    // A scalar has no children to add to.
    ASSERT_EQ(dict->Add(L"n", XP_INI_INT, 1), XP_OK);
    // The parent is found here but cannot hold children, which gives another code than a parent
    // that is missing.
    EXPECT_EQ(dict->Add(L"n/x", XP_INI_INT, 1), XP_E_INI_UNSUPPORTED);
}

TEST(XpIniDict, AddOfAnExistingKeyKeepsTheOldElement)
{
    DictPtr dict = NewDict();
    ASSERT_EQ(dict->Add(L"k", XP_INI_INT, 1), XP_OK);
    // The pointer is kept to prove identity: the refused Add must leave the very same element in
    // place, with its kind and value.
    XpIniElement* first = dict->GetElement(L"k");
    EXPECT_EQ(dict->Add(L"k", XP_INI_STRING, 0), XP_E_INI_KEY_EXISTS);
    EXPECT_EQ(dict->GetElement(L"k"), first);
    EXPECT_EQ(Int64At(dict.get(), L"k"), 1);
    // A failed creation adds nothing.
    EXPECT_EQ(dict->Add(L"z", static_cast<XpIniType>(9), 0), XP_E_INI_UNKNOWN_TYPE);
    EXPECT_EQ(dict->GetCount(), 1);
}

TEST(XpIniDict, RemoveByPath)
{
    DictPtr dict = NewDict();
    ASSERT_EQ(dict->Add(L"a", XP_INI_DICT, 0), XP_OK);
    ASSERT_EQ(dict->Add(L"a/b", XP_INI_INT, 1), XP_OK);
    ASSERT_EQ(dict->Add(L"list", XP_INI_ARRAY, 0), XP_OK);
    // Index -1 appends, so in the empty list the new element gets index 0 and is removed below as
    // "list/0".
    ASSERT_EQ(dict->Add(L"list/-1", XP_INI_INT, 7), XP_OK);
    EXPECT_EQ(dict->Remove(L"missing"), XP_E_INI_NO_ELEMENT);
    // A missing parent and a missing last component give the same code, so a caller cannot tell
    // them apart by it.
    EXPECT_EQ(dict->Remove(L"missing/b"), XP_E_INI_NO_ELEMENT);
    EXPECT_EQ(dict->Remove(L"a/missing"), XP_E_INI_NO_ELEMENT);
    EXPECT_EQ(dict->Remove(L"a/b"), XP_OK);
    EXPECT_EQ(dict->GetElement(L"a")->GetCount(), 0);
    EXPECT_EQ(dict->Remove(L"list/0"), XP_OK);
    EXPECT_EQ(dict->GetElement(L"list")->GetCount(), 0);
    EXPECT_EQ(dict->Remove(L"a"), XP_OK);
    EXPECT_EQ(dict->GetElement(L"a"), nullptr);
}

TEST(XpIniDict, KeysAreInUtf16CodeUnitOrder)
{
    DictPtr dict = NewDict();
    // The keys go in unsorted, and the empty text is a key like the others; it sorts first. The
    // emoji's first UTF-16 unit is 0xD83D, below 0xFF21, although its code point is the larger
    // one.
    for (const wchar_t* key : {L"B", L"a", L"A", L"\uFF21", L"\U0001F600", L"\u00e9", L""})
        ASSERT_EQ(dict->Add(key, XP_INI_INT, 0), XP_OK);
    // U+1F600 is a surrogate pair in UTF-16, so it sorts before U+FF21.
    const std::vector<XpString> expected = {L"", L"A", L"B", L"a", L"\u00e9", L"\U0001F600", L"\uFF21"};
    EXPECT_EQ(Keys(*dict), expected);
}

TEST(XpIniDict, ReleaseDeletesOnlyCreatedDictionaries)
{
    // This dictionary lives on the stack, so Release must not delete it; the count of 1 afterwards
    // shows that its content stayed too.
    XpIniDict member;
    ASSERT_EQ(member.Add(L"x", XP_INI_INT, 1), XP_OK);
    XpIniDict::Release(&member);
    EXPECT_EQ(member.GetCount(), 1);
    // A created dictionary is deleted; the sanitizer build reports a leak otherwise.
    XpIniDict* created = XpIniDict::Create();
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(created->Add(L"x", XP_INI_ARRAY, 0), XP_OK);
    XpIniDict::Release(created);
    // A null pointer is accepted.
    XpIniDict::Release(nullptr);
}

TEST(XpIniArray, IndicesAndInsertPositions)
{
    XpIniArray array;
    ASSERT_EQ(array.InsertAt(0, XP_INI_INT, 10), XP_OK);
    ASSERT_EQ(array.InsertAt(1, XP_INI_INT, 11), XP_OK);
    // With two elements the valid positions are 0 to 2, where 2 appends, and -1, which also
    // appends. 3 would leave a gap, and -2 has no meaning.
    EXPECT_EQ(array.InsertAt(3, XP_INI_INT, 99), XP_E_INI_NO_ELEMENT);
    EXPECT_EQ(array.InsertAt(-2, XP_INI_INT, 99), XP_E_INI_NO_ELEMENT);
    EXPECT_EQ(array.GetElement(L"1"), array.GetAt(1));
    EXPECT_EQ(array.RemoveAt(2), XP_E_INI_NO_ELEMENT);
    // From 10, 11 the array grows by 12 at position 2, which equals the count, by 13 through -1,
    // and by 9 at the front, giving 9, 10, 11, 12, 13. The loop below therefore expects 9 + i at
    // index i.
    ASSERT_EQ(array.InsertAt(2, XP_INI_INT, 12), XP_OK);
    ASSERT_EQ(array.InsertAt(-1, XP_INI_INT, 13), XP_OK);
    ASSERT_EQ(array.InsertAt(0, XP_INI_INT, 9), XP_OK);
    ASSERT_EQ(array.GetCount(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Int64At(&array, XpString(std::to_wstring(i)).GetString()), 9 + i);
    EXPECT_EQ(array.GetAt(5), nullptr);
    // -1 stands for the end when inserting; reading or removing with it finds nothing.
    EXPECT_EQ(array.GetAt(-1), nullptr);
    EXPECT_EQ(array.RemoveAt(-1), XP_E_INI_NO_ELEMENT);
    EXPECT_EQ(array.RemoveAt(0), XP_OK);
    // Removing the front element moves the others down by one, so 10 is now at index 0.
    EXPECT_EQ(Int64At(&array, L"0"), 10);
}

TEST(XpIniArray, PathComponentsAreLeadingNumbers)
{
    XpIniArray array;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(array.Add(L"-1", XP_INI_DICT, 0), XP_OK);
    ASSERT_EQ(array.Add(L"3/key", XP_INI_INT, 33), XP_OK);
    // A component without digits reads as index 0, so this key lands in the first dictionary and
    // is found again as "0/key".
    ASSERT_EQ(array.Add(L"name/key", XP_INI_INT, 100), XP_OK);
    struct Row
    {
        const wchar_t* path;
        int64_t value;
    };
    const Row rows[] = {
        {L"3/key", 33},     // index 3, then a key
        {L" +3x/key", 33},  // blanks, a sign and trailing text around the number
        {L"name/key", 100}, // no digits: index 0
        {L"0/key", 100},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Int64At(&array, row.path), row.value) << XpWideToUtf8(row.path);
    EXPECT_EQ(array.GetElement(L"7/key"), nullptr);
    EXPECT_EQ(array.Add(L"7/key", XP_INI_INT, 1), XP_E_INI_NO_ELEMENT);
    EXPECT_EQ(array.Remove(L"7/key"), XP_E_INI_NO_ELEMENT);
    // Removes the key inside the fourth dictionary; the dictionary itself remains an element of
    // the array.
    EXPECT_EQ(array.Remove(L"3/key"), XP_OK);
    EXPECT_EQ(array.GetElement(L"3/key"), nullptr);
}

TEST(XpIniMemChunk, DataThroughStreams)
{
    XpIniMemChunk chunk;
    uint8_t source[] = {1, 2, 3, 4, 5, 6};
    XpMemoryFile in(source, sizeof source, false);
    // The arguments are the start offset and the byte limit. From offset 2 with no practical
    // limit, 6 - 2 = 4 bytes are taken: 3, 4, 5, 6.
    ASSERT_EQ(chunk.SetData(&in, 2, UINT64_MAX), XP_OK);
    ASSERT_EQ(chunk.GetByteCount(), 4u);
    EXPECT_EQ(std::memcmp(chunk.GetBytes(), source + 2, 4), 0);

    XpMemoryFile out;
    // The stream holds 12 bytes and is rewound; a size of 4 afterwards shows that GetData also cut
    // off the rest of the old contents.
    ASSERT_EQ(out.Write("old contents", 12, nullptr), XP_OK);
    EXPECT_EQ(XP_OK, out.Seek(0, 0));
    ASSERT_EQ(chunk.GetData(&out), XP_OK);
    ASSERT_EQ(out.GetSize(), 4);
    EXPECT_EQ(std::memcmp(out.GetBuffer(), source + 2, 4), 0);

    // The offset counts from the start of the stream, not from where the earlier read ended. The
    // two bytes 2 and 3 replace the four held before.
    ASSERT_EQ(chunk.SetData(&in, 1, 2), XP_OK);
    ASSERT_EQ(chunk.GetByteCount(), 2u);
    EXPECT_EQ(chunk.GetBytes()[0], 2);
    EXPECT_EQ(chunk.GetBytes()[1], 3);
}

TEST(XpIniMemChunk, AnEmptyChunkEmptiesTheStream)
{
    XpIniMemChunk chunk;
    XpMemoryFile out;
    // The position is left at 3 here, and GetData must still bring the stream down to size 0.
    ASSERT_EQ(out.Write("old", 3, nullptr), XP_OK);
    EXPECT_EQ(chunk.GetData(&out), XP_OK);
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_EQ(chunk.GetData(nullptr), XP_E_INVALID_ARG);
    EXPECT_EQ(chunk.SetData(nullptr, 0, 0), XP_E_INVALID_ARG);
}

TEST(XpIniMemChunk, AShortReadKeepsOnlyTheBytesRead)
{
    XpIniMemChunk chunk;
    uint8_t source[] = {7, 8, 9};
    XpMemoryFile in(source, sizeof source, false);
    // 100 bytes are asked for, but offset 1 of a 3-byte source leaves 2. That counts as success,
    // and the chunk has the size actually read.
    EXPECT_EQ(chunk.SetData(&in, 1, 100), XP_OK);
    ASSERT_EQ(chunk.GetByteCount(), 2u);
    EXPECT_EQ(chunk.GetBytes()[0], 8);
    EXPECT_EQ(chunk.GetBytes()[1], 9);
}

TEST(XpIniNumbers, IntegersAsTheSuiteReadsThem)
{
    struct Row
    {
        const wchar_t* text;
        int64_t value64;
        int value;
    };
    // Blanks before the number and text after it are tolerated, and no digits give 0. Values too
    // large stop at the limit of the type: "4294967296" gives INT_MAX here, whereas
    // XpIniInt::GetInt would cut the same number to 0.
    const Row rows[] = {
        {L"", 0, 0},
        {L"abc", 0, 0},
        {L"  \t42xyz", 42, 42},
        {L"-17", -17, -17},
        {L"+5", 5, 5},
        {L"4294967296", 4294967296LL, INT_MAX},
        {L"-9223372036854775808", INT64_MIN, INT_MIN},
        {L"99999999999999999999", INT64_MAX, INT_MAX},
        {L"-99999999999999999999", INT64_MIN, INT_MIN},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(XpIniParseInt64(row.text), row.value64) << XpWideToUtf8(row.text);
        EXPECT_EQ(XpIniParseInt(row.text), row.value) << XpWideToUtf8(row.text);
    }
}

TEST(XpIniNumbers, RealsReadWithPointOrComma)
{
    struct Row
    {
        const wchar_t* text;
        double value;
    };
    // These values are exact in binary, so they can be compared with EXPECT_EQ. An exponent
    // without digits is ignored: "1e" reads as 1.
    const Row rows[] = {
        {L"39142.500000000000000", 39142.5},
        {L"39142,5", 39142.5},
        {L" -1.25", -1.25},
        {L"2", 2.0},
        {L".5", 0.5},
        {L"1e3", 1000.0},
        {L"1e", 1.0},
        {L"", 0.0},
        {L"x1", 0.0},
        {L"-", 0.0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(XpIniParseReal(row.text), row.value) << XpWideToUtf8(row.text);
}

TEST(XpIniNumbers, RealsWrittenInFixedPointWithFifteenDecimals)
{
    EXPECT_EQ(XpIniFormatReal(2.0), "2.000000000000000");
    EXPECT_EQ(XpIniFormatReal(-0.5), "-0.500000000000000");
    EXPECT_EQ(XpIniFormatReal(3.141592653589793), "3.141592653589793");
    // Fixed point has no exponent, so a value far below the fifteenth decimal is written as zero.
    EXPECT_EQ(XpIniFormatReal(1e-20), "0.000000000000000");
    const std::string huge = XpIniFormatReal(1.7976931348623157e308);
    // The largest double has 309 digits before the point; the point and fifteen decimals add 16.
    // The text still reads back to the same double.
    EXPECT_EQ(huge.size(), 309u + 16u);
    EXPECT_EQ(XpIniParseReal(XpUtf8ToWide(huge).c_str()), 1.7976931348623157e308);
}

TEST(XpSerialize, TypedWritesAndReads)
{
    DictPtr dict = NewDict();
    const XpDateTime date(2006, 3, 1, 12, 34, 56);
    const double point[2] = {1.5, -2.25};
    EXPECT_TRUE(XpSerialize::WriteInt(dict.get(), L"Size", -3));
    EXPECT_TRUE(XpSerialize::WriteReal(dict.get(), L"Real", 0.25));
    EXPECT_TRUE(XpSerialize::WriteString(dict.get(), L"Path", XpString(L"DCIM\\100ABCDE\\ABCD0001.JPG")));
    EXPECT_TRUE(XpSerialize::WriteDate(dict.get(), L"Created", date));
    EXPECT_TRUE(XpSerialize::WriteXYPoint(dict.get(), L"Point", point));
    // A write does not replace: the second value for "Size" is refused and -3 stays. A null
    // dictionary is refused as well.
    EXPECT_FALSE(XpSerialize::WriteInt(dict.get(), L"Size", 4));
    EXPECT_FALSE(XpSerialize::WriteInt(nullptr, L"Size", 4));
    EXPECT_EQ(Int64At(dict.get(), L"Size"), -3);

    int size = 0;
    double real = 0;
    float realFloat = 0;
    XpString path;
    XpDateTime created;
    double read[2] = {0, 0};
    EXPECT_TRUE(XpSerialize::ReadInt(dict.get(), L"Size", &size));
    EXPECT_TRUE(XpSerialize::ReadReal(dict.get(), L"Real", &real));
    EXPECT_TRUE(XpSerialize::ReadRealAsFloat(dict.get(), L"Real", &realFloat));
    EXPECT_TRUE(XpSerialize::ReadString(dict.get(), L"Path", &path));
    EXPECT_TRUE(XpSerialize::ReadDate(dict.get(), L"Created", &created));
    EXPECT_TRUE(XpSerialize::ReadXYPoint(dict.get(), L"Point", read));
    EXPECT_EQ(size, -3);
    EXPECT_EQ(real, 0.25);
    EXPECT_EQ(realFloat, 0.25f);
    EXPECT_EQ(path, L"DCIM\\100ABCDE\\ABCD0001.JPG");
    EXPECT_TRUE(created.IsValid());
    EXPECT_EQ(created, date);
    EXPECT_EQ(read[0], 1.5);
    EXPECT_EQ(read[1], -2.25);
}

TEST(XpSerialize, AReadOfAMissingKeyOrAnotherKindLeavesTheOutput)
{
    DictPtr dict = NewDict();
    // 4294967296 does not fit an int. GetInt would write a truncated 0 beside its error, so
    // ReadInt has to keep that away from the caller's variable, which must still hold 77.
    ASSERT_EQ(dict->Add(L"Int", XP_INI_INT, 4294967296LL), XP_OK);
    ASSERT_EQ(dict->Add(L"Text", XP_INI_STRING, XpIniTextValue(L"t")), XP_OK);
    // The kind is right for a point, but the dictionary has no coordinates, so ReadXYPoint must
    // fail without touching either number.
    ASSERT_EQ(dict->Add(L"Point", XP_INI_DICT, 0), XP_OK);
    int size = 77;
    double real = 7.5;
    float realFloat = 7.5f;
    XpString text(L"keep");
    XpDateTime date(2001, 1, 1, 0, 0, 0);
    double point[2] = {8, 9};
    EXPECT_FALSE(XpSerialize::ReadInt(dict.get(), L"Missing", &size));
    EXPECT_FALSE(XpSerialize::ReadInt(dict.get(), L"Text", &size));
    EXPECT_FALSE(XpSerialize::ReadInt(dict.get(), L"Int", &size));
    EXPECT_FALSE(XpSerialize::ReadReal(dict.get(), L"Int", &real));
    EXPECT_FALSE(XpSerialize::ReadRealAsFloat(dict.get(), L"Int", &realFloat));
    EXPECT_FALSE(XpSerialize::ReadString(dict.get(), L"Int", &text));
    EXPECT_FALSE(XpSerialize::ReadDate(dict.get(), L"Text", &date));
    EXPECT_FALSE(XpSerialize::ReadXYPoint(dict.get(), L"Text", point));
    EXPECT_FALSE(XpSerialize::ReadXYPoint(dict.get(), L"Point", point));
    EXPECT_EQ(size, 77);
    EXPECT_EQ(real, 7.5);
    EXPECT_EQ(realFloat, 7.5f);
    EXPECT_EQ(text, L"keep");
    EXPECT_EQ(date, XpDateTime(2001, 1, 1, 0, 0, 0));
    EXPECT_EQ(point[0], 8);
    EXPECT_EQ(point[1], 9);
}
