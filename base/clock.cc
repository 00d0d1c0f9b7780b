// The system clock with its timer thread, the default-clock seam, and the
// fake clock tests drive by hand.
#include "base/clock.h"

#include <time.h>

#include <atomic>
#include <thread>

namespace vantel::base {
namespace {

// Scheduled fns ordered by deadline, run by one lazily started thread. The
// object is never destroyed: the thread may still be running at exit.
class SystemClockImpl final : public Clock {
 public:
  // Wall time can be stepped by whoever sets the system's clock, so deadlines are kept in
  // SteadyTime and not in this value.
  Time Now() override {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Time::FromUnix(ts.tv_sec, ts.tv_nsec);
  }

  SteadyTime Steady() override { return std::chrono::steady_clock::now(); }

  TimerId Schedule(SteadyTime when, std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    // Tested under mu_, so racing first callers start one thread between them. The new thread
    // blocks on mu_ until this call returns and then finds the timer already queued.
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    TimerId id = next_id_++;
    // The thread sleeps until the earliest deadline, so it needs waking just when that moves
    // forward. With a head due at 10 s, a timer for 4 s notifies, while one for 10 s or 12 s does
    // not.
    bool first = queue_.empty() || when < queue_.begin()->first.first;
    // The id in the key keeps equal deadlines apart and runs them in scheduling order. when_ maps
    // the id back to its deadline so that Cancel() can rebuild this key; the two maps must change
    // together.
    queue_.emplace(std::make_pair(when, id), std::move(fn));
    when_.emplace(id, when);
    if (first) changed_.notify_one();
    return id;
  }

  bool Cancel(TimerId id) override {
    std::lock_guard lk(mu_);
    auto it = when_.find(id);
    if (it == when_.end()) return false;
    // The thread is not woken for this. If it was sleeping towards the removed deadline it wakes
    // then, sees a later head or an empty queue, and waits again.
    queue_.erase({it->second, id});
    when_.erase(it);
    return true;
  }

 private:
  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        changed_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      SteadyTime when = first->first.first;
      // Looks at the head afresh after every wake, which covers spurious wakeups, cancelled timers
      // and a new earlier deadline alike.
      if (std::chrono::steady_clock::now() < when) {
        changed_.wait_until(lk, when);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      // The entry leaves both maps before fn runs, so a Cancel() from here on returns false. when_
      // goes first because the id is read from the queue node that the next line frees.
      when_.erase(first->first.second);
      queue_.erase(first);
      // fn may call Schedule() or Cancel() on this clock, and both take mu_.
      lk.unlock();
      fn();
      fn = nullptr;  // release captures outside the lock
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  bool started_ = false;
  TimerId next_id_ = 1;
  std::map<std::pair<SteadyTime, TimerId>, std::function<void()>> queue_;
  std::unordered_map<TimerId, SteadyTime> when_;
};

std::atomic<Clock*> g_default{nullptr};

}  // namespace

Clock& SystemClock() {
  static SystemClockImpl* clock = new SystemClockImpl();
  return *clock;
}

Clock& DefaultClock() {
  Clock* c = g_default.load(std::memory_order_acquire);
  return c != nullptr ? *c : SystemClock();
}

// Remembers the clock it displaced, so nested scopes must end in reverse order. The given clock is
// held by address and has to outlive the scope.
ScopedDefaultClock::ScopedDefaultClock(Clock& clock)
    : old_(g_default.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedDefaultClock::~ScopedDefaultClock() { g_default.store(old_, std::memory_order_release); }

Time Time::Now() { return DefaultClock().Now(); }

Duration Since(Time t) { return DefaultClock().Now().Sub(t); }
Duration Until(Time t) { return t.Sub(DefaultClock().Now()); }

// --- FakeClock ------------------------------------------------------------

FakeClock::FakeClock() : FakeClock(Time::Date(2026, 1, 1)) {}

// The monotonic reading starts well away from zero so that subtracting a
// duration from it never underflows the epoch.
FakeClock::FakeClock(Time start) : wall_(start), steady_(SteadyTime() + std::chrono::hours(24 * 365)) {}

Time FakeClock::Now() {
  std::lock_guard lk(mu_);
  return wall_;
}

SteadyTime FakeClock::Steady() {
  std::lock_guard lk(mu_);
  return steady_;
}

// Queues fn without running it, even when `when` has already passed; such a timer fires in the
// next Advance(), including one of zero length.
Clock::TimerId FakeClock::Schedule(SteadyTime when, std::function<void()> fn) {
  std::lock_guard lk(mu_);
  TimerId id = next_id_++;
  queue_.emplace(std::make_pair(when, id), std::move(fn));
  when_.emplace(id, when);
  changed_.notify_all();
  return id;
}

bool FakeClock::Cancel(TimerId id) {
  std::lock_guard lk(mu_);
  auto it = when_.find(id);
  if (it == when_.end()) return false;
  queue_.erase({it->second, id});
  when_.erase(it);
  changed_.notify_all();
  return true;
}

void FakeClock::Advance(Duration d) {
  if (d < Duration::zero()) d = Duration::zero();
  // Held while the fns run, so a fn must not call Advance() on the same clock: it would block on
  // this mutex for good.
  std::lock_guard advancing(advance_mu_);
  std::unique_lock lk(mu_);
  const SteadyTime target = steady_ + std::chrono::duration_cast<SteadyTime::duration>(d);
  // The head is read again on each pass, so a timer that a fn adds with a deadline up to target
  // still fires in this call.
  while (!queue_.empty() && queue_.begin()->first.first <= target) {
    auto first = queue_.begin();
    SteadyTime when = first->first.first;
    // An overdue timer runs at the current time; the clock is not turned back to its deadline.
    if (when > steady_) {
      wall_ = wall_.Add(std::chrono::duration_cast<Duration>(when - steady_));
      steady_ = when;
    }
    std::function<void()> fn = std::move(first->second);
    when_.erase(first->first.second);
    queue_.erase(first);
    changed_.notify_all();
    lk.unlock();
    fn();
    fn = nullptr;
    lk.lock();
  }
  // Covers what is left after the last timer. For a 5 s step with one timer at 3 s, the loop moved
  // both clocks by 3 s and this adds 2 s.
  wall_ = wall_.Add(std::chrono::duration_cast<Duration>(target - steady_));
  steady_ = target;
}

void FakeClock::Set(Time t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}

size_t FakeClock::Pending() {
  std::lock_guard lk(mu_);
  return queue_.size();
}

bool FakeClock::WaitForTimers(size_t n, Duration timeout) {
  // n is compared with the timers queued now, not with all that were ever scheduled: ones that ran
  // or were cancelled no longer count.
  std::unique_lock lk(mu_);
  return changed_.wait_for(lk, timeout, [&] { return queue_.size() >= n; });
}

}  // namespace vantel::base
