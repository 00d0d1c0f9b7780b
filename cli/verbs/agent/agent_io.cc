// The watcher's operations on the daemons and this machine.
#include <signal.h>

#include <memory>
#include <utility>

#include "base/process.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/agent_target/session_watch.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/verbs/agent/agent_verb.h"

namespace vantel::verbs::agent {
namespace {

// The command under /bin/sh in a process group of its own, so that ending
// the run ends whatever the command started too.
base::Error RunShell(const base::Context& ctx, const std::string& command, const std::vector<std::string>& env) {
  base::ProcessSpec how;
  how.argv = {"/bin/sh", "-c", command};
  how.clear_env = true;
  how.env = env;
  how.in = base::Stdio::Null();
  how.out = base::Stdio::Inherit();
  how.err = base::Stdio::Inherit();
  how.group = base::ProcessSpec::Group::kNewGroup;
  VANTEL_ASSIGN_OR_RETURN(base::Process started, base::Spawn(how));
  auto child = std::make_shared<base::Process>(std::move(started));
  base::StopFunc unhook = base::AfterFunc(ctx, [child] { (void)child->Kill(SIGKILL); });
  const base::ExitStatus st = child->Wait();
  (void)unhook();
  if (!st.success()) return base::MakeError(st.String());
  return {};
}

// The connection chain's line for a failure, without the program's name
// its own text may lead with.
std::string ChainLine(const base::Error& err) {
  std::string line = verb_kit::ClassifyChainError(err);
  const std::string prog = std::string(verb_kit::ProgramName()) + ": ";
  if (line.compare(0, prog.size(), prog) == 0) line.erase(0, prog.size());
  return display_text::CleanLines(line);
}

}  // namespace

agent_monitor::IO NewAgentIO(const sessions_io::SessionsEnv& env) {
  const std::shared_ptr<const client_config::Config> cfg =
      env.cfg ? env.cfg : std::make_shared<const client_config::Config>();
  const route::AuthState auth = env.auth;
  const std::string socket_flag = env.socket_flag;
  auto target = [cfg, auth, socket_flag](const agent_monitor::Gateway& gw) {
    return agent_target::NewAgentTarget(gw.rs, cfg, auth, socket_flag);
  };
  agent_monitor::IO io;
  io.watch = [target](const agent_monitor::Gateway& gw) -> base::Result<agent_monitor::Watch> {
    VANTEL_ASSIGN_OR_RETURN(agent_target::SessionEvents w, agent_target::WatchAgentSessions(target(gw)));
    return agent_monitor::Watch{.events = std::move(w.events), .stop = std::move(w.stop)};
  };
  io.list = [target](const agent_monitor::Gateway& gw) { return target(gw).ListSessions(); };
  io.ownFP = [auth] {
    if (auth.signers.empty() || auth.signers.front() == nullptr) return std::string();
    return client_auth::FingerprintSHA256(auth.signers.front()->Public());
  };
  io.exec = RunShell;
  io.classify = ChainLine;
  return io;
}

}  // namespace vantel::verbs::agent
