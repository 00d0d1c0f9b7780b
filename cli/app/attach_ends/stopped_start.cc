#include "cli/app/attach_ends/stopped_start.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "base/fd.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/app/attach_ends/attach_rbox.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"
#include "cli/internal/sessions/purge/purge.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/terminal/term_out/term_out.h"

namespace vantel::app::attach_ends {
using session::DropEnd;
using attach::AttachSession;

namespace {

using Sessions = std::vector<protocol::SessionInfo>;

constexpr auto kListWait = std::chrono::seconds(2);
constexpr std::string_view kRestartVerb = "session.restart";
constexpr std::string_view kForeignToken = "stopped_foreign";
constexpr std::string_view kGoneToken = "stopped_gone";

std::string Short(std::string_view sid) { return std::string(sid.substr(0, 8)); }

route::AuthState RouteAuth(const client_auth::AuthState& a) {
  return route::AuthState{.user = a.user, .signers = a.signers, .origin = a.origin};
}

bool IsStopped(std::string_view state) { return state == "closed" || state == "exited"; }

std::pair<int, int> TerminalSize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {80, 24};
  return {ws.ws_col, ws.ws_row};
}

StoppedSteps DefaultStoppedSteps() {
  return StoppedSteps{
      .list = [](const std::string& socket,
                 const client_auth::AuthState& auth) { return route::listSessions(socket, RouteAuth(auth)); },
      .restart = SendRestart,
      .paint_starting = PaintStartingBox,
  };
}

// Ends the attach as "session ended".
DropEnd EndSessionEnded(AttachSession& s) { return DropEnd{.ends = true, .err = ReportSessionEnded(s, "")}; }

// Refuses the stopped session: a picker event with the close reason, the
// picker's notice, and the return to the picker.
DropEnd RefuseStopped(AttachSession& s, std::string_view token, std::string notice) {
  s.conn_ev.Picker(picker_cause::WithReason(token, s.closed_reason));
  s.picker_notice = std::move(notice);
  return DropEnd{.ends = true, .err = flow_errors::ReturnToPicker()};
}

// A fresh stream in place of the one the shell's end closed.
DropEnd ReattachStarted(const std::shared_ptr<AttachSession>& s) {
  if (base::Error err = attach::SwapStream(s, /*discard_replay=*/true)) return DropEnd{.ends = true, .err = err};
  attach::ArmSettleRepaint(s);
  return DropEnd{};
}

DropEnd StartInPlace(const std::shared_ptr<AttachSession>& s) {
  std::shared_ptr<const client_auth::AuthState> auth = attach::CurrentAuth(*s);
  const base::Error err = ActiveStoppedSteps().restart(s->args.socket, s->args.sid, auth ? *auth : client_auth::AuthState{});
  if (purge::IsSessionGone(err)) return RefuseStopped(*s, kGoneToken, GoneNotice(s->args.sid));
  if (!err || base::As<RestartAckTimeout>(err) != nullptr) return ReattachStarted(s);
  return EndSessionEnded(*s);
}

}  // namespace

StoppedAction StoppedSessionAction(std::string_view owner, std::string_view owner_box, std::string_view user,
                                   std::string_view box, std::string_view sid, const Sessions& sessions) {
  const protocol::SessionInfo* found = nullptr;
  for (const protocol::SessionInfo& s : sessions) {
    if (s.sid == sid) {
      found = &s;
      break;
    }
  }
  if (found != nullptr && !IsStopped(found->state)) return StoppedAction::kAttach;
  const bool user_matches = owner.empty() || user.empty() || owner == user;
  const bool box_matches = owner_box.empty() || box.empty() || owner_box == box;
  if (user_matches && box_matches) return found != nullptr ? StoppedAction::kRestart : StoppedAction::kGone;
  return StoppedAction::kForeign;
}

base::Error StoppedRefusalError(std::string kind, std::string notice) {
  base::Error cause = picker_cause::PickerNoticeReturnError(notice);
  std::string text = std::string(build_channel::Names().Client) + ": return to picker: " + notice;
  return base::Error::Make(StoppedRefusal{std::move(kind), std::move(notice)}, std::move(text), {std::move(cause)});
}

base::Error RestartAckTimeoutError(base::Error cause) {
  std::string text = "session.restart sent, ack timed out: " + cause.Text();
  return base::Error::Make(RestartAckTimeout{}, std::move(text), {std::move(cause)});
}

std::string ForeignNotice(std::string_view sid, std::string_view who) {
  return "session " + Short(sid) + " belongs to " + std::string(who);
}

std::string GoneNotice(std::string_view sid) { return "session " + Short(sid) + " no longer exists"; }

std::string ForeignWho(std::string_view record_user, std::string_view auth_user) {
  if (record_user.empty()) return "another box";
  if (auth_user.empty() || record_user == auth_user) return std::string(record_user) + " on another box";
  return std::string(record_user);
}

base::Error SendRestart(const std::string& socket, const std::string& sid, const client_auth::AuthState& auth) {
  base::Result<std::string> quoted = base::json::Marshal(sid);
  if (!quoted.ok()) return quoted.error();
  base::Result<std::shared_ptr<base::Conn>> conn =
      route::writeControlCmd(socket, kRestartVerb, base::json::Raw("{\"sid\":" + *quoted + "}"), RouteAuth(auth));
  if (!conn.ok()) return conn.error();
  base::Error err = route::readControlAck(**conn, kRestartVerb);
  (void)(*conn)->Close();
  if (err && route::isDeadlineTimeout(err)) return RestartAckTimeoutError(std::move(err));
  return err;
}

