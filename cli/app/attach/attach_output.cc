#include "cli/app/attach/attach_copy_join.h"
#include "cli/app/font_attempt/font_attempt.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_output.h"

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "base/clock.h"
#include "base/fd.h"
#include "base/io.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/terminal/csi/alt_screen.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/routes/liveness/liveness.h"
#include "cli/internal/routes/liveness/ping_watchdog.h"
#include "cli/internal/terminal/reply_strip/reply_strip.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/probe.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
using session::WireSize;

namespace {

namespace pty = protocol::pty;

constexpr std::string_view kHealKitty = "\x1b[<9999u";
constexpr std::string_view kHealMouse =
    "\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l";

std::int64_t NowNano(AttachSession& s) { return s.stream.clock->Now().UnixNano(); }

bool IsRedraw(std::uint8_t type) { return type == pty::kReplayOutput || type == pty::kRepaintOutput; }

// Appends to a held buffer, keeping only its newest kHeldOutputCap bytes.
void AppendHeld(std::string& buf, std::string_view bytes) {
  if (bytes.size() >= kHeldOutputCap) {
    buf.assign(bytes.substr(bytes.size() - kHeldOutputCap));
    return;
  }
  buf.append(bytes);
  if (buf.size() > kHeldOutputCap) buf.erase(0, buf.size() - kHeldOutputCap);
}

WireSize TerminalSize(AttachSession& s) {
  WireSize term = s.stream.hooks.terminal_size ? s.stream.hooks.terminal_size() : WireSize{80, 24};
  if (term.cols == 0 || term.rows == 0) term = WireSize{80, 24};
  return term;
}

// The nest follower's state, mirrored where the rest of the attach reads it.
void NoteNested(AttachSession& s) { s.nested_active.store(s.out.nest.Active()); }

// Replies are matched within one frame only: one split across two frames is
// drawn. A replay loses real replies too; other frames only their echoes.
std::string StripReplies(std::uint8_t type, std::string_view payload) {
  return type == pty::kReplayOutput ? reply_strip::StripScrollback(payload) : reply_strip::StripCaretReplies(payload);
}

// The output filters past the reply strip (`unreplied` is its result) and
// short of the status strip. The status strip comes later: it holds back any
// unfinished OSC sequence, but passes colour queries whole, so cut after
// them it changes nothing they see, and it can run on the draw thread. The
// title guard comes last of all (GuardTitles).
std::string FilterUnreplied(AttachSession& s, std::uint8_t type, std::string_view payload, std::string_view unreplied) {
  OutputFields& o = s.out;
  if (type == pty::kLiveOutput) o.bp_detect.Feed(payload);
  (void)remote_cwd::Observe(o.remote_cwd.load().get(), payload);
  std::string resumed(o.resume_strip.Feed(unreplied).Output);
  o.paste_guard.Filter(resumed);
  const terminal_io::ColorsProbe& colors = s.args.term_colors;
  // Only a query that one frame carries whole is answered. A filter above
  // may have joined one split across frames; that one is drawn, and the
  // terminal answers it itself.
  if (!terminal_io::answerColorQueries(payload, colors.fg, colors.bg, colors.cursor).answered) return resumed;
  terminal_io::ColorAnswers answers = terminal_io::answerColorQueries(resumed, colors.fg, colors.bg, colors.cursor);
  if (!answers.answered) return resumed;
  if (!answers.replies.empty()) SendInput(s, answers.replies);
  return std::move(answers.output);
}

// The title guard, on the draw thread, after every stage that takes bytes
// out of remote output (the colour answers, the nest markers, the status
// strip, the clamp): any of them could join what is left around a cut into
// a title, and none after it can.
std::string GuardTitles(AttachSession& s, std::string_view bytes) { return s.out.title_guard.Strip(bytes); }

// One frame on its way from the stream to the screen, all on the reader's
// thread: read, echoed replies taken out (an Arrival), the output filters
// and the nest markers run (a Drawable), then drawn: status reports
// stripped, the modes followed, clamped, the cursor tracked, written.
struct Arrival {
  std::uint8_t type = 0;
  bool output = false;
  bool end = false;
  base::Error err;        // end: why the stream ended
  std::string payload;    // output: past the replay prefix and the lead line break
  std::string unreplied;  // output: the payload without echoed replies
  std::int64_t consumed = 0;
  bool replay = false;
  bool first_replay = false;  // the stream's first replay: its rendering is stamped
};

struct Drawable {
  enum Kind { kRender, kRelay, kFrame, kEnd };
  Kind kind = kFrame;
  std::uint8_t type = 0;
  std::string bytes;  // the filtered bytes, or a frame's payload
  std::int64_t consumed = 0;
  bool replay = false;
  bool erase = false;   // the scrollback is erased first
  bool nested = false;  // a nested client held the terminal at this frame
  base::Error err;      // kEnd: why the stream ended
  bool first_replay = false;
  bool later = false;   // another frame was queued behind this one
  std::string wipe;     // written just before the frame (a widening take's wipe)
};

// A nested client's frames pass as they are, less the resume reports and the
// nest markers.
Drawable PrepareRelay(AttachSession& s, std::uint8_t type, std::string_view payload, std::int64_t consumed) {
  OutputFields& o = s.out;
  const std::string_view resumed = o.resume_strip.Feed(payload).Output;
  const nest::Follower::Scrubbed scrubbed = o.nest.Scrub(resumed);
  Drawable d{Drawable::kRelay, type, std::string(scrubbed.output), consumed};
  // A full redraw that does not announce nesting again means the nested
  // client went away without a word.
  if (o.nest.Active() && !scrubbed.entered && IsRedraw(type)) o.nest.InferLeave();
  NoteNested(s);
  d.nested = o.nest.Active();
  return d;
}

// The nested client's output is the remote program's too: it keeps its
// hands off the local title and clipboard like any other.
void DrawRelay(AttachSession& s, const Drawable& d) {
  const std::string bytes = GuardTitles(s, d.bytes);
  {
    std::lock_guard lk(s.stdout_mu);
    // A nested client draws with a screen of its own.
    if (s.kept) s.kept->Lose();
    if (!GateFrame(s, d.type, bytes)) WriteThrough(s, bytes);
  }
  AdvanceConsumedOffset(s, d.consumed);
}

// The nest markers come out with the filters, ahead of the mode trackers:
// being strings, they change nothing the trackers follow.
Drawable PrepareRender(AttachSession& s, std::uint8_t type, bool replay, std::string_view payload,
                       std::string_view unreplied, std::int64_t consumed) {
  OutputFields& o = s.out;
  std::string filtered = FilterUnreplied(s, type, payload, unreplied);
  Drawable d{Drawable::kRender, type, {}, consumed, replay};
  view_core::WipePlan plan = ActiveAttachFeatures().ScrollbackPlanFor(s, type, filtered);
  d.erase = plan.erase;
  d.wipe = std::move(plan.wipe);
  const nest::Follower::Scrubbed scrubbed = o.nest.Scrub(filtered);
  NoteNested(s);
  d.nested = o.nest.Active();
  d.bytes.assign(scrubbed.output);
  return d;
}

void DrawRender(AttachSession& s, Drawable& d) {
  OutputFields& o = s.out;
  const std::uint8_t type = d.type;
  const std::string_view stripped = o.status_strip.Strip(d.bytes);
  const bool mark = o.status_strip.TakePromptMark();
  std::string repainted;
  if (d.replay) {
    repainted = session::RepaintPayload(d.replay, stripped, WireWidth(/*writing=*/true, s.stream.wire),
                                             TerminalSize(s).cols);
  }
  const std::string_view drawn = d.replay ? std::string_view(repainted) : stripped;
  const TrackedModes tracked = TrackScreenModes(s, drawn, d.nested);
  // A viewer without a nested client sees the writer's screen in view mode.
  if (!d.nested && s.wgate.state() != write_gate::State::kWriting) {
    if (d.first_replay) BeginReplayStamp(s);
    {
      std::lock_guard lk(s.stdout_mu);
      // The view paints a screen of its own over this terminal.
      if (s.kept) s.kept->Lose();
      ActiveAttachFeatures().WriteViewFrameLocked(s, type, d.replay, stripped, d.later);
      if (d.first_replay) EndReplayStampLocked(s);
      // Counted with the lock still held: a view sync seed compares its
      // offset with the output the view's model was fed.
      if (type != pty::kRepaintOutput) AdvanceConsumedOffset(s, d.consumed);
    }
    return;
  }
  // The dock strip or a held prompt panel keeps rows of its own.
  o.clamp.RemoteRows = ActiveAttachFeatures().clampRows(s);
  if (o.clamp_forget.exchange(false)) o.clamp.DropPending();
  screen_clamp::Output clamped = o.clamp.Feed(tracked.healed ? *tracked.healed : drawn);
  clamped.bytes = GuardTitles(s, clamped.bytes);
  std::string bytes = d.erase ? "\x1b[3J" + clamped.bytes : std::move(clamped.bytes);

  if (d.first_replay) BeginReplayStamp(s);
  bool shown = false;  // the frame reached the terminal now
  {
    std::lock_guard lk(s.stdout_mu);
    if (!d.wipe.empty()) WriteThrough(s, d.wipe);
    o.frame_mark = mark;
    // Where this frame begins, for the kept screen.
    const std::pair<int, int> from = s.kept && s.cursor_trk ? s.cursor_trk->Cursor() : std::pair<int, int>{0, 0};
    if (s.cursor_trk) s.cursor_trk->Feed(drawn);
    NoteDrawnOutput(s, drawn, type);
    // The picker's next leave scrolls this many primary rows away.
    ActiveAttachFeatures().NotePrimaryCursor(s.cursor_trk.get(), s.first_open.rows.load());
    const session::FrameRoute route = ActiveAttachFeatures().RouteFrame(s, d.replay, bytes);
    // Held behind a box: the model keeps the rows from before it for the
    // box's close.
    bool held = false;
    if (route.painted) {
      held = o.box_active.load() && !s.suppress.load() && !s.pager_open.load();
      shown = !o.box_active.load() && !s.suppress.load() && !s.pager_open.load();
      ActiveAttachFeatures().WritePaintedFrameLocked(s, type, d.replay, ActiveAttachFeatures().PrepareFrame(s, type, bytes, true), route, tracked.move);
    } else {
      if (tracked.move.moved) bytes = WithClear(tracked.move, std::move(bytes), s.cursor_trk.get());
      bytes = ActiveAttachFeatures().PrepareFrame(s, type, bytes, false);
      if (!GateFrame(s, type, bytes)) {
        // The strip's sequences go out around the chunk, not copied into it.
        const session::DockChunkWrap wrap = ActiveAttachFeatures().dockChunkWrapLocked(s);
        WriteThrough(s, {wrap.head, bytes, wrap.tail});
        shown = true;
      } else {
        // Output under the arrival bar is dropped, not held: the model
        // keeps it as what the repaint after the bar will show.
        held = !s.suppress.load() && !s.pager_open.load() && ((o.box_active.load() && !s.composer.dock.strip.load()) || !s.glow.holding.load());
      }
    }
    if (s.kept) {
      // A read-only paint shows a crop of another size, and rows held below
      // the remote (a prompt panel, the dock) make the terminal scroll within
      // a region the model does not have: neither is this model's.
      if (route.differs || o.clamp.RemoteRows > 0) {
        s.kept->Lose();
      } else {
        s.kept->Feed(drawn, held, from.first, from.second);
      }
    }
    if (d.first_replay) EndReplayStampLocked(s);
    o.frame_mark = false;
    // A repaint the daemon drew under an open box (granted, or of a
    // full-screen program) has redrawn what the box held.
    if (o.box_active.load() && type == pty::kRepaintOutput &&
        (s.stream.wire.remote_alt.load() || s.repaint.grant_repaint_under_box.load()) && !s.suppress.load() &&
        !s.pager_open.load()) {
      o.box_buf.clear();
      o.box_mark = false;
      o.divider_in_box.store(false);
    }
    if (type == pty::kRepaintOutput) s.repaint.grant_repaint_under_box.store(false);
  }
  // A prompt that reached the screen re-sends the block's running children;
  // one held under the lock or a box is told when that lets it out.
  if (mark && shown && ActiveAttachFeatures().trellPromptMark) ActiveAttachFeatures().trellPromptMark(s);
  if (tracked.move.moved) BroadcastRemoteSize(s);
  if (type == pty::kRepaintOutput) reopenBoxAfterRepaint(s);
  // Remote output may have reset the region or drawn over our rows.
  if (!clamped.events.empty()) {
    ActiveAttachFeatures().assertDockRegion(s);
    ActiveAttachFeatures().repaintBottomPromptAfterClamp(s);
  }
  if (type != pty::kRepaintOutput) AdvanceConsumedOffset(s, d.consumed);
}

// The local clear that stands in for a replay of another pty.
constexpr std::string_view kForeignClear = "\x1b[H\x1b[2J";

// What is drawn for the first replay of a pty that is not the one this
// client's offsets belong to. Its bytes start wherever that pty's stream
// stood, perhaps inside an escape sequence, and the screen drawn here is
// another pty's: the screen is cleared, and the daemon is asked for its own
// drawing of the screen (the repaint answer follows the replay on the
// stream). A daemon that cannot repaint has its replay drawn on the cleared
// screen only when it begins at the pty's first byte.
std::string ForeignReplayRedraw(AttachSession& s, std::string_view replay, std::int64_t start) {
  if (CanRepaint(s) && CurrentConn(s)) {
    RepaintAfterDroppedOutput(s);
    return std::string(kForeignClear);
  }
  if (start == 0) return std::string(kForeignClear) + std::string(replay);
  return std::string(kForeignClear);
}

// What the reader's thread does with an output frame (16, 17 or 25) as it
// arrives: the first replay's prefix, the lead line break, the stream's
// times, the reply strip.
Arrival ArriveOutputFrame(AttachSession& s, std::uint8_t type, std::string payload) {
  // Output postpones the idle lock as keys do.
  if (s.idle_lock_active) (void)s.run.activity.TrySend(session::Pulse{});
  OutputFields& o = s.out;
  Arrival a;
  a.type = type;
  a.output = true;
  const bool first = type == pty::kReplayOutput && !o.replay_seeded.exchange(true);
  char plan = 'A';
  std::string_view view = payload;
  std::string divider;
  bool counts = true;
  std::string redrawn;
  std::string kept;
  std::size_t replayed = 0;
  if (first) {
    FirstReplay base = TakeFirstReplay(s, view);
    view = base.payload;
    // The daemon's bytes count whole, however few of them are drawn.
    replayed = view.size();
    if (s.stream.history_screens_due.load()) {
      kept = ActiveAttachFeatures().KeepPickerHistory(s, view);
      view = kept;
    }
    plan = base.plan;
    divider = std::move(base.divider);
    counts = !base.informed || base.counts_replay;
    a.first_replay = true;
    if (base.foreign) {
      // The replay's bytes are still this pty's output and count; they are
      // just not drawn.
      a.consumed = static_cast<std::int64_t>(replayed);
      redrawn = ForeignReplayRedraw(s, view, base.start);
      view = redrawn;
      counts = false;
    }
  }
  if (counts) a.consumed = static_cast<std::int64_t>(first ? replayed : view.size());
  if (!view.empty() && o.first_view_lead.exchange(false) && view.size() > 1 && view.starts_with("\r\n")) {
    view.remove_prefix(2);
  }
  s.stream.last_output_at.store(NowNano(s));
  if (!view.empty()) o.drew_output.store(true);
  a.replay = type == pty::kRepaintOutput || (first && plan == 'A');
  a.unreplied = StripReplies(type, view);
  if (view.size() == payload.size()) {
    a.payload = std::move(payload);
  } else {
    a.payload.assign(view);
  }
  // The skipped-output divider goes in front of the replay; it is drawn,
  // never counted as consumed output.
  if (!divider.empty()) {
    a.payload.insert(0, divider);
    a.unreplied.insert(0, divider);
  }
  return a;
}

// What the reader's thread makes of an arrival.
Drawable Prepare(AttachSession& s, Arrival& a) {
  if (a.end) return Drawable{Drawable::kEnd, 0, {}, 0, false, false, false, std::move(a.err)};
  if (!a.output) {
    Drawable d{Drawable::kFrame, a.type, std::move(a.payload)};
    d.nested = s.out.nest.Active();
    return d;
  }
  if (s.out.nest.Active()) return PrepareRelay(s, a.type, a.payload, a.consumed);
  Drawable d = PrepareRender(s, a.type, a.replay, a.payload, a.unreplied, a.consumed);
  d.first_replay = a.first_replay;
  return d;
}

void DrawOutputFrame(AttachSession& s, Drawable& d) {
  if (d.kind == Drawable::kRelay) {
    DrawRelay(s, d);
  } else {
    DrawRender(s, d);
  }
  if (d.first_replay) {
    ActiveAttachFeatures().HistoryReplayDrawn(s);
    // The font attempt waits for the first output on the screen.
    font_attempt::StartFontAttempt()();
  }
}

// Every frame but output; true ends the reader. `nested`: whether a nested
// client held the terminal when the frame arrived.
bool DispatchOther(AttachSession& s, std::uint8_t type, std::string_view payload, bool nested) {
  OutputFields& o = s.out;
  switch (type) {
    case pty::kClosed: {
      FinishSlot(s, /*ok=*/false, "session_closed");
      base::Result<std::string> reason = protocol::DecodeClosed(payload);
      (void)s.run.drop.Send(DropEvent{{}, true, reason.ok() ? *reason : std::string()});
      return true;
    }
    case pty::kBlobAck: {
      base::Result<protocol::BlobAck> ack = protocol::DecodeBlobAck(payload);
      if (!ack.ok()) return false;
      (void)o.blob_ack.TryRecv();
      (void)o.blob_ack.TrySend(AckResult{ack->ok, ack->error});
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
        o.hist_bytes.store(*size);
        o.hist_known.store(true);
      }
      return false;
    }
    case pty::kHostStats:
      (void)s.stream.daemon.ApplyHostStatsFrame(payload, s.stream.clock->Now());
      return false;
    case pty::kByeAck:
      (void)s.run.bye_ack.TrySend(session::Pulse{});
      return false;
    case pty::kShell: {
      // A nested client's shell is not this session's.
      if (nested) return false;
      base::Result<shell::Identity> id = protocol::DecodeShell(payload);
      if (id.ok()) o.shell_id.store(std::make_shared<const shell::Identity>(std::move(*id)));
      return false;
    }
    case pty::kPaneRole:
    case pty::kReattachInfo:
      if (o.hooks.step_frame) o.hooks.step_frame(type, payload);
      return false;
    case pty::kPaneMode:
      ActiveAttachFeatures().NotePaneModeFrame(s, payload);
      return false;
    case pty::kAwayNotice:
    case pty::kLastActive:
      (void)ActiveAttachFeatures().DispatchAwayFrame(s, type, payload);
      return false;
    default:
      return false;  // unknown types are ignored
  }
}

