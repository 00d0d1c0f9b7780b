#include "cli/verbs/mcp/mcp_verb.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

#include "base/fd.h"
#include "base/io.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/mcp/mcp_push_wire.h"
#include "cli/verbs/mcp/mcp_tools.h"
#include "cli/verbs/reach/reach_target.h"

namespace vantel::verbs::mcp {
namespace {

// Standard input, read as it comes; the server reads it on one thread.
class StdinReader final : public base::Reader {
 public:
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, buf, n);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) return base::kEOF;
      if (errno != EINTR) return base::SyscallError("read stdin", errno);
    }
  }
};

}  // namespace

int RunMCP(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode(std::vector<std::string>{"mcp"});
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = verb_kit::ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, args));
  if (parsed.stop) return parsed.code;
  if (fs->NArg() > 0) return verb_kit::StrayArgsFail(node, fs.get(), fs->Args());
  if (env == nullptr) return -1;

  // Which terminal this is, before anything is read: a process outside any
  // session of this account gets its refusal with its input untouched.
  const agent_target::Target target = notify_common::LocalNotifyTarget(env->auth, env->cfg);
  base::Result<Terminal> term =
      ResolveTerminal(env->getenv, [&] { return target.ListSessions(); }, build_channel::Names().Client);
  if (!term.ok()) return reach::ReachFail(node, term.error());
  base::Result<std::shared_ptr<message_client::Client>> client = reach::MessageClientFor()(target);
  if (!client.ok()) return reach::ReachFail(node, client.error());
  std::shared_ptr<message_client::Client> c = *client;
  Backend backend(c, [env, c](std::string_view address) { return env->endpoint(*c, reach::BoxFlagValues{}, address); },
                  *term);
  mcp_server::Server srv = NewMCPServer(backend);
  const std::shared_ptr<mcp_push::Pusher> push = NewMCPPusher(c, *term);
  srv.push = push;
  ObserveCalls(srv, push);

  notify_common::NotifyStopContext stop;
  StdinReader in;
  verb_kit::FdWriter out(STDOUT_FILENO);
  base::Error err = srv.Serve(stop.ctx(), in, out);
  if (push) push->Stop();
  stop.Stop();
  if (err) return reach::ReachFail(node, err);
  return 0;
}

void InstallMCPVerb() {
  reach::FillReachGroup("mcp", RunMCP, {});
  message::RunPromptInbox() = RunPromptInbox;
}

}  // namespace vantel::verbs::mcp
