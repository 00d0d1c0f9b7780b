// The attach's trell block on a box's own view server: labels as a view
// shows them, and the server that really holds the block.
#pragma once

#include <string>
#include <string_view>

#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/trell_view.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::app::host_terminal {

// A served view's label with its box part: "alice" -> "alice@lab" (capped);
// a label holding an at sign, an empty one, an own view or no box name:
// unchanged.
std::string ShownLabel(const trell_view::BoxView& view, std::string_view label, std::string_view box);

// The client's server holds the host's block (asked without starting a server).
bool ServerHoldsBlock(const trell_client::Client& client, const trell_client::Host& host);

// The host with its server filled in: for a host inside trell without a
// server whose block the default server does not hold, the first live view
// server that holds it; else the host unchanged.
trell_client::Host HostOnItsServer(const trell_client::Host& host, const client_config::Config& cfg);

}  // namespace vantel::app::host_terminal
