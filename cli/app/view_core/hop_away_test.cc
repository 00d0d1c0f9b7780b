// The hop view's reading of input and notices, bytes in and answers out.
#include "cli/app/view_core/hop_away.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::app::view_core {
namespace hop_away_test {
namespace {

TEST(HopAwayTest, WriteModesMatchByLabelOrAliasExactly) {
  // Matching is exact, so a change of case or spelling such as "Hop view" or "hopView" falls back
  // to auto write, as empty text does.
  struct Case {
    const char* mode;
    WriteMode want;
  } cases[] = {
      {"hop view", WriteMode::hopView},   {"hop-view", WriteMode::hopView},
      {"hopView", WriteMode::autoWrite},  {"Hop view", WriteMode::autoWrite},
      {"", WriteMode::autoWrite},         {"auto write", WriteMode::autoWrite},
      {"auto-write", WriteMode::autoWrite},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveWriteMode(c.mode), c.want) << c.mode;
  // Both halves must hold: the second check fails on the mode alone, and the third on the socket
  // path alone, since "hop-view" is a valid alias.
  EXPECT_TRUE(hopViewOn("/t/trell-views/a.sock", "hop view"));
  EXPECT_FALSE(hopViewOn("/t/trell-views/a.sock", "hopView"));
  EXPECT_FALSE(hopViewOn("/t/other/a.sock", "hop-view"));
}

TEST(HopAwayTest, TerminalRepliesAreToldFromKeys) {
  // The length covers the reply alone, so the x after the first case's report is not counted:
  // ESC[12;40R is 8 bytes. Zero means that the text does not start with a complete reply.
  struct Case {
    const char* name;
    std::string b;
    std::size_t len;
  } cases[] = {
      {"cursor position row 12", "\x1b[12;40Rx", 8},
      {"cursor position row 1 is a modified F3", "\x1b[1;40R", 0},
      {"cursor position without a semicolon", "\x1b[12R", 0},
      {"two semicolons", "\x1b[1;2;3R", 0},
      {"secondary device attributes", "\x1b[>1;10;0c", 10},
      {"primary device attributes", "\x1b[?62;22c", 9},
      {"bare c", "\x1b[c", 0},
      {"keyboard flags", "\x1b[?1u", 5},
      {"a kitty key is no reply", "\x1b[97;5u", 0},
      {"mode report", "\x1b[?2026;2$y", 11},
      {"an arrow", "\x1b[A", 0},
      {"unfinished", "\x1b[12;4", 0},
      {"no CSI", "abc", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalReplyLen(c.b), c.len) << c.name;
}

TEST(HopAwayTest, FocusReportsAreStrippedAndNoted) {
  // The third case takes reports out from between letters and sets both flags from one chunk. The
  // last shows that an arrow key, which also starts with ESC[, stays in place.
  struct Case {
    std::string b;
    std::string rest;
    bool in, out;
  } cases[] = {
      {"\x1b[I", "", true, false},
      {"\x1b[O", "", false, true},
      {"a\x1b[Ib\x1b[Oc", "abc", true, true},
      {"\x1b[A", "\x1b[A", false, false},
  };
  for (const Case& c : cases) {
    const FocusStrip s = stripFocusReports(c.b);
    EXPECT_EQ(s.rest, c.rest);
    EXPECT_EQ(s.focusIn, c.in);
    EXPECT_EQ(s.focusOut, c.out);
  }
}

TEST(HopAwayTest, ActivityKindOfAChunk) {
  // Code 65 is 64 + 1, a wheel step, and 35 is 32 + 3, motion with no button held. The legacy form
  // adds 32 to the button byte, so # (35) stands for 3, a release, and a space (32) for 0, a left
  // press. A legacy release names no button and is skipped, while the newer form ending in m still
  // carries button 0 and counts as a touch.
  struct Case {
    const char* name;
    std::string b;
    const char* kind;
  } cases[] = {
      {"a letter", "a", "key"},
      {"a cursor report for row 12 alone", "\x1b[12;40R", ""},
      {"a cursor report for row 1 counts as a key", "\x1b[1;40R", "key"},
      {"a reply then a letter", "\x1b[12;40Rq", "key"},
      {"wheel down", "\x1b[<65;3;3M", "scroll"},
      {"wheel up", "\x1b[<64;3;3M", "scroll"},
      {"left press", "\x1b[<0;3;3M", "touch"},
      {"left release is a touch too", "\x1b[<0;3;3m", "touch"},
      {"motion", "\x1b[<35;3;3M", ""},
      {"drag", "\x1b[<32;3;3M", ""},
      {"sideways wheel", "\x1b[<66;3;3M", ""},
      {"legacy release", "\x1b[M#!!", ""},
      {"legacy press", "\x1b[M !!", "touch"},
      {"focus reports only", "\x1b[I\x1b[O", ""},
      {"motion then a key", "\x1b[<35;3;3Mx", "key"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hopActivityKind(c.b), c.kind) << c.name;
}

TEST(HopAwayTest, AwayNoticesPassOnlyAsWhatTheirKindNames) {
  // A clipboard write nested in an osc9 fails on its ESC, and a sequence placed after the notice
  // fails because the bytes no longer end in a terminator. The two C1 literals are split after
  // \x9b because a hex escape takes in every hex digit that follows, and the digits of "21t" would
  // become part of it.
  struct Case {
    const char* name;
    const char* kind;
    std::string raw;
    bool safe;
  } cases[] = {
      {"a bell", "bel", "\x07", true},
      {"two bells", "bel", "\x07\x07", false},
      {"a bell with text", "bel", "x\x07", false},
      {"osc 9 ended by BEL", "osc9", "\x1b]9;build done\x07", true},
      {"osc 9 ended by ST", "osc9", "\x1b]9;build done\x1b\\", true},
      {"osc 9 in UTF-8", "osc9", "\x1b]9;fertig \xe2\x9c\x93\x07", true},
      {"osc 99", "osc99", "\x1b]99;i=1:d=0;hi\x1b\\", true},
      {"osc 777", "osc777", "\x1b]777;notify;t;b\x07", true},
      {"a clipboard write inside osc 9", "osc9", "\x1b]9;\x1b]52;c;aGk=\x07\x07", false},
      {"a clipboard write by kind osc9", "osc9", "\x1b]52;c;aGk=\x07", false},
      {"a title report after the notice", "osc9", "\x1b]9;x\x07\x1b[21t", false},
      {"osc 99 named osc9", "osc9", "\x1b]99;x\x07", false},
      {"unterminated", "osc777", "\x1b]777;x", false},
      {"a C1 CSI inside", "osc9", "\x1b]9;\xc2\x9b" "21t\x07", false},
      {"a raw C1 byte inside", "osc9", "\x1b]9;\x9b" "21t\x07", false},
      {"an unknown kind", "osc52", "\x1b]52;c;aGk=\x07", false},
  };
  for (const Case& c : cases) EXPECT_EQ(awayNoticeIsSafe(c.kind, c.raw), c.safe) << c.name;
}

}  // namespace
}  // namespace hop_away_test
}  // namespace vantel::app::view_core
