// Verb dispatch: which verb a command line names, the client kind it
// announces, and the two passes that run it.
//
// The first pass runs before the configuration is loaded for good: it
// answers help requests, runs every verb's usage check and the verbs that
// need no identity. The second pass runs, with the resolved dependencies,
// the verbs that talk to a daemon as this user. A command line that neither
// pass handles (a box word, `ssh <host>`, none) is the interactive client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/client_auth/role.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::cmd {

// What the second pass hands to the verbs that need an identity: the relay
// transport socket (resolved from the flag, the environment and the
// configuration), the run's credentials, and the configuration as the
// gateway selection left it.
struct ResolvedDeps {
  std::string socket;
  client_auth::AuthState auth;
  std::shared_ptr<client_config::Config> config;
};

// One dispatch: the verb word (empty without positional words), the words
// after it, the writer for the verb's output, the global flags as typed.
struct VerbCall {
  std::string verb;
  std::vector<std::string> words;
  base::Writer* out = nullptr;
  std::string socket_flag;
  std::string user_flag;
  std::string key_flag;
  std::optional<ResolvedDeps> deps;
};

struct DispatchResult {
  int code = 0;
  bool handled = false;
};

DispatchResult DispatchSubcommand(const VerbCall& call);
// The stages every pass runs: the verbs' usage checks, then the verbs that
// need no identity.
DispatchResult DispatchPrecheck(const VerbCall& call);
DispatchResult DispatchUnresolved(const VerbCall& call);

// The client kind of a verb (by its node's name): tui, agent, cli or mcp;
// "tui" for a word that names no verb.
std::string_view ClientKindByVerb(std::string_view verb_name);

// The client kind the last dispatch chose, which every login hello carries.
std::string& ClientKind();

// Whether this process runs inside a harness: VANTEL_SID is a session id and
// VANTEL_HARNESS a harness reference.
bool InsideHarness();

}  // namespace vantel::cmd