bool IsOutput(std::uint8_t type) { return type == pty::kLiveOutput || IsRedraw(type); }

// The back half of every frame, in the order read; true when the stream's
// reading ends with it.
bool DrawPrepared(AttachSession& s, Drawable& d) {
  // Anything but output comes after the newest picture.
  if (d.kind != Drawable::kRender) ActiveAttachFeatures().PayOwedViewPaint(s);
  switch (d.kind) {
    case Drawable::kRender:
    case Drawable::kRelay:
      // Remote output holds back while the terminal is slower than the
      // stream (never while it stopped reading), so that the output queue
      // stays small and the rest waits with the daemon.
      if (std::shared_ptr<term_out::TermQueue> q = term_out::published()) q->waitForRoom();
      DrawOutputFrame(s, d);
      // A daemon answers an attach with its replay first; one too old to
      // send an empty replay is still seen drawing by its first output.
      NoteReplayDrawn(s);
      ActiveAttachFeatures().AnswerDrawn(s, d.type);  // the first output after a wake lets held keys go
      return false;
    case Drawable::kFrame:
      return DispatchOther(s, d.type, d.bytes, d.nested);
    case Drawable::kEnd: {
      FinishSlot(s, /*ok=*/true, "");
      ResetRepaintAsks(s);
      // The kept lines do not outlive the stream that drew below them.
      s.first_open.rows.store(0);
      DropEvent ev;
      if (!base::Is(d.err, base::kEOF) || base::Is(d.err, ssh_tunnel::ErrTunnelEnded)) ev.err = std::move(d.err);
      (void)s.run.drop.Send(std::move(ev));
      return true;
    }
  }
  return false;
}

