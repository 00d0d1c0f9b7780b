// `ssh rm`: the host out of every box and gateway entry, then its stanza out
// of the ssh configuration file, then the notes on the boxes it changed.
#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "cli/client_auth/guard.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/verbs/ssh/ssh_cmd.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::verbs::ssh {
namespace {

void SSHRmLine(std::string_view prefix, std::string_view text) {
  std::string line(prefix);
  line += text;
  line += '\n';
  (void)verb_kit::Stderr().Write(line);
}

std::string ProgPrefix() { return std::string(build_channel::Names().Client) + ": "; }

}  // namespace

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
  if (!to.empty()) return base::Sprintf("box %s: pinned host %s \xE2\x86\x92 %s", box.DisplayName(), from, to);
  return base::Sprintf("box %s: pinned host %s removed, pin cleared", box.DisplayName(), from);
}

std::string RoutelessNote(const client_config::BoxPref& box) {
  return base::Sprintf("box %s has no route left \xE2\x80\x94 add a host or switch its transport", box.DisplayName());
}

bool RemoveStanzaFor(const std::string& host, bool found) {
  base::Error err = ssh_config::Remove(ssh_config::DefaultPath(), host);
  if (!err) return true;
  if (base::Is(err, ssh_config::ErrNoSuchHost)) {
    if (found) {
      SSHRmLine("! ", base::Sprintf("no ssh_config stanza for %s \xE2\x80\x94 removed it from its boxes", host));
      return true;
    }
    SSHRmLine(ProgPrefix(), base::Sprintf("no such ssh host %q", host));
    return false;
  }
  SSHRmLine(ProgPrefix(), err.Text());
  return false;
}

// Whether anything names the host: a stanza of the program's ssh
// configuration, a box that lists it, or a gateway entry of kind ssh. An
// unreadable ssh configuration counts as naming it, so that the removal
// itself reports why it cannot read the file.
bool HostNamed(const std::string& host, const client_config::Config& config) {
  base::Result<std::vector<ssh_config::Stanza>> stanzas = ssh_config::Load(ssh_config::DefaultPath());
  if (!stanzas.ok()) return true;
  for (const ssh_config::Stanza& st : *stanzas) {
    if (st.Alias == host) return true;
  }
  for (const client_config::BoxPref* b : config.Boxes()) {
    if (std::find(b->SSHHosts.begin(), b->SSHHosts.end(), host) != b->SSHHosts.end()) return true;
  }
  auto entry = config.Gateways.find(host);
  return entry != config.Gateways.end() && entry->second.Kind == "ssh";
}

int SSHRm(const std::string& host, client_config::Config& config) {
  // A host nothing names is not there to remove: said before the guard asks
  // anyone to approve a change that cannot happen.
  if (!HostNamed(host, config)) {
    SSHRmLine(ProgPrefix(), base::Sprintf("no such ssh host %q", host));
    return 1;
  }
  if (base::Error err = client_auth::OperatorGuard().Approve("remove ssh host " + host)) {
    SSHRmLine(ProgPrefix(), err.Text());
    return 1;
  }
  base::Result<client_config::HostRemoval> removal = config.RemoveHost(host);
  if (!removal.ok()) {
    for (const std::string& line : HostRemovalRefusalLines(removal.error())) SSHRmLine(ProgPrefix(), line);
    return 1;
  }
  // The notes point into the record, which the save replaces: written first.
  std::vector<std::string> notes;
  for (const client_config::HostRepin& r : removal->Repins) notes.push_back("-> " + RepinNote(*r.Box, r.From, r.To));
  for (const client_config::BoxPref* b : removal->Routeless) notes.push_back("! " + RoutelessNote(*b));

  if (!RemoveStanzaFor(host, removal->Known)) return 1;
  if (base::Error err = verb_kit::SaveConfig(config)) {
    SSHRmLine(ProgPrefix(), err.Text());
    return 1;
  }
  for (const std::string& n : notes) SSHRmLine("", n);
  return 0;
}

}  // namespace vantel::verbs::ssh
