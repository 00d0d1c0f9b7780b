/*
 * Checks the bar's fixed texts, the shortening of titles, the packing of actions and the framed
 * lines. Expected values are written out in full, and widths are picked right at the points where
 * the output changes. A sweep over many widths then checks that each line fills the bar's width
 * exactly.
 */
#include "cli/internal/history/history_bar/history_bar.h"

#include <gtest/gtest.h>

#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::history_bar {
namespace history_bar_test {
namespace {

// The colour codes are repeated here, so a change of the frame's colour has to be made in both
// places.
const std::string kF = "\x1b[38;2;116;120;128m";
const std::string kR = "\x1b[0m";

// Colour sequences take no columns on screen, so they are stripped before measuring.
int Cols(std::string_view s) { return text_width::String(reconnect_box::StripSGR(s)); }

TEST(HistoryBarTexts, Table) {
  EXPECT_EQ(Actions(), (std::vector<std::string>{"line (↑↓)", "page (PgUp/PgDn)", "top/end (g/G)", "jump (1-9)",
                                                 "find (f, /)", "q"}));
  EXPECT_EQ(PlainActions(),
            (std::vector<std::string>{"line (↑↓)", "page (PgUp/PgDn)", "top/end (g/G)", "find (f, /)", "q"}));
  EXPECT_EQ(Input("err"), std::vector<std::string>{"/ err█"});
  EXPECT_EQ(Count(3, 40, true), "3 of 40+ matches");
  EXPECT_EQ(Count(1, 2, false), "1 of 2 matches");
  EXPECT_EQ(Hint(0), "q quit");
  EXPECT_EQ(Hint(1), "loading older… · q quit");
  EXPECT_EQ(Hint(2), "loading… · q quit");
  // The exact value is about 21.7, so cutting off the fraction would give 21; 1 of 3 below guards
  // against always rounding up.
  EXPECT_EQ(Percent(1234, 5678), 22);
  EXPECT_EQ(Percent(1, 3), 33);
  EXPECT_EQ(Percent(2, 3), 67);
  EXPECT_EQ(Percent(7, 0), 0);
}

// The name goes first, then "history", then the percentage; the position
// alone is cut last.
TEST(HistoryBarTop, DropsTheLeastImportantPartFirst) {
  // The widths come in pairs around each form's length: 42 fits the full title and 41 does not,
  // and so on down to 18 and 17, where the ellipsis takes up one column of the cut position.
  const struct {
    int width;
    std::string want;
  } cases[] = {
      {42, "history · build · line 1,234 / 5,678 (22%)"},
      {41, "history · line 1,234 / 5,678 (22%)"},
      {34, "history · line 1,234 / 5,678 (22%)"},
      {33, "line 1,234 / 5,678 (22%)"},
      {24, "line 1,234 / 5,678 (22%)"},
      {23, "line 1,234 / 5,678"},
      {18, "line 1,234 / 5,678"},
      {17, "line 1,234 / 5,6…"},
  };
  for (const auto& c : cases) EXPECT_EQ(Top("build", 1234, 5678, true, c.width), c.want) << c.width;
  EXPECT_EQ(Top("build", 0, 0, false, 80), "history · build");
  EXPECT_EQ(Top("build", 0, 0, false, 14), "history");
  EXPECT_EQ(Top("build", 0, 0, false, 5), "hist…");
  EXPECT_EQ(Top("", 5, 10, true, 80), "history · line 5 / 10 (50%)");
  EXPECT_EQ(SearchTop("build", "error", 80), "history · build · error");
  EXPECT_EQ(SearchTop("build", "error", 20), "history · error");
  EXPECT_EQ(SearchTop("build", "error", 10), "error");
  EXPECT_EQ(SearchTop("build", "a long query", 8), "a long …");
}

TEST(HistoryBarRows, PackActionsToTheWidth) {
  EXPECT_EQ(ActionRows({}, 40), std::vector<std::string>{""});
  // 76 is the inner room of an 80-column bar; the six actions with their five separators need 75.
  EXPECT_EQ(ActionRows(Actions(), 76).size(), 1u);
  EXPECT_EQ(ActionRows(Actions(), 30), (std::vector<std::string>{"line (↑↓) · page (PgUp/PgDn)", "top/end (g/G) · jump (1-9)",
                                                                  "find (f, /) · q"}));
  // Too wide for the row: cut, and alone.
  EXPECT_EQ(ActionRows({"q", "a very long action text", "x"}, 10),
            (std::vector<std::string>{"q", "a very lo…", "x"}));
  EXPECT_EQ(Height(80, 24, Actions()), 19);
  // 30 columns leave 26 inside, so the actions take four rows: line, page, top/end with jump
  // (exactly 26), and find with q. 24 - 4 - 4 is 16.
  EXPECT_EQ(Height(30, 24, Actions()), 16);
  // 3 - 1 - 4 is negative, and the result is raised to 1.
  EXPECT_EQ(Height(80, 3, Actions()), 1);
}

TEST(HistoryBarRender, BoxedLinesOfTheWidth) {
  const std::vector<std::string> got = Render(30, "history · x", {"top/end (g/G)", "q"}, "q quit");
  std::string rule = "";
  // The title takes 11 columns, and 30 - 11 - 5 leaves 14 dashes; the hint takes 6, which leaves
  // 19 in the closing line.
  for (int i = 0; i < 14; ++i) rule += "─";
  std::string low;
  for (int i = 0; i < 19; ++i) low += "─";
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], kF + "╭─ " + kR + "history · x" + kF + " " + rule + "╮" + kR);
  EXPECT_EQ(got[1], kF + "│" + kR + " top/end (g/G) · q" + std::string(9, ' ') + " " + kF + "│" + kR);
  EXPECT_EQ(got[2], kF + "╰" + low + " " + kR + "q quit" + kF + " ─╯" + kR);
  // Starts below the minimum of 8 and runs past the point where all actions fit on one row, so
  // clamped, cut and many-rowed bars are all measured.
  for (int w = 1; w <= 90; ++w) {
    for (const std::string& line : Render(w, "history · a long name · line 1 / 2 (50%)", Actions(), Hint(1))) {
      EXPECT_EQ(Cols(line), std::max(w, 8)) << w << line;
    }
  }
  EXPECT_EQ(Render(5, "t", {"q"}, "h"), Render(8, "t", {"q"}, "h"));
}

}  // namespace
}  // namespace history_bar_test
}  // namespace vantel::history_bar
