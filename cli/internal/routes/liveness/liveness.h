// The liveness watchdog of an attached terminal stream: after a span of
// silence it proves the daemon alive with a separate exchange (the probe) and
// calls the death action when that fails, so that a stream a hung carrier or
// tunnel left open and silent gets closed and the session reconnects.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <variant>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/timefmt.h"

namespace vantel::liveness {

// A stop signal: fires when closed (a Context's Done() fits).
using Stop = base::Chan<std::monostate>;

// The drop causes the watchdogs hand to their death actions, as the
// connection log records them.
inline constexpr std::string_view kCauseLivenessProbe = "liveness_probe";
inline constexpr std::string_view kCausePingMiss = "ping_miss";

// The death action of a watchdog, with the cause of the drop.
using OnDead = std::function<void(std::string_view cause)>;

// "liveness: probe timed out"
extern const base::Error& kErrProbeTimeout;

// How long a probe may take before it counts as failed. Without a bound, a
// peer that accepts and never answers would hang the very watchdog meant to
// catch it.
inline constexpr base::Duration kDefaultProbeTimeout = std::chrono::seconds(10);

class Watchdog {
 public:
  // Proves the peer alive. `cancel` closes once the probe's answer is no
  // longer wanted (its time is up, or the watchdog stops); a probe should
  // then give up soon, since Shutdown waits for it.
  using Probe = std::function<base::Error(const Stop& cancel)>;

  // `last` starts at the clock's now.
  Watchdog(base::Duration idle, base::Clock& clock, Probe probe, OnDead on_dead,
           base::Duration probe_timeout = kDefaultProbeTimeout);
  // Shutdown(); Run must have returned.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Records activity (the reader calls it for every frame); any thread.
  void Touch();

  // Waits for ticks; once `idle` has passed since the last activity it runs
  // the probe on a task of its own, at most one at a time. A failed (or
  // timed-out) probe calls the death action once with kCauseLivenessProbe
  // and ends Run; a good one counts as activity. Either stop signal, or
  // Shutdown, ends Run at once without the death action, even while a probe runs
  // (its result is then dropped).
  void Run(const base::Chan<base::Time>& ticks, const Stop& stop_a, const Stop& stop_b);

  // Ends Run, cancels a probe in flight and waits for its task to end; any
  // thread but the probe's own. Later Runs return at once.
  void Shutdown();

 private:
  // Starts the probe task; false once stopped.
  bool StartProbe(const base::Chan<base::Error>& result, const Stop& cancel);

  const base::Duration idle_;
  base::Clock& clock_;
  const Probe probe_;
  OnDead on_dead_;
  const base::Duration probe_timeout_;
  std::atomic<std::int64_t> last_;  // Unix nanoseconds
  const Stop stopped_{0};  // closed by Shutdown

  std::mutex mu_;
  bool stopping_ = false;   // under mu_
  std::thread probe_task_;  // under mu_: the one probe task, joined before the next
  Stop cancel_ = Stop::Nil();  // under mu_: the running probe's
};

}  // namespace vantel::liveness
