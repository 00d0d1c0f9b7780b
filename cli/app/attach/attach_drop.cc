#include "cli/app/attach/attach_drop.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

#include "base/select.h"
#include "base/timer.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/routes/attach_auth/attach_auth.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/routes/pairing/pair_state.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::app::attach {

using session::Pulse;

namespace {

// The reader always posts the end of a stream the swap closed; this only
// bounds a wait that should never be long.
constexpr base::Duration kTakenDropWait = std::chrono::seconds(10);

std::int64_t DropNow(AttachSession& s) { return s.drop.clock->Now().UnixNano(); }

bool LockEngaged(AttachSession& s) { return s.drop.hooks.lock_engaged && s.drop.hooks.lock_engaged(); }

// A stream has attached in this attach and the lock screen is up: no dial.
bool Parked(AttachSession& s) { return s.stream.stream_attached_at.load() != 0 && LockEngaged(s); }

// The park of a drop under the lock screen: the box goes, and the lock
// screen learns why the stream went.
void ParkReconnect(AttachSession& s) {
  if (s.drop.hooks.retire_reconnect_box) s.drop.hooks.retire_reconnect_box();
  {
    std::lock_guard lk(s.drop.mu);
    if (s.drop.drop_while_locked.empty()) {
      s.drop.drop_while_locked = s.drop.last_drop_cause.empty() ? "unknown" : s.drop.last_drop_cause;
    }
  }
  (void)s.run.lock_tick.TrySend(Pulse{});
}

// The reconnect's wait for one attempt: the timer, a forced redial (cuts it
// short) or a verdict (returned). A lock park only re-checks the park, which
// the caller does next.
std::optional<int> AwaitAttempt(AttachSession& s, std::optional<base::Timer>& timer, base::Duration delay) {
  if (delay <= base::Duration{}) {
    // Nothing to wait for; a verdict already posted still wins.
    if (std::optional<int> v = s.run.verdict.TryRecv()) return v;
    (void)s.run.force_redial.TryRecv();
    return std::nullopt;
  }
  // One timer for the whole loop, made at its first wait.
  if (timer) {
    timer->Reset(delay);
  } else {
    timer.emplace(delay, *s.drop.clock);
  }
  std::optional<int> verdict;
  // A park signal while nothing has attached yet is taken and the wait goes
  // on: only an attached stream parks.
  for (bool waiting = true; waiting;) {
    base::Select sel;
    sel.OnRecv(timer->C(), [&](std::optional<base::Time>) { waiting = false; });
    sel.OnRecv(s.run.force_redial, [&](std::optional<Pulse>) { waiting = false; });
    sel.OnRecv(s.run.verdict, [&](std::optional<int> v) {
      verdict = v;
      waiting = false;
    });
    sel.OnRecv(s.run.lock_park, [&](std::optional<Pulse>) { waiting = !Parked(s); });
    sel.Wait();
  }
  timer->Stop();
  return verdict;
}

bool IsPairingRefusal(const base::Error& err) {
  const pairing::PairState st = pairing::PairStateFor(err);
  return st == pairing::PairState::kPending || st == pairing::PairState::kNotPaired ||
         st == pairing::PairState::kUserRefused;
}

std::optional<base::Error> EndsWith(session::DropEnd end) {
  if (end.ends) return std::move(end.err);
  return std::nullopt;
}

picker_cause::CloseOutcome ClassifyClose(AttachSession& s, std::string_view reason) {
  if (s.drop.hooks.close_outcome_for) return s.drop.hooks.close_outcome_for(reason);
  return ActiveAttachFeatures().CloseOutcomeFor(s, reason);
}

DropEvent AbsorbRestart(AttachSession& s, DropEvent ev) {
  if (s.drop.hooks.restart_drop) return s.drop.hooks.restart_drop(std::move(ev));
  return ActiveAttachFeatures().RestartDrop(s, std::move(ev));
}

std::optional<base::Error> DropClosed(const std::shared_ptr<AttachSession>& s, DropEvent ev,
                                      picker_cause::CloseOutcome outcome) {
  if (s->drop.hooks.on_drop_closed) return s->drop.hooks.on_drop_closed(std::move(ev), outcome);
  return EndsWith(ActiveAttachFeatures().OnDropClosed(s, std::move(ev), outcome));
}

std::optional<base::Error> TakenDrop(const std::shared_ptr<AttachSession>& s, DropEvent ev) {
  if (s->drop.hooks.settle_taken_drop) return s->drop.hooks.settle_taken_drop(std::move(ev));
  return EndsWith(ActiveAttachFeatures().SettleTakenDrop(s, std::move(ev)));
}

// What the captive feedback shows outside the reconnect box.
std::string FeedbackStatus(AttachSession& s) {
  if (s.spin_state.load() == kSpinConnect) return "connecting…";
  return CurrentReconnectStatus(s);
}

// A status for the shown box: the reconnect box takes a route status as
// its title when it is up; else the shown compose box draws it.
void DrawShownBox(AttachSession& s, std::string_view text) {
  const DropHooks& h = s.drop.hooks;
  if (h.route_status && !h.route_status(std::string(text))) {
    if (h.paint_reconnect_strip) h.paint_reconnect_strip();
    return;
  }
  if (h.paint_shown_box) h.paint_shown_box(text);
}

// A reattach by hand whose first dial failed is a reconnect like any other:
// the box takes the keys from now on.
void TakeKeysForTheBox(AttachSession& s) {
  if (!HandReattachKeysToBox(s)) return;
  if (!s.drop.hooks.reconnect_box_up || !s.drop.hooks.reconnect_box_up()) return;
  {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.SetCaptive(true);
  }
  if (s.drop.hooks.paint_reconnect_strip) s.drop.hooks.paint_reconnect_strip();
}

}  // namespace

