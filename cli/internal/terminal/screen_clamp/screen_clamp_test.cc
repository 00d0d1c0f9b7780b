#include "cli/internal/terminal/screen_clamp/screen_clamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::screen_clamp {
namespace screen_clamp_test {
namespace {

Output Feed20(std::string_view in) {
  Filter f;
  f.RemoteRows = 20;
  return f.Feed(in);
}

TEST(ScreenClamp, Rewrites) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\x1b[30;5H", "\x1b[20;5H"},
      {"\x1b[12;5H", "\x1b[12;5H"},
      {"\x1b[40d", "\x1b[20d"},
      {"\x1b[H", "\x1b[H"},
      {"\x1b[;7H", "\x1b[;7H"},
      {"\x1b[0;7H", "\x1b[0;7H"},
      {"\x1b[30;5f", "\x1b[20;5f"},  // HVP is clamped like CUP
      {"\x1b[30f", "\x1b[20f"},
      {"\x1b[5;40r", "\x1b[5;20r"},
      {"\x1b[r", "\x1b[1;20r"},
      {"\x1b[5;10r", "\x1b[5;10r"},
      {"\x1b[5r", "\x1b[5;20r"},
      {"\x1b[3J", ""},
      {"\x1b[J", "\x1b[J"},
      {"\x1b[0J", "\x1b[0J"},
      {"\x1b[22J", "\x1b[22J"},
      {"\x1b[>4;1m", "\x1b[>4;1m"},
      {"\x1b[99999999999999;5H", "\x1b[20;5H"},
      {"text \x1b[1mbold\x1b[0m", "text \x1b[1mbold\x1b[0m"},
      {"\x1b[99;1\n", "\x1b[99;1\n"},  // an odd final byte passes
  };
  for (const Case& c : cases) EXPECT_EQ(Feed20(c.in).bytes, c.want) << c.in;
}

TEST(ScreenClamp, ClearBecomesEraseRegion) {
  EXPECT_EQ(Feed20("a\x1b[2Jb").bytes, "a" + EraseRegion(20) + "b");
  std::string want = "\x1b" "7\x1b[1;1H";
  for (int i = 0; i < 20; ++i) want += "\x1b[2K\x1b[1B";
  want += "\x1b" "8";
  EXPECT_EQ(EraseRegion(20), want);
  EXPECT_EQ(EraseRegion(0), "\x1b" "7\x1b[1;1H\x1b" "8");
  EXPECT_EQ(EraseRegion(-3), EraseRegion(0));
}

TEST(ScreenClamp, Events) {
  struct Case {
    std::string in;
    std::vector<Event> want;
  } cases[] = {
      {"\x1b[?1049h", {AltEnter}},
      {"\x1b[?25;47l", {AltLeave}},
      {"\x1b[?2004h", {}},
      {"\x1b" "c", {FullReset}},
      {"\x1b[?1047h..\x1b" "c..\x1b[?1049l", {AltEnter, FullReset, AltLeave}},
  };
  for (const Case& c : cases) {
    Output o = Feed20(c.in);
    EXPECT_EQ(o.bytes, c.in);
    EXPECT_EQ(o.events, c.want) << c.in;
  }
}

// Where a sequence begins decides what it is: an ESC right after another
// is the second byte of a two-byte escape, and an ESC inside a CSI's
// parameters is that CSI's final byte; the bytes after either are text.
TEST(ScreenClamp, SequenceBoundaries) {
  struct Case {
    std::string in, want;
    std::vector<Event> events;
  } cases[] = {
      {"\x1b\x1b[30H", "\x1b\x1b[30H", {}},
      {"\x1b\x1b\x1b[30H", "\x1b\x1b\x1b[20H", {}},
      {"\x1b\x1b\x1b\x1b[30H", "\x1b\x1b\x1b\x1b[30H", {}},
      {"\x1b[1;\x1b[30H", "\x1b[1;\x1b[30H", {}},
      {"\x1b[1;\x1b\x1b[30H", "\x1b[1;\x1b\x1b[20H", {}},
      {"\x1b[ \x1b[?1049h", "\x1b[ \x1b[?1049h", {}},
      {"\x1b[2 q\x1b[?1049h", "\x1b[2 q\x1b[?1049h", {AltEnter}},
      {"[30H 5;40r ?1049h", "[30H 5;40r ?1049h", {}},
      {"\x1b[0m 3H\x1b[31m;40r", "\x1b[0m 3H\x1b[31m;40r", {}},
      {"\x1b\x1b" "c\x1b[1;31m", "\x1b\x1b" "c\x1b[1;31m", {}},
      {"x\x1b" "c", "x\x1b" "c", {FullReset}},
      {"\x1b[1m\x1b[2J\x1b[0m", "\x1b[1m" + EraseRegion(20) + "\x1b[0m", {}},
      {"\x1b[0;38;5;40m\x1b[5;40r\x1b[31;1H", "\x1b[0;38;5;40m\x1b[5;20r\x1b[20;1H", {}},
      {std::string(40, 'a') + "\x1b[50d" + std::string(40, 'b') + "\x1b[?47h",
       std::string(40, 'a') + "\x1b[20d" + std::string(40, 'b') + "\x1b[?47h", {AltEnter}},
  };
  for (const Case& c : cases) {
    Output o = Feed20(c.in);
    EXPECT_EQ(o.bytes, c.want) << c.in;
    EXPECT_EQ(o.events, c.events) << c.in;
  }
}

TEST(ScreenClamp, HeldTail) {
  Filter f;
  f.RemoteRows = 20;
  EXPECT_EQ(f.Feed("ab\x1b[3").bytes, "ab");
  EXPECT_EQ(f.Feed("0H").bytes, "\x1b[20H");
  f.Feed("\x1b[");
  f.DropPending();
  EXPECT_EQ(f.Feed("30H").bytes, "30H");
  const std::string huge = "\x1b[" + std::string(5000, '1');
  EXPECT_EQ(f.Feed(huge).bytes, huge);
}

TEST(ScreenClamp, PassThroughWithoutRows) {
  Filter f;
  f.RemoteRows = 20;
  EXPECT_EQ(f.Feed("\x1b[3").bytes, "");
  f.RemoteRows = 0;
  EXPECT_EQ(f.Feed("0H\x1b[2J").bytes, "\x1b[30H\x1b[2J");
}

TEST(ScreenClamp, EverySplitPoint) {
  const std::string in =
      "a\x1b[30;5Hb\x1b[2Jc\x1b[?1049h\x1b[3Jd\x1b[r\x1b[31;2f\x1b" "c\x1b[1;31me\x1b[?47l\x1b[40d"
      "\x1b\x1b[30H\x1b[1;\x1b[30H\x1b\x1b\x1b[30H 5;40r\x1b[1;\x1b\x1b[41d";
  const Output whole = Feed20(in);
  for (std::size_t k = 1; k < in.size(); ++k) {
    Filter f;
    f.RemoteRows = 20;
    Output a = f.Feed(in.substr(0, k));
    Output b = f.Feed(in.substr(k));
    a.events.insert(a.events.end(), b.events.begin(), b.events.end());
    EXPECT_EQ(a.bytes + b.bytes, whole.bytes) << k;
    EXPECT_EQ(a.events, whole.events) << k;
  }
}

// The scan for sequences to rewrite goes many bytes a step: a sequence is
// found wherever it falls against the steps, past long stretches of
// colours and text, and bytes that merely look like a final (after a digit
// or a space, with no ESC) change nothing. Both the wide scan and the plain
// one give the same bytes.
TEST(ScreenClamp, SequencesAtEveryOffset) {
  // Colour-heavy text with no sequence the filter acts on: n bytes of it.
  auto fill = [](std::size_t n) {
    const std::string unit = "\x1b[1;38;5;99mgamma\x1b[0m \xc3\xa9";
    std::string out(n % 23, 'x');
    while (out.size() + unit.size() <= n) out += unit;
    return out + std::string(n - out.size(), 'y');
  };
  struct Restore {
    ~Restore() { UseWideScan(true); }
  } restore;
  for (const bool wide : {true, false}) {
    UseWideScan(wide);
    for (std::size_t n = 0; n < 150; ++n) {
      const std::string tail = fill(150 - n);
      const struct {
        std::string in, want;
      } cases[] = {
          {fill(n) + "\x1b[30;5H" + tail + "\x1b[50d", fill(n) + "\x1b[20;5H" + tail + "\x1b[20d"},
          {fill(n) + "\x1b[5;40r" + tail, fill(n) + "\x1b[5;20r" + tail},
          {fill(n) + "\x1b[12;5H" + tail + "\x1b[2J", fill(n) + "\x1b[12;5H" + tail + EraseRegion(20)},
          {fill(n) + "a 5H;9r[d 3J" + tail, fill(n) + "a 5H;9r[d 3J" + tail},
      };
      for (const auto& c : cases) EXPECT_EQ(Feed20(c.in).bytes, c.want) << "wide " << wide << " offset " << n;
      const Output alt = Feed20(fill(n) + "\x1b[?1049h" + tail);
      EXPECT_EQ(alt.events, std::vector<Event>{AltEnter}) << "wide " << wide << " offset " << n;
    }
  }
}

}  // namespace
}  // namespace screen_clamp_test
}  // namespace vantel::screen_clamp
