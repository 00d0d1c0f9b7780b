#include "cli/verbs/sessions_io/route_flags.h"

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::verbs::sessions_io {

const client_config::BoxPref* BoxNamed(std::string_view name, const client_config::Config& config) {
  if (name.empty()) return nullptr;
  const std::vector<const client_config::BoxPref*> boxes = config.Boxes();
  for (const client_config::BoxPref* b : boxes) {
    if (b->DisplayName() == name) return b;
  }
  for (const client_config::BoxPref* b : boxes) {
    if (b->FingerprintName() == name) return b;
  }
  auto it = config.BoxSet.find(std::string(name));
  return it == config.BoxSet.end() ? nullptr : &it->second;
}

base::Result<std::string> SSHAliasForBox(const std::vector<ssh_config::Stanza>& stanzas, std::string_view box,
                                         std::string_view host, const client_config::Config& config) {
  const std::string_view prog = build_channel::Names().Client;
  const client_config::BoxPref* b = BoxNamed(box, config);
  if (b == nullptr) return base::Errorf("%s: no such box %q \xE2\x80\x94 run: %s gw", prog, box, prog);
  if (b->SSHHosts.empty()) {
    return base::Errorf("%s: box %q has no ssh host \xE2\x80\x94 run: %s ssh add %s", prog, box, prog, host);
  }
  for (const std::string& alias : b->SSHHosts) {
    if (alias == host) return alias;
  }
  // --ssh may name the real host behind one of the box's aliases.
  for (const std::string& alias : b->SSHHosts) {
    for (const ssh_config::Stanza& s : stanzas) {
      if (!s.Wildcard && s.Alias == alias && s.HostName == host) return alias;
    }
  }
  return base::Errorf("%s: box %q has no ssh host %q (it has: %s)", prog, box, host,
                      base::strings::Join(b->SSHHosts, ", "));
}

}  // namespace vantel::verbs::sessions_io
