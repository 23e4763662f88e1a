/*
 * Checks that the streaming plist writer produces byte for byte what an XpIniDict produces when
 * saved. Each case builds the same value twice, once as a tree and once as a run of writer calls,
 * and the two texts are compared, so the tree's output is the reference and almost no expected XML
 * is spelled out. Further tests cover reading the text back, delivery in pieces to a sink, and
 * failures, which the writer reports from EndDocument.
 */
#include "platform/ini/XpPlistWriter.h"

#include "platform/ini/XpIniElement.h"
#include "platform/text/XpUtf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

// The bytes a tree gives when saved.
std::string TreeText(XpIniDict& dict)
{
    // EXPECT is used in the helpers that return a value because gtest's ASSERT macros need a
    // function returning void.
    XpString xml;
    EXPECT_EQ(XP_OK, dict.SaveToString(&xml));
    return XpWideToUtf8(xml.GetString());
}

// A fixed moment, because the tree and the stream each call this separately and must get equal
// dates.
XpDateTime May2026()
{
    return XpDateTime(2026, 5, 1, 10, 11, 12);
}

// Adds a child and looks it up again by key, so the caller can fill it in. A failed Add is
// recorded but does not stop the helper.
XpIniElement* Added(XpIniElement* parent, const wchar_t* key, XpIniType type, int64_t value = 0)
{
    EXPECT_EQ(XP_OK, parent->Add(XpString(key), type, value));
    return parent->GetElement(XpString(key));
}

void AddString(XpIniElement* parent, const wchar_t* key, const wchar_t* text)
{
    Added(parent, key, XP_INI_STRING, XpIniTextValue(text));
}

// Add takes its value as an int64_t, which would drop a fraction, so the element is created with 0
// and then given its real value.
void AddReal(XpIniElement* parent, const wchar_t* key, double value)
{
    EXPECT_EQ(XP_OK, Added(parent, key, XP_INI_REAL)->SetReal(value));
}

void AddDate(XpIniElement* parent, const wchar_t* key, const XpDateTime& date)
{
    EXPECT_EQ(XP_OK, Added(parent, key, XP_INI_DATE)->SetDate(&date));
}

// One value under "Value" in the root dictionary, built as a tree and
// written element by element.
struct ValueCase
{
    const char* name;
    // Both functions must describe the same value. The tree one adds it under "Value" itself,
    // while the stream one writes only the value, since Streamed has already written the key.
    std::function<void(XpIniDict&)> tree;
    std::function<void(XpPlistWriter&)> stream;
};

void TextCase(std::vector<ValueCase>& cases, const char* name, const wchar_t* text)
{
    // The lambdas keep only the pointer, so text must outlive the cases. The string literals
    // passed here do.
    cases.push_back({name, [text](XpIniDict& d) { AddString(&d, L"Value", text); },
                     [text](XpPlistWriter& w) { w.String(text); }});
}

void RealCase(std::vector<ValueCase>& cases, const char* name, double value)
{
    cases.push_back(
        {name, [value](XpIniDict& d) { AddReal(&d, L"Value", value); }, [value](XpPlistWriter& w) { w.Real(value); }});
}

void IntegerCase(std::vector<ValueCase>& cases, const char* name, int64_t value)
{
    cases.push_back({name, [value](XpIniDict& d) { Added(&d, L"Value", XP_INI_INT, value); },
                     [value](XpPlistWriter& w) { w.Integer(value); }});
}

