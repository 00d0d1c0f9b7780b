// The daemon target of a one-shot verb: the resolved gateway key, user,
// relay and session, the route the verb's --ssh and --quillane flags force,
// and the stream openers that log in on it.
//
// A target is a plain value built once per verb run; every open makes its
// own connection, which belongs to the caller. Nothing is cached between
// calls, and any thread may use a target.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "base/result.h"
#include "cli/internal/addr/addr.h"
#include "cli/internal/client_config/client_config.h"
#include "cli/internal/relay_select/selector.h"
#include "cli/internal/route/route.h"
#include "cli/internal/route/stream.h"

namespace vantel::agent_target {

// What the route flags force: the ssh route of --ssh, or relays (--quillane).
struct RouteOverride {
  std::shared_ptr<route::Route> route;  // null: none forced
  bool forceQuillane = false;
};

// An open stream and what its login reported.
struct Dialled {
  std::shared_ptr<base::Conn> conn;
  route::DaemonHello hello;
};

struct Target {
  addr::Resolved rs;
  std::shared_ptr<const client_config::Config> cfg;
  route::AuthState auth;  // user is rs.User, origin left empty
  std::string socket;     // the relay transport socket
  RouteOverride override;

  // The route to dial: the forced route; relays when forced; else the
  // configured route of the gateway key when it needs no relay; else (also
  // for a key the configuration does not list) the relay route to the key,
  // through RelayFor(rs).
  std::shared_ptr<route::Route> Route() const;
  // Opens the route and logs in.
  base::Result<Dialled> DialHello() const;
  // DialHello, then the control init line.
  base::Result<Dialled> OpenControlHello() const;
  // OpenControlHello keeping only the daemon's version.
  base::Result<std::shared_ptr<base::Conn>> OpenControl(std::string* version) const;
};

// The relay (and face) of a relay route to rs: the address's relay; else,
// while no relay is pinned per gateway, the one the process's relay selector
// dials first when that selector is rs's gateway's; else none, which the
// relay transport refuses.
relay_select::DialTarget RelayFor(const addr::Resolved& rs);

// The target of resolved parts with no override. The relay socket is the
// first non-empty of socket_flag, $QUILLANE_TRANSPORT_SOCK, the configured
// socket and the socket of the configured transport.
Target NewAgentTarget(const addr::Resolved& rs, std::shared_ptr<const client_config::Config> cfg,
                      const route::AuthState& auth, std::string_view socket_flag);

// The override of the route flags: --quillane forces relays; --ssh the ssh
// route of that alias of the program's own ssh configuration (its errors
// unchanged); neither forces nothing.
base::Result<RouteOverride> ResolveAgentRouteOverride(std::string_view ssh_host, bool quillane,
                                                      const client_config::Config& cfg);

}  // namespace vantel::agent_target
