/*
 * Keeps an attach going while the relay carrier under its stream changes. Each armed watch has a
 * forwarding task that passes its events to the control loop, where OnCarrierEvent either closes
 * the stream or runs SwitchCarrier. A switch sets up the input hold, dials, closes the old stream
 * and collects its drop, attaches the new one, releases the hold and repaints, in that order. The
 * hold and the live connection are shared between threads under connMu, and the key loop finishes
 * the work by calling FlushCarrierHold. Reconnect dials share the same dialling task but wait in
 * DialUnlessLocked.
 */
#include "cli/app/carrier/attach_carrier.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/attach_auth/attach_auth.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::carrier {

using attach::ActiveRunSteps;
using attach::CarrierHold;
using attach::DialOutcome;
using attach::DropEvent;
using attach::DropHooks;
using attach::HeldFrame;
using attach::MutableStream;
using attach::OpenOptions;
using attach::WriteBoundConn;
using session::ArmedWatch;
using session::CarrierDiag;
using session::CarrierEventRecord;
using session::CarrierWatcher;

namespace {

// After a switch the output is polled every 50 ms until it has been quiet for 250 ms, for 2 s at
// most.
constexpr base::Duration kSwitchSettleMax = std::chrono::seconds(2);
constexpr base::Duration kSwitchSettleStep = std::chrono::milliseconds(50);
constexpr base::Duration kSwitchSettleQuiet = std::chrono::milliseconds(250);

std::int64_t CarrierNow(AttachSession& s) { return s.stream.clock->Now().UnixNano(); }

bool Done(AttachSession& s) { return s.run.done.Closed(); }

// Without a hook the screen counts as unlocked.
bool LockUp(AttachSession& s) { return s.drop.hooks.lock_engaged && s.drop.hooks.lock_engaged(); }

// The relay daemon's own watch.
class RelayDaemonWatcher final : public CarrierWatcher {
 public:
  explicit RelayDaemonWatcher(std::shared_ptr<quillane_transport::Watcher> w) : w_(std::move(w)) {}
  void Close() override { w_->Close(); }
  base::Error Err() const override { return w_->Err(); }
  base::Chan<quillane_transport::CarrierEvent> Events() const override { return w_->Events(); }

