#include "cli/internal/routes/agent_target/agent_target.h"

#include <utility>
#include <vector>

#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/routes/route/quillane_route.h"
#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/control.h"
#include "core/protocol/init_line.h"

namespace vantel::agent_target {

relay_select::DialTarget RelayFor(const addr::Resolved& rs) {
  if (!rs.Relay.empty()) return {.relay = rs.Relay, .pick = ""};
  std::shared_ptr<relay_select::Selector> selector = relay_select::Current();
  if (!selector || selector->gateway() != rs.GatewayFP) return {};
  relay_select::DialTarget pin = selector->transportPin();
  if (!pin.relay.empty()) return pin;
  const std::vector<relay_select::Relay> relays = selector->relays();
  if (relays.empty()) return {};
  return {.relay = relays.front().id, .pick = relays.front().pick};
}

Target NewAgentTarget(const addr::Resolved& rs, std::shared_ptr<const client_config::Config> cfg,
                      const route::AuthState& auth, std::string_view socket_flag) {
  Target t;
  t.rs = rs;
  t.socket = ResolvedSocket(socket_flag, *cfg);
  t.cfg = std::move(cfg);
  t.auth.user = rs.User;
  t.auth.signers = auth.signers;
  return t;
}

namespace {

std::string_view WithoutProgramPrefix(std::string_view text) {
  const std::string prefix = std::string(build_channel::Names().Client) + ": ";
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

int RouteFlagExitCode(const base::Error& err) { return base::As<route::ChoiceRefused>(err) != nullptr ? 2 : 1; }

base::Result<RouteOverride> ResolveAgentRouteOverride(std::string_view ssh_host, bool quillane,
                                                      const client_config::Config& cfg) {
  if (quillane) return RouteOverride{.route = nullptr, .forceQuillane = true};
  if (ssh_host.empty()) return RouteOverride{};
  base::Result<std::shared_ptr<route::Route>> r = box_select::SSHRouteFor(ssh_host, cfg);
  if (!r.ok()) {
    // The verb names itself before the refusal: the program's name once.
    if (base::As<route::ChoiceRefused>(r.error()) != nullptr) {
      return route::choiceRefused(std::string(WithoutProgramPrefix(r.error().Text())));
    }
    return r.error();
  }
  return RouteOverride{.route = std::move(*r), .forceQuillane = false};
}

std::shared_ptr<route::Route> Target::Route() const {
  if (override.route) return override.route;
  // This machine's daemon not enrolled: reached as the listing reaches it,
  // without enrolling it on the way.
  if (!override.forceQuillane && rs.GatewayFP == client_config::kLocalRoute && !box_select::LocalEnrolled(*cfg)) {
    return route::NewLocal(box_select::LocalSocketStep()());
  }
  if (!override.forceQuillane) {
    // A key the configuration does not list is the ordinary way to reach a
    // relayed box, so a failed look-up falls through to the relay route.
    base::Result<std::shared_ptr<route::Route>> r = box_select::SelectRoute({rs.GatewayFP}, *cfg);
    if (r.ok() && *r && !(*r)->HasRelay()) return *r;
  }
  const relay_select::DialTarget via = RelayFor(rs);
  return route::NewQuillaneFace(socket, rs.GatewayFP, via.relay, via.pick, route::TransportFlag(),
                                std::string(build_version::Version()));
}

std::shared_ptr<relay_select::Selector> SelectorFor(const std::string& socket, const std::string& gateway,
                                                    const client_config::Config& cfg, bool take_empty_slot) {
  std::shared_ptr<relay_select::Selector> current = relay_select::Current();
  if (current && current->gateway() == gateway) return current;
  // The resolution of the address has just read the matrix; a matrix that
  // does not list the gateway is read again.
  std::shared_ptr<relay_select::Selector> built;
  quillane_matrix::MatrixPtr m = quillane_matrix::LastMatrix();
  if (m && m->HasGateway(gateway)) {
    built = relay_select::BuildSelector(socket, cfg.ResolvedQuillaneBinFor(socket), m, gateway);
  } else {
    built = relay_select::InitRelaySelectorFor(socket, gateway);
  }
  (void)relay_select::PrintSelectorInit(built);
  // Another gateway's selector keeps the slot; this one serves the target.
  if (built && !current && take_empty_slot) relay_select::Install(built);
  return built;
}

base::Result<Dialled> Target::DialHello() const {
  std::shared_ptr<route::Route> r = Route();
  if (r->HasRelay()) {
    if (std::shared_ptr<relay_select::Selector> sel =
            SelectorFor(socket, rs.GatewayFP, *cfg, take_empty_selector_slot)) {
      VANTEL_ASSIGN_OR_RETURN(route::OpenedStream opened, route::openRelayStreamV(*sel, socket, auth, rs.Relay));
      return Dialled{.conn = std::move(opened.stream), .hello = std::move(opened.hello)};
    }
  }
  VANTEL_ASSIGN_OR_RETURN(route::OpenedStream opened, route::openStreamWalkV(*r, auth));
  return Dialled{.conn = std::move(opened.stream), .hello = std::move(opened.hello)};
}

base::Result<Dialled> Target::OpenControlHello() const {
  VANTEL_ASSIGN_OR_RETURN(Dialled d, DialHello());
  base::Error err = protocol::EncodeInitLine(*d.conn, protocol::InitLine{.kind = "control"});
  if (err) {
    (void)d.conn->Close();
    return err;
  }
  return d;
}

base::Result<std::shared_ptr<base::Conn>> Target::OpenControl(std::string* version) const {
  VANTEL_ASSIGN_OR_RETURN(Dialled d, OpenControlHello());
  if (version != nullptr) *version = d.hello.version;
  return std::move(d.conn);
}

ListTargetSessionsFn& ListTargetSessions() {
  static ListTargetSessionsFn fn = [](const Target& t) -> base::Result<std::vector<protocol::SessionInfo>> {
    VANTEL_ASSIGN_OR_RETURN(Dialled d, t.OpenControlHello());
    return SessionListOn(std::move(d.conn));
  };
  return fn;
}

base::Result<std::vector<protocol::SessionInfo>> Target::ListSessions() const { return ListTargetSessions()(*this); }

base::Result<protocol::SessionInfo> Target::MatchSessionInfo() const {
  VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::SessionInfo> listed, ListSessions());
  std::vector<addr::Candidate> candidates;
  candidates.reserve(listed.size());
  for (const protocol::SessionInfo& s : listed) {
    candidates.push_back({.Sid = s.sid, .Name = s.name, .NameSource = s.name_source});
  }
  VANTEL_ASSIGN_OR_RETURN(std::string sid, addr::MatchSession(rs.Session, candidates));
  for (protocol::SessionInfo& s : listed) {
    if (s.sid == sid) return std::move(s);
  }
  protocol::SessionInfo only;
  only.sid = std::move(sid);
  return only;
}

base::Result<std::string> Target::MatchSession() const {
  VANTEL_ASSIGN_OR_RETURN(protocol::SessionInfo info, MatchSessionInfo());
  return std::move(info.sid);
}

base::Result<std::vector<protocol::SessionInfo>> SessionListOn(std::shared_ptr<base::Conn> conn) {
  struct CloseOnExit {
    base::Conn& c;
    ~CloseOnExit() { (void)c.Close(); }
  } guard{*conn};
  conn->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(protocol::kSessionReplySeconds));
  VANTEL_TRY(protocol::WriteControl(*conn, protocol::kVerbSessionList, 1));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(*conn));
  protocol::SessionListResponse list;
  VANTEL_TRY(reply.Decode(list));
  return std::move(list.sessions);
}

