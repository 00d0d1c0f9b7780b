/*
 * Runs the integer, float and boolean readers over tables of input text, expected status and
 * expected value. Each row streams its input into the failure message, so a broken case can be
 * found without counting rows. The integer tables probe both sides of the 32-bit and 64-bit
 * limits, and the float table covers grammar, overflow and underflow.
 */
#include "base/flag_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vantel::base::flagnum {
namespace flag_number_test {
namespace {

using St = NumStatus;

// Rows near the limits take different routes to kRange: "99999999999999999999" already overflows
// the unsigned reader, while "0x8000000000000000" fits there and is refused by the signed cutoff.
// In "+-1" one sign is stripped and the second is rejected as a non-digit.
TEST(FlagNumber, ParseIntTable) {
  struct Case {
    std::string in;
    int bits;
    St st;
    int64_t want;
  } cases[] = {
      {"0", 64, St::kOk, 0},
      {"-0", 64, St::kOk, 0},
      {"+5", 64, St::kOk, 5},
      {"-17", 64, St::kOk, -17},
      {"0x1F", 64, St::kOk, 31},
      {"0X1f", 64, St::kOk, 31},
      {"0o17", 64, St::kOk, 15},
      {"0O17", 64, St::kOk, 15},
      {"017", 64, St::kOk, 15},
      {"0b101", 64, St::kOk, 5},
      {"-0x10", 64, St::kOk, -16},
      {"1_000", 64, St::kOk, 1000},
      {"0x_ff", 64, St::kOk, 255},
      {"0_7", 64, St::kOk, 7},
      {"1__0", 64, St::kSyntax, 0},
      {"_1", 64, St::kSyntax, 0},
      {"1_", 64, St::kSyntax, 0},
      {"08", 64, St::kSyntax, 0},
      {"0x", 64, St::kSyntax, 0},
      {"0b", 64, St::kSyntax, 0},
      {"0b102", 64, St::kSyntax, 0},
      {"1a", 64, St::kSyntax, 0},
      {"", 64, St::kSyntax, 0},
      {"-", 64, St::kSyntax, 0},
      {"+-1", 64, St::kSyntax, 0},
      {" 1", 64, St::kSyntax, 0},
      {"1.0", 64, St::kSyntax, 0},
      {"9223372036854775807", 64, St::kOk, std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", 64, St::kRange, 0},
      {"-9223372036854775808", 64, St::kOk, std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", 64, St::kRange, 0},
      {"99999999999999999999", 64, St::kRange, 0},
      {"0x8000000000000000", 64, St::kRange, 0},
      {"2147483647", 32, St::kOk, 2147483647},
      {"2147483648", 32, St::kRange, 0},
      {"-2147483648", 32, St::kOk, -2147483648LL},
      {"-2147483649", 32, St::kRange, 0},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    EXPECT_EQ(ParseInt(c.in, c.bits, &got), c.st) << c.in;
    // The output is left unwritten on failure, so the 0 in failing rows is only a filler.
    if (c.st == St::kOk) {
      EXPECT_EQ(got, c.want) << c.in;
    }
  }
}

// The unsigned reader treats either sign as a bad character, so "+1" is refused here although the
// signed reader accepts "+5".
TEST(FlagNumber, ParseUintTable) {
  struct Case {
    std::string in;
    int bits;
    St st;
    uint64_t want;
  } cases[] = {
      {"0", 64, St::kOk, 0},
      {"0xff", 64, St::kOk, 255},
      {"18446744073709551615", 64, St::kOk, std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 64, St::kRange, 0},
      {"0xffffffffffffffff", 64, St::kOk, std::numeric_limits<uint64_t>::max()},
      {"-1", 64, St::kSyntax, 0},
      {"+1", 64, St::kSyntax, 0},
      {"4294967295", 32, St::kOk, 4294967295u},
      {"4294967296", 32, St::kRange, 0},
  };
  for (const auto& c : cases) {
    uint64_t got = 0;
    EXPECT_EQ(ParseUint(c.in, c.bits, &got), c.st) << c.in;
    if (c.st == St::kOk) {
      EXPECT_EQ(got, c.want) << c.in;
    }
  }
}

// A leading 0 does not mean octal for floats, so "010.5" is 10.5. Hex mantissas scale by powers of
// two: "0x1.8p1" is 1.5 * 2 = 3. "1e-400" underflows to 0 and still counts as success.
TEST(FlagNumber, ParseFloatTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in;
    St st;
    double want;
  } cases[] = {
      {"1.5", St::kOk, 1.5},
      {".5", St::kOk, 0.5},
      {"5.", St::kOk, 5},
      {"+1e3", St::kOk, 1000},
      {"1E3", St::kOk, 1000},
      {"-1e-3", St::kOk, -0.001},
      {"010.5", St::kOk, 10.5},
      {"0x1p-2", St::kOk, 0.25},
      {"0X1P+2", St::kOk, 4},
      {"0x1.8p1", St::kOk, 3},
      {"0x_1p0", St::kOk, 1},
      {"1_000.5", St::kOk, 1000.5},
      {"1e1_0", St::kOk, 1e10},
      {"inf", St::kOk, inf},
      {"+Inf", St::kOk, inf},
      {"-Infinity", St::kOk, -inf},
      {"1e400", St::kRange, inf},
      {"-1e400", St::kRange, -inf},
      {"1e-400", St::kOk, 0},
      {"0x1", St::kSyntax, 0},
      {"0x", St::kSyntax, 0},
      {"1e", St::kSyntax, 0},
      {"1e+", St::kSyntax, 0},
      {".", St::kSyntax, 0},
      {"", St::kSyntax, 0},
      {"1.2.3", St::kSyntax, 0},
      {"1._5", St::kSyntax, 0},
      {"1__0", St::kSyntax, 0},
      {"_1", St::kSyntax, 0},
      {"+nan", St::kSyntax, 0},
      {"infin", St::kSyntax, 0},
      {"infinityx", St::kSyntax, 0},
      {" 1", St::kSyntax, 0},
      {"1 ", St::kSyntax, 0},
      {"1f", St::kSyntax, 0},
      {"0x1.8", St::kSyntax, 0},
  };
  for (const auto& c : cases) {
    double got = 0;
    EXPECT_EQ(ParseFloat64(c.in, &got), c.st) << c.in;
    // Range failures are compared too, because the reader stores the signed infinity: "-1e400"
    // must leave -inf.
    if (c.st != St::kSyntax) {
      EXPECT_EQ(got, c.want) << c.in;
    }
  }
  double got = 0;
  // NaN is unequal to itself, so it cannot be a table row and is checked with isnan.
  EXPECT_EQ(ParseFloat64("NaN", &got), St::kOk);
  EXPECT_TRUE(std::isnan(got));
}

TEST(FlagNumber, ParseBoolSpellings) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Starts at the opposite of the expected value, so a reader that returned true without storing
    // would be caught.
    bool v = false;
    EXPECT_TRUE(ParseBool(s, &v)) << s;
    EXPECT_TRUE(v) << s;
  }
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool v = true;
    EXPECT_TRUE(ParseBool(s, &v)) << s;
    EXPECT_FALSE(v) << s;
  }
  // Matching is exact: mixed case such as "tRUE" and a leading space are both refused.
  for (const char* s : {"", "yes", "tRUE", "2", "on", " true"}) {
    bool v = false;
    EXPECT_FALSE(ParseBool(s, &v)) << s;
  }
}

}  // namespace
}  // namespace flag_number_test
}  // namespace vantel::base::flagnum
