/*
 * Opens a connection to the daemon and logs in over it, by way of the selected route or, when that
 * is absent or needs a relay, through the relay selector. The plain road (openPreferredStreamV)
 * bounds each login with one process-wide deadline, while the timed road (dialStream) takes its
 * deadline from the caller and reports open and login times apart. Both log in through
 * authenticateAt, whose outside effects go through the replaceable Steps(). Errors marked with
 * walkAbort tell the selector to stop, and unmarked ones are held against the relay just tried.
 * The selected route, transport flag and deadline are process-wide.
 */
#include "cli/internal/routes/route/stream.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/io.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/quillane_route.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::route {

// Returned when there is neither a relay-free route nor a current selector, so nothing can be
// dialled.
const base::Error& kErrNoRoutes = base::Sentinel("no quillane routes — run `quillane bootstrap <blob> <pin>`");

// Works on a copy because one state serves every relay of a walk; writing into it would carry one
// attempt's relay and pick into the next.
AuthState AuthState::dialledVia(std::string_view relay, std::string_view pick) const {
  AuthState copy = *this;
  copy.origin.Relay = std::string(relay);
  copy.origin.Face = std::string(pick);
  return copy;
}

DaemonHello DaemonHello::carriedBy(std::string relay_session) const {
  DaemonHello copy = *this;
  copy.carrierSession = std::move(relay_session);
  return copy;
}

// The daemon's answer does not hold the carrier session, so that stays empty here; dialRelayTimed
// adds it with carriedBy.
DaemonHello helloFrom(const protocol::AuthResult& result) {
  return DaemonHello{.version = result.server_version,
                     .uploadRoot = result.upload_root,
                     .carrierSession = "",
                     .extensions = result.AdvertisedExtensions(),
                     .vudoFirst = result.vudo_first};
}

namespace {
// Kept as a bare millisecond count so that threads opening streams can read it without a lock.
std::atomic<std::int64_t> g_plain_road_ms{std::chrono::milliseconds(kPlainRoadDeadline).count()};
}  // namespace

std::chrono::milliseconds PlainRoadDeadline() { return std::chrono::milliseconds(g_plain_road_ms.load()); }

// Remembers the bound in force before replacing it. Nested scopes must end in reverse order, as
// they do on the stack, or an inner bound would be put back last.
ScopedPlainRoadDeadline::ScopedPlainRoadDeadline(std::chrono::milliseconds bound) : saved_(PlainRoadDeadline()) {
  g_plain_road_ms.store(bound.count());
}
ScopedPlainRoadDeadline::~ScopedPlainRoadDeadline() { g_plain_road_ms.store(saved_.count()); }

namespace {
std::atomic<std::shared_ptr<Route>> g_route;  // replaced as a whole
}  // namespace

void SelectRoute(std::shared_ptr<Route> route) {
  g_route.store(std::move(route));
}

// Installs route only if the selected one is still the very object in expect; two routes with
// equal settings do not match. On false, another caller's choice stays in place. The exchange
// writes that choice into expect, which is a local copy, so the caller does not see it.
bool SwapSelectedRoute(std::shared_ptr<Route> expect, std::shared_ptr<Route> route) {
  return g_route.compare_exchange_strong(expect, std::move(route));
}

std::shared_ptr<Route> SelectedRoute() {
  return g_route.load();
}

// With nothing selected the answer is true, since streams then go through the relay selector.
bool routeHasRelay() {
  auto r = SelectedRoute();
  return !r || r->HasRelay();
}

// The returned pointer shares ownership, so the route outlives a SelectRoute that replaces it
// while a stream is being opened.
std::shared_ptr<Route> relayFreeRoute() {
  auto r = SelectedRoute();
  if (r && !r->HasRelay()) return r;
  return nullptr;
}

// A relay route and no route both give an empty string, so callers cannot tell them apart by this
// value.
std::string viaFor(const Route* route) {
  if (!route) return "";
  switch (route->kind()) {
    case Kind::kLocal:
      return "local";
    case Kind::kSSH:
      return "ssh";
    case Kind::kRelay:
      return "";
  }
  return "";
}

