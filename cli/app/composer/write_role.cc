#include "cli/app/composer/write_role.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/env_period.h"
#include "base/select.h"
#include "base/strings.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/view_core/readonly_box.h"
#include "cli/internal/sessions/take_io/take_text.h"

namespace vantel::app::composer {
namespace {

using write_gate::State;

constexpr base::Duration kInstantAfter = 30 * base::kSecond;
constexpr base::Duration kLostBandFor = 10 * base::kSecond;
constexpr unsigned char kEsc = 0x1b;

}  // namespace

const base::Error& kErrOtherDeviceKept = base::Sentinel("the other device kept write mode");

base::Duration LostBandLength() {
  // A test build lets the environment shorten the band (up to its 10 s), so
  // a whole-program test sees it go within a short case; no other build
  // reads it.
#ifdef VANTEL_TEST_ADDRESSES
  static const base::Duration band =
      std::min(base::PeriodFromEnv("VANTEL_TEST_LOST_BAND_MS", kLostBandFor), kLostBandFor);
  return band;
#else
  return kLostBandFor;
#endif
}

bool takeIsInstant(const std::optional<protocol::ModeFrame>& frame, base::Time now) {
  if (!frame || !frame->has_writer()) return false;
  if (frame->writer_input_at.empty()) return true;
  base::Result<base::Time> at = base::ParseRFC3339(frame->writer_input_at);
  if (!at.ok()) return false;
  return now.Sub(*at) > kInstantAfter;
}

std::string stagedKeyFor(std::string_view chunk) {
  for (char c : chunk) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return {};
  }
  return std::string(chunk);
}

std::string lostModeText(const std::optional<protocol::ModeFrame>& frame) {
  if (!frame || !frame->has_writer()) return {};
  protocol::SessionWriter w;
  if (base::json::Unmarshal(frame->writer, w) || w.mode.empty()) return {};
  if (w.mode.size() >= 4 && w.mode.starts_with("auto")) return "auto write";
  return "write mode";
}

WriteRole::WriteRole(write_gate::Gate& gate, view_core::readOnlyBoxState& box, base::Chan<std::monostate> done,
                     WriteRoleSteps steps)
    : gate_(gate), box_(box), done_(std::move(done)), steps_(std::move(steps)) {
  if (!steps_.now) steps_.now = [] { return base::DefaultClock().Now(); };
}

WriteRole::~WriteRole() = default;

bool WriteRole::tryPost(roomEvent ev) const { return events_.TrySend(std::move(ev)); }

bool WriteRole::postRoom(roomEvent ev) const {
  bool sent = false;
  base::Select sel;
  sel.OnSend(events_, std::move(ev), [&](bool ok) { sent = ok; });
  sel.OnRecv(done_);
  (void)sel.Wait();
  return sent;
}

void WriteRole::post(roomEvent ev, bool wait) const {
  if (wait) {
    (void)postRoom(std::move(ev));
  } else {
    (void)tryPost(std::move(ev));
  }
}

void WriteRole::postInOrder(roomEvent ev) {
  {
    std::lock_guard lk(order_mu_);
    backlog_.push_back(std::move(ev));
    if (marked_) return;
    marked_ = true;
  }
  // The queue gets only a mark; the events stay in the backlog, so the key
  // loop can serve them as soon as they are read, before the task posting
  // the mark has even run.
  auto mark = [this] {
    roomEvent m;
    m.kind = kRoomInOrder;
    (void)postRoom(std::move(m));
  };
  if (steps_.go) {
    steps_.go(std::move(mark));
  } else {
    mark();
  }
}

void WriteRole::serveInOrder() {
  for (;;) {
    roomEvent next;
    {
      std::lock_guard lk(order_mu_);
      if (backlog_.empty()) {
        // Whatever comes now needs a mark of its own; one still queued
        // finds the backlog empty.
        marked_ = false;
        return;
      }
      next = std::move(backlog_.front());
      backlog_.pop_front();
    }
    (void)handleLocalRoomEvent(next);
  }
}

