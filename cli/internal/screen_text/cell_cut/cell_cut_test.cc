/*
 * Checks the four cutters and the line painter against tables of exact results, with wide and
 * zero-width characters among the inputs.
 */
#include "cli/internal/screen_text/cell_cut/cell_cut.h"

#include <gtest/gtest.h>

namespace vantel::cell_cut {
namespace cell_cut_test {
namespace {

// In "界界界" at width 4 the ellipsis leaves 3 cells and only one wide character fits, so the result
// is 3 cells wide. The cutters do not pad.
TEST(CellCut, Cutters) {
  enum Cutter { kRight, kCells, kLeft, kTail };
  struct Case {
    Cutter cutter;
    std::string text;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {kRight, "abc", 1, "…"},         // the ellipsis alone
      {kRight, "abcdef", 4, "abc…"},
      {kRight, "abc", 3, "abc"},       // fits: unchanged
      {kRight, "abc", 0, ""},
      {kRight, "abc", -1, ""},
      {kRight, "界界界", 4, "界…"},
      {kRight, "界界界", 3, "界…"},     // one cell left over: a wide one does not go in it
      {kRight, "", 2, ""},
      {kCells, "界界界", 3, "界"},      // a wide character at width 3 keeps one
      {kCells, "abc", 0, ""},
      {kCells, "abc", 5, "abc"},
      {kCells, "e\u0301x", 1, "e\u0301"},  // a combining mark takes no cell
      {kLeft, "abcdef", 4, "…def"},
      {kLeft, "abcdef", 6, "abcdef"},
      {kLeft, "abcdef", 0, ""},
      {kLeft, "ab界界", 4, "…界"},
      {kLeft, "abc", 1, "…"},
      {kTail, "ab界", 1, ""},           // the last character alone is wider
      {kTail, "ab界", 3, "b界"},
  };
  for (const Case& c : cases) {
    std::string got;
    switch (c.cutter) {
      case kRight: got = CutRight(c.text, c.width); break;
      case kCells: got = CutCells(c.text, c.width); break;
      case kLeft: got = CutLeft(c.text, c.width); break;
      case kTail: got = TailCells(c.text, c.width); break;
    }
    // The cutter prints as its enum number, 0 for kRight to 3 for kTail.
    EXPECT_EQ(got, c.want) << c.cutter << " " << c.text << " " << c.width;
  }
}

TEST(CellCut, PaintSegs) {
  // Expected after each painted segment, even an empty one, but not after the padding.
  const std::string end = "\x1b[22;39m";
  struct Case {
    std::string name;
    std::string prefix;
    std::vector<Seg> segs;
    int width;
    std::string want;
  };
  // In the first row "ab" and "c" use 3 of 6 cells, so 3 spaces follow before the final reset. In
  // the third, "abc" leaves 1 cell and "xyz" shrinks to the ellipsis alone. At width 0 the loop
  // stops before its first segment, so neither its style nor its end is written.
  const Case cases[] = {
      {"filled to the width, the background over the filler", "\x1b[48;5;1m", {{"\x1b[1m", "ab"}, {"", "c"}}, 6,
       "\x1b[48;5;1m\x1b[1mab" + end + "c" + end + "   \x1b[0m"},
      {"a segment too wide is cut, later ones dropped", "", {{"", "abcdef"}, {"\x1b[2m", "x"}}, 4,
       "abc…" + end + "\x1b[0m"},
      {"the last cell takes a cut segment", "", {{"", "abc"}, {"\x1b[2m", "xyz"}}, 4,
       "abc" + end + "\x1b[2m…" + end + "\x1b[0m"},
      {"a wide character that does not fit leaves a space", "", {{"", "a"}, {"", "界界"}}, 3,
       "a" + end + "…" + end + " \x1b[0m"},
      {"an empty segment still ends its style", "", {{"\x1b[1m", ""}}, 2, "\x1b[1m" + end + "  \x1b[0m"},
      {"width 0: the ends only", "\x1b[48;5;1m", {{"", "a"}}, 0, "\x1b[48;5;1m\x1b[0m"},
  };
  for (const Case& c : cases) EXPECT_EQ(PaintSegs(c.prefix, c.segs, c.width), c.want) << c.name;
}

}  // namespace
}  // namespace cell_cut_test
}  // namespace vantel::cell_cut
