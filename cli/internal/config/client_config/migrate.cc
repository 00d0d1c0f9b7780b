// The one-time migrations that run on every load (each is idempotent): legacy
// users into user lists, stray "local" gateway boxes into the local box, the
// kind repair of ssh entries, and legacy gateway entries into boxes.
#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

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
  // Strays are rare: the list order (a sort of every box) only when one is there.
  if (std::none_of(BoxSet.begin(), BoxSet.end(), [](const auto& e) { return e.second.GatewayFP == kLocalRoute; })) {
    return;
  }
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

bool Config::migrateBoxes() {
  // Once every entry has become a box there is nothing to look up: the
  // index of every box's keys below is not worth making.
  if (Gateways.empty()) return false;
  bool drew = false;
  // Read once. A box made here answers only its own entry's key, which no
  // later entry has, or "local", which only the flag below needs to tell.
  const AnsweredKeys answered(BoxSet);
  bool made_local = false;
  const AnsweredKeys held(heldBoxes_);
  // A std::map: in byte order. Only the entry at hand is ever erased.
  for (auto it = Gateways.begin(); it != Gateways.end();) {
    const std::string& route = it->first;
    GatewayPref& gw = it->second;
    if (answered.Has(route) || (made_local && route == kLocalRoute) || held.Routes(route)) {
      ++it;
      continue;
    }
    // The same route gives the same id on every client.
    BoxPref* box = nullptr;
    if (std::string id = sha256Prefix("migrated-box:" + route, 4); !heldBoxes_.contains(id)) {
      auto [at, added] = BoxSet.try_emplace(id);
      if (added) {
        at->second.ID = std::move(id);
        at->second.Name = std::move(gw.Name);
        box = &at->second;
      }
    }
    if (box == nullptr) {
      box = NewBox(std::exchange(gw.Name, {}));
      drew = true;
    }
    if (gw.Kind == "ssh") {
      box->SSHHosts = {route};
    } else if (gw.Kind == "local" || (gw.Kind.empty() && route == kLocalRoute)) {
      box->Local = true;
      made_local = true;
    } else {
      box->GatewayFP = route;
    }
    box->Users = std::move(gw.Users);
    box->LastUser = std::move(gw.LastUser);
    gw.Name.clear();
    gw.Users.clear();
    gw.LastUser.clear();
    migrated_ = true;
    it = gw.isEmpty() ? Gateways.erase(it) : std::next(it);
  }
  return drew;
}

void Config::repairSSHKinds() {
  // An entry is an ssh route when a box lists it as an ssh host without it
  // being that box's gateway: those hosts, read once.
  if (Gateways.empty()) return;  // no entry to mark
  std::unordered_set<std::string_view> ssh_hosts;
  ssh_hosts.reserve(BoxSet.size());
  for (const auto& [id, b] : BoxSet) {
    for (const std::string& h : b.SSHHosts) {
      if (h != b.GatewayFP) ssh_hosts.insert(h);
    }
  }
  if (ssh_hosts.empty()) return;
  for (auto& [route, gw] : Gateways) {
    if (!gw.Kind.empty() || !ssh_hosts.contains(route)) continue;
    gw.Kind = "ssh";
    migrated_ = true;
  }
}

}  // namespace vantel::client_config
