#include "headless-term/terminal.h"

#include <gtest/gtest.h>

#include <thread>

#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace terminal_test {
namespace {

using testutil::Fixture;

TEST(TerminalTest, NewHasTheStandardState) {
  auto t = Terminal::New();
  EXPECT_EQ(t->Rows(), 24);
  EXPECT_EQ(t->Cols(), 80);
  EXPECT_EQ(t->Modes(), ModeAutoWrap | ModeCursorVisible);
  EXPECT_EQ(t->CursorPos(), std::make_pair(0, 0));
  EXPECT_TRUE(t->CursorVisible());
  EXPECT_FALSE(t->IsAlternateScreen());
  EXPECT_EQ(t->ScrollRegion(), std::make_pair(0, 24));
  for (int c = 0; c < 80; ++c) EXPECT_EQ(t->TabStop(c), c % 8 == 0) << c;
  EXPECT_EQ(t->String(), "");
  EXPECT_EQ(t->ScrollbackLen(), 0) << "no scrollback option: nothing is kept";
  const Cell* c = t->Cell(0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Char, U' ');
  EXPECT_EQ(c->Fg, Color::Named(kNamedForeground));
  EXPECT_EQ(c->Bg, Color::Named(kNamedBackground));
  EXPECT_FALSE(c->UnderlineColor.present());
  EXPECT_EQ(t->Cell(24, 0), nullptr);
  EXPECT_EQ(t->Cell(0, 80), nullptr);
  EXPECT_EQ(t->Cell(-1, 0), nullptr);
}

TEST(TerminalTest, WithSizeSetsRowsColsAndTabStops) {
  auto t = Terminal::New({WithSize(10, 40)});
  EXPECT_EQ(t->Rows(), 10);
  EXPECT_EQ(t->Cols(), 40);
  for (int c = 0; c < 40; ++c) EXPECT_EQ(t->TabStop(c), c % 8 == 0);
  EXPECT_EQ(t->ScrollRegion(), std::make_pair(0, 10));
}

TEST(TerminalTest, SmallCellsKeepABigScreenUnderOneMegabyte) {
  EXPECT_LE(sizeof(Cell), 24u);
  EXPECT_LT(2 * 200 * 50 * sizeof(Cell), 1u << 20) << "primary and alternate buffers of 200x50";
}

TEST(TerminalTest, WriteReturnsTheCountAndKeepsSplitSequences) {
  Fixture f(5, 20);
  auto n = f->Write("ab\x1b[");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 4u);
  f.Feed("3;5");
  f.Feed("Hx\xe4\xb8");
  f.Feed("\xad");
  EXPECT_EQ(f.Row(0), "ab");
  EXPECT_EQ(f.Row(2), "    x中");
  EXPECT_EQ(f.Cursor(), std::make_pair(2, 7));
}

TEST(TerminalTest, RowCellsReadTheActiveBuffer) {
  Fixture f(3, 5);
  f.Feed("ab\r\ncd");
  ASSERT_EQ(f->RowCells(1).size(), 5u);
  EXPECT_EQ(f->RowCells(1)[1].Char, U'd');
  EXPECT_EQ(&f->RowCells(1)[1], f->Cell(1, 1));
  EXPECT_TRUE(f->RowCells(-1).empty());
  EXPECT_TRUE(f->RowCells(3).empty());
  f.Feed("\x1b[?1049h\x1b[Hz");
  EXPECT_EQ(f->RowCells(0)[0].Char, U'z') << "the alternate screen once it is shown";
}

TEST(TerminalTest, StringJoinsRowsUpToTheLastWithContent) {
  Fixture f(5, 10);
  f.Feed("a\r\n\r\n  b   \r\n");
  EXPECT_EQ(f->String(), "a\n\n  b");
}

TEST(TerminalTest, RepliesGoNowhereWithoutAPtyWriter) {
  auto t = Terminal::New();
  (void)t->Write("\x1b[6n\x1b[5n\x1b[c\x1b[18t");  // must not crash or print anything
  EXPECT_EQ(t->CursorPos(), std::make_pair(0, 0));
}

TEST(TerminalTest, RecordingProviderSeesEveryChunk) {
  class Rec : public RecordingProvider {
   public:
    void Record(std::string_view d) override { data += d; }
    std::string Data() const override { return data; }
    void Clear() override { data.clear(); }
    std::string data;
  };
  auto rec = std::make_shared<Rec>();
  auto t = Terminal::New({WithRecordingProvider(rec)});
  (void)t->Write("ab");
  (void)t->Write("\x1b[1m");
  EXPECT_EQ(rec->Data(), "ab\x1b[1m");
}

TEST(TerminalTest, SetWrappedAndIsWrapped) {
  Fixture f(3, 5);
  f->SetWrapped(1, true);
  EXPECT_TRUE(f->IsWrapped(1));
  EXPECT_FALSE(f->IsWrapped(0));
  f->SetWrapped(7, true);  // ignored
  EXPECT_FALSE(f->IsWrapped(7));
  EXPECT_FALSE(f->IsWrapped(-1));
}

