/*
 * Checks the fake clock's timer order and its separate wall and steady readings, then the system
 * clock's real timer thread and the override of the default clock. The FakeClock tests move time
 * by hand and can compare exact timestamps. The SystemClock timer test waits on a condition
 * variable with a generous limit, so a slow machine delays it rather than failing it.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantel::base {
namespace clock_test {
namespace {

// Timers are added out of order, at 3 s, 1 s and 10 s, and the 1 s one adds another for 2 s. A 5 s
// step must run 1, 2, 3 and leave the last pending.
TEST(FakeClock, AdvanceRunsDueFnsInOrderAtTheirDeadlines) {
  FakeClock clock(Time::Date(2026, 1, 1));
  SteadyTime t0 = clock.Steady();
  std::vector<std::string> seen;
  clock.Schedule(t0 + std::chrono::seconds(3), [&] { seen.push_back("3@" + clock.Now().FormatRFC3339()); });
  clock.Schedule(t0 + std::chrono::seconds(1), [&] {
    seen.push_back("1@" + clock.Now().FormatRFC3339());
    // Scheduled while advancing and due within the step: runs in this Advance.
    clock.Schedule(clock.Steady() + std::chrono::seconds(1), [&] { seen.push_back("2@" + clock.Now().FormatRFC3339()); });
  });
  Clock::TimerId late = clock.Schedule(t0 + std::chrono::seconds(10), [&] { seen.push_back("10"); });

  clock.Advance(5 * kSecond);
  EXPECT_EQ(seen, (std::vector<std::string>{"1@2026-01-01T00:00:01Z", "2@2026-01-01T00:00:02Z",
                                             "3@2026-01-01T00:00:03Z"}));
  EXPECT_EQ(clock.Now().FormatRFC3339(), "2026-01-01T00:00:05Z");
  EXPECT_EQ(clock.Steady() - t0, std::chrono::seconds(5));
  EXPECT_EQ(clock.Pending(), 1u);
  EXPECT_TRUE(clock.Cancel(late));
  EXPECT_FALSE(clock.Cancel(late));
  clock.Advance(10 * kSecond);
  // The clock now stands at 15 s, past the cancelled 10 s deadline, and nothing was added.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(FakeClock, SetMovesOnlyTheWallClock) {
  FakeClock clock;
  SteadyTime s = clock.Steady();
  clock.Set(Time::Date(2030, 6, 1));
  EXPECT_EQ(clock.Now().FormatDate(), "2030-06-01");
  EXPECT_EQ(clock.Steady(), s);
}

TEST(FakeClock, WaitForTimersSeesAScheduleFromAnotherThread) {
  FakeClock clock;
  std::thread t([&] { clock.Schedule(clock.Steady() + std::chrono::seconds(1), [] {}); });
  EXPECT_TRUE(clock.WaitForTimers(1));
  t.join();
  // One timer is queued, so this waits out the 10 ms of real time and reports false.
  EXPECT_FALSE(clock.WaitForTimers(2, 10 * kMillisecond));
}

TEST(SystemClock, RunsScheduledFnsAndCancels) {
  Clock& clock = SystemClock();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ran;
  auto note = [&](int i) {
    std::lock_guard lk(mu);
    ran.push_back(i);
    cv.notify_all();
  };
  Clock::TimerId never = clock.Schedule(clock.Steady() + std::chrono::hours(1), [&] { note(0); });
  clock.Schedule(clock.Steady() + std::chrono::milliseconds(20), [&] { note(2); });
  // Scheduled last but due at once, so it must overtake the 20 ms timer and wake a thread sleeping
  // towards a later deadline.
  clock.Schedule(clock.Steady(), [&] { note(1); });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  }
  // The lambda refers to locals of this test while the clock lives on, so the timer has to be
  // removed before they go.
  EXPECT_TRUE(clock.Cancel(never));
  EXPECT_FALSE(clock.Cancel(never));
}

TEST(SystemClock, NowIsTheRealTime) {
  Time now = SystemClock().Now();
  EXPECT_GT(now.Year(), 2020);
  EXPECT_EQ(now.Offset(), 0);
}

TEST(DefaultClock, ScopedOverrideDrivesTimeNow) {
  FakeClock fake(Time::Date(2001, 2, 3));
  {
    ScopedDefaultClock scoped(fake);
    EXPECT_EQ(Time::Now().FormatDate(), "2001-02-03");
    fake.Advance(kHour);
    EXPECT_EQ(Since(Time::Date(2001, 2, 3)), kHour);
    // The fake clock reads 01:00 after the advance, which leaves two hours until 03:00.
    EXPECT_EQ(Until(Time::Date(2001, 2, 3, 3)), 2 * kHour);
  }
  EXPECT_EQ(&DefaultClock(), &SystemClock());
  EXPECT_GT(Time::Now().Year(), 2020);
}

}  // namespace
}  // namespace clock_test
}  // namespace vantel::base
