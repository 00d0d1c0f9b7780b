// The key loop of an attach and the dispatch of each decoded key event.
#include "cli/app/attach/attach_copy_join.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_keys.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <tuple>
#include <utility>

#include "base/select.h"
#include "base/timefmt.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/keys/key_parse/key_parse.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
namespace {

// Written once after mouse reports leaked into the keys: every mouse
// reporting mode of the local terminal off.
constexpr std::string_view kKeysMouseOff =
    "\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l";
// A nested client leaves the local terminal without bracketed paste.
constexpr std::string_view kKeysPasteOn = "\x1b[?2004h";

constexpr unsigned char kKeysCtrlRBracket = 0x1d;

int64_t KeysNowNano(AttachSession& s) { return s.keys.clock->Now().UnixNano(); }

bool KeysNestedActive(AttachSession& s) { return s.keys.wire.nest != nullptr && s.keys.wire.nest->Active(); }

void KeysWriteScreen(AttachSession& s, std::string_view bytes) {
  if (s.keys.wire.writeScreen) s.keys.wire.writeScreen(bytes);
}

// Sends bytes to the remote program as one input frame. A failed write is
// the stream's to handle (it closes the stream and the reader reports the
// drop); keys are not retried here.
void KeysSendRaw(AttachSession& s, std::string_view bytes) {
  if (bytes.empty()) return;
  if (s.keys.wire.writePTY) {
    (void)s.keys.wire.writePTY(protocol::pty::kInput, bytes);
  } else {
    SendInput(s, bytes);
  }
}

// Keys for the remote program: a file dropped from trell (and the keys held
// behind it) are the transfer's to write.
void KeysSendInput(AttachSession& s, std::string_view keys) {
  if (keys.empty() || ActiveAttachFeatures().trellUploadKey(s, keys)) return;
  writeStdinKeys(s, keys);
}

bool KeysConnected(AttachSession& s) { return s.keys.wire.isConnected ? s.keys.wire.isConnected() : IsConnected(s); }

void KeysNudge(AttachSession& s) {
  if (s.keys.wire.nudgeRemoteRedraw) {
    (void)s.keys.wire.nudgeRemoteRedraw();
  } else {
    nudgeRemoteRedraw(s);
  }
}

void KeysInterrupt(AttachSession& s) {
  if (s.keys.wire.interrupt) {
    s.keys.wire.interrupt();
  } else {
    ::kill(::getpid(), SIGINT);
  }
}

struct KeysChunkMode {
  bool captive = false;
  bool uploading = false;
  bool connecting = false;
};

KeysChunkMode KeysReadChunkMode(AttachSession& s) {
  std::lock_guard lk(s.keys.filterMu);
  const key_filter::LockReason r = s.keys.filter.LockReason();
  return KeysChunkMode{s.keys.filter.IsCaptive(), r == key_filter::LockUpload, r == key_filter::LockConnecting};
}

// Applies events in order; true as soon as one ends the loop (the rest are
// dropped).
bool KeysApplyAll(AttachSession& s, const std::vector<key_filter::Event>& events) {
  for (const key_filter::Event& e : events) {
    if (applyFilterEvent(s, e)) return true;
  }
  return false;
}

// The force-quit rule while connecting: a second Ctrl+C within a second of
// the previous one; otherwise this one's time is kept.
bool KeysConnectCtrlCQuits(AttachSession& s) { return ConnectCtrlC(s, s.keys.clock->Now()); }

struct KeysCtrlCStep {
  std::size_t consumed = 0;
  bool handled = false;
  bool end = false;
};

// Ctrl+C while the reconnect box holds the keys or a stream is being set up.
KeysCtrlCStep KeysCaptiveCtrlC(AttachSession& s, std::string_view rest) {
  const CtrlCScan c = scanCtrlC(rest);
  if (!c.isCtrlC) return {};
  if (KeysConnectCtrlCQuits(s)) {
    KeysInterrupt(s);
    return {0, true, true};
  }
  if (KeysApplyAll(s, feedKeys(s, rest.substr(0, c.length)))) return {0, true, true};
  RepaintCaptiveFeedback(s);
  return {c.length, true, false};
}

void KeysCancelUpload(AttachSession& s) {
  // The upload's outcome ("upload cancelled") settles on this loop later.
  (void)s.upload.ctl.cancel();
  std::lock_guard lk(s.keys.filterMu);
  s.keys.filter.SetLockReason(key_filter::LockNone);
  (void)s.keys.filter.TakeHeldSend();
}

// Ctrl+C while an upload holds the composer cancels the upload and goes no
// further. Returns the bytes consumed (0: not Ctrl+C).
std::size_t KeysCancelUploadOnCtrlC(AttachSession& s, std::string_view rest) {
  const CtrlCScan c = scanCtrlC(rest);
  if (!c.isCtrlC) return 0;
  KeysCancelUpload(s);
  return c.length;
}

// The Escape key alone (a read of one ESC): the stripper's hold of it ends,
// so the remote program gets it now.
void KeysSendEscapeKey(AttachSession& s) { KeysSendRaw(s, s.keys.paste_strip.Flush()); }

// Keys for the remote program: the write gate always admits them here.
void KeysForwardPassthrough(AttachSession& s, std::string_view bytes) {
  if (s.suppress.load()) return;  // the lock screen is up
  // An ACP harness's view answers the keys itself: none reaches its stream.
  if (const auto& acp = ActiveAttachFeatures().acpKey; acp && s.harness.shown.load() && acp(s, bytes)) return;
  terminal_io::LoneEsc::Held h = s.keys.loneEsc.holdLoneEsc(bytes, /*viewing=*/false);
  if (h.held) return;
  KeysSendInput(s, h.chunk);
}

void KeysApplyNestEnter(AttachSession& s) {
  if (!KeysNestedActive(s) || s.keys.lastAppliedNested) return;
  s.keys.lastAppliedNested = true;
  // The nested client owns the screen: the arrival bar goes without a repaint.
  if (const auto& f = ActiveAttachFeatures().takeGlow) (void)f(s);
  // The docked line is kept for after the nested client; the dock steps
  // aside so that the nested client gets every row.
  if (s.composer.dock.strip.load()) {
    const ComposerState st = composerState(s);
    ActiveAttachFeatures().stashDockDraft(s, st.open ? st.line : std::string(), st.open ? st.caret : 0);
    if (!s.suppress.load()) ActiveAttachFeatures().suspendDockForNest(s);
  }
  std::lock_guard lk(s.keys.filterMu);
  if (s.keys.filter.LockReason() == key_filter::LockUpload) {
    s.keys.filter.SetLockReason(key_filter::LockNone);
    (void)s.keys.filter.TakeHeldSend();
  }
  // The nested client owns the keys now; an open composer would take them.
  if (s.keys.filter.InComposer()) s.keys.filter.CloseComposer();
}

void KeysApplyNestLeave(AttachSession& s, bool implicit) {
  if (KeysNestedActive(s) || !s.keys.lastAppliedNested) return;
  s.keys.lastAppliedNested = false;
  s.keys.lastCtrlRBrk.store(0);
  s.keys.paste_strip_forget.store(true);
  if (s.keys.wire.forgetNestedModes) s.keys.wire.forgetNestedModes();
  KeysWriteScreen(s, kKeysPasteOn);
  // What the nested client drew is stale: have the remote program redraw.
  if (!implicit) KeysNudge(s);
  ActiveAttachFeatures().resumeDockAfterNest(s);
}

bool KeysApplyComposerEvent(AttachSession& s, const key_filter::Event& e, bool* end) {
  return applyComposerEvent(s, e, end);
}

void KeysApplyTerminalEvent(AttachSession& s, const key_filter::Event& e) {
  switch (e.Kind) {
    case key_filter::KindBytes:
      KeysForwardPassthrough(s, e.Bytes);
      return;
    case key_filter::KindMouseLeak:
      healMouseLeak(s);
      return;
    case key_filter::KindRefresh:
      RefreshViewFromKey(s);
      return;
    case key_filter::KindReattach:
      ReattachPTY(s);
      return;
    case key_filter::KindFocusRemote:
      ActiveAttachFeatures().moveFocus(s, true);
      return;
    case key_filter::KindFocusComposer:
      ActiveAttachFeatures().moveFocus(s, false);
      return;
    case key_filter::KindToggleDock:
      ActiveAttachFeatures().toggleDock(s);
      return;
    case key_filter::KindCopyJoin:
      (void)copyJoin(s);
      return;
    case key_filter::KindLock:
      if (s.dispatch.lock.lock_from_key) s.dispatch.lock.lock_from_key(s);
      return;
    default:
      // Scrollback has no action in this build.
      return;
  }
}

// Serves one lone-Escape timeout: the gate never views here, so the Escape
// goes to the remote program.
void KeysOnLoneEscTimeout(AttachSession& s) {
  if (s.keys.loneEsc.onLoneEscTimeout(/*viewing=*/false) == terminal_io::LoneEsc::Timeout::kForwardEscape) {
    KeysSendInput(s, "\x1b");
    KeysSendEscapeKey(s);
  }
}

// The key loop's cases; lent, when not -1, is the keyboard's descriptor,
// read here.
void AddKeyLoopCases(AttachSession& s, terminal_io::KeySource& ks, base::Select& sel,
                     const base::Chan<std::string>& chunks, const base::Chan<base::Time>& due,
                     const base::Chan<nest::NestEvent>& nestEvents, int lent, bool& end) {
  sel.OnRecv(chunks, [&s, &end](std::optional<std::string> c) { end = handleKeyChunk(s, std::move(c)); });
  if (lent >= 0) {
    sel.OnReadable(
        lent,
        [&s, &ks, &end] {
          std::string c = ks.ReadLent();
          if (!c.empty()) end = handleKeyChunk(s, std::move(c));
        },
        [&ks](bool parked) { ks.Polling(parked); });
  }
  sel.OnRecv(due, [&s](std::optional<base::Time>) { KeysOnLoneEscTimeout(s); });
  sel.OnRecv(s.keys.chordDue, [&s, &end](std::optional<uint64_t> g) {
    if (g) end = expireChord(s, *g);
  });
  sel.OnRecv(nestEvents, [&s](std::optional<nest::NestEvent> e) {
    if (e) applyNestEvent(s, *e);
  });
  sel.OnRecv(s.run.refresh_pulse, [&s](std::optional<std::uint64_t>) { handleRefreshPulse(s); });
  sel.OnRecv(s.run.glow_due, [&s](std::optional<session::Pulse>) {
    if (const auto& f = ActiveAttachFeatures().finishGlow) (void)f(s, /*due_only=*/true);
  });
  sel.OnRecv(s.run.flush_pulse, [&s](std::optional<session::Pulse>) { ActiveAttachFeatures().FlushCarrierHold(s); });
  sel.OnRecv(s.prompt.room_asks, [&s, &ks, &end](std::optional<protocol::SessionEvent> ev) {
    if (!ev) return;
    ActiveAttachFeatures().answerRoomEvent(s, *ev);
    // Keys typed right after the answer were read ahead by the question;
    // they take the way of every read (held while a wake is owed).
    std::string left = std::move(ks.Pending());
    ks.Pending().clear();
    if (&ks == &terminal_io::Stdin()) {
      left = std::move(terminal_io::pendingKeys());
      terminal_io::pendingKeys().clear();
    }
    if (!left.empty()) end = handleKeyChunk(s, std::move(left));
  });
  ActiveAttachFeatures().AddRoleCases(s, sel);
  sel.OnRecv(s.run.idle_lock, [&s](std::optional<session::Pulse>) {
    if (s.dispatch.lock.idle_lock) s.dispatch.lock.idle_lock(s);
  });
  sel.OnRecv(s.run.lock_tick, [&s](std::optional<session::Pulse>) {
    if (s.suppress.load() && s.dispatch.lock.redraw) s.dispatch.lock.redraw(s);
  });
  sel.OnRecv(s.run.ui_calls, [](std::optional<UiLoopCall> c) {
    if (!c) return;
    if (c->fn) c->fn();
    c->done.Close();
  });
  sel.OnRecv(s.run.done, [&end](std::optional<session::Pulse>) { end = true; });
  sel.OnRecv(s.keys.wire.done, [&end](std::optional<std::monostate>) { end = true; });
}

// The key loop holds the keyboard's descriptor while it waits and reads the
// keys itself (terminal_io::KeySource::Lend): a key then crosses no thread on
// its way to the stream. Whatever asks the source for its queue meanwhile
// (a question's panel, a picker run from here) takes the descriptor back,
// as the reader thread does itself while the loop is busy past the lease's
// idle time with keys waiting (a wake dialling the view's sync on a loaded
// machine), and the loop lends it again at its next wait, keys the reader
// thread read in between first. Those keys are reads of the keyboard like
// any other: they take handleKeyChunk's way, so the away step sees them
// (held while a wake is owed) instead of them reaching the session, or the
// take of a view the wake is about to leave, ahead of the wake's answer.
bool KeysRunLoop(AttachSession& s) {
  terminal_io::KeySource& ks = KeysSourceOf(s);
  const base::Chan<std::string> chunks = KeysChunksOf(s);
  struct GiveBack {
    terminal_io::KeySource& ks;
    ~GiveBack() { ks.TakeBack(); }
  } give_back{ks};
  int lent = ks.Lend();
  std::string pending = std::move(ks.Pending());
  ks.Pending().clear();
  if (!pending.empty() && processChunk(s, pending)) return true;
  const base::Chan<nest::NestEvent> nestEvents =
      s.keys.wire.nest != nullptr ? s.keys.wire.nest->Events() : base::Chan<nest::NestEvent>::Nil();
  bool end = false;
  // The loop's select is made again only when a case's channel changed (a
  // lone Escape's timer, the write role, the lent descriptor).
  std::unique_ptr<base::Select> made;
  base::Chan<base::Time> made_due = base::Chan<base::Time>::Nil();
  const void* made_role = nullptr;
  int made_lent = -1;
  while (!end) {
    if (!ks.Lent()) {
      lent = ks.Lend();
      std::string left = std::move(ks.Pending());
      ks.Pending().clear();
      if (!left.empty() && handleKeyChunk(s, std::move(left))) return true;
    }
    const base::Chan<base::Time> due = s.keys.loneEsc.Due();
    if (made == nullptr || !(due == made_due) || s.take.role.get() != made_role || lent != made_lent) {
      made = std::make_unique<base::Select>();
      made_due = due;
      made_role = s.take.role.get();
      made_lent = lent;
      AddKeyLoopCases(s, ks, *made, chunks, due, nestEvents, lent, end);
    }
    made->Wait();
  }
  return true;
}

}  // namespace

