#include "cli/internal/keys/terminal_io/lone_esc.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/select.h"

namespace vantel::terminal_io {
namespace lone_esc_test {
namespace {

using Timeout = LoneEsc::Timeout;

TEST(LoneEsc, HeldWhileViewingThenRefreshes) {
  base::FakeClock clock;
  LoneEsc l(clock);
  EXPECT_TRUE(l.Due().IsNil());
  LoneEsc::Held h = l.holdLoneEsc("\x1b", true);
  EXPECT_TRUE(h.held);
  EXPECT_EQ(h.chunk, "");
  ASSERT_FALSE(l.Due().IsNil());
  EXPECT_FALSE(l.Due().TryRecv().has_value());
  clock.Advance(49 * base::kMillisecond);
  EXPECT_FALSE(l.Due().TryRecv().has_value());
  clock.Advance(base::kMillisecond);
  EXPECT_TRUE(l.Due().RecvFor(30 * base::kSecond).has_value());
  EXPECT_EQ(l.onLoneEscTimeout(true), Timeout::kRefreshView);
  EXPECT_TRUE(l.Due().IsNil());
}

TEST(LoneEsc, JoinedToTheNextBytes) {
  base::FakeClock clock;
  LoneEsc l(clock);
  ASSERT_TRUE(l.holdLoneEsc("\x1b", true).held);
  LoneEsc::Held h = l.holdLoneEsc("[A", true);
  EXPECT_FALSE(h.held);
  EXPECT_EQ(h.chunk, "\x1b[A");
  EXPECT_TRUE(l.Due().IsNil());
  clock.Advance(base::kSecond);  // the abandoned timer fires into nothing
  EXPECT_FALSE(l.Holding());
}

TEST(LoneEsc, NotHeldWhileWritingOrForLongerChunks) {
  base::FakeClock clock;
  LoneEsc l(clock);
  EXPECT_EQ(l.holdLoneEsc("\x1b", false).chunk, "\x1b");
  EXPECT_EQ(l.holdLoneEsc("\x1b[A", true).chunk, "\x1b[A");
  EXPECT_FALSE(l.Holding());
}

TEST(LoneEsc, WriteGrantedMeanwhileForwardsTheEscape) {
  base::FakeClock clock;
  LoneEsc l(clock);
  ASSERT_TRUE(l.holdLoneEsc("\x1b", true).held);
  clock.Advance(kLoneEscHold);
  base::Select sel;
  bool fired = false;
  sel.OnRecv(l.Due(), [&](std::optional<base::Time>) { fired = true; });
  sel.OnTimeout(30 * base::kSecond);
  sel.Wait();
  ASSERT_TRUE(fired);
  EXPECT_EQ(l.onLoneEscTimeout(false), Timeout::kForwardEscape);
  EXPECT_EQ(l.holdLoneEsc("\x1b", false).chunk, "\x1b");  // not held again
}

}  // namespace
}  // namespace lone_esc_test
}  // namespace vantel::terminal_io
