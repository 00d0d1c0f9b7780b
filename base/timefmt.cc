// Calendar arithmetic and the RFC 3339 texts of Time.
#include "base/timefmt.h"

#include <time.h>

#include <string>

namespace vantel::base {
namespace {

constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kSecPerDay = 86'400;
// Seconds from 0001-01-01 to 1970-01-01 (719162 days).
constexpr int64_t kUnixToInternal = 719'162 * kSecPerDay;
constexpr const char* kLayoutRFC3339 = "2006-01-02T15:04:05Z07:00";

// Rounds toward minus infinity, where C++ division rounds toward zero. FloorDiv(-1, 86400) is -1,
// so the second before 1970 falls on day -1 and not on day 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the year before, which puts the leap day last and
  // keeps it out of the month lengths below.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (m + 9) % 12;
  // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: April gives 155 / 5
  // = 31, January (mp 10) gives 306.
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 y is 1969, era 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same years that start in March.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last day of an era, doe 146096, gives
  // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would land in year 400, outside
  // the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp 10 and 11 are January and February, which belong to the next calendar year; the line below
  // adds that year back.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Pads with zeros to at least width digits; the sign is not counted and longer numbers are not
// cut. -5 at width 4 gives "-0005".
void AppendInt(std::string& out, int64_t v, int width) {
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    out += '-';
    // Negated as unsigned, since the smallest int64_t has no positive counterpart and negating it
    // signed would overflow.
    u = -u;
  }
  char buf[24];
  int n = 0;
  // Runs at least once, so 0 yields a digit. The digits come out lowest first and are copied back
  // in reverse.
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  for (int i = n; i < width; i++) out += '0';
  while (n > 0) out += buf[--n];
}

// Writes 'Z' for an offset of exactly 0, otherwise whole minutes with the seconds dropped. The
// sign is taken off before dividing so that both parts stay positive: -27000 gives -450 minutes
// and "-07:30".
void AppendZoneColon(std::string& out, int offset) {
  if (offset == 0) {
    out += 'Z';
    return;
  }
  int zone = offset / 60;
  if (zone < 0) {
    out += '-';
    zone = -zone;
  } else {
    out += '+';
  }
  AppendInt(out, zone / 60, 2);
  out += ':';
  AppendInt(out, zone % 60, 2);
}

}  // namespace

// The calendar fields of one instant in its own zone. Month, day and yday count from 1, weekday
// from 0 for Sunday.
struct Time::Civil {
  int64_t year;
  int month, day, hour, minute, second, weekday, yday;
};

// Brings nsec into [0, 1e9), which Before and Equal rely on when they compare seconds first. For
// (10, -1) the remainder is negative, so a second is borrowed: 9 s and 999999999 ns.
Time Time::FromUnix(int64_t sec, int64_t nsec) {
  if (nsec < 0 || nsec >= kNsPerSec) {
    sec += nsec / kNsPerSec;
    nsec %= kNsPerSec;
    if (nsec < 0) {
      nsec += kNsPerSec;
      sec--;
    }
  }
  return Time(sec + kUnixToInternal, static_cast<int32_t>(nsec), 0);
}

// Quotient and remainder both round toward zero, so a negative input passes on a negative nsec and
// FromUnix borrows the second: -1 ms becomes -1 s and 999000000 ns.
Time Time::FromUnixMilli(int64_t ms) { return FromUnix(ms / 1000, (ms % 1000) * 1'000'000); }
Time Time::FromUnixMicro(int64_t us) { return FromUnix(us / 1'000'000, (us % 1'000'000) * 1000); }
Time Time::FromUnixNano(int64_t ns) { return FromUnix(ns / kNsPerSec, ns % kNsPerSec); }

Time Time::FromTimePoint(std::chrono::system_clock::time_point tp) {
  return FromUnixNano(std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count());
}

Time Time::Date(int year, int month, int day, int hour, int minute, int second, int64_t nsec,
                int offset_seconds) {
  // Months are counted from 0 so that FloorDiv can carry whole years either way. Month 13 is m0
  // 12, January of the next year; month 0 is m0 -1, December of the year before.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  int64_t y = year + FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  // The day is added as a plain count to the first of the month, so day 0 or 32 runs over into the
  // neighbouring month without a check.
  int64_t days = DaysFromCivil(y, static_cast<int>(m0 + 1), 1) + (static_cast<int64_t>(day) - 1);
  // The fields are local, so the offset is subtracted to reach UTC: 10:00 at +3600 is 09:00Z. The
  // int64_t factors keep large hours and minutes from overflowing an int.
  int64_t secs = days * kSecPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second -
                 offset_seconds;
  Time t = FromUnix(secs, nsec);
  // FromUnix returns offset 0; setting it afterwards changes how the time is shown, not the
  // instant.
  t.offset_ = offset_seconds;
  return t;
}

