#pragma once
// The one date type of the system: an OLE Automation date (days since
// 1899-12-30 with the time of day as the fraction) with a validity flag, and
// the matching span of days.  Dates are local wall-clock time.

#include "platform/text/XpString.h"

#include <cstdint>

// Seconds since 1970-01-01 00:00:00 UTC.
using XpTime64 = int64_t;

// A Windows file time: 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
struct XpWindowsFileTime
{
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;

    uint64_t GetTicks() const { return (uint64_t{dwHighDateTime} << 32) | dwLowDateTime; }
    static XpWindowsFileTime FromTicks(uint64_t ticks)
    {
        return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
    }
};

bool IsLeapYear(int year);
// The month must lie in 1-12.
int GetDaysInMonth(int year, int month);
int GetDayOfYearFor(int year, int month, int day);
// Names in the user's locale; empty outside 0 (Sunday) to 6 and 1 to 12.
XpString GetWeekdayName(int dayOfWeek, bool abbreviated);
XpString GetMonthName(int month, bool abbreviated);

class XpDateTimeSpan;

class XpDateTime
{
public:
    static constexpr double kMinValue = -657434.0;         // 0100-01-01 00:00:00
    static constexpr double kMaxValue = 2958465.999988426; // 9999-12-31 23:59:59

    XpDateTime() = default;
    XpDateTime(const XpDateTime&) = default;
    XpDateTime& operator=(const XpDateTime&) = default;
    XpDateTime(double value);
    XpDateTime& operator=(double value);
    XpDateTime(int year, int month, int day, int hour, int minute, int second);
    // Local time of the given moment.
    explicit XpDateTime(const XpTime64* time);
    virtual ~XpDateTime() = default;

    static bool PartsToValue(int year, int month, int day, int hour, int minute, int second,
                             double* value);
    static bool ValueToParts(double value, int* year, int* month, int* day, int* hour, int* minute,
                             int* second, int* dayOfWeek);
    static XpDateTime GetCurrentTime();

    bool SetDateTime(int year, int month, int day, int hour, int minute, int second);
    // Leaves the date unchanged when the moment has no local time.
    void SetTime64(const XpTime64* time);

    bool IsValid() const { return m_status == kValid; }
    double GetValue() const { return m_value; }

    // Each answers -1 for an invalid date.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;
    int GetDayOfYear() const;
    bool GetParts(int* year, int* month, int* day, int* hour, int* minute, int* second,
                  int* dayOfWeek) const;

    // `format` holds up to six int conversions: year, month, day, hour,
    // minute, second; three to six of them must match.
    bool Parse(const XpString& text, const XpString& format);

    // The local parts back to a moment; -1 when they name none.
    XpTime64 GetTime64() const;
    // The local parts as a UTC file time; returns `out`.
    XpWindowsFileTime* GetFileTime(XpWindowsFileTime* out) const;
    // Takes the parts as UTC and makes them local time.
    bool UtcToLocal();

    // 0 short date, 1 long date, 2 year and month.
    XpString FormatDate(int kind) const;
    // 0 hours only, 1 without seconds, any other the full time.
    XpString FormatTime(int kind, bool force24Hour) const;
    XpString Format(int dateKind, int timeKind, bool force24Hour) const;

    // Comparisons order the instants; the status is not consulted.
    bool operator==(const XpDateTime& other) const;
    bool operator!=(const XpDateTime& other) const { return !(*this == other); }
    bool operator<(const XpDateTime& other) const;
    bool operator>(const XpDateTime& other) const { return other < *this; }
    bool operator<=(const XpDateTime& other) const { return !(other < *this); }
    bool operator>=(const XpDateTime& other) const { return !(*this < other); }

    bool DiffSeconds(const XpDateTime& other, int64_t* seconds) const;

    XpDateTime operator+(const XpDateTimeSpan& span) const;
    XpDateTime operator-(const XpDateTimeSpan& span) const;
    // In place; the status stays as it was.
    XpDateTime& operator+=(const XpDateTimeSpan& span);
    XpDateTime& operator-=(const XpDateTimeSpan& span);
    bool AddTime(int hours, int minutes, int seconds);
    bool SubtractTime(int hours, int minutes, int seconds);
    XpDateTimeSpan operator-(const XpDateTime& other) const;

private:
    enum : uint8_t { kInvalid = 0,
                     kValid = 1 };

    void SetValueCheckRange(double value);
    bool AddSeconds(int64_t seconds);

    double m_value = 0.0;
    uint8_t m_status = kInvalid;
};

class XpDateTimeSpan
{
public:
    static constexpr double kMaxValue = 3615899.999988426;

    XpDateTimeSpan() = default;
    XpDateTimeSpan(const XpDateTimeSpan&) = default;
    XpDateTimeSpan& operator=(const XpDateTimeSpan&) = default;
    XpDateTimeSpan(double days);
    XpDateTimeSpan& operator=(double days);
    XpDateTimeSpan(int days, int hours, int minutes, int seconds);
    virtual ~XpDateTimeSpan() = default;

    void SetSpan(int days, int hours, int minutes, int seconds);
    // Marks the span invalid when outside the range; never marks it valid.
    void CheckRange();

    bool IsValid() const { return m_status == kValid; }
    double GetValue() const { return m_value; }
    int GetDays() const;
    int GetTotalDays() const;
    int GetTotalHours() const;
    int64_t GetTotalMinutes() const;
    int64_t GetTotalSeconds() const;
    int GetHours() const;
    int64_t GetMinutes() const;
    int64_t GetSeconds() const;

    XpDateTimeSpan operator+(const XpDateTimeSpan& other) const;
    XpDateTimeSpan operator-(const XpDateTimeSpan& other) const;
    XpDateTimeSpan& operator+=(const XpDateTimeSpan& other);
    XpDateTimeSpan& operator-=(const XpDateTimeSpan& other);
    XpDateTimeSpan operator-() const;

    bool operator==(const XpDateTimeSpan& other) const;
    bool operator!=(const XpDateTimeSpan& other) const { return !(*this == other); }
    bool operator<(const XpDateTimeSpan& other) const;
    bool operator>(const XpDateTimeSpan& other) const;
    bool operator<=(const XpDateTimeSpan& other) const;
    bool operator>=(const XpDateTimeSpan& other) const;

private:
    enum : uint8_t { kInvalid = 0,
                     kValid = 1 };

    void SetValueCheckRange(double days);
    int64_t Total(double unitsPerDay) const;

    uint8_t m_status = kValid;
    double m_value = 0.0;
};
