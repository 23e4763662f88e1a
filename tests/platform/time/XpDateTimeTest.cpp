/*
 * Checks a date class that keeps a day count in a double beside a validity status, its companion
 * span class, and the calendar and locale text functions around them. Tables of calendar parts
 * become dates, are read back through PartsOf and SameParts, and are set against known day counts,
 * seconds or texts. Conversions between moments and local parts depend on the process-wide TZ,
 * which ScopedTimeZone sets before a date is converted and puts back afterwards. The format tests
 * depend on process-wide locale variables set by LocaleEnvironment, and they return to the C
 * locale at their end so that later tests do not inherit foreign formats.
 */
#include "platform/time/XpDateTime.h"
#include "platform/system/XpEnvironment.h"
#include "platform/time/XpUserLocale.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// glibc's newlocale leaks its copy of LOCPATH, which the locale tests set.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:argz_add_sep\n";
}

namespace {

// Sets TZ for one scope and puts the previous zone back.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            m_hadOld = true;
            // Copied before setenv runs, because the pointer from getenv may refer to storage that
            // setenv changes.
            m_old = old;
        }
        setenv("TZ", zone, 1);
        // The C library's conversions need not reread TZ on their own, so tzset makes the new zone
        // take effect at once.
        tzset();
    }
    ~ScopedTimeZone()
    {
        // An unset TZ and an empty one are different settings to the C library, so the flag
        // records which it was instead of testing m_old for emptiness.
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadOld = false;
    std::string m_old;
};

// Gives the seconds since 1970 for parts read as UTC. timegm ignores TZ, so the tables below can
// be built before a test switches to its zone.
XpTime64 Utc(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

struct Parts
{
    int year, month, day, hour, minute, second;
};

// Reads a date back through GetParts. The check is EXPECT and not ASSERT because ASSERT cannot be
// used in a function that returns a value; after a failure the caller still receives a Parts.
Parts PartsOf(const XpDateTime& d)
{
    Parts p{};
    int dayOfWeek = 0;
    EXPECT_TRUE(d.GetParts(&p.year, &p.month, &p.day, &p.hour, &p.minute, &p.second, &dayOfWeek));
    return p;
}

bool SameParts(const Parts& a, const Parts& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

std::string Narrow(const XpString& s)
{
    // The result is copied into a std::string before the temporary from ToNarrow is destroyed at
    // the end of the statement.
    return s.ToNarrow().GetString();
}

TEST(XpDateTime, PartsToValueTable)
{
    struct Case
    {
        Parts parts;
        bool ok;
        double value;
    };
    // Values count days from 1899-12-30, and the fraction is the time of day: 2006-03-01 12:00 is
    // 38777.5. Before day 0 the fraction still runs forward in time but is written with the minus
    // sign, so -1.25 is day -1 plus 6 hours, 1899-12-29 06:00.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0}, true, 0.0},
        {{1900, 1, 1, 0, 0, 0}, true, 2.0},
        {{1899, 12, 29, 6, 0, 0}, true, -1.25},
        {{100, 1, 1, 0, 0, 0}, true, -657434.0},
        {{9999, 12, 31, 23, 59, 59}, true, 2958465.999988426},
        {{2000, 2, 29, 0, 0, 0}, true, 36585.0},
        {{2006, 3, 1, 12, 0, 0}, true, 38777.5},
        {{99, 12, 31, 0, 0, 0}, false, 0},
        {{10000, 1, 1, 0, 0, 0}, false, 0},
        {{1900, 2, 29, 0, 0, 0}, false, 0},
        {{2001, 2, 29, 0, 0, 0}, false, 0},
        {{2001, 4, 31, 0, 0, 0}, false, 0},
        {{2001, 0, 1, 0, 0, 0}, false, 0},
        {{2001, 13, 1, 0, 0, 0}, false, 0},
        {{2001, 1, 0, 0, 0, 0}, false, 0},
        {{2001, 1, 1, 24, 0, 0}, false, 0},
        {{2001, 1, 1, 0, 60, 0}, false, 0},
        {{2001, 1, 1, 0, 0, 60}, false, 0},
        {{2001, 1, 1, -1, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        const Parts& p = c.parts;
        SCOPED_TRACE(testing::Message() << p.year << "-" << p.month << "-" << p.day << " " << p.hour
                                        << ":" << p.minute << ":" << p.second);
        // A marker that no row expects, so the refused rows can show that PartsToValue leaves its
        // output untouched.
        double value = 12345.0;
        EXPECT_EQ(
            XpDateTime::PartsToValue(p.year, p.month, p.day, p.hour, p.minute, p.second, &value),
            c.ok);
        if (c.ok) {
            // The tolerance of 1e-9 days is about 0.09 milliseconds, far below one second, which
            // is about 1.16e-5 days.
            EXPECT_NEAR(value, c.value, 1e-9);
        } else {
            EXPECT_EQ(value, 12345.0);
        }
        // The constructor has to accept and refuse the same parts as PartsToValue.
        const XpDateTime d(p.year, p.month, p.day, p.hour, p.minute, p.second);
        EXPECT_EQ(d.IsValid(), c.ok);
    }
}

TEST(XpDateTime, PartsSurviveTheRoundTripAcrossTheWholeRange)
{
    // 1582-10-10 falls in the days dropped when the Gregorian calendar was introduced. Its round
    // trip shows that the Gregorian rules are simply extended backwards, with no gap.
    const Parts samples[] = {
        {100, 1, 1, 0, 0, 0},
        {100, 1, 1, 23, 59, 59},
        {1582, 10, 10, 7, 8, 9},
        {1800, 6, 15, 13, 45, 10},
        {1899, 12, 29, 23, 59, 59},
        {1899, 12, 30, 0, 0, 1},
        {1900, 2, 28, 12, 0, 0},
        {1900, 3, 1, 0, 0, 0},
        {1970, 1, 1, 0, 0, 0},
        {2000, 2, 29, 18, 30, 0},
        {2000, 12, 31, 23, 59, 59},
        {2024, 2, 29, 1, 2, 3},
        {2100, 3, 1, 0, 0, 0},
        {9999, 12, 31, 23, 59, 59},
    };
    for (const Parts& p : samples) {
        SCOPED_TRACE(testing::Message() << p.year << "-" << p.month << "-" << p.day);
        const XpDateTime d(p.year, p.month, p.day, p.hour, p.minute, p.second);
        // ASSERT ends the test here, since the parts of an invalid date would only add misleading
        // failures.
        ASSERT_TRUE(d.IsValid());
        EXPECT_TRUE(SameParts(PartsOf(d), p));
        EXPECT_EQ(d.GetDayOfYear(), GetDayOfYearFor(p.year, p.month, p.day));
    }
    // Every day of a leap year and a common year, and the days on both sides
    // of day 0, come back as they went in.
    for (int year : {1899, 1900, 2000, 2023}) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= GetDaysInMonth(year, month); ++day) {
                // 12:34:56 is 45296/86400 of a day, which a double cannot hold exactly. A
                // conversion that cut the fraction instead of rounding it could return second 55
                // on some days.
                const XpDateTime d(year, month, day, 12, 34, 56);
                ASSERT_TRUE(SameParts(PartsOf(d), Parts{year, month, day, 12, 34, 56}))
                    << year << "-" << month << "-" << day;
            }
        }
    }
}

