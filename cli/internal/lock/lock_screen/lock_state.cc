/*
 * Holds at most one secret, plain or hashed, and checks a typed line against whichever was set
 * last.
 */
#include "cli/internal/lock/lock_screen/lock_state.h"

#include <utility>

#include "cli/internal/lock/passhash/passhash.h"

namespace vantel::lock_screen {

State::~State() { passhash::Wipe(pass_); }

void State::Lock(std::string passphrase) {
  // Wiped before the move, which by itself need not overwrite the old bytes.
  passhash::Wipe(pass_);
  pass_ = std::move(passphrase);
  hash_.clear();
  locked_ = true;
}

void State::LockHash(std::string hash) {
  passhash::Wipe(pass_);
  hash_ = std::move(hash);
  locked_ = true;
}

bool State::TryUnlock(std::string_view candidate) {
  // Unlocking keeps the secret, so an open State must be turned away here.
  if (!locked_) return false;
  const bool opened =
      hash_.empty() ? passhash::EqualConstantTime(candidate, pass_) : passhash::Compare(hash_, candidate);
  if (!opened) return false;
  locked_ = false;
  return true;
}

}  // namespace vantel::lock_screen