const base::Error& ReconnectParked() {
  static const base::Error& err =
      base::Sentinel(std::string(build_channel::Names().Client) + ": reconnect parked behind the lock screen");
  return err;
}

void AbandonDial(AttachSession& s, const base::Chan<std::monostate>& abandon, const base::Chan<DialOutcome>& results) {
  abandon.Close();
  auto done = std::make_shared<const base::Chan<Pulse>>(0);
  s.lock.late_dial.store(done);
  // Only this thread receives the abandoned dial's outcome: a stream it
  // still delivers is never used.
  std::thread([results, done] {
    std::optional<DialOutcome> late = results.Recv();
    if (late && late->conn) (void)late->conn->Close();
    done->Close();
  }).detach();
}

bool AwaitLateDial(AttachSession& s) {
  for (;;) {
    std::shared_ptr<const base::Chan<Pulse>> late = s.lock.late_dial.load();
    if (!late) return true;
    bool finished = false;
    bool parked = false;
    base::Select sel;
    sel.OnRecv(*late, [&](std::optional<Pulse>) { finished = true; });
    sel.OnRecv(s.run.lock_park, [&](std::optional<Pulse>) { parked = s.suppress.load(); });
    sel.Wait();
    if (finished) {
      // A newer abandoned dial stored meanwhile stays to be waited for.
      (void)s.lock.late_dial.compare_exchange_strong(late, nullptr);
      return true;
    }
    if (parked) return false;
  }
}

void JoinLateDial(AttachSession& s, base::Duration bound) {
  std::shared_ptr<const base::Chan<Pulse>> late = s.lock.late_dial.load();
  if (!late) return;
  (void)late->RecvFor(bound);
  (void)s.lock.late_dial.compare_exchange_strong(late, nullptr);
}

const base::Error& DialAbandoned() {
  static const base::Error& err =
      base::Sentinel(std::string(build_channel::Names().Client) + ": dial abandoned for a forced redial");
  return err;
}