std::string clientVia() {
  auto r = relayFreeRoute();
  return viaFor(r.get());
}

void closeSelectedRoute() {
  if (auto r = SelectedRoute()) r->CloseLive();
}

// A timeout can arrive as either of two sentinels or as a plain errno from the socket, and all
// three must count. dialRelayTimed relies on this to tell a slow relay from a daemon that refused.
bool isDeadlineTimeout(const base::Error& err) {
  return base::Is(err, base::kTimeout) || base::Is(err, base::kDeadlineExceeded) ||
         base::ErrnoOf(err) == ETIMEDOUT;
}

namespace {
std::mutex g_transport_mu;
std::string g_transport_flag;  // guarded by g_transport_mu
}  // namespace

void SetTransportFlag(std::string mode) {
  std::lock_guard lock(g_transport_mu);
  g_transport_flag = std::move(mode);
}

// Returns a copy made under the lock, because a reference could be read while SetTransportFlag is
// replacing the string.
std::string TransportFlag() {
  std::lock_guard lock(g_transport_mu);
  return g_transport_flag;
}

using relay_select::walkAbort;

base::Error choiceRefused(std::string text) {
  std::string copy = text;
  return base::Error::Make(ChoiceRefused{}, std::move(copy));
}

// Adds where the refusal happened as a typed payload. The text stays the same and the original
// error is kept as the cause, so checks with base::Is still match it.
base::Error tenantRefusedAt(const base::Error& err, std::string_view route_key, std::string_view via) {
  if (!base::Is(err, client_auth::TenantRefusedError())) return err;
  return base::Error::Make(TenantRefusedAt{.gwFP = std::string(route_key), .via = std::string(via)}, err.Text(),
                           {err});
}

// Only the local road gets this reading of a closed connection; over ssh or a relay the link
// itself may have dropped, so the error passes through unchanged.
base::Error localClosedErr(const base::Error& err, std::string_view via, std::string_view user) {
  if (via != "local" || !base::Is(err, client_auth::ErrConnectionClosed)) return err;
  return base::Error::Make(LocalClosedBeforeChallenge{.user = std::string(user)}, err.Text(), {err});
}

StreamSteps DefaultStreamSteps() {
  StreamSteps s;
  s.noteInstanceID = local_session::noteInstanceID;
  s.syncBoxIdentity = [](std::string_view, const client_auth::BoxNames&, const protocol::AuthResult&) {};
  // A configuration that fails to load, an unknown box and a box without a fingerprint all give an
  // empty pair: the login goes ahead without a box identity instead of failing.
  s.dialledBoxIdentity = [](std::string_view route_key) -> std::pair<std::string, std::string> {
    client_config::Config cfg;
    if (!client_config::Load(cfg).ok()) return {};
    const client_config::BoxPref* box = cfg.BoxFor(route_key);
    if (!box || box->GatewayFP.empty()) return {};
    return {box->GatewayFP, box->Name};
  };
  s.authenticateNamed = client_auth::AuthenticateNamed;
  return s;
}

// The set is built on first use and handed out by mutable reference, so a step replaced here takes
// effect for later logins in the whole process.
StreamSteps& Steps() {
  static StreamSteps steps = DefaultStreamSteps();
  return steps;
}

base::Result<LoginOutcome> authenticateWithOrigin(base::Conn& stream, std::string_view route_key,
                                                  std::string_view via, const AuthState& state) {
  client_auth::Origin origin = state.origin;
  // The defaults are filled in only when all three are empty, never one by one: an origin with
  // just a SID keeps its empty gateway fields, so values from two origins are not mixed. Relay and
  // Face do not count here, and those set by dialledVia survive.
  if (origin.SID.empty() && origin.Gateway.empty() && origin.GatewayFP.empty()) {
    client_auth::Origin d = client_auth::DefaultOrigin();
    origin.SID = d.SID;
    origin.Gateway = d.Gateway;
    origin.GatewayFP = d.GatewayFP;
  }
  auto [box_fp, box_name] = Steps().dialledBoxIdentity(route_key);
  // The box fields are overwritten even when the lookup found nothing, so a caller's own values
  // for them are not sent.
  origin.BoxFP = box_fp;
  origin.BoxName = box_name;
  VANTEL_ASSIGN_OR_RETURN(client_auth::NamedLogin login,
                          Steps().authenticateNamed(stream, state.user, state.signers, via, origin));
  return LoginOutcome{.result = std::move(login.result),
                      .names = std::move(login.names),
                      .instance_id = std::move(login.instance_id)};
}

