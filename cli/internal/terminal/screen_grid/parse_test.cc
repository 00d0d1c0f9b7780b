/*
 * Feeds hand-written byte strings to Parse and checks the grid that comes back: cells, pens,
 * marks, wrap flags, modes and cursor. Row text is compared through RowText, which flattens one
 * row into a string; pens, spacers and runes are read from the cells directly, since that string
 * does not show them. The tests share no state, as each builds its own grids, and tables of cases
 * name the failing input through a trace or a message. Cursor positions in the input are
 * one-based, those expected of the grid zero-based.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "cli/internal/terminal/screen_grid/grid.h"

namespace vantel::screen_grid {
namespace parse_test {
namespace {

// The row's text with blanks as spaces, marks after their rune, spacers left
// out and trailing blanks trimmed.
std::string RowText(const Grid& g, int row) {
  std::string s;
  int col = 0;
  for (const Cell& c : g.Cells[static_cast<std::size_t>(row)]) {
    // The column advances for spacers too, before they are skipped, because marks are looked up by
    // their real grid column.
    const int at = col++;
    if (c.Spacer) continue;
    if (c.Rune == 0) {
      s.push_back(' ');
    } else {
      base::utf8::AppendRune(s, c.Rune);
    }
    for (char32_t m : g.MarksAt(row, at)) base::utf8::AppendRune(s, m);
  }
  // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST(ParseTest, SerialisedAlternateScreen) {
  Grid g = Parse("\x1b[?1049h\x1b[H\x1b[0mhi\x1b[0m\x1b[1;3H\x1b[?25l", 80, 24);
  EXPECT_EQ(g.Cols, 80);
  EXPECT_EQ(g.Rows, 24);
  ASSERT_EQ(g.Cells.size(), 24u);
  ASSERT_EQ(g.Cells[0].size(), 80u);
  EXPECT_EQ(RowText(g, 0), "hi");
  EXPECT_EQ(g.PenText(g.Cells[0][0]), "");
  EXPECT_TRUE(g.Alt);
  EXPECT_EQ(g.CursorRow, 0);
  EXPECT_EQ(g.CursorCol, 2);
  EXPECT_FALSE(g.CursorOn);
}

TEST(ParseTest, SizesBelowOneBecomeOne) {
  for (auto [cols, rows] : {std::pair{0, 0}, std::pair{-5, -1}}) {
    Grid g = Parse("abc\n\ndef", cols, rows);
    EXPECT_EQ(g.Cols, 1);
    EXPECT_EQ(g.Rows, 1);
    ASSERT_EQ(g.Cells.size(), 1u);
    ASSERT_EQ(g.Cells[0].size(), 1u);
    ASSERT_EQ(g.Wrapped.size(), 1u);
    // In one cell each letter after the first wraps, is pulled back to row 0 and replaces the one
    // before, so the last letter remains. The column ends at 1 and is clamped to 0.
    EXPECT_EQ(g.Cells[0][0].Rune, U'f');  // everything overwrote the one cell
    EXPECT_FALSE(g.Wrapped[0]);
    EXPECT_EQ(g.CursorRow, 0);
    EXPECT_EQ(g.CursorCol, 0);
  }
}

TEST(ParseTest, LongTextWrapsAndOverwritesTheLastRow) {
  std::string text;
  // 85 letters in 80 columns put 80 on row 0 and 5 on row 1, hence the cursor at column 5.
  for (int i = 0; i < 85; ++i) text.push_back(static_cast<char>('a' + i % 26));
  Grid g = Parse(text, 80, 3);
  EXPECT_TRUE(g.Wrapped[0]);
  EXPECT_FALSE(g.Wrapped[1]);
  EXPECT_EQ(RowText(g, 0), text.substr(0, 80));
  EXPECT_EQ(RowText(g, 1), text.substr(80));
  EXPECT_EQ(g.CursorRow, 1);
  EXPECT_EQ(g.CursorCol, 5);

  // On the last row the overflow goes back to its start and sets no flag.
  g = Parse("\x1b[3;1H" + text, 80, 3);
  EXPECT_FALSE(g.Wrapped[2]);
  // The first 80 letters fill the row, then the last five overwrite columns 0 to 4, so columns 5
  // to 79 still show letters 5 to 79 of the first pass.
  EXPECT_EQ(RowText(g, 2), text.substr(80) + text.substr(5, 75));
  EXPECT_EQ(RowText(g, 0), "");
  EXPECT_EQ(g.CursorRow, 2);
  EXPECT_EQ(g.CursorCol, 5);
}

TEST(ParseTest, FullRowLeavesTheCursorInTheLastColumn) {
  Grid g = Parse(std::string(10, 'x'), 10, 2);
  EXPECT_FALSE(g.Wrapped[0]);  // nothing ran past the row yet
  EXPECT_EQ(g.CursorRow, 0);
  // The column counted is 10, one past the row, until another character forces the wrap; the
  // finished grid clamps it to 9.
  EXPECT_EQ(g.CursorCol, 9);
}

TEST(ParseTest, PensReplaceEachOther) {
  Grid g = Parse("\x1b[31mA\x1b[1mB\x1b[0mC\x1b[1;4mD\x1b[mE\x1b[38;2;1;2;3;48;5;200mF", 10, 1);
  // This reference points into g and dangles once g is assigned another parse, so the later checks
  // index g.Cells again.
  const auto& row = g.Cells[0];
  EXPECT_EQ(g.PenText(row[0]), "31");
  EXPECT_EQ(g.PenText(row[1]), "1");
  EXPECT_EQ(g.PenText(row[2]), "");
  EXPECT_EQ(g.PenText(row[3]), "1;4");
  EXPECT_EQ(g.PenText(row[4]), "");
  EXPECT_EQ(g.PenText(row[5]), "38;2;1;2;3;48;5;200");
  EXPECT_EQ(row[6].Pen, 0u);  // never written
  // The empty pen and the four distinct texts drawn with.
  EXPECT_EQ(g.Pens.Size(), 5u);
  // Cells written with the same recent pen share its index.
  g = Parse("\x1b[1ma\x1b[31mb\x1b[0m\x1b[1mc\x1b[0m \x1b[1md", 5, 1);
  // The empty pen, "1" and "31": the second and third "1" are found among the recent pens and add
  // nothing.
  EXPECT_EQ(g.Pens.Size(), 3u);
  EXPECT_EQ(g.Cells[0][2].Pen, g.Cells[0][0].Pen);
  EXPECT_EQ(g.Cells[0][4].Pen, g.Cells[0][0].Pen);
  // A pen set and replaced before anything is drawn with it is not kept.
  g = Parse("\x1b[7m\x1b[0m\x1b[9m\x1b[4mx", 3, 1);
  EXPECT_EQ(g.Pens.Size(), 2u);
  EXPECT_EQ(g.PenText(g.Cells[0][0]), "4");
}

TEST(ParseTest, EraseInDisplay) {
  struct Case {
    std::string seq;
    bool clears;
  } cases[] = {{"\x1b[J", true}, {"\x1b[2J", true}, {"\x1b[0J", false}, {"\x1b[1J", false}, {"\x1b[3J", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seq.substr(1));
    // Eight letters in five columns wrap, so Wrapped[0] is set beforehand and a full erase has a
    // flag to clear.
    Grid g = Parse("\x1b[1mabcdefgh\x1b[1;2H" + c.seq, 5, 3);
    if (c.clears) {
      for (int r = 0; r < 3; ++r) {
        // Comparing with a default cell also checks that the bold pen is gone, not just the
        // letter.
        for (const Cell& cell : g.Cells[static_cast<std::size_t>(r)]) EXPECT_EQ(cell, Cell{});
        EXPECT_FALSE(g.Wrapped[static_cast<std::size_t>(r)]);
      }
    } else {
      EXPECT_EQ(RowText(g, 0), "abcde");
      EXPECT_EQ(RowText(g, 1), "fgh");
      EXPECT_TRUE(g.Wrapped[0]);
    }
    EXPECT_EQ(g.CursorRow, 0);  // an erase does not move the cursor
    EXPECT_EQ(g.CursorCol, 1);
  }
}

TEST(ParseTest, EraseInLineClearsToTheEndWhateverItsParameter) {
  for (std::string p : {"", "0", "1", "2"}) {
    SCOPED_TRACE(p);
    Grid g = Parse("abcdefgh\x1b[1;3H\x1b[" + p + "K", 5, 3);
    EXPECT_EQ(RowText(g, 0), "ab");
    EXPECT_FALSE(g.Wrapped[0]);
    EXPECT_EQ(RowText(g, 1), "fgh");
  }
  // Below the last row (after line feeds past it) it has no effect.
  Grid g = Parse("abc\n\n\n\x1b[K", 5, 2);
  // Three line feeds in two rows hold the row at 2, which is no valid index into the cells, so the
  // erase must leave without touching a row.
  EXPECT_EQ(RowText(g, 0), "abc");
}

TEST(ParseTest, CursorPositionParameters) {
  // A missing, zero or unreadable number counts as 1, and one too large stops at the last row or
  // column, even when it has more digits than an int can hold: in 24 rows the 20-digit row gives
  // 23.
  struct Case {
    std::string params;
    int row, col;
  } cases[] = {
      {"999;999", 23, 79}, {"0;0", 0, 0},  {"", 0, 0},      {"5", 4, 0},       {";7", 0, 6},
      {":;3", 0, 2},       {"3;4;5", 2, 0}, {"-2;4", 0, 3}, {"+3;+2", 2, 1},    {"3;", 2, 0},
      {"99999999999999999999;2", 23, 1},    {"2;3:", 1, 0}, {"1 ;2", 0, 1},
  };
  for (const auto& c : cases) {
    for (char final : {'H', 'f'}) {
      SCOPED_TRACE(c.params + final);
      Grid g = Parse("\x1b[" + c.params + final, 80, 24);
      EXPECT_EQ(g.CursorRow, c.row);
      EXPECT_EQ(g.CursorCol, c.col);
    }
  }
}

TEST(ParseTest, ModesOnlyExactParameters) {
  // The parameter text must match as a whole, so a list such as "?1049;25" and a number without
  // its "?" change nothing and leave the defaults, Alt false and CursorOn true.
  struct Case {
    std::string data;
    bool alt, cursorOn;
  } cases[] = {
      {"\x1b[?1049h", true, true},          {"\x1b[?1049h\x1b[?1049l", false, true},
      {"\x1b[?25l", false, false},          {"\x1b[?25l\x1b[?25h", false, true},
      {"\x1b[?1049;25h\x1b[?25;1049l", false, true}, {"\x1b[?47h\x1b[25l\x1b[1049h", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.substr(1));
    Grid g = Parse(c.data, 10, 3);
    EXPECT_EQ(g.Alt, c.alt);
    EXPECT_EQ(g.CursorOn, c.cursorOn);
  }
}

TEST(ParseTest, SequencesAndControlsTakeNoRoom) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x1b"
  // followed directly by 7b would be read as one number.
  struct Case {
    std::string data, row0;
  } cases[] = {
      {"\x1b]0;title\x07"
       "ab",
       "ab"},
      {"\x1b]2;title\x1b\\ab", "ab"},
      {"\x1bPq#0;1\x1b\\ab", "ab"},
      {"a\x1b(Bb", "ab"},        // a charset designation is one sequence
      {"a\x1b#8b", "ab"},
      {"a\x1b" "7b\x1b" "8c", "abc"},
      {"a\x1b\rb", "b"},         // ESC then CR: the CR still acts
      {"a\t\x07\bb", "ab"},      // other controls are dropped
      {"a\x1b[12Cb\x1b[2Ac", "abc"},
      {"a\x1b[31\x1b[1mb", "ab"},  // a control sequence cut by ESC is dropped
      {"e\xcc\x81x", "e\xcc\x81x"},      // combining marks take no room: they join their cell
      {"a\xe2\x80\x8b" "b", "a\xe2\x80\x8b" "b"},  // as do zero-width spaces
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Grid g = Parse(c.data, 10, 3);
    EXPECT_EQ(RowText(g, 0), c.row0);
  }
  Grid g = Parse("a\x1b[31\x1b[1mb", 10, 1);
  // The text alone cannot tell which sequence took effect; the pen shows that the cut "31" was
  // dropped and the escape that cut it began a working one.
  EXPECT_EQ(g.PenText(g.Cells[0][1]), "1");
}

TEST(ParseTest, IncompleteSequencesStopTheWalk) {
  for (std::string tail : {"\x1b", "\x1b[12", "\x1b[?25", "\x1b]0;ti", "\x1bP", "\x1b(", "\x1b#"}) {
    SCOPED_TRACE(tail.substr(1));
    Grid g = Parse("ab" + tail, 10, 3);
    EXPECT_EQ(RowText(g, 0), "ab");
    // Had the tail leaked into the grid as text, the column would have moved on: the digits of
    // "[12" alone would add two.
    EXPECT_EQ(g.CursorCol, 2);
    EXPECT_TRUE(g.CursorOn);
  }
}

TEST(ParseTest, WideCharacters) {
  Grid g = Parse("\x1b[1m\xe4\xb8\xad\x1b[0ma", 5, 2);  // U+4E2D
  const auto& row = g.Cells[0];
  ASSERT_EQ(g.Pens.Size(), 2u);
  EXPECT_EQ(row[0], (Cell{U'\u4e2d', 1, false}));
  // The right half has no rune of its own but carries the pen of the left half.
  EXPECT_EQ(row[1], (Cell{0, 1, true}));
  EXPECT_EQ(row[2], (Cell{U'a', 0, false}));
  EXPECT_EQ(g.CursorCol, 3);

  // One that does not fit in the last column wraps whole; the cell stays empty.
  g = Parse("abcd\xe4\xb8\xad", 5, 2);
  EXPECT_TRUE(g.Wrapped[0]);
  // After four letters the column is 4, and 4 + 2 exceeds 5, so neither half is written here.
  EXPECT_EQ(g.Cells[0][4], Cell{});
  EXPECT_EQ(g.Cells[1][0].Rune, U'\u4e2d');
  EXPECT_TRUE(g.Cells[1][1].Spacer);

  // In one column it fits nowhere: it stays at the start of its row rather
  // than leaving an empty row marked as continued.
  g = Parse("\xe4\xb8\xad\xe4\xb8\xad", 1, 3);
  EXPECT_EQ(g.Cells[0][0], (Cell{U'\u4e2d', 0, false}));
  EXPECT_EQ(g.Cells[1][0], (Cell{U'\u4e2d', 0, false}));
  EXPECT_EQ(g.Cells[2][0], Cell{});
  // The first character counts as two columns, which puts the column past the grid, so the second
  // one wraps and marks row 0. Nothing follows the second, so row 1 stays unmarked.
  EXPECT_TRUE(g.Wrapped[0]);
  EXPECT_FALSE(g.Wrapped[1]);
}

TEST(ParseTest, ZeroWidthCharactersJoinTheCellBefore) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string row0, row1;
    // Counts entries in the map, not code points: two accents on one letter make one entry, and an
    // overwritten or erased cell must leave none.
    std::size_t marked;  // cells with marks
  } cases[] = {
      {"combining accent", "e\u0301x", "e\u0301x", "", 1},
      {"Thai vowel in a pen", "\x1b[32m\u0e01\u0e34\x1b[0m", "\u0e01\u0e34", "", 1},
      {"two on one cell", "a\u0302\u0323", "a\u0302\u0323", "", 1},
      {"after a wide character", "\u4e2d\u0301x", "\u4e2d\u0301x", "", 1},
      {"in the last column", "abcq\u0301\r\nz", "abcq\u0301", "z", 1},
      {"nothing before it", "\u0301a\r\n\u0302", "a", "", 0},
      {"overwritten", "e\u0301x\re", "ex", "", 0},
      {"erased to the end of the row", "ab\u0301c\x1b[1;2H\x1b[K", "a", "", 0},
      {"erased screen", "a\u0301\x1b[2J", "", "", 0},
      {"soft hyphen", "a\u00adb", "a\u00adb", "", 1},
      {"a bidirectional override is not a mark", "a\u202eb", "ab", "", 0},
      {"combining kana mark", "\u304b\u3099", "\u304b\u3099", "", 1},
  };
  for (const Case& c : cases) {
    // Four columns let "abcq" fill its row exactly, so the accent after it arrives with the column
    // at 4 and must join column 3 instead of wrapping.
    Grid g = Parse(c.bytes, 4, 2);
    EXPECT_EQ(RowText(g, 0), c.row0) << c.name;
    EXPECT_EQ(RowText(g, 1), c.row1) << c.name;
    EXPECT_EQ(g.Marks.size(), c.marked) << c.name;
  }
}

TEST(ParseTest, MalformedUtf8IsOneReplacementPerByte) {
  // The two bytes e4 b8 begin a three-byte character that "z" cuts short; each becomes its own
  // replacement and "z" is still read, which makes six cells in all.
  Grid g = Parse("a\xff\xe4\xb8z\x80", 10, 1);
  const auto& row = g.Cells[0];
  EXPECT_EQ(row[0].Rune, U'a');
  EXPECT_EQ(row[1].Rune, base::utf8::kRuneError);
  EXPECT_EQ(row[2].Rune, base::utf8::kRuneError);
  EXPECT_EQ(row[3].Rune, base::utf8::kRuneError);
  EXPECT_EQ(row[4].Rune, U'z');
  EXPECT_EQ(row[5].Rune, base::utf8::kRuneError);
  EXPECT_EQ(g.CursorCol, 6);
}

TEST(ParseTest, LineFeedKeepsTheColumnAndNeverScrolls) {
  Grid g = Parse("ab\ncd", 10, 3);
  // A line feed moves down only, so "cd" starts at column 2, where "ab" ended.
  EXPECT_EQ(RowText(g, 1), "  cd");
  g = Parse("top" + std::string(100000, '\n') + "x", 10, 3);
  EXPECT_EQ(RowText(g, 0), "top");
  // However many line feeds come, the row is held just past the bottom, and the "x" is then drawn
  // on the last row at column 3, after the width of "top".
  EXPECT_EQ(RowText(g, 2), "   x");
  EXPECT_EQ(g.CursorRow, 2);
  EXPECT_EQ(g.CursorCol, 4);
}

}  // namespace
}  // namespace parse_test
}  // namespace vantel::screen_grid
