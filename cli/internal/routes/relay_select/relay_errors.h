// The errors of relay dials: which failures are booked against the relay
// that was dialled, which pass through untouched, and the values a remedy
// line is chosen by. Every value here is matched by identity with base::Is.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::relay_select {

// "relay walk aborted": a dial failure that is not the relay's fault (the
// relay daemon is unreachable, the caller gave up, the daemon refused the
// login). The selector leaves the relay's standing untouched.
extern const base::Error& kErrRelayWalkAborted;
// "no relay live or online": every relay dial failure the selector books,
// and a dial with nothing to try, match it.
extern const base::Error& kErrNoRelayLive;
// "no relay live or online: no relay listed for this gateway"; matches
// kErrNoRelayLive.
extern const base::Error& kErrNoRelayListed;

// Payload of walkAbort: the text is the cause's and it unwraps to the cause.
struct WalkAbort {
  bool Is(const base::Error& target) const { return target.SameAs(kErrRelayWalkAborted); }
};
base::Error walkAbort(const base::Error& cause);

// Payload of relayOpenError: the relay that was dialled. The error reads
// "no relay live or online: relay <id>: <cause>", matches kErrNoRelayLive and
// unwraps to the cause, so the cause's own values stay testable.
struct RelayOpen {
  std::string relay;
  bool Is(const base::Error& target) const { return target.SameAs(kErrNoRelayLive); }
};
base::Error relayOpenError(std::string_view relay, const base::Error& cause);

}  // namespace vantel::relay_select
