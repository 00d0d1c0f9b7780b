#include "cli/internal/terminal/cursor_style/cursor_style.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::cursor_style {
namespace cursor_style_test {
namespace {

TEST(ParseDECRQSS, Table) {
  struct Case {
    std::string in;
    int style;
    bool ok;
    std::string rest;
  } cases[] = {
      {"\x1bP1$r2 q\x1b\\", 2, true, ""},
      {"k\x1bP1$r6 q\x1b\\z", 6, true, "kz"},
      {"\x1bP1$r1 q\x1b\\\x1bP1$r3 q\x1b\\", 1, true, "\x1bP1$r3 q\x1b\\"},  // the first match only
      // Answers that are cut out but are no usable style.
      {"\x1bP1$r0 q\x1b\\", 0, false, ""},
      {"a\x1bP1$r12 q\x1b\\b", 0, false, "ab"},
      {"\x1bP1$r7 q\x1b\\", 0, false, ""},
      {"\x1bP1$r02 q\x1b\\", 0, false, ""},
      {"x\x1bP0$r\x1b\\y", 0, false, "xy"},  // the terminal refused the question
      // No match: the bytes come back unchanged.
      {"\x1bP1$r q\x1b\\", 0, false, "\x1bP1$r q\x1b\\"},
      {"\x1bP1$r2 q", 0, false, "\x1bP1$r2 q"},  // unfinished
      {"\x1bP1$r2q\x1b\\", 0, false, "\x1bP1$r2q\x1b\\"},
      {"\x1bP2$r2 q\x1b\\", 0, false, "\x1bP2$r2 q\x1b\\"},
      {"\x1bP0$r", 0, false, "\x1bP0$r"},
      {"plain", 0, false, "plain"},
      {"", 0, false, ""},
      // A broken answer is passed over for a good one behind it.
      {"\x1bP1$rx q\x1b\\\x1bP1$r4 q\x1b\\", 4, true, "\x1bP1$rx q\x1b\\"},
  };
  for (const Case& c : cases) {
    const Reply r = ParseDECRQSS(c.in);
    EXPECT_EQ(r.style, c.style) << testing::PrintToString(c.in);
    EXPECT_EQ(r.ok, c.ok) << testing::PrintToString(c.in);
    EXPECT_EQ(r.rest, c.rest) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace cursor_style_test
}  // namespace vantel::cursor_style
