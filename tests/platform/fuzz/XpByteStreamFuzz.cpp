// Character, line and typed reads over arbitrary bytes in a borrowing memory
// stream: every read stays inside the data, every character sequence that
// comes back encodes to bytes again, and the position never passes the end.

#include "platform/files/XpMemoryFile.h"
#include "platform/text/XpUtf.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadChars(const uint8_t* data, size_t size, int mode)
{
    XpMemoryFile stream(const_cast<uint8_t*>(data), size, false);
    // The base open only records the mode.
    XpIgnoreResult(stream.XpAbstractFile::Open(mode));
    std::wstring chars;
    wchar_t ch = 0;
    while (stream.ReadChar(&ch) == XP_OK) {
        chars += ch;
        Require(stream.Tell() <= static_cast<int64_t>(size));
    }
    // Without text mode every byte comes back: the characters encode to the input.
    if (!(mode & XP_FILE_TEXT))
        Require(XpWideToUtf8(chars) == std::string(reinterpret_cast<const char*>(data), size));
}

void ReadLines(const uint8_t* data, size_t size)
{
    XpMemoryFile stream(const_cast<uint8_t*>(data), size, false);
    // The base open only records the mode.
    XpIgnoreResult(stream.XpAbstractFile::Open(XP_FILE_READ | XP_FILE_TEXT));
    XpString line;
    for (int guard = 0; guard <= static_cast<int>(size) && stream.Tell() < static_cast<int64_t>(size); ++guard) {
        if (stream.ReadLine(line) != XP_OK)
            break;
    }
    wchar_t small[3];
    // Rewinding a memory stream cannot fail.
    XpIgnoreResult(stream.Seek(0, 0));
    while (stream.Tell() < static_cast<int64_t>(size)) {
        const XpResult r = stream.ReadLine(small, 3);
        if (r != XP_OK && r != XP_E_BUFFER_TOO_SMALL)
            break;
    }
}

void ReadValues(const uint8_t* data, size_t size)
{
    XpMemoryFile stream(const_cast<uint8_t*>(data), size, false);
    int order = size > 0 && (data[0] & 1) ? XP_BIG_ENDIAN : XP_LITTLE_ENDIAN;
    uint64_t u64;
    uint32_t u32;
    uint16_t u16;
    uint8_t u8;
    for (size_t i = 0; i < size; ++i) {
        XpResult r = XP_OK;
        switch (data[i] % 4) {
        case 0: r = stream.ReadValue(&u64, order); break;
        case 1: r = stream.ReadValue(&u32, XP_CURRENT_ORDER); break;
        case 2: r = stream.ReadValue(&u16, order); break;
        default: r = stream.ReadValue(&u8, order); break;
        }
        Require(stream.Tell() <= static_cast<int64_t>(size));
        if (r != XP_OK)
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadChars(data, size, XP_FILE_READ);
    ReadChars(data, size, XP_FILE_READ | XP_FILE_TEXT);
    ReadLines(data, size);
    ReadValues(data, size);
    return 0;
}
