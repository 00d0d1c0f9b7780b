// The redraw and reattach keys on a real stream of the daemon stand-in, and
// the connecting box's hold on the key filter.
#include "cli/app/attach/attach_refresh.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_standin_testutil.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/run_record/run_record.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
namespace attach_refresh_test {
namespace {

namespace pty = protocol::pty;
using namespace std::chrono_literals;

// Sets only the kind, so a test can hand applyFilterEvent a decoded key without sending bytes
// through the filter.
key_filter::Event KeyEvent(key_filter::Kind kind) {
  key_filter::Event e;
  e.Kind = kind;
  return e;
}

using RefreshStandinTest = testutil::AttachedOnStandin;

// Where the boxes of a session without a terminal are drawn.
int DevNull() {
  // Opened on the first call and kept until the process ends. The sessions share this one
  // descriptor, so a test must not close it.
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// A daemon that can repaint gets one request with payload 0x01, which stands for five screens, and
// no resize frame.
TEST_F(RefreshStandinTest, F5ClearsAndAsksForFiveScreens) {
  Attach("v0.5.0");
  // The length before the key press is where the later search starts, so a clear drawn during the
  // attach cannot satisfy it.
  const std::size_t drawn_before = Drawn().size();
  EXPECT_FALSE(processChunk(*s_, "\x1b[15~"));  // F5
  ASSERT_TRUE(Eventually([&] { return !Frames("in", pty::kRepaintRequest).empty(); }));
  // Comparing the whole vector also checks that the key press produced a single request.
  EXPECT_EQ(Frames("in", pty::kRepaintRequest), std::vector<std::string>{"\x01"});
  // The answer is drawn after the local clear.
  ASSERT_TRUE(Eventually([&] { return !Frames("out", pty::kRepaintOutput).empty(); }));
  ASSERT_TRUE(Eventually([&] { return Drawn().find("\x1b[2J\x1b[H", drawn_before) != std::string::npos; }));
  EXPECT_TRUE(Frames("in", pty::kResize).empty());
}

// v0.1.50 is below the version gate for repaint requests, so the redraw has to come from the
// remote program: the size is sent again, then Ctrl-L as if it had been typed.
TEST_F(RefreshStandinTest, F5OnADaemonTooOldToRepaintNudgesAtTheWireSize) {
  Attach("v0.1.50");
  const std::size_t drawn_before = Drawn().size();
  // Attaching sends frames of its own, so only those past this index belong to the key press.
  const std::size_t frames_before = AllFrames("in").size();
  EXPECT_FALSE(applyFilterEvent(*s_, KeyEvent(key_filter::KindRefresh)));
  auto after = [&] {
    std::vector<std::string> all = AllFrames("in");
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(frames_before), all.end());
  };
  ASSERT_TRUE(Eventually([&] { return after().size() >= 2; }));
  // A frame here is its type byte and then the payload: columns and rows as two big-endian 16-bit
  // numbers, 0x0050 = 80 and 0x0018 = 24. The explicit length 4 is needed because the literal
  // starts with a NUL, which would otherwise end the string at once.
  const std::string resize80x24 = std::string(1, static_cast<char>(pty::kResize)) + std::string("\x00\x50\x00\x18", 4);
  const std::string ctrl_l = std::string(1, static_cast<char>(pty::kInput)) + "\x0c";
  // The comparison fixes the order too: the size goes out before Ctrl-L, and nothing else is sent
  // between them.
  EXPECT_EQ(after(), (std::vector<std::string>{resize80x24, ctrl_l}));
  EXPECT_TRUE(Eventually([&] { return Drawn().find("\x1b[2J\x1b[H", drawn_before) != std::string::npos; }))
      << Drawn();
  EXPECT_TRUE(Frames("in", pty::kRepaintRequest).empty());
}

// The reattach key ends the stream, not the attach: processChunk returns false as it does for F5,
// and the loss is reported through run.drop.
TEST_F(RefreshStandinTest, ShiftF5ClosesTheStreamAsAManualRefresh) {
  Attach("v0.5.0");
  EXPECT_FALSE(processChunk(*s_, "\x1b[15;2~"));  // Shift+F5
  // The wait is bounded so that a missing drop fails the test instead of hanging it.
  std::optional<DropEvent> ev = s_->run.drop.RecvFor(60s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_FALSE(ev->closed);
  std::shared_ptr<const std::string> cause = s_->stream.drop_cause.load();
  ASSERT_TRUE(cause);
  // The recorded cause is what marks this drop as asked for by the user.
  EXPECT_EQ(*cause, "manual_refresh");
}

TEST_F(RefreshStandinTest, TheSettleRepaintWaitsWhileABoxCoversTheScreen) {
  Attach("v0.5.0");
  // A box is up that is not the open composer: nothing is asked.
  setComposer(*s_, false, "", 0);
  drawBoxFeedback(*s_, "", 0, "detaching…", "");
  // Without a box on screen the next pulse would prove nothing, so the test stops here if none is
  // shown.
  ASSERT_TRUE(boxPaintState(*s_).shown);
  // A request sent by this pulse would add to the count of one that is checked after the second
  // pulse.
  handleRefreshPulse(*s_);
  // The open composer: the screen is asked for, then the composer is drawn
  // again over it.
  setComposer(*s_, true, "draft", 5);
  const std::size_t drawn_before = Drawn().size();
  handleRefreshPulse(*s_);
  ASSERT_TRUE(Eventually([&] { return !Frames("in", pty::kRepaintRequest).empty(); }));
  EXPECT_EQ(Frames("in", pty::kRepaintRequest).size(), 1u);
  // Both searches run on one copy of the output. Looking for the draft only from the clear onwards
  // proves the order, since text drawn before the clear would have been wiped by it.
  ASSERT_TRUE(Eventually([&] {
    const std::string drawn = Drawn();
    const std::size_t clear = drawn.find("\x1b[2J\x1b[H", drawn_before);
    return clear != std::string::npos && drawn.find("draft", clear) != std::string::npos;
  }));
}

// The composer drawn again after the settle keeps its status: a transfer's
// progress does not vanish with each settle.
TEST_F(RefreshStandinTest, TheSettleRepaintKeepsTheComposersTransferStatus) {
  Attach("v0.5.0");
  setComposer(*s_, true, "draft", 5);
  // The status is stored in the session and not passed to the redraw, so the settle has to pick it
  // up from there by itself.
  s_->upload.transfer.store(std::make_shared<const session::TransferShow>(
      session::TransferShow{7, session::kTransferDownload, "downloading… 40% (8M/20M)"}));
  const std::size_t drawn_before = Drawn().size();
  handleRefreshPulse(*s_);
  // The status must appear after the clear. Its presence earlier in the output would not show that
  // it survived the redraw.
  ASSERT_TRUE(Eventually([&] {
    const std::string drawn = Drawn();
    const std::size_t clear = drawn.find("\x1b[2J\x1b[H", drawn_before);
    return clear != std::string::npos && drawn.find("downloading… 40% (8M/20M)", clear) != std::string::npos;
  })) << Drawn().substr(drawn_before);
  s_->upload.transfer.store(nullptr);
}

// A default session has no stream, so both keys take their refusal path: one line of text each and
// no change to the session's drop cause.
TEST(RefreshTest, WithoutAStreamRedrawAndReattachOnlySaySo) {
  AttachSession s;
  s.out.out_fd = DevNull();
  std::string written;
  // Captures what would go to the screen, so the messages can be compared byte for byte.
  s.keys.wire.writeScreen = [&](std::string_view b) { written += b; };
  const std::string client(build_channel::Names().Client);
  RefreshViewFromKey(s);
  EXPECT_EQ(written, "\r\n" + client + ": rerender: not connected\r\n");
  written.clear();
  ReattachPTY(s);
  EXPECT_EQ(written, "\r\n" + client + ": refresh: not connected\r\n");
  // No stream was closed, so no cause may stay behind to be taken for the reason of a later drop.
  EXPECT_FALSE(s.stream.drop_cause.load());
}

TEST(ConnectingBoxTest, HoldsTheFilterForConnecting) {
  AttachSession s;
  s.out.out_fd = DevNull();
  ShowConnectingBox(s, /*measure=*/false);
  // 1 is the value Run stores while the first attach is under way. The spinner ticker advances its
  // frame only while this is not 0.
  EXPECT_EQ(s.spin_state.load(), 1);
  // The filter is guarded by filterMu, so even a test reads it under the lock.
  std::lock_guard lk(s.keys.filterMu);
  EXPECT_TRUE(s.keys.filter.InComposer());
  EXPECT_EQ(s.keys.filter.LockReason(), key_filter::LockConnecting);
  EXPECT_TRUE(s.keys.filter.line().empty());
}

TEST(ConnectingBoxTest, ReconcileKeepsAHalfTypedLine) {
  struct Case {
    std::string typed;
    bool stays_open;
  };
  // The two cases are the two outcomes: "ech" typed while connecting becomes the draft of an
  // ordinary open composer, while an empty line lets the box go away.
  for (const Case& c : std::vector<Case>{{"ech", true}, {"", false}}) {
    AttachSession s;
    s.out.out_fd = DevNull();
  s.out.out_fd = DevNull();
    ShowConnectingBox(s, /*measure=*/false);
    {
      // The lock is held only for the typing and released before ReconcileConnecting, which
      // changes the filter as well.
      std::lock_guard lk(s.keys.filterMu);
      (void)s.keys.filter.Feed(c.typed);
    }
    ReconcileConnecting(s);
    EXPECT_EQ(s.spin_state.load(), 0) << c.typed;
    {
      std::lock_guard lk(s.keys.filterMu);
      EXPECT_EQ(s.keys.filter.InComposer(), c.stays_open) << c.typed;
      EXPECT_EQ(s.keys.filter.line(), c.typed);
      // The connecting lock is lifted in both cases, whether or not the composer stays open.
      EXPECT_EQ(s.keys.filter.LockReason(), key_filter::LockNone);
    }
    // The drawn composer has state of its own beside the filter's. The two must agree, or the box
    // would show a line other than the one being edited.
    const ComposerState shown = composerState(s);
    EXPECT_EQ(shown.open, c.stays_open) << c.typed;
    EXPECT_EQ(shown.line, c.typed);
  }
}

TEST(ConnectingBoxTest, ClosingTheBoxResetsTheComposerButNotTheDock) {
  AttachSession s;
  s.out.out_fd = DevNull();
  ShowConnectingBox(s, /*measure=*/false);
  {
    std::lock_guard lk(s.keys.filterMu);
    (void)s.keys.filter.Feed("abc");
    // Docked after the typing, so the close has both a line to drop and a dock to keep.
    s.keys.filter.SetDocked(true);
  }
  CloseConnectingBox(s);
  std::lock_guard lk(s.keys.filterMu);
  EXPECT_TRUE(s.keys.filter.InComposer());  // docked: the composer stays
  // The composer stays, but "abc" is gone from it.
  EXPECT_TRUE(s.keys.filter.line().empty());
  EXPECT_EQ(s.keys.filter.LockReason(), key_filter::LockNone);
}

TEST(ConnectingBoxTest, ClosingUnderTheReconnectBoxKeepsTheKeysCaptive) {
  AttachSession s;
  s.out.out_fd = DevNull();
  ShowConnectingBox(s, /*measure=*/false);
  // The reconnect box is up before the composer box closes, so the close has to take it into
  // account.
  s.rbox.state.show("reconnecting…");
  CloseComposerBoxDiscard(s, /*discard=*/true);
  std::lock_guard lk(s.keys.filterMu);
  // Being in the composer and being captive are separate states: the composer has ended, yet keys
  // are still held while the reconnect box is shown.
  EXPECT_FALSE(s.keys.filter.InComposer());
  EXPECT_TRUE(s.keys.filter.IsCaptive());
}

TEST(ConnectingBoxTest, BeforeAnAttachTheBoxIsWrittenToStandardOutput) {
  // The size is fixed at 80x24 because standard output becomes a pipe below, and a pipe has no
  // terminal size to ask for.
  ScopedAttachSteps size([] {
    AttachSteps steps = DefaultAttachSteps();
    steps.term_size = [] { return std::pair<int, int>{80, 24}; };
    return steps;
  }());
  local_session::Meta meta;
  meta.PtySid = "0123456789abcdef";
  meta.Name = "build";
  run_record::RunRecord record;
  record.cfg = std::make_shared<client_config::Config>();
  record.auth.user = "dev";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // A copy of the real standard output, kept so that it can be put back after the capture.
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  // Nothing reads the pipe until this call has returned, so the box has to fit into the pipe's
  // buffer.
  PaintConnectingBoxBeforeAttach(meta, record);
  // Put back before the output is checked, so that failure messages reach the real output. It also
  // drops one of the two descriptors of the pipe's write end.
  ASSERT_EQ(::dup2(saved, STDOUT_FILENO), STDOUT_FILENO);
  ::close(saved);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // The loop ends at end of file, which comes only because both descriptors of the write end are
  // closed by now.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_NE(out.find("connecting…"), std::string::npos) << out;
  EXPECT_NE(out.find("build"), std::string::npos) << out;
  // The box shows the start of the session id, here its first eight characters.
  EXPECT_NE(out.find("01234567"), std::string::npos) << out;
  EXPECT_EQ(out.find("01234567 89"), std::string::npos) << out;
  // The cursor stays where the remote screen begins, not on the box's caret.
  EXPECT_TRUE(out.starts_with("\x1b" "7")) << out;
  // ESC 7 saves the cursor and ESC 8 restores it. The literals are split because a hex escape
  // takes every hex digit after it, so "\x1b8" would be read as the single value 0x1b8.
  EXPECT_TRUE(out.ends_with("\x1b" "8")) << out;
}

TEST(ForceComposerTest, OpensEmptyOnceAndKeepsAnOpenLine) {
  AttachSession s;
  s.out.out_fd = DevNull();
  ForceComposer(s);
  {
    std::lock_guard lk(s.keys.filterMu);
    EXPECT_TRUE(s.keys.filter.InComposer());
    (void)s.keys.filter.Feed("x");
  }
  // The second call finds the composer open and must leave its line alone, where opening it anew
  // would lose the "x".
  ForceComposer(s);
  std::lock_guard lk(s.keys.filterMu);
  EXPECT_EQ(s.keys.filter.line(), "x");
}

}  // namespace
}  // namespace attach_refresh_test
}  // namespace vantel::app::attach