std::optional<base::Error> OnStreamDrop(const std::shared_ptr<AttachSession>& s, DropEvent ev) {
  // A shown harness's close is its end: the attach waits for /back or
  // another harness; any other drop reconnects the harness below.
  if (s->harness.shown.load() && ActiveAttachFeatures().harnessStreamDrop(s, ev)) return std::nullopt;
  MarkDisconnected(*s);
  if (ev.closed) s->conn_ev.Closed(ev.reason);
  ev = AbsorbRestart(*s, std::move(ev));
  if (ev.closed || s->drop.move_state.load() != 0) {
    const picker_cause::CloseOutcome outcome = ClassifyClose(*s, ev.reason);
    if (outcome != picker_cause::CloseOutcome::kTransient) return DropClosed(s, std::move(ev), outcome);
  }
  EmitDropEvent(*s, ev);
  EmitTitle(*s, false);
  if (LockEngaged(*s)) {
    (void)CloseLiveConn(*s);
    ParkReconnect(*s);
    return std::nullopt;
  }
  s->drop.box_was_open_pre_drop = s->drop.hooks.composer_open && s->drop.hooks.composer_open();
  if (s->drop.hooks.show_reconnect_box) s->drop.hooks.show_reconnect_box();
  if (base::Error err = SwapStream(s, /*discard_replay=*/false)) return err;
  return std::nullopt;
}

void EmitDropEvent(AttachSession& s, const DropEvent& ev) {
  const std::optional<std::string> recorded = TakeDropCause(s);
  const std::string cause = conn_events::DropCause(!ev.err, recorded.value_or(""));
  {
    std::lock_guard lk(s.drop.mu);
    s.drop.last_drop_cause = cause;
  }
  const std::int64_t now = DropNow(s);
  s.conn_ev.Drop(cause, DropIdle(s.stream.last_inbound_at.load(), s.stream.stream_attached_at.load(), now));
  s.drop.drop_at.store(now);
}

base::Duration DropIdle(std::int64_t last_inbound, std::int64_t attached_at, std::int64_t now) {
  if (last_inbound != 0) return base::Duration(now - last_inbound);
  if (attached_at != 0) return base::Duration(now - attached_at);
  return base::Duration{};
}

void MarkDisconnected(AttachSession& s) {
  bool was = false;
  {
    std::lock_guard lk(s.stream.connMu);
    was = s.stream.connected;
    s.stream.connected = false;
  }
  if (was) s.stream.stream_detached_at.store(DropNow(s));
}

bool TakeAndClosePtyConn(AttachSession& s) {
  std::shared_ptr<WriteBoundConn> conn;
  bool was = false;
  {
    std::lock_guard lk(s.stream.connMu);
    was = s.stream.connected && s.stream.pty_conn != nullptr;
    conn = std::move(s.stream.pty_conn);
    s.stream.pty_conn = nullptr;
    s.stream.connected = false;
  }
  if (conn) (void)conn->Close();
  return was;
}

bool CloseLiveConn(AttachSession& s) {
  CancelPendingRefresh(s);
  {
    std::lock_guard lk(s.drop.mu);
    if (s.drop.owed_tail && !s.drop.owed_tail->reconnect_box) s.drop.owed_tail = nullptr;
    s.drop.replay_tail = nullptr;
  }
  const bool was = TakeAndClosePtyConn(s);
  if (was) s.stream.stream_detached_at.store(DropNow(s));
  return was;
}

std::optional<std::string> TakeDropCause(AttachSession& s) {
  std::shared_ptr<const std::string> cause = s.stream.drop_cause.exchange(nullptr);
  if (!cause) return std::nullopt;
  return *cause;
}

namespace {

// The spinner once a new stream is in: a transfer that goes on across the
// swap keeps its own, anything else (the reconnect's) stops. A transfer that
// ends while this runs leaves no spinner behind.
void SpinAfterSwap(AttachSession& s) {
  std::shared_ptr<const session::TransferShow> transfer = s.upload.transfer.load();
  const std::int32_t want = transfer ? transfer->dir : kSpinNone;
  s.spin_state.store(want);
  if (want != kSpinNone && !s.upload.transfer.load()) {
    std::int32_t cur = want;
    (void)s.spin_state.compare_exchange_strong(cur, kSpinNone);
  }
}

}  // namespace

