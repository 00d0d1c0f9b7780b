// The picker's loop on a fake clock and a chunk queue: the auto-pick, its
// refusal, the once-a-second countdown, Esc and Enter filtered before the
// page, and the end of input.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "cli/app/box_picker/box_picker_fixture_test.h"

namespace vantel::app::box_picker {
namespace box_picker_loop_test {
namespace {

TEST(Loop, ADueAutoPickComesBeforePendingKeys) {
  PickerFixture f;
  f.FocusOn("gw-one");
  f.ui.countdown = Countdown::New(f.clock.Now(), kEntryCountdown);
  f.clock.Advance(kEntryCountdown);
  f.pending = "jjq";
  f.ui.Loop();
  EXPECT_TRUE(f.ui.chosen);
  EXPECT_EQ(f.pending, "jjq");  // not one key was read
  EXPECT_EQ(f.ui.PickFocused(), (Pick{kRelay, "gw1", "alice", true}));
}

TEST(Loop, ARefusedAutoPickCancelsTheCountdownAndKeepsThePicker) {
  PickerFixture f;
  f.FocusOn("h1");  // no user
  f.ui.countdown = Countdown::New(f.clock.Now(), kEntryCountdown);
  f.clock.Advance(kEntryCountdown);
  f.pending = "q";
  f.ui.Loop();
  EXPECT_FALSE(f.ui.chosen);
  EXPECT_FALSE(f.ui.Cd().Armed());
  EXPECT_EQ(f.ui.message, "h1 has no user — ⏎ on + add user to add one");
  EXPECT_EQ(f.pending, "");  // q was read after the refusal
}

// The wait is at most a second while the countdown runs, so its label moves
// every second, and the pick comes at the deadline.
TEST(Loop, TheCountdownCountsDownEverySecondAndPicksAtItsEnd) {
  PickerFixture f;
  f.FocusOn("gw-one");
  f.ui.countdown = Countdown::New(f.clock.Now(), std::chrono::seconds(3));
  std::thread loop([&] { f.ui.Loop(); });
  std::vector<std::string> bars;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.clock.WaitForTimers(1));
    bars.push_back(f.Screen().substr(0, f.Screen().find('\n')));
    f.clock.Advance(std::chrono::seconds(1));
  }
  loop.join();
  EXPECT_TRUE(f.ui.chosen);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_TRUE(bars[0].ends_with("quit (q)    3s")) << bars[0];
  EXPECT_TRUE(bars[1].ends_with("quit (q)    2s")) << bars[1];
  EXPECT_TRUE(bars[2].ends_with("quit (q)    1s")) << bars[2];
}

// Without a countdown an idle tick with nothing new paints nothing.
TEST(Loop, AnIdleTickWithNothingNewPaintsNothing) {
  PickerFixture f;
  std::thread loop([&] { f.ui.Loop(); });
  ASSERT_TRUE(f.clock.WaitForTimers(1));
  const int paints = f.paints;
  f.clock.Advance(std::chrono::milliseconds(250));
  ASSERT_TRUE(f.clock.WaitForTimers(1));
  EXPECT_EQ(f.paints, paints);
  f.chunks.Close();
  loop.join();
  EXPECT_FALSE(f.ui.chosen);
}

TEST(Loop, EscAloneIsNoQuitAndEscBracketBMovesTheFocus) {
  PickerFixture f;
  f.FocusOn("vm");
  f.ui.countdown = Countdown::New(f.clock.Now(), kEntryCountdown);
  f.chunks.Send("\x1b");
  f.chunks.Send("\x1b[B");
  f.chunks.Close();
  f.ui.Loop();
  EXPECT_FALSE(f.ui.chosen);
  EXPECT_NE(f.drawn.find("esc does not close this screen"), std::string::npos);
  EXPECT_EQ(f.ui.focus.Row, f.RowOf("gw-one"));
  EXPECT_FALSE(f.ui.Cd().Armed());  // the move cancelled it; the bare Esc did not
}

TEST(Loop, FromTheSessionPickerABareEscClosesWithoutAPick) {
  PickerFixture f;
  f.ui.escBack = true;
  f.chunks.Send("\x1b");
  f.ui.Loop();
  EXPECT_FALSE(f.ui.chosen);
  EXPECT_EQ(f.Screen().substr(0, f.Screen().find('\n')),
            "01|Vantel Boxes    add user (a) · rename (r) · delete (d) · extensions (x)");
}

TEST(Loop, EnterAfterARemovalIsIgnoredOnce) {
  PickerFixture f;
  f.FocusOn("vm");
  f.ui.enterGuardTripped = true;
  f.chunks.Send("\r");
  f.chunks.Send("\r");
  f.ui.Loop();
  EXPECT_TRUE(f.ui.chosen);
  EXPECT_NE(f.drawn.find("⏎ ignored — move the cursor first"), std::string::npos);
}

TEST(Loop, TheEndOfInputClosesWithoutAPick) {
  PickerFixture f;
  f.chunks.Close();
  f.ui.Loop();
  EXPECT_FALSE(f.ui.chosen);
}

// A source without a deadline never times out: the countdown does not fire
// however late it is, and the loop waits for keys.
TEST(Loop, AKeySourceWithoutADeadlineNeverAutoPicks) {
  PickerFixture f;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  key_source::StdinKeySource keys(fds[0]);
  f.ui.keys = &keys;
  f.ui.countdown = Countdown::New(f.clock.Now(), kEntryCountdown);
  f.clock.Advance(kEntryCountdown * 2);
  ASSERT_EQ(::write(fds[1], "q", 1), 1);
  f.ui.Loop();
  EXPECT_FALSE(f.ui.chosen);
  EXPECT_TRUE(f.ui.Cd().Armed());  // q leaves it alone
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace box_picker_loop_test
}  // namespace vantel::app::box_picker
