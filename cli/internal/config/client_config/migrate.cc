// The one-time migrations that run on every load (each is idempotent): legacy
// users into user lists, stray "local" gateway boxes into the local box,
// legacy gateway entries into boxes, and the kind repair of ssh entries.
#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/config_internal.h"

namespace vantel::client_config {

void Config::deleteGatewayIfEmpty(const std::string& route) {
  auto it = Gateways.find(route);
  if (it != Gateways.end() && it->second.isEmpty()) Gateways.erase(it);
}

void Config::migrate(std::string_view env_user) {
  // One pass: each entry's migration reads only itself and the top level.
  for (auto it = Gateways.begin(); it != Gateways.end();) {
    const std::string& route = it->first;
    GatewayPref& gw = it->second;
    if (gw.Users.empty()) {
      // Only a paired entry falls back to the top-level and then the
      // environment's user; an unpaired one without its own user gets none.
      std::string name = gw.User;
      if (name.empty() && gw.Paired) name = !User.empty() ? User : std::string(env_user);
      if (!name.empty()) {
        gw.Users.push_back(UserPref{name, gw.Paired, gw.PairedFP, {}});
        gw.LastUser = name;
        legacyUsers_.insert_or_assign(legacyUsers_.end(), route, std::move(name));
        migrated_ = true;
      }
    }
    gw.User.clear();
    gw.Paired = false;
    gw.PairedFP.clear();
    it = gw.isEmpty() ? Gateways.erase(it) : std::next(it);
  }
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
  // Read once: a box made here answers from then on.
  AnsweredKeys answered(BoxSet);
  const AnsweredKeys held(heldBoxes_);
  // A std::map: in byte order. Only the entry at hand is ever erased.
  for (auto it = Gateways.begin(); it != Gateways.end();) {
    const std::string& route = it->first;
    GatewayPref& gw = it->second;
    if (answered.Has(route) || held.Routes(route)) {
      ++it;
      continue;
    }
    // The same route gives the same id on every client.
    BoxPref* box = nullptr;
    if (std::string id = sha256Prefix("migrated-box:" + route, 4); !heldBoxes_.contains(id)) {
      auto [at, added] = BoxSet.try_emplace(id);
      if (added) {
        at->second.ID = std::move(id);
        at->second.Name = gw.Name;
        box = &at->second;
      }
    }
    if (box == nullptr) box = NewBox(gw.Name);
    if (gw.Kind == "ssh") {
      box->SSHHosts = {route};
    } else if (gw.Kind == "local" || (gw.Kind.empty() && route == kLocalRoute)) {
      box->Local = true;
    } else {
      box->GatewayFP = route;
    }
    answered.Add(*box);
    box->Users = std::move(gw.Users);
    box->LastUser = std::move(gw.LastUser);
    gw.Name.clear();
    gw.Users.clear();
    gw.LastUser.clear();
    migrated_ = true;
    it = gw.isEmpty() ? Gateways.erase(it) : std::next(it);
  }
}

void Config::repairSSHKinds() {
  // An entry is an ssh route when a box lists it as an ssh host without it
  // being that box's gateway: those hosts, read once.
  std::unordered_set<std::string_view> ssh_hosts;
  ssh_hosts.reserve(BoxSet.size());
  for (const auto& [id, b] : BoxSet) {
    for (const std::string& h : b.SSHHosts) {
      if (h != b.GatewayFP) ssh_hosts.insert(h);
    }
  }
  for (auto& [route, gw] : Gateways) {
    if (!gw.Kind.empty() || !ssh_hosts.contains(route)) continue;
    gw.Kind = "ssh";
    migrated_ = true;
  }
}

}  // namespace vantel::client_config
