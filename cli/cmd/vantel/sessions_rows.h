// `sessions <prefix> --rows`: the session picker's header and two-line rows
// for one gateway and user, as text or one JSON object. Off a terminal
// (unless --color) the rows carry no escape sequence and use the text glyphs.
#pragma once

#include <string>
#include <vector>

#include "base/io.h"
#include "cli/cmd/vantel/sessions_verb.h"
#include "cli/internal/addr/addr.h"
#include "core/protocol/session.h"

namespace vantel::cmd {

// The rows of the listed sessions joined with this user's local records of
// the gateway; the exit code (1 after "<program>: <why>" when writing fails).
int PrintSessionRows(base::Writer& out, const std::string& daemon_version,
                     const std::vector<protocol::SessionInfo>& sessions, const SessionsFlags& flags,
                     const addr::Resolved& rs, const SessionsEnv& env);

}  // namespace vantel::cmd