terminal_io::KeySource& KeysSourceOf(AttachSession& s) {
  return s.args.keys != nullptr ? *s.args.keys : terminal_io::Stdin();
}

base::Chan<std::string> KeysChunksOf(AttachSession& s) {
  terminal_io::KeySource& ks = KeysSourceOf(s);
  if (&ks == &terminal_io::Stdin()) return terminal_io::stdinChunks();
  return ks.Chunks();
}

// The local terminal brackets every paste, whatever the remote asked.
void writeStdinKeys(AttachSession& s, std::string_view keys) {
  if (keys.empty()) return;
  if (s.keys.paste_strip_forget.exchange(false)) s.keys.paste_strip.Reset();
  KeysSendRaw(s, s.keys.paste_strip.Filter(keys, !ActiveAttachFeatures().remoteUnderstandsPasteMarkers(s)));
}

void keystrokeLoop(std::shared_ptr<AttachSession> s) {
  struct Closer {
    AttachSession& s;
    ~Closer() { s.run.key_loop_done.Close(); }
  } closer{*s};
  try {
    (void)KeysRunLoop(*s);
  } catch (...) {
    // The terminal goes back to cooked mode before the failure goes on.
    if (s->args.restore) s->args.restore();
    throw;
  }
}

bool handleKeyChunk(AttachSession& s, std::optional<std::string> chunk) {
  if (!chunk) {
    const base::Chan<int>& verdict = s.keys.wire.verdict.IsNil() ? s.run.verdict : s.keys.wire.verdict;
    (void)verdict.TrySend(kQuitAction);
    return true;
  }
  if (s.idle_lock_active) (void)s.run.activity.TrySend(session::Pulse{});
  // The first key takes the arrival bar down, and is still handled.
  if (const auto& f = ActiveAttachFeatures().finishGlow) (void)f(s, /*due_only=*/false);
  const bool end = ActiveAttachFeatures().ProcessAwayChunk(s, *chunk);
  if (*chunk == "\x1b") KeysSendEscapeKey(s);
  return end;
}

