// The daemon socket on the host of an ssh pick: the stanza's, else the one
// recorded for the alias, else the host's answer (remembered), else the
// default. The question runs after the loop, still on the picker's screen in
// raw mode, where Ctrl+C is a plain byte: it is bounded, and a host that does
// not answer in time gets the default socket as after any failed question,
// with the hint line saying that the answer was cut off.
#include <string>

#include "base/conn.h"
#include "base/duration.h"
#include "base/format.h"
#include "base/fd.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/discover_socket.h"

namespace vantel::app::box_picker {

DiscoveryLimitFn& DiscoveryLimit() {
  static DiscoveryLimitFn fn = [] { return kDiscoveryLimit; };
  return fn;
}

std::string SocketCutOffNotice(std::string_view alias, base::Duration limit, std::string_view socket) {
  return base::Sprintf("asking %s for its %s socket was cut off after %s — using the default %s", alias,
                       build_channel::Names().Daemon, base::FormatDuration(limit), socket);
}

route::SSHRun BoundedRunSSH(const std::string& alias, const std::vector<std::string>& args) {
  const base::Deadline deadline = std::chrono::steady_clock::now() + DiscoveryLimit()();
  return route::defaultRunSSHUntil(alias, args, deadline);
}

const ssh_config::Stanza* GatewayUI::StanzaFor(const std::string& alias) const {
  for (const ssh_config::Stanza& s : route.SSH) {
    if (!s.Wildcard && s.Alias == alias) return &s;
  }
  return nullptr;
}

std::pair<std::string, bool> GatewayUI::BoxSSHSocket(const std::string& alias) const {
  if (const ssh_config::Stanza* s = StanzaFor(alias); s != nullptr && !s->Socket.empty()) return {s->Socket, false};
  if (cfg) {
    if (std::string recorded = cfg->EffectiveRemoteSocket(alias); !recorded.empty()) return {recorded, false};
  }
  return {route::DefaultRemoteSocket(), true};
}

GatewayUI::Discovered GatewayUI::DiscoverBoxSocket(const std::string& alias) {
  if (!runSSH || !cfg) return {};
  const ssh_config::Stanza* s = StanzaFor(alias);
  const std::string configured = s != nullptr ? s->Socket : std::string();
  base::Result<route::DiscoveredSocket> asked = route::DiscoverSocket(runSSH, alias, configured);
  if (!asked.ok()) return {.socket = "", .fallback = false, .err = asked.error()};
  if (configured.empty() && !asked->usedDefault) {
    if (cfg->Gateways.count(alias) != 0) cfg->SetDiscoveredSocket(alias, asked->socket);
    if (save) (void)save(*cfg);
  }
  return {.socket = asked->socket, .fallback = asked->usedDefault, .err = {}};
}

std::string GatewayUI::ResolveSSHSocket(const std::string& alias) {
  auto [known, is_default] = BoxSSHSocket(alias);
  if (!is_default) return known;
  message = "asking " + alias + " for its " + std::string(build_channel::Names().Daemon) + " socket…";
  Render();
  Discovered found = DiscoverBoxSocket(alias);
  if (found.err) {
    const std::string socket = route::DefaultRemoteSocket();
    if (base::Is(found.err, base::kTimeout)) {
      message = SocketCutOffNotice(alias, DiscoveryLimit()(), socket);
      Render();
    }
    return socket;
  }
  if (found.socket.empty()) return route::DefaultRemoteSocket();
  if (found.fallback && cfg) {
    cfg->ForgetDiscoveredSocket(alias);
    if (save) (void)save(*cfg);
  }
  return found.socket;
}

}  // namespace vantel::app::box_picker
