// Carriers: how a stream dial asks the relay daemon for a relayed stream
// (fresh carrier, wait for a live one, abandon, relay session id) and how its
// refusals are read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "base/chan.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"

namespace vantel::relay_select {

// How a terminal stream's dial asks the relay daemon. Passed by value.
struct CarrierAsk {
  bool fresh = false;              // ask for a new carrier rather than an existing one
  std::chrono::nanoseconds wait{0};  // how long the daemon may wait for a live carrier
  // Closed by the caller to give the request up; Nil never fires.
  base::Chan<std::monostate> abandon = base::Chan<std::monostate>::Nil();
  // For the caller's own use once the stream is attached; the dial never
  // calls it.
  std::function<void()> atInit;

  // The wait in whole milliseconds, rounded up.
  std::int64_t waitMillis() const;
  // The limit on the whole exchange with the relay daemon: the wait plus the
  // login deadline when that is above zero, else none (0).
  std::chrono::nanoseconds openDeadline(std::chrono::nanoseconds login_deadline) const;
};

// Whether the relay daemon refused for want of a live carrier within the
// wait it was given.
bool isCarrierWaitRefusal(const base::Error& err);

// Opens a relayed stream with opts. When the selected route goes through
// relays (or none is selected) and the daemon at opts.socket can watch
// carriers, the relay session id is asked for and returned; otherwise it is
// empty. The relay client's errors come back unchanged.
base::Result<quillane_transport::OpenedStream> openCarrierStream(const quillane_transport::StreamOptions& opts,
                                                                 bool route_has_relay);

// The process-wide cache of which relay daemons can watch carriers.
quillane_transport::WatchSupport& CarrierWatchSupport();

}  // namespace vantel::relay_select