TEST(TerminalTest, LineFeedsOutsideTheRegionDoNotScrollIt) {
  // A line feed above the region moves down into it without scrolling.
  Fixture f(24, 80);
  f.Feed("\x1b[6;24r");  // rows 5..23
  for (int r = 5; r < 24; ++r) f.Feed("\x1b[" + std::to_string(r + 1) + "HL" + std::to_string(r));
  f.Feed("\x1b[5;1H\n");
  EXPECT_EQ(f.Cursor(), std::make_pair(5, 0));
  EXPECT_EQ(f.Row(5), "L5");
  EXPECT_EQ(f.Row(23), "L23");
  // With the region at rows 0..22 and the cursor on row 23, a line feed
  // leaves everything where it is.
  Fixture g(24, 80);
  for (int r = 0; r < 24; ++r) g.Feed("\x1b[" + std::to_string(r + 1) + "HL" + std::to_string(r));
  g.Feed("\x1b[1;23r\x1b[24;1H\n");
  EXPECT_EQ(g.Cursor(), std::make_pair(23, 0));
  EXPECT_EQ(g.Row(0), "L0");
  EXPECT_EQ(g.Row(22), "L22");
  EXPECT_EQ(g.Row(23), "L23");
  EXPECT_EQ(g->ScrollbackLen(), 0);
}

TEST(TerminalTest, ScrollingPushesToTheScrollbackWithWrappedFlags) {
  Fixture f(3, 4);
  f.Feed("abcdef\r\n1\r\n2\r\n3");
  ASSERT_EQ(f->ScrollbackLen(), 2);
  EXPECT_EQ((*f->ScrollbackLine(0))[3].Char, U'd');
  EXPECT_TRUE(f.scrollback->LineWrapped(0));
  EXPECT_FALSE(f.scrollback->LineWrapped(1));
  EXPECT_EQ(f.Row(0), "1");
  EXPECT_EQ(f->ScrollbackLine(2), nullptr);
  EXPECT_EQ(f->ScrollbackProvider().get(), f.scrollback.get());
}

// A row that a scroll brings in is blank however the write that scrolled
// goes on: ended there, followed by text shorter than the row or by a full
// row, by an action of its own, or through a hook. The rows come back from a
// full scrollback (primary) or from the top of the screen (alternate) still
// holding old text, which must never show.
TEST(TerminalTest, RowsBroughtInByAScrollAreBlankWhateverFollows) {
  const std::string full(10, 'x');
  struct Case {
    const char* name;
    std::string tail;  // written after the scroll, in the same write
    std::string last_row;
    int written;  // the columns the tail writes; the rest of the row is blank
    bool split = false;  // the scroll ends one write, the tail is the next
    std::string top = std::string(10, 'J');  // the first row after it all
  };
  const Case cases[] = {
      {"the write ends after the scroll", "", "", 0},
      {"a short line follows", "ab", "ab", 2},
      {"a full row follows", full, full, 10},
      {"a full row in the next write", full, full, 10, true},
      {"a coloured full row", "\x1b[41m" + full + "\x1b[m", full, 10},
      {"an action of its own", "\x1b[3@", "", 0},
      {"a wide character", "\xe4\xb8\xad", "\xe4\xb8\xad", 2},
      {"a colour change only", "\x1b[44m", "", 0},
      {"two scrolls then a full row", "\n" + full, full, 10, false, std::string(10, 'K')},
      {"a full row on another row", "\x1b[1H" + full, "", 0, false, full},
  };
  auto text = [](const Line& l) {
    std::string s;
    for (const Cell& c : l) s += static_cast<char>(c.Char);
    return s;
  };
  for (bool alternate : {false, true}) {
    for (bool hooked : {false, true}) {
      for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.name) + (alternate ? ", alternate screen" : "") + (hooked ? ", Input hook" : ""));
        std::vector<Option> extra;
        if (hooked) {
          Middleware m;
          m.Input = [](char32_t r, const Continuation<char32_t>& next) { next(r); };
          extra.push_back(WithMiddleware(m));
        }
        Fixture f(4, 10, std::move(extra));
        f.scrollback->SetMaxLines(3);
        if (alternate) f.Feed("\x1b[?1049h");
        // Twelve full rows of distinct text: the scrollback is full, and
        // every row that comes back holds text.
        std::string fill;
        for (int i = 0; i < 12; ++i) fill += (i == 0 ? "" : "\r\n") + std::string(10, static_cast<char>('A' + i));
        f.Feed(fill);
        f.Feed(tc.split ? "\r\n" : "\r\n" + tc.tail);
        if (tc.split) f.Feed(tc.tail);
        const bool two = !tc.tail.empty() && tc.tail[0] == '\n';
        EXPECT_EQ(f.Row(3), tc.last_row);
        EXPECT_EQ(f.Row(2), two ? "" : std::string(10, 'L'));
        EXPECT_EQ(f.Row(0), tc.top);
        for (int c = tc.written; c < 10; ++c) {
          const Cell* cell = f->Cell(3, c);
          ASSERT_NE(cell, nullptr);
          EXPECT_EQ(cell->Char, U' ') << c;
          EXPECT_EQ(cell->Bg, Color::Named(kNamedBackground)) << c;
          EXPECT_EQ(cell->Flags & ~CellFlagDirty, 0) << c;
          EXPECT_FALSE(cell->hasMarks) << c;
        }
        EXPECT_FALSE(f->IsWrapped(3));
        if (!alternate) {
          ASSERT_EQ(f->ScrollbackLen(), 3);
          EXPECT_EQ(text(*f->ScrollbackLine(2)), std::string(10, two ? 'J' : 'I'));
        }
      }
    }
  }
}