 private:
  std::shared_ptr<quillane_transport::Watcher> w_;
};

CarrierWatcherFactory DefaultWatcherFactory() {
  return [](const std::string& socket, const std::string& id) -> std::shared_ptr<CarrierWatcher> {
    return std::make_shared<RelayDaemonWatcher>(quillane_transport::Watch(socket, id));
  };
}

// The thread is detached, so fn must own all it uses; callers capture shared pointers and channels
// by value.
void Go(AttachSession& s, std::function<void()> fn) {
  if (s.stream.hooks.go) {
    s.stream.hooks.go(std::move(fn));
    return;
  }
  std::thread(std::move(fn)).detach();
}

// Only a refused watch is logged; a watch that ends for another reason ends silently.
void LogWatchRefusal(const ArmedWatch& armed) {
  const base::Error err = armed.w->Err();
  if (base::Is(err, quillane_transport::ErrWatchRefused)) {
    CarrierDiag("carrier watch refused", {{"session", armed.id}, {"err", err.Text()}});
  }
}

// Hands the watch's events to the control loop until the watch or the
// attach ends.
void ForwardCarrierEvents(std::shared_ptr<const ArmedWatch> armed, base::Chan<CarrierEventRecord> events,
                          base::Chan<session::Pulse> done) {
  const base::Chan<quillane_transport::CarrierEvent> in = armed->w->Events();
  for (;;) {
    std::optional<quillane_transport::CarrierEvent> got;
    bool ended = false;
    bool over = false;
    base::Select sel;
    sel.OnRecv(in, [&](std::optional<quillane_transport::CarrierEvent> ev) {
      if (ev) {
        got = std::move(ev);
      } else {
        ended = true;
      }
    });
    sel.OnRecv(done, [&](std::optional<session::Pulse>) { over = true; });
    sel.Wait();
    if (over) {
      armed->w->Close();
      return;
    }
    // The watch ended by itself, so there is nothing left to close, only a possible refusal to
    // log.
    if (ended) {
      LogWatchRefusal(*armed);
      return;
    }
    // Handing the event over can block when the control loop no longer reads, so this wait also
    // listens to done; otherwise the task could outlive the attach.
    base::Select out;
    // The record carries the id of the watch it came from, which lets OnCarrierEvent discard
    // events of a watch that has since been replaced.
    out.OnSend(events, CarrierEventRecord{armed->id, std::move(*got)}, [](bool) {});
    out.OnRecv(done, [&](std::optional<session::Pulse>) { over = true; });
    out.Wait();
    if (over) {
      armed->w->Close();
      return;
    }
  }
}

// Null means that nothing is watched: the stream has no id, the route has no relay, or the factory
// made no watcher. The forwarding task shares ownership of the watch, so replacing it in the
// session does not free it under the task.
std::shared_ptr<const ArmedWatch> ArmCarrierWatch(const std::shared_ptr<AttachSession>& s, const std::string& id) {
  if (id.empty() || !RouteHasRelay(*s)) return nullptr;
  std::shared_ptr<CarrierWatcher> w = ActiveCarrierWatcherFactory()(s->args.socket, id);
  if (!w) return nullptr;
  auto armed = std::make_shared<const ArmedWatch>(ArmedWatch{id, std::move(w)});
  Go(*s, [armed, events = s->carrier.events, done = s->run.done] { ForwardCarrierEvents(armed, events, done); });
  return armed;
}

// The held input that is lost is told once, on the composer's next opening.
void NoteDroppedInput(AttachSession& s, std::size_t n) {
  // Returning on zero leaves a notice that is already waiting untouched.
  if (n == 0) return;
  attach::setComposerNotice(s, DroppedInputNotice(n));
}

// All the typed bytes lost when the whole hold is thrown away: those kept for replay plus those
// turned away at the limit. With 65533 bytes kept and 5 turned away that is 65538, while a
// successful flush reports just the 5.
std::size_t HeldBytes(const CarrierHold& hold) { return hold.size + hold.dropped; }

// Gives an abandoned dial up: its abandon channel closed, and whatever
// stream it still delivers closed in the background.
// Dials on a thread of the attach; the outcome goes to results (capacity 1,
// so an abandoned dial can always deliver).
void GoDial(const std::shared_ptr<AttachSession>& s, std::string name, OpenOptions opts,
            base::Chan<DialOutcome> results) {
  attach::GoThread(s, std::move(name), [s, opts = std::move(opts), results] {
    DialOutcome out;
    base::Result<std::shared_ptr<base::Conn>> conn = attach::DialStream(*s, opts);
    if (conn.ok()) {
      out.conn = std::move(*conn);
    } else {
      out.err = conn.error();
    }
    (void)results.Send(std::move(out));
  });
}

// The outcome of the race in DialCarrierSwitch. A verdict is looked at first, then the error; the
// connection is used only when neither is set.
struct SwitchDial {
  std::shared_ptr<base::Conn> conn;
  std::optional<int> verdict;
  base::Error err;
};

// Waits for whichever comes first: the dial's outcome, a verdict that ends the attach, or the
// switch limit. The old stream goes on serving until the new one has logged in.
SwitchDial DialCarrierSwitch(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<MutableStream>& live) {
  base::Chan<std::monostate> abandon(0);
  base::Chan<DialOutcome> results(1);
  OpenOptions opts;
  opts.abandon = abandon;
  // The callback owns a reference to the old stream, as it runs on the dialling task and may come
  // after this function has returned.
  opts.at_init = [live] { Mute(live); };
  GoDial(s, "carrier switch dial", std::move(opts), results);
  base::Timer timer(s->carrier.switch_limit, *s->drop.clock);
  SwitchDial got;
  bool timed_out = false;
  base::Select sel;
  sel.OnRecv(results, [&](std::optional<DialOutcome> r) {
    if (!r) {
      got.err = CarrierSwitchAbandoned();
      return;
    }
    got.conn = std::move(r->conn);
    got.err = std::move(r->err);
  });
  // A closed verdict channel reads as verdict 0.
  sel.OnRecv(s->run.verdict, [&](std::optional<int> v) { got.verdict = v.value_or(0); });
  sel.OnRecv(timer.C(), [&](std::optional<base::Time>) { timed_out = true; });
  sel.Wait();
  timer.Stop();
  // The dial is still running here and may yet deliver a stream, so it is given up explicitly
  // rather than just forgotten.
  if (got.verdict || timed_out) {
    attach::AbandonDial(*s, abandon, results);
    if (timed_out) got.err = CarrierSwitchAbandoned();
  }
  return got;
}

// The cause is stored before the close, so that it is in place when the drop is handled. The event
// passed on keeps what the old stream's reader reported about its end, but its error becomes the
// abandoned switch.
std::optional<base::Error> AbandonCarrierSwitch(const std::shared_ptr<AttachSession>& s) {
  DropCarrierHold(*s);
  s->stream.drop_cause.store(std::make_shared<const std::string>("switch_failed"));
  SwitchedDrop old = CloseSwitchedStream(*s);
  DropEvent ev{CarrierSwitchAbandoned(), old.ev.closed, old.ev.reason};
  return ActiveRunSteps().on_drop(s, std::move(ev));
}

// Repaints at once only if no lock screen, pager or nested session is in front, and either the
// remote is on its alternate screen or the cursor tracker counted no new output. In all other
// cases the repaint is left to the settle hook.
void RepaintAfterCarrierSwitch(AttachSession& s, bool cursor_unmoved) {
  DropHooks& h = s.drop.hooks;
  const bool free = !LockUp(s) && !s.pager_open.load() && !s.nested_active.load();
  if (free && (s.stream.wire.remote_alt.load() || cursor_unmoved)) {
    if (h.rerender) h.rerender(false);
    if (h.paint_local_ui) h.paint_local_ui();
    return;
  }
  if (h.arm_settle_repaint) h.arm_settle_repaint();
}

}  // namespace