bool WriteRole::admitInput(std::string_view chunk) {
  const State before = gate_.state();
  const auto [pass, asked] = gate_.Admit();
  if (pass) return true;
  if (asked) {
    box_.setKey(stagedKeyFor(chunk));
    roomEvent ev;
    ev.kind = kRoomTakeAsk;
    // Left asking with its ask dropped, every later key would be dropped
    // too: a full queue puts the gate back to viewing.
    if (!tryPost(std::move(ev))) gate_.Decline();
    return false;
  }
  if (before == State::kTakePending && chunk.size() == 1) answerAskingKey(static_cast<unsigned char>(chunk[0]));
  return false;
}

std::string WriteRole::takeFromComposer() {
  const auto [pass, asked] = gate_.Admit();
  if (asked) {
    roomEvent ev;
    ev.kind = kRoomTakeAsk;
    if (!tryPost(std::move(ev))) gate_.Decline();
    return {};
  }
  if (!pass) return "a take is already pending — Esc cancels";
  return "you are attached — this client is already in write mode";
}

void WriteRole::answerAskingKey(unsigned char b) {
  if (b == kEsc) {
    cancelTake();
  } else if (b == 'd' || b == 'D') {
    cancelTake();
    if (steps_.verdict) steps_.verdict(session::kActionDetach);
  } else if (b == 'q' || b == 'Q') {
    cancelTake();
    if (steps_.verdict) steps_.verdict(session::kActionQuit);
  }
}

bool WriteRole::takeIsInstant() const { return composer::takeIsInstant(modeFrame(), steps_.now()); }

void WriteRole::handleTakeAsk() {
  if (gate_.state() != State::kAsking) return;
  bool instant = steps_.hold_to_take && steps_.hold_to_take();
  if (!instant) instant = takeIsInstant();
  if (instant) {
    box_.answered(true);
  } else {
    const bool yes = steps_.ask_take_box ? steps_.ask_take_box(gate_.writer()) : false;
    if (!yes) {
      gate_.Decline();
      if (steps_.repaint_live) steps_.repaint_live();
      return;
    }
  }
  startTake();
}

void WriteRole::startTake() {
  if (steps_.take_starting) steps_.take_starting();
  if (steps_.pane_take_fits && steps_.pane_take_fits()) {
    if (!gate_.Pend()) return;
    pane_take_seq_.store(pane_role_seq_.load());
    pane_take_pending_.store(true);
    if (steps_.write_pane_take) steps_.write_pane_take();
    return;
  }
  if (!gate_.Pend()) return;
  auto cancel = std::make_shared<take_io::StopMark>(0);
  {
    std::lock_guard lk(take_mu_);
    take_cancel_ = cancel;
  }
  take_io::StopMark stop(0);
  base::Chan<std::monostate> finished(0);
  if (!steps_.go) {
    roomEvent ev;
    ev.kind = kRoomTakeDone;
    ev.err = base::Error::New("take: no task runner");
    post(std::move(ev), /*wait=*/false);
    return;
  }
  base::Chan<std::monostate> done = done_;
  steps_.go([cancel, stop, finished, done] {
    base::Select sel;
    sel.OnRecv(*cancel);
    sel.OnRecv(done);
    bool ended = false;
    sel.OnRecv(finished, [&](std::optional<std::monostate>) { ended = true; });
    (void)sel.Wait();
    if (!ended) stop.Close();
  });
  take_io::TakeIO tio = steps_.tio;
  steps_.go([this, tio, stop, finished] {
    base::Error err = tio.take ? tio.take(stop) : base::Error::New("take: no take operations");
    finished.Close();
    roomEvent ev;
    ev.kind = kRoomTakeDone;
    ev.err = std::move(err);
    (void)postRoom(std::move(ev));
  });
}

