// The attach as a whole: what each part of it asks of the others, filled in
// one place, and the entry the session flow's attach step calls.
#pragma once

#include <memory>

#include "base/error.h"
#include "cli/app/attach/attach_session.h"

namespace vantel::app::attach_wiring {

// Runs one whole attach and returns the error that steers the session flow
// (flow_errors: none, quit, switch, view request, return to picker, a
// picker-notice return, or any other error).
base::Error AttachWithLocal(attach::AttachArgs args);

// Fills what each part of the attach asks of the others (their hooks and
// wiring), before the first stream opens.
void WireAttach(const std::shared_ptr<attach::AttachSession>& s);

// Fills the table of the features the attach's core calls
// (ActiveAttachFeatures), once for the process; WireAttach calls it.
void InstallAttachFeatures();

}  // namespace vantel::app::attach_wiring
