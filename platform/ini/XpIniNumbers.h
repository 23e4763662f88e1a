#pragma once
// Number texts of the key/value tree and its property-list files.  The
// readers are lenient the way the suite's other programs are: leading blanks
// and a sign are taken, then as many digits as there are; no digits read as 0.
// Reals are written and read independently of the locale, so a file written
// under a decimal comma is still read by every other program.

#include <cstdint>
#include <string>

// Decimal integer at the start of `text`; values beyond the type's range
// give its limit.
int XpIniParseInt(const wchar_t* text);
int64_t XpIniParseInt64(const wchar_t* text);
// The same over UTF-8 text.
int XpIniParseInt(const char* text);
int64_t XpIniParseInt64(const char* text);

// Decimal real at the start of `text`; "." and "," both separate the
// fraction.  No number gives 0.0.
double XpIniParseReal(const wchar_t* text);
double XpIniParseReal(const char* text);

// Fixed point with 15 decimals and "." as separator ("2.000000000000000").
std::string XpIniFormatReal(double value);