void WriteRole::cancelTake() {
  if (pane_take_pending_.exchange(false)) {
    gate_.Settle();
    roomEvent ev;
    ev.kind = kRoomTakeDone;
    ev.err = take_io::kErrTakeCancelled;
    (void)tryPost(std::move(ev));
    return;
  }
  std::shared_ptr<take_io::StopMark> cancel;
  {
    std::lock_guard lk(take_mu_);
    cancel = std::exchange(take_cancel_, nullptr);
  }
  if (!cancel) return;
  take_io::TakeIO tio = steps_.tio;
  auto send = [tio, cancel] {
    // The daemon's answer to the withdrawal is never shown.
    if (tio.cancel) (void)tio.cancel();
    cancel->Close();
  };
  if (steps_.go) {
    steps_.go(std::move(send));
  } else {
    send();
  }
}

void WriteRole::handleTakeDone(const base::Error& err) {
  {
    std::lock_guard lk(take_mu_);
    take_cancel_.reset();
  }
  if (steps_.close_waiting) steps_.close_waiting();
  if (!err) {
    role_epoch_.fetch_add(1);
    // The role frame of the grant may have been read first and made this
    // attach the writer: the grant's effects (leaving the view, the widening
    // noted against the pty's old width, the resize, the repaint) happen
    // once, or the second would find the pty already wide and forget the
    // widening the first noted.
    if (gate_.Grant()) becameWriter();
    return;
  }
  gate_.Settle();
  box_.setKey("");
  if (steps_.draft_take_ended && steps_.draft_take_ended(err)) return;
  if (take_io::IsTakeCancelled(err)) return;
  if (steps_.status_once) steps_.status_once("take: " + take_io::explainTakeError(err).first);
}

void WriteRole::becameWriter() {
  held_write_.store(true);
  if (steps_.became_writer) steps_.became_writer();
}

bool WriteRole::learnWriter(const write_gate::Writer& w) {
  if (gate_.state() == State::kWriting) return false;
  // The writer comes from the role sync's listing and from mode frames,
  // in either order with the role frame that made this attach a viewer:
  // whichever lands after the band was drawn must draw it again.
  if (w == gate_.writer()) return true;
  (void)gate_.Demote(w);  // records the writer; the state stays
  if (steps_.repaint_live) steps_.repaint_live();
  return true;
}

void WriteRole::applyRoleSync(const roomEvent& ev) {
  // A sync older than a role change applied since may still name the
  // writer to a viewer, but never changes the role back.
  const bool stale = ev.roleEpoch != role_epoch_.load();
  if (ev.readOnly) {
    if (learnWriter(ev.writer) || stale) return;
    const bool demoted = steps_.demote ? steps_.demote(ev.writer) : gate_.Demote(ev.writer);
    if (demoted) noteLostTo(ev.writer);
    return;
  }
  if (!stale && gate_.state() == State::kViewing && gate_.Grant()) becameWriter();
}

void WriteRole::notePaneRole(std::string_view payload) {
  base::Result<bool> writes = protocol::DecodeRole(payload);
  if (!writes.ok()) return;
  pane_role_.store(*writes ? 1 : 2);
  pane_role_seq_.fetch_add(1);
  roomEvent ev;
  ev.kind = kRoomPaneRole;
  postInOrder(std::move(ev));
}

void WriteRole::applyPaneRole() {
  const int role = pane_role_.load();
  if (role == 0) return;
  role_epoch_.fetch_add(1);
  bool answered = false;
  if (pane_role_seq_.load() != pane_take_seq_.load()) answered = pane_take_pending_.exchange(false);
  if (role == 1) {
    held_write_.store(true);
    if (gate_.Grant()) becameWriter();
    return;
  }
  const write_gate::Writer w = steps_.pane_writer ? steps_.pane_writer() : gate_.writer();
  if (answered) {
    gate_.Settle();
    box_.setKey("");
    if (steps_.draft_take_ended) (void)steps_.draft_take_ended(kErrOtherDeviceKept);
  }
  if (steps_.demote) {
    (void)steps_.demote(w);
  } else {
    (void)gate_.Demote(w);
  }
}

