// A lock: engaged or not, and what opens it: a bcrypt hash from the
// configuration, a one-off plain passphrase, or nothing (a bare lock that
// Enter on an empty line opens). TryUnlock is the one comparison of a typed
// line with the secret. No lock of its own: one thread owns a State.
#pragma once

#include <string>
#include <string_view>

namespace vantel::lock_screen {

class State {
 public:
  State() = default;
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Engages the lock with a plain passphrase (empty: a bare lock); the hash
  // is dropped.
  void Lock(std::string passphrase);
  // Engages the lock with a bcrypt hash; the plain passphrase is dropped.
  void LockHash(std::string hash);
  // A plain passphrase or a hash opens the lock.
  bool HasPassphrase() const { return !pass_.empty() || !hash_.empty(); }
  bool Locked() const { return locked_; }
  // Whether candidate opens the engaged lock, which it then releases. A
  // hash is checked by bcrypt (a hash bcrypt cannot read opens for nothing);
  // a plain passphrase in constant time; a bare lock opens only for "".
  bool TryUnlock(std::string_view candidate);

 private:
  bool locked_ = false;
  std::string pass_;  // only ever in memory, wiped when replaced
  std::string hash_;
};

}  // namespace vantel::lock_screen
