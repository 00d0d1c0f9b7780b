#include "cli/internal/route/stream.h"

#include <atomic>
#include <mutex>
#include <string>

#include "base/format.h"
#include "base/io.h"
#include "cli/internal/client_config/client_config.h"
#include "cli/internal/local_session/local_session.h"
#include "cli/internal/local_transport/local_transport.h"
#include "cli/internal/ssh_tunnel/ssh_tunnel.h"

namespace vantel::route {

const base::Error kErrNoRoutes = base::Error::New("no quillane routes — run `quillane bootstrap <blob> <pin>`");
const base::Error kErrRelayWalkAborted = base::Error::New("relay walk aborted");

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

DaemonHello helloFrom(const protocol::AuthResult& result) {
  return DaemonHello{.version = result.server_version,
                     .uploadRoot = result.upload_root,
                     .carrierSession = "",
                     .extensions = result.AdvertisedExtensions(),
                     .vudoFirst = result.vudo_first};
}

namespace {
std::mutex g_route_mu;
std::shared_ptr<Route> g_route;  // guarded by g_route_mu (a whole-value swap)
}  // namespace

void SelectRoute(std::shared_ptr<Route> route) {
  std::lock_guard lock(g_route_mu);
  g_route = std::move(route);
}

std::shared_ptr<Route> SelectedRoute() {
  std::lock_guard lock(g_route_mu);
  return g_route;
}

bool routeHasRelay() {
  auto r = SelectedRoute();
  return !r || r->HasRelay();
}

std::shared_ptr<Route> relayFreeRoute() {
  auto r = SelectedRoute();
  if (r && !r->HasRelay()) return r;
  return nullptr;
}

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

base::Error walkAbort(const base::Error& cause) { return base::Error::Make(WalkAbort{}, cause.Text(), {cause}); }

base::Error tenantRefusedAt(const base::Error& err, std::string_view route_key, std::string_view via) {
  if (!base::Is(err, client_auth::TenantRefusedError())) return err;
  return base::Error::Make(TenantRefusedAt{.gwFP = std::string(route_key), .via = std::string(via)}, err.Text(),
                           {err});
}

base::Error localClosedErr(const base::Error& err, std::string_view via, std::string_view user) {
  if (via != "local" || !base::Is(err, client_auth::ErrConnectionClosed)) return err;
  return base::Error::Make(LocalClosedBeforeChallenge{.user = std::string(user)}, err.Text(), {err});
}

StreamSteps DefaultStreamSteps() {
  StreamSteps s;
  s.noteInstanceID = local_session::noteInstanceID;
  s.syncBoxIdentity = [](std::string_view, const client_auth::BoxNames&, const protocol::AuthResult&) {};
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

StreamSteps& Steps() {
  static StreamSteps steps = DefaultStreamSteps();
  return steps;
}

base::Result<LoginOutcome> authenticateWithOrigin(base::Conn& stream, std::string_view route_key,
                                                  std::string_view via, const AuthState& state) {
  client_auth::Origin origin = state.origin;
  if (origin.SID.empty() && origin.Gateway.empty() && origin.GatewayFP.empty()) {
    client_auth::Origin d = client_auth::DefaultOrigin();
    origin.SID = d.SID;
    origin.Gateway = d.Gateway;
    origin.GatewayFP = d.GatewayFP;
  }
  auto [box_fp, box_name] = Steps().dialledBoxIdentity(route_key);
  origin.BoxFP = box_fp;
  origin.BoxName = box_name;
  VANTEL_ASSIGN_OR_RETURN(client_auth::NamedLogin login,
                          Steps().authenticateNamed(stream, state.user, state.signers, via, origin));
  return LoginOutcome{.result = std::move(login.result),
                      .names = std::move(login.names),
                      .instance_id = std::move(login.instance_id)};
}

base::Result<protocol::AuthResult> authenticateAt(base::Conn& stream, std::string_view route_key,
                                                  std::string_view via, const AuthState& state) {
  auto login = authenticateWithOrigin(stream, route_key, via, state);
  if (!login.ok()) {
    base::Error err = localClosedErr(login.error(), via, state.user);
    return tenantRefusedAt(err, route_key, via);
  }
  if (!login->instance_id.empty()) Steps().noteInstanceID(route_key, login->instance_id);
  Steps().syncBoxIdentity(route_key, login->names, login->result);
  return std::move(login->result);
}

namespace {
// The stream's own diagnosis (an ssh tunnel's: what ssh said, with its
// remedy) on a line of its own after the error.
base::Error withRouteDiagnosis(const base::Error& err, const base::Conn& stream) {
  const std::string diag = ssh_tunnel::Diagnose(stream);
  if (diag.empty()) return err;
  return base::Error::Make(Diagnosed{.diag = diag}, err.Text() + "\n" + diag, {err});
}
}  // namespace

base::Result<OpenedStream> openStreamWalkV(const Route& route, const AuthState& state) {
  auto opened = route.Open();
  if (!opened.ok()) {
    if (base::Is(opened.error(), local_transport::ErrNoDaemon)) return walkAbort(opened.error());
    return opened.error();
  }
  std::shared_ptr<base::Conn> stream = *opened;
  if (!stream) {
    return walkAbort(
        base::MakeError("route " + base::Quote(route.Name()) + " opened no connection and reported no error"));
  }
  stream->SetDeadline(std::chrono::steady_clock::now() + kPlainRoadDeadline);
  auto login = authenticateAt(*stream, route.Name(), viaFor(&route), state);
  if (!login.ok()) {
    base::Error err = withRouteDiagnosis(login.error(), *stream);
    (void)stream->Close();
    return walkAbort(err);
  }
  stream->SetDeadline(base::Deadline{});
  return OpenedStream{.stream = std::move(stream), .hello = helloFrom(*login)};
}

base::Result<OpenedStream> openPreferredStreamV(const std::string&, const AuthState& state) {
  if (auto r = relayFreeRoute()) return openStreamWalkV(*r, state);
  return kErrNoRoutes;
}

base::Result<std::shared_ptr<base::Conn>> openPreferredStream(const std::string& transport_socket,
                                                              const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(OpenedStream opened, openPreferredStreamV(transport_socket, state));
  return std::move(opened.stream);
}

PhasedOpen openRelayFreeStreamPhased(const Route& route, std::chrono::nanoseconds login_deadline,
                                     const AuthState& state) {
  PhasedOpen out;
  auto t0 = std::chrono::steady_clock::now();
  auto opened = route.Open();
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
