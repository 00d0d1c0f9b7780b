// The identity sync run after every login, and its process-wide state.
#include "cli/internal/boxes/box_sync/box_sync.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "base/timer.h"

namespace vantel::box_sync {

namespace {

// Serialises whole syncs, from the load to the save, and guards the discard
// flag. Taken before the log's mutex, never while holding it.
std::mutex g_sync_mu;
std::atomic<int> g_discard{0};

std::mutex g_log_mu;
std::set<std::string>& loggedKeys() {
  // Guarded by g_log_mu. Never destroyed: a sync runs on whatever thread
  // logged in, which may still be running while the exit handlers run.
  static std::set<std::string>* keys = new std::set<std::string>;
  return *keys;
}

std::string joinKey(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  std::string key(a);
  for (std::string_view part : {b, c, d}) {
    key += '|';
    key += part;
  }
  return key;
}

std::string label(const client_config::BoxPref& box) { return display_text::Clean(box.DisplayName()); }

}  // namespace

agent_target::Target DaemonTargetFor(std::string_view route_key, std::string user,
                                     const route::AuthState& credentials, std::string_view relay_socket,
                                     const client_config::Config& cfg) {
  const addr::Resolved rs{.GatewayFP = std::string(route_key), .User = std::move(user)};
  return agent_target::NewAgentTarget(rs, std::make_shared<const client_config::Config>(cfg), credentials,
                                      relay_socket);
}

Steps DefaultSteps() {
  Steps s;
  s.preSave = [] {};
  s.openControl = [](const agent_target::Target& target) { return target.OpenControl(nullptr); };
  s.localLinkDetected = box_select::LocalLinkDetected;
  s.after = [](base::Duration d) { return base::After(d); };
  return s;
}

Steps& CurrentSteps() {
  static Steps steps = DefaultSteps();
  return steps;
}

void LogBoxSyncOnce(base::Writer& err, const std::string& log_key, std::string_view line) {
  std::lock_guard lock(g_log_mu);
  if (!loggedKeys().insert(log_key).second) return;
  (void)err.Write(line);
}

void LogBoxSync(base::Writer& err, std::string_view route_key, const client_config::IdentitySync& outcome,
                const protocol::AuthResult& result) {
  const channel::Names& n = build_channel::Names();
  const std::string client(n.Client);
  const std::string daemon(n.Daemon);
  const std::string key = display_text::Clean(route_key);
  const std::string box_fp = display_text::Clean(result.box_fp);
  const std::string host_fp = display_text::Clean(result.host_fp);
  if (outcome.Conflict != nullptr) {
    LogBoxSyncOnce(err, joinKey("conflict", route_key, result.box_fp, outcome.Conflict->ID),
                   client + ": " + daemon + " on " + key + " reports gateway " + box_fp + ", which box " +
                       label(*outcome.Conflict) + " already holds; " + key + " keeps its fp, nothing merged\n");
  } else if (outcome.Merge) {
    LogBoxSyncOnce(err, joinKey("merge", route_key, result.host_fp, result.box_fp),
                   client + ": " + daemon + " " + host_fp + " on " + key + " reports gateway " + box_fp +
                       "; merged box " + display_text::Clean(outcome.Merge->Absorbed) + " into " +
                       display_text::Clean(outcome.Merge->Into) + "\n");
  } else if (outcome.Held != nullptr) {
    LogBoxSyncOnce(err, joinKey("held", route_key, result.host_fp, outcome.Held->ID),
                   client + ": " + daemon + " on " + key + " reports " + daemon + " fp " + host_fp +
                       ", which box " + label(*outcome.Held) + " already holds; nothing merged\n");
  } else if (outcome.Dismissed != nullptr) {
    LogBoxSyncOnce(err, joinKey("dismissed", route_key, result.box_fp, outcome.Dismissed->ID),
                   client + ": " + daemon + " on " + key + " reports gateway " + box_fp + "; merging it into " +
                       label(*outcome.Dismissed) + " was dismissed, nothing merged\n");
  }
}

void SyncBoxIdentity(std::string_view route_key, const client_auth::BoxNames& names, base::Writer& err,
                     const protocol::AuthResult& result) {
  if (result.box_fp.empty() && result.host_fp.empty()) return;
  std::lock_guard lock(g_sync_mu);
  if (g_discard.load() != 0) return;
  client_config::Config cfg;
  if (!client_config::Load(cfg).ok()) return;
  const client_config::IdentitySync outcome = cfg.SyncBoxIdentity(route_key, client_config::ValidBoxName,
                                                                  client_config::ReportedIdentity{
                                                                      .BoxFP = result.box_fp,
                                                                      .HostFP = result.host_fp,
                                                                      .BoxName = result.box_name,
                                                                      .DefaultName = names.DefaultName,
                                                                      .Aliases = names.Aliases,
                                                                  });
  LogBoxSync(err, route_key, outcome, result);
  if (!outcome.Changed) return;
  if (const auto& pre = CurrentSteps().preSave) pre();
  (void)client_config::Update(cfg);  // a failed save is not worth a line after a good login
}

void DiscardBoxSyncs() {
  std::lock_guard lock(g_sync_mu);
  g_discard.store(1);
}

void InstallSyncStep(base::Writer& err) {
  base::Writer* w = &err;
  route::Steps().syncBoxIdentity = [w](std::string_view route_key, const client_auth::BoxNames& names,
                                       const protocol::AuthResult& result) {
    SyncBoxIdentity(route_key, names, *w, result);
  };
}

}  // namespace vantel::box_sync
