// Opening authenticated streams to a box's daemon: choose the route, open
// the byte stream, log in on it, record what the daemon reported about
// itself, and hand back the stream with a DaemonHello. The caller then writes
// the stream's init line.
//
// Any thread may open streams at any time; the selected route is read once
// per call.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/routes/relay_select/carrier.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/route.h"
#include "core/protocol/auth.h"

namespace vantel::route {

// Who logs in. Passed by value.
struct AuthState {
  std::string user;
  std::vector<std::shared_ptr<client_auth::Signer>> signers;
  client_auth::Origin origin;

  AuthState dialledVia(std::string_view relay, std::string_view pick) const;
};

// What a successful login reported.
struct DaemonHello {
  std::string version;
  std::string uploadRoot;
  std::string carrierSession;  // relay session id (timed road over a relay only)
  std::vector<protocol::ExtensionInfo> extensions;
  bool vudoFirst = false;

  DaemonHello carriedBy(std::string relay_session) const;
};
DaemonHello helloFrom(const protocol::AuthResult& result);

// The process-wide selected route (none at start). Replaced as a whole.
void SelectRoute(std::shared_ptr<Route> route);
// Replaces the selected route only while it is that very route (by
// identity: an equal-looking replacement counts as a change); false then.
bool SwapSelectedRoute(std::shared_ptr<Route> expect, std::shared_ptr<Route> route);
std::shared_ptr<Route> SelectedRoute();
bool routeHasRelay();
std::shared_ptr<Route> relayFreeRoute();
// "local", "ssh" or "" (relay and anything else).
std::string viaFor(const Route* route);
std::string clientVia();
// Closes the live streams of the selected route when it keeps any (an ssh
// route's tunnels); nothing otherwise.
void closeSelectedRoute();
// Whether err is a passed deadline (a stream's or a context's) or a
// connection that timed out.
bool isDeadlineTimeout(const base::Error& err);

// The command line's -transport value ("auto", "ws", "quic"; empty leaves the
// choice to the relay daemon), set once at start; every relay stream asks for it.
void SetTransportFlag(std::string mode);
std::string TransportFlag();

// How long the plain road allows for the open and the login together: a
// daemon that accepts and never answers must not hang a verb.
inline constexpr std::chrono::seconds kPlainRoadDeadline{10};
// The bound in force: kPlainRoadDeadline unless a ScopedPlainRoadDeadline
// holds another (a test whose stand-in holds its answer back on purpose, on a
// machine slow enough that the held answer and the login together pass 10 s).
std::chrono::milliseconds PlainRoadDeadline();
class ScopedPlainRoadDeadline {
 public:
  explicit ScopedPlainRoadDeadline(std::chrono::milliseconds bound);
  ~ScopedPlainRoadDeadline();
  ScopedPlainRoadDeadline(const ScopedPlainRoadDeadline&) = delete;
  ScopedPlainRoadDeadline& operator=(const ScopedPlainRoadDeadline&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

// "no quillane routes — run `quillane bootstrap <blob> <pin>`"
extern const base::Error& kErrNoRoutes;

// Error payloads. Each keeps the text of the error it wraps and unwraps to it
// (the walk abort that spares a relay's standing is relay_select's).
struct Diagnosed {
  std::string diag;
};
struct LocalClosedBeforeChallenge {
  std::string user;
};
// A choice of box or route (a --box word, an --ssh alias) that names none:
// refused before anything was dialled, so it is the whole diagnosis.
struct ChoiceRefused {};
base::Error choiceRefused(std::string text);
struct TenantRefusedAt {
  std::string gwFP;  // the route key
  std::string via;
};
base::Error tenantRefusedAt(const base::Error& err, std::string_view route_key, std::string_view via);
base::Error localClosedErr(const base::Error& err, std::string_view via, std::string_view user);

// Replaceable steps of the login's aftermath and of the box lookup.
struct StreamSteps {
  // Records the daemon instance id for a route key.
  std::function<void(std::string_view route_key, std::string_view instance_id)> noteInstanceID;
  // Merges the box identity a login reported into the configuration.
  std::function<void(std::string_view route_key, const client_auth::BoxNames& names,
                     const protocol::AuthResult& result)>
      syncBoxIdentity;
  // The box fingerprint and name a route key belongs to ("" when unknown).
  std::function<std::pair<std::string, std::string>(std::string_view route_key)> dialledBoxIdentity;
  // Runs the login itself.
  std::function<base::Result<client_auth::NamedLogin>(base::Conn&, std::string_view user,
                                                      const std::vector<std::shared_ptr<client_auth::Signer>>&,
                                                      std::string_view via, const client_auth::Origin&)>
      authenticateNamed;
};
StreamSteps& Steps();
class ScopedStreamSteps {
 public:
  explicit ScopedStreamSteps(StreamSteps steps) : saved_(Steps()) { Steps() = std::move(steps); }
  ~ScopedStreamSteps() { Steps() = std::move(saved_); }
  ScopedStreamSteps(const ScopedStreamSteps&) = delete;
  ScopedStreamSteps& operator=(const ScopedStreamSteps&) = delete;

 private:
  StreamSteps saved_;
};
// The steps the program runs (the store's noteInstanceID, no identity sync
// yet (it comes with the box selection), the configuration's box lookup, the real login).
StreamSteps DefaultStreamSteps();

struct LoginOutcome {
  protocol::AuthResult result;
  client_auth::BoxNames names;
  std::string instance_id;
};

// The login on a fresh stream, with the origin completed from the defaults
// and from the box the route key belongs to.
base::Result<LoginOutcome> authenticateWithOrigin(base::Conn& stream, std::string_view route_key,
                                                  std::string_view via, const AuthState& state);
// authenticateWithOrigin, wrapping refusals for the remedy classifier, then
// recording the instance id and the box identity.
base::Result<protocol::AuthResult> authenticateAt(base::Conn& stream, std::string_view route_key,
                                                  std::string_view via, const AuthState& state);

// A failed login with the stream's own diagnosis added (an ssh tunnel's
// standard error) when the stream offers one; none does yet.
base::Error withRouteDiagnosis(const base::Error& err, const base::Conn& stream);

struct OpenedStream {
  std::shared_ptr<base::Conn> stream;
  DaemonHello hello;
};

// The plain road: the selected relay-free route; else, through the current
// relay selector, the relay it picks (its open and its login each bounded by
// PlainRoadDeadline()); else the "no quillane routes" error.
base::Result<OpenedStream> openPreferredStreamV(const std::string& transport_socket, const AuthState& state);
// The plain road through one relay selector: the relay it picks, or the
// relay named (booked alike), on the selector's gateway.
base::Result<OpenedStream> openRelayStreamV(relay_select::Selector& sel, const std::string& transport_socket,
                                            const AuthState& state, const std::string& relay = "");
base::Result<std::shared_ptr<base::Conn>> openPreferredStream(const std::string& transport_socket,
                                                              const AuthState& state);
// One route, one attempt: open, log in within PlainRoadDeadline(). On
// success the stream has no deadline left.
base::Result<OpenedStream> openStreamWalkV(const Route& route, const AuthState& state);

// The timed road over a relay-free route: the login deadline (0 or less:
// none) stays set on the returned stream; the caller clears it after writing
// its init line.
struct PhasedOpen {
  std::shared_ptr<base::Conn> stream;
  std::chrono::nanoseconds openTime{0};
  std::chrono::nanoseconds loginTime{0};
  bool opened = false;
  bool loginTried = false;
  DaemonHello hello;
  base::Error error;
};
PhasedOpen openRelayFreeStreamPhased(const Route& route, std::chrono::nanoseconds login_deadline,
                                     const AuthState& state);

// The timed road, for terminal and harness streams: the selected relay-free
// route with the login deadline; else, through the current relay selector,
// a carrier asked of the relay daemon as `ask` says (the exchange bounded by
// the wait plus the login deadline), the login within the deadline, and the
// relay session id in hello.carrierSession; else "no quillane routes" with
// nothing opened. The login deadline stays set on the returned stream.
PhasedOpen dialStream(const std::string& transport_socket, const relay_select::CarrierAsk& ask,
                      std::chrono::nanoseconds login_deadline, const AuthState& state);
PhasedOpen openPreferredStreamFresh(const std::string& transport_socket, const relay_select::CarrierAsk& ask,
                                    std::chrono::nanoseconds login_deadline, const AuthState& state);

}  // namespace vantel::route
