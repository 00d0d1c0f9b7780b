/*
 * Checks how a terminal re-wraps its text when the width changes, by feeding it bytes, resizing it
 * and reading back rows, wrapped flags, scrollback and cursor. A wrapped flag says that the next
 * row continues this one, and the newest scrollback line may continue on screen row 0, so both
 * stores form one run of rows. The small tests pin exact layouts, counted in columns. The last two
 * build a long history with FillHistory, copy it with AllRows and compare it row by row or,
 * through LogicalLines, independently of the width.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "headless-term/terminal.h"

namespace vantel::term {
namespace reflow_test {
namespace {

// Shares one scrollback between test and terminal, so that a test can read wrapped flags or push
// history directly. The member order matters: scrollback is initialised first because the
// terminal's options use it.
struct Term {
  std::shared_ptr<MemoryScrollback> scrollback;
  std::unique_ptr<Terminal> t;

  Term(int rows, int cols, std::int64_t max_lines = 2000)
      : scrollback(std::make_shared<MemoryScrollback>(max_lines)),
        t(Terminal::New({WithSize(rows, cols), WithScrollback(scrollback), WithReflow(true)})) {}
  Terminal* operator->() { return t.get(); }
  void Feed(std::string_view bytes) { (void)t->Write(bytes); }
  std::string Row(int r) const { return t->LineContent(r); }
  std::pair<int, int> Cursor() const { return t->CursorPos(); }
  std::vector<bool> ScreenWrapped() const {
    std::vector<bool> w;
    for (int r = 0; r < t->Rows(); ++r) w.push_back(t->IsWrapped(r));
    return w;
  }
  // A missing line gives an empty string: last stays -1 and the second loop never touches the null
  // pointer. Blanks after the last non-space cell are dropped, those inside the text stay.
  std::string ScrollbackText(int i) const {
    std::string s;
    const Line* l = t->ScrollbackLine(i);
    int last = -1;
    for (int c = 0; l && c < static_cast<int>(l->size()); ++c) {
      if ((*l)[static_cast<std::size_t>(c)].Char != U' ') last = c;
    }
    for (int c = 0; c <= last; ++c) base::utf8::AppendRune(s, (*l)[static_cast<std::size_t>(c)].Char);
    return s;
  }
  // Gives 0 when there is no cell under the cursor; no test expects that value, so the comparison
  // fails instead of reading through null.
  char32_t AtCursor() const {
    auto [r, c] = t->CursorPos();
    const Cell* cell = t->Cell(r, c);
    return cell ? cell->Char : 0;
  }
};

// At 10 columns the 15 characters fill one row and half of the next, with the cursor 15 characters
// into the line. At 20 columns that is (0, 15); back at 10, 15 = 1 * 10 + 5 gives (1, 5).
TEST(ReflowTest, AWrappedPairOfRowsJoinsAndSplitsAgain) {
  Term t(4, 10);
  t.Feed("0123456789abcde");
  ASSERT_EQ(t.ScreenWrapped(), (std::vector<bool>{true, false, false, false}));
  t->Resize(4, 20);
  EXPECT_EQ(t.Row(0), "0123456789abcde");
  EXPECT_EQ(t.Row(1), "");
  EXPECT_EQ(t.ScreenWrapped(), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(t.Cursor(), std::make_pair(0, 15));
  EXPECT_EQ(t->Cols(), 20);
  t->Resize(4, 10);
  EXPECT_EQ(t.Row(0), "0123456789");
  EXPECT_EQ(t.Row(1), "abcde");
  EXPECT_EQ(t.ScreenWrapped(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(t.Cursor(), std::make_pair(1, 5));
  EXPECT_TRUE(t->Cell(1, 9)->Flags & CellFlagDirty) << "every cell of the new screen is marked";
}

// At 5 columns the 20 characters need four rows and xy a fifth. Three fit on the screen, so the
// first two go to the scrollback. The second case puts the cursor on '3', inside 01234, which
// leaves the screen.
TEST(ReflowTest, NarrowingSendsTheFirstRowsToTheScrollback) {
  struct Case {
    const char* name;
    const char* cursor;  // where the cursor is put before narrowing
    std::pair<int, int> want;
  } cases[] = {
      {"cursor on the last line stays on screen", "\x1b[3;3H", {2, 2}},
      {"cursor whose text went to the scrollback goes to the top", "\x1b[1;4H", {0, 0}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Term t(3, 10);
    t.Feed("0123456789ABCDEFGHIJ\r\nxy");
    t.Feed(tc.cursor);
    t->Resize(3, 5);
    ASSERT_EQ(t->ScrollbackLen(), 2);
    EXPECT_EQ(t.ScrollbackText(0), "01234");
    EXPECT_EQ(t.ScrollbackText(1), "56789");
    EXPECT_TRUE(t.scrollback->LineWrapped(0));
    EXPECT_TRUE(t.scrollback->LineWrapped(1)) << "the newest line continues on the first screen row";
    EXPECT_EQ(t.Row(0), "ABCDE");
    EXPECT_EQ(t.Row(1), "FGHIJ");
    EXPECT_EQ(t.Row(2), "xy");
    EXPECT_EQ(t.ScreenWrapped(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(t.Cursor(), tc.want);
    t->Resize(3, 10);
    EXPECT_EQ(t->ScrollbackLen(), 0) << "widening takes the rows back";
    EXPECT_EQ(t.Row(0), "0123456789");
    EXPECT_EQ(t.Row(1), "ABCDEFGHIJ");
    EXPECT_EQ(t.Row(2), "xy");
  }
}

// In the first case abcd leaves one free column, 4, where the wide character needs two. It moves
// to the next row, and column 4 becomes a pad that is not part of the text and has to vanish when
// the rows are joined.
TEST(ReflowTest, AWideCharacterThatNoLongerFitsLeavesAPad) {
  struct Case {
    const char* name;
    int from, to;
    // The literals are split where hex digits follow the wide character: the escape \xad would
    // otherwise swallow the e and f after it.
    const char* feed;
    std::vector<std::string> rows;  // at the new width
    int pad_row, pad_col;           // -1: no pad expected
    std::vector<std::string> back;  // at the old width again
  } cases[] = {
      {"laid out at the last column", 10, 5, "abcd\xe4\xb8\xad" "ef", {"abcd", "中ef"}, 0, 4, {"abcd中ef"}},
      {"pad left by input is dropped on joining", 5, 10, "abcd\xe4\xb8\xad" "ef", {"abcd中ef"}, -1, -1,
       {"abcd", "中ef"}},
      {"a pad with a colour is text and stays", 5, 10, "abcd\x1b[44m \x1b[m\x1b[1;5H\xe4\xb8\xad", {"abcd 中"}, -1, -1,
       {"abcd", "中"}},
      {"one column: the wide flag is dropped", 4, 1, "a\xe4\xb8\xad" "b", {"a", "中", "b"}, -1, -1, {"a中b"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Term t(4, tc.from);
    t.Feed(tc.feed);
    // Moves the cursor to a line of its own below the text. In the one-column case the three
    // characters and this line fill the four rows exactly, so nothing leaves the screen.
    t.Feed("\r\n");
    t->Resize(4, tc.to);
    for (std::size_t r = 0; r < tc.rows.size(); ++r) EXPECT_EQ(t.Row(static_cast<int>(r)), tc.rows[r]) << r;
    if (tc.pad_row >= 0) {
      EXPECT_TRUE(t->Cell(tc.pad_row, tc.pad_col)->wrapPad);
      EXPECT_TRUE(t->IsWrapped(tc.pad_row));
      EXPECT_TRUE(t->Cell(tc.pad_row + 1, 0)->Flags & CellFlagWide);
    }
    // One column has no room for a spacer, so the character takes a single cell that carries
    // neither flag.
    if (tc.to == 1) {
      EXPECT_EQ(t->Cell(1, 0)->Flags & (CellFlagWide | CellFlagWideSpacer), 0);
    }
    t->Resize(4, tc.from);
    for (std::size_t r = 0; r < tc.back.size(); ++r) EXPECT_EQ(t.Row(static_cast<int>(r)), tc.back[r]) << r;
    // Only the first case expects a pad, so its position is written out: at 10 columns the wide
    // character follows abcd at column 4 again.
    if (tc.pad_row >= 0) {
      EXPECT_TRUE(t->Cell(0, 4)->Flags & CellFlagWide) << "the pad is gone";
      EXPECT_FALSE(t->IsWrapped(0));
    }
  }
}

// Marks take no column of their own, so the text counts as six cells and one. At 2 columns it
// becomes ab, cd, ef and x, one row more than the screen has.
TEST(ReflowTest, MarksStayWithTheirCharacters) {
  Term t(3, 4);
  t.Feed("ab\u0301cde\u0302f\r\nx\u0303");
  ASSERT_EQ(t.Row(0), "ab\u0301cd");
  t->Resize(3, 8);
  EXPECT_EQ(t.Row(0), "ab\u0301cde\u0302f");
  EXPECT_EQ(t.Row(1), "x\u0303");
  t->Resize(3, 3);
  EXPECT_EQ(t.Row(0), "ab\u0301c");
  EXPECT_EQ(t.Row(1), "de\u0302f");
  EXPECT_EQ(t.Row(2), "x\u0303");
  t->Resize(3, 2);  // the first row goes to the scrollback, without its marks
  EXPECT_EQ(t.ScrollbackText(0), "ab");
  EXPECT_EQ(t.Row(0), "cd");
  EXPECT_EQ(t.Row(1), "e\u0302f");
  EXPECT_EQ(t.Row(2), "x\u0303");
  // Of cd, ef and x only two rows fit, so cd leaves at the top. When both old rows return at
  // height 5, ab alone shows the loss, because cd had no marks.
  t->Resize(2, 2);  // a height change alone keeps the screen's marks
  EXPECT_EQ(t.Row(0), "e\u0302f");
  EXPECT_EQ(t.Row(1), "x\u0303");
  t->Resize(5, 2);  // rows come back from the scrollback without marks
  EXPECT_EQ(t.Row(0), "ab");
  EXPECT_EQ(t.Row(1), "cd");
  EXPECT_EQ(t.Row(2), "e\u0302f");
  EXPECT_EQ(t.Row(3), "x\u0303");
}

// The column is counted from the start of the line, past the end of hello. At 20 columns 30 = 1 *
// 20 + 10 gives (1, 10), a row without text, and at 40 it is (0, 30) again. Clamping to the text
// would lose the position.
TEST(ReflowTest, TheCursorKeepsItsColumnPastTheText) {
  struct Step {
    int cols;
    std::pair<int, int> cursor;
  };
  Term t(4, 40);
  t.Feed("hello\x1b[1;31H");
  ASSERT_EQ(t.Cursor(), std::make_pair(0, 30));
  for (Step s : {Step{80, {0, 30}}, Step{20, {1, 10}}, Step{40, {0, 30}}}) {
    t->Resize(4, s.cols);
    EXPECT_EQ(t.Cursor(), s.cursor) << s.cols;
    EXPECT_EQ(t.Row(0), "hello") << s.cols;
  }
  t.Feed("x");
  // The text ends at column 4 and the cursor stands at 30, so 25 blanks fill columns 5 to 29.
  EXPECT_EQ(t.Row(0), "hello" + std::string(25, ' ') + "x") << "writing goes on where the cursor was";
}

// After 20 characters at 10 columns the cursor is at column 10, one past the last: the wrap is due
// but waits for the next character. A resize must keep that state. At 20 columns plain division
// would give (1, 0), but (0, 20) is wanted; at 5 columns the fourth row ends at (3, 5).
TEST(ReflowTest, APendingWrapEndsAtTheNewWidth) {
  struct Step {
    int cols;
    std::pair<int, int> cursor;
  };
  Term t(6, 10);
  t.Feed("0123456789ABCDEFGHIJ");
  ASSERT_EQ(t.Cursor(), std::make_pair(1, 10));
  for (Step s : {Step{20, {0, 20}}, Step{5, {3, 5}}, Step{10, {1, 10}}, Step{20, {0, 20}}}) {
    t->Resize(6, s.cols);
    EXPECT_EQ(t.Cursor(), s.cursor) << s.cols;
  }
  t.Feed("K");
  EXPECT_EQ(t.Row(1), "K") << "the next character wraps";
  EXPECT_TRUE(t->IsWrapped(0));
}

// 'd' is character 13 of its line, counted from 0, so at 4 columns it falls in the fourth row,
// cdef. The line takes five rows and xy a sixth; two go to the scrollback, and both cursors have
// to move up with the rows that stay.
TEST(ReflowTest, TheSavedCursorFollowsItsCharacter) {
  Term t(4, 10);
  // ESC 7 saves the cursor and ESC 8 restores it. The literals are split so that the digit is not
  // read as part of the hex escape.
  t.Feed("0123456789abcdefghij\r\nxy\x1b[2;4H\x1b" "7\x1b[3;2H");  // saved on 'd', cursor on 'y'
  t->Resize(4, 20);
  EXPECT_EQ(t.AtCursor(), U'y');
  t->Resize(4, 4);
  EXPECT_EQ(t.AtCursor(), U'y');
  t.Feed("\x1b" "8");
  EXPECT_EQ(t.AtCursor(), U'd');
}

// Mode 1049 saves the primary's cursor on entry and restores it on leaving, so a resize in between
// has to move a cursor that is not in use. At 5 columns the first line takes three rows instead of
// two, which moves xy from row 2 to row 3.
TEST(ReflowTest, OnTheAlternateScreenOnlyThePrimaryIsReflowed) {
  Term t(5, 10);
  t.Feed("0123456789abcde\r\nxy\x1b[D");  // cursor on 'y'
  t.Feed("\x1b[?1049h\x1b[HABCDEFGHIJKLMNO\x1b[5;10H");
  ASSERT_EQ(t.Cursor(), std::make_pair(4, 9));
  t->Resize(5, 5);
  EXPECT_TRUE(t->IsAlternateScreen());
  EXPECT_EQ(t.Row(0), "ABCDE") << "the alternate screen is cut, not re-wrapped";
  // Re-wrapping would put FGHIJ here; cutting drops it.
  EXPECT_EQ(t.Row(1), "KLMNO");
  EXPECT_EQ(t.Row(2), "");
  EXPECT_EQ(t.Cursor(), std::make_pair(4, 4)) << "its cursor is clamped";
  EXPECT_EQ(t->ScrollRegion(), std::make_pair(0, 5));
  t.Feed("\x1b[?1049l");
  EXPECT_EQ(t.Row(0), "01234");
  EXPECT_EQ(t.Row(1), "56789");
  EXPECT_EQ(t.Row(2), "abcde");
  EXPECT_EQ(t.Row(3), "xy");
  EXPECT_EQ(t.Cursor(), std::make_pair(3, 1)) << "the saved cursor was moved with its character";
  EXPECT_EQ(t.AtCursor(), U'y');
}

// A limit of 0 means unlimited: the rows a narrowing cuts are all kept.
TEST(ReflowTest, AnUnlimitedScrollbackKeepsEveryRow) {
  Term t(3, 10, 0);
  // A blank line and a line of ten h are the history. At 5 columns the blank one shrinks to one
  // empty row and the other splits in two; with the two rows cut from the screen that makes 1 + 2
  // + 2 = 5.
  t.scrollback->PushWrapped(std::vector<Cell>(10), false);
  t.scrollback->PushWrapped(std::vector<Cell>(10, Cell{.Char = U'h'}), false);
  t.Feed("0123456789ABCDEFGHIJ\r\nxy");
  t->Resize(3, 5);
  ASSERT_EQ(t->ScrollbackLen(), 5) << "the cut rows are kept, after the re-wrapped history";
  EXPECT_EQ(t.ScrollbackText(0), "");
  EXPECT_EQ(t.ScrollbackText(1), "hhhhh");
  EXPECT_TRUE(t.scrollback->LineWrapped(1));
  EXPECT_EQ(t.ScrollbackText(2), "hhhhh");
  EXPECT_EQ(t.ScrollbackText(3), "01234");
  EXPECT_EQ(t.ScrollbackText(4), "56789");
  EXPECT_EQ(t.Row(0), "ABCDE");
  t->Resize(3, 10);
  ASSERT_EQ(t->ScrollbackLen(), 2);
  EXPECT_EQ(t.ScrollbackText(1), "hhhhhhhhhh");
  EXPECT_EQ(t.Row(0), "0123456789");
  EXPECT_EQ(t.Row(2), "xy");
}

// Default blanks are dropped, so ab takes one row at 4 columns and the cursor's line is row 1.
// Coloured blanks count as text: 2 + 3 = 5 cells need two rows, and the cursor's line is row 2.
// Row 0 reads ab in both cases, so the flag and the cursor tell them apart.
TEST(ReflowTest, TrailingBlanksInAColourAreKept) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<bool> wrapped_at_4;  // rows 0 to 3
    int cursor_row;                  // the empty line after the text
  } cases[] = {
      {"default blanks are trimmed", "ab   \r\n", {false, false, false, false}, 1},
      {"blanks on a background colour are kept", "ab\x1b[44m   \x1b[m\r\n", {true, false, false, false}, 2},
      {"blanks in a foreground colour are kept", "ab\x1b[31m   \x1b[m\r\n", {true, false, false, false}, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Term t(4, 10);
    t.Feed(tc.text);
    t->Resize(4, 4);
    EXPECT_EQ(t.ScreenWrapped(), tc.wrapped_at_4);
    EXPECT_EQ(t.Row(0), "ab");
    EXPECT_EQ(t.Cursor(), std::make_pair(tc.cursor_row, 0));
  }
}

// A scrollback that does not keep wrapped flags is not re-wrapped: the cut
// rows are pushed after its old lines.
TEST(ReflowTest, AScrollbackWithoutFlagsReceivesTheCutRows) {
  // Pop gives nothing back, so a pushed row stays here for good. The type is written term::Line
  // because the method Line hides it inside the class.
  class Plain : public ScrollbackProvider {
   public:
    void Push(std::span<const Cell> line) override { lines.emplace_back(line.begin(), line.end()); }
    std::optional<term::Line> Pop() override { return std::nullopt; }
    int Len() const override { return static_cast<int>(lines.size()); }
    // The pointer leads into lines and holds only until the next Push, which may move them.
    const term::Line* Line(int i) const override {
      return i >= 0 && i < Len() ? &lines[static_cast<std::size_t>(i)] : nullptr;
    }
    void Clear() override { lines.clear(); }
    std::int64_t MaxLines() const override { return 100; }
    void SetMaxLines(std::int64_t) override {}
    std::vector<term::Line> lines;
  };
  auto sb = std::make_shared<Plain>();
  auto t = Terminal::New({WithSize(2, 10), WithScrollback(sb), WithReflow(true)});
  (void)t->Write("old\r\n0123456789ABC");
  // Three rows of input on two screen rows have already pushed old out. At 5 columns 01234, 56789
  // and ABC are again one row too many, so 01234 follows it.
  ASSERT_EQ(sb->Len(), 1);
  t->Resize(2, 5);
  ASSERT_EQ(sb->Len(), 2);
  EXPECT_EQ((*sb->Line(0))[0].Char, U'o') << "old lines stay";
  EXPECT_EQ((*sb->Line(1))[0].Char, U'0');
  EXPECT_EQ(t->LineContent(0), "56789");
  EXPECT_EQ(t->LineContent(1), "ABC");
}

// --- the round trip over a large history ------------------------------------

// Deterministic text: words of letters, wide characters and colours, never
// ending in a space (trailing blanks are trimmed by design).
class TextGen {
 public:
  // The low bits of such a generator repeat after short periods, so 8 are dropped before callers
  // take remainders. Each TextGen starts from the same state, which lets two terminals be filled
  // alike.
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // About one line in ten is empty, four are 1 to 60 columns wide and five run from width_hint to
  // 5 * width_hint - 1, so 80 to 399 at a width of 80. used counts columns, not bytes; a wide
  // character may pass the target by one, and the final z adds another.
  std::string Line(int width_hint) {
    std::string s;
    int kind = static_cast<int>(Next() % 10);
    if (kind == 0) return s;  // empty line
    int cols = kind < 5 ? static_cast<int>(Next() % 60) + 1
                        : static_cast<int>(Next() % static_cast<std::uint32_t>(width_hint * 4)) + width_hint;
    int used = 0;
    while (used < cols) {
      switch (Next() % 8) {
        case 0:
          s += "\xe4\xb8\xad";  // 中
          used += 2;
          break;
        case 1:
          s += "\x1b[3" + std::to_string(Next() % 8) + "mc\x1b[m";
          used += 1;
          break;
        case 2:
          s += "\x1b[4" + std::to_string(Next() % 8) + "m \x1b[m";
          used += 1;
          break;
        case 3:
          s += " ";
          used += 1;
          break;
        default:
          s += static_cast<char>('a' + Next() % 26);
          used += 1;
      }
    }
    return s + "z";
  }

 private:
  std::uint32_t state_ = 12345;
};

// One row of the scrollback or the screen.
struct RowState {
  std::vector<Cell> cells;
  bool wrapped;
};

// Copies the rows oldest first, so the result outlives the next resize. The dirty flag is cleared
// because a resize sets it on the whole new screen, and otherwise equal cells would differ.
std::vector<RowState> AllRows(Term& t) {
  std::vector<RowState> rows;
  for (int i = 0; i < t->ScrollbackLen(); ++i) rows.push_back({*t->ScrollbackLine(i), t.scrollback->LineWrapped(i)});
  for (int r = 0; r < t->Rows(); ++r) {
    std::vector<Cell> cells;
    for (int c = 0; c < t->Cols(); ++c) cells.push_back(*t->Cell(r, c));
    rows.push_back({cells, t->IsWrapped(r)});
  }
  for (RowState& row : rows) {
    for (Cell& c : row.cells) c.Flags &= static_cast<CellFlags>(~CellFlagDirty);
  }
  return rows;
}

// The text of each logical line, with wide spacers and the pads left by wide
// characters skipped, and no trailing blanks; empty lines at the end dropped.
std::vector<std::string> LogicalLines(const std::vector<RowState>& rows) {
  std::vector<std::string> lines;
  // A row opens a new line unless the row before it was wrapped: flags true, true, false over
  // three rows give one line.
  bool cont = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!cont) lines.emplace_back();
    const std::vector<Cell>& cells = rows[i].cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const Cell& cell = cells[c];
      if (cell.Flags & CellFlagWideSpacer) continue;
      // A pad is skipped only as the last cell of a wrapped row; a marked cell elsewhere counts as
      // text.
      if (cell.wrapPad && c + 1 == cells.size() && rows[i].wrapped) continue;
      base::utf8::AppendRune(lines.back(), cell.Char == 0 ? U' ' : cell.Char);
    }
    cont = rows[i].wrapped;
    // Blanks at the end of a wrapped row lie inside the line and must stay. Removing single bytes
    // is enough, since no byte of a longer UTF-8 character equals a space.
    if (!cont) {
      while (!lines.back().empty() && lines.back().back() == ' ') lines.back().pop_back();
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Feeds whole lines, so the scrollback may end up slightly longer than asked. A positive limit
// below scrollback_rows would keep the loop from ending.
void FillHistory(Term& t, int scrollback_rows) {
  TextGen gen;
  while (t->ScrollbackLen() < scrollback_rows) t.Feed(gen.Line(t->Cols()) + "\r\n");
  // The last line holds the cursor's character, @, and the saved cursor's, #.
  t.Feed("the last line, " + std::string(100, 'q') + "#" + std::string(50, 'w') + "@ and more text");
  // # is character 115 of the last line and @ character 166, so at 80 columns they stand at
  // columns 35 and 6 of its second and third rows. TextGen writes neither, so each is found once.
  // The save comes first because the cursor must end on @.
  for (int r = 0; r < t->Rows(); ++r) {
    for (int c = 0; c < t->Cols(); ++c) {
      char32_t ch = t->Cell(r, c)->Char;
      if (ch == U'#') t.Feed("\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H\x1b" "7");
    }
  }
  for (int r = 0; r < t->Rows(); ++r) {
    for (int c = 0; c < t->Cols(); ++c) {
      if (t->Cell(r, c)->Char == U'@') t.Feed("\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H");
    }
  }
  ASSERT_EQ(t.AtCursor(), U'@');
}

// Going back to 80 columns must restore the rows exactly, pads and colours included, not just
// their text. The limit of 5000 leaves room for the whole history, since a trimmed row would break
// the comparison.
TEST(ReflowTest, ARoundTripGivesBackEveryLogicalLine) {
  Term t(24, 80, 5000);
  FillHistory(t, 2000);
  const auto cursor = t.Cursor();
  const std::vector<RowState> before = AllRows(t);
  const std::vector<std::string> lines = LogicalLines(before);
  ASSERT_GT(lines.size(), 500u);
  // Without enough pads and wrapped rows in the generated text, the round trip would prove little.
  std::size_t pads = 0, wrapped = 0;
  for (const RowState& row : before) {
    pads += row.cells.back().wrapPad ? 1 : 0;
    wrapped += row.wrapped ? 1 : 0;
  }
  ASSERT_GT(pads, 10u) << "the history has wide characters that did not fit at the end of a row";
  ASSERT_GT(wrapped, 500u);

  t->Resize(24, 200);
  EXPECT_EQ(t.AtCursor(), U'@');
  std::vector<RowState> wide = AllRows(t);
  EXPECT_LT(wide.size(), before.size());
  // Rows are laid out differently at 200 columns, so only logical lines can be compared here.
  EXPECT_EQ(LogicalLines(wide), lines);

  t->Resize(24, 80);
  EXPECT_EQ(t.AtCursor(), U'@');
  EXPECT_EQ(t.Cursor(), cursor);
  const std::vector<RowState> after = AllRows(t);
  EXPECT_EQ(LogicalLines(after), lines);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(after[i].wrapped, before[i].wrapped) << "row " << i;
    ASSERT_EQ(after[i].cells, before[i].cells) << "row " << i;
  }
  t.Feed("\x1b" "8");
  EXPECT_EQ(t.AtCursor(), U'#') << "the saved cursor followed its character";
}

// Both terminals get the same text and differ only in their limit, so the larger one shows what
// the smaller should hold.
TEST(ReflowTest, ALimitedScrollbackDropsOnlyItsOldestRows) {
  Term limited(24, 80, 2000);
  Term reference(24, 80, 5000);
  FillHistory(limited, 1900);
  FillHistory(reference, 1900);
  ASSERT_EQ(limited->ScrollbackLen(), reference->ScrollbackLen()) << "nothing trimmed yet";

  // Narrowing doubles the rows: the limited scrollback keeps the newest 2000.
  limited->Resize(24, 40);
  reference->Resize(24, 40);
  ASSERT_GT(reference->ScrollbackLen(), 2000);
  EXPECT_EQ(limited->ScrollbackLen(), 2000);
  const std::vector<RowState> ref = AllRows(reference);
  const std::vector<RowState> got = AllRows(limited);
  ASSERT_EQ(got.size(), 2024u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Rows are matched from the newest end: with 3924 reference rows, got[0] would be compared
    // with ref[3924 - 2024], which is ref[1900].
    const RowState& want = ref[ref.size() - got.size() + i];
    ASSERT_EQ(got[i].cells, want.cells) << "row " << i;
    ASSERT_EQ(got[i].wrapped, want.wrapped) << "row " << i;
  }
  EXPECT_EQ(limited.Cursor(), reference.Cursor());

  // Widening back: every line but the oldest, which lost its start, is whole.
  limited->Resize(24, 80);
  reference->Resize(24, 80);
  const std::vector<std::string> got_lines = LogicalLines(AllRows(limited));
  const std::vector<std::string> ref_lines = LogicalLines(AllRows(reference));
  ASSERT_GT(got_lines.size(), 100u);
  ASSERT_LT(got_lines.size(), ref_lines.size());
  const std::size_t shift = ref_lines.size() - got_lines.size();
  EXPECT_TRUE(ref_lines[shift].ends_with(got_lines[0])) << got_lines[0];
  for (std::size_t i = 1; i < got_lines.size(); ++i) ASSERT_EQ(got_lines[i], ref_lines[shift + i]) << i;
  EXPECT_EQ(limited.Cursor(), reference.Cursor());
  EXPECT_EQ(limited.AtCursor(), U'@');
}

}  // namespace
}  // namespace reflow_test
}  // namespace vantel::term
