/*
 * Adds an ssh route to its two homes, the ssh configuration file and the client configuration in
 * memory, and words what a host removal refused or changed. SSHAddSpelling first makes the checks
 * that need no writing, then asks, then writes the stanza, then the gateway entry, and saves last.
 * The remaining functions just build text and change nothing.
 */
#include "cli/internal/config/ssh_routes/ssh_routes.h"

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::ssh_routes {
namespace {

std::string_view SSHProg() { return build_channel::Names().Client; }

}  // namespace

base::Error SSHAddSpelling(client_config::Config& config, const std::string& path, std::string_view spelling,
                           std::string_view socket, const SaveFn& save, const ConfirmFn& confirm) {
  VANTEL_ASSIGN_OR_RETURN(ssh_config::Spelling s, ssh_config::ParseSpelling(spelling));
  if (s.host == client_config::kLocalRoute) {
    return base::Errorf("%q is reserved for the local route \xE2\x80\x94 run `%s local` instead of `%s ssh add`",
                        s.host, SSHProg(), SSHProg());
  }
  // The alias becomes a route key, which names files and folders.
  VANTEL_TRY(client_config::ValidateSSHHost(s.host));
  // An entry already of kind ssh passes, so a route whose stanza is gone can be added again. An
  // empty kind is worded as a quillane gateway.
  if (auto [kind, known] = config.RouteKind(s.host); known && kind != "ssh") {
    return base::Errorf("%q already names a %s entry \xE2\x80\x94 refusing to overwrite it as an ssh route", s.host,
                        kind.empty() ? std::string("quillane gateway") : kind);
  }
  if (!s.user.empty()) VANTEL_TRY(confirm(base::Sprintf("add ssh host %s with user %s", s.host, s.user)));

  // HostName is written just when a port was typed: "h:2222" gives alias h, HostName h and port
  // 2222, while "h" gives the alias alone.
  ssh_config::Stanza stanza{.Alias = s.host,
                            .HostName = s.port.empty() ? std::string() : s.host,
                            .Port = s.port,
                            .Socket = std::string(socket)};
  // The configuration is still untouched here, so a failure needs no undoing. %w keeps
  // ErrAlreadyHost in the new error, and callers can still test for it with Is.
  if (base::Error err = ssh_config::Add(path, stanza)) {
    if (base::Is(err, ssh_config::ErrAlreadyHost)) {
      return base::Errorf(
          "%q is %w \xE2\x80\x94 change its remote socket with `s` in the chooser (%s gw), or `%s ssh rm %s` first "
          "to re-add it",
          s.host, ssh_config::ErrAlreadyHost, SSHProg(), SSHProg(), s.host);
    }
    return err;
  }
  // try_emplace keeps an existing entry with its contents; created tells the undo below whether
  // the entry came from this call and may be erased.
  auto [entry, created] = config.Gateways.try_emplace(s.host);
  entry->second.Kind = "ssh";
  if (!s.user.empty()) {
    if (base::Error err = config.AddGatewayUser(s.host, s.user)) {
      (void)ssh_config::Remove(path, s.host);
      if (created) config.Gateways.erase(s.host);
      return err;
    }
  }
  return save(config);
}

// As looks for a LastHostError in err, which lists the boxes that would lose their last host;
// another error becomes a single line.
std::vector<std::string> HostRemovalRefusalLines(const base::Error& err) {
  const client_config::LastHostError* last = base::As<client_config::LastHostError>(err);
  if (last == nullptr) return {err.Text()};
  std::vector<std::string> lines;
  const std::string prog(build_channel::Names().Client);
  for (const client_config::BoxPref* b : last->Boxes) {
    lines.push_back(base::Sprintf(
        "ssh rm %s: box %s (%s) uses ssh transport and %s is its only host \xE2\x80\x94 switch its transport (%s gw "
        "\xE2\x86\x92 t) or add another host first (%s ssh add \xE2\x80\xA6)",
        last->Host, b->DisplayName(), b->ID, last->Host, prog, prog));
  }
  return lines;
}

std::string RepinNote(const client_config::BoxPref& box, std::string_view from, std::string_view to) {
  // An empty to means no host took over the pin, so the note says it was cleared.
  if (!to.empty()) return base::Sprintf("box %s: pinned host %s \xE2\x86\x92 %s", box.DisplayName(), from, to);
  return base::Sprintf("box %s: pinned host %s removed, pin cleared", box.DisplayName(), from);
}

std::string RoutelessNote(const client_config::BoxPref& box) {
  return base::Sprintf("box %s has no route left \xE2\x80\x94 add a host or switch its transport", box.DisplayName());
}

}  // namespace vantel::ssh_routes
