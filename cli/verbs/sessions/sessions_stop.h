// `sessions stop <addr>`: closes a live session on its box (the picker's s
// without the confirmation); a session that is not live is reported as
// already stopped and nothing is sent. Records stay until a purge.
//
// The texts of a session address that matches nothing, which rename and
// take share, are VerbMatchFailure (sessions_sub_verb.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "core/protocol/session.h"

namespace vantel::verbs::sessions {

inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kAlreadyStopped = "already_stopped";

// The flags and one address; the usage failures of a wrong count.
sessions_io::SessionsArgs ParseSessionsStop(const std::vector<std::string>& args);

// "stopped <sid>" or "already stopped <sid>", or {"sid","state"} with json,
// on out; 0.
int StopVerbSuccess(base::Writer& out, bool json, std::string_view sid, std::string_view state);

// "<program>: sessions stop: <text>" (the text's own leading program name
// dropped) on standard error; 1.
int StopFailureLine(std::string_view text);

// A live session gets session.close ("stopped"; a session gone meanwhile is
// "already_stopped"); any other state is already stopped and nothing is sent.
int StopMatchedSession(bool json, base::Writer& out, const agent_target::Target& target,
                       const protocol::SessionInfo& info);

}  // namespace vantel::verbs::sessions
