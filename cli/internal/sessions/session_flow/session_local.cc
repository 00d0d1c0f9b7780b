// The local record of an attach: found or made for a daemon session, stamped
// with its box, and its name kept in step with the daemon's.
#include <utility>

#include "base/clock.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/sessions/local_session/local_session_instance.h"
#include "cli/internal/sessions/session_flow/session_flow.h"

namespace vantel::session_flow {

namespace {

struct BoxIdentity {
  std::string box_id;
  std::string instance_id;
};

// The box and daemon instance a route key reaches; an unknown box is empty.
BoxIdentity sessionBoxIdentity(const std::string& key) {
  client_config::Config cfg;
  base::Error err = client_config::Load(cfg);
  if (err && !base::Is(err, base::kNotExist)) return {.instance_id = local_session::liveRouteInstance(key)};
  BoxIdentity id{.instance_id = local_session::routeInstanceFrom(key, cfg)};
  if (const client_config::BoxPref* box = cfg.ResolveBox(key, id.instance_id)) id.box_id = box->ID;
  return id;
}

void takeName(local_session::Session& ls, std::string_view remote, std::string_view source) {
  (void)ls.SetName(remote, source == "auto" ? "auto" : "");
}

}  // namespace

base::Result<std::shared_ptr<local_session::Session>> findOrCreateLocalSession(const std::string& socket,
                                                                               const std::string& gateway,
                                                                               const std::string& user,
                                                                               const std::string& sid) {
  const std::string bucket = local_session::sessionStoreKey(gateway);
  auto listed = local_session::ListForUser(bucket, user);
  if (listed.ok()) {
    for (const local_session::Meta& m : listed->records) {
      if (m.PtySid != sid) continue;
      auto opened = local_session::Open(bucket, m.LocalID);
      if (opened.ok()) return *opened;
    }
  }
  return local_session::Create(bucket, gateway, user, "", base::DefaultClock().Now().Unix(), sid, socket);
}

base::Result<std::shared_ptr<local_session::Session>> findOrCreateLocal(const std::string& socket,
                                                                        const std::string& gateway,
                                                                        const std::string& user,
                                                                        const std::string& sid) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<local_session::Session> ls,
                          findOrCreateLocalSession(socket, gateway, user, sid));
  BoxIdentity id = sessionBoxIdentity(gateway);
  // SetBox writes only on a change; a failed stamp leaves the record usable.
  (void)ls->SetBox(id.box_id, id.instance_id);
  return ls;
}

void reconcileLocalName(local_session::Session& ls, std::string_view remote, std::string_view remote_source,
                        const NamePushFn& push) {
  const local_session::Meta meta = ls.meta();
  const std::string& synced = meta.SyncedPtyName;
  const std::string& local = meta.Name;
  if (synced.empty()) {
    if (local.empty() && !remote.empty()) takeName(ls, remote, remote_source);
  } else if (local == synced) {
    if (remote != synced) takeName(ls, remote, remote_source);
  } else if (remote == synced) {
    if (!local.empty()) {
      // Only the local name moved: the daemon learns it; synced stays until it confirms.
      if (push) push(local);
      return;
    }
    takeName(ls, remote, remote_source);
  } else if (remote != local) {
    // Both moved apart: the daemon's new name wins.
    takeName(ls, remote, remote_source);
  }
  (void)ls.SetSyncedPtyName(remote);
}

}  // namespace vantel::session_flow