TEST(XpDateTime, CalendarFunctions)
{
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_EQ(GetDaysInMonth(2000, 2), 29);
    EXPECT_EQ(GetDaysInMonth(1900, 2), 28);
    EXPECT_EQ(GetDaysInMonth(2023, 4), 30);
    // The day of the year starts at 1, and the leap day shifts what follows it: 31 + 29 + 1 = 61
    // in 2000, but 31 + 28 + 1 = 60 in 2023.
    EXPECT_EQ(GetDayOfYearFor(2000, 3, 1), 61);
    EXPECT_EQ(GetDayOfYearFor(2023, 3, 1), 60);
    EXPECT_EQ(GetDayOfYearFor(2023, 12, 31), 365);
    // Weekdays count from Sunday as 0, so 6 is Saturday. The last case, in the year 100, has a
    // large negative day count, where a plain remainder would come out negative.
    EXPECT_EQ(XpDateTime(2000, 1, 1, 0, 0, 0).GetDayOfWeek(), 6);
    EXPECT_EQ(XpDateTime(1899, 12, 30, 0, 0, 0).GetDayOfWeek(), 6);
    EXPECT_EQ(XpDateTime(1970, 1, 1, 0, 0, 0).GetDayOfWeek(), 4);
    EXPECT_EQ(XpDateTime(100, 1, 1, 0, 0, 0).GetDayOfWeek(), 5);
    EXPECT_EQ(XpDateTime(2000, 12, 31, 0, 0, 0).GetDayOfYear(), 366);
}

TEST(XpDateTime, ValidityRange)
{
    // A default date is invalid although its value is 0.0, which is also the value of the valid
    // 1899-12-30 00:00. Callers must therefore ask IsValid and not test the value.
    EXPECT_FALSE(XpDateTime().IsValid());
    EXPECT_EQ(XpDateTime().GetValue(), 0.0);
    // -657434 is 0100-01-01, the first day, and 2958465.999988426 is the last second of
    // 9999-12-31. One day below the first or the next midnight after the last is refused.
    EXPECT_TRUE(XpDateTime(-657434.0).IsValid());
    EXPECT_FALSE(XpDateTime(-657435.0).IsValid());
    EXPECT_TRUE(XpDateTime(2958465.999988426).IsValid());
    EXPECT_FALSE(XpDateTime(2958466.0).IsValid());
    XpDateTime d;
    d = 1.5;
    EXPECT_TRUE(d.IsValid());
    // Assigning a double sets the status again in both directions, but the number is stored even
    // when it is out of range.
    d = 3e6;
    EXPECT_FALSE(d.IsValid());
    EXPECT_EQ(d.GetValue(), 3e6);

    // Later times of the first day lie below -657434, yet are the dates the
    // parts describe.
    const XpDateTime noonOfFirstDay(100, 1, 1, 12, 0, 0);
    EXPECT_TRUE(noonOfFirstDay.IsValid());
    // The time of day is taken away from a negative day number, so noon of day -657434 is -657434
    // - 0.5. A plain comparison with the lower limit would wrongly refuse it.
    EXPECT_NEAR(noonOfFirstDay.GetValue(), -657434.5, 1e-9);
    EXPECT_EQ(noonOfFirstDay.GetHour(), 12);
    EXPECT_EQ(noonOfFirstDay.GetYear(), 100);
}

