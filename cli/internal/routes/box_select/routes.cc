// Routes of a route key, and the local enrolment.
#include "cli/internal/routes/box_select/routes.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/format.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/routes/box_select/internal.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/route/discover_socket.h"
#include "cli/internal/routes/route/quillane_route.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"

namespace vantel::box_select {

using internal::Program;

using client_config::kLocalRoute;

namespace {

std::string OwnHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
  return std::string(buf);
}

}  // namespace

LocalSocketFn& LocalSocketStep() {
  static LocalSocketFn fn = [] { return local_transport::DefaultSocket(); };
  return fn;
}

LocalProbeFn& LocalProbeStep() {
  static LocalProbeFn fn = [](const std::string& socket) { return local_transport::Probe(socket); };
  return fn;
}

HostNameFn& HostNameStep() {
  static HostNameFn fn = OwnHostName;
  return fn;
}

std::string LocalRouteName(const Config& cfg) {
  std::string name = cfg.GatewayName(client_config::kLocalRoute);
  if (!name.empty()) return name;
  return HostNameStep()();
}

GuardCheckFn& GuardCheckStep() {
  static GuardCheckFn fn = [](const std::string& change) { return client_auth::OperatorGuard().Check(change); };
  return fn;
}

base::Error SaveConfig(Config& cfg) { return verb_kit::SaveConfig(cfg); }

base::Error PersistLastSelection(const std::string& key, const std::string& user) {
  Config cfg;
  if (base::Error err = client_config::Load(cfg); err && !base::Is(err, base::kNotExist)) return err;
  bool changed = false;
  if (cfg.LastGateway != key) {
    cfg.LastGateway = key;
    changed = true;
  }
  if (!user.empty() && user != cfg.GatewaySelectedUser(key)) {
    cfg.SetGatewayLastUser(key, user);
    changed = true;
  }
  if (!changed) return {};
  return SaveConfig(cfg);
}

void PersistSelectedUser(const std::string& key, const std::string& user) {
  if (key.empty() || user.empty()) return;
  Config cfg;
  (void)client_config::Load(cfg);
  if (user == cfg.GatewaySelectedUser(key)) return;
  cfg.SetGatewayLastUser(key, user);
  (void)SaveConfig(cfg);
}

std::string SSHSocketFor(const ssh_config::Stanza& s, const Config& cfg) {
  if (!s.Socket.empty()) return s.Socket;
  if (std::string found = cfg.DiscoveredSocket(s.Alias); !found.empty()) return found;
  // The default is a macOS box's path: a Linux box's daemon lives elsewhere,
  // so the host is asked before the default is assumed.
  auto asked = route::DiscoverSocket(route::defaultRunSSH, s.Alias, "");
  if (!asked.ok()) return route::DefaultRemoteSocket();
  if (!asked->usedDefault && cfg.Gateways.count(s.Alias) != 0) {
    // Kept for the next run, which then dials at once; a failed save costs
    // only the question again.
    Config copy = cfg;
    copy.SetDiscoveredSocket(s.Alias, asked->socket);
    (void)SaveConfig(copy);
  }
  return asked->socket;
}

base::Result<std::shared_ptr<route::Route>> SSHRouteFor(std::string_view alias, const Config& cfg) {
  auto stanzas = ssh_config::Load(ssh_config::DefaultPath());
  if (!stanzas.ok()) return base::Errorf("%s: %w", Program(), stanzas.error());
  for (const ssh_config::Stanza& s : *stanzas) {
    if (s.Wildcard || s.Alias != alias) continue;
    std::string socket = SSHSocketFor(s, cfg);
    return route::NewSSH(s.Alias, std::move(socket), cfg.GatewaySelectedUser(alias));
  }
  return route::choiceRefused(
      base::Sprintf("%s: no such ssh host %q — run: %s ssh add %s", Program(), alias, Program(), alias));
}

std::shared_ptr<route::Route> RelayRouteFor(std::string_view gateway, const Config& cfg) {
  // From the configuration alone: neither the socket flag nor the
  // environment decides which relay daemon a saved gateway is reached by.
  std::string socket = client_config::ResolveSocket("", "", cfg.Socket, cfg.Transport);
  return route::NewQuillane(std::move(socket), std::string(gateway), "", route::TransportFlag(),
                            std::string(build_version::Version()));
}

