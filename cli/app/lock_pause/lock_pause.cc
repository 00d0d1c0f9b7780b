#include "cli/app/lock_pause/lock_pause.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/select.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/host_terminal/host_terminal_host.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/lock/lock_gate/lock_gate.h"
#include "cli/internal/lock/lock_input/lock_input.h"
#include "cli/internal/lock/passhash/passhash.h"
#include "cli/internal/config/update_notes/update_notes.h"

namespace vantel::app::lock_pause {

using attach::AttachSession;
using session::Pulse;

namespace {

using namespace std::chrono_literals;

// A probe from the lock screen this recent spares the unlock its own.
constexpr base::Duration kProbeFresh = 15s;

// Resetting the scroll region (which homes the cursor) with the cursor kept
// around it, the alternate screen and the cursor hidden: the lock's own
// screen, in one write; leaving it puts the cursor back where it was.
constexpr std::string_view kEnterLockAlt = "\x1b" "7\x1b[r\x1b" "8\x1b[?1049h\x1b[?25l";
// Over a remote program's own alternate screen: no switch.
constexpr std::string_view kEnterOverRemoteAlt = "\x1b[r\x1b[?25l";
constexpr std::string_view kLeaveLockAlt = "\x1b[?1049l";

base::Time Now(AttachSession& s) { return s.stream.clock->Now(); }

std::int64_t CeilSeconds(base::Duration d) {
  const std::int64_t ns = d.count();
  return (ns + 999'999'999) / 1'000'000'000;
}

// The end of the back-off in force at now for a record, in Unix seconds; 0
// for none.
std::int64_t WaitUntil(const lock_gate::State& rec, base::Time now) {
  const base::Duration wait = rec.Wait(now);
  return wait > base::Duration{} ? now.Unix() + CeilSeconds(wait) : 0;
}

// "12-14 06:10:17 UTC": the daemon's clock when known, in the local zone.
std::string ClockText(AttachSession& s, base::Time now) {
  const time_t secs = static_cast<time_t>(s.stream.daemon.DisplayClockAt(now).time.Unix());
  struct tm tm {};
  if (::localtime_r(&secs, &tm) == nullptr) return {};
  char buf[64];
  const std::size_t n = ::strftime(buf, sizeof buf, "%m-%d %H:%M:%S %Z", &tm);
  return std::string(buf, n);
}

void WriteLocked(AttachSession& s, std::string_view bytes) {
  std::lock_guard lk(s.stdout_mu);
  attach::WriteThrough(s, bytes);
}

// Under stdout_mu: the lock's screen entered once per lock.
void EnterLockAltLocked(AttachSession& s) {
  if (s.lock.alt) return;
  if (s.stream.wire.remote_alt.load()) {
    attach::WriteThrough(s, kEnterOverRemoteAlt);
    return;
  }
  attach::WriteThrough(s, kEnterLockAlt);
  s.lock.alt = true;
}

void LeaveLockAlt(AttachSession& s) {
  if (!s.lock.alt) return;
  s.lock.alt = false;
  WriteLocked(s, kLeaveLockAlt);
}

bool HasDropWhileLocked(AttachSession& s) {
  std::lock_guard lk(s.drop.mu);
  return !s.drop.drop_while_locked.empty();
}

std::string TakeDropWhileLocked(AttachSession& s) {
  std::lock_guard lk(s.drop.mu);
  return std::exchange(s.drop.drop_while_locked, std::string());
}

std::string StoredDraft(AttachSession& s) {
  if (!s.args.ls) return {};
  return s.args.ls->Draft().value_or("");
}

void CloseBoxForLock(AttachSession& s) {
  attach::closeBoxAndLock(s, [&s] { DrawLock(s); });
}

// Whether the stream needs a new dial after the unlock: none attached, or
// no good probe lately and a fresh one fails.
bool StreamStale(AttachSession& s) {
  if (!attach::IsConnected(s)) return true;
  const std::int64_t ok_at = s.lock.last_probe_ok.load();
  if (ok_at != 0 && Now(s).UnixNano() - ok_at <= kProbeFresh.count()) return false;
  return s.live_probe && static_cast<bool>(s.live_probe());
}

// The attach back where it was: the screen under the lock shown again (a
// remote program's alternate screen, drawn over, is drawn anew: the rows
// kept below it kept again, the screen cleared and the daemon asked for it),
// the strip and the box painted, the composer as it was.
void ResumeInPlace(const std::shared_ptr<AttachSession>& s) {
  // A resize under the lock left the terminal's saved screen resized its
  // own way: the daemon draws the screen at the new size.
  const bool resized = s->out.resized_under_view.exchange(false);
  if (s->stream.wire.remote_alt.load()) {
    attach::AssertAltReserveRegion(*s);
    WriteLocked(*s, "\x1b[2J\x1b[H");
    // The daemon draws the program's screen as it is; one too old to draw
    // it has the program redraw itself.
    attach::repaintOrNudge(*s);
  } else if (resized) {
    attach::repaintOrNudge(*s);
  }
  attach::ActiveAttachFeatures().assertDockRegion(*s);
  RestorePreLockComposer(*s);
  attach::EmitTitle(*s, true);
  if (s->lock.stale_unlock.exchange(false)) attach::ArmSettleRepaint(s);
}

}  // namespace

void MarkLockEngaged(AttachSession& s) {
  // The lock screen is drawn over the arrival bar: it goes without a repaint.
  if (const auto& take = attach::ActiveAttachFeatures().takeGlow) (void)take(s);
  s.suppress.store(true);
  attach::endChordHold(s);
  {
    std::lock_guard lk(s.keys.filterMu);
    (void)s.keys.filter.TakeHeldSend();
  }
  attach::CancelPendingRefresh(s);
  session::LockFields& l = s.lock;
  passhash::Wipe(l.line);
  l.line.clear();
  l.reveal = false;
  const base::Time now = Now(s);
  l.locked_at = now.Unix();
  l.bare = !l.state.HasPassphrase();
  l.wait_until = 0;
  l.refused.clear();
  // A back-off still in force shows at once.
  if (!l.bare && !s.lock_gate_path.empty()) l.wait_until = WaitUntil(lock_gate::Current(s.lock_gate_path, now), now);
  {
    std::lock_guard lk(s.stdout_mu);
    s.out.lock_buf_baseline = false;
  }
  l.stale_unlock.store(false);
  l.typed = false;
  l.last_probe_ok.store(0);
  s.lock_epoch.fetch_add(1);
  (void)s.run.lock_park.TrySend(Pulse{});
  if (std::shared_ptr<host_terminal::ComposerLayer> layer = host_terminal::Layer()) layer->Close();
}

bool EngageLock(AttachSession& s, bool draw) {
  if (s.lock.state.Locked()) return false;
  if (!s.idle_lock_hash.empty()) {
    s.lock.state.LockHash(s.idle_lock_hash);
  } else {
    s.lock.state.Lock("");
  }
  MarkLockEngaged(s);
  if (draw) DrawLock(s);
  return true;
}

void LockFromKey(AttachSession& s) {
  StashComposerForLock(s);
  if (EngageLock(s, /*draw=*/false)) {
    CloseBoxForLock(s);
  } else {
    attach::closeBoxDiscard(s, /*repaint=*/false, /*discard=*/true);
  }
}

void IdleLock(AttachSession& s) {
  if (s.out.nest.Active()) return;
  StashComposerForLock(s);
  if (EngageLock(s, /*draw=*/false)) CloseBoxForLock(s);
}

std::size_t FeedLocked(AttachSession& s, std::string_view bytes) {
  session::LockFields& l = s.lock;
  if (!l.typed) {
    l.typed = true;
    (void)s.run.lock_typing.TrySend(Pulse{});
  }
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const lock_input::StepResult st = lock_input::Step(bytes.substr(pos));
    pos += std::max<std::size_t>(1, st.consumed);
    switch (st.action) {
      case lock_input::Action::kType:
        l.line.push_back(static_cast<char>(st.byte));
        break;
      case lock_input::Action::kBackspace:
        if (!l.line.empty()) l.line.pop_back();
        break;
      case lock_input::Action::kClear:
        passhash::Wipe(l.line);
        l.line.clear();
        break;
      case lock_input::Action::kReveal:
        l.reveal = !l.reveal;
        break;
      case lock_input::Action::kSubmit:
        if (SubmitLockLineLocked(s)) return pos;
        continue;
      case lock_input::Action::kNone:
        continue;
    }
    DrawLock(s);
  }
  return bytes.size();
}

