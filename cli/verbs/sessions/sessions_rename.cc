#include "cli/verbs/sessions/sessions_rename.h"

#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/sessions/sessions_stop.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::verbs::sessions {

RenameArgs ParseSessionsRename(const std::vector<std::string>& args) {
  RenameArgs r{.a = sessions_io::ParseSessionsArgs("rename", args)};
  sessions_io::SessionsArgs& a = r.a;
  if (a.stop) return r;
  const bool automatic = a.Bool("auto");
  const std::size_t want = automatic ? 1 : 2;
  if (a.positional.size() != want) {
    a.Fail(base::Sprintf("sessions rename: takes <addr> <name>, or --auto <addr>; got %d arguments",
                         int(a.positional.size())));
    return r;
  }
  r.address = a.positional[0];
  if (!automatic) {
    r.name = a.positional[1];
    if (base::strings::TrimSpace(r.name).empty()) a.Fail("sessions rename: an empty name — use --auto to clear it");
  }
  return r;
}

int RenameFailureLine(std::string_view text) {
  (void)verb_kit::Stderr().Write(
      base::Sprintf("%s: sessions rename: %s\n", verb_kit::ProgramName(), sessions_io::WithoutProgram(text)));
  return 1;
}

sessions_io::SubPrecheck PrecheckSessionsRename(const std::vector<std::string>& args) {
  RenameArgs r = ParseSessionsRename(args);
  return {r.a.stop, r.a.code};
}

int RunSessionsRename(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  RenameArgs r = ParseSessionsRename(args);
  sessions_io::SessionsArgs& a = r.a;
  if (a.stop) return a.code;
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(r.address, false, env.relay_tool, *env.cfg);
  if (!rs.ok()) return a.FailAddress(rs.error(), base::Sprintf("sessions rename: %v", rs.error()));
  base::Result<agent_target::RouteOverride> o = agent_target::ResolveAgentRouteOverride(a.ssh, a.quillane, *env.cfg);
  if (!o.ok()) {
    (void)RenameFailureLine(o.error().Text());
    return agent_target::RouteFlagExitCode(o.error());
  }
  agent_target::Target target = agent_target::NewAgentTarget(*rs, env.cfg, env.auth, env.socket_flag);
  target.override = std::move(*o);
  base::Result<protocol::SessionInfo> info = target.MatchSessionInfo();
  if (!info.ok()) return VerbMatchFailure("rename", a, r.address, info.error());
  if (base::Error err = agent_target::AgentControl(
          protocol::kVerbSessionRename, protocol::SessionRenameRequest{.sid = info->sid, .name = r.name}, target)) {
    return RenameFailureLine(verb_kit::ClassifyChainError(err));
  }
  (void)env.out->Write((r.name.empty() ? "auto-named " : "renamed ") + display_text::Clean(info->sid) + "\n");
  return 0;
}

}  // namespace vantel::verbs::sessions
