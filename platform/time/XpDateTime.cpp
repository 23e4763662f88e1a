/*
 * Converts between calendar parts, OLE day numbers, Unix and Windows times and localized text, and
 * does arithmetic on dates and spans. Setting a date goes from parts to a day number through
 * PartsToValue; reading goes back through GetParts, which the field getters, the formatters and
 * the time conversions share. Comparison and arithmetic first map the stored value to a continuous
 * day count, because stored values before day 0 do not run in time order. Values are doubles, so
 * they are rounded to whole seconds when split into parts. Dates and spans carry a status beside
 * the value, and an invalid one may still hold a number.
 */
#include "platform/time/XpDateTime.h"

#include "platform/time/XpUserLocale.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <langinfo.h>
#include <limits>
#include <string>

namespace {

constexpr double kOneSecond = 1.0 / 86400;
constexpr double kHalfSecond = 1.0 / 172800;
// Index m - 1 holds the days before month m of a common year. The thirteenth entry lets December's
// length come out as a difference too: 365 - 334 = 31.
constexpr int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Days from 1899-12-30 (day 0) to 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;
// Seconds from 1601-01-01 to 1970-01-01, and file-time ticks per second.
constexpr int64_t kFileTimeEpochSeconds = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

// Dates before 1899-12-30 keep the time of day as a positive fraction, so
// their values do not order like the instants; this count does.
double ToContinuous(double v)
{
    // For example -1.25 is 06:00 on 1899-12-29: the whole part is -1, the fraction counts forward,
    // and the result is -0.75.
    if (v >= 0)
        return v;
    const double whole = std::ceil(v);
    return whole - (v - whole);
}

double FromContinuous(double c)
{
    if (c >= 0)
        return c;
    // Undoes ToContinuous: -0.75 has floor -1, lies 0.25 after it, and becomes -1.25.
    const double whole = std::floor(c);
    return whole + (whole - c);
}

// The range is checked on the instant, so that every time of 0100-01-01
// (values down to -657434.99999) is as valid as the parts that built it.
bool DateInRange(double v)
{
    const double c = ToContinuous(v);
    return c >= XpDateTime::kMinValue && c <= XpDateTime::kMaxValue;
}

// The limit is the widest gap between two valid dates: 2958465.999988426 + 657434 =
// 3615899.999988426. NaN fails both comparisons and so counts as out of range.
bool SpanInRange(double v)
{
    return v >= -XpDateTimeSpan::kMaxValue && v <= XpDateTimeSpan::kMaxValue;
}

// Whole days (toward zero) and the time of day in whole seconds, rounded.
// A time that rounds to 24:00:00 is midnight of the next day.
void SplitValue(double value, int64_t* days, int64_t* seconds)
{
    const double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);
    int64_t n = static_cast<int64_t>(whole);
    int64_t s = static_cast<int64_t>(std::floor(fraction * 86400 + 0.5));
    // The next day is n + 1 on both sides of day 0, because the fraction runs forward in either
    // case: 1.999999 becomes day 2, and -1.999999 becomes day 0, both at second 0.
    if (s >= 86400) {
        s = 0;
        ++n;
    }
    *days = n;
    *seconds = s;
}

// Proleptic Gregorian date of a day counted from 1970-01-01.
void CivilFromDays(int64_t z, int* year, int* month, int* day)
{
    // Shifts the count to start at 0000-03-01. With years beginning in March the leap day comes
    // last, so month lengths follow one formula. Day 0 becomes 719468, which is era 4, year 369 of
    // the era, day 306 of that year, and so 1970-01-01.
    z += 719468;
    // Division truncates toward zero, so a negative count is lowered first to land in the era that
    // contains it; `doe` then stays within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are numbered from March as 0; January and February are 10 and 11 and belong to the
    // next calendar year, which the year sum below adds back.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<int>(m);
    *day = static_cast<int>(d);
}

