// What a gateway thinks of this client's key, as one small number, and the
// mapping from a login's error to it. Shared by the pairing gate and screen,
// the session flow (a revoked key sends the run back through the gate) and
// the attach's reconnect back-off.
#pragma once

#include <string>

#include "base/error.h"

namespace vantel::pairing {

// The numbers are part of the contract: other parts switch on them.
enum class PairState : int {
  kPaired = 0,
  kPending = 1,      // an enrolled device must approve the key
  kNotPaired = 2,    // the daemon refused the login outright
  kUnreachable = 3,  // any other failure: the verdict is unknown
  kUserRefused = 4,  // the gateway refused the user before any challenge
  kChecking = 5,     // never from a login; a new screen before its first answer
};

// No error → paired; a pending-approval error → pending; a tenant refusal →
// user refused; any other refusal of the login → not paired; else
// unreachable. Tested in that order.
PairState PairStateFor(const base::Error& err);

// The first "SHA256:<base64>" run in text, or "" (the daemon names the
// waiting key in its pending refusal).
std::string FingerprintIn(const std::string& text);

}  // namespace vantel::pairing
