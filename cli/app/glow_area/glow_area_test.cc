// The arrival glow on a record whose screen writes land in a pipe, on a
// fake clock: the fade's frames and the bytes they paint, the four places
// of the bar's row, its coming and going with keys and expiries, the
// output held under it, and the stop after which no timer runs.
#include "cli/app/glow_area/glow_area.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/screen_text/glow_notice/glow_notice.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::glow_area {
namespace glow_area_test {
namespace {

using namespace std::chrono_literals;
using vantel::testing::Eventually;

constexpr char kText[] = "\x1b[1;38;2;20;20;20m";

class Glow : public ::testing::Test {
 protected:
  void SetUp() override {
    s = std::make_shared<AttachSession>();
    ASSERT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    s->out.out_fd = out_[1];
    s->run.clock = &clock;
    s->stream.hooks.terminal_size = [this] {
      return session::WireSize{static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)};
    };
  }
  void TearDown() override {
    StopGlow(*s);
    s.reset();
    ::close(out_[0]);
    ::close(out_[1]);
  }
  // What the attach wrote since the last look.
  std::string Written() { return testutil::ReadAvailable(out_[0]); }
  void Arm(bool truecolor) {
    ScopedGlowSteps steps({.truecolor = [truecolor] { return truecolor; }, .repaint = {}});
    ArmGlow(*s);
  }

  int cols = 80, rows = 24;
  base::FakeClock clock;
  std::shared_ptr<AttachSession> s;
  std::atomic<int> repaints{0};
  ScopedGlowSteps steps_{{.truecolor = [] { return false; }, .repaint = [this](AttachSession&) { ++repaints; }}};

