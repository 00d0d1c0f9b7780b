// The login probes of the pairing screen and gate: one ordinary login over
// the run's route, made only to learn the gateway's verdict.
#include <atomic>

#include "base/timer.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/pairing/pair_session.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/quillane_route.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::pairing {

base::Error ProbeHandshake(const std::shared_ptr<base::Conn>& conn, base::Duration timeout,
                           const std::function<base::Error()>& login, base::Clock& clock) {
  // The deadline bounds each read; the timer bounds the whole exchange even
  // when the peer trickles bytes.
  base::FuncTimer timer = base::AfterFunc(timeout, [conn] { (void)conn->Close(); }, clock);
  base::Error err = login();
  timer.Stop();
  if (err) (void)conn->Close();
  return err;
}

namespace {

// The login step on an open stream, its errors wrapped as an ordinary
// login's are (a local close before the challenge names the user; a refused
// user carries the gateway and the route kind).
base::Error LoginOn(base::Conn& conn, std::string_view route_key, std::string_view via, std::string_view user,
                    const std::vector<std::shared_ptr<client_auth::Signer>>& signers,
                    const std::shared_ptr<client_auth::Signer>& one) {
  base::Error err;
  if (one) {
    auto r = client_auth::AuthenticateOneKeyVia(conn, user, one, via);
    if (!r.ok()) err = r.error();
  } else {
    auto r = client_auth::AuthenticateVia(conn, user, signers, via);
    if (!r.ok()) err = r.error();
  }
  if (!err) return err;
  err = route::localClosedErr(err, via, user);
  return route::tenantRefusedAt(err, route_key, via);
}

base::Error ProbeOver(const std::shared_ptr<base::Conn>& conn, std::string_view route_key, std::string_view via,
                      std::string_view user, const std::vector<std::shared_ptr<client_auth::Signer>>& signers,
                      const std::shared_ptr<client_auth::Signer>& one) {
  conn->SetDeadline(std::chrono::steady_clock::now() + kProbeTimeout);
  return ProbeHandshake(conn, kProbeTimeout, [&] { return LoginOn(*conn, route_key, via, user, signers, one); });
}

class Wire : public Prober {
 public:
  Wire(std::string socket, client_auth::AuthState auth) : socket_(std::move(socket)), auth_(std::move(auth)) {}
  base::Error ProbeAll() override { return ProbeAuthOnce(socket_, auth_.user, auth_.signers, nullptr); }
  base::Error ProbeOne(std::shared_ptr<client_auth::Signer> signer) override {
    return ProbeAuthOnce(socket_, auth_.user, {}, std::move(signer));
  }

 private:
  std::string socket_;
  client_auth::AuthState auth_;
};

}  // namespace

base::Error ProbeAuthOnce(const std::string& socket, std::string_view user,
                          const std::vector<std::shared_ptr<client_auth::Signer>>& signers,
                          std::shared_ptr<client_auth::Signer> one) {
  if (std::shared_ptr<route::Route> r = route::relayFreeRoute()) {
    auto opened = r->Open();
    if (!opened.ok()) return opened.error();
    std::shared_ptr<base::Conn> conn = *opened;
    base::Error err = ProbeOver(conn, r->Name(), route::viaFor(r.get()), user, signers, one);
    if (!err) (void)conn->Close();
    return err;
  }
  std::shared_ptr<relay_select::Selector> sel = relay_select::Current();
  if (!sel) return route::kErrNoRoutes;
  const std::string gateway = sel->gateway();
  auto stream = sel->dialPriority(
      [&](const std::string& relay, const std::string& pick) -> base::Result<std::shared_ptr<base::Conn>> {
        std::shared_ptr<route::Route> r = route::NewQuillaneFace(socket, gateway, relay, pick, route::TransportFlag(),
                                                                 std::string(build_version::Version()));
        auto opened = r->Open();
        if (!opened.ok()) {
          // No relay daemon to ask, or none on the local link: that says
          // nothing about the relay either.
          const base::Error& err = opened.error();
          if (base::Is(err, quillane_transport::ErrDial) || base::Is(err, local_transport::ErrNoDaemon)) {
            return relay_select::walkAbort(err);
          }
          return err;
        }
        std::shared_ptr<base::Conn> conn = *opened;
        // A refused login says nothing about the relay: it keeps its standing.
        if (base::Error err = ProbeOver(conn, gateway, route::viaFor(r.get()), user, signers, one)) {
          return relay_select::walkAbort(err);
        }
        return conn;
      });
  if (!stream.ok()) return stream.error();
  (void)(*stream)->Close();
  return base::Error();
}

std::shared_ptr<Prober> WireProber(std::string socket, client_auth::AuthState auth) {
  return std::make_shared<Wire>(std::move(socket), std::move(auth));
}

}  // namespace vantel::pairing
