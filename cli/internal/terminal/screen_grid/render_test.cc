#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/internal/terminal/screen_grid/grid.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::screen_grid {
namespace render_test {
namespace {

// The text of a rendered row with its SGR sequences removed.
std::string Visible(const std::string& row) {
  std::string s;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\x1b') {
      i = row.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    s.push_back(row[i]);
  }
  return s;
}

TEST(RenderTest, ViewportRowsAreClampedIntoTheGrid) {
  std::string data;
  for (int r = 0; r < 10; ++r) data += std::string(1, static_cast<char>('a' + r)) + "\r\n";
  Grid g = Parse(data, 3, 10);
  struct Case {
    int top, height;
    std::size_t count;
    std::string first, last;
  } cases[] = {
      {8, 5, 5, "f", "j"},   {-3, 5, 5, "a", "e"}, {2, 3, 3, "c", "e"},
      {0, 0, 1, "a", "a"},   {4, 20, 20, "a", " "},  // rows below the grid are blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    auto rows = Render(c.top, 0, c.height, 3, g);
    ASSERT_EQ(rows.size(), c.count);
    EXPECT_EQ(Visible(rows.front()), c.first + "  ");
    EXPECT_EQ(Visible(rows.back()), c.last + "  ");
  }
}

TEST(RenderTest, ExactRowBytes) {
  struct Case {
    std::string data;
    int left, width;
    std::string want;
  } cases[] = {
      // Pen changes reset first; a change back to plain is the reset alone.
      {"\x1b[31mab\x1b[0mc", 0, 5, "\x1b[0m\x1b[0m\x1b[31mab\x1b[0mc  \x1b[0m"},
      // The pen carries into empty cells only as far as it was written.
      {"\x1b[1mab\xe4\xb8\xad", 0, 3, "\x1b[0m\x1b[0m\x1b[1mab \x1b[0m"},
      // A cut right half at the left edge is a plain space.
      {"\x1b[1m\xe4\xb8\xad\x62", 1, 3, "\x1b[0m \x1b[0m\x1b[1mb\x1b[0m \x1b[0m"},
      {"\xe4\xb8\xad", 0, 2, "\x1b[0m\xe4\xb8\xad\x1b[0m"},
      // Past the grid's right edge: blanks.
      {"ab", 0, 6, "\x1b[0mab    \x1b[0m"},
      // Marks follow their rune and take no column.
      {"e\u0301x", 0, 3, "\x1b[0me\u0301x \x1b[0m"},
      {"\x1b[32m\u0e01\u0e34\x1b[0mz", 0, 3, "\x1b[0m\x1b[0m\x1b[32m\u0e01\u0e34\x1b[0mz \x1b[0m"},
      {"\u4e2d\u0301y", 0, 4, "\x1b[0m\u4e2d\u0301y \x1b[0m"},
      // A viewport that starts after the marked cell leaves its marks out.
      {"ae\u0301x", 2, 2, "\x1b[0mx \x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Grid g = Parse(c.data, 4, 1);
    auto rows = Render(0, c.left, 1, c.width, g);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.want);
  }
}

TEST(RenderTest, WidthBelowOneIsOneColumn) {
  Grid g = Parse("xy", 4, 1);
  auto rows = Render(0, 0, 1, -4, g);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "\x1b[0mx\x1b[0m");
}

TEST(RenderTest, OrphanSpacerIsFilledAtTheEnd) {
  // A spacer whose wide character was overwritten takes no column; the row
  // is still made up to its width with blanks after a reset.
  Grid g;
  g.Cols = 3;
  g.Rows = 1;
  ASSERT_EQ(g.Pens.Add("1"), 1u);
  g.Cells = {{Cell{U'a', 1, false}, Cell{0, 1, true}, Cell{U'b', 1, false}}};
  g.Wrapped = {false};
  auto rows = Render(0, 0, 1, 3, g);
  EXPECT_EQ(rows[0], "\x1b[0m\x1b[0m\x1b[1mab\x1b[0m \x1b[0m");
}

TEST(RenderTest, PensCompareByText) {
  // Built by hand: two indices with the same text are one pen, and an index
  // past the table is plain text.
  Grid g;
  g.Cols = 4;
  g.Rows = 1;
  g.Pens.Add("1");
  g.Pens.Add("1");
  g.Pens.Add("");
  g.Cells = {{Cell{U'a', 1, false}, Cell{U'b', 2, false}, Cell{U'c', 9, false}, Cell{U'd', 3, false}}};
  g.Wrapped = {false};
  auto rows = Render(0, 0, 1, 4, g);
  EXPECT_EQ(rows[0], "\x1b[0m\x1b[0m\x1b[1mab\x1b[0mcd\x1b[0m");
}

TEST(RenderTest, EveryRowSpansTheWidth) {
  // Random grids of narrow, wide and empty cells under random viewports.
  std::mt19937 rng(7);
  const char* fragments[] = {"a", "\xe4\xb8\xad", "\xea\xb0\x80", "\xf0\x9f\x8c\x80", "\x1b[31m", "\x1b[0m", "\r\n", " ",
                          "\x1b[5;7H"};
  for (int iter = 0; iter < 300; ++iter) {
    int cols = static_cast<int>(rng() % 30) + 1, rows = static_cast<int>(rng() % 8) + 1;
    std::string data;
    for (int k = static_cast<int>(rng() % 200); k > 0; --k) data += fragments[rng() % std::size(fragments)];
    Grid g = Parse(data, cols, rows);
    int top = static_cast<int>(rng() % 12) - 2, left = static_cast<int>(rng() % 40) - 5;
    int height = static_cast<int>(rng() % 10), width = static_cast<int>(rng() % 40);
    auto out = Render(top, left, height, width, g);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(std::max(height, 1)));
    for (const auto& row : out) {
      SCOPED_TRACE(data);
      ASSERT_TRUE(row.starts_with("\x1b[0m"));
      ASSERT_TRUE(row.ends_with("\x1b[0m"));
      ASSERT_EQ(text_width::String(Visible(row)), std::max(width, 1));
    }
  }
}

TEST(RenderTest, CursorInView) {
  Grid g = Parse("\x1b[4;71H", 80, 24);
  struct Case {
    int top, left, height, width;
    ViewCursor want;
  } cases[] = {
      {0, 0, 24, 40, {3, 70, false}},   // right of the viewport
      {0, 40, 24, 40, {3, 30, true}},
      {0, 60, 24, 40, {3, 30, true}},   // left clamped to 40
      {5, 0, 10, 80, {-2, 70, false}},  // above it
      {-4, -9, 0, 0, {3, 70, false}},   // 1 x 1 at the origin
      {3, 70, 1, 1, {0, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << "," << c.left);
    ViewCursor v = CursorInView(c.top, c.left, c.height, c.width, g);
    EXPECT_EQ(v.Row, c.want.Row);
    EXPECT_EQ(v.Col, c.want.Col);
    EXPECT_EQ(v.Visible, c.want.Visible);
  }
  g.CursorOn = false;
  EXPECT_FALSE(CursorInView(0, 40, 24, 40, g).Visible);
}

}  // namespace
}  // namespace render_test
}  // namespace vantel::screen_grid
