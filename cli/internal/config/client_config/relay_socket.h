// Which relay transport socket the client dials and which relay program it
// runs. Production and beta relays keep separate sockets in the user's
// account; a socket is "bound" when any file exists at its path.
#pragma once

#include <string>
#include <string_view>

namespace vantel::client_config {

// The environment variable that names a transport socket.
inline constexpr std::string_view kTransportSocketEnv = "QUILLANE_TRANSPORT_SOCK";

// Socket paths longer than this fall back to the runtime folder.
inline constexpr std::size_t kMaxSocketPath = 100;

// The first non-empty of the socket flag, the environment variable's value
// and the configured socket; else TransportSocketFor(transport).
std::string ResolveSocket(std::string_view flag, std::string_view env, std::string_view configured,
                          std::string_view transport);

// "auto": the first bound socket of the build channel, then of the other
// channel, else the build channel's own; "beta": the bound one of the beta and
// the legacy beta socket, else the beta socket; anything else: production.
std::string TransportSocketFor(std::string_view transport);

// HOME/.quillane/cli/sockets/transport.sock, or the runtime socket
// ($XDG_RUNTIME_DIR, else $TMPDIR, else /tmp, joined with
// quillane/transport.sock) when that path is too long or there is no home.
std::string DefaultTransportSocket();

}  // namespace vantel::client_config
