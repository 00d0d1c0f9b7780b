// The address resolver of one-shot verbs: the parts of a session address or
// listing prefix completed from the configuration and the relay route
// matrix (gateway, default user, pinned relay), by the same selector rules
// the start-up selection uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

namespace vantel::agent_target {

class ConfigResolver final : public addr::Resolver {
 public:
  // matrix may be null (the relay matrix could not be loaded); relay_dir is
  // the folder of the per-gateway relay preference files, empty for none.
  ConfigResolver(quillane_matrix::MatrixPtr matrix, client_config::Config cfg, std::string relay_dir = "")
      : m_(std::move(matrix)), cfg_(std::move(cfg)), relay_dir_(std::move(relay_dir)) {}

  std::string DefaultUser(std::string_view gateway_key) const override;
  std::string PinnedGateway() const override;
  // The gateway's chosen relay from its preference file, else the relay to
  // fall back on now; empty without a folder or for an unreadable file.
  std::string PinnedRelay(std::string_view gateway_key) const override;
  GatewayMatch ResolveGateway(std::string_view input) const override;

 private:
  quillane_matrix::MatrixPtr m_;
  client_config::Config cfg_;
  std::string relay_dir_;
};

// The resolver with the relay matrix the relay tool exports (a failed load
// leaves it without one, unreported) and the per-user folder's relay
// preferences, after moving an older single preference file into
// per-gateway files (a failed move is retried next time, unreported).
ConfigResolver NewConfigResolver(const std::string& relay_tool, const client_config::Config& cfg);

// The candidate labels of an ambiguous selector: the ssh key with " (ssh)",
// then each matching relay gateway with its display name in parentheses.
std::vector<std::string> GatewayCandidates(std::string_view selector, std::string_view ssh_key,
                                           const quillane_matrix::Matrix* matrix, const client_config::Config& cfg);

// An address (prefix: a listing prefix "[user@]gateway[#relay]") parsed and
// completed through NewConfigResolver; parse errors wrap addr::kErrBadAddress,
// resolution failures are addr::ResolveErrors.
base::Result<addr::Resolved> ResolveAgentAddr(std::string_view text, bool prefix, const std::string& relay_tool,
                                              const client_config::Config& cfg);

// The relay transport socket of a run: the first non-empty of the flag,
// $QUILLANE_TRANSPORT_SOCK, the configured socket and the socket of the
// configured transport.
std::string ResolvedSocket(std::string_view socket_flag, const client_config::Config& cfg);

}  // namespace vantel::agent_target
