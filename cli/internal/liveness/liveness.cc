/*
 * Run compares the clock with the last activity at each tick, and after enough silence races a
 * probe against a timeout and two stop signals. Touch may be called from other threads meanwhile;
 * the atomic timestamp is what they share with Run.
 */
#include "cli/internal/liveness/liveness.h"

#include <thread>

#include "base/select.h"
#include "base/timer.h"

namespace vantel::liveness {

const base::Error kErrProbeTimeout = base::Error::New("liveness: probe timed out");

// The clock is held by reference and must outlive the watchdog.
Watchdog::Watchdog(base::Duration idle, base::Clock& clock, Probe probe, std::function<void()> on_dead,
                   base::Duration probe_timeout)
    : idle_(idle),
      clock_(clock),
      probe_(std::make_shared<const Probe>(std::move(probe))),
      on_dead_(std::move(on_dead)),
      probe_timeout_(probe_timeout),
      last_(clock.Now().UnixNano()) {}

// Relaxed order is enough because the timestamp publishes no other data.
void Watchdog::Touch() { last_.store(clock_.Now().UnixNano(), std::memory_order_relaxed); }

void Watchdog::Run(const base::Chan<base::Time>& ticks, const Stop& stop_a, const Stop& stop_b) {
  for (;;) {
    bool stopped = false;
    {
      base::Select wait;
      wait.OnRecv(ticks, [&](std::optional<base::Time> t) { stopped = !t.has_value(); })
          .OnRecv(stop_a, [&](std::optional<std::monostate>) { stopped = true; })
          .OnRecv(stop_b, [&](std::optional<std::monostate>) { stopped = true; });
      wait.Wait();
    }
    if (stopped) return;
    // With idle at 30 s, a tick 20 s after the last activity is skipped, and one at exactly 30 s
    // probes.
    const base::Duration silent(clock_.Now().UnixNano() - last_.load(std::memory_order_relaxed));
    if (silent < idle_) continue;

    // One probe at a time; its task owns copies of what it touches, so it
    // may outlive this watchdog.
    base::Chan<base::Error> result(1);
    std::thread([probe = probe_, result] { result.TrySend((*probe)()); }).detach();
    base::Timer timeout(probe_timeout_, clock_);
    base::Error err;
    {
      base::Select probe;
      probe.OnRecv(result, [&](std::optional<base::Error> e) { err = e.value_or(base::Error{}); })
          .OnRecv(timeout.C(), [&](std::optional<base::Time>) { err = kErrProbeTimeout; })
          .OnRecv(stop_a, [&](std::optional<std::monostate>) { stopped = true; })
          .OnRecv(stop_b, [&](std::optional<std::monostate>) { stopped = true; });
      probe.Wait();
    }
    // Comes before the look at err, so that a stop neither calls on_dead_ nor counts as a good
    // probe.
    if (stopped) return;
    if (err) {
      on_dead_();
      return;
    }
    // Restarts the silence from the probe's answer; otherwise the next tick would probe again.
    Touch();
  }
}

}  // namespace vantel::liveness
