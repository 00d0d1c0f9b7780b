// Where the session flow meets the program: the attach of one planned
// session through AttachWithLocal, and the installation of every flow step
// that needs the program's own parts (the attach, the pairing screen, the
// classifier of chain errors, the connection log's picker events, the
// keyboard's typeahead).
#pragma once

#include <cstddef>

#include "base/error.h"
#include "cli/internal/sessions/session_flow/session_flow.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::cmd {

// The session flow's AttachSession step: the local record's name reconciled
// with the daemon's listing, then one AttachWithLocal with the run's restore,
// keyboard and start-up probe results.
base::Error attachSession(session_flow::AttachSessionArgs args);

// Empties the keyboard's pending bytes and takes every chunk its reader is
// already holding out, without waiting; the number of bytes thrown away.
std::size_t drainTypeahead(terminal_io::KeySource& keys);

// Fills the session flow's steps with the program's parts. Called once from
// the interactive start before session_flow::Run.
void InstallSessionFlowSteps();

}  // namespace vantel::cmd