// The output queue held while the stream's reader has more output at hand
// (term_out's Hold): the frames read in one go reach the terminal in one
// write instead of one each.
class OutputHold {
 public:
  OutputHold() = default;
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;
  ~OutputHold() { Set(false); }
  bool on() const { return q_ != nullptr; }
  void Set(bool on) {
    if (on == (q_ != nullptr)) return;
    if (!on) {
      std::exchange(q_, nullptr)->Release();
      return;
    }
    q_ = term_out::published();
    if (q_) q_->Hold();
  }

 private:
  std::shared_ptr<term_out::TermQueue> q_;
};

// The stream itself, which lets the hold go before a read that may wait:
// held output never waits for input still to come. While the connection
// has more bytes ready, a read takes them at once and the hold stays.
class ReleasingReader final : public base::Reader {
 public:
  ReleasingReader(base::Reader& in, OutputHold& hold, std::shared_ptr<base::Conn> conn)
      : in_(in), hold_(hold), conn_(std::move(conn)) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (hold_.on() && !Ready()) hold_.Set(false);
    return in_.Read(buf, n);
  }
  // The connection has bytes to read now: a read would not wait.
  bool Ready() const {
    bool ready = false;
    if (conn_) {
      (void)conn_->Control([&](int fd) {
        pollfd p{fd, POLLIN, 0};
        ready = ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
      });
    }
    return ready;
  }

 private:
  base::Reader& in_;
  OutputHold& hold_;
  std::shared_ptr<base::Conn> conn_;
};

}  // namespace

