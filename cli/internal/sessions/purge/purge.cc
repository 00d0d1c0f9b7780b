#include "cli/internal/sessions/purge/purge.h"

#include <string>
#include <utility>
#include <vector>

#include "cli/internal/history/history_cache/history_cache.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/session.h"

namespace vantel::purge {
namespace {

// Forgets the on-disk history cache of a session the daemon named. The sid
// names a folder to remove, so one that is not safe as a folder name is left
// alone.
void ForgetHistory(std::string_view sid) {
  if (protocol::IsSafeSid(sid)) history_cache::ForgetHistoryCache(sid);
}

}  // namespace

bool IsSessionGone(const base::Error& err) {
  return err && err.Text().find("session not found") != std::string::npos;
}

base::json::Raw SidPayload(std::string_view sid) {
  base::Result<std::string> raw = base::json::Marshal(protocol::SidRequest{.sid = std::string(sid)});
  return base::json::Raw(raw.ok() ? std::move(*raw) : std::string("{\"sid\":\"\"}"));
}

base::Error RemoveRecords(std::string_view gateway_key, std::string_view user, const picker::Entry& entry) {
  const std::string bucket = local_session::sessionStoreKey(gateway_key);
  std::vector<std::string> ids;
  if (!entry.local_id.empty()) ids.push_back(entry.local_id);
  const std::string& sid = entry.pty.sid;
  if (!sid.empty()) {
    base::Result<local_session::Listing> listed = local_session::ListForUser(bucket, user);
    if (!listed.ok()) return listed.error();
    for (const local_session::Meta& m : listed->records) {
      if (m.PtySid == sid && m.LocalID != entry.local_id) ids.push_back(m.LocalID);
    }
  }
  for (const std::string& id : ids) {
    if (base::Error err = local_session::Remove(bucket, id)) return err;
  }
  return {};
}

Result PurgeDetachedRecords(std::string_view gateway_key, std::string_view user, const picker::Entry& entry) {
  Result r{.Sid = entry.pty.sid, .Detached = true};
  if (base::Error err = RemoveRecords(gateway_key, user, entry)) {
    r.FailedStep = std::string(kStepRecords);
    r.Err = std::move(err);
    return r;
  }
  r.RecordsPassed = true;
  return r;
}

Result PurgeSessionSteps(const ControlFn& control, std::string_view gateway_key, std::string_view user,
                         const picker::Entry& entry) {
  if (!entry.pty_found) return PurgeDetachedRecords(gateway_key, user, entry);
  const std::string& sid = entry.pty.sid;
  Result r{.Sid = sid};
  const base::json::Raw payload = SidPayload(sid);
  if (entry.pty.alive && entry.pty.state == "live") {
    if (base::Error err = control(protocol::kVerbSessionClose, payload)) {
      if (IsSessionGone(err)) {
        r.Gone = true;
      } else {
        r.FailedStep = std::string(kStepClose);
        r.Err = std::move(err);
      }
      return r;
    }
  }
  if (base::Error err = control(protocol::kVerbSessionPurge, payload)) {
    if (IsSessionGone(err)) {
      r.Gone = true;
    } else {
      r.ClosePassed = true;
      r.FailedStep = std::string(kStepPurge);
      r.Err = std::move(err);
    }
    return r;
  }
  r.ClosePassed = true;
  r.Purged = true;
  if (!entry.local_id.empty()) {
    if (base::Error err = RemoveRecords(gateway_key, user, entry)) {
      r.FailedStep = std::string(kStepRecords);
      r.Err = std::move(err);
      return r;
    }
  }
  r.RecordsPassed = true;
  return r;
}

Result PurgeSession(const ControlFn& control, std::string_view gateway_key, std::string_view user,
                    const picker::Entry& entry) {
  Result r = PurgeSessionSteps(control, gateway_key, user, entry);
  if ((r.Gone || r.Purged || r.RecordsPassed) && !r.Sid.empty()) ForgetHistory(r.Sid);
  return r;
}

ControlFn PinnedControl(std::string transport_socket, route::AuthState auth) {
  return [socket = std::move(transport_socket), auth = std::move(auth)](std::string_view verb,
                                                                          const base::json::Raw& payload) {
    return route::controlCmd(socket, verb, payload, auth);
  };
}

}  // namespace vantel::purge
