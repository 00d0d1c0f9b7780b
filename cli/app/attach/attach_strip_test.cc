// The bottom strip: which panels take part, their rows and the order of
// their bytes, with the reconnect box of the attach itself; and the dock's
// reconnect rows, written to a pipe as a terminal would get them.
#include "cli/app/attach/attach_strip.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/format.h"
#include "cli/app/attach_ends/attach_rbox.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"

namespace vantel::app::attach {
namespace attach_strip_test {
namespace {

using testutil::ReadAvailable;

struct Attach {
  Attach(int cols = 80, int rows = 24) {
    s = std::make_shared<AttachSession>();
    EXPECT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    s->out.out_fd = out[1];
    s->stream.hooks.terminal_size = [cols, rows] {
      return session::WireSize{static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)};
    };
  }
  ~Attach() {
    ::close(out[0]);
    ::close(out[1]);
  }
  std::string Written() { return testutil::ReadAvailable(out[0]); }
  std::shared_ptr<AttachSession> s;
  int out[2] = {-1, -1};
};

// The lowest and highest row a rendering positions the cursor on (0 when it
// positions none).
std::pair<int, int> RowSpan(const std::string& bytes) {
  int lo = 0, hi = 0;
  for (std::size_t i = bytes.find("\x1b["); i != std::string::npos; i = bytes.find("\x1b[", i + 2)) {
    int row = 0, col = 0;
    char h = 0;
    if (std::sscanf(bytes.c_str() + i, "\x1b[%d;%d%c", &row, &col, &h) == 3 && h == 'H') {
      lo = lo == 0 ? row : std::min(lo, row);
      hi = std::max(hi, row);
    }
  }
  return {lo, hi};
}

compose_box::Model Box(int cols, int rows) {
  compose_box::Model m;
  m.Width = cols;
  m.Rows = rows;
  return m;
}

TEST(AttachStrip, StackingOfAGivenStrip) {
  struct Case {
    std::string name;
    StripModel strip;
    int rbox_rows, reserved;
    std::string head;  // what the bytes begin with
  };
  const RboxSlice rbox{4, "<reconnect box>"};
  const Case cases[] = {
      {"compose box alone", {Box(80, 24), true, {}, false}, 0, 6, "\x1b[?25l\x1b[19;1H"},
      {"reconnect box alone", {Box(80, 24), false, rbox, true}, 4, 4, "<reconnect box>"},
      {"reconnect box above the compose box", {Box(80, 24), true, rbox, true}, 4, 10, "<reconnect box>\x1b[?25l"},
      // A compose box that does not fit takes the reconnect box's rows with
      // it: only its one-line form is drawn.
      {"compose box too tall", {Box(80, 6), true, rbox, true}, 0, 0, "\x1b[?25l\r\x1b[2K"},
      {"nothing", {Box(80, 24), false, {}, false}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.strip.rboxRows(), c.rbox_rows) << c.name;
    EXPECT_EQ(c.strip.reserved(), c.reserved) << c.name;
    EXPECT_TRUE(c.strip.render().starts_with(c.head)) << c.name << ": " << c.strip.render();
    EXPECT_EQ(c.strip.render().find("<reconnect box>") != std::string::npos, c.rbox_rows > 0) << c.name;
  }
}

TEST(AttachStrip, StripForStacksTheReconnectBoxAboveTheComposer) {
  Attach a;
  AttachSession& s = *a.s;
  // Nothing up, composer closed: the compose box alone.
  StripModel strip = stripFor(s, "", 0, "", "");
  EXPECT_TRUE(strip.compose_shown);
  EXPECT_FALSE(strip.rbox_up);
  EXPECT_EQ(strip.reserved(), 6);

  attach_ends::showReconnectBoxWith(s, "reconnecting…");
  // Reconnect box up, composer closed: the reconnect box alone, over the
  // last rows.
  strip = stripFor(s, "", 0, "reconnecting… (1 · retry 1s)", "");
  EXPECT_FALSE(strip.compose_shown);
  ASSERT_TRUE(strip.rbox_up);
  const int alone = reconnect_box::Reserved(attach_ends::reconnectBoxModel(s, 80, 24));
  ASSERT_GT(alone, 0);
  EXPECT_EQ(strip.rboxRows(), alone);
  EXPECT_EQ(strip.reserved(), alone);
  EXPECT_EQ(RowSpan(strip.render()).second, 24);

  // Composer open: the compose box takes the bottom rows and the reconnect
  // box sits right above it; the reconnect status went into the box's title.
  setComposer(s, true, "ls", 2);
  strip = stripFor(s, "ls", 2, "reconnecting… (1 · retry 1s)", "");
  EXPECT_TRUE(strip.compose_shown);
  EXPECT_EQ(strip.compose.Status, "");
  EXPECT_EQ(strip.compose.Line, "ls");
  const int above = reconnect_box::Reserved(attach_ends::reconnectBoxModel(s, 80, 18));
  ASSERT_GT(above, 0);
  EXPECT_EQ(strip.rboxRows(), above);
  EXPECT_EQ(strip.reserved(), above + 6);
  const std::string bytes = strip.render();
  const std::string rbox = bytes.substr(0, bytes.find("\x1b[?25l\x1b[19;1H"));
  EXPECT_EQ(RowSpan(rbox).second, 18) << "the reconnect box ends right above the compose box";
  EXPECT_EQ(RowSpan(bytes).second, 24);

  // In trell the compose box is left out while the reconnect box is up.
  s.trell_mode = true;
  strip = stripFor(s, "ls", 2, "", "");
  EXPECT_FALSE(strip.compose_shown);
  EXPECT_EQ(strip.rboxRows(), alone);

  // A status that is not a route status stays the compose box's.
  s.trell_mode = false;
  strip = stripFor(s, "ls", 2, "uploading…", "");
  EXPECT_EQ(strip.compose.Status, "uploading…");
}

TEST(AttachStrip, SetDockReconnectRowsTwiceWritesOnce) {
  Attach a;
  AttachSession& s = *a.s;
  DockRecord& dock = s.composer.dock;
  dock.strip.store(true);
  dock.rows.store(30);
  dock.input_rows.store(1);
  {
    std::lock_guard lk(s.composer.composerMu);
    s.composer.box_shown = true;
    s.composer.box_reserved = 5;
  }
  setDockReconnectRows(s, 4);
  // The strip grows from 5 to 9 rows: the remote region scrolls up by 4 and
  // the saved cursor moves with it.
  EXPECT_EQ(a.Written(), "\x1b[r\x1b[30;1H\n\n\n\n\x1b[1;21r\x1b" "8\x1b[4A\x1b" "7");
  EXPECT_EQ(s.composer.box_reserved, 9);
  setDockReconnectRows(s, 4);
  EXPECT_EQ(a.Written(), "") << "the same rows again write nothing";
  EXPECT_EQ(dock.reconnect_rows.load(), 4);

  setDockReconnectRows(s, 0);
  EXPECT_EQ(a.Written(), "\x1b[?25l\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K\x1b[24;1H\x1b[2K\x1b[25;1H\x1b[2K"
                         "\x1b[26;1H\x1b[2K\x1b[27;1H\x1b[2K\x1b[28;1H\x1b[2K\x1b[29;1H\x1b[2K\x1b[30;1H\x1b[2K"
                         "\x1b[1;25r\x1b" "8");
  EXPECT_EQ(s.composer.box_reserved, 5);

  // Covered by the lock screen: the rows are followed, nothing is drawn.
  s.suppress.store(true);
  setDockReconnectRows(s, 3);
  EXPECT_EQ(a.Written(), "");
  EXPECT_EQ(s.composer.box_reserved, 8);
  s.suppress.store(false);

  // Without the dock strip only the count changes.
  dock.strip.store(false);
  setDockReconnectRows(s, 5);
  EXPECT_EQ(a.Written(), "");
  EXPECT_EQ(dock.reconnect_rows.load(), 5);
  EXPECT_EQ(s.composer.box_reserved, 8);
}

TEST(AttachStrip, DockReconnectRowsFor) {
  Attach a(80, 30);
  AttachSession& s = *a.s;
  EXPECT_EQ(dockReconnectRowsFor(s), 0) << "box down";
  attach_ends::showReconnectBoxWith(s, "reconnecting…");
  s.composer.dock.input_rows.store(2);
  EXPECT_EQ(dockReconnectRowsFor(s), reconnect_box::Reserved(attach_ends::reconnectBoxModel(s, 80, 24)));
}

TEST(AttachStrip, DockResizeSeq) {
  EXPECT_EQ(session::DockResizeSeq(24, 5, 7), "\x1b[r\x1b[24;1H\n\n\x1b[1;17r\x1b" "8\x1b[2A\x1b" "7");
  EXPECT_EQ(session::DockResizeSeq(24, 7, 5),
            "\x1b[?25l\x1b[18;1H\x1b[2K\x1b[19;1H\x1b[2K\x1b[20;1H\x1b[2K\x1b[21;1H\x1b[2K"
            "\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K\x1b[24;1H\x1b[2K\x1b[1;19r\x1b"
            "8");
  EXPECT_EQ(session::DockResizeSeq(24, 3, 0),
            "\x1b[?25l\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K\x1b[24;1H\x1b[2K\x1b[r\x1b"
            "8");
}

}  // namespace
}  // namespace attach_strip_test
}  // namespace vantel::app::attach