bool processChunk(AttachSession& s, std::string_view chunk) {
  // A key ends a one-shot status early: what it answered has been seen.
  clearStatusOnce(s);
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    const std::string_view rest = chunk.substr(pos);
    // Under the lock screen every key is the passphrase line's; what follows
    // an Enter that unlocked goes on as ordinary input.
    if (s.suppress.load() && s.dispatch.lock.feed_locked) {
      pos += std::max<std::size_t>(1, s.dispatch.lock.feed_locked(s, rest));
      continue;
    }
    const KeysChunkMode m = KeysReadChunkMode(s);
    if ((m.captive || m.connecting) && !m.uploading) {
      const KeysCtrlCStep c = KeysCaptiveCtrlC(s, rest);
      if (c.end) return true;
      if (c.handled) {
        pos += c.consumed;
        continue;
      }
    }
    if (m.uploading && !m.captive) {
      if (const std::size_t n = KeysCancelUploadOnCtrlC(s, rest); n > 0) {
        pos += n;
        continue;
      }
    }
    if (const std::size_t n = m.captive ? 0 : ActiveAttachFeatures().TransferCancelKey(s, rest); n > 0) {
      pos += n;
      continue;
    }
    if (KeysNestedActive(s) && KeysConnected(s) && !m.captive) {
      const std::size_t ended = relayNested(s, rest);
      if (ended == 0) return false;
      pos += ended;
      continue;
    }
    if (ActiveAttachFeatures().editOpenDraft(s, rest)) return false;  // a shown view draft takes every key
    if (m.uploading) {
      if (const std::size_t n = KeysCancelUploadOnCtrlC(s, rest); n > 0) {
        pos += n;
        continue;
      }
    }
    if (const std::size_t n = ActiveAttachFeatures().FeedTouchHold(s, rest); n > 0) {  // a press or lift of the hold gesture
      pos += n;
      continue;
    }
    std::string view_left;  // what the view's mouse handling left of the chunk
    if (ActiveAttachFeatures().ViewInputChunk(s, rest, &view_left)) return false;  // mouse reports, and a viewer's view keys
    const std::string_view keys = view_left.empty() ? rest : std::string_view(view_left);
    if (ActiveAttachFeatures().TakeKeyChunk(s, keys)) return false;  // a viewer's keys ask for write first
    return KeysApplyAll(s, feedKeys(s, keys));
  }
  return false;
}