// One static error, so that base::Is can recognise it wherever it is passed.
const base::Error& CarrierSwitchAbandoned() {
  static const base::Error& err =
      base::Sentinel(std::string(build_channel::Names().Client) + ": carrier switch abandoned");
  return err;
}

// Returned by reference so that ScopedCarrierWatcherFactory can swap it.
CarrierWatcherFactory& ActiveCarrierWatcherFactory() {
  static CarrierWatcherFactory f = DefaultWatcherFactory();
  return f;
}

// The previous factory is kept and put back on destruction, so nested scopes must end in reverse
// order.
ScopedCarrierWatcherFactory::ScopedCarrierWatcherFactory(CarrierWatcherFactory f)
    : saved_(std::exchange(ActiveCarrierWatcherFactory(), std::move(f))) {}

ScopedCarrierWatcherFactory::~ScopedCarrierWatcherFactory() { ActiveCarrierWatcherFactory() = std::move(saved_); }

bool RouteHasRelay(AttachSession& s) {
  if (s.carrier.route_has_relay) return s.carrier.route_has_relay();
  return route::routeHasRelay();
}

// The new watch is swapped in before the old one is closed. An event the old watch still delivers
// then carries an id that no longer matches and is ignored. Without a new watch the slot becomes
// null, which ignores every event.
void RearmCarrierWatch(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<base::Conn>& conn) {
  const std::string id = session::TakeCarrierStream(s->carrier, conn);
  std::shared_ptr<const ArmedWatch> armed = ArmCarrierWatch(s, id);
  std::shared_ptr<const ArmedWatch> prev = s->carrier.watch.exchange(std::move(armed));
  if (prev) prev->w->Close();
}

