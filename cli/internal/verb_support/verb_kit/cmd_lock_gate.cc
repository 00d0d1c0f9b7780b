/*
 * Decides whether a start must first pass the lock passphrase, and carries that out.
 * LockGateDecision only picks the outcome from the words, the hash and the terminal;
 * EnforceLockGate prints the line for a refusal or runs the step held by RunLockGateStep, and
 * returns an exit code when the run has to end.
 */
#include "cli/internal/verb_support/verb_kit/cmd_lock_gate.h"

#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/lock/lock_gate/lock_gate.h"
#include "cli/internal/lock/passhash/passhash.h"
#include "cli/internal/verb_support/verb_kit/cmd_lock_gate_run.h"

namespace vantel::verb_kit {

namespace {

// `ssh <host>` opens a session on that host; `ssh`, `ssh add|rm|list …`
// manage the ssh configuration.
bool SSHSelectsHost(std::string_view verb, const std::vector<std::string>& args) {
  // The empty check comes first because front() on an empty vector is undefined.
  if (verb != "ssh" || args.empty()) return false;
  return args.front() != "rm" && args.front() != "add" && args.front() != "list";
}

}  // namespace

bool ValidLockHash(std::string_view hash) { return hash.empty() || passhash::WellFormed(hash); }

LockGate LockGateDecision(std::string_view verb, const std::vector<std::string>& args, std::string_view hash,
                          bool stdin_terminal) {
  // Stands before the hash checks, so a verb word still runs while the stored hash is malformed.
  if (IsVerbWord(verb) && !SSHSelectsHost(verb, args)) return LockGate::kNone;
  if (hash.empty()) return LockGate::kNone;
  // A gate must fail closed: a hash that cannot be checked is no reason to
  // open without one.
  if (!ValidLockHash(hash)) return LockGate::kMalformed;
  return stdin_terminal ? LockGate::kGate : LockGate::kNoTerminal;
}

RunLockGateFn& RunLockGateStep() {
  // Built on the first call and handed out by reference: a replacement assigned through it stays
  // in force for later calls until another is assigned.
  static RunLockGateFn fn = RunLockGate;
  return fn;
}

std::optional<int> EnforceLockGate(const client_config::Config& cfg, std::string_view verb,
                                   const std::vector<std::string>& args, bool stdin_terminal) {
  const std::string prog(ProgramName());
  switch (LockGateDecision(verb, args, cfg.LockPassphraseHash, stdin_terminal)) {
    case LockGate::kNone:
      return std::nullopt;
    case LockGate::kMalformed:
      (void)Stderr().Write(prog + ": lock_passphrase_hash in " + client_config::DefaultPath() +
                           " is not a valid passphrase hash — set a new one with `" + prog + " lock-passphrase`\n");
      return 1;
    case LockGate::kNoTerminal:
      (void)Stderr().Write(prog +
                           ": a lock passphrase is set — opening a session needs a terminal to enter it on\n");
      return 1;
    case LockGate::kGate: {
      const std::string backoff = lock_gate::DefaultPath(client_config::DefaultPath());
      // Zero means the passphrase was accepted and becomes "no exit code", so the start goes on;
      // any other code ends the run unchanged.
      if (int code = RunLockGateStep()(cfg.LockPassphraseHash, backoff); code != 0) return code;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace vantel::verb_kit
