// `sessions deliver <addr> on|off`: whether the daemon may deliver incoming
// messages by typing them into the session's terminal, and how a message
// would reach the session now (its wake). A person's switch: the daemon
// refuses it from an agent. One session.deliver exchange.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/result.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "core/protocol/session.h"

namespace vantel::verbs::sessions {

struct DeliverArgs {
  sessions_io::SessionsArgs a;
  std::string address;
  std::string setting;  // "on" or "off"
};

// Exactly <addr> and "on" or "off" (case matters).
DeliverArgs ParseSessionsDeliver(const std::vector<std::string>& args);

// One session.deliver on an open control connection (5 s deadline): the
// reply's sid, setting and wake, or its error text, or "session.deliver:
// empty answer".
base::Result<protocol::SessionDeliverResponse> SessionDeliver(base::Conn& conn, std::string_view sid,
                                                              std::string_view setting);

// "<sid> deliver=<setting> wake=<wake or —>\n", each part cleaned.
std::string DeliverLine(const protocol::SessionDeliverResponse& reply);

// What follows "<program>: " for a failure: an old daemon's unknown verb as
// "the gateway's <daemon> predates session.deliver; update it", else the
// classified line, cleaned.
std::string ExplainDeliverError(const base::Error& err);

}  // namespace vantel::verbs::sessions