struct tm TmFromParts(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

XpString FromLocaleBytes(const char* text)
{
    // Locales of this system are UTF-8 (or plain ASCII for C).
    return XpStringA(text).ToWide();
}

XpString FormatTm(const std::string& format, const struct tm& t)
{
    if (format.empty())
        return XpString();
    char buffer[1024];
    const size_t n = strftime_l(buffer, sizeof buffer, format.c_str(), &t, XpUserLocale());
    // Zero means either that the text is empty or that it did not fit; in the latter case the
    // buffer's content is unspecified and must not be read.
    if (n == 0)
        return XpString();
    return FromLocaleBytes(buffer);
}

bool IsCLocale(locale_t loc)
{
    const char* name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), loc);
    if (!name)
        return true;
    // The prefix with its dot catches variants such as "C.UTF-8" without matching other locales
    // whose names begin with the same letter.
    return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains `from` cannot
    // loop forever. `from` must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The locale's own short date with the composite conversions spelled out.
std::string NativeShortDateFormat(locale_t loc)
{
    std::string format = nl_langinfo_l(D_FMT, loc);
    ReplaceAll(format, "%D", "%m/%d/%y");
    ReplaceAll(format, "%F", "%Y-%m-%d");
    return format;
}

enum class FieldOrder { MonthDayYear,
                        DayMonthYear,
                        YearMonthDay };

FieldOrder DateFieldOrder(const std::string& shortDate)
{
    // Starts at the first conversion so that a letter y in leading literal text is not taken for
    // the year. In "%d.%m.%Y" the year is found at 7, the month at 3 and the day at 0, giving
    // day-month-year.
    const size_t year = shortDate.find_first_of("yY", shortDate.find('%'));
    size_t day = shortDate.find("%d");
    if (day == std::string::npos)
        day = shortDate.find("%e");
    const size_t month = shortDate.find("%m");
    if (year != std::string::npos && (month == std::string::npos || year < month))
        return FieldOrder::YearMonthDay;
    if (day != std::string::npos && month != std::string::npos && day < month)
        return FieldOrder::DayMonthYear;
    return FieldOrder::MonthDayYear;
}

// glibc has no long or year-month date; these follow the short date's order.
std::string DateFormat(int kind)
{
    const locale_t loc = XpUserLocale();
    const std::string nativeShortDate = NativeShortDateFormat(loc);
    const FieldOrder order = DateFieldOrder(nativeShortDate);
    // The long and year-month forms take just the field order from the locale; their punctuation
    // is fixed here. A kind other than 1 or 2 gets the short date.
    switch (kind) {
    case 1:
        if (order == FieldOrder::YearMonthDay)
            return "%Y %B %-d, %A";
        return order == FieldOrder::DayMonthYear ? "%A, %-d %B %Y" : "%A, %B %-d, %Y";
    case 2:
        return order == FieldOrder::YearMonthDay ? "%Y %B" : "%B %Y";
    default:
        // The C locale's "%m/%d/%y" would give dated folders a two-digit
        // year that does not sort.
        return IsCLocale(loc) ? "%Y/%m/%d" : nativeShortDate;
    }
}

// Removes a conversion and the separator text right before it.
void RemoveField(std::string& format, const char* conversion)
{
    const size_t at = format.find(conversion);
    if (at == std::string::npos)
        return;
    size_t from = at;
    // Walks back until the text before `from` ends in a two-character conversion. For "%S" in
    // "%H:%M:%S" it moves from 6 to 5, so ":%S" is erased and "%H:%M" remains.
    while (from > 0 && format[from - 1] != '%' && !(from >= 2 && format[from - 2] == '%'))
        --from;
    format.erase(from, at + std::strlen(conversion) - from);
}