TEST(XpDateTime, InvalidDateAnswersNothing)
{
    const XpDateTime d;
    EXPECT_EQ(d.GetYear(), -1);
    EXPECT_EQ(d.GetMonth(), -1);
    EXPECT_EQ(d.GetDay(), -1);
    EXPECT_EQ(d.GetHour(), -1);
    EXPECT_EQ(d.GetMinute(), -1);
    EXPECT_EQ(d.GetSecond(), -1);
    EXPECT_EQ(d.GetDayOfWeek(), -1);
    EXPECT_EQ(d.GetDayOfYear(), -1);
    int y, mo, da, h, mi, s, w;
    // Just the return value is checked, so nothing here promises what the outputs hold after a
    // refused call.
    EXPECT_FALSE(d.GetParts(&y, &mo, &da, &h, &mi, &s, &w));
    EXPECT_TRUE(d.FormatDate(0).IsEmpty());
    EXPECT_TRUE(d.FormatTime(2, false).IsEmpty());
    // Starts at a value other than 0 to show that a failed DiffSeconds writes 0 and does not leave
    // the old number standing.
    int64_t seconds = 99;
    EXPECT_FALSE(d.DiffSeconds(XpDateTime(2000, 1, 1, 0, 0, 0), &seconds));
    EXPECT_EQ(seconds, 0);
    EXPECT_FALSE(XpDateTime(2000, 1, 1, 0, 0, 0).DiffSeconds(d, &seconds));
    // -1 is also the true answer for 1969-12-31 23:59:59 UTC, so it marks an error only together
    // with IsValid.
    EXPECT_EQ(d.GetTime64(), -1);
    XpWindowsFileTime ft;
    // Zero ticks is likewise ambiguous, being the file time of 1601-01-01 00:00 UTC.
    EXPECT_EQ(d.GetFileTime(&ft)->GetTicks(), 0u);
}

TEST(XpDateTime, SetDateTimeKeepsValueWhenRefused)
{
    XpDateTime d(2006, 3, 1, 12, 0, 0);
    const double before = d.GetValue();
    // February has no 30th. The refusal clears the validity but keeps the old number, so GetValue
    // alone does not reveal it; the next accepted SetDateTime makes the date valid again.
    EXPECT_FALSE(d.SetDateTime(2006, 2, 30, 0, 0, 0));
    EXPECT_FALSE(d.IsValid());
    EXPECT_EQ(d.GetValue(), before);
    EXPECT_TRUE(d.SetDateTime(2006, 2, 28, 0, 0, 0));
    EXPECT_TRUE(d.IsValid());
}

TEST(XpDateTime, DatesBeforeDayZeroOrderByInstant)
{
    const XpDateTime a(-1.25);
    EXPECT_TRUE(SameParts(PartsOf(a), Parts{1899, 12, 29, 6, 0, 0}));
    // As plain numbers -1.25 is less than -1.0, but it means 06:00 and -1.0 means midnight of the
    // same day, so comparison has to go by the instant. In the same way -0.5 and 0.5 are both noon
    // of day 0.
    EXPECT_TRUE(a > XpDateTime(-1.0));
    EXPECT_TRUE(XpDateTime(-1.0) < a);
    EXPECT_TRUE(XpDateTime(-0.5) == XpDateTime(0.5));
    // The sum cannot be made on the stored numbers, as -1.25 + 0.5 = -0.75 would be 18:00 of day
    // 0. On a straight time line the date is -1 + 0.25 = -0.75, the sum is -0.25, and that is day
    // -1 plus 0.75, stored as -1.75.
    const XpDateTime later = a + XpDateTimeSpan(0.5);
    EXPECT_DOUBLE_EQ(later.GetValue(), -1.75);
    EXPECT_TRUE(SameParts(PartsOf(later), Parts{1899, 12, 29, 18, 0, 0}));

    // Crossing day 0 in both directions.
    XpDateTime d(1899, 12, 30, 0, 0, 0);
    EXPECT_TRUE(d.SubtractTime(1, 0, 0));
    EXPECT_TRUE(SameParts(PartsOf(d), Parts{1899, 12, 29, 23, 0, 0}));
    // The arguments are hours, minutes and seconds: 23:00 plus 2:00:30 gives 01:00:30 on the next
    // day.
    EXPECT_TRUE(d.AddTime(2, 0, 30));
    EXPECT_TRUE(SameParts(PartsOf(d), Parts{1899, 12, 30, 1, 0, 30}));
}

