/*
 * Checks the pager's frames byte for byte, escape sequences included, at sizes picked to sit on
 * the layout's limits: 60 and 59 columns, and heights where the footer shrinks or disappears. Most
 * tests build records with Rec, turn them into rows through ActivityRows, and compare the drawn
 * lines with strings put together by the small painting helpers. The helpers restate the expected
 * styling on their own, so a change of colour, padding or segment order in the frame code shows up
 * here as a mismatch.
 */
#include "cli/app/activity_pager/activity_pager_frame.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::activity_pager {
namespace activity_pager_frame_test {
namespace {

// Ids are 32 characters with distinct beginnings, since rows show just the first 8 or 12 cells of
// them.
constexpr const char* kW1 = "5e55104a000000000000000000000001";
constexpr const char* kA = "a0a0a0a0aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kB = "b1b2b3b4b5b6b7b8b9babbbcbdbebfb0";

// Restated here because the frame code keeps its colours in an unnamed namespace, out of reach of
// this file. A colour changed there has to be changed here too.
const std::string kGrey = "\x1b[38;2;116;120;128m";
const std::string kBlue = "\x1b[38;2;99;165;230m";
const std::string kAmber = "\x1b[1;38;2;255;215;70m";
const std::string kSelBg = "\x1b[48;2;43;58;77m";
const std::string kFootBg = "\x1b[48;2;29;35;43m";
const std::string kBold = "\x1b[1m";

// One segment as painted: its style, its text, the segment end.
std::string S(const std::string& style, const std::string& text) { return style + text + "\x1b[22;39m"; }
// A painted line: prefix, segments, spaces to the width, the line end.
std::string L(const std::string& prefix, const std::string& segs, int used, int width) {
  // The caller counts used by hand, in cells. It must not exceed width, or the subtraction turns
  // into a huge size.
  return prefix + segs + std::string(static_cast<std::size_t>(width - used), ' ') + "\x1b[0m";
}
std::string Sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
// The rule character takes several bytes, so it is appended as a string n times; the fill
// constructor of std::string repeats a single char only.
std::string Rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}
// Measures cells, which size() would overstate for hints with arrows and middle dots.
int W(const std::string& s) { return text_width::String(s); }

// Leaves title and gateway_fp at their defaults; a test that needs them sets them afterwards. The
// since value reaches no field of ActivityRow.
protocol::ActivityRecord Rec(std::string path, std::string state, std::string kind, std::string name,
                             std::string user, std::string box, std::string sid, std::string msg) {
  protocol::ActivityRecord r;
  r.path = std::move(path);
  r.state = std::move(state);
  r.kind = std::move(kind);
  r.msg = std::move(msg);
  r.since = 1700000000;
  r.session = {.box = std::move(box), .user = std::move(user), .sid = std::move(sid), .name = std::move(name)};
  return r;
}

// w1's table: itself, a working, a/b blocked on a question.
std::vector<ActivityRow> Build() {
  // The paths give depths 0, 1 and 2. The last record has no name, so its row shows only the
  // indent where a name would be.
  return ActivityRows({Rec("", "working", "", "build", "alice", "local", kW1, ""),
                       Rec("a", "working", "", "a", "alice", "local", kA, ""),
                       Rec("a/b", "blocked", "question", "", "ana", "lab", kB, "pick a database")},
                      client_config::Config{});
}

TEST(ActivityFrame, RowsAreCleanedAndKeepTheDeeperNote) {
  client_config::Config cfg;
  // The record's box is empty, so the "office" expected below can come only from this name for the
  // gateway's fingerprint.
  cfg.SetGatewayName("0123456789abcdef", "office");
  // Each text carries a character that must not reach the terminal: escape, bell, a right-to-left
  // override, a line feed. Each becomes one "?", and what follows an escape stays as plain text,
  // hence "m?[2J".
  protocol::ActivityRecord r = Rec("a/b/c", "blocked\x1b", "q\x07", "n\u202e", "u\n", "", kB, "m\x1b[2J");
  r.session.gateway_fp = "0123456789abcdef";
  r.title = "compiling +12 deeper";
  protocol::ActivityRecord plain = Rec("", "done", "", "x", "u", "b", "s", "");
  // Ends like a note but lacks the blank and plus before the digits, so no Extra is expected.
  plain.title = "12 deeper";
  const std::vector<ActivityRow> rows = ActivityRows({r, plain}, cfg);
  ASSERT_EQ(rows.size(), 2u);
  // Sess is expected equal to the record's session, uncleaned, while the texts beside it are
  // cleaned.
  EXPECT_EQ(rows[0], (ActivityRow{.Depth = 3, .State = "blocked?", .Kind = "q?", .Name = "n?", .Extra = " +12 deeper",
                                  .Who = "u?@office", .Msg = "m?[2J", .Sess = r.session}));
  EXPECT_EQ(rows[1].Depth, 0);
  EXPECT_EQ(rows[1].Extra, "");
  EXPECT_EQ(rows[0].ShortSid(8), "b1b2b3b4");
}

TEST(ActivityFrame, SixtyColumnsOneLineARowAndTheMessageInTheFooter) {
  const std::vector<std::string> frame = RenderActivityPager(Build(), 2, 60, 10);
  // Two blanks stand before "on" because the selected row's name is empty.
  const std::string hint = " ↑↓ move · ⏎ open  on ana@lab · q close";
  // Padding merges the column's rest with its two blanks: "working" takes 7 of 18 cells, so 11 + 2
  // = 13, and "build" 5 of 30, so 25 + 2 = 27. The footer takes 3 of the 10 lines and header and
  // rows 5, which leaves the two blank lines.
  const std::vector<std::string> want = {
      kBold + " activity\x1b[22;39m" + kGrey + " · build · 3 sessions · 1 need you\x1b[0m",
      kGrey + Rule(60) + "\x1b[0m",
      L("",
        S(kBlue, " ") + S(kBlue, "working") + S("", Sp(13)) + S("", "build") + S("", Sp(27)) + S(kGrey, "alice@…"),
        60, 60),
      L("", S(kBlue, " ") + S(kBlue, "working") + S("", Sp(13)) + S("", "  a") + S("", Sp(29)) + S(kGrey, "alice@…"),
        60, 60),
      L(kSelBg,
        S(kBlue, "▌") + S(kAmber, "blocked:question") + S("", Sp(4)) + S(kBold, Sp(4)) + S("", Sp(28)) +
            S(kGrey, "ana@la…"),
        60, 60),
      "",
      "",
      kFootBg + kGrey + Rule(60) + "\x1b[0m",
      L(kFootBg, S(kBold, "  · ") + S("", "pick a database"), 4 + 15, 60),
      L(kFootBg, S(kGrey, hint), W(hint), 60),
  };
  EXPECT_EQ(frame, want);
}

TEST(ActivityFrame, FiftyNineColumnsTwoLinesARow) {
  const std::vector<std::string> frame = RenderActivityPager(Build(), 2, 59, 10);
  const std::string hint = " ↑↓ move · ⏎ open · q close";
  // Without a message the footer has 2 lines, and the header with three two-line rows fills the
  // other 8, so no blank line appears. Empty segments still paint their style and end, which is
  // why S is called with empty text.
  const std::vector<std::string> want = {
      kBold + " activity\x1b[22;39m" + kGrey + " · 3 sessions · 1 need you\x1b[0m",
      kGrey + Rule(59) + "\x1b[0m",
      L("", S(kBlue, " ") + S(kBlue, "") + S(kBlue, "working") + S("", "  ") + S("", "build"), 15, 59),
      L("", S(kGrey, "   alice@local/5e55104a"), 23, 59),
      L("", S(kBlue, " ") + S(kBlue, "  ") + S(kBlue, "working") + S("", "  ") + S("", "a"), 13, 59),
      L("", S(kGrey, "     alice@local/a0a0a0a0"), 25, 59),
      L(kSelBg, S(kBlue, "▌") + S(kBlue, Sp(4)) + S(kAmber, "blocked:question") + S("", "  ") + S(kBold, ""), 23, 59),
      L(kSelBg, S(kGrey, "       ana@lab/b1b2b3b4  pick a database"), 40, 59),
      kFootBg + kGrey + Rule(59) + "\x1b[0m",
      L(kFootBg, S(kGrey, hint), W(hint), 59),
  };
  EXPECT_EQ(frame, want);
}

TEST(ActivityFrame, OnTheFirstRowTheKeysOfferNoOpen) {
  const std::vector<std::string> wide = PagerFooter(Build(), 0, 60, 24);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[1], L(kFootBg, S(kBold, " build") + S("", ""), 6, 60));  // no message: the lead alone
  EXPECT_EQ(wide[2], L(kFootBg, S(kGrey, " ↑↓ move · q close"), W(" ↑↓ move · q close"), 60));
}

