// Clocks: the wall time, the monotonic time and a "call me at" service that
// timers are built on. Code that waits or stamps takes a Clock& (defaulting to
// DefaultClock()) so tests can run it on a FakeClock and advance time by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <unordered_map>

#include "base/duration.h"
#include "base/timefmt.h"

namespace vantel::base {

using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  using TimerId = uint64_t;

  virtual ~Clock() = default;
  // The wall time, in UTC.
  virtual Time Now() = 0;
  // The monotonic time; only differences mean anything.
  virtual SteadyTime Steady() = 0;
  // Runs fn once Steady() has reached `when`, on the clock's timer thread (for
  // the system clock) or inside Advance() (for a fake clock). fn must be short
  // and must not wait for other timers. Never returns 0.
  virtual TimerId Schedule(SteadyTime when, std::function<void()> fn) = 0;
  // Removes a scheduled fn; false when it already ran, is running, or is unknown.
  virtual bool Cancel(TimerId id) = 0;
};

// The real clocks; one process-wide timer thread, started on first use.
Clock& SystemClock();

// The clock used where none is passed: SystemClock() unless a test installed
// another with ScopedDefaultClock.
Clock& DefaultClock();

class ScopedDefaultClock {
 public:
  explicit ScopedDefaultClock(Clock& clock);
  ~ScopedDefaultClock();
  ScopedDefaultClock(const ScopedDefaultClock&) = delete;
  ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

 private:
  Clock* old_;
};

// Time elapsed since t / left until t, by DefaultClock().
Duration Since(Time t);
Duration Until(Time t);

// A clock that only moves when told. Advance() runs every scheduled fn that
// becomes due, in deadline order, on the calling thread, with Now() and
// Steady() showing that fn's deadline while it runs.
class FakeClock : public Clock {
 public:
  // Starts at 2026-01-01T00:00:00Z unless told otherwise.
  FakeClock();
  explicit FakeClock(Time start);

  Time Now() override;
  SteadyTime Steady() override;
  TimerId Schedule(SteadyTime when, std::function<void()> fn) override;
  bool Cancel(TimerId id) override;

  // Moves both clocks forward by d (d < 0 is treated as 0) firing due timers.
  void Advance(Duration d);
  // Sets the wall time only (a clock jump); the monotonic time does not move.
  void Set(Time t);
  // Number of scheduled, not yet run fns.
  size_t Pending();
  // Waits (really) until at least n fns are scheduled; false after `timeout`.
  // Lets a test advance only once the code under test armed its timer.
  bool WaitForTimers(size_t n, Duration timeout = std::chrono::seconds(30));

 private:
  std::mutex advance_mu_;  // one Advance at a time
  std::mutex mu_;
  std::condition_variable changed_;
  Time wall_;
  SteadyTime steady_;
  TimerId next_id_ = 1;
  std::map<std::pair<SteadyTime, TimerId>, std::function<void()>> queue_;
  std::unordered_map<TimerId, SteadyTime> when_;
};

}  // namespace vantel::base
