#pragma once
// Values taken from EXIF tags for display and for the content list: exposure
// time with the APEX shutter-speed table (EXIF 2.2 annex C), F-number and
// EXIF date texts.  The member operations of XpTiffTagManager that read them
// are declared with the manager.

#include "platform/text/XpString.h"
#include "platform/time/XpDateTime.h"

#include <cstdint>

// APEX shutter-speed rows -5 to 12 (30 s to 1/4000 s).
bool GetApexShutterSpeed(int index, uint32_t& numerator, uint32_t& denominator);
XpStringT<wchar_t> GetApexShutterText(int index);

// "1/250", "2.0", "1/1.6"; empty when either part is 0.
XpStringT<wchar_t> ExposureTimeText(int64_t numerator, int64_t denominator);

// The F-number of an APEX aperture value: sqrt(2) raised to the value.
double ApertureValueToFNumber(double value);

// "YYYY:MM:DD HH:MM:SS"; empty for an invalid date.
XpStringT<char> FormatExifDateTime(const XpDateTime& date);
XpStringT<char> FormatExifDateTimeNow();
