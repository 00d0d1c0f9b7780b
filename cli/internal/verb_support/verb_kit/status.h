// The one line a failed connection chain is shown as: the error's own text
// and what to do about it, chosen by the error values in the chain (never by
// parsing text), and the link of the chain the failure happened at.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::verb_kit {

// The line for any error of the connection chain (local link, ssh tunnel,
// relay daemon, relay, gateway, login, daemon). Never fails.
std::string ClassifyChainError(const base::Error& err);
// Drops one leading "<program>: " from a line.
std::string_view WithoutProgram(std::string_view line);

// The link the error happened at: "local", "socket", "gateway", "auth", or
// the daemon's name.
std::string ClassifyStep(const base::Error& err);

// " — <daemon> did not answer; is it running on the gateway box? run
// `<daemon> status` there".
std::string DaemonUnansweredDetail();

// What to do when a gateway refused this OS user, by the gateway key and the
// route kind it happened on.
std::string TenantRefusedRemedy(std::string_view gateway_key, std::string_view via);

// The key as the remedy command writes it: "local", the first 8 digits of a
// longer hex fingerprint, "<fp|name>" for none, else the key itself.
std::string GatewayKeyForm(std::string_view key);

// What to do when the run would go back to the box picker for the gateway
// key: with a user, the daemon refused that user; without one, the route had
// none to claim.
std::string BoxReturnRemedy(std::string_view gateway_key, std::string_view user);

// Why the local daemon closed the connection after the hello for `user`.
std::string LocalClosedDetail(std::string_view user);

}  // namespace vantel::verb_kit
