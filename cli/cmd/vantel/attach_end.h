// How an attach ends when its stream ends or the user gives a verdict: a
// stream the daemon closed returns to the picker with the close logged and
// its notice kept; any other drop ends the attach with its error; a verdict
// closes the stream and turns into the flow's next step.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "cli/cmd/vantel/attach_run.h"
#include "cli/internal/picker_cause/picker_cause.h"

namespace vantel::cmd {

struct AttachSession;

// The outcome of a close reason when no live-output or listing facts are
// known: "writer refused" and "read-only device" refuse the writer,
// "superseded" demotes, anything else ended the session.
picker_cause::CloseOutcome CloseOutcomeOf(std::string_view reason);

// The control loop's drop case: none while the attach goes on.
std::optional<base::Error> OnDrop(const std::shared_ptr<AttachSession>& s, DropEvent ev);

// The control loop's verdict case: always ends the attach with its error.
base::Error HandleVerdict(const std::shared_ptr<AttachSession>& s, int action);

// Logs the end of a closed stream for the picker, keeps its notice, and
// gives the return-to-picker sentinel.
base::Error ReportSessionEnded(AttachSession& s, std::string_view suffix);

}  // namespace vantel::cmd