void ReadStream(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<MutableStream>& stream,
                base::Reader& in) {
  // The local terminal is never left raw by a failure here.
  try {
    OutputFields& o = s->out;
    s->view.owner.store(s);
    o.pane_role.store(0);
    o.held_info_step.store(0);
    o.held_role_step.store(0);
    ResetReattach(*s);
    // The directory observer lives for the whole attach.
    std::call_once(o.remote_cwd_once, [&] {
      if (!o.remote_cwd.load()) o.remote_cwd.store(std::make_shared<remote_cwd::Observer>(RemoteCwdHosts(*s)));
    });
    // Half-seen sequences of an earlier stream never join this one's.
    o.replay_seeded.store(false);
    o.nest.Reset();
    o.status_strip.Reset();
    (void)o.resume_strip.Reset();
    o.title_guard.Reset();
    o.paste_guard.Reset();
    s->keys.paste_strip_forget.store(true);

    // This one thread reads, filters and draws every frame in turn: the
    // output side's state has one owner, and a keystroke's echo crosses no
    // thread between the stream and the terminal. What was read ahead
    // tells whether a newer frame is already here; while one is, the
    // output waits for it in the queue (OutputHold).
    OutputHold hold;
    // This thread writes remote output through the queue alone.
    term_out::QueueOnlyWrites queue_only;
    ReleasingReader source(in, hold, stream && stream->conn ? stream->conn->conn() : nullptr);
    base::BufferedReader ahead(source);
    auto forward = [&](Arrival a) {
      Drawable d = Prepare(*s, a);
      d.later = ahead.Buffered() > 0;
      return DrawPrepared(*s, d);
    };
    // Every frame is read into this one: a frame the view folds in place
    // leaves its room to the next (an output frame's payload moves on).
    protocol::PTYFrame read_frame;
    protocol::PTYFrame* const frame = &read_frame;
    for (;;) {
      // A view paint skipped for a newer frame is made before waiting.
      if (ahead.Buffered() == 0) {
        ActiveAttachFeatures().PayOwedViewPaint(*s);
        // The ACP view's waits while the connection has more already: the
        // reader goes on at once, and the newest frame takes the paint.
        if (const auto& pay = ActiveAttachFeatures().payOwedACPPaint) pay(*s, [&] { return source.Ready(); });
      }
      if (base::Error err = protocol::ReadPTYFrameInto(ahead, read_frame)) {
        Arrival end;
        end.end = true;
        end.err = std::move(err);
        // A stream over an ssh tunnel whose ssh died reads the end the daemon
        // would give: the tunnel tells which it was, so the drop is logged
        // as the failure it is, not as the daemon's own end.
        if (stream && stream->conn && stream->conn->conn()) end.err = ssh_tunnel::Ended(*stream->conn->conn(), end.err);
        (void)forward(std::move(end));
        break;
      }
      if (stream && stream->watchdog) stream->watchdog->Touch();
      if (stream && stream->ping) stream->ping->Touch();
      s->stream.last_inbound_at.store(NowNano(*s));
      const std::uint8_t type = frame->type;
      // Anything but output may wait on the terminal or another thread.
      hold.Set(IsOutput(type) && ahead.Buffered() > 0);
      // An ACP harness's view takes its transcript frames before anything
      // else sees them: they are no terminal output.
      if (s->harness.shown.load()) {
        // A newer frame is at hand when it was read already or the
        // connection holds it.
        if (const auto& acp = ActiveAttachFeatures().acpFrame;
            acp && acp(*s, type, frame->payload, /*later=*/ahead.Buffered() > 0 || source.Ready())) {
          // Its replay drawn, a reconnect's box goes as after any replay.
          NoteReplayDrawn(*s);
          continue;
        }
      }
      // Step frames are taken as they arrive: the reattach information must
      // be there when the replay behind it is read.
      if (type == pty::kReattachInfo) ActiveAttachFeatures().ClearForRepaintAnswer(*s, frame->payload);
      if (type == pty::kPaneRole || type == pty::kReattachInfo) {
        if (o.hooks.step_frame) o.hooks.step_frame(type, frame->payload);
        continue;
      }
      // A mode frame is taken here too, so it keeps its place before the
      // role frame that follows it.
      if (type == pty::kPaneMode) {
        ActiveAttachFeatures().NotePaneModeFrame(*s, frame->payload);
        continue;
      }
      if (HandsOff(type)) HandOffPendingAttach(*s);
      if (IsOutput(type)) {
        if (forward(ArriveOutputFrame(*s, type, std::move(frame->payload)))) break;
        continue;
      }
      Arrival a;
      a.type = type;
      a.payload = std::move(frame->payload);
      // Nothing after a closed frame is read.
      if (forward(std::move(a))) break;
    }
  } catch (...) {
    if (s->args.restore) s->args.restore();
    throw;
  }
}