base::Error SwapStream(const std::shared_ptr<AttachSession>& s, bool discard_replay) {
  if (CloseLiveConn(*s)) {
    std::optional<DropEvent> taken = s->run.drop.RecvFor(kTakenDropWait);
    if (taken) {
      if (std::optional<base::Error> end = TakenDrop(s, std::move(*taken))) return std::move(*end);
      if (IsConnected(*s)) return base::Error();
    }
  } else {
    (void)TakeDropCause(*s);
  }
  const SwapPlan plan{.show_connecting = false,
                      .settle = true,
                      .close_connecting = false,
                      .close_pre_drop = !s->drop.box_was_open_pre_drop};
  (void)s->run.unlock.TryRecv();
  base::Result<std::shared_ptr<base::Conn>> conn = Reconnect(s);
  if (!conn.ok()) {
    if (base::Is(conn.error(), ReconnectParked())) {
      ParkReconnect(*s);
      return base::Error();
    }
    return conn.error();
  }
  SpinAfterSwap(*s);
  if (LockEngaged(*s)) {
    if (s->drop.hooks.retire_reconnect_box) s->drop.hooks.retire_reconnect_box();
    AttachStream(s, std::move(*conn));
    return base::Error();
  }
  s->stream.last_output_at.store(0);
  std::int64_t printed = 0;
  {
    std::lock_guard lk(s->stdout_mu);
    if (s->cursor_trk) printed = s->cursor_trk->Printed();
  }
  s->drop.replay_drawn.store(false);
  s->drop.replay_continues.store(false);
  AttachStream(s, std::move(*conn));
  WaitBoxSettle(*s);
  // No replay drawn yet (a stream stalled before or inside it): the box stays
  // up and the screen as it is until the replay is drawn; should the stream
  // end first, its drop redials like any other.
  if (!s->drop.replay_drawn.load()) {
    auto tail = std::make_shared<const SwapTail>(
        SwapTail{.plan = plan, .discard_replay = discard_replay, .printed = printed});
    {
      std::lock_guard lk(s->drop.mu);
      s->drop.replay_tail = tail;
    }
    if (!s->drop.replay_drawn.load()) return base::Error();
    std::lock_guard lk(s->drop.mu);
    if (s->drop.replay_tail != tail) return base::Error();
    s->drop.replay_tail = nullptr;
  }
  bool blank = false;
  {
    std::lock_guard lk(s->stdout_mu);
    blank = s->cursor_trk && s->cursor_trk->Printed() == printed;
  }
  RestoreAfterSwap(*s, plan, discard_replay, blank);
  return base::Error();
}

void RestoreAfterSwap(AttachSession& s, const SwapPlan& plan, bool discard_replay, bool blank_replay) {
  if (!s.pager_open.load()) {
    {
      std::lock_guard lk(s.drop.mu);
      s.drop.owed_tail = nullptr;
    }
    PaintSwapTail(s, plan, discard_replay, blank_replay);
    return;
  }
  auto tail = std::make_shared<const SwapTail>(
      SwapTail{.plan = plan, .discard_replay = discard_replay, .blank_replay = blank_replay});
  {
    std::lock_guard lk(s.drop.mu);
    s.drop.owed_tail = tail;
  }
  // The view may have closed meanwhile without seeing the tail: whoever
  // still finds this very tail pays it.
  if (s.pager_open.load()) return;
  {
    std::lock_guard lk(s.drop.mu);
    if (s.drop.owed_tail != tail) return;
    s.drop.owed_tail = nullptr;
  }
  PaintSwapTail(s, plan, discard_replay, blank_replay);
}

void NoteReplayDrawn(AttachSession& s) {
  if (s.drop.replay_drawn.exchange(true)) return;
  (void)s.run.replay_drawn.TrySend(Pulse{});
}

void PayReplayTail(AttachSession& s) {
  std::shared_ptr<const SwapTail> tail;
  {
    std::lock_guard lk(s.drop.mu);
    tail = std::move(s.drop.replay_tail);
    s.drop.replay_tail = nullptr;
  }
  if (!tail) return;
  bool blank = false;
  {
    std::lock_guard lk(s.stdout_mu);
    blank = s.cursor_trk && s.cursor_trk->Printed() == tail->printed;
  }
  RestoreAfterSwap(s, tail->plan, tail->discard_replay, blank);
}

