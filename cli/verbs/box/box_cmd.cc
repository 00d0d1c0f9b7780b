// The `box` verb: `box adopt <instance> <box>`, asked on the terminal device.
#include "cli/verbs/box/box_cmd.h"

#include <memory>

#include "base/format.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/boxes/box_adopt/box_adopt.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_host_integration.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

namespace vantel::verbs::box {
namespace {

int AdoptFail(const base::Error& err) {
  (void)verb_kit::Stderr().Write(base::Sprintf("%s box adopt: %s\n", verb_kit::ProgramName(), err.Text()));
  return 1;
}

}  // namespace

int RunBoxAdopt(std::string_view instance, std::string_view box, base::Writer& out) {
  client_config::Config cfg;
  if (base::Error err = box_adopt::AdoptStepsNow().load(cfg)) return AdoptFail(err);
  base::Result<const client_config::BoxPref*> target = box_adopt::AdoptTarget(instance, box, cfg);
  if (!target.ok()) return AdoptFail(target.error());
  const client_config::BoxPref& chosen = **target;
  if (base::Error err = client_auth::OperatorTTYGuard().Approve(box_adopt::AdoptChange(instance, chosen, cfg))) return AdoptFail(err);
  if (base::Error err = box_adopt::AdoptInstance(instance, chosen.ID)) return AdoptFail(err);
  if (base::Error err =
          out.Write(base::Sprintf("adopted %s into %s\n", instance, verb_kit::TrellBoxGroupName(chosen, cfg)))) {
    return AdoptFail(err);
  }
  return 0;
}

int RunBox(const std::vector<std::string>& words, base::Writer& out) {
  const verb_kit::CmdNode& box = verb_kit::HelpNode({"box"});
  for (const std::string& w : words) {
    if (!verb_kit::IsHelpWord(w)) continue;
    const verb_kit::CmdNode* child = words.empty() ? nullptr : FindChild(box, words.front());
    return PrintVerbPage(out, child != nullptr ? *child : box);
  }
  if (words.empty()) return UsageFail(box, nullptr, "box: name a subcommand");
  if (words.front() == "adopt") {
    if (words.size() == 3) return RunBoxAdopt(words[1], words[2], out);
    return verb_kit::UsageFail(verb_kit::HelpNode({"box", "adopt"}), nullptr,
                               "box adopt: takes <instance> <box>, got %d arguments",
                               static_cast<int>(words.size() - 1));
  }
  return UsageFail(box, nullptr, "box: unknown subcommand %q", words.front());
}

}  // namespace vantel::verbs::box