std::optional<base::Error> OnCarrierEvent(const std::shared_ptr<AttachSession>& s, const CarrierEventRecord& rec) {
  std::shared_ptr<const ArmedWatch> armed = s->carrier.watch.load();
  // For example, a "carrier_dead" recorded for an earlier stream's id must not close the stream
  // that has replaced it.
  if (!armed || rec.armed_for != armed->id) return std::nullopt;
  CarrierDiag("carrier event", {{"event", rec.event.event}, {"session", rec.event.session_id}});
  if (rec.event.event == "carrier_dead") {
    CloseDeadCarrier(*s);
    return std::nullopt;
  }
  if (rec.event.event == "carrier_replaced") {
    if (MaySwitchCarrier(*s)) return SwitchCarrier(s);
    CarrierDiag("carrier switch skipped", {{"session", rec.event.session_id}});
  }
  // Any other event, such as "carrier_moved", has been logged above and changes nothing.
  return std::nullopt;
}

// A switch is refused while the attach is quitting, detaching or moving to another session, when
// it is not connected or is locked, and while a hold exists, so two switches never overlap.
bool MaySwitchCarrier(AttachSession& s) {
  const std::int32_t spin = s.spin_state.load();
  if (spin == attach::kSpinQuit || spin == attach::kSpinDetach || spin == attach::kSpinSwitch) return false;
  if (!attach::IsConnected(s) || LockUp(s) || CarrierSwitching(s)) return false;
  // A harness shown in place of the session keeps its stream until it goes.
  if (s.harness.shown.load()) return false;
  // A verdict already queued is about to end the attach, so a new stream would be pointless.
  return s.run.verdict.Len() == 0;
}

// The connection is copied under connMu and closed outside it. Nothing else is torn down here: the
// reader fails on the closed connection, and the drop it posts starts the reconnect.
void CloseDeadCarrier(AttachSession& s) {
  std::shared_ptr<WriteBoundConn> conn;
  bool connected = false;
  {
    std::lock_guard lk(s.stream.connMu);
    conn = s.stream.pty_conn;
    connected = s.stream.connected;
  }
  if (!connected || !conn) return;
  s.stream.drop_cause.store(std::make_shared<const std::string>("carrier_dead"));
  (void)conn->Close();
}

std::optional<base::Error> SwitchCarrier(const std::shared_ptr<AttachSession>& s) {
  // The hold comes first, so that keys typed during the dial are kept rather than written to a
  // stream about to be closed.
  BeginCarrierHold(*s);
  s->conn_ev.Drop("carrier_replaced", attach::DropIdle(s->stream.last_inbound_at.load(),
                                               s->stream.stream_attached_at.load(), CarrierNow(*s)));
  SwitchDial dialled = DialCarrierSwitch(s, s->stream.live_stream.load());
  // A verdict ends the attach, so the held input is given up and told before the verdict is
  // handled.
  if (dialled.verdict) {
    DropCarrierHold(*s);
    return ActiveRunSteps().on_verdict(s, *dialled.verdict);
  }
  if (dialled.err || !dialled.conn) return AbandonCarrierSwitch(s);
  // The old stream's drop is collected before the new one is attached; left in the channel, it
  // would look like a drop of the new stream.
  SwitchedDrop old = CloseSwitchedStream(*s);
  if (old.had_stream && old.ev.closed) s->conn_ev.Closed(old.ev.reason);
  (void)attach::TakeDropCause(*s);
  AttachSwitchedStream(s, std::move(dialled.conn));
  return std::nullopt;
}

// When there was no connection to close, had_stream stays false and no drop is awaited. If the
// drop does not arrive within ten seconds, ev keeps its defaults although had_stream is true.
SwitchedDrop CloseSwitchedStream(AttachSession& s) {
  SwitchedDrop out;
  if (!attach::TakeAndClosePtyConn(s)) return out;
  // The old stream's reader posts exactly one drop when it ends.
  if (std::optional<DropEvent> ev = s.run.drop.RecvFor(std::chrono::seconds(10))) out.ev = std::move(*ev);
  out.had_stream = true;
  return out;
}

