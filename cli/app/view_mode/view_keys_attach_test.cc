// The view keys and mouse on a real attach stream: the writer's screen
// arrives over a socketpair and the view sync, what the attach paints is
// read back through an emulator.
#include "cli/app/view_mode/view_keys_attach.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "cli/app/view_mode/view_pane_testutil.h"

namespace vantel::app::view_mode {
namespace view_keys_attach_test {
namespace {

using testing::ViewStream;
using testing::WriterCells;
using testing::WriterScreen;

// A viewer showing a writer of cols × 10 whose cursor sits at the bottom
// left, on an 80 × 24 terminal.
void ShowWriter(ViewStream& v, int cols) {
  v.Seed(cols, 10, WriterScreen(cols, 10, 10, 1));
  v.Send(protocol::pty::kLiveOutput, "");
  ASSERT_TRUE(v.WaitFor([&] { return testing::RowText(*v.local, 1).starts_with(WriterCells(0, 0, 80)); }))
      << testing::RowText(*v.local, 1);
}

int LeftNow(ViewStream& v) {
  std::lock_guard lk(v.s->stdout_mu);
  return v.s->view.pane.left;
}

TEST(ViewKeysAttach, TapsPanAWideWriterAndTheMiddleThirdDoesNothing) {
  struct Case {
    const char* name;
    int writer_cols;
    int start_left;  // set (scrolled) before the tap
    view_core::TapPoint tap;
    int want_left;
  };
  const Case cases[] = {
      {"right edge pans as far as the last 80 columns", 120, 0, {65, 5}, 40},
      {"middle third", 120, 0, {40, 5}, 0},
      {"left edge back to the first column", 120, 40, {16, 5}, 0},
      {"a tap on the last view row still pans", 120, 0, {80, 24}, 40},
      {"past the view's last column", 120, 0, {81, 5}, 0},
      {"a writer no wider than the view", 80, 0, {65, 5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewStream v;
    ShowWriter(v, c.writer_cols);
    {
      std::lock_guard lk(v.s->stdout_mu);
      v.s->view.pane.left = c.start_left;
      v.s->view.pane.is_scrolled = c.start_left != 0;
    }
    PanViewTap(*v.s, c.tap);
    EXPECT_EQ(LeftNow(v), c.want_left);
    if (c.want_left != c.start_left) {
      EXPECT_TRUE(v.WaitFor([&] {
        return testing::RowText(*v.local, 1).starts_with(WriterCells(0, c.want_left, 80));
      })) << testing::RowText(*v.local, 1);
    }
  }
}

TEST(ViewKeysAttach, MouseReportsNeverGoOnAndTheRestKeepsItsOrder) {
  ViewStream v;
  ShowWriter(v, 120);
  // Text around a wheel notch and a release: the text goes on, in order.
  ViewMouseRest r = DropViewMouse(*v.s, "a\x1b[<65;3;3Mb\x1b[<0;3;3mc");
  EXPECT_TRUE(r.changed);
  EXPECT_FALSE(r.consumed);
  EXPECT_EQ(r.rest, "abc");
  // Only reports: used up.
  r = DropViewMouse(*v.s, "\x1b[<64;3;3M\x1b[<35;3;3M");
  EXPECT_TRUE(r.consumed);
  // A report without its final letter is no report.
  r = DropViewMouse(*v.s, "\x1b[<0;3;3");
  EXPECT_FALSE(r.changed);
  EXPECT_FALSE(r.consumed);

  std::string left;
  // Up followed by a letter is no view-key chunk: it goes on whole.
  EXPECT_FALSE(ViewInputChunk(*v.s, "\x1b[Ax", &left));
  EXPECT_TRUE(left.empty());
  // A wheel report with text: the text goes on without it.
  EXPECT_FALSE(ViewInputChunk(*v.s, "\x1b[<65;3;3Mls", &left));
  EXPECT_EQ(left, "ls");
  left.clear();
  EXPECT_TRUE(ViewInputChunk(*v.s, "\x1b[A\x1b[A\x1b[C", &left));
  std::lock_guard lk(v.s->stdout_mu);
  EXPECT_TRUE(v.s->view.pane.is_scrolled);
}

TEST(ViewKeysAttach, AWriterKeepsItsKeysAndItsMouse) {
  testing::ViewStreamOptions o;
  o.viewer = false;
  ViewStream v(o);
  std::string left;
  EXPECT_FALSE(ViewInputChunk(*v.s, "\x1b[A", &left));
  EXPECT_FALSE(ViewInputChunk(*v.s, "\x1b[<65;3;3M", &left));
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(ViewOwnsMouse(*v.s));
}

TEST(ViewKeysAttach, TheBandTakesWhereItHasNoTappableText) {
  ViewStream v;
  // No model yet: a band tap does nothing.
  EXPECT_EQ(BarKeyAt(*v.s, 5), std::nullopt);
  ShowWriter(v, 120);
  EXPECT_TRUE(ViewOwnsMouse(*v.s));
  std::vector<view_core::BarItem> bar;
  {
    std::lock_guard lk(v.s->stdout_mu);
    bar = v.s->view.pane.bar;
  }
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(BarKeyAt(*v.s, bar.front().from), bar.front().key);
  EXPECT_EQ(BarKeyAt(*v.s, 1), std::nullopt);  // the mode text is no action
  {
    std::lock_guard lk(v.s->stdout_mu);
    v.s->view.pane.bar.clear();
  }
  EXPECT_EQ(BarKeyAt(*v.s, 2), view_core::BarKey::kTake);
}

}  // namespace
}  // namespace view_keys_attach_test
}  // namespace vantel::app::view_mode
