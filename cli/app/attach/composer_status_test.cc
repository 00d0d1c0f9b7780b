// The one-shot status on a fake clock, painted into a pipe; the role line
// over the write gate; the tips.
#include "cli/app/attach/composer_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::attach {
namespace composer_status_test {
namespace {

using testutil::ReadAvailable;

// An attach at 80 × 24 whose screen is a pipe, with the status timed on a
// fake clock.
struct StatusRig {
  // Declared before the record so that it is destroyed after it: the record's status stops its
  // timer in its destructor, and that timer runs on this clock.
  base::FakeClock clock;
  std::shared_ptr<AttachSession> s = std::make_shared<AttachSession>();
  int out[2] = {-1, -1};

  StatusRig() {
    // Non-blocking, so that reading a pipe nothing was painted into returns at once instead of
    // hanging the test.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    s->out.out_fd = out[1];
    s->stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    // Set before any status is shown: set() reads the clock when it arms the timer, so a later
    // change would not move an expiry already pending.
    s->status.once.SetClock(&clock);
    // The hint row's force-quit fallback reads this clock, and the tips read the stream's, so one
    // Advance moves them together with the status.
    s->keys.clock = &clock;
    s->stream.clock = &clock;
  }
  ~StatusRig() {
    ::close(out[0]);
    ::close(out[1]);
  }
  // Reading drains the pipe, so each call gives only what was painted since the one before; an
  // empty result means no paint in between.
  std::string Written() { return testutil::ReadAvailable(out[0]); }
  void Connect(bool on) {
    std::lock_guard lk(s->stream.connMu);
    s->stream.connected = on;
  }
};

// The first status is due at 5 s. The second, set at 3 s, stops that timer and is due at 8 s, so
// the advances below stop at 5 s, one nanosecond short of 8 s, and at 8 s.
TEST(ComposerStatus, ANewerStatusStopsTheOlderExpiry) {
  base::FakeClock clock;
  StatusOnce once;
  once.SetClock(&clock);
  std::vector<std::uint64_t> fired;
  auto expire = [&fired](std::uint64_t gen) { fired.push_back(gen); };
  once.set("first", expire);
  clock.Advance(3 * base::kSecond);
  once.set("second", expire);
  EXPECT_EQ(once.now(), "second");
  clock.Advance(2 * base::kSecond);  // the first one's five seconds are up
  EXPECT_TRUE(fired.empty());
  clock.Advance(3 * base::kSecond - base::kNanosecond);
  EXPECT_TRUE(fired.empty()) << "the second shows its full five seconds";
  clock.Advance(base::kNanosecond);
  // The callback gets generation 2, the second set's. It only records the number; clearing the
  // text is left to the callback, so "second" is still held below.
  EXPECT_EQ(fired, std::vector<std::uint64_t>{2});
  EXPECT_FALSE(once.clear(1)) << "an older generation clears nothing";
  EXPECT_EQ(once.now(), "second");
  EXPECT_TRUE(once.clear(2));
  EXPECT_EQ(once.now(), "");
  // Generation 0 matches whatever is shown, but an empty text still makes clear return false.
  EXPECT_FALSE(once.clear(0)) << "nothing shown";
  once.set("third", expire);
  EXPECT_TRUE(once.clear(0));
  EXPECT_EQ(clock.Pending(), 0u) << "a clear stops the expiry";
}

// The attach can end with a status still shown: its expiry then never
// touches the record that is gone.
TEST(ComposerStatus, AnExpiryAfterTheAttachEndedDoesNothing) {
  // Outlives the block below, so it can still be advanced once the record and its status are gone.
  base::FakeClock clock;
  std::vector<std::uint64_t> fired;
  {
    StatusRig r;
    // Replaces the rig's own clock, which would end together with the rig and leave nothing to
    // advance.
    r.s->status.once.SetClock(&clock);
    showStatusOnce(*r.s, "bye");
    auto once = std::make_unique<StatusOnce>();
    once->SetClock(&clock);
    once->set("x", [&fired](std::uint64_t gen) { fired.push_back(gen); });
    // Destroyed with its expiry still armed: the destructor marks the core dead and stops the
    // timer, so the callback never records a generation.
    once.reset();
  }
  clock.Advance(kStatusOnceFor);
  EXPECT_TRUE(fired.empty());
}

TEST(ComposerStatus, StatusOnItsOwnRowStaysAfterItsTime) {
  StatusRig r;
  showStatusOnce(*r.s, "saved\x1b[2J");
  // Cleaning turns the escape byte into "?", so the rest of the clear-screen sequence is plain
  // text. The row is 24 - 0 = 24, and the cursor is saved before the write and restored after it.
  EXPECT_EQ(r.Written(), "\x1b" "7\x1b[24;1H\x1b[2Ksaved?[2J\x1b" "8");
  EXPECT_EQ(feedbackFallback(*r.s), "saved?[2J");
  r.clock.Advance(kStatusOnceFor);
  EXPECT_EQ(r.s->status.once.now(), "");
  EXPECT_EQ(r.Written(), "") << "the expiry does not erase a row of its own";
  // Above a prompt panel's rows.
  r.s->composer.dock.prompt_rows.store(3);
  showStatusOnce(*r.s, "x");
  // Three rows are held by the prompt, so the status lands on 24 - 3 = 21.
  EXPECT_EQ(r.Written(), "\x1b" "7\x1b[21;1H\x1b[2Kx\x1b" "8");
}

TEST(ComposerStatus, StatusIsDroppedWhileSomethingCoversTheAttach) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop raise each flag on a fresh record, which shows that any
    // one of them is enough.
    std::atomic<bool> AttachSession::*flag;
  } cases[] = {
      {"lock screen", &AttachSession::suppress},
      {"full-screen view", &AttachSession::pager_open},
      {"nested client", &AttachSession::nested_active},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusRig r;
    ((*r.s).*(c.flag)).store(true);
    showStatusOnce(*r.s, "hello");
    EXPECT_EQ(r.s->status.once.now(), "") << "dropped, not queued";
    EXPECT_EQ(r.Written(), "");
    // The covered check comes before the text is held, so no timer was armed either.
    EXPECT_EQ(r.clock.Pending(), 0u);
  }
}

