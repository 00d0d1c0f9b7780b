#include "cli/verbs/harness/harness_help.h"

#include "base/duration.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/harness/harness_agents.h"
#include "cli/verbs/harness/harness_end.h"
#include "cli/verbs/harness/harness_ls.h"
#include "cli/verbs/harness/harness_quota.h"
#include "cli/verbs/harness/harness_read.h"
#include "cli/verbs/harness/harness_start.h"
#include "core/protocol/harness_ref.h"

namespace vantel::verbs::harness {

void InstallHarnessVerbs() {
  // attach is the stand-alone harness attach's (app_harness_attach), put in
  // place by the dispatch.
  reach::FillReachGroup("harness", {},
                      {{"ls", RunHarnessList},
                       {"start", RunHarnessStart},
                       {"agents", RunHarnessAgents},
                       {"quota", RunHarnessQuota},
                       {"read", RunHarnessRead},
                       {"status", RunHarnessStatus},
                       {"wait", RunHarnessWait},
                       {"end", RunHarnessEnd},
                       {"stream", RunHarnessStream}});
}

const verb_kit::CmdNode& LeafNode(std::string_view leaf) { return verb_kit::HelpNode({"harness", leaf}); }

std::unique_ptr<base::FlagSet> LeafFlagSet(const verb_kit::CmdNode& node) { return verb_kit::VerbFlagSetOrEmpty(node); }

std::string LeafName(const verb_kit::CmdNode& node) { return verb_kit::RelativePath(node); }

std::string FlagText(const base::FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr ? f->value->String() : std::string();
}

bool FlagOn(const base::FlagSet& fs, std::string_view name) { return FlagText(fs, name) == "true"; }

base::Duration FlagDuration(const base::FlagSet& fs, std::string_view name) {
  base::Result<base::Duration> d = base::ParseDuration(FlagText(fs, name));
  return d.ok() ? *d : base::Duration(0);
}

RefLeaf ParseHarnessRefLeaf(const verb_kit::CmdNode& node, base::FlagSet& fs, reach::BoxFlagValues* box,
                            const std::vector<std::string>& args) {
  if (reach::ReachParse p = reach::ParseReachLeaf(node, fs, box, args, 1, 1); p.done) return {"", p.code};
  const std::string ref = fs.Arg(0);
  if (base::Result<protocol::HarnessRef> parsed = protocol::ParseHarnessRef(ref); !parsed.ok()) {
    return {"", verb_kit::UsageFail(node, &fs, "%s: %v", LeafName(node), parsed.error())};
  }
  return {ref, -1};
}

}  // namespace vantel::verbs::harness