TEST(XpDateTime, ArithmeticStatus)
{
    XpDateTime last(9999, 12, 31, 23, 59, 59);
    // One second past the last representable one: operator+ checks the range of its result and
    // reports the overflow in the status.
    const XpDateTime beyond = last + XpDateTimeSpan(0, 0, 0, 1);
    EXPECT_FALSE(beyond.IsValid());
    last += XpDateTimeSpan(0, 0, 0, 1);
    EXPECT_TRUE(last.IsValid()); // += leaves the status alone
    EXPECT_GT(last.GetValue(), XpDateTime::kMaxValue);
    int64_t seconds = 1;
    // The status still says valid after +=, so DiffSeconds has to look at the value as well.
    // Relying on IsValid alone would accept a date beyond the range.
    EXPECT_FALSE(last.DiffSeconds(XpDateTime(2000, 1, 1, 0, 0, 0), &seconds));
    EXPECT_EQ(seconds, 0);
    XpDateTime far(2000, 1, 1, 0, 0, 0);
    // 1e300 days fits no integer type, and converting such a double to an integer is undefined, so
    // the range must be tested before the conversion.
    far += XpDateTimeSpan(1e300);
    EXPECT_FALSE(far.DiffSeconds(last, &seconds));
    EXPECT_EQ(far.GetYear(), -1);

    XpDateTime first(100, 1, 1, 0, 0, 0);
    // Unlike +=, SubtractTime both returns false and marks the date invalid when it passes the
    // lower end of the range.
    EXPECT_FALSE(first.SubtractTime(0, 0, 1));
    EXPECT_FALSE(first.IsValid());

    const XpDateTime a(2006, 3, 1, 0, 0, 0);
    const XpDateTime b(2006, 2, 28, 12, 0, 0);
    const XpDateTimeSpan diff = a - b;
    EXPECT_TRUE(diff.IsValid());
    EXPECT_DOUBLE_EQ(diff.GetValue(), 0.5);
    EXPECT_TRUE(b + diff == a);
    EXPECT_TRUE(a - diff == b);
    // The status of the dates is not consulted.
    EXPECT_TRUE((XpDateTime(3e6) - XpDateTime(3e6 - 1)).IsValid());
}

TEST(XpDateTime, DiffSecondsTable)
{
    struct Case
    {
        Parts a, b;
        // The expected count is a minus b, so it is negative when a is the earlier date.
        int64_t seconds;
    };
    const Case cases[] = {
        {{2006, 3, 1, 12, 0, 0}, {2006, 3, 1, 12, 0, 0}, 0},
        {{2006, 3, 1, 12, 0, 1}, {2006, 3, 1, 12, 0, 0}, 1},
        {{2006, 3, 1, 0, 0, 0}, {2006, 2, 28, 23, 59, 59}, 1},
        {{2006, 2, 28, 23, 59, 59}, {2006, 3, 1, 0, 0, 0}, -1},
        {{2000, 1, 1, 0, 0, 0}, {1999, 1, 1, 0, 0, 0}, 365 * 86400},
        {{1899, 12, 31, 1, 0, 0}, {1899, 12, 30, 0, 0, 0}, 86400 + 3600},
    };
    for (const Case& c : cases) {
        const XpDateTime a(c.a.year, c.a.month, c.a.day, c.a.hour, c.a.minute, c.a.second);
        const XpDateTime b(c.b.year, c.b.month, c.b.day, c.b.hour, c.b.minute, c.b.second);
        int64_t seconds = 0;
        EXPECT_TRUE(a.DiffSeconds(b, &seconds));
        EXPECT_EQ(seconds, c.seconds) << c.a.year << "-" << c.a.month << "-" << c.a.day;
    }
}

TEST(XpDateTime, TimeJustBeforeMidnightRoundsIntoTheNextDay)
{
    // This is 1899-12-31 at 23:59:59.7. Rounding to whole seconds gives 24:00:00, which must carry
    // into the day, month and year and not appear as hour 24 or second 60.
    const XpDateTime d(1.0 + 86399.7 / 86400);
    EXPECT_TRUE(SameParts(PartsOf(d), Parts{1900, 1, 1, 0, 0, 0}));
    int64_t seconds = 0;
    EXPECT_TRUE(d.DiffSeconds(XpDateTime(1.0), &seconds));
    // DiffSeconds has to round the same way as the parts; cutting the fraction would give 86399.
    EXPECT_EQ(seconds, 86400);
}

