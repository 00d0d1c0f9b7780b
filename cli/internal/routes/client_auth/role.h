// The credentials of a run: the --role flag's checks, the signers a run
// offers, and the refresher that reloads the ssh agent's keys before each
// new stream of a long attach.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/routes/client_auth/signers.h"

namespace vantel::client_auth {

// "--role person needs -i <key>, the person's paired key (/dev/fd/<n> works)"
extern const base::Error& kErrPersonNeedsKey;
// "--role person: an MCP server is always an agent"
extern const base::Error& kErrPersonMCP;

// What every daemon call logs in with; passed by value.
struct AuthState {
  std::string user;
  std::vector<std::shared_ptr<Signer>> signers;
  Origin origin;
};

// Checks --role against -i and the verb word. kind_of_verb gives the client
// kind of a root verb word ("tui" for none); the help tree supplies it.
base::Error CheckRole(std::string_view role, std::string_view key_path, std::string_view verb_word,
                      const std::function<std::string(std::string_view verb_word)>& kind_of_verb);

// The key file of a --role person run; set at start, empty otherwise.
std::string& PersonKeyPath();

// The run's signers: only the person's key file when PersonKeyPath() is set,
// else LoadSigners(key_path).
base::Result<SignerSet> RoleSigners(std::string_view key_path);

// Reloads the agent's signers; nullopt when they no longer come from the
// agent. The cell holds the close operation of the signers in use.
using SignerRefresher = std::function<std::optional<std::vector<std::shared_ptr<Signer>>>()>;
SignerRefresher AgentSignerRefresher(std::shared_ptr<std::function<void()>> close_cell, std::string key_path);

// The run's refresher: set once at start, only when the run's signers came
// from the agent (source "ssh-agent"); empty otherwise.
SignerRefresher& RunSignerRefresher();

}  // namespace vantel::client_auth
