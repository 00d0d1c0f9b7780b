#include "cli/app/host_terminal/host_terminal_open.h"

#include "base/strings.h"
#include "cli/app/host_terminal/host_terminal_labels.h"
#include "cli/internal/routes/box_select/box_keys.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/local_session/local_session_instance.h"

namespace vantel::app::host_terminal {

std::string OpenTarget::BlockLabel() const {
  return host_terminal::BlockLabel(box_id.empty() ? gw_fp : box_id, user, sid);
}

std::string OpenTarget::GroupKey() const {
  if (unorganized) return "unorganized";
  if (own_server) return CapLabel(user + "@local");
  if (view_own) return CapLabel(user);
  return CapLabel(user + "@" + box);
}

bool Identity::Covers(const OpenTarget& t) const { return CoversTarget(gw16, t); }

bool CoversTarget(std::string_view gw16, const OpenTarget& t) {
  if (!t.box_id.empty() && gw16 == t.box_id) return true;
  if (!t.legacy_key.empty() && base::strings::EqualFold(gw16, t.legacy_key)) return true;
  return !gw16.empty() && t.gw_fp.starts_with(gw16);
}

namespace {

using client_config::BoxPref;
using client_config::Config;

// A selector that reads as a name only when it leads back to the same gateway.
std::string attachRoute(const std::string& key, const Config& cfg) {
  const std::string name = box_select::DisplayGatewayName(key, nullptr, cfg);
  if (key == client_config::kLocalRoute && name == client_config::kLocalRoute) return key;
  if (!name.empty()) {
    const box_select::ResolvedGateway r = box_select::ResolveSelectedGateway(name, nullptr, cfg);
    if (r.matches == 1 && r.gateway == key) return name;
  }
  return key;
}

std::string primaryRouteKey(const BoxPref& box) {
  if (!box.GatewayFP.empty()) return box.GatewayFP;
  if (box.Local) return std::string(client_config::kLocalRoute);
  if (!box.PinnedHost.empty()) return box.PinnedHost;
  return box.SSHHosts.empty() ? std::string() : box.SSHHosts.front();
}

bool nameIsOwningBox(const std::string& name, const std::string& key, const Config& cfg) {
  const BoxPref* box = cfg.BoxFor(key);
  if (box == nullptr || name == key) return false;
  const std::vector<std::string> keys = box_select::MatchBoxes(name, cfg);
  return keys.size() == 1 && keys.front() == primaryRouteKey(*box);
}

std::string attachBox(const std::string& key, const Config& cfg) {
  const std::string route = attachRoute(key, cfg);
  if (route != key) return route;
  const std::string name = box_select::DisplayGatewayName(key, nullptr, cfg);
  return nameIsOwningBox(name, key, cfg) ? name : key;
}

std::string groupName(const BoxPref& box, const Config& cfg) {
  const std::string name = display_text::Clean(box.DisplayName());
  for (const BoxPref* other : cfg.Boxes()) {
    if (other->ID != box.ID && base::strings::EqualFold(display_text::Clean(other->DisplayName()), name)) {
      return name + " (" + box.ID + ")";
    }
  }
  return name;
}

std::string legacyKey(const std::string& id, const Config& cfg) {
  auto it = cfg.BoxSet.find(id);
  if (it == cfg.BoxSet.end() || it->second.GatewayFP.size() <= 16) return {};
  const std::string k = it->second.GatewayFP.substr(0, 16);
  const std::vector<const BoxPref*> boxes = box_select::BoxesForKey(k, cfg);
  return boxes.size() == 1 && boxes.front()->ID == id ? k : std::string();
}

}  // namespace

OpenTarget RouteTarget(const std::string& key, const std::string& user, const Config& cfg) {
  OpenTarget t{.gw_fp = key, .user = user, .box = attachBox(key, cfg), .route = attachRoute(key, cfg)};
  Config copy = cfg;
  const std::string inst = local_session::routeInstanceFrom(key, copy);
  const BoxPref* box = copy.ResolveBox(key, inst);
  if (box == nullptr) {
    t.unorganized = !inst.empty();
    return t;
  }
  if (!box->ID.empty()) {
    t.box_id = box->ID;
    t.box = groupName(*box, cfg);
    t.legacy_key = legacyKey(box->ID, cfg);
  }
  return t;
}

std::vector<TabRoute> TabRoutes(const Config& cfg) {
  std::vector<TabRoute> out;
  for (const BoxPref* box : cfg.Boxes()) {
    if (!box->GatewayFP.empty()) out.push_back({box, RouteTarget(box->GatewayFP, "", cfg)});
    if (box->Local) out.push_back({box, RouteTarget(std::string(client_config::kLocalRoute), "", cfg)});
  }
  return out;
}

const BoxPref* TabBoxOf(const std::vector<TabRoute>& routes, const std::string& tab, const std::string& user) {
  for (const TabRoute& r : routes) {
    OpenTarget t = r.target;
    t.user = user;
    if (t.GroupKey() == tab) return r.box;
  }
  return nullptr;
}

Identity ParseIdentity(std::string_view label) {
  std::array<std::string_view, 4> parts;
  if (!SplitBlockLabel(label, parts)) return {};
  return {std::string(parts[1].substr(0, 16)), std::string(parts[2]), std::string(parts[3]), true};
}

}  // namespace vantel::app::host_terminal