std::string TimeFormat(int kind, bool force24Hour)
{
    const locale_t loc = XpUserLocale();
    std::string format = nl_langinfo_l(T_FMT, loc);
    std::string ampm = nl_langinfo_l(T_FMT_AMPM, loc);
    if (ampm.empty())
        ampm = "%I:%M:%S %p";
    // The composite conversions must be spelled out first, since the steps below look for the
    // single fields. "%r" with "%I:%M:%S %p" turns into "%H:%M:%S" when 24 hours are forced;
    // otherwise kind 0 leaves "%I %p".
    ReplaceAll(format, "%T", "%H:%M:%S");
    ReplaceAll(format, "%r", ampm);
    ReplaceAll(format, "%R", "%H:%M");
    if (force24Hour) {
        ReplaceAll(format, "%I", "%H");
        ReplaceAll(format, "%l", "%H");
        RemoveField(format, "%p");
        RemoveField(format, "%P");
        // A marker in front ("%p %I:%M") leaves its blank behind.
        while (!format.empty() && format.front() == ' ')
            format.erase(0, 1);
    }
    if (kind == 0 || kind == 1)
        RemoveField(format, "%S");
    if (kind == 0)
        RemoveField(format, "%M");
    return format;
}

// The local parts of a date back to a moment.  The daylight-saving flag comes
// from the date itself, so a summer date read in winter (or the other way
// round) names the same instant.
bool LocalSeconds(const XpDateTime& date, XpTime64* seconds)
{
    int y, mo, d, h, mi, s, w;
    if (!date.GetParts(&y, &mo, &d, &h, &mi, &s, &w))
        return false;
    struct tm t = TmFromParts(y, mo, d, h, mi, s);
    // A negative flag makes mktime work out daylight saving for this date itself.
    t.tm_isdst = -1;
    t.tm_wday = -1;
    const time_t result = mktime(&t);
    // -1 is also a real moment; an unchanged weekday tells the failure.
    if (t.tm_wday == -1)
        return false;
    *seconds = static_cast<XpTime64>(result);
    return true;
}

} // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Takes the difference of neighbouring table entries and adds the leap day: February 2024 is 59 -
// 31 + 1 = 29. A month outside 1 to 12 gives 0, which makes PartsToValue's day check fail as well.
int GetDaysInMonth(int year, int month)
{
    if (month < 1 || month > 12)
        return 0;
    const int days = kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1];
    return month == 2 && IsLeapYear(year) ? days + 1 : days;
}

// Counts from 1, so 2024-03-01 is 59 + 1 + 1 = 61. The day itself is not checked.
int GetDayOfYearFor(int year, int month, int day)
{
    if (month < 1 || month > 12)
        return 0;
    const int leapDay = month > 2 && IsLeapYear(year) ? 1 : 0;
    return kDaysBeforeMonth[month - 1] + day + leapDay;
}

XpString GetWeekdayName(int dayOfWeek, bool abbreviated)
{
    if (dayOfWeek < 0 || dayOfWeek > 6)
        return XpString();
    // The weekday conversions read nothing but tm_wday, so the other fields may stay zero.
    struct tm t = {};
    t.tm_wday = dayOfWeek;
    return FormatTm(abbreviated ? "%a" : "%A", t);
}

XpString GetMonthName(int month, bool abbreviated)
{
    if (month < 1 || month > 12)
        return XpString();
    struct tm t = {};
    t.tm_mon = month - 1;
    return FormatTm(abbreviated ? "%b" : "%B", t);
}

// ---------------------------------------------------------------------------
// XpDateTime

XpDateTime::XpDateTime(double value)
{
    SetValueCheckRange(value);
}

XpDateTime& XpDateTime::operator=(double value)
{
    SetValueCheckRange(value);
    return *this;
}

XpDateTime::XpDateTime(int year, int month, int day, int hour, int minute, int second)
{
    SetDateTime(year, month, day, hour, minute, second);
}

// A null pointer, or a moment without local time, leaves the default state: value 0, marked
// invalid.
XpDateTime::XpDateTime(const XpTime64* time)
{
    SetTime64(time);
}

// The value is stored even when out of range, and just the status tells. NaN ends up invalid.
void XpDateTime::SetValueCheckRange(double value)
{
    m_value = value;
    m_status = DateInRange(value) ? kValid : kInvalid;
}