bool DispatchFrame(AttachSession& s, std::uint8_t type, std::string_view payload) {
  if (IsOutput(type)) {
    HandleOutputFrame(s, type, payload);
    return false;
  }
  return DispatchOther(s, type, payload, s.out.nest.Active());
}

void HandleOutputFrame(AttachSession& s, std::uint8_t type, std::string_view payload) {
  Arrival a = ArriveOutputFrame(s, type, std::string(payload));
  Drawable d = Prepare(s, a);
  DrawOutputFrame(s, d);
}

ReplayBaseline TakeReplayBaseline(AttachSession& s, std::string_view payload) {
  const bool prefixed = daemon_version::RavudidSupportsPlanB(s.stream.daemon.Version());
  const protocol::Replay split = protocol::SplitReplay(payload, prefixed);
  const std::int64_t offset = split.offset.value_or(0);
  s.stream.consumed.store(offset);
  s.stream.history_fill_due.store(true);
  return ReplayBaseline{split.output, offset != 0 ? 'B' : 'A', split.offset};
}

std::string FilterOutputFrame(AttachSession& s, std::uint8_t type, std::string_view payload) {
  const std::string filtered = FilterUnreplied(s, type, payload, StripReplies(type, payload));
  return GuardTitles(s, s.out.status_strip.Strip(filtered));
}

