// The liveness probe of the bare `gateways` listing: each relay gateway's
// daemon lists its sessions for each configured user, over that gateway's
// own relay route (the selector the matrix builds for it, its relays probed
// once first), one listing after another.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/io.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/gateway_list/grouped.h"
#include "cli/internal/boxes/gateway_list/rows.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::gateway_list {

struct ProbeInputs {
  std::string socket;         // the relay transport socket
  std::string relay_program;  // the relay tool, to start its daemon
  bool autostart = true;
  const Matrix* matrix = nullptr;
  std::vector<std::shared_ptr<client_auth::Signer>> signers;
  base::Writer* warnings = nullptr;  // where each selector's one-time warning goes; null: dropped
};

// Never fails: what could not be asked is simply absent. While it runs, the
// process's relay selector and selected route are swapped out (the listings
// must not reach a relay-free route picked at start), and both are put back
// before it returns.
Liveness ProbeLiveness(const ProbeInputs& in, const client_config::Config& cfg);

}  // namespace vantel::gateway_list
