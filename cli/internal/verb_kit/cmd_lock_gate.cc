#include "cli/internal/verb_kit/cmd_lock_gate.h"

#include "base/files.h"
#include "cli/internal/verb_kit/cmd_io.h"
#include "cli/internal/verb_kit/cmd_tree.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/client_config/client_config.h"

namespace vantel::verb_kit {

namespace {

bool BcryptChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// `ssh <host>` opens a session on that host; `ssh`, `ssh add|rm|list …`
// manage the ssh configuration.
bool SSHSelectsHost(std::string_view verb, const std::vector<std::string>& args) {
  if (verb != "ssh" || args.empty()) return false;
  return args.front() != "rm" && args.front() != "add" && args.front() != "list";
}

int RefuseLockGate(const std::string&, const std::string&) {
  (void)Stderr().Write(std::string(ProgramName()) +
                       ": a lock passphrase is set — the lock screen is not available in this build\n");
  return 1;
}

}  // namespace

bool ValidLockHash(std::string_view hash) {
  if (hash.empty()) return true;
  // $2?$cc$ then 22 characters of salt and 31 of hash.
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (char c : hash.substr(7)) {
    if (!BcryptChar(c)) return false;
  }
  return true;
}

LockGate LockGateDecision(std::string_view verb, const std::vector<std::string>& args, std::string_view hash,
                          bool stdin_terminal) {
  if (IsVerbWord(verb) && !SSHSelectsHost(verb, args)) return LockGate::kNone;
  if (hash.empty()) return LockGate::kNone;
  // A gate must fail closed: a hash that cannot be checked is no reason to
  // open without one.
  if (!ValidLockHash(hash)) return LockGate::kMalformed;
  return stdin_terminal ? LockGate::kGate : LockGate::kNoTerminal;
}

RunLockGateFn& RunLockGateStep() {
  static RunLockGateFn fn = RefuseLockGate;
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
      const std::string backoff = base::filepath::Join(base::filepath::Dir(client_config::DefaultPath()),
                                                       build_channel::StateName("lock_gate.json"));
      if (int code = RunLockGateStep()(cfg.LockPassphraseHash, backoff); code != 0) return code;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace vantel::verb_kit