TrackedModes TrackScreenModes(AttachSession& s, std::string_view payload, bool nested) {
  OutputFields& o = s.out;
  const bool prev = s.stream.wire.remote_alt.load();
  const bool now = csi::scanAltScreen(payload, prev);
  TrackedModes out;
  session::RowsLayout layout;
  layout.nested = nested;
  // A trell block keeps no rows from the remote: nothing moves.
  layout.trell = s.trell_mode;
  // The terminal's size is asked only when the screen changed: a frame that
  // keeps it (nearly every one) costs no ioctl.
  if (now != prev) out.move = FollowRemoteScreen(s.stream.wire, now, TerminalSize(s).rows, layout);
  // While the remote program's rows stop above rows kept for the composer,
  // the local terminal scrolls within them, as the program's own terminal of
  // that height does: the region is set just before the program enters the
  // alternate screen (a region holds on either screen) and given back just
  // after it leaves.
  const int reserve = now && !prev && !nested ? AltReserveRows(s) : 0;
  if (!prev || now) {
    o.kitty_detect.Feed(payload);
    o.mouse_detect.Feed(payload);
    if (reserve > 0) {
      const std::size_t at = csi::lastAltEnterStart(payload);
      out.healed.emplace(payload.substr(0, at));
      out.healed->append(AltReserveRegion(s)).append(payload.substr(at));
    }
    return out;
  }
  const std::size_t cut = csi::lastAltExitEnd(payload);
  const std::string_view head = payload.substr(0, cut);
  const std::string_view tail = payload.substr(cut);
  o.kitty_detect.Feed(head);
  o.mouse_detect.Feed(head);
  std::string heal = AltExitHeal(s);
  // The rows were kept for the alternate screen only.
  if (!nested && AltReserveRows(s, /*alternate=*/true) > 0) heal.append("\x1b" "7\x1b[r\x1b" "8");
  if (!heal.empty()) {
    out.healed.emplace();
    out.healed->reserve(payload.size() + heal.size());
    out.healed->append(head).append(heal).append(tail);
  }
  o.kitty_detect.Feed(tail);
  o.mouse_detect.Feed(tail);
  return out;
}

