// Stopped sessions: a session whose shell ended is listed "closed" or
// "exited". Attaching to one of this user's on this box starts it again in
// place (`session.restart`: same ring, the offsets go on) before the attach,
// under a "starting…" box; once during an attach, a close because the shell
// ended does the same. A stopped session of another user or box is refused
// with a notice, and one the daemon no longer lists is refused as gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/session_flow/session_flow.h"
#include "core/protocol/session.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::attach_ends {

// What to do with a session before (or while) attaching it.
enum class StoppedAction : int {
  kAttach = 0,   // running (or not this user's to judge): attach as usual
  kRestart = 1,  // stopped and this user's: start it in place
  kForeign = 2,  // another user's or box's
  kGone = 3,     // this user's, and the daemon no longer lists it
};
// owner/owner_box: the session's record; user/box: this attach's. An empty
// side matches anything.
StoppedAction StoppedSessionAction(std::string_view owner, std::string_view owner_box, std::string_view user,
                                   std::string_view box, std::string_view sid,
                                   const std::vector<protocol::SessionInfo>& sessions);

// A stopped session refused: kind is the picker cause ("stopped_foreign" or
// "stopped_gone"), notice what the picker shows. Text: "<client>: return to
// picker: " + notice; it wraps the picker-notice return, so the flow goes
// back to the picker with the notice.
struct StoppedRefusal {
  std::string kind;
  std::string notice;
};
base::Error StoppedRefusalError(std::string kind, std::string notice);

// The restart verb was written but its acknowledgement did not come in
// time: counts as started. Text: "session.restart sent, ack timed out: " +
// the cause's text; it wraps the cause.
struct RestartAckTimeout {};
base::Error RestartAckTimeoutError(base::Error cause);

// The notices, the sid cut to 8 bytes.
std::string ForeignNotice(std::string_view sid, std::string_view who);
std::string GoneNotice(std::string_view sid);
// Who a foreign session belongs to, as its notice names them.
std::string ForeignWho(std::string_view record_user, std::string_view auth_user);

// `session.restart {"sid"}` on a fresh control stream, 5 s for the write and
// the ack together.
base::Error SendRestart(const std::string& socket, const std::string& sid, const client_auth::AuthState& auth);

// The replaceable steps of the stopped-session start.
struct StoppedSteps {
  // The box's sessions (default: the route's session listing).
  std::function<base::Result<std::vector<protocol::SessionInfo>>(const std::string& socket,
                                                                 const client_auth::AuthState& auth)>
      list;
  std::function<base::Error(const std::string& socket, const std::string& sid, const client_auth::AuthState& auth)>
      restart;
  // Draws the "starting…" box (default: PaintStartingBox).
  std::function<void(std::string_view sid, std::string_view name, std::string_view user)> paint_starting;
};
StoppedSteps& ActiveStoppedSteps();

// The flow's plan for one attach of a local record (installed as
// session_flow's PlanAttach): the listed session, the attach's box key, and
// whether it was started here.
base::Result<session_flow::AttachPlan> PlanAttach(const std::string& socket,
                                                  const std::shared_ptr<local_session::Session>& ls,
                                                  const std::string& gateway, const client_auth::AuthState& auth);
// The start before an attach, under the "starting…" box.
base::Error StartBeforeAttach(const std::string& socket, const local_session::Meta& meta,
                              const client_auth::AuthState& auth);
// The connecting box with the status "starting…", written to standard
// output.
void PaintStartingBox(std::string_view sid, std::string_view name, std::string_view user);

// During an attach: the daemon closed the stream because the shell ended.
// Once per attach the session is started in place and a fresh stream
// swapped in (the attach goes on); else the attach ends. Installed as the
// verdict part's outcome-0 step.
session::DropEnd AutoStartStopped(const std::shared_ptr<attach::AttachSession>& s);

// Runs listing on a thread of its own and waits at most 2 s for it.
base::Result<std::vector<protocol::SessionInfo>> BoundedList(
    std::function<base::Result<std::vector<protocol::SessionInfo>>()> listing);

// Installs PlanAttach into the session flow and AutoStartStopped into the
// verdict part.
void InstallStoppedStart();

}  // namespace vantel::app::attach_ends