TEST(XpDateTime, ParseTable)
{
    const XpString exifFormat = L"%04d:%02d:%02d %02d:%02d:%02d";
    struct Case
    {
        const wchar_t* text;
        bool ok;
        Parts parts;
    };
    // A text may end early once the date is complete, and the missing time parts then count as 0.
    // A date without its day is refused, and so is one that fits the format but names month 13.
    const Case cases[] = {
        {L"2006:03:01 12:34:56", true, {2006, 3, 1, 12, 34, 56}},
        {L"2006:03:01 12:34", true, {2006, 3, 1, 12, 34, 0}},
        {L"2006:03:01 12", true, {2006, 3, 1, 12, 0, 0}},
        {L"2006:03:01", true, {2006, 3, 1, 0, 0, 0}},
        {L"2006:03", false, {}},
        {L"", false, {}},
        {L"    :  :     :  :  ", false, {}},
        {L"2006:13:01 00:00:00", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        // The starting date is filled with nines so that a time part left over from it would show
        // up where the table expects 0.
        XpDateTime d(1999, 9, 9, 9, 9, 9);
        EXPECT_EQ(d.Parse(c.text, exifFormat), c.ok);
        if (c.ok) {
            EXPECT_TRUE(SameParts(PartsOf(d), c.parts));
        }
    }
    // A text that does not match leaves the date as it was.
    XpDateTime d(1999, 9, 9, 9, 9, 9);
    EXPECT_FALSE(d.Parse(L"2006:03", exifFormat));
    // After such a mismatch the return value is the sign of failure, because the date stays valid,
    // unlike after a refused SetDateTime.
    EXPECT_TRUE(d.IsValid());
    EXPECT_TRUE(d == XpDateTime(1999, 9, 9, 9, 9, 9));
}

// One row: a moment and the local parts it has in a zone.
struct ZoneCase
{
    const char* zone;
    XpTime64 moment;
    Parts local;
    bool ambiguous; // the local time occurs twice (the hour repeated in autumn)
};

TEST(XpDateTime, MomentsRoundTripThroughLocalTimeAcrossDaylightSaving)
{
    // Berlin is one hour ahead of UTC in winter and two in summer, changing at 01:00 UTC. In
    // spring 00:59:59 UTC is 01:59:59 local and the next second is 03:00:00. In autumn 00:30 and
    // 01:30 UTC are both 02:30 local, hence the ambiguous rows.
    const ZoneCase cases[] = {
        {"Europe/Berlin", Utc(2024, 3, 31, 0, 59, 59), {2024, 3, 31, 1, 59, 59}, false},
        {"Europe/Berlin", Utc(2024, 3, 31, 1, 0, 0), {2024, 3, 31, 3, 0, 0}, false},
        {"Europe/Berlin", Utc(2024, 10, 26, 23, 59, 59), {2024, 10, 27, 1, 59, 59}, false},
        {"Europe/Berlin", Utc(2024, 10, 27, 0, 30, 0), {2024, 10, 27, 2, 30, 0}, true},
        {"Europe/Berlin", Utc(2024, 10, 27, 1, 30, 0), {2024, 10, 27, 2, 30, 0}, true},
        {"Europe/Berlin", Utc(2024, 10, 27, 2, 0, 0), {2024, 10, 27, 3, 0, 0}, false},
        {"Europe/Berlin", Utc(2024, 1, 15, 10, 0, 0), {2024, 1, 15, 11, 0, 0}, false},
        {"Europe/Berlin", Utc(2024, 7, 1, 10, 0, 0), {2024, 7, 1, 12, 0, 0}, false},
        {"America/New_York", Utc(2024, 3, 10, 6, 59, 59), {2024, 3, 10, 1, 59, 59}, false},
        {"America/New_York", Utc(2024, 3, 10, 7, 0, 0), {2024, 3, 10, 3, 0, 0}, false},
        {"America/New_York", Utc(2024, 11, 3, 5, 30, 0), {2024, 11, 3, 1, 30, 0}, true},
        {"America/New_York", Utc(2024, 11, 3, 6, 30, 0), {2024, 11, 3, 1, 30, 0}, true},
        {"America/New_York", Utc(2024, 11, 3, 7, 0, 0), {2024, 11, 3, 2, 0, 0}, false},
        {"UTC", Utc(1970, 1, 1, 0, 0, 0), {1970, 1, 1, 0, 0, 0}, false},
        {"UTC", Utc(1969, 12, 31, 23, 59, 59), {1969, 12, 31, 23, 59, 59}, false},
        {"UTC", Utc(1900, 1, 1, 0, 0, 0), {1900, 1, 1, 0, 0, 0}, false},
        {"UTC", Utc(3000, 1, 1, 0, 0, 0), {3000, 1, 1, 0, 0, 0}, false},
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.moment);
        // Has to exist before the date is built, since both the constructor from a moment and
        // GetTime64 use the zone in force when they run.
        ScopedTimeZone zone(c.zone);
        XpDateTime d(&c.moment);
        ASSERT_TRUE(d.IsValid());
        EXPECT_TRUE(SameParts(PartsOf(d), c.local));
        const XpTime64 back = d.GetTime64();
        // The parts carry no UTC offset, so a repeated local time cannot tell which of its two
        // moments was meant. Either one is accepted, and they lie 3600 seconds apart.
        if (c.ambiguous)
            EXPECT_TRUE(back == c.moment || back == c.moment - 3600 || back == c.moment + 3600)
                << back;
        else
            EXPECT_EQ(back, c.moment);

        // The same second from text and from the moment is one date.
        XpString text;
        text.Format(L"%04d:%02d:%02d %02d:%02d:%02d", c.local.year, c.local.month, c.local.day,
                    c.local.hour, c.local.minute, c.local.second);
        XpDateTime parsed;
        ASSERT_TRUE(parsed.Parse(text, L"%04d:%02d:%02d %02d:%02d:%02d"));
        EXPECT_TRUE(parsed == d);
        // Compares the doubles exactly, so parsing and converting a moment must arrive at the very
        // same number, not just at the same second.
        EXPECT_EQ(parsed.GetValue(), d.GetValue());

        XpDateTime set;
        set.SetTime64(&c.moment);
        EXPECT_TRUE(set == d);
    }
}