bool SubmitLockLineLocked(AttachSession& s) {
  session::LockFields& l = s.lock;
  const base::Time now = Now(s);
  const bool secret = l.state.HasPassphrase();
  const lock_gate::State rec =
      s.lock_gate_path.empty() ? lock_gate::State{} : lock_gate::Current(s.lock_gate_path, now);
  l.refused.clear();
  if (secret && rec.Wait(now) > base::Duration{}) {
    passhash::Wipe(l.line);
    l.line.clear();
    l.wait_until = WaitUntil(rec, now);
    DrawLock(s);
    return false;
  }
  lock_gate::State failed = rec.Fail(now);
  if (secret && !s.lock_gate_path.empty()) {
    // The try counts as a failure until it is known to be none: one that
    // cannot be counted is not made.
    base::Result<lock_gate::State> recorded = lock_gate::RecordTry(s.lock_gate_path, rec, now);
    if (!recorded.ok()) {
      passhash::Wipe(l.line);
      l.line.clear();
      l.refused = lock_gate::UnrecordedNotice(s.lock_gate_path);
      DrawLock(s);
      return false;
    }
    failed = *recorded;
  }
  if (l.state.TryUnlock(l.line)) {
    if (!s.lock_gate_path.empty()) (void)lock_gate::Clear(s.lock_gate_path);
    l.wait_until = 0;
    l.locked_at = 0;
    passhash::Wipe(l.line);
    l.line.clear();
    l.reveal = false;
    LeaveLockAlt(s);
    // One critical section: no frame can slip between the release of the
    // lock and the held output, so everything reaches the screen in order.
    bool baseline = false;
    attach::HeldFlush flushed;
    {
      std::lock_guard lk(s.stdout_mu);
      s.suppress.store(false);
      baseline = s.out.lock_buf_baseline;
      // After a full repaint the held bytes are a stale screen: dropped, and
      // a settle repaint follows the resume.
      flushed = attach::FlushLockBufLocked(s, /*discard=*/baseline);
    }
    attach::AttachFeatures& f = attach::ActiveAttachFeatures();
    if (f.trellResend) f.trellResend(s);
    if (flushed.mark && f.trellPromptMark) f.trellPromptMark(s);
    if (baseline) l.stale_unlock.store(true);
    (void)s.run.unlock.TrySend(Pulse{});
    return true;
  }
  if (secret) l.wait_until = WaitUntil(failed, now);
  passhash::Wipe(l.line);
  l.line.clear();
  DrawLock(s);
  return false;
}

