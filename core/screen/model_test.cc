// The model over the real emulator, fed real escape sequences, and the
// counting scrollback over the real memory scrollback.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>
#include <thread>

#include "core/screen/counting_scrollback.h"
#include "core/screen/screen.h"
#include "core/screen/screen_testutil.h"
#include "headless-term/cell.h"
#include "headless-term/scrollback.h"

namespace vantel::screen {
namespace model_test {
namespace {

using testutil::Fed;

// "line 0\r\n" to "line <n-1>\r\n".
std::string Lines(int n) {
  // Every line ends in CR LF, so feeding the result leaves the cursor at column 0 of an empty row
  // below the last line. Tests that count scrolled rows have to include that empty row. A count of
  // 0 or less gives an empty string.
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

// Skips the right halves of wide characters, reads rune 0 as a blank and trims blanks at the end.
// Runes are narrowed to one char and marks are ignored, so only ASCII rows compare reliably. A
// blank that was really written at the end of a row is lost too, so this cannot tell "ab" from "ab
// ".
std::string Text(const Row& row) {
  std::string s;
  for (const Cell& c : row) {
    if (!c.WideSpacer) s.push_back(c.Rune == 0 ? ' ' : static_cast<char>(c.Rune));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Each dimension falls back on its own: {0, 10} becomes 80x10 and {10, 0} becomes 10x24. The row
// vector and the row width are checked as well as Size(), so swapped dimensions would show.
TEST(ModelTest, SizesBelowOneGiveTheDefault) {
  for (auto [cols, rows] : std::vector<std::pair<int, int>>{{0, 0}, {-5, -1}, {0, 10}, {10, 0}}) {
    auto m = NewVTWithTranscript(cols, rows, nullptr);
    auto want = std::pair<int, int>{cols < 1 ? 80 : cols, rows < 1 ? 24 : rows};
    EXPECT_EQ(m->Size(), want) << cols << "x" << rows;
    EXPECT_EQ(m->Cursor(), std::make_tuple(0, 0, true));
    EXPECT_FALSE(m->InAltScreen());
    EXPECT_EQ(m->ScrolledRows(), 0u);
    auto screen = m->Screen();
    ASSERT_EQ(screen.size(), static_cast<std::size_t>(want.second));
    EXPECT_EQ(screen[0].size(), static_cast<std::size_t>(want.first));
  }
}

TEST(ModelTest, ResizePutsColumnsFirst) {
  auto m = NewVTWithTranscript(80, 24, nullptr);
  m->Resize(100, 30);
  EXPECT_EQ(m->Size(), std::make_pair(100, 30));
  auto screen = m->Screen();
  ASSERT_EQ(screen.size(), 30u);
  EXPECT_EQ(screen[0].size(), 100u);
  // Unlike the constructor, Resize does not replace a bad dimension with a default. One value
  // below 1 discards the whole call, so the valid 10 here must not be applied either.
  m->Resize(0, 10);
  EXPECT_EQ(m->Size(), std::make_pair(100, 30));
  m->Resize(10, -1);
  EXPECT_EQ(m->Size(), std::make_pair(100, 30));
}

// The cursor is reported as row, column and visibility, counted from 0, while the escape sequence
// counts from 1. Thus "6;1H" is expected as row 5, column 0. Hiding the cursor must leave its
// position alone.
TEST(ModelTest, CursorFollowsTheEmulator) {
  auto m = Fed(80, 24, "hi");
  EXPECT_EQ(m->Cursor(), std::make_tuple(0, 2, true));
  m->Feed("\x1b[6;1H\x1b[?25l");
  EXPECT_EQ(m->Cursor(), std::make_tuple(5, 0, false));
  m->Feed("\x1b[?25h");
  EXPECT_EQ(m->Cursor(), std::make_tuple(5, 0, true));
}

TEST(ModelTest, ScrollbackCounts) {
  // 30 lines on 24 rows: the cursor ends on row 30, so 7 rows scrolled off.
  auto m = Fed(80, 24, Lines(30));
  struct Case {
    int n;
    std::vector<std::string> want;
  } cases[] = {
      {0, {}},
      {-3, {}},
      {3, {"line 4", "line 5", "line 6"}},
      {7, {"line 0", "line 1", "line 2", "line 3", "line 4", "line 5", "line 6"}},
      {10000, {"line 0", "line 1", "line 2", "line 3", "line 4", "line 5", "line 6"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Row& r : m->Scrollback(c.n)) got.push_back(Text(r));
    EXPECT_EQ(got, c.want) << "n=" << c.n;
  }
  EXPECT_EQ(m->ScrolledRows(), 7u);
  EXPECT_EQ(Text(m->Screen()[0]), "line 7");
}

TEST(ModelTest, ScrollbackKeeps2000LinesButTheTallyGoesOn) {
  auto m = Fed(20, 5, Lines(2100));
  auto rows = m->Scrollback(10000);
  ASSERT_EQ(rows.size(), 2000u);
  // 2100 line feeds from row 0 on 5 rows: 2096 rows left the screen.
  EXPECT_EQ(m->ScrolledRows(), 2096u);
  EXPECT_EQ(Text(rows.front()), "line 96");
  EXPECT_EQ(Text(rows.back()), "line 2095");
}

// A model with a short scrollback keeps only that many of the newest
// lines, and a screen made taller still gets its rows back from them.
TEST(ModelTest, AShortScrollbackKeepsTheNewestAndGivesATallerScreenItsRows) {
  auto m = NewVTWithScrollback(20, 5, 8);
  m->Feed(Lines(30));
  auto rows = m->Scrollback(10000);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(m->ScrolledRows(), 26u);
  EXPECT_EQ(Text(rows.front()), "line 18");
  EXPECT_EQ(Text(rows.back()), "line 25");
  m->Resize(20, 8);
  auto screen = m->Screen();
  ASSERT_EQ(screen.size(), 8u);
  // Three rows came back from the scrollback above what the screen showed.
  EXPECT_EQ(Text(screen[0]), "line 23");
  EXPECT_EQ(Text(screen[6]), "line 29");
  EXPECT_EQ(m->Scrollback(10000).size(), 5u);
}

TEST(ModelTest, AlternateScreenHidesTheScrollback) {
  auto m = Fed(80, 24, Lines(30));
  // The wrap flags of the scrollback are reached through a second interface of the same model
  // object. The pointer from the cast is borrowed from m and must not outlive it.
  auto* w = dynamic_cast<WrappedScrollback*>(m.get());
  ASSERT_NE(w, nullptr);
  m->Feed("\x1b[?1049h");
  EXPECT_TRUE(m->InAltScreen());
  EXPECT_TRUE(m->Scrollback(100).empty());
  WrappedLines wl = w->ScrollbackWrapped(100);
  EXPECT_TRUE(wl.Rows.empty());
  EXPECT_TRUE(wl.Flags.empty());
  EXPECT_EQ(Text(m->Screen()[0]), "");
  // The rows were hidden, not discarded: leaving the alternate screen brings back the same 7
  // scrollback rows and the primary screen as it was.
  m->Feed("\x1b[?1049l");
  EXPECT_FALSE(m->InAltScreen());
  EXPECT_EQ(m->Scrollback(100).size(), 7u);
  EXPECT_EQ(Text(m->Screen()[0]), "line 7");
}

// A row counts as wrapped only if output ran on into the next row and its last column holds
// something other than a space. With 79 letters, a space and "b", the "b" does land on row 1, yet
// row 0 reports false. The right half of a wide character counts as content. Rows outside the
// screen, here -1 and 24, report false.
TEST(ModelTest, WrappedNeedsContentInTheLastColumn) {
  const std::string a79(79, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<bool> want;  // rows 0, 1
  } cases[] = {
      {"letter in the last column", a79 + "ab", {true, false}},
      {"space in the last column", a79 + " b", {false, false}},
      {"line feed ends the row", a79 + "a\r\nb", {false, false}},
      {"wide character in the last two columns", std::string(78, 'a') + "\xe4\xb8\x96" + "b", {true, false}},
      {"short row", "abc", {false, false}},
  };
  for (const Case& c : cases) {
    auto m = Fed(80, 24, c.bytes);
    EXPECT_EQ(m->Wrapped(0), c.want[0]) << c.name;
    EXPECT_EQ(m->Wrapped(1), c.want[1]) << c.name;
    EXPECT_FALSE(m->Wrapped(-1)) << c.name;
    EXPECT_FALSE(m->Wrapped(24)) << c.name;
  }
}

TEST(ModelTest, ScrollbackWrapFlags) {
  // Row "0123456789" wrapped into "AB"; row "abcdefghi " wrapped with a space
  // at its end into "j"; both rows and their continuations scroll off.
  auto m = Fed(10, 3, "0123456789AB\r\nabcdefghi jk\r\nx\r\ny\r\nz");
  auto* w = dynamic_cast<WrappedScrollback*>(m.get());
  ASSERT_NE(w, nullptr);
  // The input fills seven rows and the screen holds three, so four have scrolled off and asking
  // for 10 returns just those.
  WrappedLines wl = w->ScrollbackWrapped(10);
  std::vector<std::string> text;
  for (const Row& r : wl.Rows) text.push_back(Text(r));
  EXPECT_EQ(text, (std::vector<std::string>{"0123456789", "AB", "abcdefghi", "jk"}));
  // Each flag belongs to the row at the same index and says that it continues in the next one. The
  // third row did run on into "jk", but its last column is a space, so its flag is false, the same
  // rule Wrapped follows on the screen.
  EXPECT_EQ(wl.Flags, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(m->Scrollback(10).size(), 4u);
  // A smaller count must cut rows and flags at the same place. The newest two are "abcdefghi" and
  // "jk", both false; a true here would mean the flags were taken from the old end.
  WrappedLines two = w->ScrollbackWrapped(2);
  EXPECT_EQ(two.Rows.size(), 2u);
  EXPECT_EQ(two.Flags, (std::vector<bool>{false, false}));
}

TEST(ModelTest, CellConversion) {
  const Color def;
  // The initializers give the kind first, then the palette index, then red, green and blue. Fields
  // a kind does not use stay 0, because whole cells are compared later and a stray value would
  // make them differ.
  auto named = [](int i) { return Color{kColorNamed, static_cast<std::uint8_t>(i), 0, 0, 0}; };
  auto indexed = [](int i) { return Color{kColorIndexed, static_cast<std::uint8_t>(i), 0, 0, 0}; };
  auto rgb = [](int r, int g, int b) {
    return Color{kColorRGB, 0, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
  };
  auto attrs = [](auto set) {
    Attrs a;
    set(a);
    return a;
  };
  // Palette indexes 0 to 15 become named colours however they were selected, so "38;5;15" equals
  // "97", while 16 and up stay indexed. Only the plain underline sets Underline: the styled forms
  // 4:2 to 4:5 and SGR 8 leave no attribute. In the last case the underline colour after 58 must
  // not end up in the foreground or background.
  struct Case {
    const char* sgr;
    Color fg, bg;
    Attrs attrs;
  } cases[] = {
      {"", def, def, {}},
      {"31", named(1), def, {}},
      {"97", named(15), def, {}},
      {"38;5;3", named(3), def, {}},
      {"38;5;15", named(15), def, {}},
      {"38;5;16", indexed(16), def, {}},
      {"38;5;200", indexed(200), def, {}},
      {"38;2;1;2;3", rgb(1, 2, 3), def, {}},
      {"31;39", def, def, {}},
      {"44", def, named(4), {}},
      {"104", def, named(12), {}},
      {"48;5;7", def, named(7), {}},
      {"48;5;255", def, indexed(255), {}},
      {"48;2;255;0;10", def, rgb(255, 0, 10), {}},
      {"44;49", def, def, {}},
      {"1", def, def, attrs([](Attrs& a) { a.Bold = true; })},
      {"2", def, def, attrs([](Attrs& a) { a.Faint = true; })},
      {"3", def, def, attrs([](Attrs& a) { a.Italic = true; })},
      {"4", def, def, attrs([](Attrs& a) { a.Underline = true; })},
      {"4:2", def, def, {}},
      {"4:3", def, def, {}},
      {"4:4", def, def, {}},
      {"4:5", def, def, {}},
      {"5", def, def, attrs([](Attrs& a) { a.Blink = true; })},
      {"6", def, def, attrs([](Attrs& a) { a.Blink = true; })},
      {"7", def, def, attrs([](Attrs& a) { a.Reverse = true; })},
      {"8", def, def, {}},
      {"9", def, def, attrs([](Attrs& a) { a.Strike = true; })},
      {"1;2;3;4;5;7;9;58;2;1;2;3", def, def,
       attrs([](Attrs& a) { a = Attrs{true, true, true, true, true, true, true}; })},
  };
  for (const Case& c : cases) {
    // A fresh model for each case keeps one pen from leaking into the next. The empty string
    // yields a bare "m" sequence, which selects the defaults.
    auto m = Fed(10, 2, std::string("\x1b[") + c.sgr + "mx");
    Cell got = m->Screen()[0][0];
    Cell want{'x', c.fg, c.bg, c.attrs, false};
    EXPECT_EQ(got, want) << "SGR " << c.sgr;
  }
}

TEST(ModelTest, WideCharacterAndBlankCells) {
  auto m = Fed(10, 2, "\x1b[31m\xe4\xb8\x96");
  auto row = m->Screen()[0];
  EXPECT_EQ(row[0].Rune, 0x4E16);
  EXPECT_FALSE(row[0].WideSpacer);
  EXPECT_TRUE(row[1].WideSpacer);
  // The spacer carries the colours of its character, so both columns of a wide character are drawn
  // alike.
  EXPECT_EQ(row[1].FG, (Color{kColorNamed, 1, 0, 0, 0}));
  // The emulator keeps a blank space in cells never written and in erased
  // ones alike; the model passes it on as it is.
  const Cell blank{' ', {}, {}, {}, false};
  EXPECT_EQ(row[5], blank);
  // The pen is still red here, but the erased cell must equal the default blank, just like a cell
  // that was never written.
  m->Feed("\r\x1b[K");
  EXPECT_EQ(m->Screen()[0][0], blank);
  EXPECT_EQ(m->Screen()[1][9], blank);
}

// Text() gives a cell's base character followed by its marks. A spacer gives an empty string and a
// blank cell gives one space, which is how the expected lists tell them apart. Overwriting a cell,
// or breaking up its wide character, must drop the marks with it; otherwise the "f" would inherit
// the old accent.
TEST(ModelTest, ZeroWidthMarksStayWithTheirCell) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> texts;  // of the first three cells
  };
  const Case cases[] = {
      {"combining accent", "e\u0301x", {"e\u0301", "x", " "}},
      {"Thai vowel", "\u0e01\u0e34", {"\u0e01\u0e34", " ", " "}},
      {"wide character", "\u4e2d\u0301x", {"\u4e2d\u0301", "", "x"}},
      {"joiner and selector", "a\u200d\ufe0f", {"a\u200d\ufe0f", " ", " "}},
      {"overwritten", "e\u0301\rf", {"f", " ", " "}},
      {"orphaned wide half", "\u4e2d\u0301\x1b[1;2Hx", {" ", "x", " "}},
  };
  for (const Case& c : cases) {
    auto m = Fed(6, 2, c.bytes);
    const Row row = m->Screen()[0];
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(row[i].Text(), c.texts[i]) << c.name << " cell " << i;
  }
  auto m = Fed(6, 2, "e\u0301");
  EXPECT_EQ(m->Screen()[0][0].MarksText(), U"\u0301");
  EXPECT_EQ(m->Screen()[0][1].Marks, kNoMarks);
  EXPECT_EQ(m->Screen()[0][0], m->Screen()[0][0]) << "equal marks, equal cells";
  // On two rows the first line feed only moves the cursor down, and the second scrolls row 0 into
  // the scrollback.
  m->Feed("\r\n\r\n");
  ASSERT_EQ(m->Scrollback(1).size(), 1u);
  EXPECT_EQ(m->Scrollback(1)[0][0].Text(), "e") << "the scrollback keeps no marks";
}

TEST(ModelTest, MarksHandlesAreSharedAcrossThreads) {
  EXPECT_EQ(InternMarks(U""), kNoMarks);
  EXPECT_EQ(MarksOf(kNoMarks), U"");
  // Threads interning the same sequences all get the same handles.
  std::vector<std::u32string> seqs;
  for (char32_t c = 0x300; c < 0x340; ++c) seqs.push_back(std::u32string{c, 0x323});
  std::vector<std::vector<MarksID>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) {
    // Each thread appends only to its own vector and reads seqs, which no longer changes, so the
    // interning itself is the only state the threads share. Both references stay valid because got
    // is never resized and the threads are joined before the results are read.
    threads.emplace_back([&seqs, &g] {
      for (const auto& s : seqs) g.push_back(InternMarks(s));
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    EXPECT_NE(got[0][i], kNoMarks);
    EXPECT_EQ(MarksOf(got[0][i]), seqs[i]);
    for (const auto& g : got) EXPECT_EQ(g[i], got[0][i]);
  }
}

// A half of a double-width character whose other half was overwritten or
// erased reads as a blank, as a terminal shows it.
TEST(ModelTest, OrphanedHalvesOfWideCharactersAreBlank) {
  // Two wide characters fill columns 0 to 3. Writing a wide one at column 1 covers columns 1 and
  // 2, which orphans column 0 on the left and column 3 on the right. An intact spacer also holds a
  // space as its rune, so only WideSpacer separates it from an orphan, whose flag must be false.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::int32_t> runes;  // of the first four cells
    std::vector<bool> spacers;
  };
  const std::int32_t kWide = 0x4E2D;
  const std::string wide = "\xe4\xb8\xad";
  const Case cases[] = {
      {"narrow over the right half", wide + wide + "\x1b[1;2Hx", {' ', 'x', kWide, 0x20}, {false, false, false, true}},
      {"wide over the right half", wide + wide + "\x1b[1;2H" + wide, {' ', kWide, ' ', ' '}, {false, false, true, false}},
      {"left half erased", wide + wide + "\x1b[1;3H\x1b[1K", {' ', ' ', ' ', ' '}, {false, false, false, false}},
      {"untouched", wide + wide, {kWide, ' ', kWide, ' '}, {false, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Fed(6, 1, c.bytes);
    const Row row = m->Screen()[0];
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(row[i].Rune, c.runes[i]) << i;
      EXPECT_EQ(row[i].WideSpacer, c.spacers[i]) << i;
    }
  }
}

// Reset keeps the current size, not the one the model was built with: after the resize it stays
// 100x30. The scrollback, the tally, the cursor position and its visibility all go back to their
// starting state.
TEST(ModelTest, ResetStartsAfreshAtTheSameSize) {
  auto m = Fed(80, 24, Lines(30) + "\x1b[31mred\x1b[?25l");
  m->Resize(100, 30);
  m->Reset();
  EXPECT_EQ(m->Size(), std::make_pair(100, 30));
  EXPECT_EQ(m->ScrolledRows(), 0u);
  EXPECT_TRUE(m->Scrollback(10000).empty());
  EXPECT_EQ(m->Cursor(), std::make_tuple(0, 0, true));
  for (const Row& r : m->Screen()) EXPECT_EQ(Text(r), "");
  // The pen was reset too.
  m->Feed("x");
  EXPECT_EQ(m->Screen()[0][0].FG, Color{});
  m->Feed("\x1b[?1049h");
  m->Reset();
  EXPECT_FALSE(m->InAltScreen());
}

// Only a change of rows keeps the wrap flags here. Asking for another width clears them, and that
// holds for width 0 as well, although ResizePutsColumnsFirst shows that such a request leaves the
// size alone.
TEST(ModelTest, ColumnChangeOnTheAlternateScreenEndsEveryWrap) {
  const std::string wrapped = std::string(80, 'a') + "b";
  struct Case {
    const char* name;
    int cols, rows;
    bool want;
  } cases[] = {
      {"rows only", 80, 30, true},
      {"wider", 100, 24, false},
      {"ignored width", 0, 24, false},
  };
  for (const Case& c : cases) {
    auto m = Fed(80, 24, "\x1b[?1049h" + wrapped);
    ASSERT_TRUE(m->Wrapped(0)) << c.name;
    m->Resize(c.cols, c.rows);
    EXPECT_EQ(m->Wrapped(0), c.want) << c.name;
  }
}

TEST(ModelTest, ReflowKeepsTheTallyWithTheScrollback) {
  // Twelve lines of 30 characters, two rows each at 20 columns.
  std::string text;
  for (int i = 0; i < 12; ++i) text += std::string(30, static_cast<char>('A' + i)) + "\r\n";
  auto m = Fed(20, 5, text);
  // Twelve lines take 24 rows, and the empty cursor row makes 25. Five stay on the screen, so 20
  // have scrolled off.
  EXPECT_EQ(m->ScrolledRows(), 20u);
  // The widths go down and up so that the scrollback both grows and shrinks: a line takes three
  // rows at 10 columns, two at 15 and one at 40. The total stays far below the 2000 line limit, so
  // tally and stored rows have to agree after every step.
  for (auto [cols, rows] : std::vector<std::pair<int, int>>{{10, 5}, {40, 5}, {40, 8}, {15, 3}, {40, 5}}) {
    m->Resize(cols, rows);
    ASSERT_EQ(m->Size(), std::make_pair(cols, rows));
    EXPECT_EQ(m->ScrolledRows(), m->Scrollback(10000).size()) << cols << "x" << rows;
  }
  // At 40 columns every line is one row again: 12 lines and the empty
  // cursor row on 5 rows leave 8 lines in the scrollback.
  std::vector<std::string> got;
  for (const Row& r : m->Scrollback(10000)) got.push_back(Text(r));
  ASSERT_EQ(got.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], std::string(30, static_cast<char>('A' + i)));
}

// --- the counting scrollback -------------------------------------------------

term::Line LineOf(char ch) {
  // All three cells hold the same character, so checking cell 0 is enough to identify a line.
  term::Line l(3);
  for (term::Cell& c : l) c.Char = static_cast<char32_t>(ch);
  return l;
}

TEST(CountingScrollbackTest, PushAndPop) {
  auto inner = std::make_shared<term::MemoryScrollback>(2000);
  countingScrollback sb(inner);
  // The wrapper reports no limit even though the scrollback inside it stops at 2000 lines.
  EXPECT_EQ(sb.MaxLines(), INT64_MAX);
  for (int i = 0; i < 10; ++i) {
    term::Line l = LineOf(static_cast<char>('a' + i));
    // Lines with an odd index go in with the wrapped flag, those with an even index without it.
    // The first one popped is 'j', index 9, so its flag must come back true.
    if (i % 2 == 0) {
      sb.Push(l);
    } else {
      sb.PushWrapped(l, true);
    }
  }
  EXPECT_EQ(sb.Rows(), 10u);
  EXPECT_EQ(sb.Len(), 10);
  EXPECT_TRUE(sb.LineWrapped(1));
  EXPECT_FALSE(sb.LineWrapped(0));
  auto p = sb.PopWrapped();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->first[0].Char, U'j');
  EXPECT_TRUE(p->second);
  EXPECT_TRUE(sb.Pop().has_value());
  EXPECT_TRUE(sb.Pop().has_value());
  EXPECT_EQ(sb.Rows(), 7u);
  EXPECT_EQ(inner->Len(), 7);
  // Clear leaves the tally alone; popping an empty scrollback changes nothing.
  sb.Clear();
  EXPECT_EQ(sb.Len(), 0);
  EXPECT_EQ(sb.Rows(), 7u);
  EXPECT_FALSE(sb.Pop().has_value());
  EXPECT_FALSE(sb.PopWrapped().has_value());
  EXPECT_EQ(sb.Rows(), 7u);
}

// The line is put into the inner scrollback before the wrapper exists, so the tally starts at 0
// although there is a line to pop. The pop must succeed and leave the tally at 0.
TEST(CountingScrollbackTest, PopNeverGoesBelowZero) {
  auto inner = std::make_shared<term::MemoryScrollback>(2000);
  inner->Push(LineOf('a'));
  countingScrollback sb(inner);
  EXPECT_TRUE(sb.Pop().has_value());
  EXPECT_EQ(sb.Rows(), 0u);
}

TEST(CountingScrollbackTest, ReplaceWrapped) {
  // The tally moves by the difference between the lines handed over and the lines held before, and
  // stops at 0. From 5, going from 25 lines to 23 gives 3, while going from 25 to 5 would give -15
  // and so gives 0. Lines the limit discards still count: with limit 3, going from 2 to 5 lines
  // gives a tally of 5 with 3 stored. A limit of 0 or less means no limit.
  struct Case {
    const char* name;
    std::int64_t limit;
    int before;      // lines in the inner scrollback
    int pushed;      // the tally before the replacement
    int after;       // lines handed over
    std::uint64_t want_rows;
    int want_len;
  } cases[] = {
      {"shrink by 20 with tally 5", 2000, 25, 5, 5, 0, 5},
      {"shrink by 2 with tally 5", 2000, 25, 5, 23, 3, 23},
      {"grow by 4", 2000, 10, 10, 14, 14, 14},
      {"over the limit keeps the newest", 3, 2, 2, 5, 5, 3},
      {"no limit keeps everything", 0, 2, 2, 5, 5, 5},
      {"negative limit keeps everything", -1, 2, 2, 5, 5, 5},
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<term::MemoryScrollback>(c.limit);
    // The first lines bypass the wrapper, so the scrollback holds more lines than the tally knows
    // of. That gap is what lets a replacement push the tally towards 0.
    for (int i = c.pushed; i < c.before; ++i) inner->Push(LineOf('x'));
    countingScrollback sb(inner);
    for (int i = 0; i < c.pushed; ++i) sb.Push(LineOf('y'));
    ASSERT_EQ(sb.Len(), c.before) << c.name;
    ASSERT_EQ(sb.Rows(), static_cast<std::uint64_t>(c.pushed)) << c.name;
    std::vector<term::Line> lines;
    std::vector<bool> flags;
    for (int i = 0; i < c.after; ++i) {
      lines.push_back(LineOf(static_cast<char>('a' + i)));
      flags.push_back(i % 2 == 0);
    }
    sb.ReplaceWrapped(lines, flags);
    EXPECT_EQ(sb.Rows(), c.want_rows) << c.name;
    ASSERT_EQ(sb.Len(), c.want_len) << c.name;
    // The newest lines stay, each with its own flag.
    const int first = c.after - c.want_len;
    for (int i = 0; i < c.want_len; ++i) {
      EXPECT_EQ((*sb.Line(i))[0].Char, static_cast<char32_t>('a' + first + i)) << c.name;
      EXPECT_EQ(sb.LineWrapped(i), (first + i) % 2 == 0) << c.name;
    }
  }
}

TEST(CountingScrollbackTest, ReplaceWithFewerFlagsThanLines) {
  auto inner = std::make_shared<term::MemoryScrollback>(2);
  countingScrollback sb(inner);
  // Only 'a' and 'b' have flags, and the limit of 2 drops 'a'. The flag of 'b' must move along
  // with it to index 0, and 'c', which has none, reads as not wrapped. The tally counts all three
  // lines.
  sb.ReplaceWrapped({LineOf('a'), LineOf('b'), LineOf('c')}, {true, true});
  ASSERT_EQ(sb.Len(), 2);
  EXPECT_EQ((*sb.Line(0))[0].Char, U'b');
  EXPECT_TRUE(sb.LineWrapped(0));
  EXPECT_FALSE(sb.LineWrapped(1));
  EXPECT_EQ(sb.Rows(), 3u);
}

}  // namespace
}  // namespace model_test
}  // namespace vantel::screen
