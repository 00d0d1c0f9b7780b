/*
 * Holds the process-wide relay reset function, made on first use and replaced by assigning to the
 * returned reference.
 */
#include "cli/internal/routes/relay_select/relay_reset.h"

#include "cli/internal/routes/quillane_transport/quillane_transport.h"

namespace vantel::relay_select {

RelayResetFn& RelayReset() {
  static RelayResetFn fn = [](const std::string& socket, const std::string& relay) {
    return quillane_transport::ResetRelay(socket, relay);
  };
  return fn;
}

}  // namespace vantel::relay_select