// Logs in and, on success only, records what the daemon said about itself. On failure each of the
// two wrappers acts on its own kind of error and returns any other unchanged.
base::Result<protocol::AuthResult> authenticateAt(base::Conn& stream, std::string_view route_key,
                                                  std::string_view via, const AuthState& state) {
  auto login = authenticateWithOrigin(stream, route_key, via, state);
  if (!login.ok()) {
    base::Error err = localClosedErr(login.error(), via, state.user);
    return tenantRefusedAt(err, route_key, via);
  }
  // A daemon that sent no instance id must not overwrite one noted earlier with an empty string.
  if (!login->instance_id.empty()) Steps().noteInstanceID(route_key, login->instance_id);
  Steps().syncBoxIdentity(route_key, login->names, login->result);
  return std::move(login->result);
}

namespace {
// The stream's own diagnosis (an ssh tunnel's: what ssh said, with its
// remedy); empty for the other kinds.
std::string routeDiagnosis(const base::Conn& stream) { return ssh_tunnel::Diagnose(stream); }
}  // namespace

// Puts the diagnosis on the lines below the login error and also in the Diagnosed payload, where
// callers can take it without parsing the text. Streams that have none keep their error as it was.
base::Error withRouteDiagnosis(const base::Error& err, const base::Conn& stream) {
  std::string diag = routeDiagnosis(stream);
  if (diag.empty()) return err;
  return base::Error::Make(Diagnosed{.diag = diag}, err.Text() + "\n" + diag, {err});
}

base::Result<OpenedStream> openStreamWalkV(const Route& route, const AuthState& state) {
  auto opened = route.Open();
  if (!opened.ok()) {
    // Failing to reach the local transport socket or daemon is not the fault of one relay, so the
    // walk stops. Other open errors go back unmarked.
    if (base::Is(opened.error(), quillane_transport::ErrDial) || base::Is(opened.error(), local_transport::ErrNoDaemon)) {
      return walkAbort(opened.error());
    }
    return opened.error();
  }
  std::shared_ptr<base::Conn> stream = *opened;
  // A route can report success and still hand over a null connection; without this check the next
  // line would dereference it.
  if (!stream) {
    return walkAbort(
        base::MakeError("route " + base::Quote(route.Name()) + " opened no connection and reported no error"));
  }
  // The bound starts after Open has returned and covers the login alone, so time spent opening is
  // not taken from it.
  stream->SetDeadline(std::chrono::steady_clock::now() + PlainRoadDeadline());
  auto login = authenticateAt(*stream, route.Name(), viaFor(&route), state);
  if (!login.ok()) {
    // The diagnosis is read from the stream, so it has to be taken before Close.
    base::Error err = withRouteDiagnosis(login.error(), *stream);
    (void)stream->Close();
    return walkAbort(err);
  }
  // The login's deadline is lifted, or it would later cut off a healthy session that outlasts it.
  stream->SetDeadline(base::Deadline{});
  return OpenedStream{.stream = std::move(stream), .hello = helloFrom(*login)};
}

base::Result<OpenedStream> openPreferredStreamV(const std::string& transport_socket, const AuthState& state) {
  if (auto r = relayFreeRoute()) return openStreamWalkV(*r, state);
  std::shared_ptr<relay_select::Selector> sel = relay_select::Current();
  if (!sel) return kErrNoRoutes;
  return openRelayStreamV(*sel, transport_socket, state);
}

