#include "cli/app/view_mode/hop_away_run.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/composer/attach_ui_backend.h"
#include "base/env_period.h"
#include "cli/app/host_terminal/host_terminal_activity.h"
#include "cli/app/view_core/hop_away.h"
#include "cli/app/view_mode/write_role_attach.h"
#include "cli/internal/trell/trell_client/hop_view.h"
#include "core/protocol/auth.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::view_mode {
using attach::AttachSession;

namespace {

namespace pty = protocol::pty;

constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1000l\x1b[?1006l";
// Going away: home, clear, hide the cursor, report focus; from the primary
// screen the alternate one first, so the wake gets the primary back as it
// was.
constexpr std::string_view kAwayOnAlt = "\x1b[H\x1b[2J\x1b[?25l\x1b[?1004h";
constexpr std::string_view kAwayFromPrimary = "\x1b[?1049h\x1b[H\x1b[2J\x1b[?25l\x1b[?1004h";
constexpr std::string_view kWakeToPrimary = "\x1b[?1004l\x1b[?1049l\x1b[?25h";
constexpr std::string_view kWake = "\x1b[?1004l\x1b[?25h";
constexpr std::string_view kClearAll = "\x1b[H\x1b[2J\x1b[3J";

std::string TrellServer() {
  const char* v = std::getenv("TRELL_SERVER");
  return v != nullptr ? std::string(v) : std::string();
}

base::SteadyTime SteadyNow(AttachSession& s) { return s.keys.clock->Steady(); }

void WriteScreen(AttachSession& s, std::string_view bytes) {
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, bytes);
}

void HopMouse(AttachSession& s, bool on) {
  bool changed = false;
  {
    std::lock_guard lk(s.away.hop_mu);
    changed = s.away.mouse != on;
    s.away.mouse = on;
  }
  if (changed) WriteScreen(s, on ? kMouseOn : kMouseOff);
}

// A writing client that wakes in the hop view watches until it takes write
// again.
void HopWoke(AttachSession& s) {
  if (!HopRuns(s)) return;
  if (s.wgate.state() == write_gate::State::kWriting) (void)DemoteWriter(s, s.wgate.writer());
  HopStartLive(s);
}

// On the key loop: the held input, after every role change the daemon sent
// ahead of the output that released it.
void ReplayHeld(AttachSession& s) {
  if (s.take.role) {
    while (std::optional<composer::roomEvent> ev = s.take.role->events().TryRecv()) ServeRoomEvent(s, *ev);
    // A role frame read ahead of that output is applied here even when the
    // task marking it in the queue has not run yet: else the keys would go
    // to the view the wake left, and ask for write instead of being typed.
    s.take.role->serveInOrder();
  }
  std::string held;
  {
    std::lock_guard lk(s.away.mu);
    held = std::move(s.away.held);
    s.away.held.clear();
    s.away.flushing = false;
  }
  if (!held.empty()) (void)processChunk(s, held);
}

// Posts the held input to the key loop from a task of its own, again and
// again while the loop is busy: typed keys are lost only with the attach.
void PostHeld(const std::shared_ptr<AttachSession>& sp) {
  std::weak_ptr<AttachSession> weak = sp;
  attach::GoThread(sp, "held keys", [weak] {
    for (;;) {
      std::shared_ptr<AttachSession> s = weak.lock();
      if (!s) return;
      const base::Error err = composer::PostToKeyLoop(
          *s,
          [weak] {
            if (std::shared_ptr<AttachSession> live = weak.lock()) ReplayHeld(*live);
          },
          false);
      if (!err || !base::Is(err, composer::kErrAttachBusy)) return;
    }
  });
}

}  // namespace

void WireHopAway(const std::shared_ptr<AttachSession>& s) {
  s->away.self = s;
  s->away.enabled = view_core::hopViewOn(TrellServer(), s->cfg.Mode);
  s->away.live_window = base::PeriodFromEnv(kHopLiveEnv, session::kHopLiveWindow);
}