void DrawLock(AttachSession& s) {
  const bool connected = attach::IsConnected(s);
  const base::Time now = Now(s);
  const int cols = attach::ActiveAttachSteps().term_size().first;
  std::lock_guard lk(s.stdout_mu);
  const bool stale = s.out.lock_buf_baseline;
  EnterLockAltLocked(s);
  lock_screen::View v = LockViewAt(s, now, connected, stale);
  v.Width = cols > 0 ? cols : 80;
  std::string text = lock_screen::Render(v);
  attach::WriteThrough(s, text);
  // A revealed line is in the drawn text too.
  passhash::Wipe(v.Line);
  passhash::Wipe(text);
}

lock_screen::View LockViewAt(AttachSession& s, base::Time now, bool connected, bool stale) {
  const session::LockFields& l = s.lock;
  lock_screen::View v;
  v.Now = now.Unix();
  v.Line = l.line;
  v.Reveal = l.reveal;
  v.Sid = s.args.sid;
  if (s.args.ls) {
    const local_session::Meta m = s.args.ls->meta();
    v.LocalID = m.LocalID;
    v.Gateway = m.Gateway;
    v.User = m.User;
  }
  v.ClientVersion = std::string(build_version::Version());
  v.DaemonVersion = s.stream.daemon.Version();
  v.LatestClient = update_notes::LatestClientStamp();
  v.LatestDaemon = update_notes::LatestDaemonStamp();
  if (std::shared_ptr<const protocol::HostStats> host = s.stream.daemon.HostStats()) {
    v.Host = *host;
    v.HostKnown = true;
  }
  v.LockedAt = l.locked_at;
  v.Bare = l.bare;
  if (l.wait_until > v.Now) v.Notice = lock_gate::WaitNotice((l.wait_until - v.Now) * base::kSecond);
  if (!l.refused.empty()) v.Notice = l.refused;
  v.Clock = ClockText(s, now);
  if (std::optional<protocol::SessionInfo> pty = s.pty_info.Snapshot()) {
    v.Pty = std::move(*pty);
    v.PtyKnown = true;
  }
  v.HistBytes = s.out.hist_bytes.load();
  v.HistKnown = v.HistBytes > 0;
  v.Connected = connected;
  v.Stale = stale;
  v.Dropped = HasDropWhileLocked(s);
  return v;
}

