// What the program's dispatch hands a verb: the call (its words, its writer,
// the global flags as typed and the dependencies the second pass resolved),
// what a verb answers, and the client kind every login hello carries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/internal/routes/client_auth/role.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::verb_kit {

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

// The client kind of a verb (by its node's name): tui, agent, cli or mcp;
// "tui" for a word that names no verb.
std::string_view ClientKindByVerb(std::string_view verb_name);

// The client kind the last dispatch chose, which every login hello carries.
std::string& ClientKind();

// Whether the text is a session id: 32 lower-case hexadecimal digits.
bool IsSessionID(std::string_view text);

// Whether this process runs inside a harness: VANTEL_SID is a session id and
// VANTEL_HARNESS a harness reference.
bool InsideHarness();

}  // namespace vantel::verb_kit