TEST(XpDateTime, LocalTimeInTheSpringGapStillNamesAMoment)
{
    ScopedTimeZone zone("Europe/Berlin");
    // 02:30 does not exist on that day; it is read as one of its neighbours.
    const XpTime64 t = XpDateTime(2024, 3, 31, 2, 30, 0).GetTime64();
    // With the winter offset 02:30 is 01:30 UTC, and with the summer offset it is 00:30 UTC. Which
    // one results is left to the time zone conversion.
    EXPECT_TRUE(t == Utc(2024, 3, 31, 0, 30, 0) || t == Utc(2024, 3, 31, 1, 30, 0)) << t;
}

TEST(XpDateTime, FileTimeIsUtc)
{
    {
        // The inner block ends the UTC zone, and its destructor puts the previous one back before
        // Berlin is set below.
        ScopedTimeZone zone("UTC");
        XpWindowsFileTime ft;
        EXPECT_EQ(XpDateTime(1970, 1, 1, 0, 0, 0).GetFileTime(&ft)->GetTicks(),
                  116444736000000000ull);
        EXPECT_EQ(XpDateTime(1601, 1, 1, 0, 0, 0).GetFileTime(&ft)->GetTicks(), 0ull);
    }
    ScopedTimeZone zone("Europe/Berlin");
    const struct
    {
        Parts local;
        XpTime64 utc;
    } cases[] = {
        {{2024, 1, 15, 11, 0, 0}, Utc(2024, 1, 15, 10, 0, 0)},
        {{2024, 7, 1, 12, 0, 0}, Utc(2024, 7, 1, 10, 0, 0)},
    };
    for (const auto& c : cases) {
        XpWindowsFileTime ft;
        const XpDateTime d(c.local.year, c.local.month, c.local.day, c.local.hour, c.local.minute,
                           c.local.second);
        d.GetFileTime(&ft);
        // File times count 100-nanosecond ticks from 1601-01-01 UTC. That start lies 11644473600
        // seconds before 1970, and a second has 10000000 ticks, which gives the 116444736000000000
        // expected above for 1970-01-01.
        EXPECT_EQ(ft.GetTicks(), static_cast<uint64_t>(c.utc + 11644473600) * 10000000u);
        EXPECT_EQ(XpWindowsFileTime::FromTicks(ft.GetTicks()).dwHighDateTime, ft.dwHighDateTime);
    }
}

