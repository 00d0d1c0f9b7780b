// The start-up selection: from the command line and the configuration, the
// gateway the run reaches and, where no relay is needed, the route; or the
// refusal the program prints and exits with. Nothing here prints or exits,
// and the process-wide selected route is left to the caller.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "cli/internal/routes/box_select/box_keys.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::box_select {

// What of the command line the selection reads.
struct CommandLine {
  std::vector<std::string> args;  // the positional words after the global flags
  std::string user;               // --user
  std::string sid;                // -s
  bool view = false;              // --view
  std::string ssh_host;           // --ssh
  std::string pick_print;         // --pick-print
  // Standard input is a terminal: a bare run then opens the box picker,
  // whose pick sets the route, so none is made (or asked for) here.
  bool terminal = false;
};

// What the selection needs of the program above it.
struct SelectEnv {
  // Whether a word is a verb's name, alias or extra word.
  std::function<bool(std::string_view word)> is_verb_word;
  // "user@gateway" split against --user: (selector, user) or the conflict.
  std::function<base::Result<std::pair<std::string, std::string>>(std::string_view selector,
                                                                  std::string_view user)>
      selector_user;
  // The refusal of a contradictory flag mix for this selector; "" when none.
  std::function<std::string(std::string_view selector)> attach_refusal;
  // The ssh alias of the selector's box for --ssh host.
  std::function<base::Result<std::string>(const std::vector<ssh_config::Stanza>& stanzas, std::string_view box,
                                          std::string_view host, const Config& cfg)>
      ssh_alias;
  // The top-level usage text.
  std::function<std::string()> usage;
  // Saves the configuration's new last gateway; SaveConfig when empty.
  SaveFn save;
  // Loads the configuration afresh after a local enrolment; client_config::Load
  // when empty.
  std::function<base::Error(Config&)> reload;
};

struct Selection {
  Config cfg;           // the run's configuration from now on
  std::string gateway;  // the chosen route key; may be empty
  bool named = false;   // the command line named the target
  int matches = 0;      // 0 none, 1 one, more: ambiguous
  bool pick = false;    // several matrix gateways and none remembered
  SelectorAmbiguity ambiguity;
  int consumed = 1;   // leading positional words taken: 2 for `ssh <host>`
  std::string word;   // the word that named the target
  std::string user;   // --user, rewritten by a "user@gateway" selector
  // The selected route the run starts on: the route that was selected before
  // (route::SelectedRoute()) unless a relay-free route was chosen here.
  std::shared_ptr<route::Route> route;
};

// The end of the run instead: the whole text for standard error (standard
// output when to_stdout: a help request) and the exit code.
struct Refusal {
  std::string text;
  int code = 0;
  bool to_stdout = false;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

using SelectOutcome = std::variant<Selection, Refusal>;

// The selection of one run. matrix is null when it loads in the background
// or the relay tool failed.
SelectOutcome SelectGateway(const CommandLine& line, const Matrix* matrix, const Config& cfg, const SelectEnv& env);

// Whether the run opens the box picker, and what the picker needs.
struct ChooserInputs {
  std::vector<ssh_config::Stanza> ssh_hosts;
  bool local_present = false;
  bool open_picker = false;
};
ChooserInputs ChooserInputsFor(const CommandLine& line, const Selection& selection, bool stdin_is_terminal,
                               const SelectEnv& env);

}  // namespace vantel::box_select
