#include "cli/cmd/vantel/attach_step.h"

namespace vantel::cmd {

base::Error attachSession(session_flow::AttachSessionArgs) {
  return base::Error::New("attach: not built yet");
}

void InstallSessionFlowSteps() {}

}  // namespace vantel::cmd
