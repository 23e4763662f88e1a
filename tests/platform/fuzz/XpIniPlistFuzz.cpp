// Feeds arbitrary bytes to the property-list reader, as a file and as a
// text: it must never crash, hang or read outside its input, it must read
// what a walk of the whole parsed document reads, and whatever it read must
// save to a file that reads back to the same tree.  An array streamed as
// records must give what its elements streamed as trees give, and a load
// that bounds its texts makes none longer than its bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/ini/XpIniElement.h"
#include "platform/text/XpUtf.h"

#include "XpIniPlistReference.h"
#include "../support/XpIniStreamedRecords.h"

namespace {

// The tree without its reals: a real that is not finite or needs more than
// fifteen decimals changes on its first save, by design of the number form.
std::string Shape(XpIniElement& element)
{
    std::string shape = std::to_string(element.GetType());
    XpString text;
    if (XpSucceeded(element.GetString(&text)))
        shape += XpWideToUtf8(text.View());
    int64_t number = 0;
    if (XpSucceeded(element.GetInt64(&number)))
        shape += std::to_string(number);
    bool flag = false;
    if (XpSucceeded(element.GetBool(&flag)))
        shape += flag ? "t" : "f";
    XpDateTime date;
    if (XpSucceeded(element.GetDate(&date)))
        shape += date.IsValid() ? std::to_string(date.GetValue()) : "-";
    if (element.GetType() == XP_INI_MEMCHUNK) {
        const auto& chunk = static_cast<XpIniMemChunk&>(element);
        shape.append(reinterpret_cast<const char*>(chunk.GetBytes()), chunk.GetBytes() ? chunk.GetByteCount() : 0);
    }
    if (element.GetType() == XP_INI_DICT) {
        for (const auto& [key, value] : static_cast<XpIniDict&>(element))
            shape += "(" + XpWideToUtf8(key.View()) + ":" + Shape(*value) + ")";
    }
    for (int i = 0; i < element.GetCount() && element.GetType() == XP_INI_ARRAY; ++i)
        shape += "[" + Shape(*element.GetAt(i)) + "]";
    return shape;
}

bool HasEmptyKey(XpIniElement& element)
{
    if (element.GetType() == XP_INI_ARRAY) {
        for (int i = 0; i < element.GetCount(); ++i) {
            if (HasEmptyKey(*element.GetAt(i)))
                return true;
        }
    }
    if (element.GetType() == XP_INI_DICT) {
        for (const auto& [key, value] : static_cast<XpIniDict&>(element)) {
            if (key.IsEmpty() || HasEmptyKey(*value))
                return true;
        }
    }
    return false;
}

// What was read saves and reads back; a pair under an empty key (made by a
// key path ending in "/") cannot be read back by any reader.
void CheckRoundTrip(XpIniDict& dict)
{
    XpString first;
    if (XpFailed(dict.SaveToString(&first)))
        __builtin_trap();
    XpIniDict again;
    const XpResult result = again.LoadFromString(first.GetString());
    if (HasEmptyKey(dict))
        return;
    if (XpFailed(result))
        __builtin_trap();
    if (Shape(again) != Shape(dict))
        __builtin_trap();
}

void CompareWithReference(XpIniDict& dict, XpResult result, std::string_view bytes, bool asText)
{
    XpIniDict reference;
    const XpResult expected = ReferenceLoad(bytes, asText, &reference);
    if (result != expected || Shape(dict) != Shape(reference))
        __builtin_trap();
}

void CompareStreamedReadings(const wchar_t* path)
{
    for (const wchar_t* streamed : {L"a", L"h", L"list", L"ImportedFiles"}) {
        const streamed_records::Read trees = streamed_records::LoadStreamed(path, streamed, false);
        const streamed_records::Read records = streamed_records::LoadStreamed(path, streamed, true);
        if (trees.result != records.result || trees.records != records.records || trees.tree != records.tree)
            __builtin_trap();
    }
}

// The longest key or string of the tree, in characters.
size_t LongestText(XpIniElement& element)
{
    size_t longest = 0;
    XpString text;
    if (element.GetType() == XP_INI_STRING && XpSucceeded(element.GetString(&text)))
        longest = size_t(text.GetLength());
    if (element.GetType() == XP_INI_DICT) {
        for (const auto& [key, value] : static_cast<XpIniDict&>(element))
            longest = std::max({longest, size_t(key.GetLength()), LongestText(*value)});
    }
    for (int i = 0; i < element.GetCount() && element.GetType() == XP_INI_ARRAY; ++i)
        longest = std::max(longest, LongestText(*element.GetAt(i)));
    return longest;
}

struct BoundedRead
{
    XpResult result = XP_OK;
    size_t records = 0;
    bool tooLongText = false;
};

// Records of `streamed` read as the history reads them, with texts bounded
// or not.  Each character of a text comes from one byte or more.
BoundedRead LoadBounded(const wchar_t* path, const wchar_t* streamed, size_t bound)
{
    BoundedRead read;
    XpIniLoadOptions options;
    options.keepBeforeError = true;
    options.streamedArray = streamed;
    options.recordKeys = streamed_records::WantedKeys();
    options.maxTextBytes = bound;
    options.onRecord = [&read, bound](const XpIniRecordValue* values) {
        ++read.records;
        for (size_t i = 0; i < streamed_records::WantedKeys().size(); ++i) {
            const XpIniRecordValue& value = values[i];
            read.tooLongText |= value.text.size() > bound || (value.tooLong && !value.text.empty());
        }
    };
    XpIniDict dict;
    read.result = dict.LoadWithOptions(path, options);
    read.tooLongText |= LongestText(dict) > bound;
    return read;
}

// The bound leaves out texts, never records, and does not change the answer.
// It is above the streamed arrays' own keys, which it would leave out with
// their records.
void CompareBoundedReadings(const wchar_t* path)
{
    constexpr size_t kBound = 16;
    for (const wchar_t* streamed : {L"a", L"ImportedFiles"}) {
        const BoundedRead bounded = LoadBounded(path, streamed, kBound);
        const BoundedRead whole = LoadBounded(path, streamed, SIZE_MAX);
        if (bounded.tooLongText || bounded.result != whole.result || bounded.records != whole.records)
            __builtin_trap();
    }
}

void LoadAsFile(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("plist", MFD_CLOEXEC);
    if (fd < 0)
        return;
    if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
        const std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd);
        XpIniDict dict;
        const XpResult result = dict.Load(path.c_str());
        CompareWithReference(dict, result, std::string_view(reinterpret_cast<const char*>(data), size), false);
        CheckRoundTrip(dict);
        CompareStreamedReadings(path.c_str());
        CompareBoundedReadings(path.c_str());
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    LoadAsFile(data, size);
    XpIniDict dict;
    const std::wstring text = XpUtf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const XpResult result = dict.LoadFromString(text.c_str());
    // The text reaches the parser as its UTF-8 form, up to its first zero.
    const std::string bytes = XpWideToUtf8(text.c_str());
    CompareWithReference(dict, result, bytes, true);
    CheckRoundTrip(dict);
    return 0;
}
