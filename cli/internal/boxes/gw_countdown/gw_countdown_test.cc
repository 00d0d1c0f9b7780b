/*
 * Asks countdowns about instants computed from the fixed kStart, so no test waits or reads a
 * clock. A table covers a running countdown up to and past its deadline, then a cancelled and a
 * disabled one are asked the same questions.
 */
#include "cli/internal/boxes/gw_countdown/gw_countdown.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantel::gw_countdown {
namespace gw_countdown_test {
namespace {

using std::chrono::milliseconds;

const base::Time kStart = base::Time::Date(2026, 1, 1, 12);

// The label changes exactly on the whole second: 9200 ms left still reads "10s", 9000 ms reads
// "9s". With 1 ms left it reads "1s", so "0s" and expiry begin at the same instant.
TEST(Countdown, LabelsTheSecondsLeftRoundedUp) {
  const Countdown c = Countdown::New(kStart, std::chrono::seconds(10));
  struct Case {
    milliseconds at;
    const char* label;
    bool expired;
    milliseconds remaining;
  } cases[] = {
      {milliseconds(0), "10s", false, milliseconds(10000)},
      {milliseconds(800), "10s", false, milliseconds(9200)},
      {milliseconds(1000), "9s", false, milliseconds(9000)},
      {milliseconds(9999), "1s", false, milliseconds(1)},
      {milliseconds(10000), "0s", true, milliseconds(0)},
      {milliseconds(25000), "0s", true, milliseconds(0)},  // past due, not handled yet
  };
  for (const Case& k : cases) {
    const base::Time now = kStart.Add(k.at);
    EXPECT_EQ(c.Label(now), k.label) << k.at.count();
    EXPECT_EQ(c.Expired(now), k.expired) << k.at.count();
    EXPECT_EQ(c.Remaining(now), k.remaining) << k.at.count();
  }
  // Asked before its start it still counts from the deadline.
  EXPECT_EQ(c.Label(kStart.Add(milliseconds(-500))), "11s");
}

TEST(Countdown, ACancelledOneNeverExpiresAndKeepsItsDeadline) {
  Countdown c = Countdown::New(kStart, std::chrono::seconds(10));
  EXPECT_TRUE(c.Armed());
  c.Cancel();
  EXPECT_FALSE(c.Armed());
  EXPECT_TRUE(c.Deadline().Equal(kStart.Add(std::chrono::seconds(10))));
  // This is 20 s past the deadline, so the cleared armed flag alone keeps Expired false.
  EXPECT_FALSE(c.Expired(kStart.Add(std::chrono::seconds(30))));
  EXPECT_EQ(c.Label(kStart), "");

  const Countdown off = Countdown::Disabled();
  EXPECT_FALSE(off.Armed());
  EXPECT_FALSE(off.Expired(kStart));
  EXPECT_EQ(off.Label(kStart), "");
}

}  // namespace
}  // namespace gw_countdown_test
}  // namespace vantel::gw_countdown
