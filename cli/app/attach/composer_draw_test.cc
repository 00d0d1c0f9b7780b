// The compose box in an attach: painted into a pipe and read back through
// the emulator, so the tests see the screen a terminal would show; the box
// record across opens, growth and closes; the held output a close writes;
// the model built from the session.
#include "cli/app/attach/composer_draw.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach_ends/attach_rbox.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/composing/compose_suggest/compose_suggest.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "core/protocol/pty_frame.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/config/update_notes/update_notes.h"
#include "headless-term/terminal.h"

namespace vantel::app::attach {
namespace composer_draw_test {
namespace {

using namespace std::chrono_literals;

using testutil::ReadAvailable;

// An attach whose screen writes land in a pipe, and an emulator that shows
// what a terminal would make of them. Remote output goes to both the
// attach's cursor tracker and the emulator, as the output side does.
class Screen {
 public:
  explicit Screen(int cols = 80, int rows = 24) : cols_(cols), rows_(rows) {
    s = std::make_shared<AttachSession>();
    // Both ends are non-blocking: reading the empty pipe returns at once, which a check that
    // nothing was written depends on.
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    s->out.out_fd = out_[1];
    // A pipe has no window size to ask for, so the session gets its size from this hook. The size
    // must match the tracker and the emulator below, or the box would be laid out for another
    // screen than the one checked.
    s->stream.hooks.terminal_size = [cols, rows] {
      return session::WireSize{static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)};
    };
    s->cursor_trk = std::make_shared<cursor::Tracker>(rows, cols);
    term = term::Terminal::New({term::WithSize(rows, cols)});
  }
  ~Screen() {
    ::close(out_[0]);
    ::close(out_[1]);
  }

  // These bytes bypass the pipe and the held output, so Show returns only what the attach itself
  // wrote. Tracker and emulator must get the same bytes, as the attach decides from the tracker
  // how far to scroll the emulator's screen.
  void Remote(std::string_view bytes) {
    s->cursor_trk->Feed(bytes);
    (void)term->Write(bytes);
  }
  // What the attach wrote since the last look, fed to the emulator.
  std::string Show() {
    // Reading drains the pipe, so each call returns only the bytes since the one before. Until
    // they are fed to the emulator here, Row, Cursor and the scroll region still show the old
    // screen.
    std::string got = testutil::ReadAvailable(out_[0]);
    (void)term->Write(got);
    return got;
  }
  std::string Row(int row1) const { return term->LineContent(row1 - 1); }
  // 1-based.
  std::pair<int, int> Cursor() const {
    auto [r, c] = term->CursorPos();
    return {r + 1, c + 1};
  }

  // Opens the composer with a line and paints it the way the key loop does.
  void Open(std::string line) {
    // The caret is a byte offset placed after the last byte; for the ASCII lines used here that is
    // also the number of characters.
    const int caret = static_cast<int>(line.size());
    // The line is recorded before it is painted. setComposer alone writes nothing and leaves the
    // box not shown, a state that other tests below use on purpose.
    setComposer(*s, true, line, caret);
    drawBoxFeedback(*s, line, caret, "", "");
  }

  std::shared_ptr<AttachSession> s;
  std::unique_ptr<term::Terminal> term;

