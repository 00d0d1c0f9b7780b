// `sessions purge <addr>`: the picker's purge without the confirmation. It
// refuses the session this device is attached to, counts a session already
// gone on the box as purged, and, when the box no longer lists the address,
// purges a matching local record alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "core/protocol/session.h"

namespace vantel::verbs::sessions {

struct PurgeArgs {
  sessions_io::SessionsArgs a;
  std::string address;
};

// The flags and exactly one address.
PurgeArgs ParseSessionsPurge(const std::vector<std::string>& args);

// "purged <sid>", or {"sid"} with json, on out; 0.
int PurgeVerbSuccess(base::Writer& out, bool json, std::string_view sid);

// The local id of the first of the user's records in the gateway's bucket
// bound to sid; empty when none (and nothing is listed for an empty sid).
base::Result<std::string> FindLocalRecordBySid(std::string_view gateway_key, std::string_view user,
                                               std::string_view sid);

// The local record a session query names: a user name first, else the one
// remote sid the query begins (several records of one remote session are
// not ambiguous). Fails with the address ResolveError of part "session".
base::Result<local_session::Meta> MatchLocalSession(std::string_view query,
                                                    const std::vector<local_session::Meta>& records);

// Purges a session the box lists: refused for the session this device is
// attached to; a session already gone counts as purged (its local records
// are removed here).
int PurgeMatchedSession(bool json, base::Writer& out, const agent_target::Target& target,
                        const protocol::SessionInfo& info);

// For an address the box does not know: the matching local record and every
// record bound to its remote sid removed, without touching the history
// cache. Not handled when no record matches (the box's error stands).
struct PurgeFallback {
  int code = 0;
  bool handled = false;
};
PurgeFallback PurgeDetachedFallback(sessions_io::SessionsArgs& a, bool json, base::Writer& out,
                                    const agent_target::Target& target);

}  // namespace vantel::verbs::sessions