CtrlCScan scanCtrlC(std::string_view b) {
  if (b.empty()) return {};
  if (b[0] == 0x03) return {1, true};
  if (b.size() < 2 || b[0] != '\x1b' || b[1] != '[') return {};
  for (std::size_t i = 2; i < b.size(); ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c >= 0x40 && c <= 0x7e) {
      const std::string_view seq = b.substr(0, i + 1);
      if (isCtrlChord(seq, 'c')) return {seq.size(), true};
      return {};
    }
  }
  return {};
}

bool isCtrlChord(std::string_view seq, int64_t key) {
  std::optional<key_parse::ModKey> k = key_parse::ParseKittyCSIu(seq);
  if (!k) k = key_parse::ParseXtermModKey(seq);
  if (!k) return false;
  return k->Code == key && key_parse::HasMod(k->Mods, key_parse::kModCtrl);
}

std::size_t relayNested(AttachSession& s, std::string_view chunk) {
  bool doublePress = false;
  std::size_t taken = chunk.size();
  if (chunk.size() == 1 && static_cast<unsigned char>(chunk[0]) == kKeysCtrlRBracket) {
    const int64_t now = KeysNowNano(s);
    const int64_t prev = s.keys.lastCtrlRBrk.load();
    if (prev != 0 && now - prev <= kNestLeaveGap.count()) {
      doublePress = true;
    } else {
      s.keys.lastCtrlRBrk.store(now);
    }
  } else if (chunk.size() >= 2 && chunk.find_first_not_of(static_cast<char>(kKeysCtrlRBracket)) == std::string_view::npos) {
    doublePress = true;
  } else if (chunk.size() > 2 && chunk[0] == kKeysCtrlRBracket && chunk[1] == kKeysCtrlRBracket) {
    // The double press with the keys typed after it in the same read.
    doublePress = true;
    taken = 2;
  }
  if (!doublePress) {
    // A nested client reads the paste markers itself.
    KeysSendRaw(s, chunk);
    return 0;
  }
  if (s.keys.wire.nest != nullptr) s.keys.wire.nest->Clear();
  KeysApplyNestLeave(s, /*implicit=*/false);
  return taken < chunk.size() ? taken : 0;
}

