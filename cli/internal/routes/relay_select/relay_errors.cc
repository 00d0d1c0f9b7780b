/*
 * Defines the relay dial sentinels and wraps a cause in a payload that decides which sentinel it
 * matches.
 */
#include "cli/internal/routes/relay_select/relay_errors.h"

#include <string>

#include "base/format.h"

namespace vantel::relay_select {

const base::Error& kErrRelayWalkAborted = base::Sentinel("relay walk aborted");
const base::Error& kErrNoRelayLive = base::Sentinel("no relay live or online");
// Built from kErrNoRelayLive, so it must stay below it: values in one file are initialised from
// top to bottom.
const base::Error& kErrNoRelayListed = base::Sentinel(base::Errorf("%w: no relay listed for this gateway", kErrNoRelayLive));

base::Error walkAbort(const base::Error& cause) { return base::Error::Make(WalkAbort{}, cause.Text(), {cause}); }

base::Error relayOpenError(std::string_view relay, const base::Error& cause) {
  std::string text = base::Sprintf("%s: relay %s: %v", kErrNoRelayLive.Text(), relay, cause);
  return base::Error::Make(RelayOpen{.relay = std::string(relay)}, std::move(text), {cause});
}

}  // namespace vantel::relay_select
