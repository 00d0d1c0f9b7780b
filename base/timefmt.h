// Wall-clock instants (Time) with the date texts the program reads and writes.
//
// A Time is seconds since 0001-01-01T00:00:00Z plus nanoseconds, plus the zone
// offset (seconds east of UTC) it is shown in. Counting from year 1 makes the
// zero value the classic zero time, so IsZero() is two compares. The offset only
// affects the calendar fields and the texts, never comparisons: Equal, Before
// and After compare instants; operator== compares instant and offset.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/result.h"

namespace vantel::base {

class Time {
 public:
  // The zero time: 0001-01-01T00:00:00Z.
  constexpr Time() = default;

  // The current time from DefaultClock() (see base/clock.h), in UTC.
  static Time Now();

  // From Unix time; nsec may be outside [0, 1e9) and is normalised.
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  static Time FromUnixMilli(int64_t ms);
  static Time FromUnixMicro(int64_t us);
  static Time FromUnixNano(int64_t ns);
  static Time FromTimePoint(std::chrono::system_clock::time_point tp);
  // A calendar date in the zone `offset_seconds` east of UTC. Out-of-range
  // fields are normalised (month 13 is January of the next year).
  static Time Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                   int64_t nsec = 0, int offset_seconds = 0);

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  int64_t Unix() const;
  int64_t UnixMilli() const;
  int64_t UnixMicro() const;
  int64_t UnixNano() const;  // undefined outside years 1678..2262, like the classic one
  std::chrono::system_clock::time_point ToTimePoint() const;

  // The same instant shown in UTC, in the system zone (TZ, via localtime_r),
  // or at a fixed offset.
  Time UTC() const;
  Time Local() const;
  Time In(int offset_seconds) const;
  int Offset() const { return offset_; }

  Time Add(Duration d) const;
  // t - u, saturated to the Duration range.
  Duration Sub(Time u) const;
  Time AddDate(int years, int months, int days) const;
  // Rounds down to a multiple of d since the zero time (d <= 0: unchanged).
  Time Truncate(Duration d) const;

  bool Before(Time u) const { return sec_ < u.sec_ || (sec_ == u.sec_ && nsec_ < u.nsec_); }
  bool After(Time u) const { return u.Before(*this); }
  bool Equal(Time u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
  // Orders instants (ignores the offset): -1, 0, +1.
  int Compare(Time u) const { return Before(u) ? -1 : (u.Before(*this) ? 1 : 0); }
  friend bool operator==(const Time&, const Time&) = default;

  // Calendar fields in the time's own zone.
  int Year() const;
  int Month() const;    // 1..12
  int Day() const;      // 1..31
  int Hour() const;     // 0..23
  int Minute() const;   // 0..59
  int Second() const;   // 0..59
  int Nanosecond() const { return nsec_; }
  int Weekday() const;  // 0 = Sunday
  int YearDay() const;  // 1..366

  // "2006-01-02"
  std::string FormatDate() const;
  // "2006-01-02T15:04:05Z07:00": "Z" for a zero offset, else ±hh:mm.
  std::string FormatRFC3339() const;
  // As FormatRFC3339 with the nanoseconds, trailing zeros trimmed, no
  // fraction at all when zero ("2006-01-02T15:04:05.999999999Z07:00").
  std::string FormatRFC3339Nano() const;
  // Exactly three fraction digits ("2006-01-02T15:04:05.000Z07:00").
  std::string FormatRFC3339Milli() const;
  // What %v prints: "2006-01-02 15:04:05.999999999 +0000 UTC" in UTC, else
  // the offset twice, as for a zone without a name: "... -0700 -0700".
  std::string String() const;

 private:
  constexpr Time(int64_t sec, int32_t nsec, int32_t offset) : sec_(sec), nsec_(nsec), offset_(offset) {}
  struct Civil;
  Civil Fields() const;

  int64_t sec_ = 0;     // since 0001-01-01T00:00:00Z
  int32_t nsec_ = 0;    // [0, 1e9)
  int32_t offset_ = 0;  // seconds east of UTC
};

// Reads "2006-01-02T15:04:05Z07:00" with an optional fraction after the
// seconds ('.' or ','; digits past the ninth are dropped) and "Z" or ±hh:mm
// (a lower-case "z" is refused).
// Fields are range checked, the day against its month. The result keeps the
// offset it was written with. Errors read like
//   parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"
// quoting the text from where reading stopped: a field of fixed width is
// taken whole before it is checked ("20a6-01-02..." quotes "-01-02...").
//   parsing time "2026-02-30T00:00:00Z": day out of range
Result<Time> ParseRFC3339(std::string_view s);

// Days in month 1..12 of year (the proleptic Gregorian calendar).
int DaysIn(int month, int year);

// The JSON form of a Time (base/json.h; defined in base_json): its
// FormatRFC3339Nano text, read back with ParseRFC3339; null leaves it as it
// was; omitempty drops the zero time.
namespace json {
class Encoder;
class Decoder;
}  // namespace json
void JsonEncode(json::Encoder& e, const Time& t);
void JsonDecode(json::Decoder& d, Time& t);
bool JsonEmpty(const Time& t);
std::string JsonTypeName(const Time*);

// "January".."December", "Sunday".."Saturday"; "%!Month(13)" style otherwise.
std::string MonthName(int month);
std::string WeekdayName(int weekday);

}  // namespace vantel::base
