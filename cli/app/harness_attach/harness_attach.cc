/*
 * Checks the words of the attach verb, opens a client and hands the terminal to a HarnessAttach,
 * whose Run result WithHarness turns into the exit code. The checks go from cheap to costly: the
 * flags and the detach key first, then the terminal, and only after that is the harness looked up
 * through the client.
 */
#include "cli/app/harness_attach/harness_attach.h"

#include <unistd.h>

#include "cli/app/harness_attach/harness_attach_keys.h"
#include "cli/app/harness_attach/harness_attach_loop.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/harness/harness_env.h"
#include "cli/verbs/harness/harness_help.h"
#include "cli/verbs/harness/harness_ls.h"

namespace vantel::app::harness_attach {

namespace harness = verbs::harness;

int RunHarnessAttach(const std::vector<std::string>& args, const verbs::reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = harness::LeafNode("attach");
  std::unique_ptr<base::FlagSet> fs = harness::LeafFlagSet(node);
  verbs::reach::BoxFlagValues box;
  harness::RefLeaf leaf = harness::ParseHarnessRefLeaf(node, *fs, &box, args);
  if (leaf.code >= 0) return leaf.code;
  base::Result<unsigned char> detach = HarnessDetachKey(harness::FlagText(*fs, "detach-key"));
  if (!detach.ok()) return verb_kit::UsageFail(node, fs.get(), "harness attach: %v", detach.error());
  // The detach key is checked before this return, so a bad name is refused even when only the
  // words are being checked.
  if (env == nullptr) return -1;
  const Terminal term = HarnessAttachTerminal()();
  if (::isatty(term.in_fd) != 1) {
    // A box that names nothing is said first, as every other harness verb
    // says it: making the client dials nothing.
    if (auto client = harness::HarnessClient(*env, box); !client.ok()) return harness::HarnessFail(node, box, client.error());
    return verb_kit::UsageFail(node, fs.get(), "harness attach: needs a terminal");
  }
  const bool view = harness::FlagOn(*fs, "view");
  harness::SignalContext sig = harness::HarnessSignalContext()();
  const int code = harness::WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    // The attach gets the resolved info.harness, not the ref as typed, so its dials, status calls
    // and messages all name the same harness.
    VANTEL_ASSIGN_OR_RETURN(protocol::HarnessInfo info, harness::ResolveHarnessInfo(client, leaf.ref));
    HarnessAttach attach(client, info.harness, term, *detach, view, harness::IsACPHarness(info));
    return attach.Run(sig.ctx);
  });
  // Stopped only after WithHarness returns, since attach.Run watches sig.ctx until its end.
  sig.stop();
  return code;
}

void InstallHarnessAttach() { verbs::reach::FillReachGroup("harness", {}, {{"attach", RunHarnessAttach}}); }

}  // namespace vantel::app::harness_attach