std::chrono::seconds ControlDeadline(std::string_view verb) {
  return std::chrono::seconds(verb == protocol::kVerbSessionTake ? protocol::kSessionTakeReplySeconds
                                                                 : protocol::kSessionReplySeconds);
}

base::Error ControlExchange(base::Conn& conn, std::string_view verb, const base::json::Raw& payload) {
  VANTEL_TRY(protocol::WriteControl(conn, verb, 1, payload));
  return route::readControlAck(conn, verb);
}

base::Error ControlOn(base::Conn& conn, std::string_view verb, const base::json::Raw& payload) {
  conn.SetDeadline(std::chrono::steady_clock::now() + ControlDeadline(verb));
  return ControlExchange(conn, verb, payload);
}

base::Error AgentControl(std::string_view verb, const base::json::Raw& payload, const Target& target) {
  VANTEL_ASSIGN_OR_RETURN(Dialled d, target.OpenControlHello());
  base::Error err = ControlOn(*d.conn, verb, payload);
  (void)d.conn->Close();
  return err;
}

std::optional<std::string> ReadOnlyRefusal(const base::Error& err) {
  const std::string text = err.Text();
  if (text.find("read-only device") != std::string::npos) {
    return std::string("view mode device: this key is enrolled viewer-only");
  }
  static constexpr std::string_view kWriterIs = "read-only: writer is ";
  if (std::size_t at = text.find(kWriterIs); at != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(at + kWriterIs.size());
    return "view mode, write taken by " + display_text::Clean(base::strings::TrimSpace(rest));
  }
  return std::nullopt;
}

std::optional<Target> NewAgentTargetWithOverride(const addr::Resolved& rs, bool quillane,
                                                 std::shared_ptr<const client_config::Config> cfg,
                                                 const route::AuthState& auth, std::string_view socket_flag,
                                                 std::string_view ssh_host, base::Writer& err, int* code) {
  base::Result<RouteOverride> o = ResolveAgentRouteOverride(ssh_host, quillane, *cfg);
  if (!o.ok()) {
    (void)err.Write(std::string(build_channel::Names().Client) + ": " +
                    std::string(WithoutProgramPrefix(o.error().Text())) + "\n");
    if (code != nullptr) *code = RouteFlagExitCode(o.error());
    return std::nullopt;
  }
  Target t = NewAgentTarget(rs, std::move(cfg), auth, socket_flag);
  t.override = std::move(*o);
  return t;
}

}  // namespace vantel::agent_target