int64_t Time::Unix() const { return sec_ - kUnixToInternal; }
// nsec_ is never negative, so this rounds down before 1970 too: -1 s and 999000000 ns give -1000 +
// 999 = -1.
int64_t Time::UnixMilli() const { return Unix() * 1000 + nsec_ / 1'000'000; }
int64_t Time::UnixMicro() const { return Unix() * 1'000'000 + nsec_ / 1000; }
int64_t Time::UnixNano() const {
  // Wraps (instead of trapping) outside the representable years.
  return static_cast<int64_t>(static_cast<uint64_t>(Unix()) * kNsPerSec + static_cast<uint64_t>(nsec_));
}

std::chrono::system_clock::time_point Time::ToTimePoint() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(UnixNano())));
}

Time Time::UTC() const { return Time(sec_, nsec_, 0); }
Time Time::In(int offset_seconds) const { return Time(sec_, nsec_, offset_seconds); }

Time Time::Local() const {
  tzset();  // pick up a changed TZ
  time_t t = static_cast<time_t>(Unix());
  struct tm tm {};
  // A year that struct tm can't hold makes localtime_r fail, and the time is then shown in UTC.
  // Otherwise tm_gmtoff is the offset in force at this instant, daylight saving included.
  if (localtime_r(&t, &tm) == nullptr) return UTC();
  return In(static_cast<int>(tm.tm_gmtoff));
}

Time Time::Add(Duration d) const {
  int64_t n = d.count();
  int64_t sec = sec_ + n / kNsPerSec;
  // The remainder lies between -1e9 and 1e9 and nsec_ in [0, 1e9), so the sum is out of range by
  // at most one second and a single carry or borrow is enough.
  int64_t nsec = nsec_ + n % kNsPerSec;
  if (nsec >= kNsPerSec) {
    sec++;
    nsec -= kNsPerSec;
  } else if (nsec < 0) {
    sec--;
    nsec += kNsPerSec;
  }
  return Time(sec, static_cast<int32_t>(nsec), offset_);
}

Duration Time::Sub(Time u) const {
  // Computed in 128 bits because 64 bits of nanoseconds span only about 292 years each way; the
  // two checks below then clamp the result instead of letting it wrap.
  __int128 d = static_cast<__int128>(sec_ - u.sec_) * kNsPerSec + (nsec_ - u.nsec_);
  if (d > INT64_MAX) return Duration::max();
  if (d < INT64_MIN) return Duration::min();
  return Duration(static_cast<int64_t>(d));
}

Time Time::AddDate(int years, int months, int days) const {
  // Adds to the fields and lets Date normalise them, so a month's end can spill over: January 31
  // plus one month is February 31, which becomes March 2 in a leap year. Clock time and offset
  // stay as they are.
  Civil c = Fields();
  return Date(static_cast<int>(c.year) + years, c.month + months, c.day + days, c.hour, c.minute,
              c.second, nsec_, offset_);
}

Time Time::Truncate(Duration d) const {
  // Also keeps a zero d away from the remainder below, which would divide by it.
  if (d.count() <= 0) return *this;
  __int128 total = static_cast<__int128>(sec_) * kNsPerSec + nsec_;
  __int128 r = total % d.count();
  // Before year 1 the remainder is negative; raising it by d makes the step below go down there as
  // well. The offset plays no part, so truncating to 24 hours cuts at midnight UTC, not at local
  // midnight.
  if (r < 0) r += d.count();
  return Add(Duration(-static_cast<int64_t>(r)));
}