base::Result<std::shared_ptr<route::Route>> SelectRoute(const std::vector<std::string>& words, const Config& cfg) {
  const std::string word = words.empty() ? std::string() : words.front();
  if (word == kLocalRoute && !LocalEnrolled(cfg)) {
    // The enrolment saved its configuration; the caller loads it afresh.
    Enrolment e = EnrollLocal(SaveConfig, cfg);
    if (e.err) return e.err;
    return e.route;
  }
  if (word == "ssh") return SSHRouteFor(words.size() > 1 ? words[1] : std::string(), cfg);
  std::optional<std::string> key = ChooseConfiguredGateway(word, cfg);
  if (!key) return base::Errorf("%s: no such gateway %q", Program(), word);
  auto entry = cfg.Gateways.find(*key);
  if (entry == cfg.Gateways.end()) {
    if (cfg.RouteKind(*key).first == "ssh") return SSHRouteFor(*key, cfg);
  } else if (entry->second.Kind == kLocalRoute) {
    return route::NewLocal(LocalSocketStep()());
  } else if (entry->second.Kind == "ssh") {
    return SSHRouteFor(*key, cfg);
  }
  return RelayRouteFor(*key, cfg);
}

std::shared_ptr<route::Route> DiagnosticRoute(std::string_view gateway, const Config& cfg) {
  if (gateway.empty()) {
    auto r = SelectRoute({}, cfg);
    if (r.ok()) return *r;
  }
  return RelayRouteFor(gateway, cfg);
}

base::Error ClassifyLocalEnrollError(const base::Error& err) {
  if (!err) return err;
  if (base::Is(err, local_transport::ErrPermissionDenied)) {
    return base::Errorf(
        "%s: permission denied on the local link — the listener's socket mode is wrong; fix it before retrying",
        Program());
  }
  const std::string daemon(build_channel::Names().Daemon);
  return base::Errorf("%s: %s is not serving a local link on this machine — see `%s status`", Program(), daemon,
                      daemon);
}

Enrolment EnrollLocal(const SaveFn& save, const Config& cfg) {
  const std::string socket = LocalSocketStep()();
  if (base::Error err = LocalProbeStep()(socket)) return {nullptr, cfg, ClassifyLocalEnrollError(err)};
  const std::string host = HostNameStep()();
  // A copy of its own: the caller's record is never changed.
  Enrolment e{nullptr, cfg, {}};
  Config& c = e.cfg;
  c.Gateways[std::string(kLocalRoute)].Kind = std::string(kLocalRoute);
  if (c.GatewayName(kLocalRoute).empty() && !host.empty()) {
    c.SetGatewayName(kLocalRoute, host);
    if (client_config::BoxPref* box = c.BoxFor(kLocalRoute)) box->NameFrom = std::string(client_config::kNameFromHost);
  }
  const char* user = std::getenv("USER");
  if (c.GatewayUsers(kLocalRoute).empty() && user != nullptr && *user != '\0') {
    // A refusal (a loop-bound run, no operator at a terminal) enrols without a user.
    if (!GuardCheckStep()("add user " + std::string(user) + " to the local route")) {
      (void)c.AddGatewayUser(kLocalRoute, user);  // a name the user rule refuses is left out
    }
  }
  if (base::Error err = save(c)) {
    e.err = base::Errorf("%s: %w", Program(), err);
    return e;
  }
  e.route = route::NewLocal(socket);
  return e;
}

bool LocalLinkDetected() { return !LocalProbeStep()(LocalSocketStep()()); }

bool LocalRoutePresent(const Config& cfg) { return LocalEnrolled(cfg) || LocalLinkDetected(); }

std::vector<ssh_config::Stanza> CurrentSSHHosts() {
  auto stanzas = ssh_config::Load(ssh_config::DefaultPath());
  return stanzas.ok() ? std::move(*stanzas) : std::vector<ssh_config::Stanza>{};
}

}  // namespace vantel::box_select
