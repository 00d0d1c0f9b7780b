// The cause tokens with which a return to the session picker, and a stream
// the daemon closed, are written to the connection log, and the reason words
// drawn from the daemon's close reason.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::local_session {
class Session;
}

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

// How a stream the daemon closed for good ends the attach.
enum class CloseOutcome : int {
  kStopped = 0,        // the session stopped
  kTransient = 1,      // the stream went away, the session lives
  kWriteRefused = 2,   // "writer refused" or "read-only device"
  kSuperseded = 3,     // another client took the session
  kDidNotStart = 4,    // closed without live output for a minute or more
  kEnded = 5,          // closed after live output had been seen
  kRouteMove = 6,      // a route move owns the stream
};

// The cause logged for a closed stream: "writer_refused", "start_timeout",
// "session_ended", else "demoted" for the reason "superseded" or
// "session_closed"; then the suffix, then WithReason.
std::string ClosedPickerCause(CloseOutcome outcome, std::string_view reason, std::string_view suffix);

// The notice the picker shows after a closed stream; empty for none. sid is
// cut to its first 8 bytes.
std::string ClosedPickerNotice(CloseOutcome outcome, std::string_view reason, std::string_view sid);

// A return to the picker that carries a notice for its next pass. Text:
// "<client>: return to picker: <notice>"; it wraps the return-to-picker
// sentinel.
struct PickerNoticeReturn {
  std::string notice;
};
base::Error PickerNoticeReturnError(std::string notice);

// Verdict actions.
inline constexpr int kVerdictDetach = 3;
inline constexpr int kVerdictSwitch = 4;
inline constexpr int kVerdictQuit = 18;

// The end error of a verdict: quit for 18, a switch for 4 with a target,
// else the return to the picker after logging "verdict_switch_nil" (4) or
// "verdict_detach" with the suffix through log_picker.
base::Error VerdictReturn(const std::function<void(std::string_view cause)>& log_picker, std::string_view suffix,
                          int action, std::shared_ptr<local_session::Session> target);

// The end error of an attach: a plain return to the picker becomes a
// picker-notice return when notice is not empty; else err unchanged.
base::Error SessionOutcome(base::Error err, std::string_view notice);

}  // namespace vantel::picker_cause
