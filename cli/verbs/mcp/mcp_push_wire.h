// The push channel of an agent terminal's server, wired to the message
// client: its watch of the caller's own endpoint, its wake notice, its test
// of which messages are the terminal's, and the terminal's seen-file.
#pragma once

#include <memory>

#include "cli/internal/messages/mcp_push/push.h"
#include "cli/internal/messages/mcp_server/server.h"
#include "cli/internal/messages/message_client/client.h"
#include "cli/verbs/mcp/mcp_terminal.h"

namespace vantel::verbs::mcp {

// None for a person's session.
std::shared_ptr<mcp_push::Pusher> NewMCPPusher(std::shared_ptr<message_client::Client> client, const Terminal& term);

// The server's tools with every call first observed by the pusher.
void ObserveCalls(mcp_server::Server& srv, const std::shared_ptr<mcp_push::Pusher>& push);

}  // namespace vantel::verbs::mcp
