/*
 * Turns the close of a session stream into a cause for the log and a notice for the screen, and
 * builds the errors that end an attach. ClosedPickerCause chooses a base word from the outcome,
 * adds the caller's suffix and leaves the reason to WithReason, which gets its word from
 * ReasonToken. A notice travels inside the error that SessionOutcome builds through
 * PickerNoticeReturnError. No state is kept between calls, and logging happens only through the
 * callback given to VerdictReturn.
 */
#include "cli/internal/sessions/picker_cause/picker_cause.h"

#include <utility>

#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"

namespace vantel::picker_cause {

std::string ReasonToken(std::string_view reason) {
  struct Word {
    std::string_view reason, token;
  };
  static constexpr Word kWords[] = {
      {"idle", "idle"},
      {"closed", "closed"},
      {"exited", "exited"},
      {"timeout", "take_timeout"},
      {"detached", "detached"},
      {"superseded", "superseded"},
      {"shell exited", "shell_exited"},
      {"writer refused", "writer_refused"},
      {"read-only device", "read_only_device"},
  };
  if (reason.empty()) return {};
  for (const Word& w : kWords) {
    if (reason == w.reason) return std::string(w.token);
  }
  // Matched by prefix because more text can follow, as in "take already pending from p-1".
  if (reason.starts_with("take already pending")) return "take_pending";
  // Unknown text becomes one fixed word, so the reason's own wording never reaches the cause.
  return "other";
}

std::string WithReason(std::string_view cause, std::string_view reason) {
  std::string out(cause);
  if (!reason.empty()) out += ":" + ReasonToken(reason);
  return out;
}

std::string ClosedPickerCause(CloseOutcome outcome, std::string_view reason, std::string_view suffix) {
  std::string cause;
  switch (outcome) {
    case CloseOutcome::kWriteRefused: cause = "writer_refused"; break;
    case CloseOutcome::kDidNotStart: cause = "start_timeout"; break;
    case CloseOutcome::kEnded: cause = "session_ended"; break;
    // Here the reason decides, not the outcome: kStopped with "superseded" also gives "demoted".
    default: cause = reason == "superseded" ? "demoted" : "session_closed"; break;
  }
  // The suffix must go on before the reason: "start_timeout", "_direct" and "closed" give
  // "start_timeout_direct:closed".
  cause += suffix;
  return WithReason(cause, reason);
}

std::string ClosedPickerNotice(CloseOutcome outcome, std::string_view reason, std::string_view sid) {
  const std::string id8 = "session " + std::string(sid.substr(0, 8));
  switch (outcome) {
    case CloseOutcome::kWriteRefused: return id8 + ": " + std::string(reason);
    case CloseOutcome::kSuperseded:
    // With an empty notice, SessionOutcome returns its error unchanged.
    case CloseOutcome::kRouteMove: return {};
    case CloseOutcome::kDidNotStart: return id8 + " did not start within 60s";
    case CloseOutcome::kEnded: return id8 + " ended";
    case CloseOutcome::kStopped:
    case CloseOutcome::kTransient: break;
  }
  // Compared before trimming, so only the exact word reads as stopped; " closed " gives "ended
  // (closed)".
  if (reason == "closed") return id8 + " is stopped";
  const std::string trimmed(base::strings::TrimSpace(reason));
  if (!trimmed.empty()) return id8 + " ended (" + trimmed + ")";
  return id8 + " ended";
}

base::Error PickerNoticeReturnError(std::string notice) {
  // Copies the notice into the text before the next statement moves it away.
  std::string text = std::string(build_channel::Names().Client) + ": return to picker: " + notice;
  return base::Error::Make(PickerNoticeReturn{.notice = std::move(notice)}, std::move(text),
                           {flow_errors::ReturnToPicker()});
}

base::Error VerdictReturn(const std::function<void(std::string_view cause)>& log_picker, std::string_view suffix,
                          int action, std::shared_ptr<local_session::Session> target) {
  if (action == kVerdictQuit) return flow_errors::Quit();
  if (action == kVerdictSwitch && target != nullptr) return flow_errors::SwitchToError(std::move(target));
  // A switch without a target ends up here under its own cause; every other action, known or not,
  // counts as a detach.
  std::string cause = action == kVerdictSwitch ? "verdict_switch_nil" : "verdict_detach";
  cause += suffix;
  if (log_picker) log_picker(cause);
  return flow_errors::ReturnToPicker();
}

base::Error SessionOutcome(base::Error err, std::string_view notice) {
  if (!notice.empty() && err.SameAs(flow_errors::ReturnToPicker())) {
    return PickerNoticeReturnError(std::string(notice));
  }
  return err;
}

}  // namespace vantel::picker_cause