std::vector<ValueCase> Cases()
{
    std::vector<ValueCase> cases;
    TextCase(cases, "plain text", L"DCIM\\100ABCDE\\ABCD0001.JPG");
    TextCase(cases, "empty text", L"");
    // The literal is split because a hex escape takes in every hex digit after it: "\x01" followed
    // directly by "b" would be read as the single escape \x01b.
    TextCase(cases, "control characters become U+FFFD", L"a\x01"
                                                        L"b\x1f"
                                                        L"c\x7f"
                                                        L"d\tz\n");
    TextCase(cases, "markup and carriage return", L"a&b <c> \"d\" 'e'\r\n");
    TextCase(cases, "characters beyond ASCII and the BMP", L"Fotos \u00e9t\u00e9 \u65e5\u672c \U0001F4F7");
    TextCase(cases, "a lone surrogate and a non-character", L"x\xd800y\xfffez");
    RealCase(cases, "a real with a fraction", 46243.42513888889);
    RealCase(cases, "a negative real", -139.7454);
    RealCase(cases, "a whole real", 5.0);
    RealCase(cases, "a tiny real", 1.25e-9);
    RealCase(cases, "a huge real", 6.02e300);
    RealCase(cases, "zero", 0.0);
    IntegerCase(cases, "a negative integer", -1073741824);
    // This is 9223372036854775807. Passing through a double would round it up to
    // 9223372036854775808, so the case also shows up lost precision.
    IntegerCase(cases, "the largest integer", std::numeric_limits<int64_t>::max());
    cases.push_back({"a date", [](XpIniDict& d) { AddDate(&d, L"Value", May2026()); },
                     [](XpPlistWriter& w) { w.Date(May2026()); }});
    // A default-constructed date must still be accepted by SetDate, and both writers must give it
    // the same text.
    cases.push_back({"an invalid date", [](XpIniDict& d) { AddDate(&d, L"Value", XpDateTime()); },
                     [](XpPlistWriter& w) { w.Date(XpDateTime()); }});
    cases.push_back({"an empty array", [](XpIniDict& d) { Added(&d, L"Value", XP_INI_ARRAY); },
                     [](XpPlistWriter& w) {
                         w.BeginArray();
                         w.EndArray();
                     }});
    cases.push_back({"an empty dictionary", [](XpIniDict& d) { Added(&d, L"Value", XP_INI_DICT); },
                     [](XpPlistWriter& w) {
                         w.BeginDict();
                         w.EndDict();
                     }});
    cases.push_back({"an array of dictionaries, one empty, and an empty array",
                     [](XpIniDict& d) {
                         XpIniElement* array = Added(&d, L"Value", XP_INI_ARRAY);
                         // Index -1 appends, so the first dictionary is then found at 0. A failing
                         // ASSERT leaves only this lambda, and the test goes on to compare the
                         // texts.
                         ASSERT_EQ(XP_OK, array->InsertAt(-1, XP_INI_DICT, 0));
                         XpIniElement* first = array->GetAt(0);
                         AddReal(first, L"FNumber", 5.6);
                         AddString(first, L"Make", L"Lumaroo");
                         ASSERT_EQ(XP_OK, array->InsertAt(-1, XP_INI_DICT, 0));
                         ASSERT_EQ(XP_OK, array->InsertAt(-1, XP_INI_ARRAY, 0));
                     },
                     [](XpPlistWriter& w) {
                         w.BeginArray();
                         w.BeginDict();
                         // Keys are streamed in the order the tree got them; swapping them would
                         // change the bytes and break the comparison.
                         w.Key(L"FNumber");
                         w.Real(5.6);
                         w.Key(L"Make");
                         w.String(L"Lumaroo");
                         w.EndDict();
                         w.BeginDict();
                         w.EndDict();
                         w.BeginArray();
                         w.EndArray();
                         w.EndArray();
                     }});
    return cases;
}

// Wraps one value in a document whose root dictionary holds it under "Value". The callback must
// write exactly one complete value, closing each container it opens, or the EndDict below would
// not match.
std::string Streamed(const std::function<void(XpPlistWriter&)>& value)
{
    XpPlistWriter writer;
    writer.BeginDocument();
    writer.BeginDict();
    writer.Key(L"Value");
    value(writer);
    writer.EndDict();
    EXPECT_EQ(XP_OK, writer.EndDocument());
    return writer.Text();
}