void AttachSwitchedStream(const std::shared_ptr<AttachSession>& s, std::shared_ptr<base::Conn> conn) {
  // Zero stands for no output yet, so the settle loop below cannot take the old stream's last
  // output for the new stream's.
  s->stream.last_output_at.store(0);
  std::int64_t printed = 0;
  {
    // The count before the new stream draws, compared after settling to learn whether it printed
    // anything.
    std::lock_guard lk(s->stdout_mu);
    if (s->cursor_trk) printed = s->cursor_trk->Printed();
  }
  s->drop.drop_at.store(CarrierNow(*s));
  attach::AttachStream(s, std::move(conn));
  // This must follow AttachStream, because the release takes the current pty_conn as the hold's
  // target.
  ReleaseCarrierHold(*s);
  const auto start = std::chrono::steady_clock::now();
  // If the last output came 300 ms after the start, the loop ends at about 550 ms. A stream that
  // sends nothing takes the full 2 s, unless the attach ends first.
  while (std::chrono::steady_clock::now() - start < kSwitchSettleMax && !Done(*s)) {
    const std::int64_t last = s->stream.last_output_at.load();
    if (last != 0 && CarrierNow(*s) - last >= std::chrono::nanoseconds(kSwitchSettleQuiet).count()) break;
    std::this_thread::sleep_for(kSwitchSettleStep);
  }
  bool unmoved = false;
  {
    std::lock_guard lk(s->stdout_mu);
    unmoved = s->cursor_trk && s->cursor_trk->Printed() == printed;
  }
  RepaintAfterCarrierSwitch(*s, unmoved);
}

void BeginCarrierHold(AttachSession& s) {
  std::lock_guard lk(s.stream.connMu);
  s.stream.carrier_hold = std::make_shared<CarrierHold>();
}

bool CarrierSwitching(AttachSession& s) {
  std::lock_guard lk(s.stream.connMu);
  return s.stream.carrier_hold != nullptr;
}

// The hold is taken out under the lock, so just one caller gets it and reports its bytes; a second
// call finds none and says nothing.
void DropCarrierHold(AttachSession& s) {
  std::shared_ptr<CarrierHold> hold;
  {
    std::lock_guard lk(s.stream.connMu);
    hold = std::move(s.stream.carrier_hold);
    s.stream.carrier_hold = nullptr;
  }
  if (hold) NoteDroppedInput(s, HeldBytes(*hold));
}

// The hold stays in place until the key loop flushes it, so keys typed between the release and the
// flush still queue behind the earlier ones.
void ReleaseCarrierHold(AttachSession& s) {
  {
    std::lock_guard lk(s.stream.connMu);
    if (s.stream.carrier_hold) s.stream.carrier_hold->target = s.stream.pty_conn;
  }
  (void)s.run.flush_pulse.TrySend(session::Pulse{});
}

void FlushCarrierHold(AttachSession& s) {
  std::shared_ptr<CarrierHold> hold;
  std::shared_ptr<WriteBoundConn> conn;
  bool connected = false;
  {
    std::lock_guard lk(s.stream.connMu);
    // No target means that the switch is still dialling; the hold must stay until
    // ReleaseCarrierHold sets one.
    if (!s.stream.carrier_hold || !s.stream.carrier_hold->target) return;
    // From here on input is no longer held, which is why the flush belongs on the key loop: a key
    // sent from another thread could overtake the frames still to be replayed.
    hold = std::move(s.stream.carrier_hold);
    s.stream.carrier_hold = nullptr;
    conn = s.stream.pty_conn;
    connected = s.stream.connected;
  }
  // The keys were meant for the stream the switch attached. If that one has gone or been replaced,
  // they are reported as lost, not typed into another stream.
  if (!connected || !conn || conn != hold->target) {
    NoteDroppedInput(s, HeldBytes(*hold));
    return;
  }
  // A resize during the switch was only noted. It goes out before the frames, so that the remote
  // handles the replayed keys at the right size.
  if (hold->size_owed) {
    attach::BroadcastRemoteSize(s);
    if (conn->closed()) {
      NoteDroppedInput(s, HeldBytes(*hold));
      return;
    }
  }
  for (const HeldFrame& f : hold->frames) {
    if (protocol::WritePTYFrame(*conn, f.type, f.payload)) {
      (void)conn->Close();
      NoteDroppedInput(s, HeldBytes(*hold));
      return;
    }
  }
  // All the held frames went out, so only the bytes turned away at the limit are reported, and
  // nothing when there were none.
  NoteDroppedInput(s, hold->dropped);
}