bool XpDateTime::PartsToValue(int year, int month, int day, int hour, int minute, int second,
                              double* value)
{
    if (year < 100 || year > 9999 || month < 1 || month > 12)
        return false;
    if (day < 1 || day > GetDaysInMonth(year, month))
        return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    // Days of the full years plus days within this one, shifted so that 1899-12-30 becomes 0:
    // 693595 + 334 + 30 - 693959.
    int64_t n = int64_t{year} * 365 + year / 4 - year / 100 + year / 400 +
                kDaysBeforeMonth[month - 1] + day - 693959;
    // The year / 4 term already counts this year's leap day, which January and February dates have
    // not reached yet.
    if (IsLeapYear(year) && month <= 2)
        --n;
    // The time is added away from zero so that its size is the time of day on both sides of day 0:
    // 1899-12-29 06:00 is -1 - 0.25 = -1.25.
    const double t = (hour * 3600 + minute * 60 + second) * kOneSecond;
    *value = n >= 0 ? static_cast<double>(n) + t : static_cast<double>(n) - t;
    return true;
}

// Rounds to the nearest second, and a rounding up to midnight moves the whole date forward. On
// false the outputs are left unwritten.
bool XpDateTime::ValueToParts(double value, int* year, int* month, int* day, int* hour, int* minute,
                              int* second, int* dayOfWeek)
{
    if (!DateInRange(value))
        return false;
    int64_t n = 0;
    int64_t s = 0;
    SplitValue(value, &n, &s);
    *second = static_cast<int>(s % 60);
    *minute = static_cast<int>(s / 60 % 60);
    *hour = static_cast<int>(s / 3600);
    *dayOfWeek = static_cast<int>((n + 693958) % 7);
    CivilFromDays(n - kUnixEpochDay, year, month, day);
    return true;
}

XpDateTime XpDateTime::GetCurrentTime()
{
    const XpTime64 now = ::time(nullptr);
    return XpDateTime(&now);
}

// Parts that name no date mark the object invalid but leave the earlier value in place, so callers
// must look at the result or the status and not at the value alone.
bool XpDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    double value = 0;
    const bool ok = PartsToValue(year, month, day, hour, minute, second, &value);
    if (ok)
        m_value = value;
    m_status = ok ? kValid : kInvalid;
    return ok;
}

void XpDateTime::SetTime64(const XpTime64* time)
{
    if (!time)
        return;
    const time_t t = static_cast<time_t>(*time);
    struct tm local = {};
    if (!localtime_r(&t, &local))
        return;
    SetDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
}

// This getter and those below decode the whole value on each call; a caller that needs several
// fields saves work with one GetParts.
int XpDateTime::GetYear() const
{
    int y, mo, d, h, mi, s, w;
    return GetParts(&y, &mo, &d, &h, &mi, &s, &w) ? y : -1;
}

int XpDateTime::GetMonth() const
{
    int y, mo, d, h, mi, s, w;
    return GetParts(&y, &mo, &d, &h, &mi, &s, &w) ? mo : -1;
}

int XpDateTime::GetDay() const
{
    int y, mo, d, h, mi, s, w;
    return GetParts(&y, &mo, &d, &h, &mi, &s, &w) ? d : -1;
}

int XpDateTime::GetHour() const
{
    int y, mo, d, h, mi, s, w;
    return GetParts(&y, &mo, &d, &h, &mi, &s, &w) ? h : -1;
}

int XpDateTime::GetMinute() const
{
    int y, mo, d, h, mi, s, w;
    return GetParts(&y, &mo, &d, &h, &mi, &s, &w) ? mi : -1;
}

int XpDateTime::GetSecond() const
{
    int y, mo, d, h, mi, s, w;
    return GetParts(&y, &mo, &d, &h, &mi, &s, &w) ? s : -1;
}

int XpDateTime::GetDayOfWeek() const
{
    int y, mo, d, h, mi, s, w;
    return GetParts(&y, &mo, &d, &h, &mi, &s, &w) ? w : -1;
}

int XpDateTime::GetDayOfYear() const
{
    int y, mo, d, h, mi, s, w;
    return GetParts(&y, &mo, &d, &h, &mi, &s, &w) ? GetDayOfYearFor(y, mo, d) : -1;
}

