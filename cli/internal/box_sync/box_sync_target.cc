// The daemon target of the exchanges here: a route key's route as the
// configuration knows it, one login over it, then the control init line.
#include <memory>
#include <string>

#include "cli/internal/box_sync/box_sync.h"
#include "cli/internal/box_sync/box_naming.h"
#include "cli/internal/build_version/build_version.h"
#include "cli/internal/local_transport/local_transport.h"
#include "cli/internal/relay_select/selector.h"
#include "cli/internal/route/quillane_route.h"
#include "cli/internal/route/ssh_route.h"
#include "core/protocol/init_line.h"

namespace vantel::box_sync {

namespace {

// A relay gateway is reached through the relay the current selector would
// dial first, when that selector is the gateway's.
base::Result<std::shared_ptr<route::Route>> relayRoute(const DaemonTarget& target) {
  auto selector = relay_select::Current();
  if (!selector || selector->gateway() != target.route_key || selector->relays().empty()) {
    return boxUnreachable(base::MakeError(std::string(kNoConnectionSetUp)));
  }
  relay_select::DialTarget pin = selector->transportPin();
  relay_select::Relay first = selector->relays().front();
  if (pin.relay.empty()) pin = {.relay = first.id, .pick = first.pick};
  return route::NewQuillaneFace(target.relay_socket, target.route_key, pin.relay, pin.pick, route::TransportFlag(),
                                std::string(build_version::Version()));
}

base::Result<std::shared_ptr<route::Route>> routeFor(const DaemonTarget& target, const client_config::Config& cfg) {
  const auto [kind, known] = cfg.RouteKind(target.route_key);
  if (kind == "local") return route::NewLocal(local_transport::DefaultSocket());
  if (kind == "ssh") {
    std::string socket = cfg.DiscoveredSocket(target.route_key);
    if (socket.empty()) return boxUnreachable(base::MakeError(std::string(kNoConnectionSetUp)));
    return route::NewSSH(target.route_key, std::move(socket), "");
  }
  return relayRoute(target);
}

}  // namespace

base::Result<std::shared_ptr<base::Conn>> OpenControlByRouteKey(const DaemonTarget& target,
                                                                const client_config::Config& cfg) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<route::Route> r, routeFor(target, cfg));
  VANTEL_ASSIGN_OR_RETURN(route::OpenedStream opened, route::openStreamWalkV(*r, target.auth));
  if (base::Error err = protocol::EncodeInitLine(*opened.stream, protocol::InitLine{.kind = "control"})) {
    (void)opened.stream->Close();
    return err;
  }
  return opened.stream;
}

}  // namespace vantel::box_sync