 private:
  int out_[2] = {-1, -1};
};

// The last row's bytes for a bar painted at a fade step.
std::string LastRow(const glow_notice::Bar& bar, int step, int cols = 80, int rows = 24) {
  return "\x1b" "7\x1b[" + std::to_string(rows) + ";1H\x1b[2K" + glow_notice::Render(bar, cols, step) + "\x1b" "8";
}

TEST_F(Glow, TheFadeRunsUpAndDownOverTwoSecondsAndAHalfAndEachTickPaintsItsStep) {
  Arm(true);
  GlowArrived(*s, "chat", "phone", "/chat");
  const glow_notice::Bar bar{"chat", "phone", "/chat", 0};
  ASSERT_EQ(Written(), LastRow(bar, 0));
  // Each tick repaints the row with the step of its time.
  const int want[] = {1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1};
  for (int step : want) {
    clock.Advance(kGlowTick);
    const GlowFrameState f = GlowFrame(*s);
    ASSERT_TRUE(f.shown);
    EXPECT_EQ(f.step, step);
    const std::string row = Written();
    EXPECT_EQ(row, LastRow(bar, step)) << "step " << step;
    EXPECT_NE(row.find(glow_notice::Background(step) + kText), std::string::npos);
  }
}

TEST_F(Glow, WithoutTrueColourTheBarStaysAtTheFirstStepAndNoTickIsArmed) {
  Arm(false);
  GlowArrived(*s, "message", "w2", "/inbox");
  EXPECT_EQ(Written(), LastRow({"message", "w2", "/inbox", 0}, 0));
  EXPECT_EQ(clock.Pending(), 1u);  // the expiry alone
  clock.Advance(1s);
  EXPECT_EQ(GlowFrame(*s).step, 0);
  EXPECT_EQ(Written(), "");
}

TEST_F(Glow, TheRowGoesToTheViewTheOpenBoxTheDockedStripOrTheLastRow) {
  struct Case {
    const char* name;
    std::function<void(AttachSession&)> set;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"last row", [](AttachSession&) {}, "\x1b" "7\x1b[24;1H\x1b[2KBAR\x1b" "8"},
      {"view mode",
       [](AttachSession& a) { (void)a.wgate.Demote(write_gate::Writer{.device = "d2"}); },
       "\x1b" "7\x1b[24;1H\x1b[2KBAR\x1b" "8"},
      {"view mode beside the dock",
       [](AttachSession& a) {
         (void)a.wgate.Demote(write_gate::Writer{.device = "d2"});
         a.composer.dock.enabled.store(true);
         a.composer.dock.input_rows.store(1);
       },
       "\x1b" "7\x1b[19;1H\x1b[2KBAR\x1b" "8"},
      {"open box, not drawn over yet",
       [](AttachSession& a) { a.out.box_active.store(true); }, ""},
      {"open box",
       [](AttachSession& a) {
         a.out.box_active.store(true);
         std::lock_guard lk(a.glow.mu);
         a.glow.box_row = 20;
         a.glow.caret_row = 22;
         a.glow.caret_col = 5;
       },
       "\x1b[20;1H\x1b[2KBAR\x1b[22;5H"},
      {"docked strip, keys to the remote",
       [](AttachSession& a) {
         a.composer.dock.strip.store(true);
         a.composer.dock.rows.store(24);
         a.composer.dock.input_rows.store(1);
         a.composer.dock.focus.store(true);
       },
       "\x1b" "7\x1b[19;1H\x1b[2KBAR\x1b" "8"},
      {"docked strip, keys to the box",
       [](AttachSession& a) {
         a.composer.dock.strip.store(true);
         a.composer.dock.rows.store(24);
         a.composer.dock.input_rows.store(1);
         a.composer.dock.caret_row.store(23);
         a.composer.dock.caret_col.store(7);
       },
       "\x1b[19;1H\x1b[2KBAR\x1b[23;7H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = std::make_shared<AttachSession>();
    a->stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    c.set(*a);
    std::lock_guard lk(a->stdout_mu);
    EXPECT_EQ(GlowRowSeqLocked(*a, "BAR"), c.want);
  }
}

TEST_F(Glow, ASecondArrivalShowsItsSenderAndTheCountAndTheBarEndsFiveSecondsAfterTheFirst) {
  Arm(false);
  GlowArrived(*s, "chat", "phone", "/chat");
  (void)Written();
  clock.Advance(2s);
  GlowArrived(*s, "chat", "laptop\x1b[31m", "/chat");
  // The sender is cleaned before it is shown.
  const glow_notice::Bar second{"chat", "laptop?[31m", "/chat", 1};
  EXPECT_EQ(GlowFrame(*s).bar, second);
  const std::string row = Written();
  EXPECT_EQ(row, LastRow(second, 0));
  EXPECT_NE(row.find(" ● chat  laptop?[31m  +1 more"), std::string::npos) << row;
  clock.Advance(2999ms);
  EXPECT_FALSE(s->run.glow_due.TryRecv());
  clock.Advance(1ms);
  ASSERT_TRUE(s->run.glow_due.TryRecv());
  // The expiry only marks the bar: the key loop takes it down.
  EXPECT_TRUE(GlowShown(*s));
  EXPECT_TRUE(FinishGlow(*s, /*due_only=*/true));
  EXPECT_FALSE(GlowShown(*s));
  EXPECT_FALSE(s->glow.holding.load());
  EXPECT_EQ(Written(), "\x1b" "7\x1b[24;1H\x1b[2K\x1b" "8");
  EXPECT_EQ(repaints.load(), 1);
}

TEST_F(Glow, TheBarsTimeCountsFromItsPaintNotFromTheArrival) {
  Arm(false);
  // The screen's lock is busy: the arrival's paint waits for it.
  std::unique_lock busy(s->stdout_mu);
  std::thread arrival([&] { GlowArrived(*s, "message", "w2", "/inbox"); });
  ASSERT_TRUE(Eventually([&] { return GlowShown(*s); }));
  // Time enough for an expiry armed before the paint to be filed.
  std::this_thread::sleep_for(200ms);
  clock.Advance(6s);
  EXPECT_FALSE(s->run.glow_due.TryRecv()) << "the bar went before it was painted";
  busy.unlock();
  arrival.join();
  EXPECT_EQ(Written(), LastRow({"message", "w2", "/inbox", 0}, 0));
  clock.Advance(4999ms);
  EXPECT_FALSE(s->run.glow_due.TryRecv());
  clock.Advance(1ms);
  EXPECT_TRUE(s->run.glow_due.TryRecv());
}

TEST_F(Glow, AKeyEndsTheBarAtOnceAndTheLaterExpiryFindsANewerGeneration) {
  Arm(true);
  GlowArrived(*s, "message", "w2", "/inbox");
  // Not due yet: the expiry's call takes nothing.
  EXPECT_FALSE(FinishGlow(*s, /*due_only=*/true));
  EXPECT_TRUE(FinishGlow(*s, /*due_only=*/false));
  EXPECT_EQ(repaints.load(), 1);
  EXPECT_FALSE(FinishGlow(*s, /*due_only=*/false));
  (void)Written();
  clock.Advance(6s);
  EXPECT_FALSE(s->run.glow_due.TryRecv());
  EXPECT_EQ(Written(), "");  // no tick painted a stale bar
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST_F(Glow, OutputIsDroppedWhileTheBarIsUpAndDrawnAgainAfterIt) {
  Arm(false);
  std::lock_guard lk(s->stdout_mu);
  EXPECT_FALSE(attach::GateFrame(*s, protocol::pty::kLiveOutput, "x"));
  s->glow.holding.store(true);
  EXPECT_TRUE(attach::GateFrame(*s, protocol::pty::kLiveOutput, "x"));
  EXPECT_TRUE(s->out.box_buf.empty());  // dropped, not held: the repaint brings it
}

TEST_F(Glow, NoBarWhileTheSidePanelOrAnotherScreenIsUp) {
  Arm(false);
  {
    std::lock_guard lk(s->messages.mpanel.mu);
    s->messages.mpanel.open = true;
  }
  GlowArrived(*s, "chat", "phone", "/chat");
  EXPECT_FALSE(GlowShown(*s));
  {
    std::lock_guard lk(s->messages.mpanel.mu);
    s->messages.mpanel.open = false;
  }
  s->pager_open.store(true);
  GlowArrived(*s, "chat", "phone", "/chat");
  EXPECT_FALSE(GlowShown(*s));
  EXPECT_FALSE(s->glow.holding.load());
  EXPECT_EQ(Written(), "");
}

TEST_F(Glow, AtSevenColumnsNothingIsDrawnYetOutputIsHeldUntilTheBarGoes) {
  cols = 7;
  Arm(false);
  GlowArrived(*s, "chat", "phone", "/chat");
  EXPECT_EQ(Written(), "");
  EXPECT_TRUE(s->glow.holding.load());
  clock.Advance(kGlowFor);
  ASSERT_TRUE(s->run.glow_due.TryRecv());
  EXPECT_TRUE(FinishGlow(*s, /*due_only=*/true));
  EXPECT_FALSE(s->glow.holding.load());
}

TEST_F(Glow, OverTheOpenBoxTheBarTakesItsTopRowAndTheTicksFollowIt) {
  Arm(true);
  attach::StripModel strip;
  strip.compose = compose_box::Model{.Width = 80, .Rows = 24, .Line = "hi", .Cur = 2};
  strip.compose_shown = true;
  EXPECT_EQ(GlowOverBox(*s, strip), "");  // no bar
  // With the box held open (box_active) the arrival's own paint goes over it.
  s->out.box_active.store(true);
  GlowArrived(*s, "chat", "phone", "/chat");
  const int top = 24 + 1 - compose_box::Reserved(strip.compose);
  const auto [crow, ccol] = compose_box::CaretPos(strip.compose);
  const glow_notice::Bar bar{"chat", "phone", "/chat", 0};
  const std::string form = "\x1b[" + std::to_string(top) + ";1H\x1b[2K" + glow_notice::Render(bar, 80, 0) +
                           "\x1b[" + std::to_string(crow) + ";" + std::to_string(ccol) + "H";
  EXPECT_EQ(GlowOverBox(*s, strip), form);
  (void)Written();
  clock.Advance(kGlowTick);
  EXPECT_EQ(Written(), "\x1b[" + std::to_string(top) + ";1H\x1b[2K" + glow_notice::Render(bar, 80, 1) + "\x1b[" +
                           std::to_string(crow) + ";" + std::to_string(ccol) + "H");
  // The open box keeps what comes meanwhile itself.
  std::lock_guard lk(s->stdout_mu);
  EXPECT_TRUE(attach::GateFrame(*s, protocol::pty::kLiveOutput, "x"));
  EXPECT_EQ(s->out.box_buf, "x");
}

TEST_F(Glow, AfterTheStopNoArrivalShowsAndNoTimerRuns) {
  Arm(true);
  GlowArrived(*s, "chat", "phone", "/chat");
  (void)Written();
  StopGlow(*s);
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(10s);
  EXPECT_EQ(Written(), "");
  EXPECT_FALSE(s->run.glow_due.TryRecv());
  GlowArrived(*s, "chat", "phone", "/chat");
  EXPECT_FALSE(GlowShown(*s));
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST_F(Glow, TheStopWaitsForACallbackAlreadyRunning) {
  Arm(true);
  GlowArrived(*s, "chat", "phone", "/chat");
  (void)Written();
  // The tick blocks on the output lock, held here.
  std::unique_lock out(s->stdout_mu);
  std::thread ticker([&] { clock.Advance(kGlowTick); });
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(s->glow.timers.mu);
    return s->glow.timers.timers.size() == 1;  // the tick's taken, the expiry's left
  }));
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    StopGlow(*s);
    returned = true;
  });
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(s->glow.timers.mu);
    return s->glow.timers.stopped;
  }));
  EXPECT_FALSE(returned.load());
  out.unlock();
  stopper.join();
  ticker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(s->glow.timers.running, 0);
  // The tick found its bar gone and painted nothing, nor armed another.
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(clock.Pending(), 0u);
}

}  // namespace
}  // namespace glow_area_test
}  // namespace vantel::app::glow_area
