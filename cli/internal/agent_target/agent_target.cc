#include "cli/internal/agent_target/agent_target.h"

#include <utility>
#include <vector>

#include "cli/internal/box_select/routes.h"
#include "cli/internal/build_version/build_version.h"
#include "cli/internal/agent_target/config_resolver.h"
#include "cli/internal/relay_select/selector.h"
#include "cli/internal/route/quillane_route.h"
#include "core/protocol/init_line.h"

namespace vantel::agent_target {

relay_select::DialTarget RelayFor(const addr::Resolved& rs) {
  if (!rs.Relay.empty()) return {.relay = rs.Relay, .pick = ""};
  std::shared_ptr<relay_select::Selector> selector = relay_select::Current();
  if (!selector || selector->gateway() != rs.GatewayFP) return {};
  relay_select::DialTarget pin = selector->transportPin();
  if (!pin.relay.empty()) return pin;
  const std::vector<relay_select::Relay> relays = selector->relays();
  if (relays.empty()) return {};
  return {.relay = relays.front().id, .pick = relays.front().pick};
}

Target NewAgentTarget(const addr::Resolved& rs, std::shared_ptr<const client_config::Config> cfg,
                      const route::AuthState& auth, std::string_view socket_flag) {
  Target t;
  t.rs = rs;
  t.socket = ResolvedSocket(socket_flag, *cfg);
  t.cfg = std::move(cfg);
  t.auth.user = rs.User;
  t.auth.signers = auth.signers;
  return t;
}

base::Result<RouteOverride> ResolveAgentRouteOverride(std::string_view ssh_host, bool quillane,
                                                      const client_config::Config& cfg) {
  if (quillane) return RouteOverride{.route = nullptr, .forceQuillane = true};
  if (ssh_host.empty()) return RouteOverride{};
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<route::Route> r, box_select::SSHRouteFor(ssh_host, cfg));
  return RouteOverride{.route = std::move(r), .forceQuillane = false};
}

std::shared_ptr<route::Route> Target::Route() const {
  if (override.route) return override.route;
  if (!override.forceQuillane) {
    // A key the configuration does not list is the ordinary way to reach a
    // relayed box, so a failed look-up falls through to the relay route.
    base::Result<std::shared_ptr<route::Route>> r = box_select::SelectRoute({rs.GatewayFP}, *cfg);
    if (r.ok() && *r && !(*r)->HasRelay()) return *r;
  }
  const relay_select::DialTarget via = RelayFor(rs);
  return route::NewQuillaneFace(socket, rs.GatewayFP, via.relay, via.pick, route::TransportFlag(),
                                std::string(build_version::Version()));
}

base::Result<Dialled> Target::DialHello() const {
  std::shared_ptr<route::Route> r = Route();
  VANTEL_ASSIGN_OR_RETURN(route::OpenedStream opened, route::openStreamWalkV(*r, auth));
  return Dialled{.conn = std::move(opened.stream), .hello = std::move(opened.hello)};
}

base::Result<Dialled> Target::OpenControlHello() const {
  VANTEL_ASSIGN_OR_RETURN(Dialled d, DialHello());
  base::Error err = protocol::EncodeInitLine(*d.conn, protocol::InitLine{.kind = "control"});
  if (err) {
    (void)d.conn->Close();
    return err;
  }
  return d;
}

base::Result<std::shared_ptr<base::Conn>> Target::OpenControl(std::string* version) const {
  VANTEL_ASSIGN_OR_RETURN(Dialled d, OpenControlHello());
  if (version != nullptr) *version = d.hello.version;
  return std::move(d.conn);
}

}  // namespace vantel::agent_target
