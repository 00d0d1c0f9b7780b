/*
 * Checks the calendar arithmetic, the text forms and the RFC 3339 parser of Time against fixed
 * values. The first tests build times with Date, FromUnix and the like and compare fields and
 * texts; the ParseRFC3339 tests go the other way, from text to seconds, nanoseconds and offset, or
 * to the exact error message. Only the test of Local depends on the system zone, and it sets TZ
 * for itself.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

#include "base/testing.h"

namespace vantel::base {
namespace timefmt_test {
namespace {

using namespace std::string_view_literals;

TEST(Time, ZeroIsYearOne) {
  Time z;
  EXPECT_TRUE(z.IsZero());
  // 719162 days of 86400 seconds before 1970. Year 1 began on a Monday in this calendar, hence
  // weekday 1 below.
  EXPECT_EQ(z.Unix(), -62135596800);
  EXPECT_EQ(z.FormatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(z.Weekday(), 1);
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_TRUE(Time::FromUnix(-62135596800).IsZero());
  // Only the instant counts: the zero instant shown elsewhere is still zero.
  EXPECT_TRUE(z.In(3600).IsZero());
}

TEST(Time, FormatsLikeTheClassicLayouts) {
  // One time with each of its text forms, weekday (0 is Sunday) and day of the year. The last row
  // has 1000 ns, which the nano form shows as .000001 and the milli form cuts to .000.
  struct Case {
    Time t;
    const char* date;
    const char* rfc;
    const char* nano;
    const char* milli;
    const char* str;
    int weekday;
    int yday;
  } cases[] = {
      {Time::FromUnix(0), "1970-01-01", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z",
       "1970-01-01T00:00:00.000Z", "1970-01-01 00:00:00 +0000 UTC", 4, 1},
      {Time::Date(2024, 2, 29, 23, 59, 59, 123456789), "2024-02-29", "2024-02-29T23:59:59Z",
       "2024-02-29T23:59:59.123456789Z", "2024-02-29T23:59:59.123Z",
       "2024-02-29 23:59:59.123456789 +0000 UTC", 4, 60},
      {Time::Date(2026, 3, 4, 5, 6, 7, 100000000, 5 * 3600 + 1800), "2026-03-04", "2026-03-04T05:06:07+05:30",
       "2026-03-04T05:06:07.1+05:30", "2026-03-04T05:06:07.100+05:30", "2026-03-04 05:06:07.1 +0530 +0530", 3,
       63},
      {Time::Date(2026, 3, 4, 5, 6, 7, 0, -7 * 3600), "2026-03-04", "2026-03-04T05:06:07-07:00",
       "2026-03-04T05:06:07-07:00", "2026-03-04T05:06:07.000-07:00", "2026-03-04 05:06:07 -0700 -0700", 3, 63},
      {Time::Date(2026, 3, 4, 5, 6, 7, 1000), "2026-03-04", "2026-03-04T05:06:07Z",
       "2026-03-04T05:06:07.000001Z", "2026-03-04T05:06:07.000Z", "2026-03-04 05:06:07.000001 +0000 UTC", 3, 63},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.FormatDate(), c.date);
    EXPECT_EQ(c.t.FormatRFC3339(), c.rfc);
    EXPECT_EQ(c.t.FormatRFC3339Nano(), c.nano);
    EXPECT_EQ(c.t.FormatRFC3339Milli(), c.milli);
    EXPECT_EQ(c.t.String(), c.str);
    // Weekday and day of the year are labelled with the RFC text, since a bare number would not
    // tell which row failed.
    EXPECT_EQ(c.t.Weekday(), c.weekday) << c.rfc;
    EXPECT_EQ(c.t.YearDay(), c.yday) << c.rfc;
  }
  // The fraction does not count in Unix. The two clock times are the same but their zones lie 12.5
  // hours apart, so the values differ by 45000 seconds.
  EXPECT_EQ(Time::Date(2026, 3, 4, 5, 6, 7, 100000000, 5 * 3600 + 1800).Unix(), 1772580967);
  EXPECT_EQ(Time::Date(2026, 3, 4, 5, 6, 7, 0, -7 * 3600).Unix(), 1772625967);
}

TEST(Time, CalendarFieldsAndArithmetic) {
  // Late on December 31 in a zone one hour east, so adding an hour has to carry into the day, the
  // month and the year, and UTC shows hour 22.
  Time t = Time::Date(2026, 12, 31, 23, 30, 15, 42, 3600);
  EXPECT_EQ(t.Year(), 2026);
  EXPECT_EQ(t.Month(), 12);
  EXPECT_EQ(t.Day(), 31);
  EXPECT_EQ(t.Hour(), 23);
  EXPECT_EQ(t.Minute(), 30);
  EXPECT_EQ(t.Second(), 15);
  EXPECT_EQ(t.Nanosecond(), 42);
  EXPECT_EQ(t.UTC().Hour(), 22);

  Time later = t.Add(kHour);
  EXPECT_EQ(later.FormatRFC3339(), "2027-01-01T00:30:15+01:00");
  EXPECT_EQ(later.Sub(t), kHour);
  EXPECT_EQ(t.Sub(later), -kHour);
  EXPECT_TRUE(t.Before(later));
  EXPECT_TRUE(later.After(t));
  // Equal ignores the offset, while == on the next line compares it too.
  EXPECT_TRUE(t.Equal(t.UTC()));
  EXPECT_FALSE(t == t.UTC());  // same instant, different offset
  EXPECT_EQ(t.Compare(later), -1);

  // Normalisation and AddDate.
  EXPECT_EQ(Time::Date(2026, 13, 1).FormatDate(), "2027-01-01");
  // Day 0 is the day before the first of the month; 2026 is no leap year, so that is February 28.
  EXPECT_EQ(Time::Date(2026, 3, 0).FormatDate(), "2026-02-28");
  // February 31 does not exist; with 29 days in February 2024 it is two days past the end, March
  // 2.
  EXPECT_EQ(Time::Date(2024, 1, 31).AddDate(0, 1, 0).FormatDate(), "2024-03-02");
  // Before 1970 the day number is negative while the seconds within the day stay positive: -86400
  // + 86399 = -1.
  EXPECT_EQ(Time::Date(1969, 12, 31, 23, 59, 59).Unix(), -1);

  // Sub saturates instead of wrapping.
  EXPECT_EQ(Time::Date(3000, 1, 1).Sub(Time()), Duration::max());
  // About a thousand years are beyond what a Duration of 64-bit nanoseconds can hold, so the
  // difference stops at the limit, here the negative one.
  EXPECT_EQ(Time().Sub(Time::Date(3000, 1, 1)), Duration::min());

  EXPECT_EQ(Time::FromUnixMilli(1'700'000'000'123).UnixMilli(), 1'700'000'000'123);
  EXPECT_EQ(Time::FromUnixNano(-1).FormatRFC3339Nano(), "1969-12-31T23:59:59.999999999Z");
  // One nanosecond before second 10: the borrow leaves 9 s and 999999999 ns.
  EXPECT_EQ(Time::FromUnix(10, -1).UnixNano(), 9'999'999'999);
  EXPECT_EQ(Time::Date(2026, 1, 1, 10, 17, 45, 5).Truncate(kMinute).FormatRFC3339Nano(), "2026-01-01T10:17:00Z");
  Time tp = Time::FromUnix(1'700'000'000, 5);
  // The 5 ns come back only where system_clock counts nanoseconds, as it does in libstdc++.
  EXPECT_TRUE(Time::FromTimePoint(tp.ToTimePoint()).Equal(tp));
}

TEST(Time, LocalUsesTheSystemZone) {
  Time t = Time::Date(2026, 7, 1, 12, 0, 0);
  {
    // TZ goes back to its old value at the end of the block. Local calls tzset each time, so the
    // new zone counts at once.
    testing::ScopedEnv tz("TZ", "UTC-3");  // POSIX sign: three hours east
    EXPECT_EQ(t.Local().Offset(), 3 * 3600);
    EXPECT_EQ(t.Local().FormatRFC3339(), "2026-07-01T15:00:00+03:00");
    EXPECT_TRUE(t.Local().Equal(t));
  }
  {
    testing::ScopedEnv tz("TZ", "UTC0");
    EXPECT_EQ(t.Local().FormatRFC3339(), "2026-07-01T12:00:00Z");
  }
}

TEST(ParseRFC3339, Accepts) {
  // unix is the instant with the offset already taken off: 03:04:05 at +01:00 is 3600 less than
  // the same clock time with Z, and the -07:30 row is 27000 more. The rows also cover a comma
  // before the fraction, digits past the ninth and an hour of one digit.
  struct Case {
    const char* in;
    int64_t unix;
    int nsec;
    int offset;
  } cases[] = {
      {"2026-01-02T03:04:05Z", 1767323045, 0, 0},
      {"2026-01-02T03:04:05.123+01:00", 1767319445, 123000000, 3600},
      {"2026-01-02T03:04:05,5Z", 1767323045, 500000000, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
      {"2000-02-29T23:59:59.999999999-07:30", 951895799, 999999999, -27000},
      {"2026-01-02T03:04:05.123456789123Z", 1767323045, 123456789, 0},
      {"2026-01-02T3:04:05Z", 1767323045, 0, 0},
  };
  for (const Case& c : cases) {
    Result<Time> r = ParseRFC3339(c.in);
    // Has to hold before r is dereferenced below.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->Unix(), c.unix) << c.in;
    EXPECT_EQ(r->Nanosecond(), c.nsec) << c.in;
    EXPECT_EQ(r->Offset(), c.offset) << c.in;
  }
}

TEST(ParseRFC3339, RejectsWithClassicErrors) {
  // The middle part shared by the "cannot parse" messages; range and extra-text errors do not have
  // it.
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  // The quoted rest shows how far reading got. "+0100" is shorter than the six bytes of a zone and
  // is quoted whole, while "+01:0x" and "x01:00" are taken first and leave "". "+25:00" is well
  // formed and fails on its range instead.
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"x", R"(parsing time "x")" + as + R"("x" as "2006")"},
      {"", R"(parsing time "")" + as + R"("" as "2006")"},
      {"20a6-01-01T00:00:00Z", R"(parsing time "20a6-01-01T00:00:00Z")" + as + R"("-01-01T00:00:00Z" as "2006")"},
      {"2026-02-30T00:00:00Z", R"(parsing time "2026-02-30T00:00:00Z": day out of range)"},
      {"1900-02-29T00:00:00Z", R"(parsing time "1900-02-29T00:00:00Z": day out of range)"},
      {"2026-01-00T00:00:00Z", R"(parsing time "2026-01-00T00:00:00Z": day out of range)"},
      {"2026-01-32T00:00:00Z", R"(parsing time "2026-01-32T00:00:00Z": day out of range)"},
      {"2026-13-01T00:00:00Z", R"(parsing time "2026-13-01T00:00:00Z": month out of range)"},
      {"2026-00-10T00:00:00Z", R"(parsing time "2026-00-10T00:00:00Z": month out of range)"},
      {"2026-01-01T24:00:00Z", R"(parsing time "2026-01-01T24:00:00Z": hour out of range)"},
      {"2026-01-01T00:60:00Z", R"(parsing time "2026-01-01T00:60:00Z": minute out of range)"},
      {"2026-01-01T00:00:60Z", R"(parsing time "2026-01-01T00:00:60Z": second out of range)"},
      {"2026-01-01", R"(parsing time "2026-01-01")" + as + R"("" as "T")"},
      {"2026-01-01 00:00:00Z", R"(parsing time "2026-01-01 00:00:00Z")" + as + R"(" 00:00:00Z" as "T")"},
      {"2026-1-01T00:00:00Z", R"(parsing time "2026-1-01T00:00:00Z")" + as + R"("1-01T00:00:00Z" as "01")"},
      {"2026-01-01T00:00:00", R"(parsing time "2026-01-01T00:00:00")" + as + R"("" as "Z07:00")"},
      {"2026-01-01T00:00:00+0100", R"(parsing time "2026-01-01T00:00:00+0100")" + as + R"("+0100" as "Z07:00")"},
      {"2026-01-01T00:00:00.Z", R"(parsing time "2026-01-01T00:00:00.Z")" + as + R"(".Z" as "Z07:00")"},
      {"2026-01-01T00:00:00+01:0x", R"(parsing time "2026-01-01T00:00:00+01:0x")" + as + R"("" as "Z07:00")"},
      {"2026-01-01T00:00:00x01:00", R"(parsing time "2026-01-01T00:00:00x01:00")" + as + R"("" as "Z07:00")"},
      {"2026-01-01T00:00:00z", R"(parsing time "2026-01-01T00:00:00z")" + as + R"("z" as "Z07:00")"},
      {"2026-01-01T00:00:00+25:00", R"(parsing time "2026-01-01T00:00:00+25:00": time zone offset hour out of range)"},
      {"2026-01-01T00:00:00Zjunk", R"(parsing time "2026-01-01T00:00:00Zjunk": extra text: "junk")"},
      {"2026-01-01T00:00:00+01:00 ", R"(parsing time "2026-01-01T00:00:00+01:00 ": extra text: " ")"},
  };
  for (const Case& c : cases) {
    Result<Time> r = ParseRFC3339(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    // The message quotes the input itself, so no label is needed.
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(ParseRFC3339, MilliTextsRoundTrip) {
  // Each text has exactly three fraction digits and a zone other than +00:00, the form
  // FormatRFC3339Milli writes, so it must come back unchanged.
  for (const char* s : {"2026-05-06T07:08:09.010Z", "2026-05-06T07:08:09.000-03:00", "1999-12-31T23:59:59.999+14:00"}) {
    Result<Time> r = ParseRFC3339(s);
    ASSERT_TRUE(r.ok()) << s;
    EXPECT_EQ(r->FormatRFC3339Milli(), s);
  }
  // A zero offset written as +00:00 does not come back the same way.
  EXPECT_EQ(ParseRFC3339("2026-05-06T07:08:09.010+00:00")->FormatRFC3339Milli(), "2026-05-06T07:08:09.010Z");
}

// Rows are filled by position, so the field order is part of the table's format. err is read only
// when ok is false, and unix, nsec and offset only when it is true.
struct ParseRow {
  std::string_view text;
  bool ok;
  int64_t unix;
  int nsec;
  int offset;
  std::string_view err;
};
// Well-formed times, every field cut short or malformed in turn, range
// errors, text after the zone, a lower-case zone letter.
const ParseRow kParseRows[] = {
#include "base/testdata/rfc3339.inc"
};

TEST(ParseRFC3339, MatchesTheReference) {
  for (const ParseRow& r : kParseRows) {
    Result<Time> got = ParseRFC3339(r.text);
    // Stops the test at the first wrong verdict, because the lines below read either the error or
    // the value depending on it.
    ASSERT_EQ(got.ok(), r.ok) << r.text;
    if (!r.ok) {
      EXPECT_EQ(got.error().Text(), r.err);
      // A refused text has no value to compare.
      continue;
    }
    EXPECT_EQ(got->Unix(), r.unix) << r.text;
    EXPECT_EQ(got->Nanosecond(), r.nsec) << r.text;
    EXPECT_EQ(got->Offset(), r.offset) << r.text;
  }
}

}  // namespace
}  // namespace timefmt_test
}  // namespace vantel::base
