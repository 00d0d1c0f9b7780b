/*
 * Checks the duration text form in both directions with tables of inputs and expected results. One
 * table goes from nanosecond counts to text, one from text to counts, and one from malformed text
 * to the exact error message. A last test feeds the formatter's output to the parser and expects
 * the same count back. The int64_t limits appear in each direction, since sign and overflow
 * handling are most delicate there.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vantel::base {
namespace duration_test {
namespace {

TEST(FormatDuration, MatchesClassicTexts) {
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {-1, "-1ns"},
      {999, "999ns"},
      {1100, "1.1µs"},
      {1500, "1.5µs"},
      {2'200'000, "2.2ms"},
      {300'000'000, "300ms"},
      {3'300'000'000, "3.3s"},
      {1'500'000'000, "1.5s"},
      {-1'500'000'000, "-1.5s"},
      {60'000'000'000, "1m0s"},
      {5'400'000'000'000, "1h30m0s"},
      {245'001'000'000, "4m5.001s"},
      {480'000'000'001, "8m0.000000001s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  // Each failure prints the count, which tells the rows apart.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuration(Duration(c.ns)), c.want) << c.ns;
  }
  EXPECT_EQ(DurationText{90 * kMinute}.String(), "1h30m0s");
}

TEST(ParseDuration, AcceptsClassicForms) {
  // Units may come in any order: "10.5s4m" is 10.5 s + 240 s = 250.5 s. A leading sign covers the
  // whole sum, so "-2m3.4s" is -(120 + 3.4) s. In "0.830103483285477580700h" the first 19 fraction
  // digits fill the accumulator and the last two are skipped.
  struct Case {
    const char* in;
    int64_t ns;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"5s", 5'000'000'000},
      {"+5s", 5'000'000'000},
      {"-5s", -5'000'000'000},
      {"5.s", 5'000'000'000},
      {".5s", 500'000'000},
      {"1.004s", 1'004'000'000},
      {"100.00100s", 100'001'000'000},
      {"11us", 11'000},
      {"12\u00b5s", 12'000},
      {"12\u03bcs", 12'000},
      {"13ms", 13'000'000},
      {"16h", 57'600'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"3h30m", 12'600'000'000'000},
      {"10.5s4m", 250'500'000'000},
      {"-2m3.4s", -123'400'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"0.3333333333333333333h", 1'200'000'000'000},
      {"0.830103483285477580700h", 2'988'372'539'827},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"9223372036.854775807s", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"-9223372036.854775808s", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    Result<Duration> r = ParseDuration(c.in);
    // ASSERT rather than EXPECT, because the next line reads the value, which a failed parse does
    // not have.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->count(), c.ns) << c.in;
  }
}

TEST(ParseDuration, RejectsWithClassicErrors) {
  // In "9223372036854ms775us808ns" each part fits, but the sum is exactly 2^63, one too many for a
  // positive duration. The literal "\xff" "ff" is split because a hex escape would otherwise
  // swallow the following letters.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1h 30m", R"(time: unknown unit "h " in duration "1h 30m")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff" "ff", R"(time: invalid duration "\xffff")"},
      {"hello \xff" "ff world", R"(time: invalid duration "hello \xffff world")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"1\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"1\n", R"(time: unknown unit "\x0a" in duration "1\x0a")"},
      {"a\"b\\", R"(time: invalid duration "a\"b\\")"},
  };
  for (const Case& c : cases) {
    Result<Duration> r = ParseDuration(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    // The message quotes the whole input, even when a later part is at fault, and shows bytes
    // outside printable ASCII as \xNN.
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(ParseDuration, ReadsBackWhatFormatWrites) {
  for (int64_t ns : {int64_t{0}, int64_t{1}, int64_t{1234}, int64_t{-987'654'321}, int64_t{3'723'004'005'006},
                     std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    // 1234 passes through as "1.234µs", so the parser must know the micro sign the formatter
    // writes. Fractions go through a double on the way back and must still return the exact
    // nanosecond.
    Result<Duration> r = ParseDuration(FormatDuration(Duration(ns)));
    ASSERT_TRUE(r.ok()) << ns;
    EXPECT_EQ(r->count(), ns);
  }
}

}  // namespace
}  // namespace duration_test
}  // namespace vantel::base
