/*
 * Feeds byte strings to a Tracker and checks where the cursor, the kept main-screen position, the
 * lowest printed row and the printed count end up. Some tests check one feed against fixed
 * positions. Others compare a tracker fed whole with trackers fed the same bytes in pieces, which
 * agree only if Feed carries unfinished sequences and its in-string state from call to call.
 */
#include "cli/internal/terminal/cursor/cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vantel::cursor {
namespace cursor_test {
namespace {

using Pos = std::pair<int, int>;

TEST(Tracker, Wrapping) {
  Tracker t(24, 80);
  // The wrap happens as column 80 is filled, not at the next character, so the cursor is already
  // on row 1 and the line feed takes it to row 2.
  t.Feed(std::string(80, 'x'));
  EXPECT_EQ(t.Cursor(), Pos(1, 0));
  t.Feed("\r\n");
  EXPECT_EQ(t.Cursor(), Pos(2, 0));
  EXPECT_EQ(t.Printed(), 80);
  EXPECT_EQ(t.MaxRowSeen(), 0);  // nothing printed on row 1 or 2 yet

  Tracker w(24, 80);
  // The wide character needs two columns and 79 + 2 > 80, so it wraps before printing. Column 79
  // stays empty and row 1 counts as printed on.
  w.Feed(std::string(79, 'x') + "\xe4\xb8\x80");  // a wide character at the last column
  EXPECT_EQ(w.Cursor(), Pos(1, 2));
  EXPECT_EQ(w.MaxRowSeen(), 1);

  Tracker bottom(3, 10);
  // Line feeds stop at the last row, 2. Ten of the 15 characters fill it, the wrap returns to
  // column 0 of the same row, and five more reach column 5.
  bottom.Feed("\n\n\n\n" + std::string(15, 'y'));
  EXPECT_EQ(bottom.Cursor(), Pos(2, 5));
}

TEST(Tracker, Moves) {
  // Sequences count from 1, want from 0. A move count of 0 acts as 1, and huge numbers are capped
  // while parsing, so they clamp to the edge instead of overflowing. Literals such as "\x1b" "7"
  // stay split because a hex escape would swallow the following digit or letter a to f.
  struct Case {
    std::string feed;
    Pos want;
  } cases[] = {
      {"\n\n\x1b[5A", {0, 0}},
      {"\n\n\x1b[0A", {1, 0}},
      {"\x1b[200;300H", {23, 79}},
      {"\x1b[99999999999;99999999999H\x1b[99999999999B\x1b[99999999999C", {23, 79}},
      {"\x1b[5;5H\x1b[99999999999A\x1b[99999999999D", {0, 0}},
      {"\x1b[0;0H", {0, 0}},
      {"\x1b[5;7H", {4, 6}},
      {"\x1b[5;7f", {4, 6}},
      {"\x1b[;7H", {0, 6}},
      {"\x1b[3d\x1b[9G", {2, 8}},
      {"\x1b[3d\x1b[9`", {2, 8}},
      {"abc\x1b[2D\x1b[5C", {0, 6}},
      {"\x1b[4e\x1b[2a", {4, 2}},
      {"ab\x1b[3E", {3, 0}},
      {"\x1b[5;5H\x1b[2F", {2, 0}},
      {"ab\x08\x08\x08", {0, 0}},
      {"a\t", {0, 8}},
      {"\x1b[1;79H\t", {0, 79}},
      {"\x1b[?5A\n", {1, 0}},                        // private moves still move
      {"\x1b[5;5H\x1b" "7\x1b[H\x1b" "8", {4, 4}},
      {"\x1b[5;5H\x1b[s\x1b[H\x1b[u", {4, 4}},
      {"\x1b[H\x1b" "8", {0, 0}},                    // nothing saved
      {"ab\x1b(Bcd", {0, 4}},                        // a charset designation prints nothing
      {"\x1b[1;38;5;16mab\x1b[0m\x1b[2C\x1b[m", {0, 4}},  // colours print nothing and move nothing
      {"ab\x1b(0\x1b)Bcd", {0, 4}},
      {"\x1b[5;5H\x1b" "7\x1b[H\x1b[>1u\x1b[<u\x1b[=1u", {0, 0}},  // kitty keyboard, not restore
      {"\x1b[12;5H\x1b" "c", {0, 0}},
      {"\x1b]0;title\x07" "ab", {0, 2}},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", {0, 4}},
      {"\x1bPq#0;1;1\x1b\\z", {0, 1}},
      {"\x1b[1m\x1b[38;2;1;2;3mab\x1b[0m", {0, 2}},
      {"\xff\xfe", {0, 2}},                          // invalid bytes print one each
      {"e\xcc\x81", {0, 1}},                         // a combining mark moves nothing
  };
  for (const Case& c : cases) {
    Tracker t(24, 80);
    t.Feed(c.feed);
    EXPECT_EQ(t.Cursor(), c.want) << c.feed;
  }
}

TEST(Tracker, AltScreen) {
  Tracker t(24, 80);
  t.Feed("\x1b[5;10Hx");
  EXPECT_EQ(t.MaxRowSeen(), 4);
  // Entering saves cursor (4, 10) and lowest row 4, then starts from zero; leaving puts both back.
  t.Feed("\x1b[?1049h\x1b[20;1Hyyy");
  EXPECT_EQ(t.Cursor(), Pos(19, 3));
  EXPECT_EQ(t.Position(), Pos(4, 10));
  EXPECT_EQ(t.MaxRowSeen(), 0);  // the alternate screen does not count
  t.Feed("\x1b[?1049l");
  EXPECT_EQ(t.Cursor(), Pos(4, 10));
  EXPECT_EQ(t.MaxRowSeen(), 4);
  // Only mode 1049 switches screens here, so both queries still read the same cursor.
  t.Feed("\x1b[?47h");  // not followed
  EXPECT_EQ(t.Position(), t.Cursor());
}

TEST(Tracker, EraseResetsMaxRow) {
  struct Case {
    std::string erase;
    int want;
  } cases[] = {{"\x1b[2J", 0}, {"\x1b[3J", 0}, {"\x1b[J", 5}, {"\x1b[1J", 5}, {"\x1b[0J", 5}, {"\x1b[?2J", 5}};
  for (const Case& c : cases) {
    Tracker t(24, 80);
    // The x marks row 5. A missing or zero parameter is read as 1, and just 2 and 3 clear the
    // mark; the private form is ignored.
    t.Feed("\x1b[6;1Hx" + c.erase);
    EXPECT_EQ(t.MaxRowSeen(), c.want) << c.erase;
  }
}

TEST(Tracker, SplitFeeds) {
  Tracker t(24, 80);
  // The last ESC may be half of the string's terminator, so it is held until the backslash
  // arrives.
  t.Feed("\x1b]0;ti\x1b");
  t.Feed("\\ab");
  EXPECT_EQ(t.Cursor(), Pos(0, 2));
  EXPECT_EQ(t.Printed(), 2);
  Tracker u(24, 80);
  u.Feed("\xc3");
  EXPECT_EQ(u.Printed(), 0);
  u.Feed("\xa9");
  EXPECT_EQ(u.Printed(), 1);
  EXPECT_EQ(u.Cursor(), Pos(0, 1));
}

TEST(Tracker, EverySplitPoint) {
  const std::string in =
      "ab\x1b[1;31mcd\x1b(B\x1b[m\r\n\xc3\xa9\xe4\xb8\x80\x1b]0;t\x1b\\\x1b[3;5Hx\x1b[?1049hzz\x1b[?1049l"
      "\x1b" "7\x1b[10;10H\x1b" "8\t\x1b[2Aq\x1b[>1u\x1bPdcs\x07w";
  Tracker whole(24, 80);
  whole.Feed(in);
  // Both parts are non-empty at each k, and the cuts fall inside escape sequences, UTF-8
  // characters and string terminators too.
  for (std::size_t k = 1; k < in.size(); ++k) {
    Tracker t(24, 80);
    t.Feed(in.substr(0, k));
    t.Feed(in.substr(k));
    EXPECT_EQ(t.Cursor(), whole.Cursor()) << k;
    EXPECT_EQ(t.MaxRowSeen(), whole.MaxRowSeen()) << k;
    EXPECT_EQ(t.Printed(), whole.Printed()) << k;
  }
  Tracker bytes(24, 80);
  for (char c : in) bytes.Feed(std::string(1, c));
  EXPECT_EQ(bytes.Cursor(), whole.Cursor());
  EXPECT_EQ(bytes.Printed(), whole.Printed());
}

// Long parameter lists and printable runs of every length, between moves
// and wide characters: the tracker fed whole (eight bytes at a time where it
// can) ends where it ends fed a byte at a time.
TEST(Tracker, WordAtATimeScansAgreeWithByteAtATime) {
  // The zero-padded parameters exceed eight bytes, which brings in the word-sized scan, without
  // changing the value: 0000000000012 is still row 12.
  const std::string pieces[] = {
      "\x1b[1;38;5;123;48;5;200m", "\x1b[0000000000012;00000000005H", "\x1b[0m", "\x1b[?1049h", "\x1b[?1049l",
      "\xe4\xb8\x80",              "\r\n",                             "\t",      "\x1b[3A",     "\x1b[00000000000017G",
  };
  std::string in;
  unsigned k = 1;
  for (int i = 0; i < 400; ++i) {
    // A fixed start and unsigned wraparound give the same sequence of steps on each run.
    k = k * 1103515245u + 12345u;
    in += pieces[k % 10];
    in += std::string(k % 21, static_cast<char>('a' + k % 26));
  }
  Tracker whole(24, 80);
  whole.Feed(in);
  Tracker bytes(24, 80);
  for (char c : in) bytes.Feed(std::string(1, c));
  EXPECT_EQ(bytes.Cursor(), whole.Cursor());
  EXPECT_EQ(bytes.Position(), whole.Position());
  EXPECT_EQ(bytes.Printed(), whole.Printed());
  EXPECT_EQ(bytes.MaxRowSeen(), whole.MaxRowSeen());
  for (std::size_t cut = 1; cut < in.size(); cut += 37) {
    Tracker t(24, 80);
    t.Feed(in.substr(0, cut));
    t.Feed(in.substr(cut));
    EXPECT_EQ(t.Cursor(), whole.Cursor()) << cut;
    EXPECT_EQ(t.Printed(), whole.Printed()) << cut;
  }
}

TEST(Tracker, LongUnfinishedSequenceIsDropped) {
  Tracker t(24, 80);
  // These 72 bytes exceed the 64 that Feed will hold for an unfinished control sequence, so
  // nothing is kept and the next feed starts as plain text.
  t.Feed("\x1b[" + std::string(70, '1'));
  t.Feed("Hab");
  EXPECT_EQ(t.Cursor(), Pos(0, 3));  // H and ab printed as text
}

TEST(Tracker, Queries) {
  Tracker t(0, -5);
  EXPECT_FALSE(t.Fed());
  t.Feed("");
  EXPECT_FALSE(t.Fed());
  t.Feed("\x1b[30;90H");
  EXPECT_TRUE(t.Fed());
  EXPECT_EQ(t.Cursor(), Pos(23, 79));  // 24 x 80 by default

  t.SetTrackMax(false);
  t.Feed("x");
  EXPECT_EQ(t.MaxRowSeen(), 0);
  t.ResumeTrackMax();
  EXPECT_EQ(t.MaxRowSeen(), 23);
  t.ScrollUp(5);
  EXPECT_EQ(t.MaxRowSeen(), 18);
  // Both the mark (18 - 30) and the cursor row (23 - 30) stop at 0.
  t.FollowScroll(30);
  EXPECT_EQ(t.MaxRowSeen(), 0);
  EXPECT_EQ(t.Cursor(), Pos(0, 0));  // the wrap after x left column 0 of row 23

  t.Feed("\x1b[10;10H");
  t.Resize(5, 5);
  EXPECT_EQ(t.Cursor(), Pos(4, 4));
  // Sizes of zero or less leave the old ones standing, so the next move still clamps to 5 x 5.
  t.Resize(0, 0);
  t.Feed("\x1b[9;9H");
  EXPECT_EQ(t.Cursor(), Pos(4, 4));

  const int64_t printed = t.Printed();
  t.Reset();
  EXPECT_FALSE(t.Fed());
  EXPECT_EQ(t.Cursor(), Pos(0, 0));
  EXPECT_EQ(t.Printed(), printed);
}

TEST(Tracker, FollowScrollOnTheAltScreenMovesTheMainCursor) {
  Tracker t(24, 80);
  t.Feed("\x1b[10;1H\x1b[?1049h");
  t.FollowScroll(3);
  EXPECT_EQ(t.Position(), Pos(6, 0));
  EXPECT_EQ(t.Cursor(), Pos(0, 0));
}

}  // namespace
}  // namespace cursor_test
}  // namespace vantel::cursor