// An empty relay lets the selector walk its relays in priority order, and a named one dials that
// relay only. The selector hands back just a stream, so the dial function passes the hello out
// through a captured local.
base::Result<OpenedStream> openRelayStreamV(relay_select::Selector& sel, const std::string& transport_socket,
                                            const AuthState& state, const std::string& relay) {
  const std::string gateway = sel.gateway();
  DaemonHello hello;
  const relay_select::Selector::DialFn dial =
      [&](const std::string& id, const std::string& pick) -> base::Result<std::shared_ptr<base::Conn>> {
    // A relay daemon that accepts and never answers must not hang a verb:
    // the open is bounded like the login.
    QuillaneRoute route = QuillaneRoute(transport_socket, gateway, id, pick, TransportFlag(),
                                        std::string(build_version::Version()))
                              .withOpenLimit(PlainRoadDeadline());
    VANTEL_ASSIGN_OR_RETURN(OpenedStream opened, openStreamWalkV(route, state.dialledVia(id, pick)));
    // Reached only after a successful login, so a relay that failed earlier in the walk leaves
    // nothing in hello.
    hello = std::move(opened.hello);
    return std::move(opened.stream);
  };
  auto stream = relay.empty() ? sel.dialPriority(dial) : sel.dialRelay(relay, dial);
  if (!stream.ok()) return stream.error();
  return OpenedStream{.stream = std::move(*stream), .hello = std::move(hello)};
}

base::Result<std::shared_ptr<base::Conn>> openPreferredStream(const std::string& transport_socket,
                                                              const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(OpenedStream opened, openPreferredStreamV(transport_socket, state));
  return std::move(opened.stream);
}

// Times the open and the login separately, and sets opened and loginTried as each phase ends, so a
// caller can see how far a failed attempt got. There is no walk to stop here, so errors are not
// marked with walkAbort.
PhasedOpen openRelayFreeStreamPhased(const Route& route, std::chrono::nanoseconds login_deadline,
                                     const AuthState& state) {
  PhasedOpen out;
  auto t0 = std::chrono::steady_clock::now();
  auto opened = route.Open();
  // Taken before the result is looked at, so a failed open is timed as well.
  out.openTime = std::chrono::steady_clock::now() - t0;
  out.opened = true;
  if (!opened.ok()) {
    out.error = opened.error();
    return out;
  }
  if (!*opened) {
    out.error = base::MakeError("route " + base::Quote(route.Name()) + " opened no connection and reported no error");
    return out;
  }
  std::shared_ptr<base::Conn> stream = *opened;
  // A zero or negative deadline means that no bound is set for the login.
  if (login_deadline.count() > 0) stream->SetDeadline(std::chrono::steady_clock::now() + login_deadline);
  auto t1 = std::chrono::steady_clock::now();
  auto login = authenticateAt(*stream, route.Name(), viaFor(&route), state);
  out.loginTime = std::chrono::steady_clock::now() - t1;
  out.loginTried = true;
  if (!login.ok()) {
    out.error = withRouteDiagnosis(login.error(), *stream);
    (void)stream->Close();
    return out;
  }
  out.stream = std::move(stream);
  out.hello = helloFrom(*login);
  return out;
}

}  // namespace vantel::route

