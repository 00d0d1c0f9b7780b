// Building the process's relay selector from the relay route matrix: the
// gateway's relays in dial order, each on its own address.
#pragma once

#include <memory>
#include <string>

#include "cli/internal/quillane_matrix/quillane_matrix.h"
#include "cli/internal/relay_select/selector.h"

namespace vantel::quillane_matrix {

// A selector for the gateway over its relay set; null when the matrix lists
// no relay for it. socket and tool are the relay daemon's socket and the
// relay tool the selector was built for.
std::shared_ptr<relay_select::Selector> BuildSelector(const std::string& socket, const std::string& tool,
                                                      const Matrix& matrix, const std::string& gateway);

// The selector for the gateway this process should use: the configuration is
// loaded afresh, the matrix read through LoadRelayMatrix with the relay tool
// the configuration names for the socket; the only gateway, else the
// configuration's last gateway when listed, else the matrix's default. Null
// when the matrix cannot be read or no gateway results.
std::shared_ptr<relay_select::Selector> InitRelaySelector(const std::string& socket);
// The selector for a named gateway; null when the matrix cannot be read or
// does not list it.
std::shared_ptr<relay_select::Selector> InitRelaySelectorFor(const std::string& socket, const std::string& gateway);

// The one-time start-up warning of a selector, printed as "<program>:
// warning: ..." on standard error when there is one. The selector built here
// carries none yet, so this prints nothing and gives "".
std::string PrintSelectorInit(const std::shared_ptr<relay_select::Selector>& selector);

// Probes the selector's relays once and gives the line to show. No prober
// exists yet: nothing is dialled and the line is "probed %d relay(s)".
std::string ProbeNow(const relay_select::Selector& selector);

}  // namespace vantel::quillane_matrix
