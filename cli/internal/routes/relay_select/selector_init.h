// Building the process's relay selector from the relay route matrix: the
// gateway to work with, its relay set, its saved preferences (a file that
// fails to load set aside), the prober and the local networks.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/boxes/relay_pref/relay_pref.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::relay_select {

// A gateway's saved preferences. On any load error the file is moved to
// <path>.corrupt and the state starts empty; err then reads
//   <load error> — relay preferences for gateway G reset; the file was moved to P
// or, when the move failed,
//   <load error> — relay preferences for gateway G reset (could not move the file aside: E)
struct GatewayState {
  relay_pref::State state;
  std::string chosen;
  base::Error err;
};
GatewayState loadGatewayState(const std::string& dir, const std::string& gateway);

// A selector for the gateway over its relay set in matrix; null when the
// matrix lists no relay for it. The older single preference file is migrated
// first; a failed migration and a failed load become the init warning.
// Nothing is saved.
std::shared_ptr<Selector> BuildSelector(const std::string& socket, const std::string& tool,
                                        quillane_matrix::MatrixPtr matrix, const std::string& gateway);
std::shared_ptr<Selector> BuildSelector(const std::string& socket, const std::string& tool,
                                        const quillane_matrix::Matrix& matrix, const std::string& gateway);

// The selector for the gateway this process should use: the configuration is
// loaded afresh, the matrix read through LoadRelayMatrix with the relay tool
// the configuration names for the socket; the only gateway, else the
// configuration's last gateway when listed, else the matrix's default. Null
// when the matrix cannot be read or no gateway results.
std::shared_ptr<Selector> InitRelaySelector(const std::string& socket);
// The selector for a named gateway; null when the matrix cannot be read or
// does not list it.
std::shared_ptr<Selector> InitRelaySelectorFor(const std::string& socket, const std::string& gateway);

// Takes the selector's init warning and, when there is one, writes
// "<program>: warning: <warning>" as one line (made safe to print) to err.
// Gives the warning; "" for none.
std::string PrintSelectorInit(const std::shared_ptr<Selector>& selector, base::Writer& err);
// The same on the process's standard error.
std::string PrintSelectorInit(const std::shared_ptr<Selector>& selector);

}  // namespace vantel::relay_select
