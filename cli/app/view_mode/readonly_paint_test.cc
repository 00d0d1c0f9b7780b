#include "cli/app/view_mode/readonly_paint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/app/view_mode/view_pane_testutil.h"

namespace vantel::app::view_mode {
namespace readonly_paint_test {
namespace {

namespace pty = protocol::pty;
using testing::RowText;
using testing::ViewStream;
using testing::ViewStreamOptions;
using testing::WriterCells;
using testing::WriterScreen;

screen_grid::Grid GridOf(int cols, int rows, int cursor_row, int cursor_col, bool shown = true) {
  screen_grid::Grid g = screen_grid::Parse("", cols, rows);
  g.CursorRow = cursor_row;
  g.CursorCol = cursor_col;
  g.CursorOn = shown;
  return g;
}

TEST(ReadOnlyPaint, ViewTable) {
  struct Case {
    std::string name;
    int cols, rows, cursor_row, cursor_col;
    int width, height;
    ReadOnlyViewport want;
  };
  const Case cases[] = {
      {"cursor below the view", 80, 50, 45, 10, 80, 30, {16, 0, 30, 80}},
      {"cursor inside", 80, 50, 10, 10, 80, 30, {0, 0, 30, 80}},
      {"cursor on the last row", 80, 50, 49, 0, 80, 30, {20, 0, 30, 80}},
      {"cursor right of the view", 100, 24, 3, 99, 80, 24, {0, 20, 24, 80}},
      {"grid smaller", 60, 20, 19, 59, 80, 30, {0, 0, 20, 60}},
      {"no room", 80, 50, 45, 10, 0, -1, {45, 10, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadOnlyView(c.width, c.height, GridOf(c.cols, c.rows, c.cursor_row, c.cursor_col)), c.want) << c.name;
  }
}

TEST(ReadOnlyPaint, FrameTable) {
  struct Case {
    std::string name;
    screen_grid::Grid grid;
    int width, height;
    int erase_lines;   // "ESC[K" count
    bool erase_below;  // "ESC[J" after the rows
    bool cursor;       // shown at the end
  };
  const Case cases[] = {
      {"wider grid", GridOf(100, 24, 5, 5), 80, 24, 0, false, true},
      {"narrower grid", GridOf(60, 24, 5, 5), 80, 24, 24, false, true},
      {"shorter grid", GridOf(80, 10, 5, 5), 80, 24, 0, true, true},
      {"hidden cursor", GridOf(80, 24, 5, 5, false), 80, 24, 0, false, false},
  };
  for (const Case& c : cases) {
    const std::string f = BuildReadOnlyFrame(c.width, c.height, c.grid);
    EXPECT_TRUE(f.starts_with("\x1b[?25l")) << c.name;
    int erased = 0;
    for (std::size_t at = f.find("\x1b[K"); at != std::string::npos; at = f.find("\x1b[K", at + 1)) ++erased;
    EXPECT_EQ(erased, c.erase_lines) << c.name;
    EXPECT_EQ(f.find(";1H\x1b[J") != std::string::npos, c.erase_below) << c.name;
    EXPECT_EQ(f.ends_with("\x1b[?25h"), c.cursor) << c.name;
    EXPECT_EQ(f.find("\x1b[?25h") != std::string::npos, c.cursor) << c.name;
  }
  // The erase below starts on the first row after the grid's.
  EXPECT_NE(BuildReadOnlyFrame(80, 24, GridOf(80, 10, 5, 5)).find("\x1b[11;1H\x1b[J"), std::string::npos);
}

// Writing with kept rows of 50 on a terminal that now gives 30: the model is
// 80 × 50 and the terminal shows the 30 rows around the cursor.
TEST(ReadOnlyPaint, KeptRowsPaintAroundTheCursor) {
  ViewStreamOptions o;
  o.rows = 30;
  o.viewer = false;
  o.keep_rows = 50;
  o.version = "v0.1.53";
  ViewStream v(o);
  v.Send(pty::kRepaintOutput, WriterScreen(80, 50, 45, 20));
  ASSERT_TRUE(v.WaitFor([&] { return RowText(*v.local, 29) == WriterCells(44, 0, 80); })) << v.all.substr(0, 400);
  for (int row = 0; row < 30; ++row) EXPECT_EQ(RowText(*v.local, row), WriterCells(15 + row, 0, 80)) << row + 1;
  EXPECT_EQ(v.local->Cursor(), (std::tuple<int, int, bool>{29, 19, true}));
  std::lock_guard lk(v.s->stdout_mu);
  ASSERT_NE(v.s->paint.vt, nullptr);
  EXPECT_EQ(v.s->paint.vt->Size(), (std::pair<int, int>{80, 50}));
}

TEST(ReadOnlyPaint, KeptRowsThatFitAreWrittenThrough) {
  ViewStreamOptions o;
  o.rows = 30;
  o.viewer = false;
  o.keep_rows = 30;
  ViewStream v(o);
  v.Send(pty::kLiveOutput, "as is");
  ASSERT_TRUE(v.WaitFor([&] { return v.all == "as is"; })) << v.all;
  std::lock_guard lk(v.s->stdout_mu);
  EXPECT_EQ(v.s->paint.vt, nullptr);
}

TEST(ReadOnlyPaint, NestedClientOnAPtyOfTheTerminalsSizeIsOnlyKeptCurrent) {
  ViewStream v;
  std::lock_guard lk(v.s->stdout_mu);
  v.s->view.pty_geom.store((80u << 16) | 24u);
  const session::FrameRoute same = RouteFrame(*v.s, false, "kept");
  EXPECT_FALSE(same.painted);
  ASSERT_NE(v.s->paint.vt, nullptr);
  EXPECT_EQ(RowText(*v.s->paint.vt, 0).substr(0, 4), "kept");
  v.s->view.pty_geom.store((100u << 16) | 40u);
  const session::FrameRoute other = RouteFrame(*v.s, true, "");
  EXPECT_TRUE(other.painted);
  EXPECT_TRUE(other.differs);
  EXPECT_EQ(other.cols, 100);
  EXPECT_EQ(other.rows, 40);
  // A size the daemon could not mean is not trusted.
  v.s->view.pty_geom.store((2000u << 16) | 40u);
  EXPECT_FALSE(RouteFrame(*v.s, false, "x").painted);
  EXPECT_EQ(v.s->paint.vt, nullptr);
}

// The first read-only frame without a model asks for one whole-screen
// repaint; a replay does not need to; a daemon before v0.1.53 is never asked.
TEST(ReadOnlyPaint, SeedRequest) {
  struct Case {
    std::string version;
    std::uint8_t first;
    std::size_t asks;
  };
  const Case cases[] = {
      {"v0.1.53", pty::kLiveOutput, 1},
      {"v0.2.0", pty::kLiveOutput, 1},
      {"v0.1.52", pty::kLiveOutput, 0},
      {"v0.1.53", pty::kRepaintOutput, 0},
  };
  for (const Case& c : cases) {
    ViewStreamOptions o;
    o.rows = 30;
    o.viewer = false;
    o.keep_rows = 50;
    o.version = c.version;
    ViewStream v(o);
    v.Send(c.first, "one");
    v.Send(pty::kLiveOutput, "two");
    ASSERT_TRUE(v.WaitFor([&] { return RowText(*v.local, 0).starts_with("onetwo"); })) << c.version;
    // The ask goes out off the draw thread: waited for itself.
    if (c.asks > 0) {
      EXPECT_TRUE(v.WaitSent(pty::kRepaintRequest)) << c.version;
    }
    // Whether to ask was decided before the frame was drawn; a marker
    // written now comes after any ask on the stream.
    SendInput(*v.s, "marker");
    const std::size_t asked = v.SentBefore(pty::kRepaintRequest, pty::kInput).size();
    EXPECT_EQ(asked, 0u) << c.version << (c.asks > 0 ? ": one ask only" : ": no ask");
  }
}

}  // namespace
}  // namespace readonly_paint_test
}  // namespace vantel::app::view_mode
