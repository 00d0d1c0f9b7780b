#include "cli/verbs/settings/settings_cmd.h"

#include <cstdlib>

#include "base/strings.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/settings/settings.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

namespace vantel::verbs::settings {

int runSettingsVerb(const std::vector<std::string>& words, base::Writer& out) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"settings"});
  for (const std::string& w : words) {
    if (verb_kit::IsHelpWord(w)) return verb_kit::PrintVerbPage(out, node);
  }
  if (words.empty()) return verb_kit::UsageFail(node, nullptr, "settings: name a key and a value");
  return settingsVerbAt(client_config::DefaultPath(), base::strings::Join(words, " "), out);
}

int settingsVerbAt(const std::string& path, std::string_view line, base::Writer& out) {
  // The file is read again under its lock by the save; a load error here
  // only leaves the summary and the notes without the file's values.
  client_config::Config cfg;
  const char* user = std::getenv("USER");
  (void)client_config::LoadFromWithEnv(path, user != nullptr ? user : "", cfg);
  const vantel::settings::Outcome o = vantel::settings::settingsOutcome(line, cfg);
  // A refusal is a diagnosis: standard error, so standard output holds only
  // what changed.
  if (o.err) {
    (void)verb_kit::Stderr().Write("settings: " + o.err.Text() + "\n");
    return 1;
  }
  if (o.changes) {
    if (base::Error err = vantel::settings::saveSetting(path, o.change)) {
      (void)verb_kit::Stderr().Write("settings: " + err.Text() + "\n");
      return 1;
    }
  }
  (void)out.Write(o.text + "\n");
  return 0;
}

}  // namespace vantel::verbs::settings
