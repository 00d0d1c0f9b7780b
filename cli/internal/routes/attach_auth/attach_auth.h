// The credentials of one long-lived attach and how it waits after refused
// logins: the current AuthState (swapped whole), the signers reloaded from
// the ssh agent before each new stream, the pairing state of the last
// refusal, and the reconnect delays with their floor for refused logins.
// Also the small pieces that say whether a gateway user still needs pairing,
// and the re-pairing step that forgets a cached pairing and asks the gate
// again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::attach_auth {

// --- the re-pairing step (replaceable)

// Forgets the cached paired mark of (the pairing cache key of gateway,
// auth.user) in a freshly loaded configuration and runs the pairing gate
// again: paired or not, and an error only for a BoxReturn; every other gate
// failure counts as not paired.
using ReauthenticateFn = std::function<base::Result<bool>(const std::string& socket, const std::string& gateway,
                                                          const client_auth::AuthState& auth)>;
ReauthenticateFn& Reauthenticate();
// The step Reauthenticate() holds by default.
base::Result<bool> reauthenticate(const std::string& socket, const std::string& gateway,
                                  const client_auth::AuthState& auth);

// --- pairing status for the session picker

// Whether the user still needs pairing on the gateway: no for an empty key or
// user or an unloadable configuration; else yes unless the configuration
// lists exactly that user name (case counts) with its paired flag set.
bool authNeeded(std::string_view gateway, std::string_view user);

struct PickerAuthStatus {
  std::string status;  // "not paired — <gateway name> / <user>", or "not paired — <user>"
  bool needed = false;
};
PickerAuthStatus pickerAuth(std::string_view gateway, std::string_view user);

// --- reconnect delays

// The wait before reconnect attempt n (counted from 1; below 1 counts as 1):
// 1, 2, 3, 5 s, then 10, 10, 10, 5, 3, 5 s repeating. With a refusal noted on
// an attach that once had a stream, never under 10 s.
base::Duration nextRetryDelay(int attempt, bool refused, bool had_stream);

// --- the attach's own credentials, embedded in the attach record

class AttachAuth {
 public:
  AttachAuth() = default;
  AttachAuth(const AttachAuth&) = delete;
  AttachAuth& operator=(const AttachAuth&) = delete;

  // Set once when the attach takes on its identity, before its first stream.
  void setAuth(client_auth::AuthState auth);
  // A copy of the current credentials; empty before setAuth. Any thread.
  client_auth::AuthState authNow() const;

  // Before each new terminal stream: reloads the signers through refresher
  // (the run's agent refresher by default); no refresher, a failed reload or
  // an empty list keeps the current signers. User and origin never change.
  void refreshAuth();
  void refreshAuth(const client_auth::SignerRefresher& refresher);

  // After each dial: none clears the refusal; a pending approval, a failed
  // authentication step or a refused user stores 1 + its pairing state;
  // anything else clears it.
  void noteAuthRefusal(const base::Error& dial_err);
  // 0, or 1 + the pairing state of the last refusal (2, 3 or 5).
  std::int32_t authRefusal() const { return auth_refusal_.load(); }

  // The attach's stream bookkeeping writes this (Unix nanoseconds; only grows).
  std::atomic<std::int64_t>& streamAttachedAt() { return stream_attached_at_; }

  base::Duration nextRetryDelay(int attempt) const;

 private:
  std::atomic<std::shared_ptr<const client_auth::AuthState>> auth_;
  std::atomic<std::int32_t> auth_refusal_{0};
  std::atomic<std::int64_t> stream_attached_at_{0};
};

}  // namespace vantel::attach_auth
