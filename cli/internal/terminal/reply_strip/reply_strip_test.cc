#include "cli/internal/terminal/reply_strip/reply_strip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/internal/terminal/reply_strip/reply_strip_re2.h"

namespace vantel::reply_strip {
namespace reply_strip_test {
namespace {

TEST(ReplyStrip, ScrollbackTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\x1b[12;40Rb", "ab"},                         // cursor position report
      {"\x1b[?62;22c\x1b[c\x1b[>1;10;0c", ""},          // device attributes, query, version
      {"\x1b[?31u\x1b[?u", ""},                          // keyboard flags and query
      {"x\x1b[Iy\x1b[O", "xy"},                          // focus
      {"\x1b[?2026;2$y\x1b[?2004$p\x1b[4$p", ""},        // mode report and queries
      {"\x1b[2 q\x1b[ q", ""},                           // cursor style
      {"\x1b]11;rgb:0000/0000/0000\x07", ""},            // colour reply, BEL
      {"\x1b]10;rgba:ff/ff/ff/ff\x1b\\", ""},            // colour reply, ST
      {"\x1b]4;1;?\x07", "\x1b]4;1;?\x07"},              // a palette query has two numbers
      {"\x1b]11;?\x1b\\", ""},                           // colour query
      {"\x1bP1$r0 q\x1b\\\x1bP>|xterm(1)\x1b\\", ""},    // DCS replies
      {"\x1bP+q544e\x1b\\", ""},                         // capability query
      {"\x1bP2$r\x1b\\", "\x1bP2$r\x1b\\"},              // not a reply form
      {"\x1b[5n\x1b[0n\x1b[6n", ""},                     // device status
      {"\x1b[>q\x1b[>0q", ""},                           // version query
      {"\x1b[31mred\x1b[0m\x1b[2J\x1b[H", "\x1b[31mred\x1b[0m\x1b[2J\x1b[H"},
      {"\xff\x1b]11;rgb:\xfe\xfd\x07\xff", "\xff\xff"},  // invalid UTF-8 inside and around
      // The caret echoes, applied after the raw rules.
      {"$ ^[[24;1R^[[?1;2c", "$ "},
      {"^[[?2004;1$y^[[2 q^[[I", ""},
      {"^[]11;rgb:0/0/0^[\\ok", "ok"},
      {"^[P1$r0 q^[\\ok", "ok"},
      {"ok^[P1$r0 q and the rest", "ok"},
      {"^[]11;rgb\nline^[\\", "^[]11;rgb\nline^[\\"},    // an echo never spans lines
      {"x^[[O", "x"},
      {"x^[[Oy", "xy"},                                   // rule 3 takes it anywhere
      {"[[24;80R[[?62;4c[[?1;2$y", ""},                 // carets lost
      {"[P>|term[\\[]11;rgb:0[\\", ""},
      {"[[ 24;80R", "[[ 24;80R"},
      {"ls [[a]]", "ls [[a]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripScrollback(c.in), c.want) << c.in;
}

TEST(ReplyStrip, CaretOnlyKeepsRawReplies) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\x1b[12;40R^[[12;40R", "\x1b[12;40R"},
      {"\x1b]11;rgb:0/0/0\x07[[1;2R", "\x1b]11;rgb:0/0/0\x07"},
      {"plain text", "plain text"},
      {"", ""},
      // Each way an echo can open, at the edges of the bytes, and colour
      // output whose brackets open none.
      {"^[[I", ""},
      {"x^[[12;40R", "x"},
      {"[[12;40Ry", "y"},
      {"a[P>|term[\\", "a"},
      {"[]11;rgb:0[\\b", "b"},
      {"\x1b[1;38;5;16m[x]\x1b[0m ^ [", "\x1b[1;38;5;16m[x]\x1b[0m ^ ["},
      {"[", "["},
  };
  for (const Case& c : cases) EXPECT_EQ(StripCaretReplies(c.in), c.want) << c.in;
}

// The raw rules run before the caret rules: a raw reply removed can join
// the caret echo around it, which is then removed too.
TEST(ReplyStrip, CaretRulesSeeTheRawResult) {
  EXPECT_EQ(StripScrollback("^[\x1b[c[24;1R"), "");
  EXPECT_EQ(StripCaretReplies("^[\x1b[c[24;1R"), "^[\x1b[c[24;1R");
}

TEST(ReplyStrip, EchoesNamedInTheirOwnWords) {
  EXPECT_EQ(StripScrollback("a ^[[12;40R b"), "a  b");
  EXPECT_EQ(StripScrollback("a [[12;40R b"), "a  b");
  EXPECT_EQ(StripScrollback("a [[12R b"), "a [[12R b");
}

// The scanners against the rules as regular expressions, over bytes made of
// the pieces the rules are written in: every cut must be the same.
TEST(ReplyStrip, ScannersRemoveWhatTheRulesMatch) {
  const std::string_view pieces[] = {
      "\x1b", "[", "^[", "]", "P", "1", "12", ";", "?", "<", "R", "c", "$", "y", "p", " ", "q",
      "n", "u", "I", "O", "\x07", "\\", "\n", "rgb", "rgba", "gray", "hsl", "+", ">", "0", "\x01",
      "x", "\xff", "^[\\", "[\\", "\x1b\\", "[[", "^[[", "\x1b[", "\x1b]", "\x1bP", "^[P", "[P", "[]",
  };
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int n = 0; n < 20000; ++n) {
    std::string in;
    const int count = static_cast<int>(next() % 24);
    for (int i = 0; i < count; ++i) {
      in += pieces[next() % std::size(pieces)];
    }
    ASSERT_EQ(StripScrollback(in), re2_form::StripScrollback(in)) << testing::PrintToString(in);
    ASSERT_EQ(StripCaretReplies(in), re2_form::StripCaretReplies(in)) << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace reply_strip_test
}  // namespace vantel::reply_strip