bool XpDateTime::GetParts(int* year, int* month, int* day, int* hour, int* minute, int* second,
                          int* dayOfWeek) const
{
    if (!IsValid())
        return false;
    return ValueToParts(m_value, year, month, day, hour, minute, second, dayOfWeek);
}

// Fields the format does not cover become 0: "2024-03-01 07:30" read with "%d-%d-%d %d:%d" matches
// five and gets second 0. Too few matches leave the date and its status untouched, whereas matched
// parts that name no date mark it invalid.
bool XpDateTime::Parse(const XpString& text, const XpString& format)
{
    int p[6] = {0, 0, 0, 0, 0, 0};
    const int count = std::swscanf(text.GetString(), format.GetString(), &p[0], &p[1], &p[2], &p[3],
                                   &p[4], &p[5]);
    if (count < 3 || count > 6)
        return false;
    for (int i = count; i < 6; ++i)
        p[i] = 0;
    return SetDateTime(p[0], p[1], p[2], p[3], p[4], p[5]);
}

// -1 is also the real moment one second before 1970 in UTC, so a caller that must tell the two
// apart needs more than this result.
XpTime64 XpDateTime::GetTime64() const
{
    XpTime64 seconds = -1;
    return LocalSeconds(*this, &seconds) ? seconds : -1;
}

XpWindowsFileTime* XpDateTime::GetFileTime(XpWindowsFileTime* out) const
{
    if (!out)
        return out;
    *out = XpWindowsFileTime();
    XpTime64 seconds = 0;
    // Moments before 1601 would turn negative and wrap in the unsigned cast below; they leave the
    // zeroed file time in `out`.
    if (!LocalSeconds(*this, &seconds) || seconds < -kFileTimeEpochSeconds)
        return out;
    *out = XpWindowsFileTime::FromTicks(static_cast<uint64_t>(seconds + kFileTimeEpochSeconds) *
                                        kTicksPerSecond);
    return out;
}

bool XpDateTime::UtcToLocal()
{
    int y, mo, d, h, mi, s, w;
    if (!GetParts(&y, &mo, &d, &h, &mi, &s, &w))
        return false;
    struct tm utc = TmFromParts(y, mo, d, h, mi, s);
    // timegm reads the parts without a time zone, where mktime would take them as local time.
    const time_t moment = timegm(&utc);
    struct tm local = {};
    if (!localtime_r(&moment, &local))
        return false;
    return SetDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec);
}

XpString XpDateTime::FormatDate(int kind) const
{
    int y, mo, d, h, mi, s, w;
    if (!GetParts(&y, &mo, &d, &h, &mi, &s, &w))
        return XpString();
    struct tm t = TmFromParts(y, mo, d, h, mi, s);
    // strftime does not derive the weekday or the day of the year from the date, so both are
    // filled in here; tm_yday counts from 0.
    t.tm_wday = w;
    t.tm_yday = GetDayOfYearFor(y, mo, d) - 1;
    return FormatTm(DateFormat(kind), t);
}

XpString XpDateTime::FormatTime(int kind, bool force24Hour) const
{
    int y, mo, d, h, mi, s, w;
    if (!GetParts(&y, &mo, &d, &h, &mi, &s, &w))
        return XpString();
    const struct tm t = TmFromParts(y, mo, d, h, mi, s);
    return FormatTm(TimeFormat(kind, force24Hour), t);
}

XpString XpDateTime::Format(int dateKind, int timeKind, bool force24Hour) const
{
    // An invalid date comes out as a single blank, since both halves are empty.
    return FormatDate(dateKind) + L" " + FormatTime(timeKind, force24Hour);
}

// On the continuous scale -0.25 and 0.25 are equal, both being 06:00 on day 0. The doubles are
// compared exactly; DiffSeconds is the one that works in rounded seconds.
bool XpDateTime::operator==(const XpDateTime& other) const
{
    return ToContinuous(m_value) == ToContinuous(other.m_value);
}

// Raw values would order 1899-12-29 wrongly: 18:00 is -1.75 and 06:00 is -1.25, but as -0.25 and
// -0.75 they compare in time order.
bool XpDateTime::operator<(const XpDateTime& other) const
{
    return ToContinuous(m_value) < ToContinuous(other.m_value);
}

