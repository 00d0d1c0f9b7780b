#include "cli/internal/session_flow/session_flow.h"

namespace vantel::session_flow {

base::Error Run(RunArgs) { return base::Error::New("session_flow: not built yet"); }

}  // namespace vantel::session_flow