TEST(ActivityFrame, ThirtyRowsOnTenLinesFollowTheSelection) {
  std::vector<protocol::ActivityRecord> records = {Rec("", "working", "", "root", "u", "b", kW1, "")};
  for (int i = 1; i < 30; ++i) {
    records.push_back(Rec(base::Sprintf("c%02d", i), "working", "", base::Sprintf("n%02d", i), "u", "b", kA, ""));
  }
  const std::vector<ActivityRow> rows = ActivityRows(records, client_config::Config{});
  // Cursor 4 is the last that fits the unscrolled page, 5 the first that scrolls it by one row,
  // and 29 the end of the list.
  for (int cursor : {0, 4, 5, 29}) {
    const std::vector<std::string> frame = RenderActivityPager(rows, cursor, 60, 10);
    ASSERT_EQ(frame.size(), 10u) << cursor;
    // Five rows in view between the header and the three footer lines; the
    // selected one is the last of them once it lies beyond the first five.
    const int first = std::max(0, cursor - 4);
    for (int line = 2; line < 7; ++line) {
      const int row = first + line - 2;
      // The two blanks before the name are the indent of depth 1, which the first row lacks.
      EXPECT_NE(frame[line].find(row == 0 ? "root" : base::Sprintf("  n%02d", row)), std::string::npos)
          << cursor << " " << line;
      EXPECT_EQ(frame[line].find("▌") != std::string::npos, row == cursor) << cursor << " " << line;
    }
  }
  const std::vector<std::string> narrow = RenderActivityPager(rows, 29, 59, 10);
  ASSERT_EQ(narrow.size(), 10u);
  // The first line of the third visible row has index 2 + 2 × 2 = 6.
  EXPECT_NE(narrow[6].find("▌"), std::string::npos);  // three rows of two lines: the last one selected
  EXPECT_NE(narrow[6].find("n29"), std::string::npos);
}

