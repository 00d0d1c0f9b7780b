/*
 * Turns the daemon's frames into bytes on the local screen. RunReader reads one frame at a time
 * and DispatchFrame routes it; output goes on to HandleOutputFrame, which settles the first
 * replay's offset and then picks the nested relay or the full rendering path. Both paths end at
 * GateFrame, which holds or drops the bytes while something covers the screen, and at WriteThrough
 * when it lets them pass. The filters carry state from one frame to the next, so frames must be
 * handled in the order they arrive.
 */
#include "cli/cmd/vantel/attach_output.h"

#include <utility>

#include "base/clock.h"
#include "base/fd.h"
#include "base/io.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/internal/csi/alt_screen.h"
#include "cli/internal/liveness/liveness.h"
#include "cli/internal/liveness/ping_watchdog.h"
#include "cli/internal/reply_strip/reply_strip.h"
#include "cli/internal/terminal_io/probe.h"
#include "core/protocol/pty_frame.h"

namespace vantel::cmd {
namespace {

namespace pty = protocol::pty;

// Pops far more entries than a keyboard-mode stack is expected to hold; the terminal empties the
// stack when asked for more than it has.
constexpr std::string_view kKittyPopAll = "\x1b[<9999u";
constexpr std::string_view kMouseOff =
    "\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l";

std::int64_t NowNano() { return base::SystemClock().Now().UnixNano(); }

bool IsRedraw(std::uint8_t type) { return type == pty::kReplayOutput || type == pty::kRepaintOutput; }

// Appends to a held buffer, keeping only its newest kHeldOutputCap bytes.
void AppendHeld(std::string& buf, std::string_view bytes) {
  // A chunk that fills the cap alone replaces the buffer, without first growing it. Otherwise the
  // overflow leaves from the front: a full buffer given 10 more bytes loses its oldest 10.
  if (bytes.size() >= kHeldOutputCap) {
    buf.assign(bytes.substr(bytes.size() - kHeldOutputCap));
    return;
  }
  buf.append(bytes);
  if (buf.size() > kHeldOutputCap) buf.erase(0, buf.size() - kHeldOutputCap);
}

// With neither a hook nor a connection the bytes are dropped, and a failed send is not reported to
// the caller.
void SendInput(AttachSession& s, base::Conn* conn, std::string_view bytes) {
  if (s.out.hooks.send_input) {
    (void)s.out.hooks.send_input(bytes);
  } else if (conn != nullptr) {
    (void)protocol::WritePTYFrame(*conn, pty::kInput, bytes);
  }
}

void AdvanceConsumed(AttachSession& s, std::int64_t n) {
  if (s.out.hooks.advance_consumed) s.out.hooks.advance_consumed(n);
}

// A nested client's frames pass as they are, less the resume reports and the
// nest markers.
void RelayNestFrame(AttachSession& s, std::uint8_t type, std::string_view payload, std::int64_t consumed) {
  OutputFields& o = s.out;
  const std::string_view resumed = o.resume_strip.Feed(payload).Output;
  const nest::Follower::Scrubbed scrubbed = o.nest.Scrub(resumed);
  {
    std::lock_guard lk(o.stdout_mu);
    if (!GateFrame(s, type, scrubbed.output)) WriteThrough(s, scrubbed.output);
  }
  // A full redraw that does not announce nesting again means the nested
  // client went away without a word.
  if (o.nest.Active() && !scrubbed.entered && IsRedraw(type)) o.nest.InferLeave();
  // The count is of payload bytes as received, not of what was left after scrubbing, because the
  // offset follows the daemon's output.
  AdvanceConsumed(s, consumed);
}

void RenderOutputFrame(AttachSession& s, base::Conn* conn, std::uint8_t type, bool replay, std::string_view payload,
                       std::int64_t consumed) {
  OutputFields& o = s.out;
  // The order of these steps matters: queries and reports are cut first, the mode trackers see the
  // bytes as they will be drawn, and the clamp comes last so that it also covers the undo
  // sequences TrackScreenModes may add.
  const std::string filtered = FilterOutputFrame(s, conn, type, payload);
  const bool erase = o.hooks.erases_scrollback && o.hooks.erases_scrollback(type);
  const std::string drawn = o.hooks.repaint_payload ? o.hooks.repaint_payload(replay, filtered) : filtered;
  TrackedModes tracked = TrackScreenModes(s, drawn);
  const nest::Follower::Scrubbed scrubbed = o.nest.Scrub(tracked.bytes);
  // Asked afresh for each frame, and after follow_remote_screen has run, so the hook can answer
  // for the screen this frame switched to.
  o.clamp.RemoteRows = o.hooks.clamp_rows ? o.hooks.clamp_rows() : 0;
  screen_clamp::Output clamped = o.clamp.Feed(scrubbed.output);
  // The scrollback erase goes in front after clamping, so the clamp never sees it.
  std::string bytes = erase ? "\x1b[3J" + clamped.bytes : std::move(clamped.bytes);

  {
    std::lock_guard lk(o.stdout_mu);
    // The mark travels in frame_mark so that GateFrame can pass it to whichever buffer holds this
    // frame; it is cleared below so that it cannot stick to the next one.
    o.frame_mark = o.status_strip.TakePromptMark();
    // Must precede WithClear, which is given this tracker. It is fed even when the frame ends up
    // held.
    if (o.cursor_trk) o.cursor_trk->Feed(drawn);
    if (tracked.move.moved) bytes = WithClear(tracked.move, std::move(bytes), o.cursor_trk.get());
    if (!GateFrame(s, type, bytes)) WriteThrough(s, bytes);
    o.frame_mark = false;
    // A repaint the daemon drew under an open box (granted, or of a
    // full-screen program) has redrawn what the box held.
    if (o.box_active.load() && type == pty::kRepaintOutput &&
        (o.remote_alt.load() || o.grant_repaint_under_box.load()) && !o.suppress.load() && !o.pager_open.load()) {
      o.box_buf.clear();
      o.box_mark = false;
      o.divider_in_box.store(false);
    }
    // A grant covers one repaint and is spent here, after GateFrame and the check above have both
    // read it.
    if (type == pty::kRepaintOutput) o.grant_repaint_under_box.store(false);
  }
  // Called once stdout_mu is released; the mutex is not recursive, so a hook that draws would
  // otherwise deadlock.
  if (tracked.move.moved && o.hooks.broadcast_size) o.hooks.broadcast_size();
  // A repaint is not counted here: a replay of 500 bytes and a live frame of 20 advance the offset
  // by 520, and a repaint of 3000 adds nothing.
  if (type != pty::kRepaintOutput) AdvanceConsumed(s, consumed);
}

}  // namespace

void RunReader(std::shared_ptr<AttachSession> s, std::shared_ptr<base::Conn> conn,
               std::shared_ptr<liveness::Watchdog> dog) {
  try {
    OutputFields& o = s->out;
    o.pane_role.store(0);
    o.held_info_step.store(0);
    o.held_role_step.store(0);
    base::Error end;
    for (;;) {
      base::Result<protocol::PTYFrame> frame = protocol::ReadPTYFrame(*conn);
      if (!frame.ok()) {
        end = frame.error();
        break;
      }
      // Every frame type counts as a sign of life, so this comes before the dispatch.
      if (dog) dog->Touch();
      if (std::shared_ptr<liveness::PingWatchdog> ping = o.ping_dog.load()) ping->Touch();
      o.last_inbound_at.store(NowNano());
      // True means DispatchFrame has already sent the drop event for a closed frame; going on to
      // the code below would send a second one for the same stream.
      if (DispatchFrame(*s, conn.get(), frame->type, frame->payload)) return;
    }
    if (o.hooks.stream_ended) o.hooks.stream_ended();
    DropEvent ev;
    // End of file leaves err empty, which is how the receiver knows a clean end from a read
    // failure.
    if (!base::Is(end, base::kEOF)) ev.err = std::move(end);
    (void)o.drop.Send(std::move(ev));
  } catch (...) {
    // The local terminal is never left raw by a failure here.
    if (s->args.restore) s->args.restore();
    throw;
  }
}

bool DispatchFrame(AttachSession& s, base::Conn* conn, std::uint8_t type, std::string_view payload) {
  OutputFields& o = s.out;
  switch (type) {
    case pty::kReplayOutput:
    case pty::kLiveOutput:
    case pty::kRepaintOutput:
      HandleOutputFrame(s, conn, type, payload);
      return false;
    case pty::kClosed: {
      // A reason that cannot be decoded still counts as a close, with an empty reason.
      base::Result<std::string> reason = protocol::DecodeClosed(payload);
      (void)o.drop.Send(DropEvent{{}, true, reason.ok() ? *reason : std::string()});
      return true;
    }
    case pty::kBlobAck: {
      base::Result<protocol::BlobAck> ack = protocol::DecodeBlobAck(payload);
      // A malformed acknowledgement leaves the waiting one in place. For a good one, the single
      // slot is emptied first, or the TrySend would fail and the stale answer would stay.
      if (!ack.ok()) return false;
      (void)o.ack.TryRecv();
      (void)o.ack.TrySend(AckResult{ack->ok, ack->error});
      return false;
    }
    case pty::kCmdHistory: {
      base::Result<std::vector<std::string>> lines = protocol::DecodeCmdHistory(payload);
      if (lines.ok() && o.hooks.cmd_history) o.hooks.cmd_history(std::move(*lines));
      return false;
    }
    case pty::kHistorySize: {
      base::Result<std::int64_t> size = protocol::DecodeHistorySize(payload);
      if (size.ok()) {
        // The size is stored before the flag, so a thread that sees hist_known set also reads a
        // real size.
        o.hist_bytes.store(*size);
        o.hist_known.store(true);
      }
      return false;
    }
    case pty::kHostStats:
      if (o.hooks.host_stats) o.hooks.host_stats(payload);
      return false;
    case pty::kByeAck:
      (void)o.bye_ack.TrySend(true);
      return false;
    case pty::kShell: {
      // A nested client's shell is not this session's.
      if (o.nest.Active()) return false;
      base::Result<shell::Identity> id = protocol::DecodeShell(payload);
      if (id.ok()) o.shell_id.store(std::make_shared<const shell::Identity>(std::move(*id)));
      return false;
    }
    case pty::kPaneRole:
    case pty::kReattachInfo:
      if (o.hooks.step_frame) o.hooks.step_frame(type, payload);
      return false;
    default:
      // Away notices, the last-active flag and pane modes have no reader in
      // this client yet; unknown types are ignored.
      return false;
  }
}

void HandleOutputFrame(AttachSession& s, base::Conn* conn, std::uint8_t type, std::string_view payload) {
  OutputFields& o = s.out;
  // The exchange runs only for replay frames, so a live frame arriving earlier does not use up the
  // stream's first-replay turn.
  const bool first = type == pty::kReplayOutput && !o.replay_seeded.exchange(true);
  char plan = 'A';
  if (first) {
    const ReplayBaseline base = TakeReplayBaseline(s, payload);
    payload = base.payload;
    plan = base.plan;
  }
  // Counted after the prefix is cut but before the CR LF is dropped. An 8-byte prefix followed by
  // 102 bytes counts as 102, even if only 100 of them are drawn.
  const auto consumed = static_cast<std::int64_t>(payload.size());
  // The first non-empty frame spends the flag whether or not it starts with CR LF, so a later line
  // break is never eaten.
  if (!payload.empty() && o.first_view_lead.exchange(false) && payload.size() > 1 && payload.starts_with("\r\n")) {
    payload.remove_prefix(2);
  }
  o.last_output_at.store(NowNano());
  if (!payload.empty()) o.drew_output.store(true);
  // A first replay under plan 'B' is not passed on as a replay, so repaint_payload sees it as
  // ordinary output.
  const bool replay = type == pty::kRepaintOutput || (first && plan == 'A');
  if (o.nest.Active()) {
    RelayNestFrame(s, type, payload, consumed);
  } else {
    RenderOutputFrame(s, conn, type, replay, payload, consumed);
  }
}

ReplayBaseline TakeReplayBaseline(AttachSession& s, std::string_view payload) {
  const bool prefixed = s.out.hooks.replay_prefixed && s.out.hooks.replay_prefixed();
  const protocol::Replay split = protocol::SplitReplay(payload, prefixed);
  // A missing offset is treated as 0 and gives plan 'A'; an offset of 4096 gives 'B'. The hook is
  // told in both cases.
  const std::int64_t offset = split.offset.value_or(0);
  if (s.out.hooks.replay_baseline) s.out.hooks.replay_baseline(offset);
  return ReplayBaseline{split.output, offset != 0 ? 'B' : 'A'};
}

std::string FilterOutputFrame(AttachSession& s, base::Conn* conn, std::uint8_t type, std::string_view payload) {
  OutputFields& o = s.out;
  // Reads the raw payload of live frames only, so paste-mode switches in replayed history do not
  // reach the detector.
  if (type == pty::kLiveOutput) o.bp_detect.Feed(payload);
  (void)remote_cwd::Observe(o.remote_cwd.get(), payload);
  // Replies are matched within one frame only: one split across two frames
  // is drawn.
  const std::string unreplied =
      type == pty::kReplayOutput ? reply_strip::StripScrollback(payload) : reply_strip::StripCaretReplies(payload);
  const std::string_view resumed = o.resume_strip.Feed(unreplied).Output;
  const std::string_view stripped = o.status_strip.Strip(resumed);
  std::string untitled = o.title_guard.Strip(stripped);
  const terminal_io::ColorsProbe& colors = s.args.term_colors;
  // Only a query that one frame carries whole is answered. The filters above
  // may have joined one split across frames; that one is drawn, and the
  // terminal answers it itself.
  if (!terminal_io::answerColorQueries(payload, colors.fg, colors.bg, colors.cursor).answered) return untitled;
  // Run again on the filtered bytes, since the first pass only tested the raw payload and its
  // output would bring back what the filters removed.
  terminal_io::ColorAnswers answers = terminal_io::answerColorQueries(untitled, colors.fg, colors.bg, colors.cursor);
  if (!answers.answered) return untitled;
  if (!answers.replies.empty()) SendInput(s, conn, answers.replies);
  return std::move(answers.output);
}

TrackedModes TrackScreenModes(AttachSession& s, std::string_view payload) {
  OutputFields& o = s.out;
  const bool prev = o.remote_alt.load();
  const bool now = csi::scanAltScreen(payload, prev);
  TrackedModes out;
  if (o.hooks.follow_remote_screen) out.move = o.hooks.follow_remote_screen(now);
  o.remote_alt.store(now);
  // Only a change from the alternate screen back to the main one needs the undo sequences; every
  // other frame passes unchanged.
  if (!prev || now) {
    o.kitty_detect.Feed(payload);
    o.mouse_detect.Feed(payload);
    out.bytes.assign(payload);
    return out;
  }
  // For "ab", an 8-byte leave sequence and "cd", the cut falls at 10 and the undo goes before
  // "cd". The detectors see the head, then are reset, then see the tail, so a mode the tail turns
  // on is neither undone nor forgotten.
  const std::size_t cut = csi::lastAltExitEnd(payload);
  const std::string_view head = payload.substr(0, cut);
  const std::string_view tail = payload.substr(cut);
  o.kitty_detect.Feed(head);
  o.mouse_detect.Feed(head);
  const std::string heal = AltExitHeal(s);
  out.bytes.reserve(payload.size() + heal.size());
  out.bytes.append(head).append(heal).append(tail);
  o.kitty_detect.Feed(tail);
  o.mouse_detect.Feed(tail);
  return out;
}

std::string AltExitHeal(AttachSession& s) {
  std::string heal;
  if (s.out.kitty_detect.Depth() > 0) {
    // Without the reset, the next leave would send the same undo again.
    s.out.kitty_detect.Reset();
    heal.append(kKittyPopAll);
  }
  if (s.out.mouse_detect.On()) {
    s.out.mouse_detect.Reset();
    heal.append(kMouseOff);
  }
  return heal;
}

// The covers are tested in order: the lock screen wins over a full-screen view, and that wins over
// a box. Each branch also settles the divider flag and prompt mark, so neither leaks into the next
// frame.
bool GateFrame(AttachSession& s, std::uint8_t type, std::string_view bytes) {
  OutputFields& o = s.out;
  if (o.suppress.load()) {
    // A replay or repaint redraws the whole screen: what was held before it
    // is superseded.
    if (IsRedraw(type)) {
      o.lock_buf.clear();
      o.lock_mark = false;
      o.divider_in_lock.store(false);
      // Records that the buffer now starts from a full redraw and does not depend on what was on
      // the screen before.
      o.lock_buf_baseline = true;
    }
    AppendHeld(o.lock_buf, bytes);
    if (o.divider_in_frame.exchange(false)) o.divider_in_lock.store(true);
    o.lock_mark = o.lock_mark || o.frame_mark;
    o.frame_mark = false;
    return true;
  }
  if (o.pager_open.load()) {
    o.divider_in_frame.store(false);
    o.frame_mark = false;
    // The screen under the view is now stale; leaving the view asks for a
    // repaint instead of showing it.
    if (!bytes.empty()) o.repaint_owed.store(true);
    return true;
  }
  // A repaint passes an open box only when the remote program is on the alternate screen or a
  // grant is set; RenderOutputFrame clears the box's buffer under the same conditions.
  if (o.box_active.load() &&
      !(type == pty::kRepaintOutput && (o.remote_alt.load() || o.grant_repaint_under_box.load()))) {
    AppendHeld(o.box_buf, bytes);
    if (o.divider_in_frame.exchange(false)) o.divider_in_box.store(true);
    o.box_mark = o.box_mark || o.frame_mark;
    o.frame_mark = false;
    return true;
  }
  if (o.divider_in_frame.exchange(false)) o.spare_divider.store(true);
  return false;
}

void WriteThrough(AttachSession& s, std::string_view bytes) {
  if (bytes.empty()) return;
  // A terminal that fails a write has gone; the stream's end tells the rest.
  (void)base::WriteFull(s.out.out_fd, bytes);
}

void ResetStreamFilters(AttachSession& s) {
  OutputFields& o = s.out;
  // Lets the new stream's first replay have its offset prefix cut; left set, the prefix would be
  // drawn as text and the baseline never reported.
  o.replay_seeded.store(false);
  o.nest.Reset();
  o.status_strip.Reset();
  (void)o.resume_strip.Reset();
  o.title_guard.Reset();
}

void ShowSessionName(AttachSession& s, std::string_view name, bool connected) {
  // ShowName updates the record even when no title hook is installed.
  const std::string title = ShowName(s.out.pty_info, name, connected);
  if (s.out.hooks.emit_title) s.out.hooks.emit_title(title);
}

void FollowSessionRename(AttachSession& s, const protocol::SessionInfo& listed, bool connected) {
  const std::optional<std::string> name = FollowRemoteRename(s.out.name_sync, listed, s.args.ls.get());
  // No name means there is nothing to follow, and the title is left alone.
  if (name) ShowSessionName(s, *name, connected);
}

}  // namespace vantel::cmd
