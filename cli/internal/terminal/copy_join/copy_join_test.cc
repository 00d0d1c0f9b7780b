/*
 * Tests copy joining from hand-written rows instead of a real screen. MakeRow turns a text into
 * cells with spacers, Lines passes the rows through LinesFromRows, and the Join table feeds the
 * resulting lines to Join. A fault in grouping rows can therefore also show up as a failing join
 * case. Expected values follow from column counts, mostly at a width of 80, so the lengths of the
 * sample strings matter more than their letters.
 */
#include "cli/internal/terminal/copy_join/copy_join.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace vantel::copy_join {
namespace copy_join_test {
namespace {

using drawn_rows::Row;

// The width is only recorded: nothing pads or cuts the text to it, so each case must choose a text
// that ends at the column it wants. The field order matters too, as the Join table fills these by
// position.
struct RowSpec {
  std::string text;  // UTF-8; wide runes get their spacer
  int width = 80;
  bool continues = false;
  bool coloured = false;  // the text has a foreground colour
};

Row MakeRow(const RowSpec& s) {
  Row r;
  r.Width = s.width;
  r.Continues = s.continues;
  base::utf8::ForEachRune(s.text, [&](char32_t c, std::size_t, std::size_t) {
    screen::Cell cell;
    cell.Rune = static_cast<std::int32_t>(c);
    if (s.coloured) cell.FG = screen::Color{.Kind = screen::kColorNamed, .Index = 1};
    r.Cells.push_back(cell);
    // Spacers follow CellWidth, the function the joining code measures words with, so cell
    // positions and measured widths agree.
    if (CellWidth(c) == 2) r.Cells.push_back(screen::Cell{.WideSpacer = true});
  });
  return r;
}

// Takes physical rows and returns logical lines, so the result is shorter than specs when a row
// continues.
std::vector<Line> Lines(const std::vector<RowSpec>& specs) {
  std::vector<Row> rows;
  for (const RowSpec& s : specs) rows.push_back(MakeRow(s));
  return LinesFromRows(rows);
}

std::string Rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The values are written as numbers to pin the enum's numbering as well as its names; 9 and -1 lie
// outside it and must give "unknown".
TEST(CopyJoin, OutcomeNames) {
  const std::pair<int, std::string_view> cases[] = {
      {0, "joined"}, {1, "no-break-removed"}, {2, "not-found"}, {3, "unknown-width"}, {4, "ambiguous"},
      {5, "single"}, {6, "empty"},            {7, "off"},       {8, "unavailable"},   {9, "unknown"},
      {-1, "unknown"},
  };
  for (const auto& [v, name] : cases) EXPECT_EQ(String(static_cast<Outcome>(v)), name) << v;
}

// Mostly the two sides of a range's end, such as 0x115F wide and 0x1160 narrow. The combining
// accent 0x0301 counts 1, not 0, and 0x1F680 counts 1 although it is an emoji.
TEST(CopyJoin, CellWidth) {
  const std::pair<char32_t, int> cases[] = {
      {U'a', 1},      {0x10FF, 1},   {0x1100, 2},  {0x115F, 2},  {0x1160, 1},  {0x2E80, 2},  {0x303E, 2},
      {0x303F, 1},    {0x3041, 2},   {0x4E2D, 2},  {0xAC00, 2},  {0xD7A3, 2},  {0xD7A4, 1},  {0xFF01, 2},
      {0xFF61, 1},    {0xFFE6, 2},   {0x1F300, 2}, {0x1F64F, 2}, {0x1F680, 1}, {0x1F900, 2}, {0x1FA00, 1},
      {0x20000, 2},   {0x3FFFD, 2},  {0x3FFFE, 1}, {0x0301, 1},  {0x23FA, 1},  {0x2502, 1},
  };
  for (const auto& [r, w] : cases) EXPECT_EQ(CellWidth(r), w) << std::hex << static_cast<unsigned>(r);
}

TEST(CopyJoin, LinesFromRows) {
  // Eight rows make five lines: three rows, then two, then three lines of one row each.
  std::vector<Line> got = Lines({
      {.text = "ab  ", .width = 40, .continues = true},
      {.text = "cd", .width = 40, .continues = true},
      {.text = "ef  ", .width = 40},
      {.text = "x", .width = 40, .continues = true},
      {.text = "y", .width = 30},
      {.text = "中a文", .width = 40, .coloured = true},
      {.text = "", .width = 40},
      {.text = "tail", .width = 40, .continues = true},
  });
  ASSERT_EQ(got.size(), 5u);
  // The spaces after "ab" stay because more text follows them, while those after "ef" go. LastEnd
  // is 2, the end of "ef" in its own row, not the length of the joined text.
  EXPECT_EQ(got[0], (Line{.Text = "ab  cdef", .Width = 40, .Plain = true, .LastEnd = 2, .Wrapped = true}));
  // Rows of width 40 and 30 in one line leave the width unknown.
  EXPECT_EQ(got[1], (Line{.Text = "xy", .Width = 0, .Plain = true, .LastEnd = 1, .Wrapped = true}));
  // The characters take columns 0-1, 2 and 3-4, so the text ends at 5.
  EXPECT_EQ(got[2], (Line{.Text = "中a文", .Width = 40, .Plain = false, .LastEnd = 5, .LastWide = true,
                          .FirstWide = true}));
  EXPECT_EQ(got[3], (Line{.Text = "", .Width = 40, .Plain = true}));
  // The last row ends its line even though it continues.
  EXPECT_EQ(got[4], (Line{.Text = "tail", .Width = 40, .Plain = true, .LastEnd = 4, .Wrapped = true}));

  // Runes never written read as spaces; a background or reverse cell is not
  // plain even when blank.
  Row r;
  r.Width = 10;
  r.Cells = {screen::Cell{.Rune = 'a'}, screen::Cell{}, screen::Cell{.Rune = 'b'}};
  // A blank reversed cell: it makes the line not plain, yet it is trimmed from the text and does
  // not move LastEnd past the "b" in column 2.
  r.Cells.push_back(screen::Cell{.Attrs = screen::Attrs{.Reverse = true}});
  std::vector<Line> l = LinesFromRows({r});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Text, "a b");
  EXPECT_FALSE(l[0].Plain);
  EXPECT_EQ(l[0].LastEnd, 3);
  EXPECT_TRUE(LinesFromRows({}).empty());
}

// want stays empty for each outcome but kJoined, as Join returns no text then.
struct JoinCase {
  std::string name;
  std::vector<RowSpec> rows;
  std::string copied;
  std::string want;
  Outcome outcome;
};

TEST(CopyJoin, Join) {
  const std::string full = Rep("a", 80);
  // One column is left over, too few for another wide character but enough for a narrow one; the
  // two cases using this string differ only in that.
  const std::string wideEnd = Rep("a", 77) + "中";  // 79 columns used, the last cell wide
  const std::string reply70 = "⏺ " + Rep("r", 68);  // ends at column 70
  // After reply70 there are 10 columns left: this word needs 13 with its space, so the break
  // counts as a wrap.
  const std::string word12 = Rep("w", 12);
  // Needs 9 of the 10 columns left, so the program could have kept it on the row and the break
  // stays.
  const std::string word8 = Rep("w", 8);
  // Marker and text add up to 2 + 78 = 80 columns, so the edge rule applies and only the indent of
  // the next line decides.
  const std::string dashFull = "- " + Rep("d", 78);
  const std::string numFull = "12. " + Rep("n", 76);
  // Also 80 columns, but without the full stop there is no marker: the expected indent is 0
  // instead of 4.
  const std::string numNoMark = "12 " + Rep("n", 77);
  // Fills all 80 columns and would join by the edge rule, were it not for the box character at the
  // break.
  const std::string boxFull = Rep("a", 79) + "│";
  // Row fields are text, width, continues, coloured. In the wrapped-row case the first two rows
  // become one line, so the copied "  x" matches its end and the wrap in the reply region makes
  // Join give up. In the case joining differently, the same text fills a width of 80 but leaves 20
  // columns free at 100, so one place joins and the other keeps the break.
  const JoinCase cases[] = {
      {"edge of the screen", {{full}, {"next"}}, full + "\nnext", full + "next", kJoined},
      {"copied partly from the first line", {{"x" + full.substr(1)}, {"next more"}},
       full.substr(10) + "\nnext", full.substr(10) + "next", kJoined},
      {"wide last and first cell", {{wideEnd}, {"中文"}}, wideEnd + "\n中文", wideEnd + "中文", kJoined},
      {"wide last cell, narrow next", {{wideEnd}, {"next"}}, wideEnd + "\nnext", "", kNoBreakRemoved},
      {"reply prose whose word did not fit", {{reply70}, {"  " + word12 + " more"}},
       reply70 + "\n  " + word12 + " more", reply70 + " " + word12 + " more", kJoined},
      {"reply prose whose word fitted", {{reply70}, {"  " + word8 + " more"}},
       reply70 + "\n  " + word8 + " more", "", kNoBreakRemoved},
      {"prose outside a reply region", {{"- " + Rep("r", 68)}, {"  " + word12}},
       "- " + Rep("r", 68) + "\n  " + word12, "", kNoBreakRemoved},
      {"reply prose not plain", {{reply70, 80, false, true}, {"  " + word12}},
       reply70 + "\n  " + word12, "", kNoBreakRemoved},
      {"reply region with a wrapped row", {{reply70, 80, true}, {"  x"}, {"  " + word12}},
       "  x\n  " + word12, "", kUnknownWidth},
      {"bullet at the edge, hanging indent", {{dashFull}, {"  more"}}, dashFull + "\n  more",
       dashFull + "more", kJoined},
      {"bullet at the edge, deeper indent", {{dashFull}, {"    more"}}, dashFull + "\n    more", "",
       kNoBreakRemoved},
      {"numbered item", {{numFull}, {"    more"}}, numFull + "\n    more", numFull + "more", kJoined},
      {"number without its full stop", {{numNoMark}, {"    more"}}, numNoMark + "\n    more", "",
       kNoBreakRemoved},
      {"number without its full stop, no indent", {{numNoMark}, {"more"}}, numNoMark + "\nmore",
       numNoMark + "more", kJoined},
      {"box drawing at the end", {{boxFull}, {"next"}}, boxFull + "\nnext", "", kNoBreakRemoved},
      {"box drawing at the start", {{full}, {"│next"}}, full + "\n│next", "", kNoBreakRemoved},
      {"two places joining differently", {{full}, {"next"}, {full, 100}, {"next", 100}},
       full + "\nnext", "", kAmbiguous},
      {"two places joining alike", {{full}, {"next"}, {full}, {"next"}}, full + "\nnext", full + "next",
       kJoined},
      {"unknown width inside the match", {{full}, {"mid", 0}, {"end"}}, full + "\nmid\nend", "",
       kUnknownWidth},
      {"widths differ", {{full}, {"next", 100}}, full + "\nnext", "", kNoBreakRemoved},
      {"empty line between", {{full}, {""}, {"next"}}, full + "\n\nnext", "", kNoBreakRemoved},
      {"three lines, two joins", {{full}, {full}, {"end"}}, full + "\n" + full + "\nend", full + full + "end",
       kJoined},
      {"trailing spaces in the copy", {{full}, {"next"}}, full + "  \nnext  ", full + "next", kJoined},
      {"one line", {{full}}, full, "", kSingle},
      {"nothing copied", {{full}}, "", "", kEmpty},
      {"not drawn", {{full}, {"next"}}, "other\nlines", "", kNotFound},
      {"middle line differs", {{full}, {"mid"}, {"end"}}, full + "\nmiddle\nend", "", kNotFound},
      {"more pieces than lines", {{full}}, full + "\nx", "", kNotFound},
  };
  for (const JoinCase& c : cases) {
    auto [text, outcome] = Join(c.copied, Lines(c.rows));
    // Compared by name so that a failure prints words rather than numbers.
    EXPECT_EQ(String(outcome), String(c.outcome)) << c.name;
    EXPECT_EQ(text, c.want) << c.name;
  }
}

}  // namespace
}  // namespace copy_join_test
}  // namespace vantel::copy_join
