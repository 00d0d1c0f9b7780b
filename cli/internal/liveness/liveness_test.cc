#include "cli/internal/liveness/liveness.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/clock.h"
#include "base/format.h"

namespace vantel::liveness {
namespace {

using std::chrono::seconds;

// Runs a watchdog on its own thread with test-driven ticks and stop signals.
struct Harness {
  base::FakeClock clock;
  base::Chan<base::Time> ticks{0};
  Stop stream_stop{0};
  Stop session_stop{0};
  base::Chan<base::Error> probe_answers{0};  // what the next probe returns
  base::Chan<int> probes_started{16};
  std::atomic<int> deaths{0};
  base::Chan<std::monostate> ended{1};
  std::unique_ptr<Watchdog> dog;
  std::thread runner;

  explicit Harness(base::Duration probe_timeout = seconds(10)) {
    dog = std::make_unique<Watchdog>(
        seconds(30), clock,
        [answers = probe_answers, started = probes_started] {
          started.Send(1);
          return answers.Recv().value_or(base::MakeError("probe abandoned"));
        },
        [this] { deaths.fetch_add(1); }, probe_timeout);
    runner = std::thread([this] {
      dog->Run(ticks, stream_stop, session_stop);
      ended.Send(std::monostate{});
    });
  }
  ~Harness() {
    stream_stop.Close();
    probe_answers.Close();
    runner.join();
  }
  // Hands over one tick. The watchdog judges it after taking it, so a test
  // that moves the clock next first sends a second tick, which is taken only
  // once the first was judged.
  void Tick() { ASSERT_TRUE(ticks.Send(clock.Now())); }
  bool Ended() { return ended.RecvFor(seconds(30)).has_value(); }
};

TEST(Liveness, NoProbeWhileRecentlyActive) {
  Harness h;
  h.clock.Advance(seconds(20));
  h.Tick();
  h.Tick();
  h.dog->Touch();
  h.clock.Advance(seconds(20));
  h.Tick();  // 20 s since the touch: no probe
  h.Tick();
  h.clock.Advance(seconds(9));
  h.Tick();
  h.Tick();
  EXPECT_EQ(h.probes_started.Len(), 0u);
  EXPECT_EQ(h.deaths.load(), 0);
}

TEST(Liveness, FailedProbeCallsDeathOnce) {
  Harness h;
  h.clock.Advance(seconds(30));
  h.Tick();
  ASSERT_TRUE(h.probes_started.RecvFor(seconds(30)).has_value());
  ASSERT_TRUE(h.probe_answers.Send(base::MakeError("dial: refused")));
  ASSERT_TRUE(h.Ended());
  EXPECT_EQ(h.deaths.load(), 1);
}

TEST(Liveness, GoodProbeResetsTheSilence) {
  Harness h;
  h.clock.Advance(seconds(35));
  h.Tick();
  ASSERT_TRUE(h.probes_started.RecvFor(seconds(30)).has_value());
  ASSERT_TRUE(h.probe_answers.Send(base::Error{}));
  h.Tick();  // taken only once the probe's answer was handled
  // 29 s after the good probe: still quiet enough.
  h.clock.Advance(seconds(29));
  h.Tick();
  h.Tick();
  EXPECT_EQ(h.probes_started.Len(), 0u);
  // At 30 s the next tick probes again (the last tick above may already
  // have seen the moved clock, so this one need not be taken).
  h.clock.Advance(seconds(1));
  (void)h.ticks.SendFor(h.clock.Now(), seconds(1));
  ASSERT_TRUE(h.probes_started.RecvFor(seconds(30)).has_value());
  EXPECT_EQ(h.deaths.load(), 0);
}

TEST(Liveness, StopDuringProbeEndsWithoutDeath) {
  Harness h;
  h.clock.Advance(seconds(40));
  h.Tick();
  ASSERT_TRUE(h.probes_started.RecvFor(seconds(30)).has_value());
  h.session_stop.Close();
  ASSERT_TRUE(h.Ended());
  EXPECT_EQ(h.deaths.load(), 0);
}

TEST(Liveness, HungProbeTimesOut) {
  Harness h(seconds(10));
  h.clock.Advance(seconds(30));
  h.Tick();
  ASSERT_TRUE(h.probes_started.RecvFor(seconds(30)).has_value());
  ASSERT_TRUE(h.clock.WaitForTimers(1));
  h.clock.Advance(seconds(10));
  ASSERT_TRUE(h.Ended());
  EXPECT_EQ(h.deaths.load(), 1);
}

}  // namespace
}  // namespace vantel::liveness