std::string DroppedInputNotice(std::size_t n) {
  return base::Sprintf("carrier switch: %d byte(s) of typed input dropped", static_cast<long long>(n));
}

void Mute(const std::shared_ptr<MutableStream>& ms) {
  if (!ms) return;
  // The flag is set before the deadline wakes the reader, so the woken read already finds the
  // stream muted.
  ms->muted.store(true);
  // A deadline of now ends a read in progress while leaving the connection open.
  if (ms->conn) ms->conn->conn()->SetReadDeadline(std::chrono::steady_clock::now());
  (void)ms->stopped.RecvFor(kMuteWait);
}

// Attempt 1 asks for the delay before attempt 2, for example 2 s, so the relay daemon spends that
// time looking for a carrier. The lower clamp keeps the wait above zero, which DialUnlessLocked
// needs to let a verdict or a forced redial interrupt the dial.
OpenOptions RetryAsk(AttachSession& s, int attempt) {
  OpenOptions ask;
  if (!RouteHasRelay(s)) return ask;
  ask.fresh = true;
  const base::Duration next = attach_auth::nextRetryDelay(attempt + 1, s.auth.authRefusal() != 0,
                                                          s.stream.stream_attached_at.load() != 0);
  ask.wait = std::clamp<base::Duration>(next, kCarrierWaitMin, kCarrierWaitMax);
  return ask;
}

DialOutcome DialUnlessLocked(const std::shared_ptr<AttachSession>& s, OpenOptions opts) {
  DialOutcome out;
  const bool attached = s->stream.stream_attached_at.load() != 0;
  // One dial at a time once the session has attached: an abandoned one
  // finishes (its stream closed) before the next starts.
  if (attached && !attach::AwaitLateDial(*s)) {
    out.err = attach::ReconnectParked();
    return out;
  }
  // The relay daemon may hold a dial for its whole carrier wait: a verdict
  // or a forced redial must not wait behind it. Any dial gives way to the
  // lock screen, which keeps what it delivers from ever being used.
  const bool waits = opts.wait > base::Duration{};
  base::Chan<std::monostate> abandon(0);
  base::Chan<DialOutcome> results(1);
  opts.abandon = abandon;
  GoDial(s, "reconnect dial", std::move(opts), results);
  // Each turn builds a new select, since a lock pulse may turn out not to matter and the wait then
  // goes on for the same dial.
  for (;;) {
    bool got = false;
    bool redial = false;
    bool parked = false;
    std::optional<int> verdict;
    base::Select sel;
    sel.OnRecv(results, [&](std::optional<DialOutcome> r) {
      got = true;
      if (r) out = std::move(*r);
    });
    if (waits) {
      sel.OnRecv(s->run.verdict, [&](std::optional<int> v) { verdict = v.value_or(0); });
      sel.OnRecv(s->run.force_redial, [&](std::optional<session::Pulse>) { redial = true; });
    }
    // The pulse parks the dial only if the session has attached before and suppress is set;
    // otherwise it is used up and the loop continues.
    sel.OnRecv(s->run.lock_park, [&](std::optional<session::Pulse>) { parked = attached && s->suppress.load(); });
    sel.Wait();
    if (got) {
      return out;
    }
    if (!verdict && !redial && !parked) continue;
    attach::AbandonDial(*s, abandon, results);
    out = DialOutcome{};
    // The dial has been given up by now, and the outcome names the reason: a verdict, a forced
    // redial or the lock screen.
    if (verdict) {
      out.verdict = verdict;
    } else if (redial) {
      // The reconnect loop sees the redial too and dials again at once.
      (void)s->run.force_redial.TrySend(session::Pulse{});
      out.err = attach::DialAbandoned();
    } else {
      out.err = attach::ReconnectParked();
    }
    return out;
  }
}

}  // namespace vantel::app::carrier