// Shifts the instant into its own zone and to a 1970 base, then splits it into days and seconds.
// FloorDiv keeps rem in 0..86399 before 1970 too, so hour, minute and second are not negative.
Time::Civil Time::Fields() const {
  int64_t local = sec_ + offset_ - kUnixToInternal;
  int64_t days = FloorDiv(local, kSecPerDay);
  int64_t rem = local - days * kSecPerDay;
  Civil c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  // days % 7 can be negative, hence the + 7. Day 0 gives 4, Thursday; day -1 gives (-1 + 7 + 4) %
  // 7 = 3, Wednesday.
  c.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

// Each of these getters works out the full set of fields again; code that needs several calls
// Fields once, as the formatters do.
int Time::Year() const { return static_cast<int>(Fields().year); }
int Time::Month() const { return Fields().month; }
int Time::Day() const { return Fields().day; }
int Time::Hour() const { return Fields().hour; }
int Time::Minute() const { return Fields().minute; }
int Time::Second() const { return Fields().second; }
int Time::Weekday() const { return Fields().weekday; }
int Time::YearDay() const { return Fields().yday; }

std::string Time::FormatDate() const {
  Civil c = Fields();
  std::string out;
  AppendInt(out, c.year, 4);
  out += '-';
  AppendInt(out, c.month, 2);
  out += '-';
  AppendInt(out, c.day, 2);
  return out;
}

namespace {
// "2006-01-02T15:04:05" or with ' ' instead of 'T'.
template <class C>
void AppendDateTime(std::string& out, const C& c, char sep) {
  // C is deduced because Time::Civil is private and a free function can't name it. Four digits are
  // the least for a year; a later one such as 12345 takes five.
  AppendInt(out, c.year, 4);
  out += '-';
  AppendInt(out, c.month, 2);
  out += '-';
  AppendInt(out, c.day, 2);
  out += sep;
  AppendInt(out, c.hour, 2);
  out += ':';
  AppendInt(out, c.minute, 2);
  out += ':';
  AppendInt(out, c.second, 2);
}

// ".123456789" with trailing zeros (and the point) trimmed.
void AppendTrimmedNanos(std::string& out, int nsec) {
  if (nsec == 0) return;
  std::string digits;
  // Nine digits with leading zeros keep the place value: 1000 ns is "000001000" and is trimmed to
  // ".000001".
  AppendInt(digits, nsec, 9);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}
}  // namespace

std::string Time::FormatRFC3339() const {
  std::string out;
  AppendDateTime(out, Fields(), 'T');
  AppendZoneColon(out, offset_);
  return out;
}

std::string Time::FormatRFC3339Nano() const {
  std::string out;
  AppendDateTime(out, Fields(), 'T');
  AppendTrimmedNanos(out, nsec_);
  AppendZoneColon(out, offset_);
  return out;
}

std::string Time::FormatRFC3339Milli() const {
  std::string out;
  AppendDateTime(out, Fields(), 'T');
  out += '.';
  // Cut, not rounded: 999999999 ns prints .999, so the seconds already written never need a carry.
  AppendInt(out, nsec_ / 1'000'000, 3);
  AppendZoneColon(out, offset_);
  return out;
}

std::string Time::String() const {
  std::string out;
  AppendDateTime(out, Fields(), ' ');
  AppendTrimmedNanos(out, nsec_);
  out += ' ';
  int zone = offset_ / 60;
  std::string num;
  // The sign is settled before zone is made positive; num is kept apart because a non-zero offset
  // is printed twice.
  num += zone < 0 ? '-' : '+';
  if (zone < 0) zone = -zone;
  AppendInt(num, zone / 60, 2);
  AppendInt(num, zone % 60, 2);
  out += num;
  out += ' ';
  out += offset_ == 0 ? std::string("UTC") : num;
  return out;
}

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returns 0 for a month outside 1..12, which also guards the table index below.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

std::string MonthName(int month) {
  static constexpr const char* kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
  if (month >= 1 && month <= 12) return kNames[month - 1];
  return "%!Month(" + std::to_string(month) + ")";
}

std::string WeekdayName(int weekday) {
  static constexpr const char* kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
  if (weekday >= 0 && weekday <= 6) return kNames[weekday];
  return "%!Weekday(" + std::to_string(weekday) + ")";
}

// --- parsing ------------------------------------------------------------

namespace {

// False past the end, so callers may look ahead without checking the size first.
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// One or two digits (exactly two when fixed); advances s on success.
bool GetNum(std::string_view& s, bool fixed, int& out) {
  // On failure neither s nor out is changed. Without fixed, "3:04" yields 3 and leaves ":04".
  if (!IsDigitAt(s, 0)) return false;
  if (!IsDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// Reads the text from left to right, cutting each accepted piece off v_ and returning at the first
// failure, so the order of the checks decides which error is reported. Run uses v_ up, so an
// object serves for one call, and the text must outlive it.
class RFC3339Parser {
 public:
  explicit RFC3339Parser(std::string_view value) : whole_(value), v_(value) {}

  Result<Time> Run() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
    int64_t nsec = 0;

    // 2006: four bytes are taken once the first is a digit, so a bad digit
    // after it is reported with the text that follows the four.
    if (v_.size() < 4 || !IsDigitAt(v_, 0)) return CannotParse(v_, "2006");
    const std::string_view digits = v_.substr(0, 4);
    v_.remove_prefix(4);
    if (!IsDigitAt(digits, 1) || !IsDigitAt(digits, 2) || !IsDigitAt(digits, 3)) return CannotParse(v_, "2006");
    year = (digits[0] - '0') * 1000 + (digits[1] - '0') * 100 + (digits[2] - '0') * 10 + (digits[3] - '0');
    if (!Skip('-')) return CannotParse(v_, "-");
    // 01
    std::string_view hold = v_;
    if (!GetNum(v_, true, month)) return CannotParse(hold, "01");
    if (month < 1 || month > 12) return OutOfRange("month");
    if (!Skip('-')) return CannotParse(v_, "-");
    // 02, checked against the month at the end
    hold = v_;
    if (!GetNum(v_, true, day)) return CannotParse(hold, "02");
    // The day's range is not looked at yet, so a later syntax error comes first: "2026-02-30"
    // fails for its missing "T".
    if (!Skip('T')) return CannotParse(v_, "T");
    // 15
    hold = v_;
    if (!GetNum(v_, false, hour)) return CannotParse(hold, "15");
    if (hour >= 24) return OutOfRange("hour");
    if (!Skip(':')) return CannotParse(v_, ":");
    // 04
    hold = v_;
    if (!GetNum(v_, true, minute)) return CannotParse(hold, "04");
    if (minute >= 60) return OutOfRange("minute");
    if (!Skip(':')) return CannotParse(v_, ":");
    // 05, then an optional fraction
    hold = v_;
    if (!GetNum(v_, true, second)) return CannotParse(hold, "05");
    if (second >= 60) return OutOfRange("second");
    // A point without a digit after it is left in place and then fails as a zone, quoted with what
    // follows it.
    if (v_.size() >= 2 && (v_[0] == '.' || v_[0] == ',') && IsDigitAt(v_, 1)) {
      size_t n = 2;
      while (IsDigitAt(v_, n)) n++;
      // n counts the separator at index 0 as well, so 10 stands for nine digits. For ",5" used is
      // 2, nsec becomes 5, and eight more factors of ten make it 500000000.
      size_t used = n > 10 ? 10 : n;  // digits past the ninth are dropped
      for (size_t i = 1; i < used; i++) nsec = nsec * 10 + (v_[i] - '0');
      for (size_t i = used; i < 10; i++) nsec *= 10;
      v_.remove_prefix(n);
    }
    // Z07:00: only an upper-case Z stands for UTC.
    if (!v_.empty() && v_[0] == 'Z') {
      v_.remove_prefix(1);
    } else {
      if (v_.size() < 6 || v_[3] != ':') return CannotParse(v_, "Z07:00");
      // hh and mm are views of their own, so GetNum shortens them and not v_.
      std::string_view hh = v_.substr(1, 2), mm = v_.substr(4, 2);
      char sign = v_[0];
      int zh = 0, zm = 0;
      bool ok = GetNum(hh, true, zh);
      // After a bad hour the minute is not read and zm stays 0, so the range checks pass and ok
      // decides below.
      if (ok) ok = GetNum(mm, true, zm);
      v_.remove_prefix(6);
      // Offsets of 24 hours or 60 minutes do occur in the wild; range errors
      // win over a bad sign, the minute's over the hour's. The six bytes are
      // taken before they are checked, so the error quotes what follows them.
      if (zm > 60) return OutOfRange("time zone offset minute");
      if (zh > 24) return OutOfRange("time zone offset hour");
      if (!ok || (sign != '+' && sign != '-')) return CannotParse(v_, "Z07:00");
      offset = (zh * 60 + zm) * 60;
      if (sign == '-') offset = -offset;
    }
    if (!v_.empty()) return Fail(": extra text: " + TimeQuote(v_));
    // The month was checked above, so DaysIn can't return 0 here; the year decides about February
    // 29.
    if (day < 1 || day > DaysIn(month, year)) return OutOfRange("day");
    return Time::Date(year, month, day, hour, minute, second, nsec, offset);
  }

 private:
  bool Skip(char c) {
    // On a mismatch v_ stays where it is, so the error quotes from the unexpected character on.
    if (v_.empty() || v_[0] != c) return false;
    v_.remove_prefix(1);
    return true;
  }

  Error CannotParse(std::string_view rest, std::string_view elem) const {
    return MakeError("parsing time " + TimeQuote(whole_) + " as " + TimeQuote(kLayoutRFC3339) +
                     ": cannot parse " + TimeQuote(rest) + " as " + TimeQuote(elem));
  }
  Error OutOfRange(std::string_view what) const { return Fail(": " + std::string(what) + " out of range"); }
  Error Fail(const std::string& message) const { return MakeError("parsing time " + TimeQuote(whole_) + message); }

  // The full input, quoted at the start of each error.
  std::string_view whole_;
  // What has not been read yet.
  std::string_view v_;
};

}  // namespace

Result<Time> ParseRFC3339(std::string_view s) { return RFC3339Parser(s).Run(); }

}  // namespace vantel::base