TEST(ActivityFrame, ALongMessageEndsItsLastLineWithAnEllipsis) {
  std::string msg;
  // Eight six-letter words with blanks take 55 cells, exactly what the lead " a · " leaves of 60.
  // Later lines have 59 cells, where a ninth word would need 62, so 40 words make five lines.
  for (int i = 1; i <= 40; ++i) msg += base::Sprintf("%sword%02d", i > 1 ? " " : "", i);
  const std::vector<ActivityRow> rows = ActivityRows(
      {Rec("", "working", "", "w", "u", "b", kW1, ""), Rec("a", "error", "", "a", "u", "b", kA, msg)}, {});
  // At 10 lines: at most min(10 − 5, 10 ÷ 3) = 3 message lines of the five.
  const std::vector<std::string> footer = PagerFooter(rows, 1, 60, 10);
  ASSERT_EQ(footer.size(), 5u);
  std::string first, second, third;
  for (int i = 1; i <= 8; ++i) first += base::Sprintf("%sword%02d", i > 1 ? " " : "", i);
  for (int i = 9; i <= 16; ++i) second += base::Sprintf("%sword%02d", i > 9 ? " " : "", i);
  for (int i = 17; i <= 24; ++i) third += base::Sprintf("%sword%02d", i > 17 ? " " : "", i);
  EXPECT_EQ(footer[1], L(kFootBg, S(kBold, " a · ") + S("", first), 5 + 55, 60));
  EXPECT_EQ(footer[2], L(kFootBg, S("", " " + second), 56, 60));
  EXPECT_EQ(footer[3], L(kFootBg, S("", " " + third + " …"), 58, 60));
  // A taller terminal shows all five.
  EXPECT_EQ(PagerFooter(rows, 1, 60, 24).size(), 7u);
}

