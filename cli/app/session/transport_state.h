// The route switch's share of the attach record, and the transport spool's:
// the last request this attach handled from other clients, the poll's cached
// configuration, and the heartbeat's signature.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::app::session {

// The last request an attach handled and how.
struct TransportLast {
  std::string req;
  std::string outcome;  // "switched" or "refused"
  std::string cause;
};

// The configuration and peers the spool poll uses for a while.
struct TransportPollCache {
  std::shared_ptr<const client_config::Config> cfg;
  std::vector<std::string> peers;
  base::Time at;
};

struct TransportFields {
  // True while a route switch of this attach is under way: one at a time.
  std::atomic<bool> busy{false};
  std::atomic<std::shared_ptr<const TransportLast>> last;
  std::shared_ptr<TransportPollCache> cache;  // the transport tick's thread only
  std::mutex mu;                              // guards the two below; serialises heartbeats
  std::string beat_sig;
  base::Time beat_at;
};

}  // namespace vantel::app::session
