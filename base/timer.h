// Timers on a Clock: one-shot Timer, periodic Ticker, AfterFunc and After.
//
// Each runs on the clock's timer service (the system clock's one timer thread,
// or a FakeClock's Advance()). After Stop() or Reset() returns, the channel
// holds no value from the earlier arming.
#pragma once

#include <functional>
#include <memory>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/timefmt.h"

namespace vantel::base {

namespace detail {
struct TimerCore;
}

// One-shot: after d, C() receives the clock's Now(). Stopped on destruction.
class Timer {
 public:
  explicit Timer(Duration d, Clock& clock = DefaultClock());
  ~Timer();
  Timer(Timer&&) noexcept;
  Timer& operator=(Timer&&) noexcept;

  // Capacity 1; the fire time.
  const Chan<Time>& C() const { return c_; }
  // True when this stopped a pending timer; false when it had fired or stopped.
  bool Stop();
  // Re-arms for d from now; true when the timer had been pending.
  bool Reset(Duration d);

 private:
  std::shared_ptr<detail::TimerCore> core_;
  Chan<Time> c_;
};

// Periodic: C() receives the time every `period`; when the reader is slow,
// ticks are dropped, never queued. A period <= 0 never ticks. Stopped on
// destruction.
class Ticker {
 public:
  explicit Ticker(Duration period, Clock& clock = DefaultClock());
  ~Ticker();
  Ticker(Ticker&&) noexcept;
  Ticker& operator=(Ticker&&) noexcept;

  const Chan<Time>& C() const { return c_; }
  void Stop();
  // Restarts with a new period, counted from now.
  void Reset(Duration period);

 private:
  std::shared_ptr<detail::TimerCore> core_;
  Chan<Time> c_;
};

// Handle of an AfterFunc timer. Copies refer to the same timer; dropping every
// handle does not stop it.
class FuncTimer {
 public:
  FuncTimer() = default;
  // True when this stopped fn from running; it does not wait for a running fn.
  bool Stop();
  // Arms again for d from now (fn runs again); true when it had been pending.
  bool Reset(Duration d);

 private:
  friend FuncTimer AfterFunc(Duration, std::function<void()>, Clock&);
  explicit FuncTimer(std::shared_ptr<detail::TimerCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::TimerCore> core_;
};

// Runs fn after d on the clock's timer service; fn must be short.
FuncTimer AfterFunc(Duration d, std::function<void()> fn, Clock& clock = DefaultClock());

// A channel that receives the time once, after d.
Chan<Time> After(Duration d, Clock& clock = DefaultClock());

}  // namespace vantel::base