void StartHopTicker(const std::shared_ptr<AttachSession>& s) {
  if (!s->away.enabled) return;
  attach::GoTick(s, kHopTickPeriod, [raw = s.get()] { HopTick(*raw); });
}

bool HopRuns(AttachSession& s) {
  return s.away.enabled && protocol::ServerAtLeast(s.stream.daemon.Version(), kHopVersion);
}

bool AwaySupported(AttachSession& s) { return HopRuns(s); }

bool AwayOn(AttachSession& s) {
  std::lock_guard lk(s.away.mu);
  return s.away.on;
}

bool AwayWaking(AttachSession& s) {
  std::lock_guard lk(s.away.mu);
  return s.away.wake;
}

bool HopLiveNow(AttachSession& s) { return HopRuns(s) && !AwayOn(s); }

bool HopMouseOn(AttachSession& s) {
  std::lock_guard lk(s.away.hop_mu);
  return s.away.mouse;
}

void AwayInitLine(AttachSession& s, protocol::InitLine& line) {
  if (!AwaySupported(s)) return;
  line.hop_view = trell_client::HopView(TrellServer());
  if (line.from_offset > 0) line.reattach_screens = 5;
  bool first = false;
  {
    std::lock_guard lk(s.away.mu);
    first = !s.away.armed;
    s.away.armed = true;
  }
  if (first) HopStartLive(s);
  line.away = AwayOn(s);
}

void HopStartLive(AttachSession& s) {
  {
    std::lock_guard lk(s.away.hop_mu);
    s.away.until = SteadyNow(s) + s.away.live_window;
  }
  HopMouse(s, true);
}

void HopTick(AttachSession& s) {
  if (!HopLiveNow(s)) return;
  bool due = false;
  {
    std::lock_guard lk(s.away.hop_mu);
    due = SteadyNow(s) >= s.away.until && !s.away.last;
  }
  if (!due) return;
  HopMouse(s, false);
  if (AwaySupported(s)) EnterAway(s, true);
}

namespace {

base::Duration ActivityGap() {
  static const base::Duration gap = base::PeriodFromEnv(kHopActivityGapEnv, kHopActivityGap);
  return gap;
}

}  // namespace

void HopActivity(AttachSession& s, std::string_view kind) {
  if (kind.empty() || !HopLiveNow(s)) return;
  bool send = false;
  {
    std::lock_guard lk(s.away.hop_mu);
    const base::SteadyTime now = SteadyNow(s);
    s.away.until = now + s.away.live_window;
    if (!s.away.sent_once || now - s.away.sent_at >= ActivityGap()) {
      s.away.sent_once = true;
      s.away.sent_at = now;
      send = true;
    }
  }
  if (!send) return;
  std::string payload = "{\"kind\":";
  base::json::AppendQuoted(payload, kind);
  payload += "}";
  WritePTY(s, pty::kViewActivity, payload);
}

void EnterAway(AttachSession& s, bool send_frame) {
  const bool alt = s.stream.wire.remote_alt.load();
  {
    std::lock_guard lk(s.away.mu);
    if (s.away.on) return;
    s.away.armed = true;
    s.away.on = true;
    s.away.used_alt = !alt;
  }
  WriteScreen(s, alt ? kAwayOnAlt : kAwayFromPrimary);
  if (!send_frame) return;
  if (base::Result<std::string> p = protocol::EncodeAway(true, 0, 0, 0); p.ok()) WritePTY(s, pty::kAway, *p);
}

