// Who a run is, settled at start before the verbs that need an identity: the
// user to claim on the selected gateway (a one-shot run that needs one and
// has none stops with a remedy), and the credentials every daemon call of
// the run logs in with.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/verb_support/verb_kit/status.h"  // GatewayKeyForm, which the remedies print

namespace vantel::client_config {
class Config;
}

namespace vantel::cmd {

// Whether the command line runs without a selected user: a `sessions`
// listing (its first word that is not a flag names no sub-verb), a sessions
// command whose address names the user, or `gateways list` (also as
// `gateway` or `gw`).
bool NeedsNoSelectedUser(std::string_view verb, const std::vector<std::string>& words);

// What the user requirement looks at.
struct GatewayUserInputs {
  std::string user_flag;
  std::string verb;  // the first positional word, empty when none
  std::vector<std::string> words;  // the words after it
  std::string gateway;             // the selected route key, may be empty
  const client_config::Config* cfg = nullptr;
  bool stdin_terminal = false;
  // The gateway's name as listings show it.
  std::function<std::string(std::string_view key)> display_name;
};

// The user to claim: --user, else the gateway's selected user. An empty user
// is accepted on a terminal, for the verbs that pick their own, and for
// command lines that need none; otherwise the error is the remedy line
// (without the program's prefix) the run stops with, exit 1.
base::Result<std::string> RequireGatewayUser(const GatewayUserInputs& in);

// The credentials of the run: the user and the signers of RoleSigners, the
// origin left empty. When the signers came from the ssh agent, the run's
// refresher is installed over the same close cell. The close operation the
// run must call at its end comes back in *close.
base::Result<client_auth::AuthState> RunCredentials(std::string user, std::string_view key_path,
                                                    std::shared_ptr<std::function<void()>>* close);

}  // namespace vantel::cmd
