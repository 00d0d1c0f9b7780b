// The start-up lock gate: whether an interactive start must first ask for
// the lock passphrase, and what start-up does about it. One-shot verbs are
// never gated, so a broken passphrase setting can always be reset.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::client_config {
class Config;
}

namespace vantel::verb_kit {

// Whether hash is usable as a lock passphrase hash: empty (no passphrase),
// or a well-formed bcrypt hash: "$2a$", "$2b$" or "$2y$", a two-digit cost
// from 04 to 31, "$", and 53 characters of the bcrypt alphabet.
bool ValidLockHash(std::string_view hash);

enum class LockGate {
  kNone = 0,        // no gate
  kGate = 1,        // ask for the passphrase on the terminal
  kNoTerminal = 2,  // a passphrase is set but standard input is no terminal
  kMalformed = 3,   // a hash is set that is no valid passphrase hash
};

// verb and args are the positional words after the global flags. Verb words
// of the help tree are not gated, except `ssh <host>` (its first argument
// none of rm, add, list), which opens a session like a bare launch.
LockGate LockGateDecision(std::string_view verb, const std::vector<std::string>& args, std::string_view hash,
                          bool stdin_terminal);

// The gate screen itself: the passphrase asked on the terminal; gives the
// exit code (0 when accepted). RunLockGate (cmd_lock_gate_run.h) unless
// replaced.
using RunLockGateFn = std::function<int(const std::string& hash, const std::string& backoff_path)>;
RunLockGateFn& RunLockGateStep();

// Start-up's gate over the loaded configuration: the exit code when the run
// must end here (its line already printed on standard error), else nothing.
std::optional<int> EnforceLockGate(const client_config::Config& cfg, std::string_view verb,
                                   const std::vector<std::string>& args, bool stdin_terminal);

}  // namespace vantel::verb_kit
