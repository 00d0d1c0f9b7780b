/*
 * Drives timers, tickers and delayed callbacks mostly from a FakeClock, where Advance() fires what
 * falls due and a nonblocking TryRecv() then shows what reached the channel. Pending() checks that
 * nothing stays scheduled after a firing or a stop. Two tests block for real, one with a second
 * thread waiting in Select and one on the system clock, and kHang bounds their waits on channels.
 */
#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/select.h"

namespace vantel::base {
namespace timer_test {
namespace {

constexpr Duration kHang = std::chrono::seconds(30);

TEST(Timer, FiresWhenTheFakeClockReachesIt) {
  FakeClock clock(Time::Date(2026, 1, 1));
  Timer t(10 * kSecond, clock);
  // One nanosecond short of the deadline nothing may arrive; the next Advance lands exactly on it.
  clock.Advance(10 * kSecond - kNanosecond);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
  clock.Advance(kNanosecond);
  std::optional<Time> fired = t.C().TryRecv();
  ASSERT_TRUE(fired);
  EXPECT_EQ(fired->FormatRFC3339(), "2026-01-01T00:00:10Z");
  EXPECT_FALSE(t.Stop());  // already fired
}

TEST(Timer, StopAndResetLeaveNoStaleValue) {
  FakeClock clock;
  Timer t(kSecond, clock);
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Stop());
  clock.Advance(5 * kSecond);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);

  EXPECT_FALSE(t.Reset(kSecond));
  clock.Advance(kSecond);  // fired, value waiting in C()
  // False because the timer has already fired; DisarmLocked still drains the buffered value before
  // arming again.
  EXPECT_FALSE(t.Reset(2 * kSecond));
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);  // the old value is gone
  clock.Advance(kSecond);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
  // Only one of the two seconds has passed, so the timer is still pending.
  EXPECT_TRUE(t.Reset(kSecond));
  clock.Advance(kSecond);
  EXPECT_TRUE(t.C().TryRecv().has_value());
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(Timer, DestructionCancels) {
  FakeClock clock;
  { Timer t(kSecond, clock); }
  // The scheduled callback holds a shared_ptr to the core, so it is the destructor's Stop that
  // clears it from the clock.
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(Ticker, TicksAndDropsForASlowReader) {
  FakeClock clock(Time::Date(2026, 1, 1));
  Ticker tick(kSecond, clock);
  for (int i = 1; i <= 3; i++) {
    clock.Advance(kSecond);
    std::optional<Time> at = tick.C().TryRecv();
    ASSERT_TRUE(at) << i;
    EXPECT_EQ(at->Sub(Time::Date(2026, 1, 1)), i * kSecond);
  }
  clock.Advance(5 * kSecond);  // five ticks due, room for one
  EXPECT_EQ(tick.C().Len(), 1u);
  // Second 4 fills the single slot and TrySend drops seconds 5 to 8, so the oldest tick survives;
  // the next one read is second 9.
  EXPECT_EQ(tick.C().TryRecv()->Sub(Time::Date(2026, 1, 1)), 4 * kSecond);
  clock.Advance(kSecond);
  EXPECT_EQ(tick.C().TryRecv()->Sub(Time::Date(2026, 1, 1)), 9 * kSecond);

  tick.Reset(10 * kSecond);
  // The new period counts from the Reset at second 9: nothing by 18, a tick at 19.
  clock.Advance(9 * kSecond);
  EXPECT_EQ(tick.C().TryRecv(), std::nullopt);
  clock.Advance(kSecond);
  EXPECT_TRUE(tick.C().TryRecv().has_value());

  tick.Stop();
  clock.Advance(kHour);
  EXPECT_EQ(tick.C().TryRecv(), std::nullopt);
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(AfterFunc, RunsStopsAndResets) {
  FakeClock clock;
  int runs = 0;
  FuncTimer f = AfterFunc(kSecond, [&] { runs++; }, clock);
  clock.Advance(kSecond);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(f.Stop());
  EXPECT_FALSE(f.Reset(kSecond));
  clock.Advance(kSecond);
  EXPECT_EQ(runs, 2);

  FuncTimer g = AfterFunc(kSecond, [&] { runs += 10; }, clock);
  EXPECT_TRUE(g.Stop());
  clock.Advance(kHour);
  EXPECT_EQ(runs, 2);

  // Dropping the handle does not cancel.
  AfterFunc(kSecond, [&] { runs += 100; }, clock);
  clock.Advance(kSecond);
  EXPECT_EQ(runs, 102);
}

TEST(After, DeliversOnce) {
  FakeClock clock;
  Chan<Time> c = After(kMinute, clock);
  clock.Advance(kMinute);
  EXPECT_TRUE(c.TryRecv().has_value());
  clock.Advance(kHour);
  EXPECT_EQ(c.TryRecv(), std::nullopt);
}

TEST(Timer, SelectWaitsOnAFakeTimer) {
  FakeClock clock;
  Chan<int> work;
  std::atomic<int> which{-1};
  std::thread waiter([&] {
    Timer t(kMinute, clock);
    Select sel;
    sel.OnRecv(work, [](std::optional<int>) {});
    sel.OnRecv(t.C(), [](std::optional<Time>) {});
    sel.OnTimeout(kHang, [] { ADD_FAILURE() << "hang"; });
    which = sel.Wait();
  });
  // Advancing before the waiter has armed its timer would put the deadline a minute past the
  // advanced time, and only kHang would end the wait.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(kMinute);
  waiter.join();
  EXPECT_EQ(which.load(), 1);
}

TEST(Timer, RunsOnTheSystemClock) {
  Timer t(kMillisecond);
  EXPECT_TRUE(t.C().RecvFor(kHang).has_value());

  Chan<int> done(1);
  AfterFunc(kMillisecond, [done] { done.TrySend(1); });
  EXPECT_EQ(done.RecvFor(kHang), 1);

  Ticker tick(kMillisecond);
  EXPECT_TRUE(tick.C().RecvFor(kHang).has_value());
  EXPECT_TRUE(tick.C().RecvFor(kHang).has_value());
}

}  // namespace
}  // namespace timer_test
}  // namespace vantel::base
