// `sessions take <addr>` asks for write and waits until the daemon grants or
// refuses it (a signal cancels), `sessions release <addr>` gives write up
// without detaching, `sessions takes <addr>` prints the session's take log.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "base/io.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/sessions/take_io/take_io.h"
#include "core/protocol/session_output.h"

namespace vantel::verbs::sessions_io {

// The line shown once a take has waited a while: whose turn it waits for,
// when the listing names a pending take.
std::string takeWaitingText(const take_io::TakeIO& io);
// Runs the take on a task of its own; after 1 s the waiting line goes to
// diag once; a signal sends a cancel, stops the take, waits for its task
// and answers "take cancelled".
base::Error waitForTake(const take_io::TakeIO& io, base::Chan<int> signals, base::Writer& diag);

// The log newest first, the first count of it: one line each, "no takes
// recorded", or {"takes":[…]} with json.
base::Error writeTakes(base::Writer& out, std::vector<protocol::SessionTakeLogEntry> entries, int count, bool json);

// The log fetch of `sessions takes`, replaceable as a whole (tests).
using TakesFetchFn = std::function<base::Result<std::vector<protocol::SessionTakeLogEntry>>(
    const std::string& sid, int count, const agent_target::Target& target)>;
TakesFetchFn& TakesFetch();

SubPrecheck PrecheckSessionsTake(const std::vector<std::string>& args);
int RunSessionsTake(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsRelease(const std::vector<std::string>& args);
int RunSessionsRelease(const std::vector<std::string>& args, const SessionsEnv& env);
SubPrecheck PrecheckSessionsTakes(const std::vector<std::string>& args);
int RunSessionsTakes(const std::vector<std::string>& args, const SessionsEnv& env);

}  // namespace vantel::verbs::sessions_io