bool XpDateTime::DiffSeconds(const XpDateTime& other, int64_t* seconds) const
{
    *seconds = 0;
    // `+=` may leave a date marked valid outside the range; such a value
    // has no parts to subtract.
    if (!IsValid() || !other.IsValid() || !DateInRange(m_value) || !DateInRange(other.m_value))
        return false;
    int64_t n1, s1, n2, s2;
    // Both sides are rounded to seconds before subtracting, so floating-point noise does not reach
    // the result. Day 0 at midnight less -1.25 is 1 * 86400 + (0 - 21600) = 64800, or 18 hours.
    SplitValue(m_value, &n1, &s1);
    SplitValue(other.m_value, &n2, &s2);
    *seconds = (n1 - n2) * 86400 + (s1 - s2);
    return true;
}

// Adds on the continuous scale: -1.25 plus half a day is -0.75 + 0.5 = -0.25, stored as -1.75,
// which is 18:00 of the same day. Plain addition would give -0.75, a time on the following day.
// The result is range-checked, unlike that of `+=`.
XpDateTime XpDateTime::operator+(const XpDateTimeSpan& span) const
{
    return XpDateTime(FromContinuous(ToContinuous(m_value) + span.GetValue()));
}

XpDateTime XpDateTime::operator-(const XpDateTimeSpan& span) const
{
    return XpDateTime(FromContinuous(ToContinuous(m_value) - span.GetValue()));
}

XpDateTime& XpDateTime::operator+=(const XpDateTimeSpan& span)
{
    m_value = FromContinuous(ToContinuous(m_value) + span.GetValue());
    return *this;
}

XpDateTime& XpDateTime::operator-=(const XpDateTimeSpan& span)
{
    m_value = FromContinuous(ToContinuous(m_value) - span.GetValue());
    return *this;
}

// Unlike `+=`, this sets the status anew from the resulting value.
bool XpDateTime::AddSeconds(int64_t seconds)
{
    SetValueCheckRange(
        FromContinuous(ToContinuous(m_value) + static_cast<double>(seconds) * kOneSecond));
    return IsValid();
}

bool XpDateTime::AddTime(int hours, int minutes, int seconds)
{
    // Widened before multiplying, because 600000 hours already exceed the range of int in seconds.
    return AddSeconds(int64_t{hours} * 3600 + int64_t{minutes} * 60 + seconds);
}

bool XpDateTime::SubtractTime(int hours, int minutes, int seconds)
{
    return AddSeconds(-(int64_t{hours} * 3600 + int64_t{minutes} * 60 + seconds));
}

XpDateTimeSpan XpDateTime::operator-(const XpDateTime& other) const
{
    return XpDateTimeSpan(ToContinuous(m_value) - ToContinuous(other.m_value));
}

// ---------------------------------------------------------------------------
// XpDateTimeSpan

XpDateTimeSpan::XpDateTimeSpan(double days)
{
    SetValueCheckRange(days);
}

XpDateTimeSpan& XpDateTimeSpan::operator=(double days)
{
    SetValueCheckRange(days);
    return *this;
}

XpDateTimeSpan::XpDateTimeSpan(int days, int hours, int minutes, int seconds)
{
    SetSpan(days, hours, minutes, seconds);
}

void XpDateTimeSpan::SetValueCheckRange(double days)
{
    m_value = days;
    m_status = SpanInRange(days) ? kValid : kInvalid;
}

// The fields may have either sign and need not be normalized: 1 day and 36 hours give 2.5, 1 day
// and -12 hours give 0.5.
void XpDateTimeSpan::SetSpan(int days, int hours, int minutes, int seconds)
{
    double value = seconds / 86400.0;
    value += minutes / 1440.0;
    value += hours / 24.0;
    value += days;
    SetValueCheckRange(value);
}

void XpDateTimeSpan::CheckRange()
{
    if (!SpanInRange(m_value))
        m_status = kInvalid;
}