void WakeAway(AttachSession& s) {
  bool used_alt = false;
  {
    std::lock_guard lk(s.away.mu);
    if (!s.away.on) return;
    used_alt = s.away.used_alt;
    s.away.on = false;
    s.away.used_alt = false;
    s.away.wake = true;
  }
  // The first output after the wake is the replay of a fresh attach.
  s.out.replay_seeded.store(false);
  WriteScreen(s, used_alt ? kWakeToPrimary : kWake);
  const std::uint32_t sent = s.stream.sent_size.load();
  session::WireSize size{static_cast<std::uint16_t>(sent >> 16), static_cast<std::uint16_t>(sent & 0xffff)};
  if (size.cols == 0 || size.rows == 0) size = LocalTerminalSize(s);
  if (base::Result<std::string> p = protocol::EncodeAway(false, s.stream.consumed.load(), size.cols, size.rows);
      p.ok()) {
    WritePTY(s, pty::kAway, *p);
  }
  HopWoke(s);
}

bool ProcessAwayChunk(AttachSession& s, std::string_view chunk) {
  std::string in;
  bool away = false;
  {
    std::lock_guard lk(s.away.mu);
    in = std::move(s.away.pend);
    s.away.pend.clear();
    in.append(chunk);
    away = s.away.on || s.away.wake;
    if (away) {
      if (in.ends_with("\x1b[")) {
        s.away.pend = in.substr(in.size() - 2);
        in.resize(in.size() - 2);
      } else if (in.ends_with('\x1b')) {
        s.away.pend = "\x1b";
        in.pop_back();
      }
    } else if (s.away.flushing) {
      // Held input is on its way to this loop: later keys go behind it.
      s.away.held += in;
      return false;
    }
  }
  if (!away) {
    if (s.away.enabled) HopActivity(s, view_core::hopActivityKind(in));
    return processChunk(s, in);
  }
  view_core::FocusStrip f = view_core::stripFocusReports(in);
  if (f.focusIn || !f.rest.empty()) WakeAway(s);
  if (f.rest.empty()) return false;
  {
    std::lock_guard lk(s.away.mu);
    if (s.away.wake || s.away.flushing) {
      s.away.held += f.rest;
      return false;
    }
  }
  return processChunk(s, f.rest);
}

void ClearForRepaintAnswer(AttachSession& s, std::string_view payload) {
  if (!AwayWaking(s)) return;
  base::Result<protocol::ReattachInfo> info = protocol::DecodeReattachInfo(payload);
  if (!info.ok() || info->mode == "join") return;
  WriteScreen(s, kClearAll);
}

bool DispatchAwayFrame(AttachSession& s, std::uint8_t type, std::string_view payload) {
  if (type == pty::kLastActive) {
    if (base::Result<bool> last = protocol::DecodeLastActive(payload); last.ok()) {
      std::lock_guard lk(s.away.hop_mu);
      s.away.last = *last;
    }
    return true;
  }
  if (type != pty::kAwayNotice) return false;
  base::Result<protocol::AwayNotice> n = protocol::DecodeAwayNotice(payload);
  if (!n.ok()) return true;
  const std::string_view raw(n->raw.data(), n->raw.size());
  // Program status reports go to the trell block's status bridge (nowhere
  // outside trell), never raw to the terminal; the rest reach the terminal
  // past every output filter, so only the exact sequence the kind names goes.
  if (n->kind == "osc7501") {
    host_terminal::NoteAwayStatusReports(raw);
    return true;
  }
  if (view_core::awayNoticeIsSafe(n->kind, raw)) WriteScreen(s, raw);
  return true;
}

void AnswerDrawn(AttachSession& s, std::uint8_t type) {
  if (type != pty::kReplayOutput && type != pty::kLiveOutput) return;
  {
    std::lock_guard lk(s.away.mu);
    if (!s.away.wake) return;
    s.away.wake = false;
    // Held or not yet, keys stay held until the key loop has applied the
    // role read ahead of this output: a loop busy across the answer (the
    // wake's demotion dialling the view's sync) reads keys typed meanwhile
    // only now, and would judge them by the view the wake left.
    s.away.flushing = true;
  }
  if (std::shared_ptr<AttachSession> sp = s.away.self.lock()) {
    PostHeld(sp);
  } else {
    std::lock_guard lk(s.away.mu);
    s.away.held.clear();
    s.away.flushing = false;
  }
}

}  // namespace vantel::app::view_mode
