// Durations: std::chrono::nanoseconds throughout, with the classic text form
// ("1h30m0s", "1.5µs", "300ms") for printing and parsing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::base {

using Duration = std::chrono::nanoseconds;

inline constexpr Duration kNanosecond{1};
inline constexpr Duration kMicrosecond{1'000};
inline constexpr Duration kMillisecond{1'000'000};
inline constexpr Duration kSecond{1'000'000'000};
inline constexpr Duration kMinute{60 * kSecond};
inline constexpr Duration kHour{60 * kMinute};

// The text form: "0s", "1ns", "1.5µs" (U+00B5), "300ms", "1.5s", "1m0s",
// "1h30m0s", "-1.5s"; the largest is "2562047h47m16.854775807s".
std::string FormatDuration(Duration d);

// Reads a signed sequence of decimal numbers with optional fractions and unit
// suffixes ("300ms", "-1.5h", "2h45m", ".5s"); units are ns, us, µs, μs, ms,
// s, m, h. "0" alone needs no unit. Errors:
//   time: invalid duration "x"
//   time: missing unit in duration "1"
//   time: unknown unit "d" in duration "1d"
Result<Duration> ParseDuration(std::string_view s);

// A Duration for Sprintf: its text form under %v / %s, its count of
// nanoseconds under the number verbs (%d prints 1 for a nanosecond).
struct DurationText {
  Duration d;
  std::string String() const { return FormatDuration(d); }
  int64_t FmtInt() const { return d.count(); }
  static constexpr const char* kFmtTypeName = "time.Duration";
};

// Quotes s the way the time texts do: ASCII from the space up as is (with \"
// and \\ escaped), every control byte and every byte from 0x80 up as \xNN.
std::string TimeQuote(std::string_view s);

}  // namespace vantel::base