StoppedSteps& ActiveStoppedSteps() {
  static StoppedSteps steps = DefaultStoppedSteps();
  return steps;
}

base::Result<session_flow::AttachPlan> PlanAttach(const std::string& socket,
                                                  const std::shared_ptr<local_session::Session>& ls,
                                                  const std::string& gateway, const client_auth::AuthState& auth) {
  const local_session::Meta meta = ls->meta();
  session_flow::AttachPlan plan;
  plan.attach_box = gateway.empty() ? std::string() : local_session::sessionStoreKey(gateway);
  base::Result<Sessions> listed = ActiveStoppedSteps().list(socket, auth);
  // A failed listing decides nothing: the attach reports what it finds.
  if (!listed.ok()) return plan;
  for (const protocol::SessionInfo& s : *listed) {
    if (s.sid == meta.PtySid) plan.info = s;
  }
  const std::string owner_box = meta.Gateway.empty() ? std::string() : local_session::sessionStoreKey(meta.Gateway);
  switch (StoppedSessionAction(meta.User, owner_box, auth.user, plan.attach_box, meta.PtySid, *listed)) {
    case StoppedAction::kAttach:
      return plan;
    case StoppedAction::kRestart:
      if (base::Error err = StartBeforeAttach(socket, meta, auth)) return err;
      plan.auto_started = true;
      return plan;
    case StoppedAction::kForeign:
      return StoppedRefusalError(std::string(kForeignToken),
                                 ForeignNotice(meta.PtySid, ForeignWho(meta.User, auth.user)));
    case StoppedAction::kGone:
      return StoppedRefusalError(std::string(kGoneToken), GoneNotice(meta.PtySid));
  }
  return plan;
}

base::Error StartBeforeAttach(const std::string& socket, const local_session::Meta& meta,
                              const client_auth::AuthState& auth) {
  StoppedSteps& steps = ActiveStoppedSteps();
  if (steps.paint_starting) steps.paint_starting(meta.PtySid, meta.Name, auth.user);
  base::Error err = steps.restart(socket, meta.PtySid, auth);
  if (purge::IsSessionGone(err)) return StoppedRefusalError(std::string(kGoneToken), GoneNotice(meta.PtySid));
  // A late acknowledgement still means the verb was sent: started.
  if (!err || base::As<RestartAckTimeout>(err) != nullptr) return base::Error();
  return base::Errorf("start session %s: %w", Short(meta.PtySid), err);
}

void PaintStartingBox(std::string_view sid, std::string_view name, std::string_view user) {
  client_config::Config cfg;
  (void)client_config::Load(cfg);
  auto [cols, rows] = TerminalSize();
  compose_box::Model m = attach::connectingBoxModel(cols, rows, sid.substr(0, 8), name, user, 0, cfg);
  m.Status = "starting…";
  (void)term_out::WriteStdout(compose_box::Render(m));
}

DropEnd AutoStartStopped(const std::shared_ptr<AttachSession>& s) {
  AttachSession& a = *s;
  if (a.args.auto_started || !a.list_own) return EndSessionEnded(a);
  a.args.auto_started = true;
  attach::EmitTitle(a, /*connected=*/false);
  a.drop.box_was_open_pre_drop = a.drop.hooks.composer_open && a.drop.hooks.composer_open();
  showReconnectBoxWith(a, "starting…");
  base::Result<Sessions> listed = BoundedList(a.list_own);
  if (!listed.ok()) return EndSessionEnded(a);
  std::string owner, owner_box;
  if (a.args.ls) {
    const local_session::Meta meta = a.args.ls->meta();
    owner = meta.User;
    if (!meta.Gateway.empty()) owner_box = local_session::sessionStoreKey(meta.Gateway);
  }
  std::shared_ptr<const client_auth::AuthState> auth = attach::CurrentAuth(a);
  const std::string user = auth ? auth->user : std::string();
  switch (StoppedSessionAction(owner, owner_box, user, a.args.attach_box, a.args.sid, *listed)) {
    case StoppedAction::kAttach:
      return ReattachStarted(s);
    case StoppedAction::kRestart:
      return StartInPlace(s);
    case StoppedAction::kGone:
      return RefuseStopped(a, kGoneToken, GoneNotice(a.args.sid));
    case StoppedAction::kForeign:
      return RefuseStopped(a, kForeignToken, ForeignNotice(a.args.sid, ForeignWho(owner, user)));
  }
  return EndSessionEnded(a);
}

base::Result<Sessions> BoundedList(std::function<base::Result<Sessions>()> listing) {
  base::Chan<base::Result<Sessions>> result(1);
  // The listing may outlive the wait; its late answer is dropped.
  std::thread([result, listing = std::move(listing)] { (void)result.TrySend(listing()); }).detach();
  std::optional<base::Result<Sessions>> got = result.RecvFor(kListWait);
  if (!got) {
    return base::MakeError(std::string(build_channel::Names().Client) + ": session list did not answer in time");
  }
  return std::move(*got);
}

void InstallStoppedStart() {
  session_flow::PlanAttach() = PlanAttach;
  ActiveVerdictSteps().auto_start_stopped = AutoStartStopped;
}

}  // namespace vantel::app::attach_ends
