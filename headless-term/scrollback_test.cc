/*
 * Checks how scrolled-off rows are kept, dropped and handed back, first on MemoryScrollback alone
 * and then through Terminal::Resize. The first group pushes short text lines into a scrollback and
 * reads them back by index, so order, limit and wrapped flags can be compared directly. The second
 * group drives a whole terminal with escape sequences, resizes it, and compares screen rows,
 * cursor, margins and scrollback length. LineOf and TextOf convert between text and cells for the
 * first group, and FillRows labels screen rows for the second.
 */
#include "headless-term/scrollback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless-term/terminal.h"
#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace scrollback_test {
namespace {

using testutil::Fixture;

// Makes one cell per code point and sets nothing but its Char, so a line is exactly as long as its
// text.
Line LineOf(const std::u32string& text) {
  Line l(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) l[i].Char = text[i];
  return l;
}

// A null line reads as empty text, so an index out of range shows up as a failed comparison and
// not as a crash. Blank cells are included, so a row that came from a screen can carry more than
// its visible text.
std::u32string TextOf(const Line* l) {
  std::u32string s;
  if (l != nullptr) {
    for (const Cell& c : *l) s += c.Char;
  }
  return s;
}

TEST(MemoryScrollbackTest, TrimsTheOldestBeyondItsLimit) {
  MemoryScrollback sb(2000);
  // The flag is set on the second line alone. When the oldest line goes, that flag has to be found
  // at index 0, which shows that flags and lines are dropped together.
  for (int i = 0; i < 2000; ++i) {
    sb.PushWrapped(LineOf(U"L" + std::u32string(1, U'0' + static_cast<char32_t>(i % 10))), i == 1);
  }
  ASSERT_EQ(sb.Len(), 2000);
  EXPECT_EQ(TextOf(sb.Line(0)), U"L0");
  sb.Push(LineOf(U"new"));
  ASSERT_EQ(sb.Len(), 2000) << "the 2001st line drops the oldest";
  EXPECT_EQ(TextOf(sb.Line(0)), U"L1") << "the former second line is now the oldest";
  EXPECT_TRUE(sb.LineWrapped(0)) << "its flag moved with it";
  EXPECT_EQ(TextOf(sb.Line(1999)), U"new");
  EXPECT_FALSE(sb.LineWrapped(1999));
}

// Full() requires a limit above 0, so neither 0 nor -1 may cause a line to be dropped, whether
// lines come one by one or through ReplaceWrapped.
TEST(MemoryScrollbackTest, ALimitOfZeroOrLessKeepsEveryLine) {
  for (std::int64_t max : {0, -1}) {
    MemoryScrollback sb(max);
    for (int i = 0; i < 3000; ++i) sb.Push(LineOf(U"x"));
    EXPECT_EQ(sb.Len(), 3000) << max;
    sb.ReplaceWrapped(std::vector<Line>(2500, LineOf(U"y")), {});
    EXPECT_EQ(sb.Len(), 2500) << max;
  }
}

// Scrolling hands every row to the scrollback whatever its limit: an
// unlimited one keeps them all, the no-op one none.
TEST(MemoryScrollbackTest, AnUnlimitedScrollbackReceivesEveryScrolledRow) {
  for (std::int64_t max : {0, -1}) {
    auto sb = std::make_shared<MemoryScrollback>(max);
    auto t = Terminal::New({WithSize(4, 10), WithScrollback(sb)});
    // The first 3 line feeds move the cursor from row 0 to row 3, the last of the 4 rows. The
    // other 2500 each scroll one row out.
    for (int i = 0; i < 2503; ++i) (void)t->Write("l" + std::to_string(i) + "\r\n");
    ASSERT_EQ(sb->Len(), 2500) << max;
    EXPECT_EQ(TextOf(sb->Line(0)).substr(0, 2), U"l0");
    t->Resize(2, 10);  // the cursor is on the last row: two more rows leave the top
    EXPECT_EQ(sb->Len(), 2502) << max;
  }
  auto t = Terminal::New({WithSize(4, 10), WithScrollback(std::make_shared<NoopScrollback>())});
  for (int i = 0; i < 10; ++i) (void)t->Write("x\r\n");
  EXPECT_EQ(t->ScrollbackLen(), 0);
}

TEST(MemoryScrollbackTest, PopAndPopWrappedTakeTheNewest) {
  MemoryScrollback sb(10);
  // Popping an empty scrollback has to report none and leave it usable, as the pushes that follow
  // show.
  EXPECT_EQ(sb.Pop(), std::nullopt);
  EXPECT_EQ(sb.PopWrapped(), std::nullopt) << "empty: none (and no flag)";
  sb.PushWrapped(LineOf(U"a"), true);
  sb.PushWrapped(LineOf(U"b"), false);
  sb.PushWrapped(LineOf(U"c"), true);
  auto c = sb.PopWrapped();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(TextOf(&c->first), U"c");
  EXPECT_TRUE(c->second);
  auto b = sb.Pop();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(TextOf(&*b), U"b");
  ASSERT_EQ(sb.Len(), 1);
  EXPECT_TRUE(sb.LineWrapped(0));
}

TEST(MemoryScrollbackTest, PushCopiesAndLineHandsOutTheStoredList) {
  MemoryScrollback sb(10);
  Line src = LineOf(U"abc");
  sb.Push(src);
  src[0].Char = U'z';
  EXPECT_EQ(TextOf(sb.Line(0)), U"abc") << "the scrollback keeps its own copy";
  // Both calls must return the same pointer, so the line handed out is the stored one and not a
  // fresh copy.
  EXPECT_EQ(sb.Line(0), sb.Line(0));
  EXPECT_EQ(sb.Line(1), nullptr);
  EXPECT_EQ(sb.Line(-1), nullptr);
  EXPECT_FALSE(sb.LineWrapped(5));
  sb.Clear();
  EXPECT_EQ(sb.Len(), 0);
}

TEST(MemoryScrollbackTest, ReplaceWrappedTakesFlagsInOrderAndTrims) {
  MemoryScrollback sb(3);
  sb.Push(LineOf(U"old"));
  // The limit of 3 drops "1" along with the first flag, so "2" keeps the second flag, which is
  // true. "3" and "4" have no flag in the list.
  sb.ReplaceWrapped({LineOf(U"1"), LineOf(U"2"), LineOf(U"3"), LineOf(U"4")}, {true, true});
  ASSERT_EQ(sb.Len(), 3) << "trimmed to the limit, oldest first";
  EXPECT_EQ(TextOf(sb.Line(0)), U"2");
  EXPECT_TRUE(sb.LineWrapped(0));
  EXPECT_FALSE(sb.LineWrapped(1)) << "flags shorter than the lines read as false";
  EXPECT_EQ(TextOf(sb.Line(2)), U"4");
}

// Once full the scrollback is a ring; every way in and out keeps the lines
// oldest first with their flags, however far the ring has turned.
TEST(MemoryScrollbackTest, AFullScrollbackKeepsItsOrderThroughEveryChange) {
  // Writes the whole scrollback as text, oldest first, with "+" after a wrapped line, so that one
  // comparison covers order, length and flags.
  auto texts = [](const MemoryScrollback& sb) {
    std::vector<std::u32string> out;
    for (int i = 0; i < sb.Len(); ++i) out.push_back(TextOf(sb.Line(i)) + (sb.LineWrapped(i) ? U"+" : U""));
    return out;
  };
  // Both ways of pushing have to give the same contents; they differ in what the caller's line
  // holds afterwards.
  for (bool take : {false, true}) {
    SCOPED_TRACE(take ? "PushTake" : "PushWrapped");
    MemoryScrollback sb(4);
    // Returns the text left in the pushed line after PushTake, or empty text for PushWrapped,
    // which takes its cells as const and cannot change them.
    auto push = [&](const std::u32string& text, bool wrapped) {
      Line l = LineOf(text);
      if (!take) {
        sb.PushWrapped(l, wrapped);
        return std::u32string();
      }
      sb.PushTake(l, wrapped);
      return TextOf(&l);
    };
    // Fills the scrollback exactly to its limit with a, b+, c and d, so the next push is the first
    // that has to replace a line.
    for (int i = 0; i < 4; ++i) push(std::u32string(1, U'a' + static_cast<char32_t>(i)), i == 1);
    EXPECT_EQ(push(U"e", false), take ? U"a" : U"") << "a full scrollback hands back its oldest line's cells";
    push(U"f", true);
    push(U"g", false);
    EXPECT_EQ(texts(sb), (std::vector<std::u32string>{U"d", U"e", U"f+", U"g"}));
    // Three lines have been replaced by now, so the oldest no longer sits in the first slot.
    // Removing the newest must still take "g" and leave the other three in order.
    auto g = sb.PopWrapped();
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(TextOf(&g->first), U"g");
    EXPECT_EQ(texts(sb), (std::vector<std::u32string>{U"d", U"e", U"f+"}));
    // "h" brings the count back to the limit of 4 and "i" then replaces "d", so the ring has to
    // form again after a pop.
    push(U"h", true);
    push(U"i", false);
    EXPECT_EQ(texts(sb), (std::vector<std::u32string>{U"e", U"f+", U"h+", U"i"}));
    sb.SetMaxLines(3);
    EXPECT_EQ(texts(sb), (std::vector<std::u32string>{U"f+", U"h+", U"i"})) << "a lower limit drops the oldest";
    push(U"j", false);
    EXPECT_EQ(texts(sb), (std::vector<std::u32string>{U"h+", U"i", U"j"}));
    // Raising the limit drops nothing: h+, i and j stay, k and l fill the two free places, and m
    // pushes out h+.
    sb.SetMaxLines(5);
    push(U"k", false);
    push(U"l", false);
    push(U"m", true);
    EXPECT_EQ(texts(sb), (std::vector<std::u32string>{U"i", U"j", U"k", U"l", U"m+"}));
    // Clearing must also forget where the oldest line was, or the next line would be read from the
    // wrong slot.
    sb.Clear();
    push(U"n", false);
    EXPECT_EQ(texts(sb), (std::vector<std::u32string>{U"n"}));
  }
}

// Each row of the screen holds its own index as text: "r0", "r1", ...
void FillRows(Fixture& f, int rows) {
  // Moves the cursor to each row by its 1-based number and sends no line feed, so filling the last
  // row does not scroll the screen.
  for (int r = 0; r < rows; ++r) {
    f.Feed("\x1b[" + std::to_string(r + 1) + "Hr" + std::to_string(r));
  }
}

// A change of height alone takes the shrink and grow path, with reflow on or
// off; only the wrapped flags of the rows that come back differ.
TEST(ResizeTest, HeightChangesMoveRowsThroughTheScrollback) {
  for (bool reflow : {false, true}) {
    SCOPED_TRACE(reflow ? "reflow on" : "reflow off");
    Fixture f(24, 10, {WithReflow(reflow)});
    FillRows(f, 24);
    f->SetWrapped(1, true);
    f.Feed("\x1b[23;2H\x1b[2;5r");  // cursor on row 22, a scrolling region
    // Setting the margins sends the cursor home, so it is put back on row 22 before the resize.
    f.Feed("\x1b[23;2H");
    ASSERT_EQ(f.Cursor(), std::make_pair(22, 1));
    // The cursor on row 22 would not fit in 20 rows, so the screen scrolls up by the full
    // difference of 4 and the cursor moves with its text to row 18.
    f->Resize(20, 10);
    ASSERT_EQ(f->ScrollbackLen(), 4) << "rows 0 to 3 leave the top";
    EXPECT_EQ(f.Row(0), "r4");
    EXPECT_TRUE(f.scrollback->LineWrapped(1));
    EXPECT_EQ(f.Cursor(), std::make_pair(18, 1));
    EXPECT_EQ(f->ScrollRegion(), std::make_pair(0, 20));
    f->Resize(24, 10);
    EXPECT_EQ(f->ScrollbackLen(), 0) << "the 4 newest lines come back";
    EXPECT_EQ(f.Row(0), "r0");
    EXPECT_EQ(f.Row(23), "r23");
    EXPECT_EQ(f->IsWrapped(1), reflow) << "flags come back only with reflow on";
    EXPECT_EQ(f.Cursor(), std::make_pair(22, 1));
    EXPECT_EQ(f->ScrollRegion(), std::make_pair(0, 24));
    EXPECT_EQ(f->Cols(), 10);

    // Cursor high: the bottom rows are dropped and nothing moves.
    f.Feed("\x1b[6;1H");
    // Row 5 fits in 20 rows, so Resize does not scroll the primary screen and nothing reaches the
    // scrollback.
    f->Resize(20, 10);
    EXPECT_EQ(f->ScrollbackLen(), 0);
    EXPECT_EQ(f.Row(19), "r19");
    EXPECT_EQ(f.Cursor(), std::make_pair(5, 0));
    f->Resize(24, 10);
    EXPECT_EQ(f.Row(20), "") << "dropped rows do not come back; the new rows are blank";
    EXPECT_EQ(f.Cursor(), std::make_pair(5, 0)) << "an empty scrollback gives nothing back";
  }
}

TEST(ResizeTest, GrowingAfterACutOnTheAlternateScreenTakesNothingFromTheScrollback) {
  Fixture f(24, 10);
  // Of the 30 line feeds, 23 take the cursor to the last row and 7 scroll, which leaves l7 on row
  // 0.
  for (int i = 0; i < 30; ++i) f.Feed("l" + std::to_string(i) + "\r\n");
  ASSERT_EQ(f->ScrollbackLen(), 7);
  f.Feed("\x1b[4;1H\x1b[?1049h");  // the saved cursor is on row 3
  f->Resize(20, 10);
  EXPECT_EQ(f->ScrollbackLen(), 7) << "the cut rows do not go to the scrollback";
  // The 4 rows cut while the alternate screen was shown were counted, and that count covers the
  // whole growth of 4, so no line is popped.
  f->Resize(24, 10);
  EXPECT_EQ(f->ScrollbackLen(), 7) << "the cut rows come back blank first";
  f.Feed("\x1b[?1049l");
  EXPECT_EQ(f.Cursor(), std::make_pair(3, 0));
  EXPECT_EQ(f.Row(0), "l7");
  EXPECT_EQ(f.Row(19), "l26");
  EXPECT_EQ(f.Row(20), "");
}

}  // namespace
}  // namespace scrollback_test
}  // namespace vantel::term
