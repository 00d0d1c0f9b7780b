/*
 * Matches repaint answers to requests by order alone and decides from the daemon's version what
 * may be asked. RequestRepaintFrom queues an ask before writing its frame, and ErasesScrollbackFor
 * takes one off for each repaint answer, so the queue must be emptied whenever answers can no
 * longer be expected. Attaching a stream or a failed write does that and gives back any widen
 * claim still queued. The settle repaint runs apart from this: a timer posts a pulse, and a
 * generation number under refreshMu silences callbacks that were replaced or cancelled.
 */
#include "cli/app/attach/attach_repaint.h"

#include <charconv>
#include <tuple>
#include <utility>
#include <vector>

#include "base/timer.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {

bool RepaintAsks::Push(const void* stream, bool five_screens, bool widen) {
  std::lock_guard lk(mu_);
  // Until a stream is attached, stream_ is null and asks from any stream are taken.
  if (stream_ != nullptr && stream_ != stream) return false;
  asked_.push_back({five_screens, widen});
  return true;
}

RepaintAsk RepaintAsks::Pop() {
  std::lock_guard lk(mu_);
  if (asked_.empty()) return {};
  RepaintAsk a = asked_.front();
  asked_.pop_front();
  return a;
}

// The owner stays as it was, so the same stream can go on asking afterwards.
bool RepaintAsks::Reset() {
  std::lock_guard lk(mu_);
  bool widen = false;
  for (const RepaintAsk& a : asked_) widen = widen || a.widen;
  asked_.clear();
  return widen;
}

// The owner changes and the queue empties under one lock, so no ask of the old stream can slip in
// between.
bool RepaintAsks::Attach(const void* stream) {
  std::lock_guard lk(mu_);
  stream_ = stream;
  bool widen = false;
  for (const RepaintAsk& a : asked_) widen = widen || a.widen;
  asked_.clear();
  return widen;
}

std::size_t RepaintAsks::size() {
  std::lock_guard lk(mu_);
  return asked_.size();
}

AfterStep RealAfterStep() {
  return [](base::Duration d, std::function<void()> fn) -> std::function<bool()> {
    base::FuncTimer t = base::AfterFunc(d, std::move(fn));
    return [t]() mutable { return t.Stop(); };
  };
}

std::string RepaintVersion(AttachSession& s) {
  // The holder of the session is this stream's daemon until the composer's
  // view of the holder exists.
  return s.stream.daemon.Version();
}

bool CanRepaint(AttachSession& s) { return daemon_version::RavudidAtLeast(RepaintVersion(s), daemon_version::kRepaintSince); }

base::Error RequestRepaint(base::Writer& conn, bool five_screens) {
  return protocol::WritePTYFrame(conn, protocol::pty::kRepaintRequest, five_screens ? std::string_view("\x01", 1) : "");
}

base::Error RequestRepaintFrom(AttachSession& s, WriteBoundConn& conn, bool five_screens) {
  // The first request after a widening take carries its wipe.
  const bool widen = ActiveAttachFeatures().ClaimWidenForRepaint(s);
  // Queued before the write, because the frame reader may see the answer as soon as the bytes are
  // out.
  if (!s.repaint.asks.Push(static_cast<const void*>(&conn), five_screens, widen)) {
    ActiveAttachFeatures().ReleaseWidenForRepaint(s, widen);  // the asks belong to another stream
  }
  if (base::Error err = RequestRepaint(conn, five_screens)) {
    // An ask whose request failed would stay at the front and be matched with some later answer.
    ResetRepaintAsks(s);
    return err;
  }
  return base::Error();
}

void RepaintAfterDroppedOutput(AttachSession& s) {
  std::shared_ptr<WriteBoundConn> conn = CurrentConn(s);
  if (!conn || !CanRepaint(s)) return;
  // The size of the request follows the version: v0.1.53 is asked for one screen, v0.3.36 for
  // five.
  if (RequestRepaintFrom(s, *conn, daemon_version::RavudidAtLeast(RepaintVersion(s), daemon_version::kFiveScreensSince))) (void)conn->Close();
}

void AttachRepaintAsks(AttachSession& s, const WriteBoundConn* stream) {
  ActiveAttachFeatures().ReleaseWidenForRepaint(s, s.repaint.asks.Attach(stream));
}

void ResetRepaintAsks(AttachSession& s) { ActiveAttachFeatures().ReleaseWidenForRepaint(s, s.repaint.asks.Reset()); }

ScrollbackPlan ErasesScrollbackFor(AttachSession& s, std::uint8_t type, std::string_view payload) {
  if (type != protocol::pty::kRepaintOutput) return {};
  // Taken off before the other conditions are looked at: an answer that erases nothing still uses
  // up its ask, or the next answer would be matched with the wrong one.
  const RepaintAsk ask = s.repaint.asks.Pop();
  // The write gate is always writing and client painting is off until they
  // are built, so only the ask, the answer and the daemon decide.
  const bool erases = ask.five_screens && payload.starts_with("\x1b[?1049l") &&
                      daemon_version::RavudidAtLeast(RepaintVersion(s), daemon_version::kFiveScreensSince) &&
                      !s.stream.wire.remote_alt.load();
  return {erases, ask.widen};
}

namespace {

// The caller must hold refreshMu.
void DropPendingRefreshLocked(RepaintFields& r) {
  if (r.refresh_timer) {
    (void)r.refresh_timer();
    r.refresh_timer = nullptr;
  }
  // Stopping can come too late for a callback already waiting on refreshMu. After two armings from
  // zero the number is 2, so the first callback, holding 1, posts nothing.
  ++r.refresh_gen;
}

}  // namespace

void ArmSettleRepaint(const std::shared_ptr<AttachSession>& s) {
  RepaintFields& r = s->repaint;
  std::lock_guard lk(r.refreshMu);
  DropPendingRefreshLocked(r);
  const std::uint64_t gen = r.refresh_gen;
  // The timer must not keep the attach alive: it holds the record weakly.
  std::weak_ptr<AttachSession> weak = s;
  r.refresh_timer = r.after(kSettleRepaintAfter, [weak, gen] {
    auto sp = weak.lock();
    if (!sp) return;
    std::lock_guard lk2(sp->repaint.refreshMu);
    // TrySend does not wait for room, so the mutex is never held on a slow key loop.
    if (sp->repaint.refresh_gen == gen) (void)sp->run.refresh_pulse.TrySend(gen);
  });
}

void CancelPendingRefresh(AttachSession& s) {
  std::lock_guard lk(s.repaint.refreshMu);
  DropPendingRefreshLocked(s.repaint);
}

void ArmRestart(AttachSession& s) { s.repaint.restart_at.store(s.stream.clock->Now().UnixNano()); }

bool TakeRestartPending(AttachSession& s) {
  // The exchange clears the marker as it reads it, so only one close can claim a restart.
  const std::int64_t at = s.repaint.restart_at.exchange(0);
  if (at == 0) return false;
  // Exactly 30 s after arming is already too late.
  return s.stream.clock->Now().UnixNano() - at < std::chrono::nanoseconds(kRestartWindow).count();
}

}  // namespace vantel::app::attach
