// The resume reports of an attach: each stream it installs reports the
// command line that brings the session back; quitting clears it.
#pragma once

#include "cli/app/attach/attach_session.h"

namespace vantel::app::attach_wiring {

// Reports the session (nothing without a reporter or a route a command line
// reaches), under the terminal's lock.
void ReportResume(attach::AttachSession& s);
// There is nothing to resume any more.
void ClearResume();

}  // namespace vantel::app::attach_wiring