TEST(TerminalTest, ReadersOnAnotherThreadSeeConsistentCells) {
  Fixture f(24, 80);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      auto [r, c] = f->CursorPos();
      EXPECT_GE(r, 0);
      EXPECT_LT(r, 24);
      EXPECT_LE(c, 80);
      (void)f->String();
    }
  });
  for (int i = 0; i < 2000; ++i) f.Feed("line " + std::to_string(i) + "\x1b[31m red\x1b[m\r\n");
  done = true;
  reader.join();
  EXPECT_EQ(f.Row(22), "line 1999 red");
}

TEST(TerminalTest, ResizeMovesRowsThroughTheScrollback) {
  Fixture f(24, 10);
  for (int r = 0; r < 23; ++r) f.Feed("r" + std::to_string(r) + "\r\n");
  f.Feed("r23");
  ASSERT_EQ(f.Cursor(), std::make_pair(23, 3));
  f->Resize(20, 10);
  EXPECT_EQ(f->ScrollbackLen(), 4);
  EXPECT_EQ(f.Row(0), "r4");
  EXPECT_EQ(f.Cursor(), std::make_pair(19, 3));
  EXPECT_EQ(f->ScrollRegion(), std::make_pair(0, 20));
  f->Resize(24, 10);
  EXPECT_EQ(f->ScrollbackLen(), 0);
  EXPECT_EQ(f.Row(0), "r0");
  EXPECT_EQ(f.Cursor(), std::make_pair(23, 3));
  f->Resize(24, 2);
  EXPECT_EQ(f.Row(23), "r2");
  EXPECT_EQ(f.Cursor(), std::make_pair(23, 1));
  f->Resize(0, 5);  // ignored
  EXPECT_EQ(f->Cols(), 2);
}

TEST(TerminalTest, ShrinkingWithTheCursorHighDropsBottomRows) {
  Fixture f(24, 10);
  f.Feed("top\x1b[24;1Hbottom\x1b[6;1H");
  f->Resize(20, 10);
  EXPECT_EQ(f->ScrollbackLen(), 0);
  EXPECT_EQ(f.Row(0), "top");
  EXPECT_EQ(f.Cursor(), std::make_pair(5, 0));
  f->Resize(24, 10);
  EXPECT_EQ(f.Row(23), "") << "the dropped rows do not come back";
}

// As a terminal does, a shorter alternate screen keeps the cursor's row:
// the rows above it go, not the ones it stands on.
TEST(TerminalTest, ShrinkingTheAlternateScreenUnderTheCursorKeepsTheCursorsRows) {
  Fixture f(24, 10);
  f.Feed("\x1b[?1049h\x1b[2;1Hgone\x1b[7;1Hkept\x1b[24;1Hlast");
  f->Resize(18, 10);
  EXPECT_EQ(f.Row(0), "kept");
  EXPECT_EQ(f.Row(17), "last");
  EXPECT_EQ(f.Cursor(), std::make_pair(17, 4));
  // With the cursor high, the rows below it go as before.
  Fixture g(24, 10);
  g.Feed("\x1b[?1049htop\x1b[24;1Hbottom\x1b[6;1H");
  g->Resize(20, 10);
  EXPECT_EQ(g.Row(0), "top");
  EXPECT_EQ(g.Cursor(), std::make_pair(5, 0));
}

TEST(TerminalTest, ShrinkingOnTheAlternateScreenCountsCutRows) {
  Fixture f(24, 10);
  f.Feed("\x1b[4;1H\x1b[?1049h");
  f->Resize(20, 10);
  f->Resize(24, 10);
  EXPECT_EQ(f->ScrollbackLen(), 0);
  f.Feed("\x1b[?1049l");
  EXPECT_EQ(f.Cursor(), std::make_pair(3, 0));
}

TEST(TerminalTest, RestoringAPositionSavedBeforeAShrinkStaysOnScreen) {
  Fixture f(24, 80);
  f.Feed("\x1b[20;70H\x1b" "7");
  f->Resize(10, 40);
  f.Feed("\x1b" "8");
  EXPECT_EQ(f.Cursor(), std::make_pair(9, 40));
  f.Feed("x");
  EXPECT_EQ(f.Row(9), "x") << "the text written next is not lost";
}

}  // namespace
}  // namespace terminal_test
}  // namespace vantel::term