TEST(ActivityFrame, ALongNamePushesTheWhoColumnAndOnlyTheEdgeIsCut) {
  const std::vector<ActivityRow> rows = ActivityRows(
      {Rec("", "working", "", "w", "u", "b", kW1, ""),
       Rec("a", "done", "", std::string(40, 'n'), "u", "b", kA, "")}, {});
  // The text before the who column takes 1 + 18 + 2 + 42 + 2 = 65 cells. Its 16 cells meet the
  // remaining 15, so the last two characters give way to the ellipsis.
  const std::vector<std::string> lines = PagerRowLines(false, false, 80, rows[1]);
  ASSERT_EQ(lines.size(), 1u);
  // The name column is 42 cells, and two spaces still follow it; the who
  // column then runs past 80 cells and is cut there.
  EXPECT_EQ(lines[0], L("", S(kBlue, " ") + S("\x1b[1;38;2;124;196;138m", "done") + S("", Sp(16)) +
                                S("", "  " + std::string(40, 'n')) + S("", "  ") + S(kGrey, "u@b/a0a0a0a0aa…"),
                        80, 80));
}

TEST(ActivityFrame, WrapCells) {
  struct Case {
    std::string text;
    int first, later;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"pick a database", 10, 10, {"pick a", "database"}},
      {"aa bb cc", 5, 2, {"aa bb", "cc"}},
      {"abcdefghij", 4, 3, {"abcd", "efg", "hij"}},   // a long word split where it stops fitting
      {"x abcdefgh", 4, 4, {"x", "abcd", "efgh"}},     // the line under way goes first
      {"界界 x", 1, 1, {"界界", "x"}},                 // not one character fits: the word whole
      {"a  b\tc", 0, -3, {"a", "b", "c"}},             // widths raised to 1, runs of blanks one break
      {"", 5, 5, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapCells(c.text, c.first, c.later), c.want) << c.text;
}

TEST(ActivityFrame, TinyTerminals) {
  // Too short for the footer: the keys line alone, then nothing of it.
  const std::vector<std::string> four = RenderActivityPager(Build(), 2, 60, 4);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_NE(four[3].find("q close"), std::string::npos);
  // With the footer gone a single row is in view, and it has to be the selected one, not the
  // first.
  const std::vector<std::string> three = RenderActivityPager(Build(), 2, 60, 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_NE(three[2].find("▌"), std::string::npos);
  // Under ten columns what is left of the title is bold.
  EXPECT_EQ(PagerHeader(Build(), 6)[0], kBold + " acti…\x1b[22;39m\x1b[0m");
  EXPECT_TRUE(RenderActivityPager({}, 0, 80, 24).empty());
}

TEST(ActivityFrame, PaintIsOneBufferOfPlacedLines) {
  const std::vector<std::string> frame = RenderActivityPager(Build(), 0, 60, 3);
  std::string want = "\x1b[?25l\x1b[H";
  // Spells out the placement by hand, so the check does not lean on the format string it tests.
  for (std::size_t i = 0; i < frame.size(); ++i) want += "\x1b[" + std::to_string(i + 1) + ";1H\x1b[2K" + frame[i];
  EXPECT_EQ(PaintActivityPager(Build(), 0, 60, 3), want);
}

}  // namespace
}  // namespace activity_pager_frame_test
}  // namespace vantel::app::activity_pager
