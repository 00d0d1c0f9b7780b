// Opening the picker and applying its pick: the picker record over a copy of
// the configuration, the first focus, the loop, then the switch of the
// process's route and relay selector and the saved last choice. Also the
// entry screen of a bare launch and the session picker's box key.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/env_period.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/routes/route/discover_socket.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/sessions/session_flow/session_flow.h"

namespace vantel::app::box_picker {

namespace {

std::string EnvUser() {
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

client_auth::AuthState WithUser(const client_auth::AuthState& auth, std::string user) {
  return client_auth::AuthState{.user = std::move(user), .signers = auth.signers, .origin = {}};
}

}  // namespace

base::Duration AdvertTimeout() { return base::PeriodFromEnv(kAdvertTimeoutEnv, kAdvertTimeout); }

void WatchConfig(GatewayUI& ui) {
  ui.sync = std::make_unique<config_sync::ConfigSync>(client_config::DefaultPath(), EnvUser());
  ui.save = [&ui](Config& c) { return ui.sync->Save(c); };
  ui.sync->paint = [&ui] { ui.Render(); };
}

quillane_matrix::MatrixPtr KnownMatrix() {
  if (std::shared_ptr<relay_select::Selector> s = relay_select::Current()) {
    if (quillane_matrix::MatrixPtr m = s->matrix()) return m;
  }
  return quillane_matrix::LastMatrix();
}

Countdown EntryCountdown(std::string_view last_gateway, std::string_view user,
                         const std::vector<std::string>& gateways, base::Time now, base::Duration length) {
  if (last_gateway.empty() || user.empty()) return Countdown::Disabled();
  if (std::find(gateways.begin(), gateways.end(), last_gateway) == gateways.end()) return Countdown::Disabled();
  return Countdown::New(now, length);
}

std::string PickUser(std::string_view first, std::string_view second, std::string_view key, const Config& cfg) {
  if (!first.empty()) return std::string(first);
  if (!second.empty()) return std::string(second);
  return cfg.GatewaySelectedUser(key);
}

std::map<std::string, int, std::less<>> SessionCountsByRoute(const std::string& user) {
  std::map<std::string, int, std::less<>> counts;
  auto listed = local_session::ListAllForUser(user);
  if (!listed.ok()) return counts;
  for (const auto& [bucket, records] : *listed) {
    for (const local_session::Meta& m : records) {
      ++counts[bucket];
      if (!m.Gateway.empty() && m.Gateway != bucket) ++counts[m.Gateway];
    }
  }
  return counts;
}

int TreeSessionCounts(const std::string& route_key, const std::string& user) {
  auto counts = SessionCountsByRoute(user);
  auto it = counts.find(route_key);
  return it == counts.end() ? 0 : it->second;
}

int SelectableRouteCount(const RouteTreeInput& in) {
  int n = in.LocalPresent ? 1 : 0;
  if (in.Matrix) n += static_cast<int>(in.Matrix->Gateways().size());
  for (const ssh_config::Stanza& s : in.SSH) n += s.Wildcard ? 0 : 1;
  return n;
}

client_auth::AuthState SwapGateway(const std::string& socket, const std::string& key, const std::string& user,
                                   const std::string& user_flag, const Config& cfg,
                                   const client_auth::AuthState& auth) {
  relay_select::Install(relay_select::InitRelaySelectorFor(socket, key));
  route::SelectRoute(nullptr);
  std::string login = PickUser(user_flag, user, key, cfg);
  (void)PersistLastSelection(key, user);  // a pick that could not be remembered still holds for this run
  return WithUser(auth, std::move(login));
}

client_auth::AuthState SwapRoute(const std::string& socket, RouteKind kind, const std::string& key,
                                 const std::string& ssh_socket, const std::string& user, const std::string& user_flag,
                                 const Config& cfg, const client_auth::AuthState& auth) {
  if (kind == kUnset || kind == kRelay) return SwapGateway(socket, key, user, user_flag, cfg, auth);
  std::string login = PickUser(user_flag, user, key, cfg);
  relay_select::Install(nullptr);
  if (kind == kLocal) {
    route::SelectRoute(route::NewLocal(box_select::LocalSocketStep()()));
  } else {
    route::SelectRoute(route::NewSSH(key, ssh_socket.empty() ? route::DefaultRemoteSocket() : ssh_socket, login));
  }
  PersistSelectedUser(key, user);
  return WithUser(auth, std::move(login));
}

ChooseResult ChooseGateway(ChooseArgs a) {
  GatewayUI ui;
  ui.out = std::move(a.out);
  ui.keys = a.keys;
  ui.clock = a.clock;
  ui.size = std::move(a.size);
  // The alternate screen of the entry screen is left only after the switch,
  // so that nothing drawn meanwhile lands in the shell's scrollback.
  struct Screen {
    const GatewayUI& ui;
    bool entry;
    ~Screen() {
      if (entry) ui.Write("\x1b[?25h\x1b[?1049l");
    }
  } screen{ui, a.entryScreen};
  if (a.entryScreen) ui.Write("\x1b[?1049h");
  ui.Write("\x1b[?25l");

  ui.cfg = std::make_shared<Config>(std::move(a.cfg));
  ui.route = std::move(a.route);
  ui.route.LocalName = LocalRouteName(*ui.cfg);
  ui.counts = SessionCountsByRoute;
  ui.socket = a.socket;
  ui.bin = ui.cfg->ResolvedQuillaneBinFor(a.socket);
  ui.matrix = ui.route.Matrix;
  ui.countdown = a.countdown;
  ui.relayDir = a.relayDir;
  ui.ReloadRelayPins();
  ui.escBack = !a.entryScreen;
  ui.runSSH = BoundedRunSSH;
  ui.message = a.message;
  ui.userFlag = a.userFlag;
  ui.ensureQuillane = [&ui, socket = a.socket] { return EnsureQuillaneForPick(socket, *ui.cfg); };
  ui.mergeQuillane = QuillaneMerger(std::move(a.lateCountdown));
  ui.adverts = std::make_shared<advert_cache::AdvertCache>(advert_cache::ProgramSource(), AdvertTimeout());
  ui.installed = AccountInstalled;
  WatchConfig(ui);

  std::string user = !a.auth.user.empty() ? a.auth.user : ui.cfg->GatewaySelectedUser(a.gateway);
  std::string gateway = a.gateway;
  if (ui.Cd().Armed()) {
    gateway = ui.cfg->LastGateway;
    user = ui.cfg->GatewaySelectedUser(gateway);
  }
  std::tie(ui.lastBoxID, ui.lastBoxUser) = BoxFocusFor(gateway, user, *ui.cfg);
  ui.RebuildBoxes();
  ui.Loop();

  ChooseResult res{.gateway = a.gateway, .auth = a.auth, .kept = true};
  if (!ui.chosen) return res;
  const Pick p = ui.PickFocused();
  if (!p.ok) return res;
  const std::string ssh_socket = p.kind == kSSH ? ui.ResolveSSHSocket(p.key) : std::string();
  res.auth = SwapRoute(a.socket, p.kind, p.key, ssh_socket, p.user, a.userFlag, *ui.cfg, a.auth);
  res.gateway = p.key;
  res.kept = false;
  return res;
}

void InstallEntryScreen() {
  session_flow::OpenEntryScreen() = [](const std::string& socket, const std::string& gateway,
                                       const std::string& sid, session_flow::RunRecord& record) {
    ChooseArgs a;
    a.socket = socket;
    a.userFlag = record.user_flag;
    a.gateway = gateway;
    a.entryScreen = true;
    a.auth = record.auth;
    a.cfg = record.cfg ? *record.cfg : Config{};
    a.route.Matrix = KnownMatrix();
    a.route.SSH = box_select::CurrentSSHHosts();
    a.route.LocalPresent = box_select::LocalRoutePresent(a.cfg);
    // The countdown needs a terminal to be stopped from, and a run that named
    // no session; a matrix that is still loading may arm it when it arrives.
    const bool may_count = ::isatty(STDIN_FILENO) == 1 && sid.empty();
    if (may_count) {
      const std::string user_flag = record.user_flag;
      const std::string last = a.cfg.LastGateway;
      const std::string user = !user_flag.empty() ? user_flag : a.cfg.GatewaySelectedUser(last);
      const base::Duration length = base::PeriodFromEnv(kEntryCountdownEnv, kEntryCountdown);
      a.lateCountdown = [last, user, length](const quillane_matrix::Matrix& m) -> std::optional<Countdown> {
        return EntryCountdown(last, user, m.Gateways(), base::DefaultClock().Now(), length);
      };
      if (a.route.Matrix) a.countdown = a.lateCountdown(*a.route.Matrix);
    }
    ChooseResult res = ChooseGateway(std::move(a));
    if (res.kept) return session_flow::BoxChoice{.gateway = gateway, .quit = true};
    record.auth = std::move(res.auth);
    auto fresh = std::make_shared<Config>();
    if (!client_config::Load(*fresh)) record.cfg = std::move(fresh);
    return session_flow::BoxChoice{.gateway = res.gateway, .quit = false};
  };
}

ChooseResult ChooseFromSessionPicker(FromPickerArgs f) {
  ChooseArgs a;
  a.socket = f.socket;
  a.userFlag = f.userFlag;
  a.gateway = f.gateway;
  a.entryScreen = false;
  a.auth = f.auth;
  (void)client_config::Load(a.cfg);
  a.route.Matrix = KnownMatrix();
  a.route.SSH = box_select::CurrentSSHHosts();
  a.route.LocalPresent = box_select::LocalRoutePresent(a.cfg);
  a.keys = f.keys;
  a.out = std::move(f.out);
  a.clock = f.clock;
  a.size = std::move(f.size);
  return ChooseGateway(std::move(a));
}

}  // namespace vantel::app::box_picker
