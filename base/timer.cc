// Timers and tickers: a TimerCore per timer, armed on a Clock. Each arming
// has a generation; a firing from an older generation does nothing, which is
// what lets Stop and Reset promise that no stale value arrives afterwards.
#include "base/timer.h"

#include <mutex>

namespace vantel::base {
namespace detail {

struct TimerCore : std::enable_shared_from_this<TimerCore> {
  TimerCore(Clock& c, Chan<Time> ch, Duration p, std::function<void()> f)
      : clock(&c), out(std::move(ch)), period(p), fn(std::move(f)) {}

  // Under mu: schedules the next firing at `when`.
  void ArmLocked(SteadyTime when) {
    active = true;
    next = when;
    uint64_t g = gen;
    id = clock->Schedule(when, [self = shared_from_this(), g] { self->Fire(g); });
  }

  void ArmAfterLocked(Duration d) {
    if (d < Duration::zero()) d = Duration::zero();
    ArmLocked(clock->Steady() + std::chrono::duration_cast<SteadyTime::duration>(d));
  }

  // Under mu: cancels the pending firing and forgets values sent so far.
  bool DisarmLocked() {
    bool was = active;
    active = false;
    gen++;
    if (id != 0) clock->Cancel(id);
    id = 0;
    if (!fn) {
      while (out.TryRecv()) {
      }
    }
    return was;
  }

  void Fire(uint64_t g) {
    std::unique_lock lk(mu);
    if (g != gen || !active) return;
    id = 0;
    if (period > Duration::zero()) {
      out.TrySend(clock->Now());  // a slow reader misses ticks
      SteadyTime now = clock->Steady();
      auto p = std::chrono::duration_cast<SteadyTime::duration>(period);
      SteadyTime when = next + p;
      if (when <= now) when += p * ((now - when) / p + 1);  // skip missed ticks
      ArmLocked(when);
      return;
    }
    active = false;
    if (fn) {
      std::function<void()> run = fn;
      lk.unlock();  // fn may Stop or Reset its own timer
      run();
      return;
    }
    out.TrySend(clock->Now());
  }

  std::mutex mu;
  Clock* clock;
  Chan<Time> out;
  Duration period;  // > 0 for tickers
  const std::function<void()> fn;
  Clock::TimerId id = 0;
  uint64_t gen = 0;
  bool active = false;
  SteadyTime next{};
};

}  // namespace detail

namespace {

std::shared_ptr<detail::TimerCore> NewCore(Clock& clock, Chan<Time> c, Duration period,
                                           std::function<void()> fn) {
  return std::make_shared<detail::TimerCore>(clock, std::move(c), period, std::move(fn));
}

}  // namespace

// --- Timer ------------------------------------------------------------------

Timer::Timer(Duration d, Clock& clock) : c_(1) {
  core_ = NewCore(clock, c_, Duration::zero(), nullptr);
  std::lock_guard lk(core_->mu);
  core_->ArmAfterLocked(d);
}

Timer::~Timer() {
  if (core_) Stop();
}

Timer::Timer(Timer&&) noexcept = default;

Timer& Timer::operator=(Timer&& o) noexcept {
  if (this != &o) {
    if (core_) Stop();
    core_ = std::move(o.core_);
    c_ = std::move(o.c_);
  }
  return *this;
}

bool Timer::Stop() {
  std::lock_guard lk(core_->mu);
  return core_->DisarmLocked();
}

bool Timer::Reset(Duration d) {
  std::lock_guard lk(core_->mu);
  bool was = core_->DisarmLocked();
  core_->ArmAfterLocked(d);
  return was;
}

// --- Ticker -----------------------------------------------------------------

Ticker::Ticker(Duration period, Clock& clock) : c_(1) {
  core_ = NewCore(clock, c_, period, nullptr);
  if (period <= Duration::zero()) return;
  std::lock_guard lk(core_->mu);
  core_->ArmAfterLocked(period);
}

Ticker::~Ticker() {
  if (core_) Stop();
}

Ticker::Ticker(Ticker&&) noexcept = default;

Ticker& Ticker::operator=(Ticker&& o) noexcept {
  if (this != &o) {
    if (core_) Stop();
    core_ = std::move(o.core_);
    c_ = std::move(o.c_);
  }
  return *this;
}

void Ticker::Stop() {
  std::lock_guard lk(core_->mu);
  core_->DisarmLocked();
}

void Ticker::Reset(Duration period) {
  std::lock_guard lk(core_->mu);
  core_->DisarmLocked();
  core_->period = period;
  if (period > Duration::zero()) core_->ArmAfterLocked(period);
}

// --- AfterFunc / After --------------------------------------------------------

bool FuncTimer::Stop() {
  if (!core_) return false;
  std::lock_guard lk(core_->mu);
  return core_->DisarmLocked();
}

bool FuncTimer::Reset(Duration d) {
  if (!core_) return false;
  std::lock_guard lk(core_->mu);
  bool was = core_->DisarmLocked();
  core_->ArmAfterLocked(d);
  return was;
}

FuncTimer AfterFunc(Duration d, std::function<void()> fn, Clock& clock) {
  if (!fn) fn = [] {};
  auto core = NewCore(clock, Chan<Time>::Nil(), Duration::zero(), std::move(fn));
  std::lock_guard lk(core->mu);
  core->ArmAfterLocked(d);
  return FuncTimer(core);
}

Chan<Time> After(Duration d, Clock& clock) {
  Chan<Time> c(1);
  auto core = NewCore(clock, c, Duration::zero(), nullptr);
  std::lock_guard lk(core->mu);
  core->ArmAfterLocked(d);  // the clock's queue keeps the core alive until it fires
  return c;
}

}  // namespace vantel::base
