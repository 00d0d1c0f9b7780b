// The route flags of one run: `--box` names a configured box as a user types
// it, and `--ssh <host>` forced together with it must be one of that box's
// ssh routes (an alias, or the real host name behind one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::verbs::sessions_io {

// The box a typed name means, first match wins: the first box in list order
// whose label is the name, then the first whose fingerprint name is, then the
// box whose id it is; null for an empty or unknown name.
const client_config::BoxPref* BoxNamed(std::string_view name, const client_config::Config& config);

// The ssh alias of the named box to route through for `--ssh host`: the host
// itself when the box lists it, else the first of the box's aliases whose
// plain stanza has that HostName. The messages begin with the channel's
// program name.
base::Result<std::string> SSHAliasForBox(const std::vector<ssh_config::Stanza>& stanzas, std::string_view box,
                                         std::string_view host, const client_config::Config& config);

}  // namespace vantel::verbs::sessions_io