std::vector<key_filter::Event> feedKeys(AttachSession& s, std::string_view bytes) {
  std::vector<key_filter::Event> events;
  uint64_t gen = 0;
  bool held = false;
  {
    std::lock_guard lk(s.keys.filterMu);
    const bool mouseOn = s.keys.wire.remoteMouseOn && s.keys.wire.remoteMouseOn();
    if (mouseOn) s.keys.mouseHealed.store(false);
    s.keys.filter.SetRemoteMouseOn(mouseOn);
    events = s.keys.filter.Feed(bytes);
    std::tie(held, gen) = s.keys.filter.ChordHeld();
  }
  trackChord(s, gen, held);
  return events;
}

bool applyFilterEvent(AttachSession& s, const key_filter::Event& e) {
  switch (e.Kind) {
    case key_filter::KindReconnectMove:
    case key_filter::KindReconnectChoose:
    case key_filter::KindReconnectOption:
    case key_filter::KindReconnectType:
      (void)ActiveAttachFeatures().applyReconnectEvent(s, e);
      return false;
    default:
      break;
  }
  bool end = false;
  if (KeysApplyComposerEvent(s, e, &end)) return end;
  KeysApplyTerminalEvent(s, e);
  return false;
}

void trackChord(AttachSession& s, uint64_t gen, bool held) {
  std::lock_guard lk(s.keys.chordMu);
  if (held && s.keys.chordTimer && s.keys.chordGen == gen) return;
  if (s.keys.chordTimer) {
    s.keys.chordTimer->Stop();
    s.keys.chordTimer.reset();
  }
  if (!held) return;
  s.keys.chordGen = gen;
  // The timer's thread only posts; a full queue already holds an expiry,
  // and the key loop drops stale generations.
  base::Chan<uint64_t> due = s.keys.chordDue;
  s.keys.chordTimer = base::AfterFunc(kChordHold, [due, gen] { (void)due.TrySend(gen); }, *s.keys.clock);
}

