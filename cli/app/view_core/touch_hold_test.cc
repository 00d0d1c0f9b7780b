// The hold gesture on a fake clock: progress, taps, takes, releases and
// cancels by how long the button was held.
#include "cli/app/view_core/touch_hold.h"

#include <gtest/gtest.h>

namespace vantel::app::view_core {
namespace touch_hold_test {
namespace {

using std::chrono::milliseconds;

TEST(TouchHoldTest, ProgressIsTheHeldShareOfTheNeededTime) {
  // Taking needs 3000 ms and releasing 5000 ms, so 120 ms is 0.04 of a take and 2500 ms is half a
  // release. The 9000 ms and -5 ms cases reach the clamp at 1 and 0.
  struct Case {
    int ms;
    bool release;
    double want;
  } cases[] = {
      {120, false, 0.04}, {180, false, 0.06}, {2880, false, 0.96}, {3000, false, 1.0},
      {9000, false, 1.0}, {2500, true, 0.5},  {5000, true, 1.0},   {-5, false, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(holdProgress(milliseconds(c.ms), c.release), c.want, 1e-9) << c.ms;
}

TEST(TouchHoldTest, HowLongTheButtonWasHeldDecidesTheLift) {
  // 4000 ms would be enough for a viewer to take, but a writer needs 5000 ms, so it cancels. A 100
  // ms press is a tap only when the client is viewing and not writing.
  struct Case {
    const char* name;
    bool writing;
    bool viewing;
    int heldMs;
    HoldLift what;
    bool clearBand;
  } cases[] = {
      {"a viewer's short press is a tap", false, true, 200, HoldLift::tap, false},
      {"a viewer's 1.5 s hold is cancelled", false, true, 1500, HoldLift::cancel, true},
      {"a viewer's 3 s hold takes", false, true, 3000, HoldLift::act, true},
      {"a writer's 5 s hold releases", true, false, 5000, HoldLift::act, true},
      {"a writer's 4 s hold does nothing", true, false, 4000, HoldLift::cancel, true},
      {"a writer's tap is never a view tap", true, false, 100, HoldLift::cancel, false},
      {"a short press under a nested client is no tap", false, false, 100, HoldLift::cancel, false},
  };
  for (const Case& c : cases) {
    base::FakeClock clock;
    TouchHold h(clock);
    h.press({65, 7}, c.writing);
    // Ticks every 100 ms, with the last step cut so that the hold ends exactly on heldMs. Only
    // ticks mark the band as shown: a 200 ms press ticks at 100 and 200, both under 300, so there
    // is nothing to clear.
    for (int t = 0; t < c.heldMs; t += 100) {
      clock.Advance(milliseconds(std::min(100, c.heldMs - t)));
      (void)h.tick();
    }
    const HoldLiftResult r = h.lift(c.viewing);
    EXPECT_EQ(r.what, c.what) << c.name;
    EXPECT_EQ(r.clearBand, c.clearBand) << c.name;
    // The role is reported for every outcome, cancels and taps included.
    EXPECT_EQ(r.release, c.writing) << c.name;
    if (c.what == HoldLift::tap) {
      EXPECT_EQ(r.tap, (TapPoint{65, 7})) << c.name;
    }
    EXPECT_FALSE(h.tick().down) << c.name;  // the ticker ends after a lift
    // The first lift cleared down_, so a repeated one cannot act twice.
    EXPECT_EQ(h.lift(c.viewing).what, HoldLift::none) << c.name;
  }
}

TEST(TouchHoldTest, TheBandShowsFromThreeHundredMilliseconds) {
  base::FakeClock clock;
  TouchHold h(clock);
  h.press({1, 2}, false);
  clock.Advance(milliseconds(200));
  EXPECT_FALSE(h.tick().paint);
  clock.Advance(milliseconds(100));
  // The hold is now exactly 300 ms, which already counts as shown, and 300 / 3000 gives 0.1.
  const HoldTick t = h.tick();
  EXPECT_TRUE(t.paint);
  EXPECT_NEAR(t.progress, 0.1, 1e-9);
  // A new press starts the gesture again.
  h.press({3, 4}, false);
  // The new press moved the start to now, so the held time is 0 again.
  EXPECT_FALSE(h.tick().paint);
}

TEST(TouchHoldTest, OnlyFirstButtonSgrReportsAreTheGesture) {
  // The accepted report is 10 bytes long, so "rest" is left in the chunk. Buttons 2 and 64 are
  // refused, as are a report without the '<' and one that does not stand at the front.
  struct Case {
    std::string chunk;
    std::size_t len;
    bool press;
  } cases[] = {
      {"\x1b[<0;10;5Mrest", 10, true}, {"\x1b[<0;10;5m", 10, false}, {"\x1b[<2;10;5M", 0, false},
      {"\x1b[<64;10;5M", 0, false},   {"\x1b[M !!", 0, false},     {"a\x1b[<0;10;5M", 0, false},
  };
  for (const Case& c : cases) {
    const HoldReport r = holdReportAt(c.chunk);
    EXPECT_EQ(r.len, c.len) << c.chunk;
    if (r.len > 0) {
      EXPECT_EQ(r.press, c.press) << c.chunk;
    }
  }
  EXPECT_EQ(holdReportAt("\x1b[<0;10;5M").at, (TapPoint{10, 5}));
}

}  // namespace
}  // namespace touch_hold_test
}  // namespace vantel::app::view_core
