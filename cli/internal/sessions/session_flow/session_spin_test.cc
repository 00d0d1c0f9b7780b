#include "cli/internal/sessions/session_flow/session_spin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"

namespace vantel::session_flow {
namespace session_spin_test {
namespace {

struct Listing {
  std::vector<std::string> rows;
  std::string message;
};

TEST(Spin, QuickWorkDrawsOnlyTheFirstFrame) {
  base::FakeClock clock;
  std::vector<int64_t> frames;
  Listing got = spinUntilDiscarding<Listing>([] { return Listing{{"a", "b"}, "ok"}; },
                                             [&](int64_t t) { frames.push_back(t); }, nullptr, clock);
  EXPECT_EQ(got.rows, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got.message, "ok");
  EXPECT_EQ(frames, std::vector<int64_t>{0});
}

// Ticks draw numbered frames; keys typed during the wait are swallowed and
// never reach the queue's next reader; the result ends the wait.
TEST(Spin, TicksDrawFramesAndKeysAreDiscarded) {
  base::FakeClock clock;
  base::Chan<std::string> keys(0);
  base::Chan<int> release(0);
  base::Chan<int64_t> drawn(16);
  std::thread driver([&] {
    // Each step waits for the frame it caused, so no tick is lost to timing.
    EXPECT_EQ(drawn.Recv(), std::optional<int64_t>(0));
    for (int64_t n = 1; n <= 3; ++n) {
      clock.Advance(kSpinPeriod);
      EXPECT_EQ(drawn.Recv(), std::optional<int64_t>(n));
    }
    EXPECT_TRUE(keys.Send("x"));  // an unbuffered hand-off: the spinner took it
    EXPECT_TRUE(keys.Send("yz"));
    release.Send(1);
  });
  int got = spinUntilDiscarding<int>([&] { return *release.Recv() + 41; },
                                     [&](int64_t t) { drawn.Send(t); }, &keys, clock);
  driver.join();
  EXPECT_EQ(got, 42);
  EXPECT_FALSE(keys.TryRecv().has_value());
}

// A closed key queue does not make the wait spin: it still ends with the
// result and draws nothing beyond the ticks.
TEST(Spin, ClosedKeyQueueIsNoLongerWatched) {
  base::FakeClock clock;
  base::Chan<std::string> keys(0);
  keys.Close();
  base::Chan<int> release(0);
  std::vector<int64_t> frames;
  std::thread releaser([&] { release.Send(7); });
  int got = spinUntilDiscarding<int>([&] { return *release.Recv(); }, [&](int64_t t) { frames.push_back(t); },
                                     &keys, clock);
  releaser.join();
  EXPECT_EQ(got, 7);
  EXPECT_EQ(frames, std::vector<int64_t>{0});
}

}  // namespace
}  // namespace session_spin_test
}  // namespace vantel::session_flow
