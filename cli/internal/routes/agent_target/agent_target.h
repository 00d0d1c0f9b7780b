// The daemon target of a one-shot verb: the resolved gateway key, user,
// relay and session, the route the verb's --ssh and --quillane flags force,
// and the stream openers that log in on it.
//
// A target is a plain value built once per verb run; every open makes its
// own connection, which belongs to the caller. Nothing is cached between
// calls, and any thread may use a target.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/session.h"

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
  // Whether a relay selector built for this target may take the process's
  // empty slot, as a verb's own dial does. A dial in the background of an
  // interactive run (the box picker's advert hellos) leaves it empty: the
  // run's own pick reads that slot (the pairing gate names its gateway).
  bool take_empty_selector_slot = true;

  // The route to dial: the forced route; relays when forced; else the
  // configured route of the gateway key when it needs no relay; else (also
  // for a key the configuration does not list) the relay route to the key,
  // through RelayFor(rs).
  std::shared_ptr<route::Route> Route() const;
  // Opens the route and logs in. The relay route goes through the relay
  // selector of rs's gateway (the process's when it is that gateway's, else
  // one built for it, installed when the slot is empty and
  // take_empty_selector_slot allows it, its init warning
  // printed): the address's relay when it names one, else the one the
  // selector picks, each dial booked there.
  base::Result<Dialled> DialHello() const;
  // DialHello, then the control init line.
  base::Result<Dialled> OpenControlHello() const;
  // OpenControlHello keeping only the daemon's version.
  base::Result<std::shared_ptr<base::Conn>> OpenControl(std::string* version) const;

  // The box's sessions, through ListTargetSessions().
  base::Result<std::vector<protocol::SessionInfo>> ListSessions() const;
  // The listed session rs.Session names: a user name (not an automatic one)
  // exactly, else the one sid that begins with it; unknown and ambiguous are
  // addr::ResolveErrors of part "session". A match the listing does not hold
  // comes back as a record with only its sid.
  base::Result<protocol::SessionInfo> MatchSessionInfo() const;
  // The sid of MatchSessionInfo.
  base::Result<std::string> MatchSession() const;
};

// The replaceable listing step of a target: by default OpenControlHello,
// then SessionListOn.
using ListTargetSessionsFn = std::function<base::Result<std::vector<protocol::SessionInfo>>(const Target&)>;
ListTargetSessionsFn& ListTargetSessions();
class ScopedListTargetSessions {
 public:
  explicit ScopedListTargetSessions(ListTargetSessionsFn fn) : saved_(ListTargetSessions()) {
    ListTargetSessions() = std::move(fn);
  }
  ~ScopedListTargetSessions() { ListTargetSessions() = std::move(saved_); }
  ScopedListTargetSessions(const ScopedListTargetSessions&) = delete;
  ScopedListTargetSessions& operator=(const ScopedListTargetSessions&) = delete;

 private:
  ListTargetSessionsFn saved_;
};

// One session.list exchange on an open control stream (deadline 5 s). The
// reply's verb is ignored; a payload without sessions is an empty list. The
// stream is closed on every path.
base::Result<std::vector<protocol::SessionInfo>> SessionListOn(std::shared_ptr<base::Conn> conn);

// How long a control exchange may wait for its acknowledgement: 35 s for
// session.take (a person answers), 5 s for every other verb.
std::chrono::seconds ControlDeadline(std::string_view verb);

// One request (id 1; no payload member for an empty payload) and one
// acknowledgement. ok false is route::refusalError(verb, error); read and
// decode failures come back unchanged.
base::Error ControlExchange(base::Conn& conn, std::string_view verb, const base::json::Raw& payload);
// ControlExchange after setting the stream's deadline to ControlDeadline.
base::Error ControlOn(base::Conn& conn, std::string_view verb, const base::json::Raw& payload);
template <class T>
base::Error ControlOn(base::Conn& conn, std::string_view verb, const T& payload) {
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(payload));
  return ControlOn(conn, verb, base::json::Raw(std::move(raw)));
}

// OpenControlHello, ControlOn, and the stream closed whatever the outcome.
base::Error AgentControl(std::string_view verb, const base::json::Raw& payload, const Target& target);
template <class T>
base::Error AgentControl(std::string_view verb, const T& payload, const Target& target) {
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(payload));
  return AgentControl(verb, base::json::Raw(std::move(raw)), target);
}

// The plain wording of a refused write: "view mode device: this key is
// enrolled viewer-only" for a read-only device, "view mode, write taken by
// <writer>" (the writer's name trimmed and made safe to print) when another
// device writes; nothing for any other error.
std::optional<std::string> ReadOnlyRefusal(const base::Error& err);

// The relay (and face) of a relay route to rs: the address's relay; else,
// while no relay is pinned per gateway, the one the process's relay selector
// dials first when that selector is rs's gateway's; else none, which the
// relay transport refuses.
relay_select::DialTarget RelayFor(const addr::Resolved& rs);

// The relay selector a target of gateway dials through: the process's when
// it is that gateway's; else one built from the last matrix read (or a fresh
// read), its init warning printed, and installed when the slot is empty and
// take_empty_slot is set. Null when the matrix does not list the gateway or
// it has no relay.
std::shared_ptr<relay_select::Selector> SelectorFor(const std::string& socket, const std::string& gateway,
                                                    const client_config::Config& cfg, bool take_empty_slot = true);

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

// The exit code of a refused route flag: 2 for a choice that names nothing
// (an --ssh alias that is no host, as for an unknown box word), else 1.
int RouteFlagExitCode(const base::Error& err);

// NewAgentTarget with the override of the route flags. A failed override is
// written to err ("<program>: " and its text, a newline), its exit code
// (RouteFlagExitCode) to *code when given, and gives nothing.
std::optional<Target> NewAgentTargetWithOverride(const addr::Resolved& rs, bool quillane,
                                                 std::shared_ptr<const client_config::Config> cfg,
                                                 const route::AuthState& auth, std::string_view socket_flag,
                                                 std::string_view ssh_host, base::Writer& err, int* code = nullptr);

}  // namespace vantel::agent_target
