/*
 * Checks the view pane on two levels. The ViewPane tests feed a writer's bytes straight into a
 * pane and read back its grid, viewport or frame, often by running the frame through a second
 * emulator that stands for the local terminal. The ViewStream tests run an attach over a
 * socketpair: Seed queues a sync record, Send gives a stream frame, and WaitFor drains the drawn
 * bytes until the wanted state shows. Frames are drawn on another thread, so those tests read the
 * pane under stdout_mu. Row 0 of the local terminal is the band, so pane row n appears on local
 * row n + 1.
 */
#include "cli/app/view_mode/view_pane.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unix_socket.h"
#include "base/utf8.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/messages/msg_panel_model.h"
#include "cli/app/view_mode/view_pane_testutil.h"
#include "core/protocol/pty_frame.h"
#include "core/screen/screen.h"
#include "core/screen/screen_testutil.h"

namespace vantel::app::view_mode {
using view_core::ViewPane;

namespace view_pane_test {
namespace {

namespace pty = protocol::pty;
using namespace std::chrono_literals;
using testing::Repeat;
using testing::RowText;
using testing::ViewStream;
using testing::WriterCells;
using testing::WriterScreen;

// Place picks the part of the grid to show. While following, it moves just far enough to keep the
// cursor inside: cursor row 39 in 23 rows gives top 39 - 23 + 1 = 17, and column 119 in 80 columns
// gives left 40. While scrolled, it starts from the pane's own top and left and clamps them.
TEST(ViewPane, PlaceTable) {
  struct Case {
    std::string name;
    int grid_cols, grid_rows, cursor_row, cursor_col;
    int scrollback;
    bool scrolled;
    int top0, left0;  // the viewport before (for a scrolled pane)
    int h, w;
    // The expected viewport reads top, left, rows, columns; rows and columns shrink when the grid
    // has fewer cells left than the area offers.
    view_core::ViewPane::Viewport want;
    bool in_history;
  };
  const Case cases[] = {
      {"cursor bottom right", 120, 40, 39, 119, 0, false, 0, 0, 23, 80, {17, 40, 23, 80}, false},
      {"cursor top left", 120, 40, 0, 0, 0, false, 0, 0, 23, 80, {0, 0, 23, 80}, false},
      {"cursor at the width", 120, 40, 5, 80, 0, false, 0, 0, 23, 80, {0, 1, 23, 80}, false},
      {"small writer", 60, 20, 10, 30, 0, false, 0, 0, 23, 80, {0, 0, 20, 60}, false},
      // Following never starts above the first live row.
      {"following with scrollback", 80, 40, 22, 0, 20, false, 0, 0, 23, 80, {20, 0, 20, 80}, false},
      {"scrolled into history", 80, 40, 39, 0, 20, true, 5, 0, 23, 80, {5, 0, 23, 80}, true},
      {"scrolled past the end", 80, 40, 39, 0, 20, true, 90, 9, 23, 80, {20, 0, 20, 80}, false},
      {"scrolled above zero", 80, 40, 39, 0, 20, true, -4, -2, 23, 80, {0, 0, 23, 80}, true},
  };
  // Here grid_rows counts the scrollback too, so 40 rows with a scrollback of 20 leave 20 live
  // ones. Top is clamped to the first live row, not to the last full page: 90 becomes 20 and shows
  // 20 rows, although 23 would fit. A top below the scrollback count sets in_history, as 5 does
  // against 20.
  for (const Case& c : cases) {
    screen_grid::Grid g;
    g.Cols = c.grid_cols;
    g.Rows = c.grid_rows;
    g.CursorRow = c.cursor_row;
    g.CursorCol = c.cursor_col;
    ViewPane p;
    p.is_scrolled = c.scrolled;
    p.top = c.top0;
    p.left = c.left0;
    EXPECT_EQ(p.Place(c.scrollback, c.h, c.w, g), c.want) << c.name;
    EXPECT_EQ(p.in_history, c.in_history) << c.name;
    // The clamped top is stored back into the pane, so a later scroll step starts from a row that
    // exists rather than from 90 or -4.
    EXPECT_EQ(p.top, c.want.top) << c.name;
  }
}

TEST(ViewPane, GridPutsAtMostFourScreensOfScrollbackInFront) {
  struct Case {
    std::string name;
    std::string bytes;
    int scrollback;
  };
  // A hundred lines plus the cursor's empty row make 101 rows; 96 of them leave a 5-row screen,
  // well above the cap of 4 * 5 = 20.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "line " + std::to_string(i) + "\r\n";
  const Case cases[] = {
      {"no scrollback", "one\r\ntwo", 0},
      {"some", many.substr(0, many.find("line 8\r\n")), 4},  // 8 lines and the cursor row on 5 rows
      {"capped at four screens", many, 20},
      {"alternate screen", many + "\x1b[?1049hfull", 0},
  };
  for (const Case& c : cases) {
    ViewPane p;
    p.Feed(false, c.bytes, 10, 5);
    const view_core::ViewPane::GridView gv = p.Grid();
    EXPECT_EQ(gv.scrollback, c.scrollback) << c.name;
    EXPECT_EQ(gv.grid.Rows, 5 + c.scrollback) << c.name;
    // Wrapped holds one entry per row, so it has to grow together with the scrollback rows put in
    // front.
    EXPECT_EQ(gv.grid.Wrapped.size(), static_cast<std::size_t>(gv.grid.Rows)) << c.name;
  }
  // The scrollback rows keep their colours and come before the live rows.
  ViewPane p;
  // Six lines on five rows push exactly one off, the red one. It becomes row 0 of the joined grid,
  // and the cursor on live row 4 is counted as row 5.
  p.Feed(false, "\x1b[31mred\x1b[0m\r\n1\r\n2\r\n3\r\n4\r\n5", 10, 5);
  const view_core::ViewPane::GridView gv = p.Grid();
  ASSERT_EQ(gv.scrollback, 1);
  EXPECT_EQ(gv.grid.PenText(gv.grid.Cells[0][0]), "31");
  EXPECT_EQ(gv.grid.Cells[0][0].Rune, U'r');
  EXPECT_EQ(gv.grid.Cells[1][0].Rune, U'1');
  EXPECT_EQ(gv.grid.CursorRow, 5);
  // A pane that was never fed has no model; Grid still answers with a single cell, so callers need
  // no check of their own.
  ViewPane empty;
  EXPECT_EQ(empty.Grid().grid.Rows, 1);
  EXPECT_EQ(empty.Grid().grid.Cols, 1);
}

// The size passed to Feed is only a fallback. Once HoldSize has taken a positive size, it resizes
// the existing model at once and wins over the 80 by 23 that later calls still pass.
TEST(ViewPane, FeedHoldsTheWritersSize) {
  ViewPane p;
  // Before any size is held the given size counts.
  p.Feed(false, "early", 80, 23);
  EXPECT_EQ(p.vt->Size(), (std::pair<int, int>{80, 23}));
  // Feeding without a held size leaves the model marked as not held; the flag turns true with the
  // reset fed after HoldSize.
  EXPECT_FALSE(p.is_held_model);
  p.HoldSize(0, 40);  // not positive: ignored
  EXPECT_EQ(p.hold_cols, 0);
  p.HoldSize(120, 40);
  EXPECT_EQ(p.vt->Size(), (std::pair<int, int>{120, 40}));
  p.Feed(true, "seed", 80, 23);
  EXPECT_TRUE(p.is_held_model);
  EXPECT_EQ(p.vt->Size(), (std::pair<int, int>{120, 40}));
  EXPECT_EQ(RowText(*p.vt, 0).substr(0, 5), "seed ") << "the reset dropped the early bytes";
  p.Feed(false, " more", 80, 23);
  EXPECT_EQ(p.vt->Size(), (std::pair<int, int>{120, 40})) << "later frames keep the held size";
}

// The area under the band is 80 by 23 and the writer has 60 by 20, so each writer row ends in 20
// shaded cells and the last three rows are shade throughout.
TEST(ViewPane, SmallWriterLeavesShade) {
  ViewPane p;
  p.HoldSize(60, 20);
  p.Feed(true, WriterScreen(60, 20, 5, 5), 80, 23);
  p.writer = "laptop (tui)";
  const std::string frame = p.Frame(80, 24);
  auto local = screen::NewVTWithTranscript(80, 24, nullptr);
  local->Feed(frame);
  for (int row = 1; row <= 20; ++row) {
    const std::string text = RowText(*local, row);
    EXPECT_EQ(text, WriterCells(row - 1, 0, 60) + Repeat("░", 20)) << row + 1;
  }
  for (int row = 21; row < 24; ++row) EXPECT_EQ(RowText(*local, row), Repeat("░", 80)) << row + 1;
  // The writer's cursor at 5;5 is (4, 4) counted from zero; the band row above moves it to row 5
  // and leaves the column alone.
  EXPECT_EQ(local->Cursor(), (std::tuple<int, int, bool>{5, 4, true}));
  EXPECT_TRUE(frame.starts_with("\x1b[?25l\x1b[1;1H\x1b[2K"));
}

// Scrolled into the scrollback, the frame shows the oldest of the four
// screens kept; lines that scroll off later move it on.
TEST(ViewPane, ScrolledFrameReadsTheScrollback) {
  ViewPane p;
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
  p.Feed(false, lines, 10, 5);
  // Draws a frame on a fresh emulator and returns the rows under the band without trailing spaces,
  // so 6 terminal rows give 5 pane rows.
  auto shown = [&](int cols, int rows) {
    auto local = screen::NewVTWithTranscript(cols, rows, nullptr);
    local->Feed(p.Frame(cols, rows));
    std::vector<std::string> out;
    for (int r = 1; r < rows; ++r) {
      std::string t = RowText(*local, r);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      out.push_back(t);
    }
    return out;
  };
  // Following: the live rows.
  EXPECT_EQ(shown(10, 6), (std::vector<std::string>{"line 26", "line 27", "line 28", "line 29", ""}));
  EXPECT_FALSE(p.in_history);
  p.is_scrolled = true;
  p.top = 0;
  EXPECT_EQ(shown(10, 6), (std::vector<std::string>{"line 6", "line 7", "line 8", "line 9", "line 10"}));
  EXPECT_TRUE(p.in_history);
  // Across the edge of the scrollback and the live rows.
  p.top = 18;
  EXPECT_EQ(shown(10, 6), (std::vector<std::string>{"line 24", "line 25", "line 26", "line 27", "line 28"}));
  // Three more lines scroll off: the oldest kept move on.
  p.Feed(false, "a\r\nb\r\nc\r\n", 10, 5);
  p.top = 0;
  EXPECT_EQ(shown(10, 6), (std::vector<std::string>{"line 9", "line 10", "line 11", "line 12", "line 13"}));
  // A reset forgets them.
  p.Feed(true, "fresh", 10, 5);
  p.is_scrolled = false;
  EXPECT_EQ(shown(10, 6), (std::vector<std::string>{"fresh", "", "", "", ""}));
  EXPECT_EQ(p.Grid().scrollback, 0);
}

// The frame must not turn the cursor on when the writer has it off, or a cursor would show that
// the writer doesn't see.
TEST(ViewPane, HiddenCursorStaysHidden) {
  ViewPane p;
  p.Feed(false, "x\x1b[?25l", 20, 5);
  const std::string frame = p.Frame(20, 6);
  EXPECT_EQ(frame.find("\x1b[?25h"), std::string::npos);
}

TEST(ViewStream, LargeWriterShowsTheCellsAroundItsCursor) {
  ViewStream v;
  v.Seed(120, 40, WriterScreen(120, 40, 40, 120));
  // The empty payload adds no cells of its own, so the picture awaited below can come from the
  // seed alone.
  v.Send(pty::kLiveOutput, "");
  const std::string last_row = WriterCells(39, 40, 80);
  ASSERT_TRUE(v.WaitFor([&] { return RowText(*v.local, 23) == last_row; })) << v.all.substr(0, 2000);
  const std::string band = RowText(*v.local, 0);
  for (const char* want : {"◉ view mode", "laptop (tui)", "⏎ take"}) {
    EXPECT_NE(band.find(want), std::string::npos) << band;
  }
  // Rows 2 to 24: the writer's rows 18 to 40, columns 41 to 120.
  for (int row = 1; row < 24; ++row) EXPECT_EQ(RowText(*v.local, row), WriterCells(17 + row - 1, 40, 80)) << row + 1;
  // The cursor at (39, 119) less the viewport's origin (17, 40) is (22, 79), and the band row
  // makes it 23.
  EXPECT_EQ(v.local->Cursor(), (std::tuple<int, int, bool>{23, 79, true}));
  {
    std::lock_guard lk(v.s->stdout_mu);
    EXPECT_EQ(v.s->view.pane.vt->Size(), (std::pair<int, int>{120, 40}));
    EXPECT_TRUE(v.s->view.is_active.load());
  }
  // Live output from the writer lands in the held model.
  v.Send(pty::kLiveOutput, "\x1b[40;1Hzz");
  ASSERT_TRUE(v.WaitFor([&] {
    std::lock_guard lk(v.s->stdout_mu);
    return RowText(*v.s->view.pane.vt, 39).starts_with("zz");
  }));
}

TEST(ViewStream, SmallWriterIsShadedAndLeavingClears) {
  ViewStream v;
  v.Seed(60, 20, WriterScreen(60, 20, 3, 3));
  v.Send(pty::kLiveOutput, "");
  ASSERT_TRUE(v.WaitFor([&] { return RowText(*v.local, 23) == Repeat("░", 80); })) << v.all.substr(0, 2000);
  ASSERT_TRUE(v.WaitFor([&] { return RowText(*v.local, 1) == WriterCells(0, 0, 60) + Repeat("░", 20); }));
  for (int row = 1; row <= 20; ++row) {
    EXPECT_TRUE(RowText(*v.local, row).ends_with(Repeat("░", 20))) << row + 1;
    EXPECT_EQ(RowText(*v.local, row), WriterCells(row - 1, 0, 60) + Repeat("░", 20)) << row + 1;
  }
  for (int row = 21; row < 24; ++row) EXPECT_EQ(RowText(*v.local, row), Repeat("░", 80)) << row + 1;
  // Takes the bytes drawn so far out of the pipe, so that the next Drain returns what leaving
  // writes.
  v.Drain();
  LeaveView(*v.s);
  // In order: mouse reports off, colours and attributes reset, cursor home, screen cleared.
  EXPECT_EQ(v.Drain(), "\x1b[?1000l\x1b[?1006l\x1b[0m\x1b[H\x1b[2J");
  // Leaving again writes nothing.
  LeaveView(*v.s);
  EXPECT_EQ(v.Drain(), "");
  std::lock_guard lk(v.s->stdout_mu);
  EXPECT_EQ(v.s->view.pane.vt, nullptr);
  // The held size goes with the model; kept, it would shape the next view before its own seed
  // came.
  EXPECT_EQ(v.s->view.pane.hold_cols, 0);
}

TEST(ViewStream, SecondSeedChangesTheSizeOnly) {
  ViewStream v;
  v.Send(pty::kLiveOutput, "first frame");
  // Before any sync record: the view area less the band row.
  ASSERT_TRUE(v.WaitFor([&] { return RowText(*v.local, 1).starts_with("first frame"); }));
  {
    std::lock_guard lk(v.s->stdout_mu);
    EXPECT_EQ(v.s->view.pane.vt->Size(), (std::pair<int, int>{80, 23}));
  }
  v.Seed(70, 10, "seeded");
  ASSERT_TRUE(v.WaitFor([&] { return RowText(*v.local, 1).starts_with("seeded"); }));
  // The first seed had no offset, so its picture replaced the stream's text. This one comes
  // second: the model shrinks to 50 by 8 and keeps the cells it had.
  v.Seed(50, 8, "ignored picture");
  ASSERT_TRUE(v.WaitFor([&] {
    std::lock_guard lk(v.s->stdout_mu);
    return v.s->view.pane.vt->Size() == std::pair<int, int>{50, 8};
  }));
  EXPECT_TRUE(RowText(*v.local, 1).starts_with("seeded"));
}

// The seed comes on a connection of its own, so the stream may have fed the
// model past the picture's offset or not yet up to it: the picture is taken
// only in step with the stream (or with no offset said), else its size alone.
TEST(ViewStream, ASeedOutOfStepWithTheStreamLosesNoOutputAndDrawsNoneTwice) {
  struct Case {
    const char* name;
    std::int64_t offset;  // the seed's; the stream fed "abc" before it
    const char* picture;
    const char* after;  // the stream's output once the seed is in
    const char* want;   // the model's first row
  } cases[] = {
      {"in step: the picture", 3, "xyz", "", "xyz"},
      {"no offset said: the picture", 0, "xyz", "", "xyz"},
      {"behind the stream: the output fed since stays", 1, "a", "", "abc"},
      {"ahead of the stream: its output is drawn once", 5, "abcde", "de", "abcde"},
  };
  // Taking the picture out of step would go wrong both ways. Behind, "a" would replace "abc" and
  // lose "bc", which the stream doesn't send again; ahead, "abcde" followed by the stream's "de"
  // would read "abcdede".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewStream v;
    v.Send(pty::kLiveOutput, "abc");
    // The seed's offset is compared with the bytes consumed, so all three must be counted before
    // the seed is sent.
    ASSERT_TRUE(v.WaitFor([&] { return v.s->stream.consumed.load() == 3; }));
    v.Seed(70, 10, c.picture, c.offset);
    // The size is applied whether or not the picture is taken, which makes it the sign that the
    // seed has been handled in all four cases.
    ASSERT_TRUE(v.WaitFor([&] {
      std::lock_guard lk(v.s->stdout_mu);
      return v.s->view.pane.vt->Size() == std::pair<int, int>{70, 10};
    }));
    const std::int64_t fed = 3 + static_cast<std::int64_t>(std::string_view(c.after).size());
    if (fed > 3) v.Send(pty::kLiveOutput, c.after);
    ASSERT_TRUE(v.WaitFor([&] { return v.s->stream.consumed.load() == fed; }));
    std::lock_guard lk(v.s->stdout_mu);
    EXPECT_EQ(RowText(*v.s->view.pane.vt, 0), std::string(c.want) + std::string(70 - std::strlen(c.want), ' '));
  }
}

TEST(ViewStream, MouseReportsOnWhileViewing) {
  ViewStream v;
  v.Send(pty::kLiveOutput, "x");
  ASSERT_TRUE(v.WaitFor([&] { return v.all.find("\x1b[?1000h\x1b[?1006h") != std::string::npos; }));
  EXPECT_EQ(v.all.find("\x1b[?1000h\x1b[?1006h"), 0u) << "entering comes before the first paint";
}

}  // namespace
}  // namespace view_pane_test
}  // namespace vantel::app::view_mode

