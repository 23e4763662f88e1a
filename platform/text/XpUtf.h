#pragma once
// Text encodings at the edges of the system.  The byte form of every text is
// UTF-8; bytes that are not valid UTF-8 become U+DC80..U+DCFF (0xDC00 + byte)
// and turn back into the same byte, so every file name and byte string
// survives a trip through the wide form.  UTF-16 is spoken only where a
// format says so.

#include <cstddef>
#include <string>
#include <string_view>

// Appends the wide form of `bytes` to `out`.
void XpAppendUtf8AsWide(std::wstring& out, std::string_view bytes);
// Appends the byte form of `text` to `out`.  U+DC80..U+DCFF give their byte
// back; other lone surrogates and values beyond U+10FFFF give U+FFFD.
void XpAppendWideAsUtf8(std::string& out, std::wstring_view text);

std::wstring XpUtf8ToWide(std::string_view bytes);
std::string XpWideToUtf8(std::wstring_view text);

// UTF-16 code units of `text`; characters beyond the BMP become surrogate
// pairs, U+DC80..U+DCFF stay single units, values beyond U+10FFFF U+FFFD.
std::u16string XpWideToUtf16(std::wstring_view text);
// Pairs combine; a lone surrogate stays itself.
std::wstring XpUtf16ToWide(std::u16string_view units);
