#include "cli/internal/routes/agent_target/config_resolver.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/routes/box_select/box_keys.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/boxes/relay_pref/relay_pref.h"

namespace vantel::agent_target {

namespace bs = box_select;
using client_config::kLocalRoute;

namespace {

// This machine's daemon answering with no gateway configured: what a listing
// reaches without enrolling anything, so its sessions are addressed the same way.
bool BareLocalLink(const client_config::Config& cfg) {
  if (bs::LocalEnrolled(cfg)) return false;
  for (const std::string& key : cfg.ConfiguredRoutes()) {
    if (key != kLocalRoute) return false;
  }
  return bs::LocalLinkDetected();
}

}  // namespace

std::string ConfigResolver::DefaultUser(std::string_view gateway_key) const {
  std::string user = cfg_.GatewaySelectedUser(gateway_key);
  // This machine's daemon with nothing enrolled on it: the account running
  // the program, as the listing of it logs in.
  if (user.empty() && gateway_key == kLocalRoute && !bs::LocalEnrolled(cfg_)) user = LocalBoxUser(cfg_);
  return user;
}

std::string ConfigResolver::PinnedGateway() const {
  if (std::optional<std::string> chosen = bs::ChooseConfiguredGateway("", cfg_); chosen && *chosen == kLocalRoute) {
    return std::string(kLocalRoute);
  }
  if (m_) {
    std::vector<std::string> ids = m_->Gateways();
    std::string pick;
    if (ids.size() == 1) {
      pick = ids.front();
    } else if (ids.size() > 1) {
      const bool last_listed =
          !cfg_.LastGateway.empty() && std::find(ids.begin(), ids.end(), cfg_.LastGateway) != ids.end();
      pick = last_listed ? cfg_.LastGateway : m_->DefaultGateway();
    }
    if (!pick.empty()) return pick;
  }
  if (cfg_.Gateways.count(std::string(kLocalRoute)) != 0) return std::string(kLocalRoute);
  if (BareLocalLink(cfg_)) return std::string(kLocalRoute);
  return "";
}

std::string ConfigResolver::PinnedRelay(std::string_view gateway_key) const {
  if (relay_dir_.empty()) return "";
  base::Result<relay_pref::Loaded> loaded = relay_pref::LoadGateway(relay_dir_, gateway_key);
  if (!loaded.ok()) return "";
  if (!loaded->chosen.empty()) return loaded->chosen;
  return loaded->state.FallbackRelay(base::Time::Now());
}

std::vector<std::string> GatewayCandidates(std::string_view selector, std::string_view ssh_key,
                                           const quillane_matrix::Matrix* matrix, const client_config::Config& cfg) {
  std::vector<std::string> labels;
  if (!ssh_key.empty()) labels.push_back(std::string(ssh_key) + " (ssh)");
  for (const std::string& gw : bs::MatchGateways(selector, matrix, cfg)) {
    labels.push_back(gw + " (" + bs::DisplayGatewayName(gw, matrix, cfg) + ")");
  }
  return labels;
}

addr::Resolver::GatewayMatch ConfigResolver::ResolveGateway(std::string_view selector) const {
  if (selector == kLocalRoute && (cfg_.Gateways.count(std::string(kLocalRoute)) != 0 || BareLocalLink(cfg_))) {
    return {std::string(kLocalRoute), {}};
  }
  if (bs::BoxKeyRoute k = bs::BoxKeyRouteFor(selector, cfg_); !k.route.empty() || k.candidates.size() > 1) {
    return {std::move(k.route), std::move(k.candidates)};
  }
  if (std::string host = bs::BoxNameTransportRoute(selector, m_.get(), cfg_); !host.empty()) return {host, {}};

  const std::string ssh_key = bs::MatchSSHGatewayKey(selector, cfg_);
  const std::vector<std::string> gateways = bs::MatchGateways(selector, m_.get(), cfg_);
  const std::size_t n = gateways.size();
  if (bs::MatchLocalBox(selector, cfg_)) {
    if (ssh_key.empty() && (n == 0 || (n == 1 && bs::LocalOwnsGateway(gateways.front(), cfg_)))) {
      return {std::string(kLocalRoute), {}};
    }
    std::string local_name = cfg_.GatewayName(kLocalRoute);
    std::vector<std::string> labels = {"local (" + (local_name.empty() ? std::string(kLocalRoute) : local_name) +
                                       ")"};
    for (std::string& l : GatewayCandidates(selector, ssh_key, m_.get(), cfg_)) labels.push_back(std::move(l));
    return {"", std::move(labels)};
  }
  if (!ssh_key.empty() && n == 0) return {ssh_key, {}};
  if (ssh_key.empty() && n == 1) return {gateways.front(), {}};
  if (ssh_key.empty() && n == 0) return {};
  return {"", GatewayCandidates(selector, ssh_key, m_.get(), cfg_)};
}

ConfigResolver NewConfigResolver(const std::string& relay_tool, const client_config::Config& cfg) {
  base::Result<quillane_matrix::MatrixPtr> m = quillane_matrix::LoadRelayMatrix(relay_tool);
  std::string dir = relay_pref::DefaultDir();
  (void)relay_pref::MigrateFlat(dir);
  return ConfigResolver(m.ok() ? *m : nullptr, cfg, std::move(dir));
}

base::Result<addr::Resolved> ResolveAgentAddr(std::string_view text, bool prefix, const std::string& relay_tool,
                                              const client_config::Config& cfg) {
  VANTEL_ASSIGN_OR_RETURN(addr::Parsed parsed, prefix ? addr::ParsePrefix(text) : addr::Parse(text));
  ConfigResolver resolver = NewConfigResolver(relay_tool, cfg);
  return addr::Resolve(parsed, resolver);
}

std::string ResolvedSocket(std::string_view socket_flag, const client_config::Config& cfg) {
  const char* env = std::getenv(std::string(client_config::kTransportSocketEnv).c_str());
  return client_config::ResolveSocket(socket_flag, env != nullptr ? env : "", cfg.Socket, cfg.Transport);
}

}  // namespace vantel::agent_target
