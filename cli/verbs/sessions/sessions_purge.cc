#include "cli/verbs/sessions/sessions_purge.h"

#include <set>
#include <string>

#include "base/format.h"
#include "base/json.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/sessions/purge/purge.h"

namespace vantel::verbs::sessions {
namespace {

struct PurgeJSON {
  std::string sid;
};
VANTEL_JSON(PurgeJSON, (sid, "sid"))

// "<program>: sessions purge: <text>" on standard error; 1.
int PurgeFailure(std::string_view text) {
  (void)verb_kit::Stderr().Write(base::Sprintf("%s: sessions purge: %s\n", verb_kit::ProgramName(), text));
  return 1;
}

std::string ThisDeviceFP(const route::AuthState& auth) {
  return auth.signers.empty() ? std::string() : client_auth::FingerprintSHA256(auth.signers.front()->Public());
}

}  // namespace

PurgeArgs ParseSessionsPurge(const std::vector<std::string>& args) {
  PurgeArgs p{.a = sessions_io::ParseSessionsArgs("purge", args)};
  if (p.a.stop) return p;
  if (p.a.positional.size() != 1) {
    p.a.Fail(base::Sprintf("sessions purge: takes exactly one <addr>, got %d", int(p.a.positional.size())));
    return p;
  }
  p.address = p.a.positional[0];
  return p;
}

int PurgeVerbSuccess(base::Writer& out, bool json, std::string_view sid) {
  std::string line = json ? base::json::Marshal(PurgeJSON{std::string(sid)}).value_or("{}")
                          : "purged " + display_text::Clean(sid);
  line += '\n';
  (void)out.Write(line);
  return 0;
}

base::Result<std::string> FindLocalRecordBySid(std::string_view gateway_key, std::string_view user,
                                               std::string_view sid) {
  if (sid.empty()) return std::string();
  VANTEL_ASSIGN_OR_RETURN(local_session::Listing listed,
                          local_session::ListForUser(local_session::sessionStoreKey(gateway_key), user));
  for (const local_session::Meta& m : listed.records) {
    if (m.PtySid == sid) return m.LocalID;
  }
  return std::string();
}

base::Result<local_session::Meta> MatchLocalSession(std::string_view query,
                                                    const std::vector<local_session::Meta>& records) {
  std::vector<addr::Candidate> candidates;
  for (const local_session::Meta& m : records) {
    candidates.push_back(addr::Candidate{.Sid = m.PtySid, .Name = m.Name, .NameSource = m.NameSource});
  }
  base::Result<std::string> matched = addr::MatchSession(query, candidates);
  std::string sid;
  if (matched.ok()) {
    sid = *matched;
  } else {
    if (!base::Is(matched.error(), addr::kErrAmbiguous)) return matched.error();
    std::set<std::string> sids;
    for (const local_session::Meta& m : records) {
      if (!m.PtySid.empty() && std::string_view(m.PtySid).substr(0, query.size()) == query) sids.insert(m.PtySid);
    }
    if (sids.size() != 1) return matched.error();
    sid = *sids.begin();
  }
  for (const local_session::Meta& m : records) {
    if (m.Name == query && m.NameSource != "auto") return m;
  }
  for (const local_session::Meta& m : records) {
    if (m.PtySid == sid) return m;
  }
  return addr::NewResolveError(addr::ResolveError{.Part = "session", .Input = std::string(query), .Err = addr::kErrUnknown});
}

int PurgeMatchedSession(bool json, base::Writer& out, const agent_target::Target& target,
                        const protocol::SessionInfo& info) {
  const std::string own = ThisDeviceFP(target.auth);
  if (info.connected && !own.empty() && own == info.attached_fp) {
    return PurgeFailure(display_text::Clean(info.sid) + " is attached from this device — detach it before purging (purge never attaches)");
  }
  const std::string& gateway = target.rs.GatewayFP;
  const std::string& user = target.rs.User;
  base::Result<std::string> local_id = FindLocalRecordBySid(gateway, user, info.sid);
  if (!local_id.ok()) return PurgeFailure(local_id.error().Text());
  picker::Entry entry;
  entry.local_id = *local_id;
  entry.pty = info;
  entry.pty_found = true;
  purge::ControlFn control = [&target](std::string_view verb, const base::json::Raw& payload) {
    return agent_target::AgentControl(verb, payload, target);
  };
  purge::Result r = purge::PurgeSession(control, gateway, user, entry);
  if (r.Gone && !entry.local_id.empty()) {
    if (base::Error err = purge::RemoveRecords(gateway, user, entry)) return PurgeFailure(err.Text());
  }
  if (r.FailedStep == purge::kStepRecords) return PurgeFailure(r.Err.Text());
  if (!r.FailedStep.empty()) return PurgeFailure(verb_kit::ClassifyChainError(r.Err));
  return PurgeVerbSuccess(out, json, info.sid);
}

PurgeFallback PurgeDetachedFallback(sessions_io::SessionsArgs& a, bool json, base::Writer& out,
                                    const agent_target::Target& target) {
  const std::string& gateway = target.rs.GatewayFP;
  const std::string& user = target.rs.User;
  base::Result<local_session::Listing> listed =
      local_session::ListForUser(local_session::sessionStoreKey(gateway), user);
  if (!listed.ok()) return {PurgeFailure(listed.error().Text()), true};
  base::Result<local_session::Meta> m = MatchLocalSession(target.rs.Session, listed->records);
  if (!m.ok()) {
    if (base::Is(m.error(), addr::kErrAmbiguous)) return {a.Fail(base::Sprintf("sessions purge: %v", m.error())), true};
    return {};
  }
  picker::Entry entry;
  entry.local_id = m->LocalID;
  entry.pty.sid = m->PtySid;
  purge::Result r = purge::PurgeDetachedRecords(gateway, user, entry);
  if (r.Err) return {PurgeFailure(r.Err.Text()), true};
  return {PurgeVerbSuccess(out, json, m->PtySid), true};
}

sessions_io::SubPrecheck PrecheckSessionsPurge(const std::vector<std::string>& args) {
  PurgeArgs p = ParseSessionsPurge(args);
  return {p.a.stop, p.a.code};
}

int RunSessionsPurge(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  PurgeArgs p = ParseSessionsPurge(args);
  sessions_io::SessionsArgs& a = p.a;
  if (a.stop) return a.code;
  const bool json = a.Bool("json");
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(p.address, false, env.relay_tool, *env.cfg);
  if (!rs.ok()) return a.FailAddress(rs.error(), base::Sprintf("sessions purge: %v", rs.error()));
  int refused = 1;
  std::optional<agent_target::Target> target = agent_target::NewAgentTargetWithOverride(
      *rs, a.quillane, env.cfg, env.auth, env.socket_flag, a.ssh, verb_kit::Stderr(), &refused);
  if (!target) return refused;
  base::Result<protocol::SessionInfo> info = target->MatchSessionInfo();
  if (info.ok()) return PurgeMatchedSession(json, *env.out, *target, *info);
  const addr::ResolveError* re = base::As<addr::ResolveError>(info.error());
  if (re != nullptr && re->Part == "session" && base::Is(re->Err, addr::kErrUnknown)) {
    if (PurgeFallback f = PurgeDetachedFallback(a, json, *env.out, *target); f.handled) return f.code;
  }
  if (sessions_io::ReportNoSuchSession("purge", p.address, info.error())) return 1;
  if (re != nullptr) return a.Fail(base::Sprintf("sessions purge: %v", info.error()));
  (void)verb_kit::Stderr().Write(sessions_io::ChainFailureLine(info.error()));
  return 1;
}

}  // namespace vantel::verbs::sessions
