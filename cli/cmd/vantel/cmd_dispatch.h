// Verb dispatch: which verb a command line names, the client kind it
// announces, and the two passes that run it.
//
// The first pass runs before the configuration is loaded for good: it
// answers help requests, runs every verb's usage check and the verbs that
// need no identity. The second pass runs, with the resolved dependencies,
// the verbs that talk to a daemon as this user. A command line that neither
// pass handles (a box word, `ssh <host>`, none) is the interactive client.
// The call and result types are the verb kit's (cmd_verb_call.h).
#pragma once

#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"

namespace vantel::cmd {

verb_kit::DispatchResult DispatchSubcommand(const verb_kit::VerbCall& call);
// The stages every pass runs: the verbs' usage checks, then the verbs that
// need no identity.
verb_kit::DispatchResult DispatchPrecheck(const verb_kit::VerbCall& call);
verb_kit::DispatchResult DispatchUnresolved(const verb_kit::VerbCall& call);

}  // namespace vantel::cmd
