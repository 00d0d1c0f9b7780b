#include "cli/internal/harnesses/harness_row/harness_row.h"

#include <gtest/gtest.h>

#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::harness_row {
namespace harness_row_test {
namespace {

const std::string R = "\x1b[0m";
const std::string D = "\x1b[2m";
const std::string Sel = "\x1b[38;2;245;200;120m";
const std::string Green = "\x1b[38;2;127;209;139m";
const std::string Amber = "\x1b[38;2;255;215;70m";
const std::string Violet = "\x1b[38;2;185;156;240m";
const std::string RuleC = "\x1b[38;2;74;80;96m";

class HarnessRowTest : public ::testing::Test {
 protected:
  void SetUp() override { glyph::Use(glyph::For(glyph::ModeText)); }
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }
};

Row Make(std::string project, std::string name) {
  Row r;
  r.project = std::move(project);
  r.name = std::move(name);
  return r;
}

TEST_F(HarnessRowTest, LayoutSwitchesToCompactOneColumnShort) {
  Row r = Make("p", "builder");
  r.state = "running";
  r.writer = "laptop";
  // Wide total: writer 6 + shown 0 + 2 + (12+2) + (14+2) + (9+2) + (4+2) = 55.
  const Layout wide = LayoutFor({r}, 55);
  EXPECT_FALSE(wide.compact);
  EXPECT_EQ(wide.widths, (std::array<int, 4>{14, 16, 11, 6}));
  const Layout compact = LayoutFor({r}, 54);
  EXPECT_TRUE(compact.compact);
  EXPECT_EQ(compact.widths, (std::array<int, 4>{8, 8, 5, 5}));  // "builder", "running", ATTN, LIVE, each + 1
  EXPECT_EQ(Header(compact), D + "  NAME    STATE   ATTN LIVE" + R);
  EXPECT_EQ(Header(wide), D + "  NAME          STATE           ATTENTION  LIVE  WRITER" + R);

  // A shown row asks 7 more columns, so 55 no longer fits; the compact mark.
  r.shown = true;
  EXPECT_TRUE(LayoutFor({r}, 61).compact);
  EXPECT_FALSE(LayoutFor({r}, 62).compact);
  const Layout c = LayoutFor({r}, 40);
  EXPECT_EQ(Line(c, r, false, ""), "  builder " + R + D + "running " + R + D + "     " + R + D + "     " + R +
                                       Violet + " *" + R);
  const Layout w = LayoutFor({r}, 100);
  EXPECT_TRUE(Line(w, r, false, "").ends_with(D + "laptop" + R + Violet + "  shown" + R));
}

TEST_F(HarnessRowTest, LineColours) {
  const Layout l{true, {5, 5, 5, 5}};
  const struct {
    std::string attention;
    bool running, selected;
    std::string want;
  } cases[] = {
      {"—", false, false, "  a    " + R + D + "s    " + R + D + "—    " + R + D + "1m   " + R},
      {"asks", true, false, "  a    " + R + Green + "s    " + R + Amber + "asks " + R + D + "1m   " + R},
      {"asks", true, true,
       Sel + ">" + R + " " + Sel + "a    " + R + Sel + "s    " + R + Sel + "asks " + R + Sel + "1m   " + R},
  };
  for (const auto& c : cases) {
    Row r = Make("p", "a");
    r.state = "s";
    r.live = "1m";
    r.attention = c.attention;
    r.running = c.running;
    EXPECT_EQ(Line(l, r, c.selected, ""), c.want) << c.attention << c.running << c.selected;
  }
}

TEST_F(HarnessRowTest, MarkMatch) {
  const struct {
    std::string cell, query, want;
  } cases[] = {
      {"BigLabel", "lab", "Big" + Amber + "Lab" + R + "<c>el"},  // the stretch keeps its own letters
      {"BigLabel", "", "BigLabel"},
      {"BigLabel", "zz", "BigLabel"},
      {"labLab", "lab", Amber + "lab" + R + "<c>Lab"},  // only the first match
      {"Straße", "ß", "Stra" + Amber + "ß" + R + "<c>e"},
      {"İx", "x", "İx"},  // lower-casing changes the byte length: unmarked
  };
  for (const auto& c : cases) EXPECT_EQ(MarkMatch(c.cell, c.query, "<c>"), c.want) << c.cell << "/" << c.query;
}

TEST_F(HarnessRowTest, FilterAndSort) {
  std::vector<Row> rows = {Make("2024-01-a", "zeta"), Make("2025-03-b", "Beta"), Make("2024-01-a", "alpha"),
                           Make("2025-03-b", "beta")};
  rows[1].live = "first";
  rows[3].state = "x";
  Sort(rows);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Ref(), "2025-03-b/Beta");
  EXPECT_EQ(rows[1].Ref(), "2025-03-b/beta");
  EXPECT_EQ(rows[2].Ref(), "2024-01-a/alpha");
  EXPECT_EQ(rows[3].Ref(), "2024-01-a/zeta");
  std::vector<Row> same = {Make("p", "n"), Make("p", "n")};
  same[0].live = "first";
  Sort(same);
  EXPECT_EQ(same[0].live, "first");  // stable

  const auto got = Filter(rows, "ETA");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].name, "zeta");
  EXPECT_EQ(Filter(rows, "").size(), 4u);
}

TEST_F(HarnessRowTest, Heading) {
  const struct {
    std::string project;
    int width;
    std::string text;
    int rule;
  } cases[] = {
      {"2025-proj", 20, "2025-proj", 9},
      {"2025-long-project", 12, "…-project", 1},  // width - 4 = 8 cells of its end
      {"abcdef", 4, "abcdef", 0},                 // width - 3 is not above 1: not cut, rule never negative
      {"abcdef", 5, "…f", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Heading(c.project, c.width), D + " " + c.text + " " + R + RuleC + std::string(c.rule, '-') + R)
        << c.project << "@" << c.width;
  }
}

TEST_F(HarnessRowTest, CutLeftPlainClip) {
  EXPECT_EQ(CutLeft("abcdef", 4), "…def");
  EXPECT_EQ(CutLeft("abcdef", 6), "abcdef");
  EXPECT_EQ(CutLeft("abcdef", 0), "abcdef");
  EXPECT_EQ(CutLeft("abcdef", -2), "abcdef");
  EXPECT_EQ(CutLeft("ab界界", 4), "…界");

  EXPECT_EQ(Plain("\x1b[1mbold\x1b[0m"), "bold");
  EXPECT_EQ(Plain("a\x1b]0;t\x07z"), "a\x1b]0;t\x07z");  // an ESC not followed by "[" stays
  EXPECT_EQ(Plain("ab\x1b[12"), "ab");                // an unfinished sequence is dropped

  EXPECT_EQ(Clip("\x1b[31mfits\x1b[0m", 4), "\x1b[31mfits\x1b[0m");  // no reset added
  EXPECT_EQ(Clip("\x1b[31mtoolong\x1b[1mx", 3), "\x1b[31mtoo" + R);
  EXPECT_EQ(Clip("a界b", 2), "a" + R);
  EXPECT_EQ(Pad("ab", 4), "ab  ");
  EXPECT_EQ(Pad("abcd", 2), "abcd");
}

}  // namespace
}  // namespace harness_row_test
}  // namespace vantel::harness_row