std::string AltExitHeal(AttachSession& s) {
  std::string heal;
  if (s.out.kitty_detect.Depth() > 0) {
    s.out.kitty_detect.Reset();
    heal.append(kHealKitty);
  }
  if (s.out.mouse_detect.On()) {
    s.out.mouse_detect.Reset();
    heal.append(kHealMouse);
  }
  return heal;
}

bool GateFrame(AttachSession& s, std::uint8_t type, std::string_view bytes) {
  OutputFields& o = s.out;
  if (s.suppress.load()) {
    // A replay or repaint redraws the whole screen: what was held before it
    // is superseded.
    if (IsRedraw(type)) {
      o.lock_buf.clear();
      o.lock_mark = false;
      o.divider_in_lock.store(false);
      o.lock_buf_baseline = true;
    }
    AppendHeld(o.lock_buf, bytes);
    if (o.divider_in_frame.exchange(false)) o.divider_in_lock.store(true);
    o.lock_mark = o.lock_mark || o.frame_mark;
    o.frame_mark = false;
    return true;
  }
  if (s.pager_open.load()) {
    o.divider_in_frame.store(false);
    o.frame_mark = false;
    // The screen under the view is now stale; leaving the view asks for a
    // repaint instead of showing it.
    if (!bytes.empty()) o.repaint_owed.store(true);
    return true;
  }
  // The docked box shares the screen with remote output, which scrolls
  // above it.
  if (o.box_active.load() && !s.composer.dock.strip.load() && !(type == pty::kRepaintOutput && (s.stream.wire.remote_alt.load() ||
                                                              s.repaint.grant_repaint_under_box.load()))) {
    AppendHeld(o.box_buf, bytes);
    if (o.divider_in_frame.exchange(false)) o.divider_in_box.store(true);
    o.box_mark = o.box_mark || o.frame_mark;
    o.frame_mark = false;
    return true;
  }
  // The arrival bar is up on the terminal's own rows: nothing is drawn under
  // it, and its going repaints the screen. Over the open box the bar is the
  // box's row, and the box's own rules hold.
  if (s.glow.holding.load() && !(o.box_active.load() && !s.composer.dock.strip.load())) {
    o.divider_in_frame.store(false);
    o.frame_mark = false;
    return true;
  }
  if (o.divider_in_frame.exchange(false)) o.spare_divider.store(true);
  return false;
}

namespace {

HeldFlush FlushHeld(AttachSession& s, std::string& buf, bool& mark, std::atomic<bool>& divider, bool discard) {
  HeldFlush out{.written = !discard && !buf.empty(), .mark = mark};
  if (out.written) WriteThrough(s, buf);
  buf.clear();
  buf.shrink_to_fit();
  mark = false;
  if (divider.exchange(false) && out.written) s.out.spare_divider.store(true);
  return out;
}

}  // namespace

