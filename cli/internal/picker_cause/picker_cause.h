// The cause tokens with which a return to the session picker, and a stream
// the daemon closed, are written to the connection log, and the reason words
// drawn from the daemon's close reason.
#pragma once

#include <string>
#include <string_view>

namespace vantel::picker_cause {

// The word for the daemon's close reason: "idle", "closed", "exited",
// "detached", "superseded" unchanged; "timeout" → "take_timeout", "shell
// exited" → "shell_exited", "writer refused" → "writer_refused", "read-only
// device" → "read_only_device", any reason beginning "take already pending"
// → "take_pending"; empty for an empty reason, "other" for anything else.
// Exact and case-sensitive.
std::string ReasonToken(std::string_view reason);

// cause + ":" + the reason's word; cause alone for an empty reason.
std::string WithReason(std::string_view cause, std::string_view reason);

}  // namespace vantel::picker_cause
