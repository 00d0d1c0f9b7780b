#include "cli/verbs/sessions/sessions_stop.h"

#include <string>

#include "base/format.h"
#include "base/json.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/sessions/purge/purge.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::verbs::sessions {
using sessions_io::SessionsArgs;

namespace {

struct StopJSON {
  std::string sid;
  std::string state;
};
VANTEL_JSON(StopJSON, (sid, "sid"), (state, "state"))

}  // namespace

SessionsArgs ParseSessionsStop(const std::vector<std::string>& args) {
  SessionsArgs a = sessions_io::ParseSessionsArgs("stop", args);
  if (a.stop) return a;
  if (a.positional.size() != 1) {
    a.Fail(base::Sprintf("sessions stop: takes exactly one <addr>, got %d", int(a.positional.size())));
  }
  return a;
}

int StopVerbSuccess(base::Writer& out, bool json, std::string_view sid, std::string_view state) {
  std::string line;
  if (json) {
    line = base::json::Marshal(StopJSON{std::string(sid), std::string(state)}).value_or("{}");
  } else {
    line = std::string(state == kStopped ? "stopped " : "already stopped ") + display_text::Clean(sid);
  }
  line += '\n';
  (void)out.Write(line);
  return 0;
}

int StopFailureLine(std::string_view text) {
  (void)verb_kit::Stderr().Write(
      base::Sprintf("%s: sessions stop: %s\n", verb_kit::ProgramName(), sessions_io::WithoutProgram(text)));
  return 1;
}

int StopMatchedSession(bool json, base::Writer& out, const agent_target::Target& target,
                       const protocol::SessionInfo& info) {
  std::string_view state = kAlreadyStopped;
  if (info.state == "live") {
    base::Error err = agent_target::AgentControl(protocol::kVerbSessionClose, protocol::SidRequest{.sid = info.sid}, target);
    if (!err) {
      state = kStopped;
    } else if (!purge::IsSessionGone(err)) {
      return StopFailureLine(verb_kit::ClassifyChainError(err));
    }
  }
  return StopVerbSuccess(out, json, info.sid, state);
}

sessions_io::SubPrecheck PrecheckSessionsStop(const std::vector<std::string>& args) {
  SessionsArgs a = ParseSessionsStop(args);
  return {a.stop, a.code};
}

int RunSessionsStop(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  SessionsArgs a = ParseSessionsStop(args);
  if (a.stop) return a.code;
  const std::string& address = a.positional[0];
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(address, false, env.relay_tool, *env.cfg);
  if (!rs.ok()) return a.FailAddress(rs.error(), base::Sprintf("sessions stop: %v", rs.error()));
  base::Result<agent_target::RouteOverride> o = agent_target::ResolveAgentRouteOverride(a.ssh, a.quillane, *env.cfg);
  if (!o.ok()) {
    (void)StopFailureLine(o.error().Text());
    return agent_target::RouteFlagExitCode(o.error());
  }
  agent_target::Target target = agent_target::NewAgentTarget(*rs, env.cfg, env.auth, env.socket_flag);
  target.override = std::move(*o);
  base::Result<protocol::SessionInfo> info = target.MatchSessionInfo();
  if (!info.ok()) return VerbMatchFailure("stop", a, address, info.error());
  return StopMatchedSession(a.Bool("json"), *env.out, target, *info);
}

}  // namespace vantel::verbs::sessions