lock_screen::View LockView(AttachSession& s, base::Time now) {
  return LockViewAt(s, now, attach::IsConnected(s), /*stale=*/false);
}

void StashComposerForLock(AttachSession& s) {
  attach::endChordHold(s);
  if (!s.lock.state.Locked()) {
    const attach::ComposerState c = attach::composerState(s);
    s.lock.pre_lock.store(std::make_shared<const session::ComposerSnapshot>(
        session::ComposerSnapshot{.open = c.open, .line = c.line, .cur = c.caret, .saved = StoredDraft(s)}));
  }
  attach::setComposer(s, false, {}, 0);
}

void StashTypedLock(AttachSession& s, const std::string& saved) {
  s.lock.pre_lock.store(std::make_shared<const session::ComposerSnapshot>(
      session::ComposerSnapshot{.open = true, .line = {}, .cur = 0, .saved = saved}));
}

void RestorePreLockComposer(AttachSession& s) {
  std::shared_ptr<const session::ComposerSnapshot> snap = s.lock.pre_lock.exchange(nullptr);
  if (!snap || !snap->open) {
    attach::CloseComposerBoxDiscard(s, /*discard=*/false);
    return;
  }
  // A draft stored meanwhile (ctl draft, another composer) wins.
  const std::string stored = StoredDraft(s);
  const std::string text = stored == snap->saved ? snap->line : stored;
  const int caret = std::min(std::max(snap->cur, 0), static_cast<int>(text.size()));
  attach::ForceComposer(s);
  {
    std::lock_guard lk(s.keys.filterMu);
    if (s.keys.filter.InComposer()) {
      s.keys.filter.SetLine(text);
      s.keys.filter.SetCursor(caret);
    }
  }
  attach::setComposer(s, true, text, caret);
  attach::drawBox(s, text, caret, "");
}

