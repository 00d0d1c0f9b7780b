// `harness attach <ref>`: the terminal on one harness, as a terminal
// multiplexer's client attaches: replay then live output untouched, keys to
// the harness while this client holds the writer role, Ctrl+T to ask for the
// role, the detach key (Ctrl+Q unless --detach-key says another) to leave.
#pragma once

#include <string>
#include <vector>

#include "cli/verbs/reach/reach_verb.h"

namespace vantel::app::harness_attach {

// The verb: without an environment only its words are checked (-1 goes on).
int RunHarnessAttach(const std::vector<std::string>& args, const verbs::reach::ReachEnv* env);

// Puts the verb in place of the harness group's pending attach leaf. Called
// once at start, before anything is dispatched.
void InstallHarnessAttach();

}  // namespace vantel::app::harness_attach