namespace vantel::app::view_mode {
namespace view_pane_test {
namespace {

// The desk's drafts and unread messages, the unseen chat lines and the side
// panel's tab as the attach holds them.
void HoldMessages(attach::AttachSession& s, int drafts, int unread, int chat_lines, bool panel_open, int tab) {
  {
    // The three locks are taken one after another, none inside another; the panel's is held until
    // the function returns.
    std::lock_guard lock(s.messages.mdesk.mu);
    for (int i = 0; i < drafts; ++i) {
      protocol::MessageDraft d;
      d.id = "d" + std::to_string(i);
      s.messages.mdesk.drafts.push_back(d);
    }
    for (int i = 0; i < unread; ++i) {
      protocol::Message m;
      m.id = "m" + std::to_string(i);
      EXPECT_TRUE(s.messages.mdesk.AddLocked(m));
    }
  }
  {
    std::lock_guard lock(s.messages.csplit.mu);
    for (int i = 0; i < chat_lines; ++i) s.messages.csplit.notices.Add();
  }
  std::lock_guard lock(s.messages.mpanel.mu);
  s.messages.mpanel.open = panel_open;
  s.messages.mpanel.tab = tab;
}

TEST(ViewChatSync, CountsTheDeskAndTheUnseenChatLines) {
  struct Case {
    const char* name;
    int drafts, unread, chat_lines;
    bool open;
    int tab;
    bool want_open;
  } cases[] = {
      {"nothing held", 0, 0, 0, false, messages::kInboxTab, false},
      {"drafts and unread messages add up", 2, 3, 0, false, messages::kInboxTab, false},
      {"chat lines count apart from the desk", 0, 1, 4, false, messages::kInboxTab, false},
      {"the panel open on its inbox tab is not the chat", 1, 0, 2, true, messages::kInboxTab, false},
      {"the panel open on its chat tab", 0, 0, 0, true, messages::kChatTab, true},
      {"a closed panel left on the chat tab", 0, 0, 1, false, messages::kChatTab, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attach::AttachSession s;
    HoldMessages(s, c.drafts, c.unread, c.chat_lines, c.open, c.tab);
    std::lock_guard out(s.stdout_mu);  // the view's paint holds it
    const view_core::ViewChat chat = SyncViewChatLocked(s);
    EXPECT_EQ(chat.is_open, c.want_open);
    // The unread of the result counts chat lines only; the desk's unread messages go into messages
    // with the drafts, so 2 drafts and 3 unread give 5.
    EXPECT_EQ(chat.messages, c.drafts + c.unread);
    EXPECT_EQ(chat.unread, c.chat_lines);
  }
}

TEST(ViewStream, TheBandShowsTheDeskAndTheUnseenChatLines) {
  ViewStream v;
  // The counters are set before the first frame is sent, so the first paint can already show 1 + 1
  // = 2 messages and 3 chat lines.
  HoldMessages(*v.s, 1, 1, 3, false, messages::kInboxTab);
  v.Seed(80, 23, WriterScreen(80, 23, 3, 3));
  v.Send(pty::kLiveOutput, "");
  ASSERT_TRUE(v.WaitFor([&] {
    const std::string band = RowText(*v.local, 0);
    return band.find("2 messages") != std::string::npos && band.find("💬 3") != std::string::npos;
  })) << RowText(*v.local, 0);
  // Seen on the chat tab, the chat lines leave the band; the desk stays.
  {
    std::lock_guard lock(v.s->messages.csplit.mu);
    v.s->messages.csplit.notices.Clear();
  }
  // No stream output follows to bring a paint, so the test asks for one to have the band built
  // from the cleared counter.
  ReprintView(*v.s);
  ASSERT_TRUE(v.WaitFor([&] { return RowText(*v.local, 0).find("💬") == std::string::npos; })) << RowText(*v.local, 0);
  EXPECT_NE(RowText(*v.local, 0).find("2 messages"), std::string::npos) << RowText(*v.local, 0);
}

}  // namespace
}  // namespace view_pane_test
}  // namespace vantel::app::view_mode