std::optional<base::Error> ResumeAfterUnlock(const std::shared_ptr<AttachSession>& s) {
  if (std::function<base::Error()> held = std::exchange(s->verdict.held_while_locked, nullptr)) return held();
  const std::string dropped = TakeDropWhileLocked(*s);
  const bool was_connected = attach::IsConnected(*s);
  if (dropped.empty() && !StreamStale(*s)) {
    ResumeInPlace(s);
    return std::nullopt;
  }
  // The composer comes back first: the reconnect keeps it open across the
  // swap, as it keeps a composer open at any drop.
  if (s->stream.wire.remote_alt.load()) WriteLocked(*s, "\x1b[2J\x1b[H");
  RestorePreLockComposer(*s);
  s->lock.stale_unlock.store(false);
  if (was_connected) {
    // The stream is attached but does not answer: closing it makes the
    // reader report the drop, which reconnects as any drop does.
    s->stream.drop_cause.store(std::make_shared<const std::string>("liveness_probe"));
    (void)attach::CloseLiveConn(*s);
    return std::nullopt;
  }
  attach::DropHooks& h = s->drop.hooks;
  s->drop.box_was_open_pre_drop = h.composer_open && h.composer_open();
  if (h.show_reconnect_box) h.show_reconnect_box();
  if (base::Error err = attach::SwapStream(s, /*discard_replay=*/false)) return err;
  return std::nullopt;
}

void ProbeOnTyping(const std::shared_ptr<AttachSession>& s) {
  if (!attach::IsConnected(*s) || !s->live_probe) return;
  const std::shared_ptr<attach::WriteBoundConn> conn = attach::CurrentConn(*s);
  const std::uint64_t epoch = s->lock_epoch.load();
  attach::GoThread(s, "lock probe", [s, conn, epoch] {
    const base::Error err = s->live_probe();
    // Only for the lock and the stream it was started for.
    if (!s->suppress.load() || s->lock_epoch.load() != epoch || attach::CurrentConn(*s) != conn) return;
    if (!err) {
      s->lock.last_probe_ok.store(Now(*s).UnixNano());
      return;
    }
    s->stream.drop_cause.store(std::make_shared<const std::string>("liveness_probe"));
    if (conn) (void)conn->Close();
  });
}

void ShowVersionPanel(AttachSession& s) {
  s.pager_open.store(true);
  {
    std::lock_guard lk(s.stdout_mu);
    attach::WriteThrough(s, "\x1b[?1049h\x1b[?25l" + lock_screen::RenderInfo(LockView(s, Now(s))));
  }
  // Esc (the panel's "back"), q, Enter or Ctrl+C close it; other keys and
  // sequences do nothing and are not passed on. Keys are read one at a time
  // whatever the reads hold: an Esc is the key when nothing follows it yet,
  // and what was typed after the closing key stays for whoever reads next.
  terminal_io::KeySource& keys = attach::KeysSourceOf(s);
  key_parse::ArrowReader reader;
  for (;;) {
    const std::optional<unsigned char> b = keys.NextByte();
    if (!b) break;
    if (*b == 0x1b && keys.Pending().empty() && !reader.InSequence()) break;
    if (reader.Feed(*b) == key_parse::ArrowPlain && (*b == 'q' || *b == '\r' || *b == 0x03)) break;
  }
  attach_ends::LeaveModalScreen(s, "\x1b[?1049l\x1b[?25h", /*restore=*/true);
}

void WireLockPause(const std::shared_ptr<AttachSession>& s) {
  session::LockHooks& h = s->dispatch.lock;
  h.keep_draft = [](AttachSession& a, const std::string& draft) { StashTypedLock(a, draft); };
  h.lock_with = [](AttachSession& a, const std::string& pass) {
    if (a.lock.state.Locked()) return;
    a.lock.state.Lock(pass);
    MarkLockEngaged(a);
  };
  h.lock_ordinary = [](AttachSession& a) { (void)EngageLock(a, /*draw=*/false); };
  h.close_box_and_lock = [](AttachSession& a) { CloseBoxForLock(a); };
  h.lock_from_key = LockFromKey;
  h.idle_lock = IdleLock;
  h.redraw = DrawLock;
  h.feed_locked = FeedLocked;
  h.unlocked = ResumeAfterUnlock;
  h.typing = ProbeOnTyping;
  AttachSession* raw = s.get();
  s->drop.hooks.lock_engaged = [raw] { return raw->suppress.load(); };
  s->dispatch.hooks[session::kActionVersion] = [](AttachSession& a, const std::string&) {
    ShowVersionPanel(a);
    return session::Composed{};
  };
}

}  // namespace vantel::app::lock_pause