// An invalid span may hold any value; its counts saturate.
template <typename T>
T SaturatingTrunc(double value)
{
    if (std::isnan(value))
        return 0;
    const double whole = std::trunc(value);
    if (whole <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // The largest int64_t rounds up to 2^63 as a double, so the comparison must include equality;
    // casting that value would be undefined.
    if (whole >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(whole);
}

// Truncates the raw value without the half second that Total adds: for 1.999999 this gives 1,
// while GetTotalDays gives 2.
int XpDateTimeSpan::GetDays() const
{
    return SaturatingTrunc<int>(m_value);
}

int64_t XpDateTimeSpan::Total(double unitsPerDay) const
{
    // Moves half a second away from zero, so a value a hair under a full unit still counts as that
    // unit. A span of 90 seconds becomes 90.5 and truncates to 90, and -90 likewise stays -90.
    const double rounded = m_value + (m_value < 0 ? -kHalfSecond : kHalfSecond);
    return SaturatingTrunc<int64_t>(rounded * unitsPerDay);
}

int XpDateTimeSpan::GetTotalDays() const
{
    return SaturatingTrunc<int>(static_cast<double>(Total(1)));
}

int XpDateTimeSpan::GetTotalHours() const
{
    return SaturatingTrunc<int>(static_cast<double>(Total(24)));
}

int64_t XpDateTimeSpan::GetTotalMinutes() const
{
    return Total(1440);
}

int64_t XpDateTimeSpan::GetTotalSeconds() const
{
    return Total(86400);
}

// The remainder keeps the span's sign, here and in the two methods below: -90 seconds reads as -1
// minute and -30 seconds.
int XpDateTimeSpan::GetHours() const
{
    return GetTotalHours() % 24;
}

int64_t XpDateTimeSpan::GetMinutes() const
{
    return GetTotalMinutes() % 60;
}

int64_t XpDateTimeSpan::GetSeconds() const
{
    return GetTotalSeconds() % 60;
}

// An invalid operand gives an invalid result with value 0, not the sum.
XpDateTimeSpan XpDateTimeSpan::operator+(const XpDateTimeSpan& other) const
{
    XpDateTimeSpan result;
    if (!IsValid() || !other.IsValid()) {
        result.m_status = kInvalid;
        return result;
    }
    result.SetValueCheckRange(m_value + other.m_value);
    return result;
}

XpDateTimeSpan XpDateTimeSpan::operator-(const XpDateTimeSpan& other) const
{
    XpDateTimeSpan result;
    if (!IsValid() || !other.IsValid()) {
        result.m_status = kInvalid;
        return result;
    }
    result.SetValueCheckRange(m_value - other.m_value);
    return result;
}

XpDateTimeSpan& XpDateTimeSpan::operator+=(const XpDateTimeSpan& other)
{
    *this = *this + other;
    CheckRange();
    return *this;
}

XpDateTimeSpan& XpDateTimeSpan::operator-=(const XpDateTimeSpan& other)
{
    *this = *this - other;
    CheckRange();
    return *this;
}

// The range is symmetric, so negating a valid span gives a valid one.
XpDateTimeSpan XpDateTimeSpan::operator-() const
{
    return XpDateTimeSpan(-m_value);
}

bool XpDateTimeSpan::operator==(const XpDateTimeSpan& other) const
{
    return m_status == other.m_status && m_value == other.m_value;
}

// An invalid span on either side makes both `<` and `>` false, so the negation of one must not be
// read as the opposite order.
bool XpDateTimeSpan::operator<(const XpDateTimeSpan& other) const
{
    return IsValid() && other.IsValid() && m_value < other.m_value;
}

bool XpDateTimeSpan::operator>(const XpDateTimeSpan& other) const
{
    return IsValid() && other.IsValid() && m_value > other.m_value;
}

// Equality compares status as well as value, so two invalid spans holding the same number satisfy
// `<=` and `>=` although neither is less or greater.
bool XpDateTimeSpan::operator<=(const XpDateTimeSpan& other) const
{
    return *this < other || *this == other;
}

bool XpDateTimeSpan::operator>=(const XpDateTimeSpan& other) const
{
    return *this > other || *this == other;
}
