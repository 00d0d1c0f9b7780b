/*
 * Opens the ssh route's streams through ssh_tunnel, looking up the ssh configuration path anew at
 * each open.
 */
#include "cli/internal/routes/route/ssh_route.h"

#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::route {

base::Result<std::shared_ptr<base::Conn>> SSHRoute::Open() const { return OpenContext(base::Background()); }

base::Result<std::shared_ptr<base::Conn>> SSHRoute::OpenContext(const base::Context& ctx) const {
  return ssh_tunnel::OpenContext(ctx, host_, socket_, user_, ssh_config::DefaultPath());
}

// The route keeps no handle to the tunnels it opened, so it can only ask ssh_tunnel to close them
// all.
void SSHRoute::CloseLive() const { ssh_tunnel::CloseAll(); }

std::shared_ptr<Route> NewSSH(std::string host, std::string socket, std::string user) {
  return std::make_shared<SSHRoute>(std::move(host), std::move(socket), std::move(user));
}

}  // namespace vantel::route
