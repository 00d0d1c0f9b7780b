#include "cli/internal/screen_text/display_text/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::display_text {
namespace display_text_test {
namespace {

TEST(Clean, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"ok \u00e9\u4e2d \U0001F7E2 \u2733", "ok \u00e9\u4e2d \U0001F7E2 \u2733"},  // valid Unicode stays
      {"a\tb", "a?b"},
      {"line\n", "line?"},
      {"cr\r", "cr?"},
      {std::string("nul\0x", 5), "nul?x"},
      {"a\x1b[2Jb", "a?[2Jb"},          // ESC is a C0 control
      {"del\x7f", "del?"},
      {"c1\u0080\u009b\u009fx", "c1???x"},  // each C1 control is one code point
      {"\u00a0nbsp", "\u00a0nbsp"},     // just past the C1 block
      {"bidi\u202aa\u202eb", "bidi?a?b"},
      {"\u2029\u202f", "\u2029\u202f"},  // neighbours of the override block
      {"iso\u2066x\u2067y\u2069", "iso?x?y?"},
      {"\u2065\u206a", "\u2065\u206a"},
      {"rep\ufffd", "rep?"},             // a literal U+FFFD: one mark for three bytes
      {"bad\xff", "bad?"},
      {"\xc3(", "?("},                   // a lead byte without its continuation
      {"\xe6\x97", "??"},                // a cut sequence: one mark per byte
      {"\xc0\xaf", "??"},                // an overlong form
      {"\xed\xa0\x80", "???"},           // an encoded surrogate
      {"\xf4\x90\x80\x80", "????"},      // above U+10FFFF
      {"\xef\xbf\xbe", "\xef\xbf\xbe"},  // U+FFFE is valid and not refused
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(CleanLines, KeepsTheLineBreaksOnly) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"one line", "one line"},
      {"channel 2: open failed: connect failed: open failed\n  the forward reached box",
       "channel 2: open failed: connect failed: open failed\n  the forward reached box"},
      {"a\r\nb\r", "a\nb"},             // a carriage return ending a line goes
      {"a\rb\n", "a?b\n"},               // one inside a line is marked
      {"tab\there\n\x1b[31mred", "tab?here\n?[31mred"},
      {"\n\n", "\n\n"},
      {"bidi\u202e\nbad\xff", "bidi?\nbad?"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanLines(c.in), c.want) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace display_text_test
}  // namespace vantel::display_text
