#include "cli/internal/boxes/gateway_list/probe.h"

#include "cli/internal/routes/ensure/ensure.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::gateway_list {
namespace {

// Restores the selected route and the relay selector on every way out.
class SwappedRoutes {
 public:
  SwappedRoutes() : route_(route::SelectedRoute()), selector_(relay_select::Current()) {
    route::SelectRoute(nullptr);
  }
  ~SwappedRoutes() {
    relay_select::Install(selector_);
    route::SelectRoute(route_);
  }
  SwappedRoutes(const SwappedRoutes&) = delete;
  SwappedRoutes& operator=(const SwappedRoutes&) = delete;

 private:
  std::shared_ptr<route::Route> route_;
  std::shared_ptr<relay_select::Selector> selector_;
};

}  // namespace

Liveness ProbeLiveness(const ProbeInputs& in, const client_config::Config& cfg) {
  Liveness out;
  if (in.matrix == nullptr) return out;
  if (ensure::Socket(in.socket, in.relay_program, in.autostart)) return out;
  SwappedRoutes swapped;
  for (const std::string& id : in.matrix->Gateways()) {
    std::vector<client_config::UserPref> users = cfg.GatewayUsers(id);
    if (users.empty()) {
      out.no_user.insert(id);
      continue;
    }
    std::shared_ptr<relay_select::Selector> selector =
        relay_select::BuildSelector(in.socket, in.relay_program, *in.matrix, id);
    if (in.warnings != nullptr) (void)relay_select::PrintSelectorInit(selector, *in.warnings);
    if (selector == nullptr) continue;
    relay_select::Install(selector);
    (void)selector->probeNow();
    for (const client_config::UserPref& u : users) {
      route::AuthState who{.user = u.Name, .signers = in.signers, .origin = {}};
      auto sessions = route::listSessions(in.socket, who);
      if (!sessions.ok()) continue;
      std::set<std::string>& ids = out.live[UserKey{id, u.Name}];
      for (const protocol::SessionInfo& s : *sessions) ids.insert(s.sid);
    }
  }
  return out;
}

}  // namespace vantel::gateway_list
