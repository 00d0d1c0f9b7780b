// What each part of an attach asks of the others, filled in one place before
// the first stream opens: the stream's reader and threads, the output side's
// roads back to the daemon and to the title, the key loop's queues and
// writers.
//
// A hook lives inside the record it serves, so it never holds the record
// itself (that would keep it alive forever): it takes a plain pointer, which
// is safe because every caller is a thread that holds the record, or a weak
// pointer where it starts threads.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cli/cmd/vantel/attach_session.h"
#include "cli/internal/cursor/cursor.h"
#include "cli/internal/term_session/term_session.h"

namespace vantel::cmd {

namespace {

void WireStream(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  StreamHooks& h = s->stream.hooks;
  h.reader = [](const std::shared_ptr<AttachSession>& sp, const std::shared_ptr<MutableStream>& ms,
                base::Reader& watched) {
    (void)watched;  // the reader reads the connection itself
    RunReader(sp, ms->conn->conn(), ms->watchdog);
  };
  h.go = [weak = std::weak_ptr<AttachSession>(s)](std::function<void()> fn) {
    if (std::shared_ptr<AttachSession> sp = weak.lock()) {
      GoThread(sp, "stream", std::move(fn));
    }
  };
  h.done = s->run.done;
  h.nested = [raw] { return raw->out.nest.Active(); };
  h.terminal_size = [raw] {
    auto [cols, rows] = ActiveAttachSteps().term_size();
    if (cols <= 0 || rows <= 0) return WireSize{static_cast<std::uint16_t>(raw->term_cols),
                                                static_cast<std::uint16_t>(raw->term_rows)};
    return WireSize{static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)};
  };
  h.live_probe = [raw] { return raw->live_probe(); };
  s->stream.wmode = WriteModes{.client_id = s->client_id, .auto_write = s->auto_write};
  s->stream.events = s->conn_ev;
}

void WireOutput(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  OutputHooks& h = s->out.hooks;
  h.send_input = [raw](std::string_view bytes) {
    SendInput(*raw, bytes);
    return base::Error{};
  };
  h.follow_remote_screen = [raw](bool alternate) {
    RowsLayout layout;
    layout.nested = raw->out.nest.Active();
    return FollowRemoteScreen(raw->stream.wire, alternate, raw->term_rows, layout);
  };
  h.broadcast_size = [raw] { BroadcastRemoteSize(*raw); };
  h.replay_baseline = [raw](std::int64_t offset) {
    if (offset > 0) raw->stream.consumed.store(offset);
  };
  h.advance_consumed = [raw](std::int64_t n) {
    AdvanceConsumedOffset(*raw, n);
    // The settle wait of the first open watches when output was last drawn.
    raw->stream.last_output_at.store(raw->out.last_output_at.load());
  };
  h.replay_prefixed = [raw] { return RavudidSupportsPlanB(RepaintVersion(*raw)); };
  h.host_stats = [raw](std::string_view payload) {
    (void)raw->stream.daemon.ApplyHostStatsFrame(payload, base::DefaultClock().Now());
  };
  h.erases_scrollback = [raw](std::uint8_t type) {
    return ErasesScrollbackFor(*raw, type, std::string_view()).erases;
  };
  h.stream_ended = [raw] { ResetRepaintAsks(*raw); };
  h.emit_title = [raw](const std::string& title) {
    if (!raw->out.pager_open.load()) WriteTitle(*raw, title);
  };
}

void WireKeys(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  KeyWiring& w = s->keys.wire;
  w.done = s->run.done;
  w.verdict = s->run.verdict;
  w.writePTY = [raw](std::uint8_t type, std::string_view payload) {
    WritePTY(*raw, type, payload);
    return base::Error{};
  };
  w.isConnected = [raw] { return IsConnected(*raw); };
  w.nest = &s->out.nest;
  w.remoteMouseOn = [raw] { return raw->out.mouse_detect.On() || raw->out.mouse_detect.Unknown(); };
  w.writeScreen = [raw](std::string_view bytes) {
    std::lock_guard lk(raw->out.stdout_mu);
    WriteThrough(*raw, bytes);
  };
  w.forgetNestedModes = [raw] {
    raw->out.bp_detect.Reset();
    raw->out.kitty_detect.Reset();
    raw->out.mouse_detect.MarkUnknown();
  };
  w.interrupt = term_session::Interrupt;
  // A resize at the wire size, then Ctrl+L: the remote program redraws.
  w.nudgeRemoteRedraw = [raw] {
    const WireSize size = CurrentWireSize(*raw);
    SendResize(*raw, size.cols, size.rows);
    SendInput(*raw, "\x0c");
    return base::Error{};
  };
}

}  // namespace

void WireAttach(const std::shared_ptr<AttachSession>& s) {
  WireStream(s);
  WireOutput(s);
  WireKeys(s);
}

}  // namespace vantel::cmd
