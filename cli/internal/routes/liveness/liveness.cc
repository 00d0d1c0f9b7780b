#include "cli/internal/routes/liveness/liveness.h"

#include "base/select.h"
#include "base/timer.h"

namespace vantel::liveness {

const base::Error& kErrProbeTimeout = base::Sentinel("liveness: probe timed out");

Watchdog::Watchdog(base::Duration idle, base::Clock& clock, Probe probe, OnDead on_dead,
                   base::Duration probe_timeout)
    : idle_(idle),
      clock_(clock),
      probe_(std::move(probe)),
      on_dead_(std::move(on_dead)),
      probe_timeout_(probe_timeout),
      last_(clock.Now().UnixNano()) {}

Watchdog::~Watchdog() { Shutdown(); }

void Watchdog::Touch() { last_.store(clock_.Now().UnixNano(), std::memory_order_relaxed); }

bool Watchdog::StartProbe(const base::Chan<base::Error>& result, const Stop& cancel) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  // The task of an earlier probe has answered already (Run waited for it),
  // unless an earlier Run gave up on it; then this one waits for it too, so
  // that no more than one probe is ever in flight.
  if (probe_task_.joinable()) probe_task_.join();
  cancel_ = cancel;
  probe_task_ = std::thread([this, result, cancel] { result.TrySend(probe_(cancel)); });
  return true;
}

void Watchdog::Run(const base::Chan<base::Time>& ticks, const Stop& stop_a, const Stop& stop_b) {
  for (;;) {
    bool stopped = false;
    {
      base::Select wait;
      wait.OnRecv(ticks, [&](std::optional<base::Time> t) { stopped = !t.has_value(); })
          .OnRecv(stop_a, [&](std::optional<std::monostate>) { stopped = true; })
          .OnRecv(stop_b, [&](std::optional<std::monostate>) { stopped = true; })
          .OnRecv(stopped_, [&](std::optional<std::monostate>) { stopped = true; });
      wait.Wait();
    }
    if (stopped) return;
    const base::Duration silent(clock_.Now().UnixNano() - last_.load(std::memory_order_relaxed));
    if (silent < idle_) continue;

    base::Chan<base::Error> result(1);
    const Stop cancel(0);
    if (!StartProbe(result, cancel)) return;
    base::Timer timeout(probe_timeout_, clock_);
    base::Error err;
    {
      base::Select probe;
      probe.OnRecv(result, [&](std::optional<base::Error> e) { err = e.value_or(base::Error{}); })
          .OnRecv(timeout.C(), [&](std::optional<base::Time>) { err = kErrProbeTimeout; })
          .OnRecv(stop_a, [&](std::optional<std::monostate>) { stopped = true; })
          .OnRecv(stop_b, [&](std::optional<std::monostate>) { stopped = true; })
          .OnRecv(stopped_, [&](std::optional<std::monostate>) { stopped = true; });
      probe.Wait();
    }
    cancel.Close();  // nothing more is wanted of this probe
    if (stopped) return;
    if (err) {
      on_dead_(kCauseLivenessProbe);
      return;
    }
    Touch();
  }
}

void Watchdog::Shutdown() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  stopped_.Close();
  cancel_.Close();
  if (probe_task_.joinable()) probe_task_.join();
}

}  // namespace vantel::liveness