void WriteRole::notePaneMode(std::string_view payload) {
  base::Result<protocol::ModeFrame> m = protocol::DecodeMode(payload);
  if (!m.ok()) return;
  const bool view = m->mode == "view";
  {
    std::lock_guard lk(mode_mu_);
    mode_ = std::move(*m);
  }
  if (!view) held_write_.store(true);
  roomEvent ev;
  ev.kind = kRoomPaneMode;
  postInOrder(std::move(ev));
}

std::optional<protocol::ModeFrame> WriteRole::modeFrame() const {
  std::lock_guard lk(mode_mu_);
  return mode_;
}

void WriteRole::applyPaneMode() {
  const std::optional<protocol::ModeFrame> m = modeFrame();
  if (!m || m->mode != "view") return;
  std::optional<protocol::SessionWriter> rec;
  if (m->has_writer()) {
    protocol::SessionWriter w;
    if (!base::json::Unmarshal(m->writer, w)) rec = std::move(w);
  }
  const write_gate::Writer w = write_gate::FromSessionWriter(rec);
  if (learnWriter(w)) return;
  role_epoch_.fetch_add(1);
  const bool demoted = steps_.demote ? steps_.demote(w) : gate_.Demote(w);
  if (demoted) noteLostTo(w);
}

bool WriteRole::handleLocalRoomEvent(const roomEvent& ev) {
  switch (ev.kind) {
    case kRoomTakeAsk:
      handleTakeAsk();
      return true;
    case kRoomTakeDone:
      handleTakeDone(ev.err);
      return true;
    case kRoomRoleSync:
      applyRoleSync(ev);
      return true;
    case kRoomPaneRole:
      applyPaneRole();
      return true;
    case kRoomPaneMode:
      applyPaneMode();
      return true;
    case kRoomInOrder:
      serveInOrder();
      return true;
    case kRoomWaiting:
      if (!ev.writer.device.empty() && steps_.demote) (void)steps_.demote(ev.writer);
      if (steps_.show_waiting) steps_.show_waiting(ev);
      return true;
    default:
      return false;
  }
}

bool WriteRole::takeInFlight() const {
  const State st = gate_.state();
  if (st == State::kAsking || st == State::kTakePending || pane_take_pending_.load()) return true;
  std::lock_guard lk(const_cast<std::mutex&>(take_mu_));
  return take_cancel_ != nullptr;
}

void WriteRole::noteLostTo(const write_gate::Writer& w) {
  if (!held_write_.exchange(false)) return;
  if (w.device.empty() && w.name.empty()) return;
  {
    std::lock_guard lk(lost_mu_);
    lost_until_ = steps_.now().Add(LostBandLength());
    lost_set_ = true;
    lost_ = LostNote{w.Label(), lostModeText(modeFrame())};
  }
  if (steps_.repaint_view) steps_.repaint_view();
}

std::optional<LostNote> WriteRole::lostBandNow() const {
  std::lock_guard lk(lost_mu_);
  if (!lost_set_ || !steps_.now().Before(lost_until_)) return std::nullopt;
  return lost_;
}

bool WriteRole::clearLostBand() {
  std::lock_guard lk(lost_mu_);
  const bool shown = lost_set_ && steps_.now().Before(lost_until_);
  lost_set_ = false;
  return shown;
}

void WriteRole::noteTaker(const protocol::SessionEvent& ev) {
  if (ev.role != "viewer" || ev.by_device.empty()) return;
  write_gate::Writer w;
  w.device = ev.by_device;
  w.kind = ev.by_kind;
  std::lock_guard lk(taker_mu_);
  taken_by_ = w.Label();
}

std::string WriteRole::lossBanner() const {
  std::lock_guard lk(taker_mu_);
  if (!taken_by_.empty()) return taken_by_ + " took write — viewing";
  return "another device took write — viewing";
}

}  // namespace vantel::app::composer