HeldFlush FlushLockBufLocked(AttachSession& s, bool discard) {
  s.out.lock_buf_baseline = false;
  return FlushHeld(s, s.out.lock_buf, s.out.lock_mark, s.out.divider_in_lock, discard);
}

HeldFlush FlushBoxBufLocked(AttachSession& s, bool discard) {
  if (s.kept) s.kept->Unhold();
  HeldFlush out = FlushHeld(s, s.out.box_buf, s.out.box_mark, s.out.divider_in_box, discard);
  out.mark = out.mark && out.written;
  return out;
}

void MoveBoxBufToLockLocked(AttachSession& s) {
  OutputFields& o = s.out;
  if (s.kept) s.kept->Unhold();
  if (!o.box_buf.empty()) {
    std::string held = std::move(o.box_buf);
    AppendHeld(held, o.lock_buf);
    o.lock_buf = std::move(held);
  }
  o.box_buf.clear();
  o.lock_mark = o.lock_mark || o.box_mark;
  o.box_mark = false;
  if (o.divider_in_box.exchange(false)) o.divider_in_lock.store(true);
}

void PayOwedRepaint(AttachSession& s) {
  if (s.out.repaint_owed.exchange(false)) RepaintAfterDroppedOutput(s);
}

void WriteThrough(AttachSession& s, std::string_view bytes) {
  if (bytes.empty()) return;
  // A terminal that fails a write has gone; the stream's end tells the rest.
  (void)term_out::Write(s.out.out_fd, bytes);
}

void WriteThrough(AttachSession& s, std::initializer_list<std::string_view> pieces) {
  (void)term_out::Write(s.out.out_fd, pieces);
}

base::Error SessionWriter::Write(std::string_view data) {
  std::lock_guard lk(s_.stdout_mu);
  WriteThrough(s_, data);
  return {};
}

std::vector<std::string> RemoteCwdHosts(const AttachSession& s) {
  std::vector<std::string> hosts;
  const client_config::BoxPref* box = s.cfg.BoxFor(s.args.attach_box);
  if (box != nullptr) {
    hosts = box->Names();
    hosts.insert(hosts.end(), box->SSHHosts.begin(), box->SSHHosts.end());
  }
  if (box == nullptr ? s.args.attach_box.empty() || s.args.attach_box == "local" : box->Local) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') hosts.emplace_back(name);
  }
  return hosts;
}

std::string RemoteCwdPath(const AttachSession& s) { return remote_cwd::Path(s.out.remote_cwd.load().get()); }

void ForgetNestedModes(AttachSession& s) {
  s.out.bp_detect.Reset();
  s.out.paste_guard.Reset();
  s.keys.paste_strip_forget.store(true);
  s.out.kitty_detect.Reset();
  s.out.mouse_detect.MarkUnknown();
  // The clamp belongs to the draw thread, which drops its held bytes before
  // its next feed.
  s.out.clamp_forget.store(true);
}

void WireOutputForKeys(AttachSession& s) {
  KeyWiring& w = s.keys.wire;
  AttachSession* sp = &s;
  w.nest = &s.out.nest;
  w.remoteMouseOn = [sp] { return sp->out.mouse_detect.On() || sp->out.mouse_detect.Unknown(); };
  w.writeScreen = [sp](std::string_view bytes) {
    std::lock_guard lk(sp->stdout_mu);
    WriteThrough(*sp, bytes);
  };
  w.forgetNestedModes = [sp] { ForgetNestedModes(*sp); };
}

void ShowSessionName(AttachSession& s, std::string_view name, bool connected) {
  s.pty_info.SetName(name);
  EmitTitle(s, connected);
}

std::optional<std::string> FollowSessionRename(AttachSession& s, const protocol::SessionInfo& listed, bool connected) {
  std::optional<std::string> name = FollowRemoteRename(s.name_sync, listed, s.args.ls.get());
  if (name) ShowSessionName(s, *name, connected);
  return name;
}

void FollowScreenScroll(AttachSession& s, int bottom, int n) {
  if (n <= 0) return;
  if (s.cursor_trk) s.cursor_trk->FollowScroll(n);
  if (s.kept) s.kept->Scroll(bottom, n);
}

std::optional<std::string> CoveredRows(AttachSession& s, int from, int to) {
  if (!s.kept || to < from) return std::nullopt;
  // The tracker's rows, and so the model's, are the remote's own: the
  // first-open margin shifts them down on the screen.
  const int margin = std::max(s.first_open.rows.load(), 0);
  return s.kept->PaintRows(from - 1 - margin, to - from + 1, from, base::kSecond);
}

}  // namespace vantel::app::attach
