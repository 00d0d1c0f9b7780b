#include "cli/internal/routes/liveness/liveness.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/clock.h"
#include "base/format.h"

namespace vantel::liveness {
namespace liveness_test {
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
  std::string cause;  // the death action's; read once Run ended
  base::Chan<std::monostate> ended{1};
  std::unique_ptr<Watchdog> dog;
  std::thread runner;

  explicit Harness(base::Duration probe_timeout = seconds(10)) {
    dog = std::make_unique<Watchdog>(
        seconds(30), clock,
        [answers = probe_answers, started = probes_started](const Stop&) {
          started.Send(1);
          return answers.Recv().value_or(base::MakeError("probe abandoned"));
        },
        [this](std::string_view why) {
          cause = why;
          deaths.fetch_add(1);
        },
        probe_timeout);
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
  EXPECT_EQ(h.cause, "liveness_probe");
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
  EXPECT_EQ(h.cause, "liveness_probe");
}

// A probe that ignores its cancel signal and blocks until released.
struct StubbornProbe {
  std::atomic<int> calls{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  std::atomic<bool> returned{false};
  base::Chan<std::monostate> started{16};
  base::Chan<std::monostate> release{0};

  Watchdog::Probe Fn() {
    return [this](const Stop&) {
      calls.fetch_add(1);
      const int now = in_flight.fetch_add(1) + 1;
      int seen = max_in_flight.load();
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      started.Send(std::monostate{});
      release.Recv();
      in_flight.fetch_sub(1);
      returned = true;
      return base::Error{};
    };
  }
};

TEST(Liveness, OneProbeInFlightAndShutdownWaitsForIt) {
  base::FakeClock clock;
  StubbornProbe probe;
  std::atomic<int> deaths{0};
  auto dog = std::make_unique<Watchdog>(seconds(30), clock, probe.Fn(),
                                        [&](std::string_view) { deaths.fetch_add(1); }, std::chrono::hours(1));
  base::Chan<base::Time> ticks(1);
  Stop stream_stop(0), session_stop(0);
  base::Chan<std::monostate> ended(1);
  std::thread runner([&] {
    dog->Run(ticks, stream_stop, session_stop);
    ended.Send(std::monostate{});
  });
  clock.Advance(seconds(31));
  ASSERT_TRUE(ticks.Send(clock.Now()));
  ASSERT_TRUE(probe.started.RecvFor(seconds(30)).has_value());
  // Ticks keep coming, long past the idle span, while the probe hangs.
  for (int i = 0; i < 50; ++i) {
    clock.Advance(seconds(10));
    (void)ticks.TrySend(clock.Now());
  }
  EXPECT_EQ(probe.calls.load(), 1);
  EXPECT_EQ(probe.in_flight.load(), 1);

  // The stream ends: Run returns at once, the probe still hanging.
  stream_stop.Close();
  ASSERT_TRUE(ended.RecvFor(seconds(30)).has_value());
  runner.join();
  EXPECT_EQ(deaths.load(), 0);
  EXPECT_FALSE(probe.returned.load());

  // Shutdown returns only once the probe's task has ended: by then the probe has
  // returned, whatever the scheduling.
  std::thread releaser([&] { probe.release.Send(std::monostate{}); });
  dog->Shutdown();
  EXPECT_TRUE(probe.returned.load());
  EXPECT_EQ(probe.in_flight.load(), 0);
  releaser.join();
  dog.reset();
  EXPECT_EQ(probe.calls.load(), 1);
  EXPECT_EQ(probe.max_in_flight.load(), 1);
}

// A second Run after one that gave up on its probe starts no second probe
// while the first is still in flight.
TEST(Liveness, NoSecondProbeWhileOneIsInFlight) {
  base::FakeClock clock;
  StubbornProbe probe;
  std::atomic<int> deaths{0};
  Watchdog dog(seconds(30), clock, probe.Fn(), [&](std::string_view) { deaths.fetch_add(1); }, seconds(10));
  Stop never(0);
  for (int run = 0; run < 2; ++run) {
    base::Chan<base::Time> ticks(0);  // a send returns once Run took the tick
    std::thread runner([&] { dog.Run(ticks, never, never); });
    clock.Advance(seconds(31));
    ASSERT_TRUE(ticks.Send(clock.Now()));
    if (run == 0) {
      // The probe hangs past its time: the death action ends Run.
      ASSERT_TRUE(probe.started.RecvFor(seconds(30)).has_value());
      ASSERT_TRUE(clock.WaitForTimers(1));
      clock.Advance(seconds(10));
      runner.join();
      EXPECT_EQ(deaths.load(), 1);
    } else {
      // The next probe waits for the hung one to end before it starts. (A
      // second probe would start at once; the short wait only gives it the
      // chance to show up.)
      EXPECT_FALSE(probe.started.RecvFor(std::chrono::milliseconds(200)).has_value());
      EXPECT_EQ(probe.calls.load(), 1);
      ASSERT_TRUE(probe.release.Send(std::monostate{}));
      ASSERT_TRUE(probe.started.RecvFor(seconds(30)).has_value());
      EXPECT_EQ(probe.calls.load(), 2);
      ASSERT_TRUE(probe.release.Send(std::monostate{}));
      ticks.Close();
      runner.join();
    }
  }
  EXPECT_EQ(probe.max_in_flight.load(), 1);
}

// A probe that heeds its cancel signal lets Shutdown return without outside help.
TEST(Liveness, ShutdownCancelsTheProbe) {
  base::FakeClock clock;
  base::Chan<std::monostate> started(1);
  Watchdog dog(
      seconds(30), clock,
      [&](const Stop& cancel) {
        started.Send(std::monostate{});
        cancel.Recv();
        return kErrProbeTimeout;
      },
      [](std::string_view) {});
  base::Chan<base::Time> ticks(1);
  Stop never(0);
  std::thread runner([&] { dog.Run(ticks, never, never); });
  clock.Advance(seconds(30));
  ASSERT_TRUE(ticks.Send(clock.Now()));
  ASSERT_TRUE(started.RecvFor(seconds(30)).has_value());
  dog.Shutdown();  // ends Run too
  runner.join();
}

}  // namespace
}  // namespace liveness_test
}  // namespace vantel::liveness
