#include "cli/internal/reply_strip/reply_strip.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::reply_strip {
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

}  // namespace
}  // namespace vantel::reply_strip
