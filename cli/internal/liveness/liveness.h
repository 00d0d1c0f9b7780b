// The liveness watchdog of an attached terminal stream: after a span of
// silence it proves the daemon alive with a separate exchange (the probe) and
// calls the death action when that fails, so that a stream a hung carrier or
// tunnel left open and silent gets closed and the session reconnects.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/timefmt.h"

namespace vantel::liveness {

// A stop signal: fires when closed (a Context's Done() fits).
using Stop = base::Chan<std::monostate>;

// "liveness: probe timed out"
extern const base::Error kErrProbeTimeout;

// How long a probe may take before it counts as failed. Without a bound, a
// peer that accepts and never answers would hang the very watchdog meant to
// catch it.
inline constexpr base::Duration kDefaultProbeTimeout = std::chrono::seconds(10);

class Watchdog {
 public:
  using Probe = std::function<base::Error()>;

  // `last` starts at the clock's now.
  Watchdog(base::Duration idle, base::Clock& clock, Probe probe, std::function<void()> on_dead,
           base::Duration probe_timeout = kDefaultProbeTimeout);

  // Records activity (the reader calls it for every frame); any thread.
  void Touch();

  // Waits for ticks; once `idle` has passed since the last activity it runs
  // the probe in a task of its own. A failed (or timed-out) probe calls the
  // death action once and ends Run; a good one counts as activity. Either
  // stop signal ends Run at once without the death action, even while a probe
  // runs (the probe then finishes by itself and its result is dropped).
  void Run(const base::Chan<base::Time>& ticks, const Stop& stop_a, const Stop& stop_b);

 private:
  const base::Duration idle_;
  base::Clock& clock_;
  std::shared_ptr<const Probe> probe_;
  std::function<void()> on_dead_;
  const base::Duration probe_timeout_;
  std::atomic<std::int64_t> last_;  // Unix nanoseconds
};

}  // namespace vantel::liveness