void PayOwedSwapTail(AttachSession& s) {
  std::shared_ptr<const SwapTail> tail;
  {
    std::lock_guard lk(s.drop.mu);
    if (!s.drop.owed_tail || s.drop.owed_tail->reconnect_box) return;
    tail = std::move(s.drop.owed_tail);
    s.drop.owed_tail = nullptr;
  }
  PaintSwapTail(s, tail->plan, tail->discard_replay, tail->blank_replay);
}

void PaintSwapTail(AttachSession& s, const SwapPlan& plan, bool discard_replay, bool blank_replay) {
  DropHooks& h = s.drop.hooks;
  if (h.hide_reconnect_box) h.hide_reconnect_box(discard_replay);
  if (h.end_reconnect_keys) h.end_reconnect_keys();
  if (plan.close_connecting) {
    if (h.close_connecting_box) h.close_connecting_box();
  } else if (plan.close_pre_drop) {
    if (h.close_composer_box_discard) h.close_composer_box_discard(discard_replay);
  }
  EmitTitle(s, true);
  // A re-render and the settling repaint draw the primary screen afresh: a
  // five-screen answer erases the terminal's scrollback, a plain one clears
  // the screen into it and draws it again. After a replay that went on where
  // the terminal's output stood (a blank one too: nothing came meanwhile)
  // the primary screen has nothing to mend, and its history is kept whole.
  const bool continued = s.drop.replay_continues.load();
  bool rerender = false;
  if (!discard_replay && !s.nested_active.load()) {
    rerender = s.stream.wire.remote_alt.load() || (blank_replay && !continued);
  }
  // An ACP harness's view draws every row itself: the box's rows are
  // drawn over by its paint, never by a replay.
  if (const std::shared_ptr<session::ShownHarness> shown = s.harness.shown.load(); shown && shown->acp) rerender = true;
  if (rerender && h.rerender) h.rerender(false);
  if (h.paint_local_ui) h.paint_local_ui();
  // A replay drawn below the skipped-output divider is the screen as it
  // stands, the divider marking the gap: a settling repaint would clear the
  // divider away.
  const bool divider = s.out.spare_divider.load();
  if (!discard_replay && !rerender && !continued && !divider && h.arm_settle_repaint) h.arm_settle_repaint();
}

base::Result<std::shared_ptr<base::Conn>> Reconnect(const std::shared_ptr<AttachSession>& s) {
  std::optional<base::Timer> timer;
  struct Leave {
    AttachSession& s;
    std::optional<base::Timer>& timer;
    ~Leave() {
      if (timer) timer->Stop();
      s.drop.reconnect_attempt.store(0);
    }
  } leave{*s, timer};
  (void)s->run.lock_park.TryRecv();

  int attempt = 1;
  int refusals = 0;
  base::Duration spent{};
  bool at_once = false;  // the dial was abandoned for a forced redial
  while (!Parked(*s)) {
    const base::Duration delay = attach_auth::nextRetryDelay(attempt, s->auth.authRefusal() != 0,
                                                             s->stream.stream_attached_at.load() != 0);
    const base::Duration wait = at_once ? base::Duration{} : std::max(base::Duration{}, delay - spent);
    at_once = false;
    s->drop.reconnect_delay_ns.store(wait.count());
    s->drop.reconnect_attempt.store(attempt);
    RedrawCaptiveStatus(*s);

    const base::SteadyTime wait_start = s->drop.clock->Steady();
    if (std::optional<int> verdict = AwaitAttempt(*s, timer, wait / s->drop.wait_divisor)) {
      return EndReconnectOnVerdict(*s, *verdict);
    }
    if (Parked(*s)) return ReconnectParked();
    const base::Duration waited = s->drop.clock->Steady() - wait_start;

    DialOutcome dialled =
        s->drop.hooks.attempt_dial ? s->drop.hooks.attempt_dial(attempt, waited) : AttemptDial(s, attempt, waited);
    spent = dialled.spent;
    if (dialled.verdict) return EndReconnectOnVerdict(*s, *dialled.verdict);
    if (base::Is(dialled.err, ReconnectParked())) return dialled.err;
    if (base::Is(dialled.err, DialAbandoned())) {
      ++attempt;
      at_once = true;
      continue;
    }
    s->auth.noteAuthRefusal(dialled.err);
    if (dialled.err) s->stream.start_budget_at.store(0);
    if (!dialled.err && dialled.conn) return dialled.conn;
    if (!dialled.err) return base::MakeError("attach: dial gave no stream");
    TakeKeysForTheBox(*s);
    refusals = IsPairingRefusal(dialled.err) ? refusals + 1 : 0;
    if (refusals >= 3 && s->stream.stream_attached_at.load() == 0) {
      AbandonReconnect(*s);
      return dialled.err;
    }
    ++attempt;
  }
  return ReconnectParked();
}