TEST(XpDateTime, UtcToLocalTable)
{
    const struct
    {
        const char* zone;
        Parts utc, local;
    } cases[] = {
        {"Europe/Berlin", {2024, 1, 15, 10, 0, 0}, {2024, 1, 15, 11, 0, 0}},
        {"Europe/Berlin", {2024, 7, 1, 10, 0, 0}, {2024, 7, 1, 12, 0, 0}},
        {"Europe/Berlin", {2024, 12, 31, 23, 30, 0}, {2025, 1, 1, 0, 30, 0}},
        {"America/New_York", {2024, 7, 1, 2, 0, 0}, {2024, 6, 30, 22, 0, 0}},
        {"America/New_York", {2024, 1, 1, 2, 0, 0}, {2023, 12, 31, 21, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone zone(c.zone);
        XpDateTime d(c.utc.year, c.utc.month, c.utc.day, c.utc.hour, c.utc.minute, c.utc.second);
        // Rewrites the date in place, and the offset may carry across a day, month or year: 23:30
        // UTC on 31 December is 00:30 on 1 January in Berlin.
        EXPECT_TRUE(d.UtcToLocal());
        EXPECT_TRUE(SameParts(PartsOf(d), c.local));
    }
    XpDateTime invalid;
    EXPECT_FALSE(invalid.UtcToLocal());
}

TEST(XpDateTime, CurrentTimeIsNow)
{
    // The clock is read before and after the call, so the test holds even if a second passes in
    // between.
    const XpTime64 before = ::time(nullptr);
    const XpDateTime now = XpDateTime::GetCurrentTime();
    const XpTime64 after = ::time(nullptr);
    ASSERT_TRUE(now.IsValid());
    EXPECT_GE(now.GetTime64(), before);
    EXPECT_LE(now.GetTime64(), after);
}

TEST(XpDateTimeSpan, PartsAndTotals)
{
    const XpDateTimeSpan s(1, 2, 3, 4);
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(s.GetDays(), 1);
    EXPECT_EQ(s.GetHours(), 2);
    EXPECT_EQ(s.GetMinutes(), 3);
    EXPECT_EQ(s.GetSeconds(), 4);
    // Totals take in the larger units while the plain getters give what is left over: 1 day and 2
    // hours is 26 hours, then 1563 minutes, then 93784 seconds.
    EXPECT_EQ(s.GetTotalHours(), 26);
    EXPECT_EQ(s.GetTotalMinutes(), 26 * 60 + 3);
    EXPECT_EQ(s.GetTotalSeconds(), (26 * 60 + 3) * 60 + 4);

    const XpDateTimeSpan negative = -s;
    EXPECT_TRUE(negative.IsValid());
    // A negative span carries its sign in its parts too, so -1 day goes with -2 hours and not with
    // a borrowed 22.
    EXPECT_EQ(negative.GetDays(), -1);
    EXPECT_EQ(negative.GetHours(), -2);
    EXPECT_EQ(negative.GetSeconds(), -4);
    EXPECT_EQ(negative.GetTotalSeconds(), -((26 * 60 + 3) * 60 + 4));

    // Unlike a default date, a default span is valid: a length of zero is meaningful.
    EXPECT_TRUE(XpDateTimeSpan().IsValid());
    EXPECT_EQ(XpDateTimeSpan().GetValue(), 0.0);
}

TEST(XpDateTimeSpan, RangeAndStatus)
{
    // The limit is the distance between the first and last dates: 2958465.999988426 + 657434 =
    // 3615899.999988426.
    EXPECT_TRUE(XpDateTimeSpan(3615899.999988426).IsValid());
    EXPECT_TRUE(XpDateTimeSpan(-3615899.999988426).IsValid());
    EXPECT_FALSE(XpDateTimeSpan(3615900.0).IsValid());
    EXPECT_FALSE(XpDateTimeSpan(3615900, 0, 0, 0).IsValid());
    EXPECT_FALSE((-XpDateTimeSpan(3615900.0)).IsValid());
    // The sum, -3615899, would be within range, but an invalid operand makes the result invalid.
    EXPECT_FALSE((-XpDateTimeSpan(3615900.0) + XpDateTimeSpan(1.0)).IsValid());

    const XpDateTimeSpan big(3000000.0);
    EXPECT_FALSE((big + big).IsValid());
    XpDateTimeSpan sum = big;
    // For spans += does update the status, unlike += on a date: 6000000 days is beyond the limit.
    sum += big;
    EXPECT_FALSE(sum.IsValid());
    sum -= big; // an invalid operand gives 0.0, invalid
    EXPECT_FALSE(sum.IsValid());
    EXPECT_EQ(sum.GetValue(), 0.0);

    // Counts of a span far outside the range saturate.
    EXPECT_EQ(XpDateTimeSpan(1e300).GetTotalSeconds(), INT64_MAX);
    EXPECT_EQ(XpDateTimeSpan(-1e300).GetDays(), INT_MIN);
    // The count is capped before the remainder is taken, so the result is still an hour of the
    // day, 2147483647 % 24 = 7.
    EXPECT_EQ(XpDateTimeSpan(1e300).GetHours(), INT_MAX % 24);

    XpDateTimeSpan checked;
    checked = 5e6;
    EXPECT_FALSE(checked.IsValid());
    checked = 1.0;
    EXPECT_TRUE(checked.IsValid());
    checked.CheckRange();
    EXPECT_TRUE(checked.IsValid());
}

TEST(XpDateTimeSpan, Comparisons)
{
    const XpDateTimeSpan one(1.0), two(2.0), bad(5e6);
    EXPECT_TRUE(one < two);
    EXPECT_TRUE(two > one);
    EXPECT_TRUE(one <= one);
    EXPECT_TRUE(one >= one);
    EXPECT_TRUE(one == XpDateTimeSpan(1, 0, 0, 0));
    EXPECT_FALSE(bad < one);
    // 1.0 is the smaller number, yet ordering against an invalid span of another value is false in
    // both directions.
    EXPECT_FALSE(one < bad);
    EXPECT_FALSE(bad == XpDateTimeSpan(5e6 - 1));
    // Two invalid spans with the same value still satisfy <=.
    EXPECT_TRUE(bad <= XpDateTimeSpan(5e6));
    EXPECT_TRUE(one != bad);
}

// Makes a locale for the tests from the system's locale sources, once per
// build tree; skips when it cannot be made.
class LocaleEnvironment
{
public:
    static bool Use(const char* name)
    {
        const std::filesystem::path root =
            std::filesystem::path(LUMAROO_BUILD_DIR) / "test-locales";
        const std::filesystem::path target = root / name;
        std::error_code ec;
        // LC_TIME serves as the mark of a finished locale, so an earlier run's result is reused.
        // The error_code overload reports trouble without throwing.
        if (!std::filesystem::exists(target / "LC_TIME", ec)) {
            std::filesystem::create_directories(root, ec);
            std::string input(name);
            // Cuts "en_US.UTF-8" to "en_US", the name of the source. Without a dot, find returns
            // npos and the whole name is kept.
            input = input.substr(0, input.find('.'));
            // The process id keeps test processes running at the same time from writing into one
            // directory.
            const std::string temp =
                (root / (std::string(name) + ".tmp" + std::to_string(getpid()))).string();
            // The locale is built aside and then renamed, so other processes do not see a
            // half-written one. -T makes mv treat the target as the final name instead of moving
            // into it. The shell returns the status of the closing rm, which is why the existence
            // of LC_TIME decides below.
            const std::string command = "localedef -i " + input + " -f UTF-8 " + temp +
                                        " >/dev/null 2>&1 && mv -T " + temp + " " +
                                        target.string() + " 2>/dev/null; rm -rf " + temp;
            if (std::system(command.c_str()) != 0 &&
                !std::filesystem::exists(target / "LC_TIME", ec))
                return false;
            if (!std::filesystem::exists(target / "LC_TIME", ec))
                return false;
        }
        setenv("LOCPATH", root.c_str(), 1);
        // LC_ALL overrides LANG and the other LC_ variables. Both variables are set before the two
        // calls below, so those run with the new values in place.
        setenv("LC_ALL", name, 1);
        XpEnvironment::RefreshForTests();
        XpReloadUserLocale();
        return true;
    }
    static void UseC()
    {
        // LOCPATH may stay set, because the C locale is built into the C library and needs no
        // files.
        setenv("LC_ALL", "C", 1);
        XpEnvironment::RefreshForTests();
        XpReloadUserLocale();
    }
};

TEST(XpDateTimeFormat, CLocale)
{
    LocaleEnvironment::UseC();
    const XpDateTime d(2006, 5, 1, 14, 34, 56);
    // Date kind 0 is numeric, 1 the long form and 2 month and year, while 7 gives the same text as
    // 0. Time kinds 0, 1 and 2 stop at the hour, minute and second.
    const struct
    {
        int dateKind, timeKind;
        bool force24;
        const char* text;
    } cases[] = {
        {0, 2, false, "2006/05/01 14:34:56"},
        {0, 1, false, "2006/05/01 14:34"},
        {0, 0, false, "2006/05/01 14"},
        {1, 2, true, "Monday, May 1, 2006 14:34:56"},
        {2, 2, false, "May 2006 14:34:56"},
        {7, 2, false, "2006/05/01 14:34:56"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(d.Format(c.dateKind, c.timeKind, c.force24)), c.text);
    EXPECT_EQ(Narrow(GetWeekdayName(6, true)), "Sat");
    EXPECT_EQ(Narrow(GetWeekdayName(0, false)), "Sunday");
    EXPECT_EQ(Narrow(GetMonthName(3, true)), "Mar");
    EXPECT_EQ(Narrow(GetMonthName(12, false)), "December");
    // Weekdays run from 0 to 6 but months from 1 to 12, so 0 is a name in one and out of range in
    // the other. Numbers outside give an empty text.
    EXPECT_TRUE(GetWeekdayName(7, false).IsEmpty());
    EXPECT_TRUE(GetWeekdayName(-1, false).IsEmpty());
    EXPECT_TRUE(GetMonthName(0, false).IsEmpty());
    EXPECT_TRUE(GetMonthName(13, true).IsEmpty());
}

TEST(XpDateTimeFormat, UnitedStatesLocale)
{
    // Use returns false before it changes the environment, so skipping needs no return to the C
    // locale. The skip stands in the test body because GTEST_SKIP returns from the function it is
    // in.
    if (!LocaleEnvironment::Use("en_US.UTF-8"))
        GTEST_SKIP() << "en_US cannot be made here";
    const XpDateTime d(2006, 5, 1, 14, 34, 56);
    EXPECT_EQ(Narrow(d.FormatDate(0)), "05/01/2006");
    EXPECT_EQ(Narrow(d.FormatTime(2, false)), "02:34:56 PM");
    EXPECT_EQ(Narrow(d.FormatTime(1, false)), "02:34 PM");
    // Dropping minutes and seconds must take their separators along but keep the PM mark, without
    // which 02 would be ambiguous.
    EXPECT_EQ(Narrow(d.FormatTime(0, false)), "02 PM");
    EXPECT_EQ(Narrow(d.FormatTime(2, true)), "14:34:56");
    EXPECT_EQ(Narrow(d.FormatDate(1)), "Monday, May 1, 2006");
    LocaleEnvironment::UseC();
}

TEST(XpDateTimeFormat, GermanLocale)
{
    if (!LocaleEnvironment::Use("de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE cannot be made here";
    const XpDateTime d(2006, 3, 1, 9, 5, 7);
    EXPECT_EQ(Narrow(d.FormatDate(0)), "01.03.2006");
    // Names and order follow the locale, and the umlaut checks that text outside ASCII survives
    // the formatting and Narrow.
    EXPECT_EQ(Narrow(d.FormatDate(1)), "Mittwoch, 1 März 2006");
    EXPECT_EQ(Narrow(d.FormatDate(2)), "März 2006");
    EXPECT_EQ(Narrow(d.FormatTime(2, false)), "09:05:07");
    EXPECT_EQ(Narrow(d.FormatTime(1, true)), "09:05");
    EXPECT_EQ(Narrow(GetMonthName(3, false)), "März");
    EXPECT_EQ(GetWeekdayName(0, false), XpString(L"Sonntag"));
    LocaleEnvironment::UseC();
}

} // namespace