namespace vantel::route {

namespace {

// One attempt through one relay on the timed road; fills out (timings and
// hello) and returns the stream for the selector to book.
base::Result<std::shared_ptr<base::Conn>> dialRelayTimed(relay_select::Selector& sel, const std::string& gateway,
                                                         const std::string& transport_socket,
                                                         const relay_select::CarrierAsk& ask,
                                                         std::chrono::nanoseconds login_deadline,
                                                         const AuthState& state, const std::string& relay,
                                                         const std::string& pick, PhasedOpen& out) {
  // The selector may try several relays with the same out, so the timings of the previous attempt
  // are cleared first.
  out = PhasedOpen{};
  quillane_transport::StreamOptions opts;
  opts.socket = transport_socket;
  opts.name = serviceName();
  opts.gateway = gateway;
  opts.relay = relay;
  opts.pick = pick;
  opts.transport = TransportFlag();
  opts.svc_version = std::string(build_version::Version());
  opts.fresh_carrier = ask.fresh;
  opts.wait_ms = ask.waitMillis();
  opts.abandon = ask.abandon;
  opts.timeout = ask.openDeadline(login_deadline);

  auto t0 = std::chrono::steady_clock::now();
  auto carrier = relay_select::openCarrierStream(opts, routeHasRelay());
  out.openTime = std::chrono::steady_clock::now() - t0;
  out.opened = true;
  // Told on each attempt that gets this far, with false for a success or another failure, so the
  // selector's note follows the latest attempt.
  sel.noteCarrierWait(!carrier.ok() && relay_select::isCarrierWaitRefusal(carrier.error()));
  if (!carrier.ok()) {
    const base::Error& err = carrier.error();
    // A failed dial to the transport socket would recur with the next relay, and an abandoned ask
    // is no longer wanted, so both end the walk.
    if (base::Is(err, quillane_transport::ErrDial) || base::Is(err, quillane_transport::ErrAbandoned)) {
      return walkAbort(err);
    }
    return err;
  }
  std::shared_ptr<base::Conn> stream = std::move(carrier->conn);
  if (!stream) return walkAbort(base::MakeError("relay " + base::Quote(relay) + " handed over no connection"));
  if (login_deadline.count() > 0) stream->SetDeadline(std::chrono::steady_clock::now() + login_deadline);

  const AuthState via_relay = state.dialledVia(relay, pick);
  auto t1 = std::chrono::steady_clock::now();
  // The route key is the gateway and via is empty, which marks a relay login; the relay and pick
  // travel in the state's origin instead.
  auto login = authenticateAt(*stream, gateway, "", via_relay);
  out.loginTime = std::chrono::steady_clock::now() - t1;
  out.loginTried = true;
  if (!login.ok()) {
    (void)stream->Close();
    // A login that ran out of time is the relay's slowness; any other
    // refusal is the daemon's answer and spares the relay.
    if (isDeadlineTimeout(login.error())) return login.error();
    return walkAbort(login.error());
  }
  // The session id belongs to the carrier and not to the login, so it is joined to the hello here,
  // for reconnecting code to find.
  out.hello = helloFrom(*login).carriedBy(std::move(carrier->session_id));
  return stream;
}

}  // namespace

// A relay-free route is tried once and the selector is not asked. Otherwise each attempt writes
// its timings into out, and what is returned describes the last relay tried, not the sum of the
// walk.
PhasedOpen dialStream(const std::string& transport_socket, const relay_select::CarrierAsk& ask,
                      std::chrono::nanoseconds login_deadline, const AuthState& state) {
  if (auto r = relayFreeRoute()) return openRelayFreeStreamPhased(*r, login_deadline, state);
  std::shared_ptr<relay_select::Selector> sel = relay_select::Current();
  if (!sel) {
    PhasedOpen none;
    none.error = kErrNoRoutes;
    return none;
  }
  const std::string gateway = sel->gateway();
  PhasedOpen out;
  auto stream = sel->dialPriority([&](const std::string& relay, const std::string& pick) {
    return dialRelayTimed(*sel, gateway, transport_socket, ask, login_deadline, state, relay, pick, out);
  });
  // The stream and hello are cleared but the timings stay, so the caller can still report how long
  // the last attempt took.
  if (!stream.ok()) {
    out.stream = nullptr;
    out.hello = DaemonHello{};
    out.error = stream.error();
    return out;
  }
  out.stream = std::move(*stream);
  return out;
}

PhasedOpen openPreferredStreamFresh(const std::string& transport_socket, const relay_select::CarrierAsk& ask,
                                    std::chrono::nanoseconds login_deadline, const AuthState& state) {
  return dialStream(transport_socket, ask, login_deadline, state);
}

}  // namespace vantel::route
