// The view keys and mouse reports, byte strings in and actions out.
#include "cli/app/view_core/view_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::app::view_core {
namespace view_keys_test {
namespace {

// Checks parseViewKeys on both its verdict and its full action list, so a rejected chunk must also
// come back empty: the up in "\x1b[Ax" may not leak out.
TEST(ViewKeysTest, ChunksOfViewKeysReadAsActionsOrNotAtAll) {
  const ViewAct up{-1, 0, false}, down{1, 0, false}, right{0, 1, false}, left{0, -1, false};
  // A wheel notch is three rows where an arrow is one. The ctrl case expects the same wheelDown as
  // the plain one, since modifier bits do not change the direction.
  const ViewAct follow{0, 0, true}, wheelUp{-3, 0, false}, wheelDown{3, 0, false};
  struct Case {
    const char* name;
    std::string chunk;
    // The state before the chunk. Parsing updates it on the way, which is why "\x1b[Ag" can start
    // at false and still end in a follow.
    bool scrolled;
    bool ok;
    // Empty together with ok means the input was swallowed; empty without ok means it was refused.
    // Callers need the two kept apart.
    std::vector<ViewAct> acts;
  } cases[] = {
      {"two ups and a right", "\x1b[A\x1b[A\x1b[C", false, true, {up, up, right}},
      {"application-mode arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", false, true, {up, down, right, left}},
      {"every End form", "\x1b[F\x1bOF\x1b[4~\x1b[8~", true, true, {follow, follow, follow, follow}},
      {"up then x is no view-key chunk", "\x1b[Ax", false, false, {}},
      {"g while following is not a view key", "g", false, false, {}},
      {"g while scrolled follows", "g", true, true, {follow}},
      {"up makes a later g follow", "\x1b[Ag", false, true, {up, follow}},
      {"a follow makes a later g a letter", "\x1b[Fg", true, false, {}},
      {"wheel up", "\x1b[<64;10;5M", false, true, {wheelUp}},
      {"wheel down", "\x1b[<65;10;5M", false, true, {wheelDown}},
      {"wheel down with ctrl", "\x1b[<81;1;1M", false, true, {wheelDown}},
      {"sideways wheel, release and motion are swallowed", "\x1b[<66;1;1M\x1b[<0;3;4m\x1b[<35;3;4M", false, true, {}},
      {"a legacy report is swallowed", "\x1b[M !!", false, true, {}},
      {"an unfinished SGR report is not a view key", "\x1b[<65;10;5", false, false, {}},
      {"an SGR report of two fields is not one", "\x1b[<65;10M", false, false, {}},
      {"an SGR report with a word for a button is not one", "\x1b[<a;1;1M", false, false, {}},
      {"a short legacy report is not one", "\x1b[M !", false, false, {}},
      {"nothing at all", "", false, true, {}},
  };
  for (const Case& c : cases) {
    const ViewKeysParse got = parseViewKeys(c.chunk, c.scrolled);
    EXPECT_EQ(got.ok, c.ok) << c.name;
    EXPECT_EQ(got.acts, c.acts) << c.name;
  }
}

// Covers both encodings, with trailing bytes in some rows to show that len stops at the report:
// "\x1b[<0;12;3Mrest" counts 10 bytes, not 14.
TEST(ViewKeysTest, MouseReportsAreFoundWithTheirButtonAndPlace) {
  struct Case {
    std::string b;
    bool ok;
    std::size_t len;
    // For legacy rows this is the fourth byte less 32: a space gives 0 and '`' gives 64.
    int button;
  } cases[] = {
      {"\x1b[<0;12;3Mrest", true, 10, 0},
      {"\x1b[<65;1;1m", true, 10, 65},
      {"\x1b[M !!x", true, 6, 0},
      {"\x1b[M`!!", true, 6, 64},
      {"\x1b[<0;12;3", false, 0, 0},
      {"\x1b[<0;12M", false, 0, 0},
      {"\x1b[A", false, 0, 0},
  };
  for (const Case& c : cases) {
    const MouseReport m = mouseReportAt(c.b);
    EXPECT_EQ(m.ok, c.ok) << c.b;
    // The len and button of a row that is not ok are placeholders and are not compared.
    if (c.ok) {
      EXPECT_EQ(m.len, c.len) << c.b;
      EXPECT_EQ(m.button, c.button) << c.b;
    }
  }
  // Different values for column and row would expose a swap of the two fields.
  EXPECT_EQ(sgrPress("\x1b[<0;65;7M").col, 65);
  EXPECT_EQ(sgrPress("\x1b[<0;65;7M").row, 7);
  EXPECT_FALSE(sgrPress("\x1b[<0;65;7m").ok);  // a release
  // The button is a number, so the report itself parses; it is the column that sgrPress refuses.
  EXPECT_FALSE(sgrPress("\x1b[<0;x;7M").ok);
}

// Checks all four outputs per row, since a byte taken from one must not turn up in another.
TEST(ViewKeysTest, SplittingTakesReportsOutAndKeepsTheRestInOrder) {
  struct Case {
    const char* name;
    std::string chunk;
    std::string rest;
    // Wheel keys come out in SGR form at cell 1;1 whatever the input was: the legacy 'a' is 97,
    // less 32 is 65, and gives "\x1b[<65;1;1M".
    std::string wheel;
    std::vector<TapPoint> taps;
    // True even when the report yields nothing, as for a release. An unfinished report leaves it
    // false and its bytes in rest.
    bool found;
  } cases[] = {
      {"keys only", "ab\x1b[A", "ab\x1b[A", "", {}, false},
      {"a press between keys", "a\x1b[<0;65;7Mb", "ab", "", {{65, 7}}, true},
      {"the release of a press is dropped", "\x1b[<0;65;7m", "", "", {}, true},
      {"a wheel with motion and extended bits is normalised", "\x1b[<225;9;9M", "", "\x1b[<65;1;1M", {}, true},
      {"modifiers stay on a wheel key", "\x1b[<84;9;9M", "", "\x1b[<84;1;1M", {}, true},
      {"a sideways wheel is dropped", "\x1b[<66;9;9M", "", "", {}, true},
      {"a second-button press is dropped", "\x1b[<2;9;9M", "", "", {}, true},
      {"a press with shift is no tap", "\x1b[<4;9;9M", "", "", {}, true},
      {"a legacy wheel becomes a key", "x\x1b[Ma!!y", "xy", "\x1b[<65;1;1M", {}, true},
      {"a legacy press is no tap", "\x1b[M !!", "", "", {}, true},
      {"an unfinished report stays in the rest", "\x1b[<0;1", "\x1b[<0;1", "", {}, false},
  };
  for (const Case& c : cases) {
    const MouseSplit got = splitMouseReports(c.chunk);
    EXPECT_EQ(got.rest, c.rest) << c.name;
    EXPECT_EQ(got.wheelKeys, c.wheel) << c.name;
    EXPECT_EQ(got.taps, c.taps) << c.name;
    EXPECT_EQ(got.found, c.found) << c.name;
  }
}

// Most rows use an 80 × 24 terminal, where the edge zones end at column 16 and begin at column 65,
// and the step is 64. The neighbouring columns 16 and 17, and 64 and 65, pin the boundaries.
TEST(ViewKeysTest, TapsNearTheEdgesPanAWideScreen) {
  struct Case {
    const char* name;
    PanGeometry g;
    TapPoint tap;
    // Here -1 means no pan, while 0 is a real result: from 40, a left tap reaches -24 and is
    // clamped to 0.
    int left;
  } cases[] = {
      {"right edge pans right, at most to the last columns", {80, 24, 120, 0}, {65, 10}, 40},
      {"column 64 is in the middle", {80, 24, 120, 0}, {64, 10}, -1},
      {"the middle pans nothing", {80, 24, 120, 0}, {40, 10}, -1},
      {"left edge pans left, never before the first column", {80, 24, 120, 40}, {16, 10}, 0},
      {"column 17 is in the middle", {80, 24, 120, 40}, {17, 10}, -1},
      {"a wide model pans by four fifths", {80, 24, 300, 100}, {70, 10}, 164},
      {"a screen no wider than the pane never pans", {80, 24, 80, 0}, {70, 10}, -1},
      {"the band row is not the pane", {80, 24, 120, 0}, {70, 1}, -1},
      {"below the pane", {80, 24, 120, 0}, {70, 25}, -1},
      {"beyond the last column", {80, 24, 120, 0}, {81, 10}, -1},
      {"the last pane row", {80, 24, 120, 0}, {70, 24}, 40},
  };
  for (const Case& c : cases) EXPECT_EQ(panLeftForTap(c.g, c.tap), c.left) << c.name;
}

}  // namespace
}  // namespace view_keys_test
}  // namespace vantel::app::view_core