TEST(PlistWriter, WritesTheBytesOfTheTreeWriter)
{
    for (const ValueCase& c : Cases()) {
        XpIniDict dict;
        c.tree(dict);
        const std::string tree = TreeText(dict);
        // The case name is printed on a mismatch, and EXPECT lets the remaining cases run.
        EXPECT_EQ(Streamed(c.stream), tree) << c.name;
        // A tree handed over whole is written the same way.
        XpPlistWriter whole;
        whole.BeginDocument();
        whole.Dict(dict);
        EXPECT_EQ(XP_OK, whole.EndDocument());
        EXPECT_EQ(whole.Text(), tree) << c.name;
    }
    // The writer's texts read back as they were given.
    XpIniDict read;
    // Markup characters must survive the round trip, while the control character \x01 comes back
    // as U+FFFD.
    ASSERT_EQ(XP_OK, read.LoadFromString(XpString(XpUtf8ToWide(
                                                      Streamed([](XpPlistWriter& w) { w.String(L"a&b\x01<c>"); })))
                                             .GetString()));
    XpString text;
    ASSERT_EQ(XP_OK, read.GetElement(XpString(L"Value"))->GetString(&text));
    EXPECT_EQ(text, XpString(L"a&b\xfffd<c>"));
}

TEST(PlistWriter, ALargeDocumentGoesToTheSinkInPiecesThatMakeTheTreesBytes)
{
    XpIniDict dict;
    XpIniElement* array = Added(&dict, L"ImportedFiles", XP_INI_ARRAY);
    std::vector<std::string> pieces;
    XpPlistWriter writer([&pieces](std::string_view bytes) {
        // Copies the bytes, so a piece does not depend on the view after the call returns.
        pieces.emplace_back(bytes);
        return true;
    });
    writer.BeginDocument();
    writer.BeginDict();
    writer.Key(L"ImportedFiles");
    writer.BeginArray();
    // The tree and the stream grow side by side, with 5000 records to make the output outgrow a
    // single piece.
    for (int i = 0; i < 5000; ++i) {
        const std::wstring path = L"DCIM\\100ABCDE\\ABCD" + std::to_wstring(i) + L".JPG";
        ASSERT_EQ(XP_OK, array->InsertAt(-1, XP_INI_DICT, 0));
        XpIniElement* record = array->GetAt(i);
        AddString(record, L"Path", path.c_str());
        Added(record, L"Size", XP_INI_INT, i);
        writer.BeginDict();
        writer.Key(L"Path");
        writer.String(path);
        writer.Key(L"Size");
        writer.Integer(i);
        writer.EndDict();
    }
    writer.EndArray();
    writer.EndDict();
    ASSERT_EQ(XP_OK, writer.EndDocument());
    // At least three pieces must arrive, which shows the text was not held back for one final
    // delivery.
    EXPECT_GT(pieces.size(), 2u);
    std::string joined;
    for (const std::string& piece : pieces)
        joined += piece;
    // Only the joined text is compared, so where the pieces are cut does not matter.
    EXPECT_EQ(joined, TreeText(dict));
}

TEST(PlistWriter, ASinkThatRefusesOrAnUnbalancedDocumentFailsTheWriting)
{
    int calls = 0;
    XpPlistWriter refused([&calls](std::string_view) {
        ++calls;
        return false;
    });
    refused.BeginDocument();
    refused.BeginDict();
    // The values alone come to 560,000 characters (10000 times 56), so the sink is called well
    // before the end.
    for (int i = 0; i < 10000; ++i) {
        refused.Key(L"Key" + std::to_wstring(i));
        refused.String(L"a value long enough to fill a piece of the document soon");
    }
    refused.EndDict();
    // The calls in between are not checked; the refusal has to be remembered and reported here.
    EXPECT_EQ(XP_E_XML_IO, refused.EndDocument());
    // After the first refusal the sink must not be called again, neither by later writes nor by
    // EndDocument.
    EXPECT_EQ(1, calls);

    XpPlistWriter unbalanced;
    unbalanced.BeginDocument();
    unbalanced.BeginDict();
    unbalanced.BeginArray();
    // Closes a dictionary while the array is the innermost open container. Only failure is
    // required here, not a particular error code.
    unbalanced.EndDict();
    EXPECT_NE(XP_OK, unbalanced.EndDocument());

    XpPlistWriter unclosed;
    unclosed.BeginDocument();
    unclosed.BeginDict();
    // The root dictionary is still open, so ending the document must fail even though no call was
    // mismatched.
    EXPECT_NE(XP_OK, unclosed.EndDocument());
}

} // namespace
