/*
 * Checks the pager from outside, through its public calls: how raw bytes become records, how
 * records wrap into rows, and where the view lands after a move, a resize or a replacement. Wrap
 * and Rule are first tested alone with exact bytes; the position tests then lean on records whose
 * row count is known, so an expected top row is plain arithmetic. Every test builds its own pager,
 * and within a test the order of moves matters, since each starts from the row the last one left.
 */
#include "cli/internal/history/history_pager/history_pager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantel::history_pager {
namespace history_pager_test {
namespace {

using Strings = std::vector<std::string>;

// The length is spelled out because the literal begins with a NUL byte, where a string built from
// the bare pointer would end. The 34 bytes are the NUL and the 33 characters after it.
const std::string kGap = std::string("\0vantel-transcript-discontinuity: ", 34);

// Copies the rows, since the views that View returns last no longer than the pager's next change.
Strings ViewOf(const Pager& p) {
  Strings out;
  for (std::string_view r : p.View()) out.emplace_back(r);
  return out;
}

// Repeats a whole string because the rule glyph takes several bytes in UTF-8, which the fill
// constructor of std::string cannot repeat.
std::string Rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PagerRaw, SplitsAtLineFeedsDroppingOneCarriageReturn) {
  const struct {
    std::string raw;
    Strings records;
  } cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"", {}},
      {"\n\n", {"", ""}},
      {"a\r\r\nb", {"a\r", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Pager::NewFromRaw(c.raw, 80, 24).Records(), c.records) << c.raw;
}

TEST(PagerRaw, AnEmptyPagerHasNoRowsAndEveryMoveStaysAtTheTop) {
  Pager p = Pager::New({}, 80, 24);
  EXPECT_TRUE(p.View().empty());
  EXPECT_EQ(p.TopLine(), -1);
  EXPECT_EQ(p.BottomLine(), -1);
  for (void (Pager::*move)() : {&Pager::Down, &Pager::PageDown, &Pager::Bottom, &Pager::Up, &Pager::PageUp}) {
    (p.*move)();
    EXPECT_EQ(p.TopRow(), 0);
  }
  EXPECT_TRUE(p.ShowsLast());
}

TEST(PagerRaw, GeometryHasFloors) {
  for (int w : {0, 1}) EXPECT_EQ(Pager::New({"x"}, w, 5).Width(), 2);
  for (int h : {0, -3}) EXPECT_EQ(Pager::New({"x"}, 10, h).Height(), 1);
  // Width 0 is raised to 2 before wrapping, so "abc" becomes "ab" and "c".
  EXPECT_EQ(Pager::New({"abc"}, 0, 1).RowCount(), 2);
}

TEST(PagerWrap, RowsTable) {
  // Escape sequences take no columns, and one that follows a full row stays on that row, which is
  // how a row can end with the record's own reset. Tab stops are eight columns apart: five letters
  // and a tab reach column 8, leaving room for 72 more at width 80. Literals are split after a hex
  // escape because it would otherwise take in following letters such as "cd" as digits.
  const struct {
    const char* name;
    std::string record;
    int width;
    Strings rows;
  } cases[] = {
      {"style carried", "\x1b[31mabcdef", 4, {"\x1b[31mabcd", "\x1b[31mef"}},
      {"reset carries nothing", "\x1b[31mab\x1b[0mcdef", 4, {"\x1b[31mab\x1b[0mcd", "ef"}},
      {"bare reset", "\x1b[1mab\x1b[mcdef", 4, {"\x1b[1mab\x1b[mcd", "ef"}},
      {"a reset then a new style, three rows", "\x1b[31mabcd\x1b[0me\x1b[32mfghij", 4,
       {"\x1b[31mabcd\x1b[0m", "e\x1b[32mfgh", "\x1b[32mij"}},
      {"styles add up", "\x1b[1m\x1b[31mabcde", 4, {"\x1b[1m\x1b[31mabcd", "\x1b[1m\x1b[31me"}},
      {"wide character moves whole", "abc中d", 4, {"abc", "中d"}},
      {"wide character that fits", "ab中", 4, {"ab中"}},
      {"tab to the next stop", "abcde\t" + std::string(72, 'x'), 80, {"abcde\t" + std::string(72, 'x')}},
      {"tab stop past the width", "abcde\t" + std::string(73, 'x'), 80,
       {"abcde\t" + std::string(72, 'x'), "x"}},
      {"tab cut at the width", "abcdef\tx", 7, {"abcdef\t", "x"}},
      {"escape only", "\x1b[31m", 4, {"\x1b[31m"}},
      {"empty", "", 4, {""}},
      {"colour inside a title is no style", "\x1b]0;x\x07" "abcde", 4, {"\x1b]0;x\x07" "abcd", "e"}},
      {"invalid byte is one column", "ab\xff" "cd", 4, {"ab\xff" "c", "d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Wrap(c.record, c.width), c.rows) << c.name;
}

TEST(PagerWrap, ADiscontinuityRecordIsOneDimRule) {
  const std::string rec = kGap + "12 older lines were trimmed";
  // The columns add up to the width: two glyphs and a blank, 16 of text, and a closing blank make
  // 20. At 40 the full text takes 27, so nine glyphs fill the rest.
  EXPECT_EQ(Rule(rec, 20), "\x1b[2m── 12 older lines w \x1b[0m");
  EXPECT_EQ(Rule(rec, 40), "\x1b[2m── 12 older lines were trimmed " + Rep("─", 9) + "\x1b[0m");
  EXPECT_EQ(Rule(rec, 2), "\x1b[2m──\x1b[0m");
  EXPECT_EQ(Rule(kGap, 6), "\x1b[2m── " + Rep("─", 3) + "\x1b[0m");
  Pager p = Pager::New({"a", rec, "b"}, 40, 10);
  EXPECT_EQ(ViewOf(p), (Strings{"a", Rule(rec, 40), "b"}));
}

// Ten records of three rows each at width 4 ("r0:aaaaaaaa" is 11 columns).
Strings Tens(int n = 10) {
  Strings out;
  // From record 10 on the number has two digits and the record 12 columns, still three rows at
  // width 4.
  for (int i = 0; i < n; ++i) out.push_back("r" + std::to_string(i) + ":" + std::string(8, 'a'));
  return out;
}

TEST(PagerMoves, KeysMoveWithinTheRows) {
  Pager p = Pager::New(Tens(), 4, 5);
  ASSERT_EQ(p.RowCount(), 30);
  p.Down();
  // A page is the full height, so the top goes from row 1 to 6 and rows 6 to 10 are in view, which
  // belong to records 2 and 3.
  p.PageDown();
  EXPECT_EQ(p.TopRow(), 6);
  EXPECT_EQ(p.TopLine(), 2);
  EXPECT_EQ(p.BottomLine(), 3);
  p.Bottom();
  EXPECT_EQ(p.TopRow(), 25);
  EXPECT_TRUE(p.ShowsLast());
  p.PageDown();
  EXPECT_EQ(p.TopRow(), 25);
  p.SetTopLine(4);
  EXPECT_EQ(p.TopRow(), 12);
  EXPECT_FALSE(p.ShowsLast());
  // A record past the end stops at the last full window, 30 rows less 5.
  p.SetTopLine(99);
  EXPECT_EQ(p.TopRow(), 25);
  p.PageUp();
  p.Up();
  EXPECT_EQ(p.TopRow(), 19);
  p.Top0();
  EXPECT_EQ(p.TopLine(), 0);
}

TEST(PagerMoves, ResizeKeepsTheTopRecordOnTop) {
  Strings records;
  for (int i = 0; i < 50; ++i) records.push_back(std::to_string(i) + std::string(100, 'x'));
  Pager p = Pager::New(records, 80, 10);
  p.SetTopLine(20);
  // At width 80 a record takes two rows, so this is row 41.
  p.Down();  // the second row of record 20
  ASSERT_EQ(p.TopLine(), 20);
  p.Resize(40, 10);
  EXPECT_EQ(p.TopLine(), 20);
  EXPECT_EQ(p.TopRow(), 60);  // its first row: three rows a record now
  EXPECT_EQ(p.Width(), 40);
}

TEST(PagerMoves, ReplaceKeepsTheReadingPosition) {
  const struct {
    const char* name;
    Strings records;
    int shift;
    int top_row;
  } cases[] = {
      // Three records in front: record 5's third row is record 8's third.
      {"shifted", [] {
         Strings r{"n0", "n1", "n2"};
         for (const std::string& s : Tens()) r.push_back(s);
         return r;
       }(), 3, 3 + 5 * 3 + 2},
      // Record 8 now has one row: its last row.
      {"fewer rows", [] {
         Strings r = Tens(12);
         r[8] = "ab";
         return r;
       }(), 3, 8 * 3},
      // Past the last record: the end.
      {"past the end", Tens(6), 3, 18 - 5},
      // Before the first: the top.
      {"before the start", Tens(), -9, 0},
  };
  for (const auto& c : cases) {
    // A fresh pager for every case, as Replace changes both the records and the position.
    Pager p = Pager::New(Tens(), 4, 5);
    p.SetTopLine(5);
    p.Down();
    p.Down();  // record 5's third row
    ASSERT_EQ(p.TopRow(), 17);
    p.Replace(c.records, c.shift);
    EXPECT_EQ(p.TopRow(), c.top_row) << c.name;
  }
  // The first case in numbers: three one-row records, then rows of three.
  Pager p = Pager::New(Tens(), 4, 5);
  p.SetTopLine(5);
  p.Down();
  p.Down();
  Strings front{"n0", "n1", "n2"};
  for (const std::string& s : Tens()) front.push_back(s);
  p.Replace(front, 3);
  EXPECT_EQ(p.TopLine(), 8);
  // Record "r5:aaaaaaaa" wraps into "r5:a", "aaaa" and "aaa". The other records end in the same
  // row, so the check of TopLine is what tells them apart.
  EXPECT_EQ(p.View().front(), "aaa");
}

}  // namespace
}  // namespace history_pager_test
}  // namespace vantel::history_pager
