/*
 * Checks the bytes that Render and RenderDraft give when the compose box carries a target label or
 * is shown as a view-mode draft. Small models from Target or Draft are rendered, and RowBytes cuts
 * single terminal rows out of the result for comparison. On 24 rows with one input row the top
 * border is row 22, the input row 23 and the bottom border 24, and the row numbers in the tests
 * rest on that. Expected fills are written as the width minus the cells of the text around them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/screen_text/compose_box/compose_box_testutil.h"

namespace vantel::compose_box::target_test {
namespace compose_box_target_test {
namespace {

const std::string kFg = "\x1b[38;2;99;165;230m";
const std::string kDimFg = "\x1b[38;2;116;120;128m";
const std::string kYellow = "\x1b[38;2;255;215;70m";
const std::string kRed = "\x1b[38;2;225;90;90m";
const std::string kHintGrey = "\x1b[38;2;186;192;204m";
const std::string kReset = "\x1b[0m";

// Counts cells, not bytes: each "─" is one cell but three bytes in UTF-8. Zero or a negative n
// gives an empty string.
std::string Rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

std::string At(int row) { return "\x1b[" + std::to_string(row) + ";1H\x1b[2K"; }

// The bytes of one row: from its positioning to the next positioning.
std::string RowBytes(const std::string& out, int row) {
  const std::size_t p = out.find(At(row));
  // A marker instead of an empty string, so that a row that was not drawn does not compare equal
  // to one drawn blank.
  if (p == std::string::npos) return "<missing>";
  const std::size_t from = p + At(row).size();
  const std::size_t next = out.find("H\x1b[2K", from);
  std::size_t end = out.size();
  // next is at the H that ends the following positioning; searching back finds where that sequence
  // begins, whatever the length of its row number. The last row has no next one, so its slice runs
  // to the end of the output.
  if (next != std::string::npos) end = out.rfind("\x1b[", next);
  return out.substr(from, end - from);
}

Model Target(int width) {
  Model m;
  m.Width = width;
  m.Rows = 24;
  m.Target = {"work/api-server", false, 0, ""};
  return m;
}

TEST(TargetLabel, BytesOfTheGroup) {
  Model m = Target(70);
  m.Target.View = true;
  m.Target.Unread = 2;
  m.Status = "◉ view mode";
  m.StatusSGR = kYellow;
  const std::string row = RowBytes(Render(m), 22);
  // The group takes 45 cells: "── " 3, the bold name 23, " · view" 7, " · " 3, "2 unread" 8 and a
  // space. The status part takes 17: four rule cells, a space, 11 cells of text and a space. That
  // leaves 8 rule cells of the 70.
  const std::string want = kFg + "── \x1b[0m\x1b[1mharness work/api-server" + kReset + kFg + " · view" + " · " +
                           "\x1b[38;2;185;156;240m2 unread" + kReset + kFg + " " + Rule(4) + " " + kYellow +
                           "◉ view mode" + kReset + kFg + " " + Rule(70 - 45 - 17) + kReset;
  EXPECT_EQ(row, want);
}

TEST(TargetLabel, CutsTheNameAtItsLastSlash) {
  struct Case {
    std::string ref;
    bool view;
    int width;
    std::string shown;  // empty: a plain row
  };
  // The label costs 12 cells beside the name, 19 with " · view", and one rule cell has to remain.
  // Width 27 so leaves 14 for the name, 25 leaves 12, which just holds "…/api-server", and 24
  // leaves 11, so the label is dropped. At width 18 the room is 5 cells, but "…字/ab" needs 6
  // because 字 takes two.
  const std::vector<Case> cases{
      {"work/api-server", false, 27, "…rk/api-server"}, {"work/api-server", false, 25, "…/api-server"},
      {"work/api-server", false, 24, ""},               {"work/api-server", true, 34, "…rk/api-server"},
      {"work/api-server", true, 31, ""},                {"a/b/c/api-server", false, 25, "…/api-server"},
      {"api-server-long-name", false, 30, ""},          {"漢字/ab", false, 19, "…字/ab"}, {"漢字/ab", false, 18, "…/ab"},
  };
  for (const Case& c : cases) {
    Model m = Target(c.width);
    m.Target.Ref = c.ref;
    m.Target.View = c.view;
    const std::string row = RowBytes(Render(m), 22);
    if (c.shown.empty()) {
      EXPECT_EQ(row, kFg + Rule(c.width) + kReset) << c.ref << " at " << c.width;
    } else {
      // The reset right after the name is part of the search, so a name that runs on past the
      // expected text fails.
      EXPECT_NE(row.find("harness " + c.shown + kReset), std::string::npos) << c.ref << " at " << c.width << ": " << row;
    }
  }
}

TEST(TargetLabel, TextGlyphsDrawTheDashedRow) {
  Model m = Target(60);
  m.TextGlyphs = true;
  m.Status = "idle";
  const std::string out = Render(m);
  // With text glyphs the row stops after its last "--"; it is not filled out to the width of 60.
  EXPECT_EQ(RowBytes(out, 22), kFg + "-- harness work/api-server -- idle --" + kReset);
  EXPECT_NE(out.find("\x1b[1;38;2;99;165;230m>" + kReset + " "), std::string::npos);
}

DraftBox Draft(int width, int rows) {
  DraftBox d;
  d.model.Width = width;
  d.model.Rows = rows;
  return d;
}

TEST(DraftBox, RowsAndEmptyCases) {
  // Three rows hold two borders and the input row. A fourth terminal row changes nothing; at five
  // the box gains its spacer.
  EXPECT_EQ(DraftBoxRows(3), 3);
  EXPECT_EQ(DraftBoxRows(4), 3);
  EXPECT_EQ(DraftBoxRows(5), 4);
  EXPECT_EQ(RenderDraft(Draft(0, 24)), "");
  EXPECT_EQ(RenderDraft(Draft(40, 2)), "");
  // The box sits on the bottom rows: three rows on a terminal of four begin at row 2, and row 1 is
  // left untouched.
  const std::string four = RenderDraft(Draft(40, 4));
  EXPECT_EQ(four.find(At(1)), std::string::npos);  // no spacer
  EXPECT_NE(four.find(At(2)), std::string::npos);
  const std::string five = RenderDraft(Draft(40, 5));
  EXPECT_EQ(five.substr(0, At(2).size()), At(2));  // the spacer first
}

TEST(DraftBox, InputRowWindow) {
  struct Case {
    std::u32string draft;
    int cur;
    int width;
    std::string want;  // the row after the prompt
  };
  const std::string rev = "\x1b[7m";
  // The room for text is the width less 3, two cells for the prompt and one for a caret at the
  // end, so width 8 gives 5.
  const std::vector<Case> cases{
      {U"abc", 1, 20, "a" + rev + "b" + kReset + "c"},
      {U"abc", 3, 20, "abc" + rev + " " + kReset},
      {U"abc", 9, 20, "abc" + rev + " " + kReset},  // the caret clamped to the end
      {U"abcdefghij", 10, 8, "…ghij" + rev + " " + kReset},  // room 5: "…" and four before the caret
      {U"abcde", 5, 8, "…bcde" + rev + " " + kReset},  // the width equals the room: windowed
      {U"abcd", 4, 8, "abcd" + rev + " " + kReset},    // narrower than the room: all of it
      {U"abcdefghij", 0, 8, rev + "a" + kReset + "bcde"},  // at the start the "…" cell goes back
  };
  for (const Case& c : cases) {
    DraftBox d = Draft(c.width, 24);
    d.Draft = c.draft;
    d.DraftCur = c.cur;
    EXPECT_EQ(RowBytes(RenderDraft(d), 23), kYellow + "❯ " + kReset + c.want) << c.width << " " << c.cur;
  }
  // Two cells hold just the prompt, and one cell drops its trailing space as well; neither width
  // draws a caret.
  DraftBox tiny = Draft(2, 24);
  EXPECT_EQ(RowBytes(RenderDraft(tiny), 23), kYellow + "❯ " + kReset);
  tiny.model.Width = 1;
  EXPECT_EQ(RowBytes(RenderDraft(tiny), 23), kYellow + "❯" + kReset);
}

TEST(DraftBox, HintFollowsThePhase) {
  DraftBox d = Draft(80, 24);
  d.Phase = DraftRefused;
  // The hint takes 55 cells: "── " 3, the refusal 26, the key help 25 and a space. With 2 for the
  // closing " ─", 23 rule cells are left.
  EXPECT_EQ(RowBytes(RenderDraft(d), 24), kFg + "── " + kRed + "the writer kept write mode" + kReset + kHintGrey +
                                              " · ⏎ ask again · esc hide" + kReset + kFg + " " +
                                              Rule(80 - 55 - 2) + " ─" + kReset);
  // Narrow and asking: the short hint, and no route or pty chip beside it.
  d = Draft(40, 24);
  d.Phase = DraftAsking;
  d.Writer = "laptop";
  d.model.Route = "me@box";
  d.model.PtyVersion = "0.4.7";
  const std::string row = RowBytes(RenderDraft(d), 24);
  EXPECT_NE(row.find(kYellow + "⠋ asking…" + kReset + kHintGrey + " · esc" + kReset), std::string::npos) << row;
  EXPECT_EQ(row.find("me@box"), std::string::npos);
  EXPECT_EQ(row.find("pty"), std::string::npos);
  // Wide enough for the long form: the route and chip stay.
  d.model.Width = 80;
  const std::string wide = RowBytes(RenderDraft(d), 24);
  EXPECT_NE(wide.find("⠋ asking laptop for write…"), std::string::npos);
  EXPECT_NE(wide.find("me@box"), std::string::npos);
  EXPECT_NE(wide.find("0.4.7"), std::string::npos);
}

TEST(DraftBox, TopLabelAndChips) {
  DraftBox d = Draft(61, 24);
  d.model.Clock = "14:05";
  d.model.ClientVersion = "0.4.7";
  d.model.Offline = true;
  const std::string row = RowBytes(RenderDraft(d), 22);
  // The label takes 21 cells ("── ", 17 of text, a space), the chips 19 (7, a separator, 11) and
  // the closing rule one, which leaves 20. The rule and chips are dim here, while the label keeps
  // its yellow.
  EXPECT_EQ(row, kDimFg + "── " + kYellow + "view mode · draft" + kReset + kDimFg + " " + Rule(61 - 21 - 19 - 1) +
                     kDimFg + " 14:05 " + kDimFg + "·" + kDimFg + " cli 0.4.7 " + kReset + kDimFg + "─" + kReset);
  // Too narrow for its label: a plain row.
  d.model.Width = 8;
  EXPECT_EQ(RowBytes(RenderDraft(d), 22), kDimFg + Rule(8) + kReset);
  // A shown target labels the draft box with the target.
  d = Draft(60, 24);
  d.model.Target.Ref = "work/api";
  EXPECT_NE(RowBytes(RenderDraft(d), 22).find("harness work/api"), std::string::npos);
}

}  // namespace
}  // namespace compose_box_target_test
}  // namespace vantel::compose_box::target_test
