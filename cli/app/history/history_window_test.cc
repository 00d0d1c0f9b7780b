// The parts of the history screens that need no daemon and no terminal: the
// replay cut of a picked session, the window's own bookkeeping, the plain
// pager's keys and frame, the cleaning of raw history and `/commands`' text.
#include "cli/app/history/history_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/app/history/history_pager_ui.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"

namespace vantel::app::history {
namespace history_window_test {
namespace {

using Strings = std::vector<std::string>;

const std::string kLead = "\x1b[?1049l\x1b[2J\x1b[H";

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PhysicalRowsTest, Table) {
  const struct {
    std::string line;
    int cols, rows;
  } cases[] = {
      {std::string(200, 'x'), 80, 3},
      {std::string(160, 'x'), 80, 2},
      {"", 80, 1},
      // Styles, titles, cursor saves and keypad modes take no columns.
      {"\x1b[1;31m" + std::string(80, 'x') + "\x1b[0m\x1b]0;title\x07\x1b" "7\x1b" "8\x1b=", 80, 1},
      {"\x1b]2;t\x1b\\" + std::string(81, 'x'), 80, 2},
      {"\x1b[?25h\x1b[2 q" + std::string(10, 'x'), 10, 1},
      // Wide characters count two; an invalid byte one.
      {Repeat("中", 40), 80, 1},
      {Repeat("中", 41), 80, 2},
      {"\xff\xfe", 1, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(physicalRows(c.line, c.cols), c.rows) << c.line;
}

TEST(KeepHistoryScreensTest, Table) {
  // Ten one-row lines after the first at 2 rows: four screens are 8 rows,
  // so lines 3 to 10 stay.
  std::string ten = kLead + "first";
  for (int i = 1; i <= 10; ++i) ten += "\r\nline " + std::to_string(i);
  std::string want = kLead;
  for (int i = 3; i <= 10; ++i) want += (i > 3 ? "\r\n" : "") + std::string("line ") + std::to_string(i);
  EXPECT_EQ(keepHistoryScreens(ten, 80, 2), want);
  // The 200-column line is three rows: with the two after it, 5 > 4.
  const std::string wide = kLead + "a\r\n" + std::string(200, 'x') + "\r\nb\r\nc";
  EXPECT_EQ(keepHistoryScreens(wide, 80, 1), kLead + "b\r\nc");
  const struct {
    std::string bytes;
    int cols, rows;
  } unchanged[] = {
      {"no lead\r\n" + std::string(2000, 'x') + "\r\n" + std::string(2000, 'y'), 80, 1},
      {kLead.substr(0, 14) + "\r\n" + std::string(2000, 'x') + "\r\n" + std::string(2000, 'y'), 80, 1},
      {ten, 80, 3},   // nine rows fit in twelve
      {ten, 0, 2},
      {ten, 80, 0},
      // The first line is never counted.
      {kLead + std::string(2000, 'x') + "\r\nb", 80, 1},
  };
  for (const auto& c : unchanged) EXPECT_EQ(keepHistoryScreens(c.bytes, c.cols, c.rows), c.bytes);
}

HistoryWindow Window(std::int64_t lo, std::int64_t n, std::int64_t total) {
  HistoryWindow w;
  w.lo = lo;
  w.hi = lo + n;
  w.total = total;
  for (std::int64_t i = 0; i < n; ++i) w.lines.push_back("line " + std::to_string(lo + i));
  return w;
}

TEST(HistoryWindowTest, OlderLinesAndTheTrimmedMarker) {
  HistoryWindow w = Window(4000, 10, 4010);
  w.notices = {std::string(protocol::kDiscontinuityMarker) + " cached"};
  EXPECT_TRUE(w.hasOlder());
  EXPECT_EQ(w.prependOlder(2000, {"a", "b"}, 2000), 2);
  EXPECT_EQ(w.lo, 2000);
  EXPECT_EQ(w.recordOf(2001), 2);
  EXPECT_EQ(w.absAt(0), 2000);
  // Served from later than asked: the daemon's older lines are gone.
  EXPECT_EQ(w.prependOlder(1500, {"c"}, 0), 2);
  EXPECT_TRUE(w.is_trimmed);
  EXPECT_FALSE(w.hasOlder());
  const Strings records = w.records();
  ASSERT_EQ(records.size(), 15u);
  EXPECT_EQ(records[1], std::string(protocol::kDiscontinuityMarker) + " 1500 older lines were trimmed");
  EXPECT_EQ(records[2], "c");
  // Nothing older at all: the marker at lo, one record more above, once.
  HistoryWindow none = Window(300, 5, 305);
  EXPECT_EQ(none.prependOlder(0, {}, 0), 1);
  EXPECT_EQ(none.trimmed_at, 300);
  EXPECT_EQ(none.prependOlder(0, {}, 0), 0);
}

TEST(HistoryWindowTest, EvictCutsTheSideFartherFromTheView) {
  // 16,010 lines with the view near the bottom: the top loses ten.
  HistoryWindow w = Window(0, kWindowLines + 10, 20000);
  w.setTrim(0);
  EXPECT_EQ(w.evict(16000, 16005), -11);
  EXPECT_EQ(w.lo, 10);
  EXPECT_EQ(w.lines.size(), static_cast<std::size_t>(kWindowLines));
  EXPECT_EQ(w.lines.front(), "line 10");
  EXPECT_FALSE(w.is_trimmed);
  // The view near the top: the bottom loses them.
  HistoryWindow up = Window(0, kWindowLines + 10, 20000);
  EXPECT_EQ(up.evict(3, 30), 0);
  EXPECT_EQ(up.hi, kWindowLines);
  EXPECT_EQ(up.lines.back(), "line 15999");
  // Within the limit nothing happens.
  HistoryWindow fits = Window(0, 100, 100);
  EXPECT_EQ(fits.evict(0, 10), 0);
  EXPECT_EQ(fits.lines.size(), 100u);
}

TEST(HistoryWindowTest, TheMarkedLineIsHighlighted) {
  HistoryWindow w = Window(10, 3, 13);
  w.is_marked = true;
  w.mark_at = 11;
  w.mark_spans = {{0, 4}};
  EXPECT_EQ(w.records()[1], "\x1b[7mline\x1b[27m 11");
  w.mark_at = 13;  // not held: nothing marked
  EXPECT_EQ(w.records(), (Strings{"line 10", "line 11", "line 12"}));
}

TEST(PagerKeyTest, Table) {
  using key_parse::ArrowDown;
  using key_parse::ArrowPlain;
  using key_parse::ArrowUp;
  const struct {
    int kind;
    unsigned char b;
    KeyOutcome want;
    int top;  // from row 50 of 100 at height 10
  } cases[] = {
      {ArrowUp, 'A', {true, false}, 49},      {ArrowPlain, 'k', {true, false}, 49},
      {ArrowDown, 'B', {true, false}, 51},    {ArrowPlain, 'j', {true, false}, 51},
      {ArrowPlain, ' ', {true, false}, 60},   {ArrowPlain, 'f', {true, false}, 60},
      {ArrowPlain, 'b', {true, false}, 40},   {ArrowPlain, 'g', {true, false}, 0},
      {ArrowPlain, 'G', {true, false}, 90},   {ArrowPlain, 'q', {false, true}, 50},
      {ArrowPlain, 3, {false, true}, 50},     {ArrowPlain, 'x', {}, 50},
      {key_parse::ArrowLeft, 'D', {}, 50},    {key_parse::ArrowNone, '[', {}, 50},
      {key_parse::ArrowPageDown, '~', {}, 50},
  };
  for (const auto& c : cases) {
    Strings records;
    for (int i = 0; i < 100; ++i) records.push_back("r" + std::to_string(i));
    history_pager::Pager p = history_pager::Pager::New(records, 20, 10);
    p.SetTopLine(50);
    EXPECT_EQ(pagerKey(p, c.kind, c.b), c.want) << c.kind << " " << c.b;
    EXPECT_EQ(p.TopRow(), c.top) << c.kind << " " << c.b;
  }
}

TEST(RenderPagerTest, OneFrameOfTheRowsInView) {
  history_pager::Pager p = history_pager::Pager::New({"\x1b[31mabcdef", "g"}, 4, 2);
  EXPECT_EQ(renderPager(p), "\x1b[?25l\x1b[2J\x1b[H\x1b[31mabcd\r\n\x1b[31mef\r\n\x1b[?25h");
  EXPECT_EQ(renderPager(history_pager::Pager::New({}, 4, 2)), "\x1b[?25l\x1b[2J\x1b[H\x1b[?25h");
}

TEST(PagerRawBytesTest, RepliesStatusAndTitlesGo) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain \x1b[1mtext\x1b[0m\n", "plain \x1b[1mtext\x1b[0m\n"},
      {"a\x1b]2;x\x07" "b", "ab"},
      {"c\x1b[12;40Rd", "cd"},
      {"e^[[12;40Rf", "ef"},
      {"g\x1b]7501;state=busy\x07h", "gh"},
      {"i\x1b]0;title", "i"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(pagerRawBytes(in), want) << in;
}

TEST(CmdHistoryTextTest, EntriesOneALineContinuationsIndented) {
  EXPECT_EQ(cmdHistoryText({}), "(no command history)");
  EXPECT_EQ(cmdHistoryText({"ls", "make\ntest", "a\nb\nc"}), "ls\nmake\n  test\na\n  b\n  c");
}

}  // namespace
}  // namespace history_window_test
}  // namespace vantel::app::history
