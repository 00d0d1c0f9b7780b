#include "cli/verbs/exec/exec_cmd.h"

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/sessions/sessions_new.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/exec_run/exec_run.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::verbs::exec {
namespace {

const verb_kit::CmdNode& ExecNode() { return verb_kit::HelpNode({"exec"}); }

}  // namespace

ExecArgs PrecheckExec(const std::vector<std::string>& args) {
  ExecArgs e;
  const verb_kit::CmdNode& node = ExecNode();
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  auto fail = [&](std::string_view message) {
    e.stop = true;
    e.code = UsageFailMessage(node, fs.get(), message);
    return e;
  };
  if (!args.empty() && verb_kit::IsHelpWord(args.front())) {
    e.stop = true;
    e.code = PrintVerbPage(verb_kit::Stdout(), node);
    return e;
  }
  std::size_t sep = 0;
  while (sep < args.size() && args[sep] != "--") ++sep;
  if (sep == args.size()) return fail("exec: put the command after `--`");
  const std::vector<std::string> before(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(sep));
  verb_kit::ParseOutcome parsed = ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, before));
  if (parsed.stop) {
    e.stop = true;
    e.code = parsed.code;
    return e;
  }
  e.route.ssh = fs->Lookup("ssh") ? fs->Lookup("ssh")->value->String() : "";
  e.route.quillane = fs->Lookup("quillane") && fs->Lookup("quillane")->value->String() == "true";
  if (!e.route.ssh.empty() && e.route.quillane) {
    return fail(base::Sprintf("exec: %v", agent_target::kErrSSHWithQuillane));
  }
  const std::vector<std::string> pos = fs->Args();
  if (pos.size() > 1) {
    e.stop = true;
    e.code = StrayArgsFail(node, fs.get(), std::vector<std::string>(pos.begin() + 1, pos.end()));
    return e;
  }
  if (const base::Flag* t = fs->Lookup("timeout")) {
    base::Result<base::Duration> d = base::ParseDuration(t->value->String());
    if (d.ok()) e.timeout = *d;
  }
  if (sessions::FlagsSet(*fs).count("timeout") > 0 && e.timeout <= base::Duration(0)) {
    return fail("exec: --timeout must be positive");
  }
  e.argv.assign(args.begin() + static_cast<std::ptrdiff_t>(sep) + 1, args.end());
  if (e.argv.empty() || e.argv.front().empty()) return fail("exec: no command after `--`");
  if (!pos.empty()) e.address = pos.front();
  return e;
}

int RunExecCmd(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  ExecArgs e = PrecheckExec(args);
  if (e.stop) return e.code;
  const verb_kit::CmdNode& node = ExecNode();
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  const std::shared_ptr<const client_config::Config> cfg =
      env.cfg ? env.cfg : std::make_shared<const client_config::Config>();
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(e.address, true, env.relay_tool, *cfg);
  if (!rs.ok()) return verb_kit::AddressFail(node, fs.get(), rs.error(), base::Sprintf("exec: %v", rs.error()));
  if (rs->User.empty()) return UsageFail(node, fs.get(), "exec: no user for this box — name one as <user>@<box>");
  int refused = 1;
  std::optional<agent_target::Target> target = agent_target::NewAgentTargetWithOverride(
      *rs, e.route.quillane, cfg, env.auth, env.socket_flag, e.route.ssh, verb_kit::Stderr(), &refused);
  if (!target) return refused;

  exec_run::Deps deps;
  deps.open = [&target]() -> base::Result<std::shared_ptr<base::Conn>> {
    VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, target->OpenControlHello());
    return d.conn;
  };
  deps.out = &verb_kit::Stdout();
  deps.err_out = &verb_kit::Stderr();
  deps.sleep = exec_run::SleepContext;
  deps.now = [] { return base::DefaultClock().Now(); };
  deps.classify = verb_kit::ClassifyChainError;
  deps.unanswered_detail = verb_kit::DaemonUnansweredDetail();
  deps.transient = ssh_tunnel::Transient;
  deps.program = std::string(build_channel::Names().Client);
  deps.daemon = std::string(build_channel::Names().Daemon);

  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  std::function<void()> stop = exec_run::CancelOnSignal(cancel);
  const int code = exec_run::RunExec(ctx, e.timeout, deps, exec_run::Request{.user = rs->User, .argv = e.argv});
  stop();
  cancel(base::Error());
  return code;
}

}  // namespace vantel::verbs::exec
