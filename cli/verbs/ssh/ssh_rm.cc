// `ssh rm`: the host out of every box and gateway entry, then its stanza out
// of the ssh configuration file, then the notes on the boxes it changed.
#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/verbs/ssh/ssh_cmd.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/config/ssh_routes/ssh_routes.h"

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
    for (const std::string& line : ssh_routes::HostRemovalRefusalLines(removal.error())) SSHRmLine(ProgPrefix(), line);
    return 1;
  }
  // The notes point into the record, which the save replaces: written first.
  std::vector<std::string> notes;
  for (const client_config::HostRepin& r : removal->Repins) notes.push_back("-> " + ssh_routes::RepinNote(*r.Box, r.From, r.To));
  for (const client_config::BoxPref* b : removal->Routeless) notes.push_back("! " + ssh_routes::RoutelessNote(*b));

  if (!RemoveStanzaFor(host, removal->Known)) return 1;
  if (base::Error err = verb_kit::SaveConfig(config)) {
    SSHRmLine(ProgPrefix(), err.Text());
    return 1;
  }
  for (const std::string& n : notes) SSHRmLine("", n);
  return 0;
}

}  // namespace vantel::verbs::ssh
