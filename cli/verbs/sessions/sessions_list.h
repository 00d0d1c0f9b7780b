// The listing form of `sessions`: a box's sessions as a table, one JSON
// line, watch lines or the picker's rows; for the box the run selected, or
// for a `<user>@<gateway>[#relay]` prefix resolved into a daemon target.
// Single-threaded: a watch blocks in its read loop until the stream ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "core/protocol/session.h"

namespace vantel::verbs::sessions {

// The table: "SESSION ID", "NAME", "STATE" columns two spaces apart, one row
// per session as listed, "—" for no name, " · vudo" after a vudo session's
// state; every daemon text made safe to print.
base::Error FormatSessionsTable(base::Writer& out, const std::vector<protocol::SessionInfo>& sessions);

// Asks the daemon behind a watch whether it still answers (a fresh
// connection to it); its failure when it does not.
using WatchRedial = std::function<base::Error()>;

// The watch on an open control stream: the acknowledgement within 5 s, then
// one line per session event until the stream ends or fails. At its end of
// file the daemon is dialled again (redial): a daemon that answers ended the
// watch itself (0); one that does not was lost with its watch (1, "session
// watch lost: " and the chain's line), as is a stream that fails (1, the
// chain's line). A failed write of a line ends it: 1 with "<program>: write:
// <why>", quiet for a closed pipe. Always closes the stream.
int SessionsWatchOn(std::shared_ptr<base::Conn> conn, base::Writer& out, const WatchRedial& redial);

// The listing of the run's selected box and route.
int SessionsListSelected(const SessionsFlags& flags, const sessions_io::SessionsEnv& env);

// The listing by prefix: resolve, dial the target, then the form asked for.
int RunSessionsByGateway(const SessionsFlags& flags, const sessions_io::SessionsEnv& env);

// The replaceable opener of the listing's control stream: the target's
// OpenControl, keeping the daemon's version.
using OpenListingControlFn =
    std::function<base::Result<std::shared_ptr<base::Conn>>(const agent_target::Target&, std::string* version)>;
OpenListingControlFn& OpenListingControl();

}  // namespace vantel::verbs::sessions