base::Error EndReconnectOnVerdict(AttachSession& s, int action) {
  AbandonReconnect(s);
  if (s.drop.hooks.settle_verdict_box) {
    s.drop.hooks.settle_verdict_box();
  } else {
    ActiveAttachFeatures().SettleVerdictBox(s);
  }
  return picker_cause::VerdictReturn([&s](std::string_view cause) { s.conn_ev.Picker(cause); }, "_reconnecting",
                                     action, action == picker_cause::kVerdictSwitch ? s.switch_target : nullptr);
}

void AbandonReconnect(AttachSession& s) {
  const std::int64_t at = s.drop.drop_at.exchange(0);
  if (at == 0) return;
  s.conn_ev.AttachAbandoned(base::Duration(DropNow(s) - at));
}

DialOutcome AttemptDial(const std::shared_ptr<AttachSession>& s, int attempt, base::Duration waited) {
  OpenOptions ask = ActiveAttachFeatures().RetryAsk(*s, attempt);
  s->conn_ev.Attempt(attempt, base::Duration(s->drop.reconnect_delay_ns.load()), waited, ask.fresh);
  const bool waits = ask.wait > base::Duration{};
  if (waits) s->drop.reconnect_delay_ns.store(ask.wait.count());
  s->drop.carrier_waiting.store(waits);
  RedrawCaptiveStatus(*s);
  const base::SteadyTime start = s->drop.clock->Steady();
  DialOutcome out = ActiveAttachFeatures().DialUnlessLocked(s, std::move(ask));
  s->drop.carrier_waiting.store(false);
  if (waits) out.spent = s->drop.clock->Steady() - start;
  return out;
}

base::Result<std::shared_ptr<base::Conn>> DialStream(AttachSession& s, const OpenOptions& opts) {
  if (s.drop.hooks.dial_pty) return s.drop.hooks.dial_pty(opts);
  return OpenPTY(s, opts);
}

base::Result<std::shared_ptr<base::Conn>> ReconnectAfterFailedOpen(const std::shared_ptr<AttachSession>& s) {
  if (s->drop.hooks.show_reconnect_box_with) s->drop.hooks.show_reconnect_box_with("connecting…");
  base::Result<std::shared_ptr<base::Conn>> conn = Reconnect(s);
  if (conn.ok()) s->spin_state.store(kSpinNone);
  return conn;
}

std::string CurrentReconnectStatus(AttachSession& s) {
  // Only a relay route has carriers, and a relay selector's note to add.
  const bool carriers = s.carrier.route_has_relay ? s.carrier.route_has_relay() : route::routeHasRelay();
  const session::ReconnectStatus status{.attempt = s.drop.reconnect_attempt.load(),
                                        .delay = base::Duration(s.drop.reconnect_delay_ns.load()),
                                        .carrier_waiting = s.drop.carrier_waiting.load(),
                                        .auth_refusal = s.auth.authRefusal(),
                                        .carriers = carriers};
  return carriers ? session::ReconnectStatusTag(status) : session::ReconnectStatusTag(status, "");
}

void RedrawCaptiveStatus(AttachSession& s) {
  if (s.pager_open.load()) return;
  std::string status = CurrentReconnectStatus(s);
  std::optional<std::string> left =
      s.drop.hooks.route_status ? s.drop.hooks.route_status(status) : std::optional<std::string>(status);
  if (!left) {
    if (s.drop.hooks.paint_reconnect_strip) s.drop.hooks.paint_reconnect_strip();
    return;
  }
  if (s.drop.hooks.paint_open_composer) s.drop.hooks.paint_open_composer(*left);
}

