// The prompt inbox: the hook the message verbs' inbox calls for
// `--format prompt`.
#include <memory>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/messages/message_frame/frame.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/mcp/mcp_terminal.h"
#include "cli/verbs/mcp/mcp_verb.h"

namespace vantel::verbs::mcp {

int RunPromptInbox(const message::PromptInboxCall& call, const reach::ReachEnv& env) {
  const verb_kit::CmdNode& node = *call.node;
  const agent_target::Target target = notify_common::LocalNotifyTarget(env.auth, env.cfg);
  base::Result<Terminal> term =
      ResolveTerminal(env.getenv, [&] { return target.ListSessions(); }, build_channel::Names().Client);
  if (!term.ok()) return reach::ReachFail(node, term.error());
  if (!term->agent) {
    (void)verb_kit::Stderr().Write(
        base::Sprintf("%s %s: a person's session: its messages are never handed to a harness's model\n",
                      build_channel::Names().Client, verb_kit::RelativePath(node)));
    return 0;
  }
  base::Result<std::shared_ptr<message_client::Client>> client = env.client(call.box);
  if (!client.ok()) return reach::ReachFail(node, client.error());
  base::Result<std::vector<protocol::MessageEntry>> entries = (*client)->Inbox(call.pending, call.limit);
  if (!entries.ok()) return reach::ReachFail(node, entries.error());
  const std::string prompt = message_frame::Prompt(term->Unpushed(*entries));
  if (prompt.empty()) return 0;
  if (base::Error err = env.out->Write(prompt)) return reach::ReachFail(node, err);
  return 0;
}

}  // namespace vantel::verbs::mcp