bool expireChord(AttachSession& s, uint64_t gen) {
  std::vector<key_filter::Event> events;
  {
    std::lock_guard lk(s.keys.filterMu);
    events = s.keys.filter.ReleaseChord(gen);
  }
  {
    std::lock_guard lk(s.keys.chordMu);
    if (s.keys.chordGen == gen) s.keys.chordTimer.reset();
  }
  return KeysApplyAll(s, events);
}

void endChordHold(AttachSession& s) {
  uint64_t gen = 0;
  {
    std::lock_guard lk(s.keys.filterMu);
    gen = s.keys.filter.ChordHeld().second;
    s.keys.filter.AbandonChord(gen);
  }
  trackChord(s, 0, false);
}

void applyNestEvent(AttachSession& s, nest::NestEvent e) {
  if (e.enter) {
    KeysApplyNestEnter(s);
  } else {
    KeysApplyNestLeave(s, e.implicit);
  }
}

void nudgeRemoteRedraw(AttachSession& s) {
  const session::WireSize size = CurrentWireSize(s);
  SendResize(s, size.cols, size.rows);
  SendInput(s, "\x0c");
}

void healMouseLeak(AttachSession& s) {
  if (ActiveAttachFeatures().HopMouseOn(s)) return;  // the hop view asked for these reports
  if (s.keys.mouseHealed.exchange(true)) return;
  KeysWriteScreen(s, kKeysMouseOff);
}

}  // namespace vantel::app::attach