TEST(ComposerStatus, StatusShowsOnTheOpenComposersHintRowUntilItExpires) {
  StatusRig r;
  r.Connect(true);
  setComposer(*r.s, true, "ls", 2);
  showStatusOnce(*r.s, "renamed");
  const std::string painted = r.Written();
  EXPECT_NE(painted.find("renamed"), std::string::npos);
  // The whole box is painted again with the typed line, not just the hint row.
  EXPECT_NE(painted.find("ls"), std::string::npos);
  r.clock.Advance(kStatusOnceFor);
  const std::string repainted = r.Written();
  EXPECT_FALSE(repainted.empty()) << "the expiry repaints the box";
  // The expiry clears the text before it repaints, so the fallback no longer finds it.
  EXPECT_EQ(repainted.find("renamed"), std::string::npos);
  // Cleared early: the later expiry finds nothing and paints nothing.
  showStatusOnce(*r.s, "again");
  (void)r.Written();
  clearStatusOnce(*r.s);
  r.clock.Advance(kStatusOnceFor);
  EXPECT_EQ(r.Written(), "");
}

TEST(ComposerStatus, RoleStatus) {
  struct Case {
    std::string name;
    bool connected, viewing, released, hop;
    const char* mode;  // null: no pane-mode frame yet
    std::string want;
  };
  // View mode is decided first and ignores the pane mode, but only while connected: the last row
  // has a demoted gate and a released mark, yet shows the pane mode.
  const Case cases[] = {
      {"viewing", true, true, false, false, "write", "◉ view mode"},
      {"viewing after /release", true, true, true, false, nullptr, "◉ view mode · released"},
      {"writing, no pane mode", true, false, false, false, nullptr, ""},
      {"pane mode view", true, false, false, false, "view", ""},
      {"auto write", true, false, false, false, "auto write", "⟳ auto write"},
      {"write", true, false, false, false, "write", "✎ write mode · /release"},
      {"write with the hop view", true, false, false, true, "write", "✎ write mode · /release or hold 5 s"},
      {"disconnected viewer writes as far as the box knows", false, true, true, false, "write",
       "✎ write mode · /release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusRig r;
    r.Connect(c.connected);
    if (c.viewing) r.s->wgate.Demote(write_gate::Writer{.device = "d2"});
    r.s->status.released_view.store(c.released);
    r.s->status.hop_view.store(c.hop);
    if (c.mode != nullptr) r.s->status.pane_mode.store(std::make_shared<const std::string>(c.mode));
    EXPECT_EQ(readOnlyNow(*r.s), c.connected && c.viewing);
    EXPECT_EQ(roleStatus(*r.s), c.want);
  }
}

TEST(ComposerStatus, ReleasedMarkClearsOnceThisDeviceWritesAgain) {
  StatusRig r;
  r.Connect(true);
  r.s->wgate.Demote(write_gate::Writer{.device = "d2"});
  r.s->status.released_view.store(true);
  EXPECT_EQ(roleStatus(*r.s), "◉ view mode · released");
  r.s->wgate.Grant();
  // Empty because no pane-mode frame has come. This call is also what clears the released mark, so
  // it must run before the check below.
  EXPECT_EQ(roleStatus(*r.s), "");
  EXPECT_FALSE(r.s->status.released_view.load());
  r.s->wgate.Demote(write_gate::Writer{.device = "d2"});
  EXPECT_EQ(roleStatus(*r.s), "◉ view mode");
}

TEST(ComposerStatus, TipIndex) {
  struct Case {
    std::int64_t offset, unix_seconds;
    int count, want;
  };
  // The index is (offset + seconds / 30) % count: 7 + 90 / 30 = 10 gives 2 of 8. An offset of -1
  // leaves a remainder of -1, which wraps to 7. A count of 0 returns -1 before the division.
  const Case cases[] = {
      {7, 90, 8, 2},  {0, 0, 8, 0},  {0, 29, 8, 0}, {0, 30, 8, 1},
      {7, 30, 8, 0},  {-1, 0, 8, 7}, {3, 0, 0, -1}, {5, 30 * 8 * 1000, 8, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComposeTipIndex(c.offset, c.unix_seconds, c.count), c.want) << c.offset << " " << c.unix_seconds;
  }
}

TEST(ComposerStatus, ComposeTipFollowsTheClockAndTheOffset) {
  StatusRig r;
  r.s->tip_offset = 7;
  // Slot 90 / 30 = 3 plus offset 7 is 10, so tip 2; 119 s is still in slot 3, and 120 s starts
  // slot 4, tip 3.
  r.clock.Set(base::Time::FromUnix(90));
  EXPECT_EQ(composeTip(*r.s), "/upload and /download take a whole folder");
  r.clock.Set(base::Time::FromUnix(119));
  EXPECT_EQ(composeTip(*r.s), "/upload and /download take a whole folder");
  r.clock.Set(base::Time::FromUnix(120));
  EXPECT_EQ(composeTip(*r.s), "press w in the picker to watch another session");
  // Fatal on failure, because the next check indexes the last tip.
  ASSERT_EQ(ComposeTips().size(), 8u);
  EXPECT_EQ(ComposeTips()[7], std::string(build_channel::Names().Client) + " agent says which session is waiting on you");
  EXPECT_EQ(composeModel(*r.s, "", 0, "", "").Tip, "press w in the picker to watch another session");
}

}  // namespace
}  // namespace composer_status_test
}  // namespace vantel::app::attach