 private:
  int cols_, rows_;
  int out_[2] = {-1, -1};
};

std::string Lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += base::Sprintf("%sline %d", i == from ? "" : "\r\n", i);
  return out;
}

// The border character takes three bytes in UTF-8, so it is appended as a string n times; n counts
// cells, not bytes.
std::string Rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

TEST(ComposerDraw, OpenScrollsTheRemoteUpAndCloseGivesTheRowsBack) {
  Screen sc;
  sc.Remote(Lines(1, 24));  // the screen is full: the cursor is on the last row
  sc.Open("hello");
  const std::string painted = sc.Show();
  // The literal is split because a hex escape takes every hex digit that follows it; written in
  // one piece, the 7 would become part of the escape's value. The same split appears wherever a
  // digit or a letter from a to f follows such an escape.
  EXPECT_TRUE(painted.starts_with("\x1b" "7")) << "the remote cursor is saved first";
  EXPECT_TRUE(painted.ends_with("\x1b[>0u")) << "keys arrive plain while the box is open";
  // Six rows opened by scrolling: the remote's last line sits above the box.
  EXPECT_EQ(sc.Row(18), "line 24");
  EXPECT_EQ(sc.Row(1), "line 7");
  EXPECT_TRUE(sc.Row(22).starts_with(Rule(20))) << sc.Row(22);  // the top border, chips at its right
  EXPECT_NE(sc.Row(22).find(" · cli "), std::string::npos) << sc.Row(22);
  EXPECT_EQ(sc.Row(23), "❯ hello");
  EXPECT_EQ(sc.Row(24), Rule(80));
  // The region is given as a 0-based top and an exclusive bottom, so (0, 18) means rows 1 to 18,
  // and the whole screen reads (0, 24).
  EXPECT_EQ(sc.term->ScrollRegion(), std::make_pair(0, 18));
  // The prompt sign and its space take two cells and "hello" five, so the caret stands in column
  // 8.
  EXPECT_EQ(sc.Cursor(), std::make_pair(23, 8));
  EXPECT_TRUE(boxPaintState(*sc.s).shown);
  // The tracker counts rows from 0: the last row was 23, and the six scrolled rows bring it to 17.
  EXPECT_EQ(sc.s->cursor_trk->Cursor().first, 17) << "the tracker follows the scroll";

  {
    std::lock_guard lk(sc.s->stdout_mu);
    sc.s->out.box_buf = "\r\nheld";
  }
  closeBoxDiscard(*sc.s, /*repaint=*/false, /*discard=*/false);
  const std::string closed = sc.Show();
  // The order matters. Resetting the scroll region homes the cursor, so the saved cursor is
  // restored after it. The saved position is row 24, from before the scroll, so six rows up give
  // row 18. The keyboard mode is popped and the cursor shown before the held output follows.
  EXPECT_EQ(closed, "\x1b[?25l\x1b[19;1H\x1b[2K\x1b[20;1H\x1b[2K\x1b[21;1H\x1b[2K\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K"
                    "\x1b[24;1H\x1b[2K\x1b[r\x1b" "8\x1b[6A\x1b[<u\x1b[?25h\r\nheld");
  // The cursor went back onto the remote's last line, and the held output
  // followed it.
  EXPECT_EQ(sc.Row(18), "line 24");
  EXPECT_EQ(sc.Row(19), "held");
  for (int row = 20; row <= 24; ++row) EXPECT_EQ(sc.Row(row), "") << row;
  EXPECT_EQ(sc.term->ScrollRegion(), std::make_pair(0, 24));
  EXPECT_FALSE(sc.s->out.box_active.load());
  EXPECT_TRUE(sc.s->out.box_buf.empty());
  EXPECT_EQ(sc.s->composer.box_clean, 0) << "held output was written over the clean rows";
  const BoxPaintState st = boxPaintState(*sc.s);
  EXPECT_FALSE(st.shown);
  EXPECT_EQ(st.line, "");
  EXPECT_FALSE(composerState(*sc.s).open);
}

TEST(ComposerDraw, GrowingBoxScrollsOnlyTheAddedRow) {
  Screen sc;
  sc.Remote(Lines(1, 24));
  sc.Open("hello");
  (void)sc.Show();
  // A second line: one more input row; only the remote region scrolls.
  setComposer(*sc.s, true, "hello\nworld", 11);
  // Caret 11 is the end of the text: five letters, the line break and five letters.
  drawBoxFeedback(*sc.s, "hello\nworld", 11, "", "");
  const std::string grown = sc.Show();
  EXPECT_EQ(grown.find("\x1b" "7"), std::string::npos) << "the remote cursor stays saved once";
  // The line feed is sent on row 18 while that is still the bottom of the region, so rows 1 to 18
  // scroll by one and the box below stays put. Were the region narrowed to 17 first, row 18 would
  // lie outside it and the line feed would scroll nothing.
  EXPECT_NE(grown.find("\x1b[18;1H\n\x1b[1;17r"), std::string::npos);
  EXPECT_EQ(sc.Row(17), "line 24");
  EXPECT_EQ(sc.Row(22), "❯ hello");
  EXPECT_EQ(sc.Row(23), "  world");
  // box_reserved is the height of the strip now; box_scroll is the sum of all scrolling since the
  // cursor was saved. Here both are 7, six from the opening and one from the growth, but they part
  // when a box opens over free rows or shrinks.
  EXPECT_EQ(sc.s->composer.box_reserved, 7);
  EXPECT_EQ(sc.s->composer.box_scroll, 7);
  closeBoxDiscard(*sc.s, false, false);
  (void)sc.Show();
  // Saved before any scroll, the cursor moves up by all seven rows.
  EXPECT_EQ(sc.Cursor(), std::make_pair(17, 8));
  EXPECT_EQ(sc.s->composer.box_clean, 7) << "nothing held: the released rows stay clean";
}

TEST(ComposerDraw, ReopenOverFreeRowsDoesNotScroll) {
  Screen sc;
  sc.Remote(Lines(1, 5));  // plenty of free rows below the cursor
  sc.Open("x");
  const std::string painted = sc.Show();
  // The region is set directly after the cursor is saved, with no line feed between them. Five
  // used rows fit into the 18 above the strip, so nothing has to move.
  EXPECT_NE(painted.find("\x1b" "7\x1b[1;18r"), std::string::npos) << "opening 0: only the region";
  EXPECT_EQ(sc.Row(1), "line 1");
  EXPECT_EQ(sc.Row(5), "line 5");
  closeBoxDiscard(*sc.s, false, false);
  (void)sc.Show();
  EXPECT_EQ(sc.Cursor(), std::make_pair(5, 7));
  // The six rows just erased are remembered as clean. They stay so because no held output was
  // written after the release.
  EXPECT_EQ(sc.s->composer.box_clean, 6);
  sc.Open("y");
  (void)sc.Show();
  EXPECT_EQ(sc.Row(1), "line 1");
  EXPECT_EQ(sc.Row(23), "❯ y");
}

TEST(ComposerDraw, DiscardDropsTheHeldOutput) {
  Screen sc;
  sc.Remote(Lines(1, 3));
  sc.Open("x");
  (void)sc.Show();
  {
    std::lock_guard lk(sc.s->stdout_mu);
    sc.s->out.box_buf = "secret";
    // Set together with the buffer, since a discard has to reset both; a mark left behind would
    // outlive the output it went with.
    sc.s->out.box_mark = true;
  }
  closeBoxDiscard(*sc.s, false, /*discard=*/true);
  const std::string closed = sc.Show();
  EXPECT_EQ(closed.find("secret"), std::string::npos);
  EXPECT_TRUE(sc.s->out.box_buf.empty());
  EXPECT_FALSE(sc.s->out.box_mark);
  // The discarded bytes never reached the screen, so the released rows are still blank, unlike in
  // a close that writes its held output over them.
  EXPECT_EQ(sc.s->composer.box_clean, 6);
}

TEST(ComposerDraw, CloseOfAHiddenBoxWritesOnlyTheHeldOutput) {
  Screen sc;
  {
    std::lock_guard lk(sc.s->stdout_mu);
    sc.s->out.box_buf = "later";
  }
  // Opens the composer in the record only. With no paint, no cursor was saved and no region set,
  // so the close must send none of the release sequence; restoring the cursor would move it to a
  // place never saved.
  setComposer(*sc.s, true, "typed", 5);
  closeBoxDiscard(*sc.s, true, false);
  EXPECT_EQ(sc.Show(), "later");
  EXPECT_FALSE(composerState(*sc.s).open);
}

TEST(ComposerDraw, CloseUnderTheReconnectBoxKeepsTheStrip) {
  Screen sc;
  sc.Remote(Lines(1, 24));
  attach_ends::showReconnectBoxWith(*sc.s, "reconnecting…");
  sc.Open("zqxj");
  (void)sc.Show();
  // The composer takes six of the 24 rows, so the reconnect box is measured against the remaining
  // 18. Once the composer is closed, the same model is measured against all 24.
  const int rbox = reconnect_box::Reserved(attach_ends::reconnectBoxModel(*sc.s, 80, 18));
  ASSERT_GT(rbox, 0);
  EXPECT_EQ(sc.s->composer.box_reserved, rbox + 6);
  closeBoxDiscard(*sc.s, true, false);
  (void)sc.Show();
  // The composer is closed; the strip is repainted with the reconnect box
  // alone, and its rows stay reserved.
  EXPECT_FALSE(composerState(*sc.s).open);
  EXPECT_TRUE(boxPaintState(*sc.s).shown);
  EXPECT_EQ(sc.s->composer.box_reserved, reconnect_box::Reserved(attach_ends::reconnectBoxModel(*sc.s, 80, 24)));
  EXPECT_TRUE(sc.s->out.box_active.load());
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(sc.Row(row).find("zqxj"), std::string::npos) << row;
}

TEST(ComposerDraw, PaintWaitsForTheScreenHoldingNoComposerLock) {
  Screen sc;
  sc.Remote(Lines(1, 3));
  setComposer(*sc.s, true, "x", 1);
  // Holding the screen lock here stops the painter at its first write, so the locks it keeps while
  // waiting can be probed from this thread.
  std::unique_lock screen(sc.s->stdout_mu);
  std::atomic<bool> painted{false};
  std::thread painter([&] {
    drawBoxFeedback(*sc.s, "x", 1, "", "");
    painted = true;
  });
  // The painter holds the paint lock for its whole course…
  for (int i = 0; i < 20000 && sc.s->composer.boxPaintMu.try_lock(); ++i) {
    // Getting the lock means the painter has not reached its paint yet, so it is given back at
    // once for the painter to take. The loop ends when try_lock fails, or after 20000 rounds of at
    // least 1 ms, so a painter that never starts cannot hang the test.
    sc.s->composer.boxPaintMu.unlock();
    std::this_thread::sleep_for(1ms);
  }
  // …and, waiting for the screen, no composer or key-filter lock.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(painted.load());
  // Another thread that held this lock would make try_lock fail. It is released straight away, as
  // the painter may need it to finish.
  EXPECT_TRUE(sc.s->composer.composerMu.try_lock());
  sc.s->composer.composerMu.unlock();
  EXPECT_TRUE(sc.s->keys.filterMu.try_lock());
  sc.s->keys.filterMu.unlock();
  // Must come before the join: the painter cannot end while this thread holds the screen.
  screen.unlock();
  painter.join();
  EXPECT_TRUE(painted.load());
  (void)sc.Show();
  EXPECT_EQ(sc.Row(23), "❯ x");
}

// A stream whose far end the test reads, on a daemon that can repaint.
struct Daemon {
  // The session gets one end of a socket pair as its stream and the test keeps the other, so
  // requests the attach sends can be read as real frames. The stream fields are set under connMu,
  // the lock that guards them.
  explicit Daemon(AttachSession& s) {
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    far = pair->first;
    std::lock_guard lk(s.stream.connMu);
    s.stream.pty_conn = std::make_shared<WriteBoundConn>(pair->second, 5s);
    s.stream.connected = true;
    s.stream.daemon.NoteHello(session::DaemonHello{.version = "v0.4.0"});
  }
  // The types of the frames sent so far (each was written whole before the
  // call that sent it returned).
  std::vector<int> Frames() {
    std::vector<int> types;
    for (;;) {
      // The deadline is renewed for each frame, so the loop ends after 100 ms of silence, and a
      // call that finds nothing takes that long. Frames read are gone: a later call returns only
      // those sent since.
      far->SetReadDeadline(std::chrono::steady_clock::now() + 100ms);
      base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*far);
      if (!f.ok()) break;
      types.push_back(f->type);
    }
    return types;
  }
  std::shared_ptr<base::Conn> far;
};

