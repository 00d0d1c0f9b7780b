// How an attach ends: a verdict of the user (detach, switch, quit) turned
// into a polite release of the remote attachment and the error that steers
// the session flow; every close the daemon reports classified into an
// outcome (reconnect, stopped, refused, superseded, did not start, ended,
// route move) with the notice the picker shows afterwards; such an end held
// back while the lock screen is up; and the two operations a full-screen
// view calls when it gives the screen back to the attach.
//
// Everything here runs on the control loop's thread, except the verdict
// box's drawer, sidStopped's listing thread and the modal-screen calls
// (the key loop, or the thread that ran the view).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/app/session/box_state.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/app/attach/attach_run.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::attach_ends {

// The verdict box stays up at least this long, however fast the daemon
// acknowledges, so the user sees what their key did.
inline constexpr base::Duration kVerdictBoxStay = 400 * base::kMillisecond;
// How long the release frame waits for the daemon's bye acknowledgement.
inline constexpr base::Duration kByeAckWait = 3 * base::kSecond;
// How long a listing asked whether the session stopped may take.
inline constexpr base::Duration kSidStateWait = 2 * base::kSecond;
// A "closed" close this long after the start budget began, without live
// output, means the session never started.
inline constexpr base::Duration kStartBudget = 60 * base::kSecond;
// The first daemon version that acknowledges the release frame.
inline constexpr std::string_view kReleaseFrameSince = "v0.2.1";

// The replaceable steps of this part, each replaced as a whole.
struct VerdictSteps {
  // Releases the attachment of an older daemon by the control verb
  // "session.detach" over a fresh control connection; its error is ignored.
  std::function<base::Error(attach::AttachSession&)> detach;
  // After a verdict: the box no longer covers the screen and the composer
  // box closes, discarding it.
  std::function<void(attach::AttachSession&)> post_verdict;
  // Whether the lock screen is engaged now: an end that comes meanwhile
  // waits for the unlock.
  std::function<bool(attach::AttachSession&)> lock_engaged;
  // Outcome 0: the stopped-session start decides; (ends, error). Until that
  // start exists it ends like outcome 5.
  std::function<session::DropEnd(const std::shared_ptr<attach::AttachSession>&)> auto_start_stopped;
  // The standard-output writer a closing full-screen view writes through.
  std::function<void(attach::AttachSession&, std::string_view text)> write_screen;
};
VerdictSteps& ActiveVerdictSteps();
VerdictSteps DefaultVerdictSteps();

class ScopedVerdictSteps {
 public:
  explicit ScopedVerdictSteps(VerdictSteps steps);
  ~ScopedVerdictSteps();
  ScopedVerdictSteps(const ScopedVerdictSteps&) = delete;
  ScopedVerdictSteps& operator=(const ScopedVerdictSteps&) = delete;

 private:
  VerdictSteps saved_;
};

// The control loop's verdict case: the verdict box, the release, the box's
// stay, the post-verdict step, the stream closed, then the flow's error
// (quit, switch, or return to the picker with a "verdict_…" picker event).
base::Error HandleVerdict(const std::shared_ptr<attach::AttachSession>& s, int action);

// The verdict box: "switching session…", "quitting…" or "detaching…" in the
// shown box, its first drawing arming the stay.
void ShowVerdictBox(attach::AttachSession& s, int action);
// Sleeps out the rest of the stay (on the part's clock), then the spinner
// stops.
void SettleVerdictBox(attach::AttachSession& s);

// The release frame's reason byte: 3 switch, 2 quit, 1 anything else.
std::uint8_t ReleaseReason(int action);
// Tells the daemon the attachment ends: from v0.2.1 a release frame (type
// 7) and a wait of at most 3 s for its acknowledgement or the stream's end;
// before it the detach step. Nothing without a sid or a stream.
void ReleaseRemoteAttachment(attach::AttachSession& s, int action);

// The outcome of a close reason with the listing, the start budget and a
// route move taken into account.
picker_cause::CloseOutcome CloseOutcomeFor(attach::AttachSession& s, std::string_view reason);
// Whether the daemon lists the session as stopped ("exited" or "closed");
// a listing that does not answer within 2 s counts as running.
bool SidStopped(attach::AttachSession& s);
// The listed state of the session with the current credentials; empty when
// it is not listed or the listing failed.
std::string ListedSidState(attach::AttachSession& s);

// A close right after an in-place restart is the restart's: a plain drop.
attach::DropEvent RestartDrop(attach::AttachSession& s, attach::DropEvent ev);
// The drop event of a stream the swap closed itself: logged and classified;
// a close with any outcome but reconnect goes to OnDropClosed.
session::DropEnd SettleTakenDrop(const std::shared_ptr<attach::AttachSession>& s, attach::DropEvent ev);
// A close that does not reconnect: a route move's is handed back to the
// move; any other is recorded and ends the attach (held behind the lock
// screen while it is engaged), outcome 0 through the stopped-session start.
session::DropEnd OnDropClosed(const std::shared_ptr<attach::AttachSession>& s, attach::DropEvent ev,
                              picker_cause::CloseOutcome outcome);

// Logs the end of a closed stream for the picker, keeps its notice, and
// gives the return-to-picker sentinel.
base::Error ReportSessionEnded(attach::AttachSession& s, std::string_view suffix);

// The banner of the view a superseded writer drops into, while nothing
// records who took the session.
inline constexpr std::string_view kLossBanner = "another device took write — viewing";
// A return to the picker after the daemon closed the stream as
// "superseded" becomes a view request for sid with the loss banner: the
// client that lost write watches the same session instead. Any other error
// comes back unchanged.
base::Error DemotionOutcome(attach::AttachSession& s, std::string_view sid, base::Error err);

// A full-screen view gives the screen back: text written through the
// writer, the view released, the owed painting paid (and the remote screen
// repainted when live output was dropped under the view), the idle lock told.
void LeaveModalScreen(attach::AttachSession& s, std::string_view text, bool restore);
// The view no longer covers the attach: the title comes back.
void ReleaseModalScreen(attach::AttachSession& s);

// Fills the drop part's close and verdict hooks with this part, before the
// first stream opens.
void WireVerdict(const std::shared_ptr<attach::AttachSession>& s);

}  // namespace vantel::app::attach_ends
