#include "cli/app/attach_ends/attach_verdict.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/json.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach_ends/attach_rbox.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/pty_frame.h"
#include "core/protocol/session.h"

namespace vantel::app::attach_ends {

using session::DropEnd;
using attach::AttachSession;
using attach::DropEvent;

namespace {

route::AuthState VerdictRouteAuth(const client_auth::AuthState& a) {
  return route::AuthState{.user = a.user, .signers = a.signers, .origin = a.origin};
}

std::int64_t VerdictNowNanos(AttachSession& s) { return s.verdict.clock->Now().UnixNano(); }

// The session.detach of a daemon that predates the release frame.
base::Error DetachByControlVerb(AttachSession& s) {
  std::shared_ptr<const client_auth::AuthState> a = CurrentAuth(s);
  const client_auth::AuthState auth = a ? *a : s.args.auth;
  auto raw = base::json::Marshal(protocol::SidRequest{.sid = s.args.sid});
  if (!raw) return raw.error();
  return route::controlSend(s.args.socket, protocol::kVerbSessionDetach, base::json::Raw(std::move(*raw)),
                            VerdictRouteAuth(auth));
}

bool VerdictLockEngaged(AttachSession& s) {
  const VerdictSteps& steps = ActiveVerdictSteps();
  return steps.lock_engaged && steps.lock_engaged(s);
}

// Pays what was owed while a view covered the attach: a swap tail, else the
// reconnect box; false when nothing was owed.
bool PayOwedPaint(AttachSession& s) {
  bool swap_tail = false;
  {
    std::lock_guard lk(s.drop.mu);
    swap_tail = s.drop.owed_tail != nullptr && !s.drop.owed_tail->reconnect_box;
  }
  if (swap_tail) {
    PayOwedSwapTail(s);
    return true;
  }
  if (payOwedReconnectBox(s)) return true;
  if (s.rbox.state.isUp()) {
    payReconnectBox(s);
    return true;
  }
  return false;
}

}  // namespace

VerdictSteps DefaultVerdictSteps() {
  return VerdictSteps{
      .detach = DetachByControlVerb,
      .post_verdict =
          [](AttachSession& s) {
            s.composer.box_covered.store(false);
            attach::setComposer(s, false, "", 0);
            attach::closeBoxDiscard(s, /*repaint=*/false, /*discard=*/true);
          },
      .lock_engaged = [](AttachSession& s) { return s.suppress.load(); },
      // Until a stopped session can be started again, it ends like one
      // that ended after live output.
      .auto_start_stopped = [](const std::shared_ptr<AttachSession>& s) -> DropEnd {
        s->closed_outcome = picker_cause::CloseOutcome::kEnded;
        return DropEnd{.ends = true, .err = ReportSessionEnded(*s, "")};
      },
      .write_screen =
          [](AttachSession& s, std::string_view text) {
            if (text.empty()) return;
            std::lock_guard lk(s.stdout_mu);
            attach::WriteThrough(s, text);
          },
  };
}

VerdictSteps& ActiveVerdictSteps() {
  static VerdictSteps steps = DefaultVerdictSteps();
  return steps;
}

ScopedVerdictSteps::ScopedVerdictSteps(VerdictSteps steps) : saved_(ActiveVerdictSteps()) {
  VerdictSteps& active = ActiveVerdictSteps();
  if (steps.detach) active.detach = std::move(steps.detach);
  if (steps.post_verdict) active.post_verdict = std::move(steps.post_verdict);
  if (steps.lock_engaged) active.lock_engaged = std::move(steps.lock_engaged);
  if (steps.auto_start_stopped) active.auto_start_stopped = std::move(steps.auto_start_stopped);
  if (steps.write_screen) active.write_screen = std::move(steps.write_screen);
}

ScopedVerdictSteps::~ScopedVerdictSteps() { ActiveVerdictSteps() = std::move(saved_); }

base::Error HandleVerdict(const std::shared_ptr<AttachSession>& s, int action) {
  ShowVerdictBox(*s, action);
  ReleaseRemoteAttachment(*s, action);
  SettleVerdictBox(*s);
  if (const auto& post = ActiveVerdictSteps().post_verdict) post(*s);
  (void)attach::CloseLiveConn(*s);
  AttachSession& sess = *s;
  bool parked = false;
  {
    std::lock_guard lk(sess.drop.mu);
    parked = !sess.drop.drop_while_locked.empty();
  }
  const std::string_view suffix = parked ? "_locked" : "";
  return picker_cause::VerdictReturn([&sess](std::string_view cause) { sess.conn_ev.Picker(cause); }, suffix, action,
                                     action == picker_cause::kVerdictSwitch ? sess.switch_target : nullptr);
}

void ShowVerdictBox(AttachSession& s, int action) {
  std::int32_t state = attach::kSpinDetach;
  std::string_view text = "detaching…";
  if (action == picker_cause::kVerdictSwitch) {
    state = attach::kSpinSwitch;
    text = "switching session…";
  } else if (action == picker_cause::kVerdictQuit) {
    state = attach::kSpinQuit;
    text = "quitting…";
  }
  // The first drawing arms the stay; a box drawn again keeps the first.
  auto arm = [&s, state] {
    s.spin_state.store(state);
    std::int64_t unset = 0;
    (void)s.verdict.verdict_armed_at.compare_exchange_strong(unset, VerdictNowNanos(s));
  };
  // The reconnect box, when up, takes the text as its title.
  if (!routeStatus(s, text)) {
    arm();
    paintReconnectStrip(s);
    return;
  }
  (void)paintShownBox(s, [&](std::string_view line, int caret) {
    arm();
    s.composer.shown_feedback.store(std::make_shared<const std::string>(text));
    paintBoxFeedback(s, line, caret, "", text);
  });
}

void SettleVerdictBox(AttachSession& s) {
  const std::int64_t armed = s.verdict.verdict_armed_at.load();
  if (armed != 0) {
    const base::Duration since(VerdictNowNanos(s) - armed);
    if (since < kVerdictBoxStay) {
      base::Timer stay(kVerdictBoxStay - since, *s.verdict.clock);
      (void)stay.C().Recv();
    }
  }
  s.spin_state.store(0);
}

std::uint8_t ReleaseReason(int action) {
  if (action == picker_cause::kVerdictSwitch) return protocol::pty::kReleaseSwitch;
  if (action == picker_cause::kVerdictQuit) return protocol::pty::kReleaseQuit;
  return protocol::pty::kReleaseDetach;
}

void ReleaseRemoteAttachment(AttachSession& s, int action) {
  if (s.args.sid.empty() || !IsConnected(s)) return;
  if (!daemon_version::RavudidAtLeast(RepaintVersion(s), kReleaseFrameSince)) {
    if (const auto& detach = ActiveVerdictSteps().detach) (void)detach(s);
    return;
  }
  std::shared_ptr<attach::WriteBoundConn> conn;
  bool connected = false;
  {
    std::lock_guard lk(s.stream.connMu);
    conn = s.stream.pty_conn;
    connected = s.stream.connected;
  }
  if (!connected || !conn) return;
  while (s.run.bye_ack.TryRecv()) {
  }
  const char reason = static_cast<char>(ReleaseReason(action));
  if (protocol::WritePTYFrame(*conn, protocol::pty::kRelease, std::string_view(&reason, 1))) return;
  base::Select sel;
  sel.OnRecv(s.run.bye_ack, [](std::optional<session::Pulse>) {});
  sel.OnRecv(s.run.drop, [&s](std::optional<DropEvent> ev) {
    if (ev && ev->closed) s.conn_ev.Closed(ev->reason);
  });
  sel.OnTimeout(kByeAckWait);
  sel.Wait();
}

picker_cause::CloseOutcome CloseOutcomeFor(AttachSession& s, std::string_view reason) {
  using picker_cause::CloseOutcome;
  if (s.drop.move_state.load() != 0) return CloseOutcome::kRouteMove;
  if (reason == "exited") {
    if (!SidStopped(s)) return CloseOutcome::kTransient;
  } else if (reason == "writer refused" || reason == "read-only device") {
    return CloseOutcome::kWriteRefused;
  } else if (reason == "superseded") {
    return CloseOutcome::kSuperseded;
  } else if (reason != "closed" && reason != "shell exited") {
    return CloseOutcome::kTransient;
  }
  const std::int64_t budget_at = s.stream.start_budget_at.load();
  if (budget_at == 0) return CloseOutcome::kEnded;
  if (reason != "closed" || SidStopped(s)) return CloseOutcome::kStopped;
  const base::Duration since(VerdictNowNanos(s) - budget_at);
  return since < kStartBudget ? CloseOutcome::kTransient : CloseOutcome::kDidNotStart;
}

bool SidStopped(AttachSession& s) {
  if (!s.sid_state) return false;
  // The listing thread owns its copy of the step and its queue, so a late
  // answer lands in a queue nobody reads any more; started through the
  // attach's threads, it holds the record the step reads until it ends.
  base::Chan<std::string> answer(1);
  auto list = [step = s.sid_state, answer] { (void)answer.TrySend(step()); };
  if (s.stream.hooks.go) {
    s.stream.hooks.go(std::move(list));
  } else {
    std::thread(std::move(list)).detach();
  }
  std::optional<std::string> state = answer.RecvFor(kSidStateWait);
  return state && (*state == "exited" || *state == "closed");
}

std::string ListedSidState(AttachSession& s) {
  if (!s.list_own) return {};
  base::Result<std::vector<protocol::SessionInfo>> listed = s.list_own();
  if (!listed) return {};
  for (const protocol::SessionInfo& info : *listed) {
    if (info.sid == s.args.sid) return info.state;
  }
  return {};
}

DropEvent RestartDrop(AttachSession& s, DropEvent ev) {
  if (ev.closed && TakeRestartPending(s)) {
    s.stream.drop_cause.store(std::make_shared<const std::string>(""));
    return DropEvent{.err = {}, .closed = false, .reason = {}};
  }
  return ev;
}

DropEnd SettleTakenDrop(const std::shared_ptr<AttachSession>& s, DropEvent ev) {
  if (ev.closed) s->conn_ev.Closed(ev.reason);
  ev = RestartDrop(*s, std::move(ev));
  if (ev.closed) {
    const picker_cause::CloseOutcome outcome = CloseOutcomeFor(*s, ev.reason);
    if (outcome != picker_cause::CloseOutcome::kTransient) return OnDropClosed(s, std::move(ev), outcome);
  }
  attach::EmitDropEvent(*s, ev);
  return DropEnd{};
}

DropEnd OnDropClosed(const std::shared_ptr<AttachSession>& s, DropEvent ev, picker_cause::CloseOutcome outcome) {
  (void)attach::CloseLiveConn(*s);
  if (outcome == picker_cause::CloseOutcome::kRouteMove) {
    for (;;) {
      std::int32_t seen = s->drop.move_state.load();
      if (seen == 0) {
        // The move finished meanwhile: the control loop sees a plain drop.
        (void)s->run.drop.TrySend(DropEvent{});
        break;
      }
      if (seen == 2) break;
      if (s->drop.move_state.compare_exchange_strong(seen, 2)) break;
    }
    return DropEnd{};
  }
  s->closed_reason = ev.reason;
  s->closed_outcome = outcome;
  if (VerdictLockEngaged(*s)) {
    AttachSession* raw = s.get();
    s->verdict.held_while_locked = [raw] { return ReportSessionEnded(*raw, "_locked"); };
    return DropEnd{};
  }
  if (outcome == picker_cause::CloseOutcome::kStopped) return ActiveVerdictSteps().auto_start_stopped(s);
  return DropEnd{.ends = true, .err = ReportSessionEnded(*s, "")};
}

base::Error ReportSessionEnded(AttachSession& s, std::string_view suffix) {
  s.conn_ev.Picker(picker_cause::ClosedPickerCause(s.closed_outcome, s.closed_reason, suffix));
  s.picker_notice = picker_cause::ClosedPickerNotice(s.closed_outcome, s.closed_reason, s.args.sid);
  return flow_errors::ReturnToPicker();
}

base::Error DemotionOutcome(AttachSession& s, std::string_view sid, base::Error err) {
  if (!base::Is(err, flow_errors::ReturnToPicker()) || s.closed_reason != "superseded") return err;
  // The write role knows who took write when the room said so.
  std::string banner = attach::ActiveAttachFeatures().LossBanner(s);
  return flow_errors::ViewRequestError(
      flow_errors::ViewRequest{.sid = std::string(sid), .gw_fp = {}, .banner = std::move(banner)});
}

void ReleaseModalScreen(AttachSession& s) {
  s.pager_open.store(false);
  EmitTitle(s, IsConnected(s));
  // The block's reports held while the view was up.
  if (attach::ActiveAttachFeatures().trellResend) attach::ActiveAttachFeatures().trellResend(s);
}

void LeaveModalScreen(AttachSession& s, std::string_view text, bool restore) {
  ActiveVerdictSteps().write_screen(s, text);
  // A view drawn over a full-screen remote program took its alternate
  // screen, and leaving the view left the terminal on the primary one: the
  // program's screen is entered again and drawn anew (the re-render enters
  // it and asks the daemon for the screen).
  const bool remote_alt = s.stream.wire.remote_alt.load() && !s.nested_active.load();
  // A resize under the view: the terminal resized its saved screen its own
  // way, the composer's old box with it, not as the remote's was.
  const bool resized = s.out.resized_under_view.exchange(false);
  ReleaseModalScreen(s);
  // The view started from the whole screen; rows kept below a full-screen
  // remote program are kept again.
  attach::AssertAltReserveRegion(s);
  // Cleared and asked for before the box is painted over it.
  bool box_after_repaint = false;
  if (remote_alt) {
    s.out.repaint_owed.store(false);
    attach::ActiveRefreshSteps().rerender(s);
  } else if (resized) {
    // The box opens over the repaint: one drawn now would hold the repaint
    // behind it.
    s.out.repaint_owed.store(false);
    box_after_repaint = restore && attach::holdBoxForRepaint(s) && s.composer.reopen_after_repaint.load();
    attach::ActiveRefreshSteps().rerender(s);
  }
  const bool paid = PayOwedPaint(s);
  if (!paid && restore && !box_after_repaint) {
    (void)paintOpenComposer(s, [&s](std::string_view line, int caret) { paintBoxFeedback(s, line, caret, "", ""); });
  }
  // Live output dropped while the view was up left the remote screen stale.
  if (s.out.repaint_owed.exchange(false)) repaintOrNudge(s);
  if (s.idle_lock_active) (void)s.run.activity.TrySend(session::Pulse{});
}

void WireVerdict(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  const std::weak_ptr<AttachSession> weak = s;
  attach::DropHooks& h = s->drop.hooks;
  auto ended = [](const DropEnd& end) { return end.ends ? std::optional<base::Error>(end.err) : std::nullopt; };
  h.close_outcome_for = [raw](std::string_view reason) { return CloseOutcomeFor(*raw, reason); };
  h.restart_drop = [raw](DropEvent ev) { return RestartDrop(*raw, std::move(ev)); };
  h.on_drop_closed = [weak, ended](DropEvent ev, picker_cause::CloseOutcome outcome) -> std::optional<base::Error> {
    std::shared_ptr<AttachSession> sp = weak.lock();
    if (!sp) return std::nullopt;
    return ended(OnDropClosed(sp, std::move(ev), outcome));
  };
  h.settle_taken_drop = [weak, ended](DropEvent ev) -> std::optional<base::Error> {
    std::shared_ptr<AttachSession> sp = weak.lock();
    if (!sp) return std::nullopt;
    return ended(SettleTakenDrop(sp, std::move(ev)));
  };
  h.settle_verdict_box = [raw] { SettleVerdictBox(*raw); };
}

}  // namespace vantel::app::attach_ends
