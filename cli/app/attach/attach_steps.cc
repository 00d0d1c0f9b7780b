#include "cli/app/attach/attach_steps.h"

#include "base/format.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/screen_text/gap_divider/gap_divider.h"
#include "cli/internal/terminal/term_out/term_out.h"

namespace vantel::app::attach {
namespace {

namespace pty = protocol::pty;

constexpr std::int64_t kNanosPerMilli = 1'000'000;

std::int64_t StepsNowNanos(AttachSession& s) { return s.stream.clock->Now().UnixNano(); }

// Whole milliseconds from origin to now, rounded up, at least 1.
std::int64_t MillisSince(base::Clock& clock, std::int64_t origin) {
  const std::int64_t since = clock.Now().UnixNano() - origin;
  const std::int64_t ms = since <= 0 ? 0 : (since + kNanosPerMilli - 1) / kNanosPerMilli;
  return ms < 1 ? 1 : ms;
}

std::int64_t RecordNow(const PendingAttach& p) { return MillisSince(*p.clock, p.origin_ns); }

// The time the steps count from: the init line, else the stream attach.
std::int64_t StepsOrigin(AttachSession& s) {
  const std::int64_t init = s.stream.init_line_at.load();
  return init != 0 ? init : s.stream.stream_attached_at.load();
}

std::shared_ptr<PendingAttach> Current(AttachSession& s) {
  std::lock_guard lk(s.reattach.slot_mu);
  return s.reattach.slot;
}

void NoteStep(AttachSession& s, std::int64_t AttachStepTimes::*field, std::atomic<std::int64_t>& held) {
  const std::int64_t ms = StepNow(s);
  if (std::shared_ptr<PendingAttach> p = Current(s)) {
    std::lock_guard lk(p->mu);
    p->steps.*field = ms;
    return;
  }
  held.store(ms);
}

}  // namespace

std::int64_t StepNow(AttachSession& s) { return MillisSince(*s.stream.clock, StepsOrigin(s)); }

void NoteReattachInfo(AttachSession& s, std::string_view payload) {
  base::Result<protocol::ReattachInfo> info = protocol::DecodeReattachInfo(payload);
  if (!info.ok()) return;
  s.reattach.info.store(std::make_shared<const protocol::ReattachInfo>(std::move(*info)));
}

void NoteStepFrame(AttachSession& s, std::uint8_t type, std::string_view payload) {
  if (type == pty::kPaneRole) {
    if (payload.size() == 1 && static_cast<unsigned char>(payload[0]) <= 1) {
      s.out.pane_role.store(static_cast<unsigned char>(payload[0]));
    }
    ActiveAttachFeatures().NotePaneRoleFrame(s, payload);
    NoteStep(s, &AttachStepTimes::role, s.out.held_role_step);
  } else if (type == pty::kReattachInfo) {
    NoteReattachInfo(s, payload);
    NoteStep(s, &AttachStepTimes::reattach_info, s.out.held_info_step);
  }
}

void ResetReattach(AttachSession& s) {
  s.reattach.info.store(nullptr);
  s.out.held_info_step.store(0);
  s.out.held_role_step.store(0);
  std::lock_guard lk(s.reattach.slot_mu);
  s.reattach.slot.reset();
  s.reattach.current.reset();
  s.reattach.watch.reset();
}

void ArmPendingAttach(AttachSession& s, std::string_view plan, std::int64_t replay_bytes) {
  const std::int64_t drop_at = s.drop.drop_at.exchange(0);
  if (drop_at == 0) return;  // a first attach, or a stream that follows no drop
  const std::int64_t now = StepsNowNanos(s);
  auto p = std::make_shared<PendingAttach>();
  p->total = base::Duration(now - drop_at);
  p->plan = std::string(plan);
  p->replay_bytes = replay_bytes;
  p->first_frame = base::Duration(now - StepsOrigin(s));
  p->steps.reattach_info = s.out.held_info_step.load();
  p->steps.role = s.out.held_role_step.load();
  p->steps.replay_read = StepNow(s);
  p->events = s.conn_ev;
  if (std::shared_ptr<const StreamLink> link = s.stream.link.load()) {
    p->daemon_ver = link->daemon_ver;
    p->watchdog = link->watchdog;
  }
  p->clock = s.stream.clock;
  p->origin_ns = StepsOrigin(s);
  std::lock_guard lk(s.reattach.slot_mu);
  s.reattach.slot = p;
  s.reattach.current = std::move(p);
}

FirstReplay TakeFirstReplay(AttachSession& s, std::string_view payload) {
  std::shared_ptr<const protocol::ReattachInfo> info = s.reattach.info.exchange(nullptr);
  // Until this replay the consumed offset is the one the stream asked from.
  const std::int64_t asked = s.stream.consumed.load();
  FirstReplay out;
  if (!info) {
    const ReplayBaseline base = TakeReplayBaseline(s, payload);
    out.payload = base.payload;
    out.plan = base.plan;
    out.start = base.offset.value_or(0);
    out.foreign = asked > 0 && base.offset && *base.offset < asked;
  } else {
    out.payload = payload.size() >= 8 ? payload.substr(8) : payload;
    s.stream.consumed.store(info->offset);
    s.stream.history_fill_due.store(true);
    out.plan = info->mode == "join" ? 'B' : 'A';
    out.informed = true;
    out.counts_replay = info->mode != "resize";
    out.start = info->offset;
    out.foreign = asked > 0 && info->mode != "resize" && info->offset < asked;
  }
  // Another pty's replay is no continuation: it is drawn afresh.
  if (out.foreign) out.plan = 'A';
  s.drop.replay_continues.store(asked > 0 && !out.foreign && out.start == asked &&
                                (!info || info->mode == "join"));
  ArmPendingAttach(s, std::string(1, out.plan), static_cast<std::int64_t>(out.payload.size()));
  // Nothing was skipped between the offsets of two different ptys.
  if (info && !out.foreign) out.divider = SpliceGapDivider(s, *info, "");
  return out;
}

void Stamp(const std::shared_ptr<PendingAttach>& p, std::int64_t ms, bool rendered) {
  bool finish = false;
  {
    std::lock_guard lk(p->mu);
    if (p->written || p->stamped) return;
    p->stamped = true;
    if (rendered) p->steps.replay_rendered = std::max(ms, p->steps.replay_read);
    finish = p->handed;
  }
  if (finish) FinishPendingAttach(p, true, "");
}

void BeginReplayStamp(AttachSession& s) {
  std::shared_ptr<PendingAttach> p = Current(s);
  if (!p) return;
  std::shared_ptr<term_out::TermQueue> queue = term_out::published();
  if (!queue) return;
  // The callback may run under the queue's lock: it only stamps.
  std::weak_ptr<PendingAttach> weak = p;
  std::shared_ptr<term_out::ReplayWatch> watch = queue->watchFrom([weak](bool written) {
    if (std::shared_ptr<PendingAttach> rec = weak.lock()) Stamp(rec, RecordNow(*rec), written);
  });
  std::lock_guard lk(s.reattach.slot_mu);
  s.reattach.watch = std::move(watch);
}

void EndReplayStampLocked(AttachSession& s) {
  std::shared_ptr<PendingAttach> p;
  std::shared_ptr<term_out::ReplayWatch> watch;
  {
    std::lock_guard lk(s.reattach.slot_mu);
    p = s.reattach.current;
    watch = std::move(s.reattach.watch);
    s.reattach.watch.reset();
  }
  if (!p) return;
  std::shared_ptr<term_out::TermQueue> queue = term_out::published();
  if (watch && queue) {
    queue->setMark(watch, queue->position());
    return;
  }
  Stamp(p, StepNow(s), true);
}

bool HandsOff(std::uint8_t type) {
  return type != pty::kReplayOutput && type != pty::kClosed && type != pty::kPaneRole;
}

void HandOffPendingAttach(AttachSession& s) {
  std::shared_ptr<PendingAttach> p;
  {
    std::lock_guard lk(s.reattach.slot_mu);
    p = std::move(s.reattach.slot);
    s.reattach.slot.reset();
  }
  if (!p) return;
  bool stamped = false;
  {
    std::lock_guard lk(p->mu);
    p->handed = true;
    stamped = p->stamped;
    if (!stamped && !p->written) {
      // The timer reaches the record only while the attach still keeps it.
      std::weak_ptr<PendingAttach> weak = p;
      p->timer = base::AfterFunc(
          kAttachHandOffLimit,
          [weak] {
            if (std::shared_ptr<PendingAttach> rec = weak.lock()) FinishPendingAttach(rec, true, "");
          },
          *p->clock);
      p->timer_armed = true;
    }
  }
  if (stamped) FinishPendingAttach(p, true, "");
}

void FinishPendingAttach(const std::shared_ptr<PendingAttach>& p, bool ok, std::string_view cause) {
  AttachStepTimes steps;
  {
    std::lock_guard lk(p->mu);
    if (p->written) return;
    p->written = true;
    if (p->timer_armed) (void)p->timer.Stop();
    steps = p->steps;
  }
  conn_events::AttachReport r;
  r.ok = ok;
  r.cause = std::string(cause);
  r.total = p->total;
  if (ok) r.plan = p->plan;
  r.replay_bytes = p->replay_bytes;
  r.first_frame = p->first_frame;
  r.daemon_version = p->daemon_ver;
  r.watchdog = p->watchdog;
  r.reattach_info_ms = steps.reattach_info;
  r.role_ms = steps.role;
  r.replay_read_ms = steps.replay_read;
  r.replay_rendered_ms = steps.replay_rendered;
  p->events.Attach(r);
}

void FinishSlot(AttachSession& s, bool ok, std::string_view cause) {
  std::shared_ptr<PendingAttach> p;
  {
    std::lock_guard lk(s.reattach.slot_mu);
    p = s.reattach.current;
  }
  if (p) FinishPendingAttach(p, ok, cause);
}

int ReattachScreensFor(AttachSession& s, std::int64_t consumed) {
  if (consumed <= 0) return 0;
  return daemon_version::RavudidAtLeast(s.stream.daemon.Version(), "v0.4.7") ? 2 : 0;
}

bool PaintsGapDivider(AttachSession& s) {
  return !s.nested_active.load() && s.wgate.state() == write_gate::State::kWriting && !s.paint.on.load();
}

int LocalRegionRows(AttachSession& s) { return LocalTerminalSize(s).rows; }

int GapLift(AttachSession& s, int rows) {
  if (s.cursor_trk && s.cursor_trk->Fed()) {
    const auto [row, col] = s.cursor_trk->Position();
    const int used = s.first_open.rows.load() + row + (col > 0 ? 1 : 0);
    return std::min(rows, used) + 2;
  }
  if (const int open = s.first_open.open_row.load(); open >= 1) return std::min(rows, open) + 1;
  return rows;
}

std::string GapDividerPrefixLifting(int rows, int lift, int cols, std::int64_t skipped, bool known, base::Time start,
                                    base::Time now) {
  if (rows < 1) return {};
  std::string out = base::Sprintf("\x1b[%d;1H", rows) + std::string(static_cast<std::size_t>(std::max(lift, 0)), '\n');
  const std::vector<std::string> lines = gap_divider::Render(cols, skipped, known, start, now);
  for (std::size_t i = 0; i < lines.size(); ++i) out += base::Sprintf("\x1b[%d;1H", static_cast<int>(i) + 1) + lines[i];
  if (lines.empty()) return out;
  // The divider stands where the skipped output was, on the screen, until
  // output moves it up; the replay is drawn below it.
  const int below = static_cast<int>(lines.size()) + 1;
  if (below <= rows) return out + base::Sprintf("\x1b[%d;1H", below);
  return out + base::Sprintf("\x1b[%d;1H", rows) + std::string(lines.size(), '\n');
}

std::string SpliceGapDivider(AttachSession& s, const protocol::ReattachInfo& info, std::string_view payload) {
  if (info.mode != "skip" || !PaintsGapDivider(s)) return std::string(payload);
  const int rows = info.rows != 0 ? info.rows : CurrentWireSize(s).rows;
  if (rows != LocalRegionRows(s)) return std::string(payload);
  const int cols = LocalTerminalSize(s).cols;
  if (cols > 6) s.out.divider_in_frame.store(true);
  const base::Time now = s.stream.clock->Now().Local();
  const base::Time start = info.gap_started_at > 0 ? base::Time::FromUnix(info.gap_started_at).Local() : base::Time{};
  std::string out =
      GapDividerPrefixLifting(rows, GapLift(s, rows), cols, info.skipped_lines, info.skipped_known, start, now);
  s.first_open.rows.store(0);
  out.append(payload);
  return out;
}

void WireAttachSteps(AttachSession& s) {
  AttachSession* raw = &s;
  s.out.hooks.step_frame = [raw](std::uint8_t type, std::string_view payload) { NoteStepFrame(*raw, type, payload); };
}

}  // namespace vantel::app::attach