// A repaint request needs both conditions: the caller asks for it, and remote output was covered
// by the box. The three closes try each condition alone and then both together, which sends
// exactly one request.
TEST(ComposerDraw, CloseRepaintsWhatTheBoxCovered) {
  Screen sc;
  Daemon d(*sc.s);
  sc.Remote(Lines(1, 3));
  sc.Open("x");
  (void)sc.Show();
  closeBoxDiscard(*sc.s, /*repaint=*/true, false);
  EXPECT_TRUE(d.Frames().empty()) << "nothing covered: no repaint";

  sc.Open("x");
  sc.s->composer.box_covered.store(true);
  // The flag is cleared even though no repaint was asked for. Left set, it would make a later
  // close request a repaint for rows that its own box never covered.
  closeBoxDiscard(*sc.s, /*repaint=*/false, false);
  EXPECT_TRUE(d.Frames().empty()) << "no repaint asked";
  EXPECT_FALSE(sc.s->composer.box_covered.load()) << "taken by the close";

  sc.Open("x");
  sc.s->composer.box_covered.store(true);
  closeBoxDiscard(*sc.s, /*repaint=*/true, false);
  EXPECT_EQ(d.Frames(), std::vector<int>{protocol::pty::kRepaintRequest});
}

TEST(ComposerDraw, PaintOnlyWhatIsOpenOrShown) {
  Screen sc;
  int calls = 0;
  // The painter receives the line and caret from the composer's record, not from its caller, so it
  // checks both against what setComposer stored.
  const BoxPaint count = [&](std::string_view line, int caret) {
    ++calls;
    EXPECT_EQ(line, "abc");
    EXPECT_EQ(caret, 2);
  };
  EXPECT_FALSE(paintOpenComposer(*sc.s, count));
  EXPECT_FALSE(paintShownBox(*sc.s, count));
  setComposer(*sc.s, true, "abc", 2);
  EXPECT_TRUE(paintOpenComposer(*sc.s, count));
  EXPECT_FALSE(paintShownBox(*sc.s, count)) << "open, but not painted yet";
  // A painter run inside the guard takes the paint lock again.
  EXPECT_TRUE(paintOpenComposer(*sc.s, [&](std::string_view line, int caret) {
    // This real paint is what marks the box as shown, so that paintShownBox goes ahead afterwards.
    drawBoxFeedback(*sc.s, line, caret, "", "sent");
  }));
  EXPECT_TRUE(paintShownBox(*sc.s, count));
  // One call came from paintOpenComposer and one from paintShownBox. The two refusals at the start
  // and the one before the first paint returned false without running the painter.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(*sc.s->composer.shown_feedback.load(), "sent");
  (void)sc.Show();
  // The strip covers rows 19 to 24; the feedback goes on its second row, two above the top border
  // on row 22.
  EXPECT_EQ(sc.Row(20), "sent");
}

