#include "cli/verbs/harness/harness_agents.h"

#include <memory>

#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/harness/harness_env.h"
#include "cli/verbs/harness/harness_help.h"
#include "cli/verbs/harness/harness_ls.h"
#include "cli/verbs/reach/reach_json.h"

namespace vantel::verbs::harness {
std::vector<std::string> HarnessAgentRow(bool is_pick, const protocol::ACPAgent& agent) {
  std::vector<std::string> argv;
  argv.reserve(agent.argv.size());
  for (const std::string& word : agent.argv) argv.push_back(display_text::Clean(word));
  return {
      display_text::Clean(agent.name) + (is_pick ? " · pick" : ""),
      agent.usable ? std::string("usable") : "unusable: " + display_text::Clean(agent.reason),
      agent.version.empty() ? std::string(kDash) : display_text::Clean(agent.version),
      display_text::Clean(agent.source),
      base::strings::Join(argv, " "),
  };
}

base::Error WriteHarnessAgents(base::Writer& out, const std::vector<protocol::ACPAgent>& agents,
                               const std::string& scanned_at, const std::string& pick) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(agents.size());
  for (const protocol::ACPAgent& a : agents) rows.push_back(HarnessAgentRow(!a.name.empty() && a.name == pick, a));
  return out.Write(AlignedRowsText(rows) + "scanned " + display_text::Clean(scanned_at) + "\n");
}

int RunHarnessAgents(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = LeafNode("agents");
  std::unique_ptr<base::FlagSet> fs = LeafFlagSet(node);
  reach::BoxFlagValues box;
  if (reach::ReachParse p = reach::ParseReachLeaf(node, *fs, &box, args, 0, 0); p.done) return p.code;
  if (env == nullptr) return -1;
  const bool refresh = FlagOn(*fs, "refresh");
  const bool json = FlagOn(*fs, "json");
  return WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(protocol::HarnessAgentsResponse answer, client.Agents(refresh));
    if (json) return reach::WriteJSONLine(*env->out, answer);
    if (answer.agents.empty()) return verb_kit::Stderr().Write("no acp agents\n");
    return WriteHarnessAgents(*env->out, answer.agents, answer.scanned_at, answer.pick);
  });
}

}  // namespace vantel::verbs::harness
