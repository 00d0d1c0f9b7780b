// The ping watchdog of a terminal stream: a keepalive frame at a fixed period,
// and the death action once four keepalives went out with no frame coming
// back. Armed only for daemons that answer keepalives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/chan.h"
#include "base/conn.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "cli/internal/routes/liveness/liveness.h"

namespace vantel::liveness {

inline constexpr base::Duration kPingPeriod = std::chrono::seconds(15);
inline constexpr int kPingMisses = 4;

// Whether a daemon of this version answers keepalives: "dev", or a stamped
// vMAJOR.MINOR.PATCH[...] of at least v0.1.24.
bool SupportsPingPong(std::string_view version);

class PingWatchdog {
 public:
  using SendPing = std::function<base::Error(std::uint64_t seq)>;

  PingWatchdog(SendPing send_ping, OnDead on_dead);

  // A frame arrived (the stream's reader calls it for every frame); any thread.
  void Touch() { reset_.store(true, std::memory_order_release); }

  // On each tick: a frame since the last tick clears the miss count; then one
  // keepalive goes out. A failed send, or the fourth keepalive in a row with
  // no frame in between, calls the death action with kCausePingMiss and ends
  // Run. Either stop signal ends Run without it.
  void Run(const base::Chan<base::Time>& ticks, const Stop& stop_a, const Stop& stop_b);

 private:
  SendPing send_ping_;
  OnDead on_dead_;
  std::atomic<bool> reset_{false};
  int misses_ = 0;       // Run's own
  std::uint64_t seq_ = 0;
};

// A SendPing that writes keepalives on the stream. The Conn's write lock is
// held for the whole frame, as for every other frame, so keepalives never
// interleave with the session's own writes.
PingWatchdog::SendPing PingOn(std::shared_ptr<base::Conn> stream);

}  // namespace vantel::liveness