TEST(ComposerDraw, ReleaseAndReserveBytes) {
  // The arguments are the screen rows, the reserved rows and the rows scrolled. Erasing starts at
  // 24 - 6 + 1 = 19, and the cursor moves up by 3.
  EXPECT_EQ(boxReleaseBlob(24, 6, 3),
            "\x1b[?25l\x1b[19;1H\x1b[2K\x1b[20;1H\x1b[2K\x1b[21;1H\x1b[2K\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K"
            "\x1b[24;1H\x1b[2K\x1b[r\x1b" "8\x1b[3A\x1b[<u\x1b[?25h");
  // With nothing reserved only the cursor's own line is erased; there is no region to reset and no
  // scroll to take back.
  EXPECT_EQ(boxReleaseBlob(24, 0, 0), "\x1b[?25l\r\x1b[2K\x1b" "8\x1b[<u\x1b[?25h");
  EXPECT_EQ(boxReleaseBlob(10, 4, 40), "\x1b[?25l\x1b[7;1H\x1b[2K\x1b[8;1H\x1b[2K\x1b[9;1H\x1b[2K\x1b[10;1H\x1b[2K"
                                       "\x1b[r\x1b" "8\x1b[10A\x1b[<u\x1b[?25h");
  struct Case {
    std::string name;
    // previous is the old height, clean the rows that are already blank, reserved the new height.
    // Growing from 6 to 7 scrolls one row at the old region's bottom, 24 - 6 = 18, and then ends
    // the region at 17. Shrinking erases the whole old strip, and a new height of 0 resets the
    // region. The alternate screen is never scrolled here.
    int rows, previous, clean, reserved;
    bool alt;
    std::string want;
  };
  const Case cases[] = {
      {"grows over clean rows", 24, 6, 6, 7, false, "\x1b[18;1H\n\x1b[1;17r"},
      {"grows on the alternate screen", 24, 6, 6, 7, true, "\x1b[1;17r"},
      {"shrinks", 24, 7, 7, 6, false, "\x1b[?25l\x1b[18;1H\x1b[2K\x1b[19;1H\x1b[2K\x1b[20;1H\x1b[2K\x1b[21;1H\x1b[2K"
                                      "\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K\x1b[24;1H\x1b[2K\x1b[1;18r"},
      {"same size", 24, 6, 6, 6, false, "\x1b[1;18r"},
      {"nothing reserved", 24, 0, 0, 0, false, ""},
      {"shrinks to nothing", 24, 6, 6, 0, false, "\x1b[?25l\x1b[19;1H\x1b[2K\x1b[20;1H\x1b[2K\x1b[21;1H\x1b[2K"
                                                 "\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K\x1b[24;1H\x1b[2K\x1b[r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boxReservePrefix(c.rows, c.previous, c.clean, c.reserved, c.alt), c.want) << c.name;
  }
}

TEST(ComposerDraw, StripRecordAcrossPaints) {
  AttachSession s;
  struct Step {
    std::string name;
    int reserved, opening;
    bool known, alt;
    // Its values stand for: first paint, opening known on that first paint, previous height, clean
    // rows, and rows to scroll now.
    StripPaint want;
    // The running sum in box_scroll. Shrinking leaves it alone, because the cursor was saved
    // before any scroll and the close has to move up by everything scrolled since.
    int scroll_after;
  };
  // Open by scrolling 4, grow by 1 under text that needs the row, shrink
  // (nothing scrolls), grow under text with room to spare (nothing scrolls),
  // grow again on the alternate screen.
  const Step steps[] = {
      {"first, known", 6, 4, true, false, {true, true, 0, 0, 4}, 4},
      {"grows under text", 7, 3, true, false, {false, false, 6, 6, 1}, 5},
      {"shrinks", 6, 0, true, false, {false, false, 7, 7, 0}, 5},
      {"grows with room above", 7, 0, true, false, {false, false, 6, 6, 0}, 5},
      {"grows on the alternate screen", 8, 0, true, true, {false, false, 7, 7, 0}, 5},
  };
  // All steps share one session, so each starts from the record the last one left and their order
  // matters. In "grows under text" an opening of 3 is asked but only one row is added, from 6 to
  // 7, so 1 is scrolled and the sum goes from 4 to 5.
  for (const Step& st : steps) {
    EXPECT_EQ(recordStripPaint(s, st.reserved, st.opening, st.known, st.alt), st.want) << st.name;
    EXPECT_EQ(s.composer.box_scroll, st.scroll_after) << st.name;
  }
  // Taking the record returns whether the box was shown, its last height 8 and the scrolled sum 5,
  // and clears it, so that a second close finds nothing to release.
  EXPECT_EQ(takeBoxShown(s), (ShownBox{true, 8, 5}));
  EXPECT_EQ(s.composer.box_clean, 8);
  EXPECT_EQ(takeBoxShown(s), (ShownBox{false, 0, 0}));
  EXPECT_EQ(s.composer.box_clean, 8) << "a second take leaves the clean rows";
  // Unknown opening: the first paint reuses the clean rows and scrolls the rest.
  EXPECT_EQ(recordStripPaint(s, 10, 0, false, false), (StripPaint{true, false, 0, 8, 2}));
  invalidateBoxClean(s);
  EXPECT_EQ(s.composer.box_clean, 0);
}

TEST(ComposerDraw, AdaptiveOpening) {
  Screen sc;
  EXPECT_EQ(adaptiveOpening(*sc.s, 24, 6), std::make_pair(0, false)) << "tracker never fed";
  sc.Remote(Lines(1, 10));
  // Rows count from 0 here: ten lines end on row 9.
  EXPECT_EQ(usedBottomRow(*sc.s), 9);
  EXPECT_EQ(adaptiveOpening(*sc.s, 24, 6), std::make_pair(0, true));
  // The result is the number of rows to scroll and whether it is known. A strip of 16 leaves 8 of
  // 24 rows, and ten are used, so 2 must scroll; a strip of 6 leaves 18 and needs none.
  EXPECT_EQ(adaptiveOpening(*sc.s, 24, 16), std::make_pair(2, true));
  sc.Remote("\x1b[1;1H");  // the largest row seen still counts
  EXPECT_EQ(usedBottomRow(*sc.s), 9);
  // The offset moves the last used row from 9 to 12, which makes 13 used rows; 13 less the 8 left
  // above the strip gives 5.
  sc.s->first_open.rows.store(3);  // the remote screen is drawn 3 rows lower
  EXPECT_EQ(usedBottomRow(*sc.s), 12);
  EXPECT_EQ(adaptiveOpening(*sc.s, 24, 16), std::make_pair(5, true));
  sc.s->first_open.rows.store(0);
  sc.s->cursor_trk.reset();
  EXPECT_EQ(adaptiveOpening(*sc.s, 24, 6), std::make_pair(0, false));
}

TEST(ComposerDraw, ComposeModelFromTheSession) {
  Screen sc(100, 30);
  AttachSession& s = *sc.s;
  s.args.sid = "0123456789abcdef";
  {
    std::lock_guard lk(s.name_sync.mu);
    s.name_sync.compose_name = "build";
  }
  // 70,000,000 / 1,048,576 is 66.757, shown as "66.76mb" at level 1; the 200,000,000 set further
  // down reaches level 2.
  s.out.hist_bytes.store(70'000'000);
  s.args.cursor_style.style = 5;  // the terminal's probed shape: a blinking bar
  const base::Time now = s.stream.clock->Now();
  // The ages carry a remainder on purpose: 5 min 30 s must read "5m" and 2 h 59 s must read "2h",
  // as only the largest unit is shown and it is cut, not rounded.
  s.stream.stream_attached_at.store(now.UnixNano() - std::chrono::nanoseconds(5min + 30s).count());
  s.pty_created_at.store(now.Unix() - 2 * 3600 - 59);
  compose_box::Model m = composeModel(s, "ls", 1, "◉ view mode · alice", "fb");
  EXPECT_EQ(m.Width, 100);
  EXPECT_EQ(m.Rows, 30);
  EXPECT_EQ(m.Line, "ls");
  EXPECT_EQ(m.Cur, 1);
  EXPECT_EQ(m.StatusSGR, "\x1b[38;2;255;215;70m");
  EXPECT_EQ(m.Name, "build");
  EXPECT_EQ(m.ShortID, "01234567");
  EXPECT_EQ(m.History, "66.76mb");
  EXPECT_EQ(m.HistoryLevel, 1);
  EXPECT_EQ(m.Feedback, "fb");
  EXPECT_EQ(m.CursorStyle, 5);
  EXPECT_TRUE(m.Offline) << "no stream";
  EXPECT_EQ(m.Spinner, "");
  EXPECT_EQ(m.Live, "5m");
  EXPECT_EQ(m.Uptime, "2h");
  EXPECT_FALSE(m.Clock.empty());

  s.drop.reconnect_attempt.store(1);
  s.spin_state.store(2);
  s.spin_frame.store(12);
  // A rename not yet synced puts a sign before the name. The checks below set one flag after
  // another without clearing any, which shows the order of precedence: a failed sync replaces the
  // waiting sign, and a completed sync removes both.
  s.name_sync.rename_gen.store(1);
  s.out.hist_bytes.store(200'000'000);
  m = composeModel(s, "", 0, "reconnecting…", "");
  EXPECT_EQ(m.CursorStyle, 6) << "a blinking bar holds still while reconnecting";
  EXPECT_EQ(m.Spinner, "✳");
  EXPECT_EQ(m.StatusSGR, "");
  EXPECT_EQ(m.Name, "⟳  build");
  EXPECT_EQ(m.HistoryLevel, 2);
  s.name_sync.sync_failed.store(true);
  EXPECT_EQ(composeModel(s, "", 0, "", "").Name, "!  build");
  s.name_sync.synced.store(true);
  EXPECT_EQ(composeModel(s, "", 0, "", "").Name, "build");
  // A name set elsewhere cannot write escapes to this terminal.
  {
    std::lock_guard lk(s.name_sync.mu);
    s.name_sync.compose_name = "evil\x1b[2J";
  }
  s.args.sid = "\x1b]0;x\x07" "abcdef";
  m = composeModel(s, "", 0, "", "");
  EXPECT_EQ(m.Name, "evil?[2J");
  // Each control byte becomes one question mark and the id is cut to eight characters: two of the
  // eight are replaced bytes, and only "ab" of the tail remains.
  EXPECT_EQ(m.ShortID, "?]0;x?ab");
  EXPECT_EQ(connectingBoxModel(80, 24, "\x1b[1m", "\x07", "", 0, s.cfg).Name, "?");
}

TEST(ComposerDraw, TheVersionChipsReadTheUpdateNotes) {
  Screen sc(100, 30);
  // The notes are shared by the whole process, not held by the session, so they are reset here and
  // again at the end to keep this test and others apart.
  update_notes::ResetForTest();
  EXPECT_EQ(composeModel(*sc.s, "", 0, "", "").ClientUpdate, "");
  update_notes::SetClient("9.9.9", "v9.9.9.2026.12.19.abc");
  ASSERT_TRUE(update_notes::BeginDaemonCheck("v0.1.0"));
  // The daemon check is begun and finished under the same running version. The chips then show the
  // short versions, not the long tags passed beside them.
  ASSERT_TRUE(update_notes::FinishDaemonCheck("v0.1.0", "0.2.0", "v0.2.0.2026.12.19.def"));
  compose_box::Model m = composeModel(*sc.s, "", 0, "", "");
  EXPECT_EQ(m.ClientUpdate, "9.9.9");
  EXPECT_EQ(m.DaemonUpdate, "0.2.0");
  update_notes::ResetForTest();
}

TEST(ComposerDraw, ConnectingBoxModel) {
  const client_config::Config cfg;
  // This model is built from its arguments alone, with no session or stream, so it is offline and
  // has no version for the far side.
  const compose_box::Model m = connectingBoxModel(80, 24, "01234567", "build", "", 3, cfg);
  EXPECT_EQ(m.Status, "connecting…");
  EXPECT_TRUE(m.Offline);
  EXPECT_EQ(m.Spinner, "✶");
  EXPECT_EQ(m.Name, "build");
  EXPECT_EQ(m.ShortID, "01234567");
  EXPECT_FALSE(m.ClientVersion.empty());
  EXPECT_EQ(m.Line, "");
  EXPECT_EQ(m.Feedback, "");
  EXPECT_EQ(m.PtyVersion, "");
  const std::string top = compose_box::Render(m);
  EXPECT_NE(top.find(" connecting… "), std::string::npos);
}

TEST(ComposerDraw, SmallTables) {
  struct Steady {
    int style;
    bool reconnecting;
    int want;
  };
  for (const Steady& c : std::vector<Steady>{{0, true, 4}, {3, true, 4}, {1, true, 2}, {5, true, 6}, {2, true, 2},
                                             {6, true, 6}, {5, false, 5}, {0, false, 0}}) {
    // The numbers are the terminal's cursor shapes, where odd ones blink and the next even one is
    // the same shape held steady: 1 becomes 2, 3 becomes 4, 5 becomes 6. The default 0 becomes 4,
    // even shapes stay, and outside a reconnect the style passes unchanged.
    EXPECT_EQ(SteadyCursorStyle(c.style, c.reconnecting), c.want) << c.style << c.reconnecting;
  }
  struct History {
    std::int64_t bytes;
    std::string want;
  };
  for (const History& c : std::vector<History>{{0, ""}, {-5, ""}, {1, "1kb"}, {2047, "1kb"}, {2048, "2kb"},
                                               {1'048'575, "1023kb"}, {1'048'576, "1.00mb"}}) {
    // Kilobytes are whole and cut, so 2047 bytes read "1kb", but any positive size reads at least
    // "1kb". From 1,048,576 bytes on the unit is mb with two decimals. Zero and negative sizes
    // give no text.
    EXPECT_EQ(compose_suggest::FormatHistorySize(c.bytes), c.want) << c.bytes;
  }
  struct Load {
    int thermal;
    double cpu;
    int want;
  };
  for (const Load& c : std::vector<Load>{{0, -3, 0}, {0, 0, 1}, {0, 50, 1}, {0, 50.5, 2}, {0, 70, 2}, {0, 85, 3},
                                         {0, 95, 4}, {0, 96, 5}, {4, 10, 4}, {9, 10, 5}}) {
    protocol::HostStats st;
    st.thermal = c.thermal;
    st.cpu_percent = c.cpu;
    // A thermal value above 0 decides the level alone, capped at 5, so 9 gives 5 even at 10 % CPU.
    // Otherwise the CPU decides, with limits that belong to the lower level: 50 is level 1 and
    // 50.5 level 2, 95 is 4 and 96 is 5. A negative CPU value gives 0, no level.
    EXPECT_EQ(LoadLevel(st), c.want) << c.thermal << " " << c.cpu;
  }
}

TEST(ComposerDraw, RouteTags) {
  struct Fit {
    std::string kind, identity;
    bool prefer_kind;
    int budget;
    std::string want;
  };
  const Fit fits[] = {
      {"local", "alice@lap", false, 0, ""},
      {"local", "alice@lap", false, 1, "…"},
      {"local", "alice@lap", false, 40, "local → alice@lap"},
      {"local", "alice@laptop-at-home", false, 10, "…p-at-home"},
      {"relay", "alice@gw", true, 7, "relay"},
      {"relay-europe", "alice@gw", true, 6, "…urope"},
      {"", "box", false, 3, "box"},
  };
  for (const Fit& c : fits) {
    // The budget counts characters, the ellipsis included. A cut keeps the end of the text: a
    // budget of 10 leaves the ellipsis and the last nine, "p-at-home". With prefer_kind, a tag too
    // long as a whole falls back to the kind, which is itself cut if needed. An empty kind drops
    // the arrow.
    EXPECT_EQ(fitRouteTag(c.kind, c.identity, c.prefer_kind, c.budget), c.want) << c.identity << " " << c.budget;
  }
  const std::string key64(64, 'a');
  EXPECT_EQ(gatewayLabel(key64, "", ""), "aaaaaaaa");
  // Only a key of 64 hex digits is shortened to its first eight. One "g" makes it an ordinary
  // name, which is kept whole.
  EXPECT_EQ(gatewayLabel(key64.substr(0, 63) + "g", "", ""), key64.substr(0, 63) + "g");
  EXPECT_EQ(gatewayLabel("abcdef12", "", "bob"), "bob@abcdef12");
  EXPECT_EQ(gatewayLabel(key64, "home", "bob"), "bob@home");
}


TEST(ComposerDraw, CloseForTheLockLeavesNothingCleanAndHoldsTheOutputBehindTheLock) {
  EXPECT_EQ(composeBoxLockTransition(24, 6, 3, /*shown=*/false), "");
  EXPECT_EQ(composeBoxLockTransition(24, 6, 3, true),
            "\x1b[?25l\x1b[19;1H\x1b[2K\x1b[20;1H\x1b[2K\x1b[21;1H\x1b[2K\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K"
            "\x1b[24;1H\x1b[2K\x1b[r\x1b" "8\x1b[3A\x1b[<u")
      << "the cursor stays hidden for the lock screen";
  Screen sc;
  sc.Remote(Lines(1, 24));
  sc.Open("secret plan");
  (void)sc.Show();
  {
    std::lock_guard lk(sc.s->stdout_mu);
    sc.s->out.box_buf = "held";
  }
  sc.s->composer.box_covered.store(true);
  bool drawn = false;
  closeBoxAndLock(*sc.s, [&] {
    drawn = true;
    // Drawn after both locks: the lock screen paints through them itself.
    EXPECT_EQ(session::ScreenLockDepth(session::ScreenLock::kBoxPaint), 0);
    EXPECT_EQ(session::ScreenLockDepth(session::ScreenLock::kStdout), 0);
  });
  EXPECT_TRUE(drawn);
  const std::string closed = sc.Show();
  // The full screen had to scroll by all six rows, hence 6 for both the reserved and the scrolled
  // rows. The close ends there: the held output is moved to lock_buf, as writing it now would put
  // remote text on the locked screen.
  EXPECT_EQ(closed, composeBoxLockTransition(24, 6, 6, true));
  EXPECT_EQ(closed.find("held"), std::string::npos);
  EXPECT_TRUE(sc.s->out.box_buf.empty());
  EXPECT_EQ(sc.s->out.lock_buf, "held") << "written at the unlock";
  EXPECT_FALSE(sc.s->out.box_active.load());
  EXPECT_FALSE(sc.s->composer.box_covered.load());
  EXPECT_EQ(sc.s->composer.box_clean, 0) << "the lock screen draws over every row";
  EXPECT_FALSE(composerState(*sc.s).open);
  EXPECT_FALSE(boxPaintState(*sc.s).shown);
  // The next open reuses no rows the lock screen drew on.
  EXPECT_EQ(recordStripPaint(*sc.s, 6, 0, /*known=*/false, false), (StripPaint{true, false, 0, 0, 6}));
}

TEST(ComposerDraw, ClockTickRepaintsOnlyAnOpenComposer) {
  Screen sc;
  redrawClock(*sc.s);
  EXPECT_EQ(sc.Show(), "") << "closed: nothing";
  sc.Open("x");
  (void)sc.Show();
  redrawClock(*sc.s);
  EXPECT_NE(sc.Show().find("❯"), std::string::npos);
  // The composer stays open in its record under the view; only the painting stops, so clearing the
  // flag is enough to let it go on.
  sc.s->pager_open.store(true);
  redrawClock(*sc.s);
  EXPECT_EQ(sc.Show(), "") << "a full-screen view covers the box";
  sc.s->pager_open.store(false);
  sc.s->suppress.store(true);
  redrawClock(*sc.s);
  EXPECT_EQ(sc.Show(), "");
  EXPECT_TRUE(sc.s->run.lock_tick.TryRecv().has_value()) << "the lock screen's clock ticks instead";
}

TEST(ComposerDraw, StatusOfTheLineFollowsTheStream) {
  Screen sc;
  AttachSession& s = *sc.s;
  s.spin_state.store(kSpinConnect);
  EXPECT_EQ(transferOrRoleStatus(s), "connecting…") << "typing while the first stream opens";
  s.spin_state.store(2);
  s.drop.reconnect_attempt.store(2);
  EXPECT_EQ(transferOrRoleStatus(s), CurrentReconnectStatus(s));
  EXPECT_NE(transferOrRoleStatus(s), "connecting…");
  {
    std::lock_guard lk(s.stream.connMu);
    s.stream.connected = true;
  }
  // The reconnect attempt still reads 2 at this point, so a connected stream outweighs it: the
  // role is shown as soon as the stream is up.
  s.wgate.Demote(write_gate::Writer{.device = "d2"});
  EXPECT_EQ(transferOrRoleStatus(s), "◉ view mode");
}

// The key loop's way into the composer: Ctrl+] opens it with the saved
// draft, each edit is drawn and becomes the draft (a passphrase never
// does), an edit ends a history recall, Escape gives the rows back.
TEST(ComposerDraw, KeysOpenEditAndCloseTheComposer) {
  vantel::testing::TempDir dir;
  ASSERT_FALSE(base::MkdirAll(dir.Join("record"), 0700));
  Screen sc;
  AttachSession& s = *sc.s;
  s.args.ls = std::make_shared<local_session::Session>(dir.Join("record"), local_session::Meta{});
  ASSERT_FALSE(s.args.ls->SaveDraft("git st"));
  sc.Remote("$ ");

  // The byte 0x1d is what a terminal sends for Ctrl+]. The key filter must receive the saved draft
  // along with the composer, or the next key would edit an empty line and overwrite the draft.
  EXPECT_FALSE(processChunk(s, "\x1d"));
  ComposerState st = composerState(s);
  EXPECT_TRUE(st.open);
  EXPECT_EQ(st.line, "git st");
  EXPECT_EQ(st.caret, 6);
  {
    std::lock_guard lk(s.keys.filterMu);
    EXPECT_EQ(s.keys.filter.line(), "git st") << "the filter edits the draft from here";
  }
  sc.Show();
  // The prefix is cut by the byte length of the expected text, as the prompt sign takes more than
  // one byte. Only a prefix is compared, so anything drawn further right does not matter.
  EXPECT_EQ(sc.Row(23).substr(0, std::string("❯ git st").size()), "❯ git st");
  EXPECT_EQ(sc.Cursor(), std::make_pair(23, 9));
  EXPECT_EQ(sc.Row(1), "$") << "the box opened below the used rows without scrolling";

  s.history.hist_idx = 0;  // a recalled entry was shown
  EXPECT_FALSE(processChunk(s, "a"));
  EXPECT_EQ(composerState(s).line, "git sta");
  EXPECT_EQ(*s.args.ls->Draft(), "git sta");
  EXPECT_EQ(s.history.hist_idx, -1) << "an edit ends the recall";
  EXPECT_EQ(s.history.hist_in_progress, "git sta");
  sc.Show();
  EXPECT_EQ(sc.Row(23).substr(0, std::string("❯ git sta").size()), "❯ git sta");

  // The kill and the new text arrive in one chunk and are handled in order. The stored draft ends
  // up empty, so the earlier "git sta" is gone too and not left behind in place of the passphrase.
  EXPECT_FALSE(processChunk(s, "\x15/lock pw"));  // Ctrl+U, then a passphrase
  EXPECT_EQ(composerState(s).line, "/lock pw");
  EXPECT_EQ(*s.args.ls->Draft(), "") << "a passphrase is never kept as the draft";

  // A chunk holding the escape byte alone counts as the Escape key, not as the start of a
  // sequence.
  EXPECT_FALSE(processChunk(s, "\x1b"));
  st = composerState(s);
  EXPECT_FALSE(st.open);
  EXPECT_EQ(st.line, "");
  sc.Show();
  for (int row = 19; row <= 24; ++row) EXPECT_EQ(sc.Row(row), "") << row;
  EXPECT_EQ(sc.Row(1), "$");
  // The prompt "$ " fills two cells of row 1, so the restored cursor stands in column 3; nothing
  // was scrolled and no row has to be taken back.
  EXPECT_EQ(sc.Cursor(), std::make_pair(1, 3)) << "the remote cursor is back";
}

TEST(ComposerDraw, ComposeModelHintsFallbackAndCleanedUser) {
  vantel::testing::TempDir dir;
  ASSERT_FALSE(base::MkdirAll(dir.Join("record"), 0700));
  Screen sc;
  AttachSession& s = *sc.s;
  local_session::Meta meta;
  meta.User = "bob\x1b[1m";
  s.args.ls = std::make_shared<local_session::Session>(dir.Join("record"), meta);
  compose_box::Model m = composeModel(s, "/rel", 4, "", "");
  EXPECT_EQ(m.User, "bob?[1m") << "a relay or daemon name writes no escapes";
  ASSERT_FALSE(m.Hints.empty());
  EXPECT_EQ(m.Hints[0].Name, "/release");
  EXPECT_TRUE(composeModel(s, "ls", 2, "", "").Hints.empty());
  // Without feedback of its own the hint row shows the one-shot status.
  s.status.once.set("copied", [](std::uint64_t) {});
  EXPECT_EQ(composeModel(s, "", 0, "", "").Feedback, "copied");
  // Feedback passed by the caller wins over the one-shot status, which is still set at this point.
  EXPECT_EQ(composeModel(s, "", 0, "", "fb").Feedback, "fb");
  (void)s.status.once.clear(0);
}

}  // namespace
}  // namespace composer_draw_test
}  // namespace vantel::app::attach
