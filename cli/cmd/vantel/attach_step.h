// Where the session flow meets the program: the attach of one planned
// session through AttachWithLocal, and the installation of every flow step
// that needs the program's own parts (the attach, the classifier of chain
// errors, the connection log's picker events).
#pragma once

#include "base/error.h"
#include "cli/internal/session_flow/session_flow.h"

namespace vantel::cmd {

// The session flow's AttachSession step: one AttachWithLocal with the run's
// restore, keyboard and start-up probe results.
base::Error attachSession(session_flow::AttachSessionArgs args);

// Fills the session flow's steps with the program's parts. Called once from
// main before session_flow::Run.
void InstallSessionFlowSteps();

}  // namespace vantel::cmd
