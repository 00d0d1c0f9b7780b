// Asking the relay daemon to reset what it holds for one relay, after a
// person pinned that relay: a replaceable step, so tests see the request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"

namespace vantel::relay_select {

// The carriers the daemon reports cleared, or its error.
using RelayResetFn = std::function<base::Result<std::int64_t>(const std::string& socket, const std::string& relay)>;
// quillane_transport::ResetRelay unless replaced.
RelayResetFn& RelayReset();

}  // namespace vantel::relay_select
