// The route-instance memo and the moves it triggers: which bucket a route's
// records live in, and binding a route to the daemon instance it reached.
#include <map>
#include <mutex>
#include <string>

#include "base/fd.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/local_session/local_session_instance.h"
#include "core/protocol/instance_id.h"

namespace vantel::local_session {

namespace {
std::mutex g_memo_mu;
std::map<std::string, std::string, std::less<>>& Memo() {  // guarded by g_memo_mu
  static std::map<std::string, std::string, std::less<>> memo;
  return memo;
}
}  // namespace

void rememberRouteInstance(std::string_view key, std::string_view id) {
  std::lock_guard lock(g_memo_mu);
  if (id.empty()) {
    if (auto it = Memo().find(key); it != Memo().end()) Memo().erase(it);
    return;
  }
  Memo()[std::string(key)] = std::string(id);
}

std::string liveRouteInstance(std::string_view key) {
  std::lock_guard lock(g_memo_mu);
  auto it = Memo().find(key);
  return it == Memo().end() ? "" : it->second;
}

std::string routeInstanceFrom(std::string_view key, const client_config::Config& cfg) {
  std::string live = liveRouteInstance(key);
  if (protocol::instance_id::Valid(live)) return live;
  std::string recorded = cfg.GatewayInstanceID(key);
  if (protocol::instance_id::Valid(recorded)) return recorded;
  return "";
}

std::string sessionStoreKey(std::string_view key) {
  client_config::Config cfg;
  (void)client_config::Load(cfg);  // a failed load still gives a usable record
  std::string id = routeInstanceFrom(key, cfg);
  return id.empty() ? std::string(key) : id;
}

bool routeMayRecordInstance(std::string_view key, std::string_view id, client_config::Config& cfg) {
  std::string recorded = cfg.GatewayInstanceID(key);
  if (!recorded.empty() && recorded != id) return false;
  client_config::BoxPref* a = cfg.BoxFor(key);
  client_config::BoxPref* b = cfg.BoxForInstance(id);
  if (!a || a == b) return true;
  if (!b) return cfg.BoxInstances(*a).empty();
  if (key == "local" && a->Local) return true;
  return !a->GatewayFP.empty() && a->GatewayFP == b->GatewayFP;
}

void noteInstanceIDIn(std::string_view key, std::string_view id, client_config::Config& cfg,
                      const std::function<void(client_config::Config&)>& save) {
  if (protocol::instance_id::Valid(id)) rememberRouteInstance(key, id);
  if (!routeMayRecordInstance(key, id, cfg)) return;
  bool changed = false;
  if (cfg.GatewayInstanceID(key).empty()) {
    if (!RehomeToInstance(key, id).ok()) {
      rememberRouteInstance(key, "");
      return;
    }
    cfg.SetGatewayInstanceID(key, id);
    changed = true;
  }
  if (cfg.RecordBoxInstance(key, id)) changed = true;
  if (changed && save) save(cfg);
}

void noteInstanceID(std::string_view key, std::string_view id) {
  if (key.empty() || id.empty()) return;
  client_config::Config cfg;
  if (base::Error err = client_config::Load(cfg); err && !base::Is(err, base::kNotExist)) return;
  noteInstanceIDIn(key, id, cfg, [](client_config::Config& c) { (void)client_config::Update(c); });
}

void rehomeKnownInstances(const client_config::Config& cfg) {
  for (const auto& [key, gw] : cfg.Gateways) {
    if (!gw.InstanceID.empty()) (void)RehomeToInstance(key, gw.InstanceID);
  }
}

}  // namespace vantel::local_session
