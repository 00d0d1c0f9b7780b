// ssh.routes.list: the Host stanzas of the program's own ssh configuration.
#include "cli/internal/routes/route/discover_socket.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/verbs/extension_host/extension_host.h"
#include "cli/verbs/extension_host/extension_host_internal.h"

namespace vantel::verbs::extension_host {

namespace {

// One row per stanza. The socket is the one in effect, not just the one written in the file, and
// it is empty for a pattern without a socket of its own.
struct SSHRoute {
  std::string host;
  std::string address;
  std::string socket;
  bool pattern = false;
};
VANTEL_JSON(SSHRoute, (host, "host"), (address, "address"), (socket, "socket"), (pattern, "pattern"))

struct SSHRoutes {
  std::string config;
  std::optional<std::vector<SSHRoute>> routes;
};
VANTEL_JSON(SSHRoutes, (config, "config"), (routes, "routes"))

}  // namespace

Method SSHRoutesList() {
  return [](const base::Context&, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    VANTEL_TRY(extension::hostapi::DecodeNoParams(params));
    // The path is kept in the reply and then used for the load, so "config" names the file that
    // was read. Routes start as an empty list, which is what a configuration without stanzas
    // returns.
    SSHRoutes out{.config = ssh_config::DefaultPath(), .routes = std::vector<SSHRoute>()};
    base::Result<std::vector<ssh_config::Stanza>> stanzas = ssh_config::Load(out.config);
    if (!stanzas.ok()) return extension::hostapi::Fail(extension::hostapi::kFailed, stanzas.error().Text());
    for (const ssh_config::Stanza& s : *stanzas) {
      std::string socket = s.Socket;
      // A wildcard stanza names no single box, so its socket stays as written: "*.lan" shows "",
      // while "devbox" without a socket shows the default remote one.
      if (socket.empty() && !s.Wildcard) socket = route::DefaultRemoteSocket();
      out.routes->push_back(
          SSHRoute{.host = s.Alias, .address = ssh_config::Display(s), .socket = std::move(socket), .pattern = s.Wildcard});
    }
    return Encoded(out);
  };
}

}  // namespace vantel::verbs::extension_host