void RedrawSpinner(AttachSession& s) {
  if (LockEngaged(s) || s.suppress.load() || s.pager_open.load()) return;
  switch (s.spin_state.load()) {
    case kSpinConnect:
      DrawShownBox(s, "connecting…");
      return;
    case kSpinReconnect:
      DrawShownBox(s, CurrentReconnectStatus(s));
      return;
    case kSpinQuit:
      DrawShownBox(s, "quitting…");
      return;
    case kSpinDetach:
      DrawShownBox(s, "detaching…");
      return;
    case kSpinSwitch:
      DrawShownBox(s, "switching session…");
      return;
    default:
      // Transfers draw their own progress; nothing else spins.
      return;
  }
}

void RepaintCaptiveFeedback(AttachSession& s) {
  if (s.drop.hooks.reconnect_box_up && s.drop.hooks.reconnect_box_up()) {
    if (s.drop.hooks.paint_reconnect_strip) s.drop.hooks.paint_reconnect_strip();
    return;
  }
  if (s.drop.hooks.draw_box_feedback) s.drop.hooks.draw_box_feedback(FeedbackStatus(s));
}

bool ConnectCtrlC(AttachSession& s, base::Time now) {
  const std::int64_t at = now.UnixNano();
  const std::int64_t prev = s.keys.lastConnectCtrlC.load();
  if (prev != 0 && at - prev <= kConnectQuitGap.count()) {
    s.keys.lastConnectCtrlC.store(0);
    return true;
  }
  s.keys.lastConnectCtrlC.store(at);
  return false;
}

std::string ForceQuitHintAt(AttachSession& s, base::Time now) {
  const std::int64_t prev = s.keys.lastConnectCtrlC.load();
  if (prev == 0 || now.UnixNano() - prev > kConnectQuitGap.count()) return "";
  if (IsConnected(s)) return "";
  return "ctrl+c again to quit";
}

void WireDrop(const std::shared_ptr<AttachSession>& s) {
  if (const char* v = std::getenv(kRetryDivisorEnv)) {
    const std::string_view text(v);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && n > 0) s->drop.wait_divisor = n;
  }
  AttachSession* raw = s.get();
  DropHooks& h = s->drop.hooks;
  // The reconnect box's own hooks are the box's to fill (WireReconnectBox).
  h.composer_open = [raw] { return composerState(*raw).open; };
  // The composer's line and caret with the status (the captive Ctrl+C).
  h.draw_box_feedback = [raw](std::string_view text) {
    const ComposerState c = composerState(*raw);
    drawBoxFeedback(*raw, c.line, c.caret, text, "");
  };
  h.paint_shown_box = [raw](std::string_view text) {
    (void)paintShownBox(*raw, [raw, text](std::string_view line, int caret) {
      paintBoxFeedback(*raw, line, caret, text, "");
    });
  };
  h.paint_open_composer = [raw](std::string_view text) {
    (void)paintOpenComposer(*raw, [raw, text](std::string_view line, int caret) {
      paintBoxFeedback(*raw, line, caret, "", text);
    });
  };
  h.close_connecting_box = [raw] { CloseConnectingBox(*raw); };
  h.close_composer_box_discard = [raw](bool discard) { CloseComposerBoxDiscard(*raw, discard); };
  h.paint_local_ui = [raw] {
    (void)paintShownBox(*raw, [raw](std::string_view line, int caret) { paintBoxFeedback(*raw, line, caret, "", ""); });
  };
  h.rerender = [raw](bool five_screens) {
    RefreshSteps& steps = ActiveRefreshSteps();
    if (!five_screens && steps.rerender) {
      steps.rerender(*raw);
    } else if (steps.refresh) {
      steps.refresh(*raw);
    }
  };
  h.arm_settle_repaint = [weak = std::weak_ptr<AttachSession>(s)] {
    if (std::shared_ptr<AttachSession> sp = weak.lock()) ArmSettleRepaint(sp);
  };
}

}  // namespace vantel::app::attach
