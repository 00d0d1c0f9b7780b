// The one-time migrations that run on every load (each is idempotent): legacy
// users into user lists, stray "local" gateway boxes into the local box,
// legacy gateway entries into boxes, and the kind repair of ssh entries.
#include <algorithm>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/config_internal.h"

namespace vantel::client_config {

void Config::deleteGatewayIfEmpty(const std::string& route) {
  auto it = Gateways.find(route);
  if (it != Gateways.end() && it->second.isEmpty()) Gateways.erase(it);
}

void Config::migrate(std::string_view env_user) {
  for (auto& [route, gw] : Gateways) {
    if (!gw.Users.empty()) continue;
    // Only a paired entry falls back to the top-level and then the
    // environment's user; an unpaired one without its own user gets none.
    std::string name = gw.User;
    if (name.empty() && gw.Paired) name = !User.empty() ? User : std::string(env_user);
    if (name.empty()) continue;
    gw.Users.push_back(UserPref{name, gw.Paired, gw.PairedFP, {}});
    gw.LastUser = name;
    legacyUsers_[route] = name;
    migrated_ = true;
  }
  std::vector<std::string> routes;
  for (auto& [route, gw] : Gateways) {
    gw.User.clear();
    gw.Paired = false;
    gw.PairedFP.clear();
    routes.push_back(route);
  }
  for (const std::string& r : routes) deleteGatewayIfEmpty(r);
}

void Config::repairLocalBoxes() {
  std::vector<std::string> strays;
  for (const BoxPref* b : Boxes()) {
    if (b->GatewayFP == kLocalRoute) strays.push_back(b->ID);
  }
  for (const std::string& id : strays) {
    BoxPref& stray = BoxSet.at(id);
    BoxPref* local = nullptr;
    for (auto& [bid, b] : BoxSet) {
      if (b.Local) {
        local = &b;
        break;
      }
    }
    if (local == nullptr || local == &stray) {
      // The box becomes (or already is) the local box: "local" is its route
      // through the flag, not through a gateway of that name. Folding a box
      // into itself would delete it.
      stray.GatewayFP.clear();
      stray.Local = true;
      continue;
    }
    for (const UserPref& u : stray.Users) {
      if (local->FindUser(u.Name) == nullptr) local->Users.push_back(u);
    }
    if (local->LastUser.empty()) local->LastUser = stray.LastUser;
    if (local->Name.empty()) local->Name = stray.Name;
    std::erase_if(MergeDismissals, [&id](const MergeDismissal& d) {
      return d.BoxID == id || d.GatewayFP == kLocalRoute;
    });
    BoxSet.erase(id);
  }
}

void Config::migrateBoxes() {
  std::vector<std::string> routes;
  for (const auto& [route, gw] : Gateways) routes.push_back(route);  // a std::map: sorted by bytes
  for (const std::string& route : routes) {
    if (BoxFor(route) != nullptr || routeHeld(route)) continue;
    GatewayPref& gw = Gateways.at(route);
    // The same route gives the same id on every client.
    std::string id = sha256Prefix("migrated-box:" + route, 4);
    if (boxIDTaken(id)) id.clear();
    BoxPref* box = id.empty() ? NewBox(gw.Name) : addBox(BoxPref{.ID = id, .Name = gw.Name});
    if (gw.Kind == "ssh") {
      box->SSHHosts = {route};
    } else if (gw.Kind == "local" || (gw.Kind.empty() && route == kLocalRoute)) {
      box->Local = true;
    } else {
      box->GatewayFP = route;
    }
    box->Users = std::move(gw.Users);
    box->LastUser = std::move(gw.LastUser);
    gw.Name.clear();
    gw.Users.clear();
    gw.LastUser.clear();
    deleteGatewayIfEmpty(route);
    migrated_ = true;
  }
}

void Config::repairSSHKinds() {
  for (auto& [route, gw] : Gateways) {
    if (!gw.Kind.empty()) continue;
    for (const auto& [id, b] : BoxSet) {
      if (b.GatewayFP != route && std::find(b.SSHHosts.begin(), b.SSHHosts.end(), route) != b.SSHHosts.end()) {
        gw.Kind = "ssh";
        migrated_ = true;
        break;
      }
    }
  }
}

}  // namespace vantel::client_config
