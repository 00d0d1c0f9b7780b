#include "cli/app/view_mode/view_pane.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/messages/msg_panel_model.h"
#include "cli/app/view_core/write_role_band.h"
#include "cli/app/view_mode/hop_away_run.h"
#include "cli/app/view_mode/readonly_paint.h"
#include "cli/app/view_mode/view_draft_attach.h"
#include "cli/app/view_mode/write_role_attach.h"
#include "cli/internal/sessions/viewer_io/viewer_io.h"
#include "core/protocol/pty_frame.h"
#include "core/screen/screen.h"

namespace vantel::app::view_mode {
using attach::AttachSession;

namespace {

namespace pty = protocol::pty;

constexpr std::string_view kViewMouseOn = "\x1b[?1000h\x1b[?1006h";
constexpr std::string_view kViewMouseOff = "\x1b[?1000l\x1b[?1006l";
constexpr std::string_view kLeaveClear = "\x1b[0m\x1b[H\x1b[2J";

OpenViewSyncStep DefaultOpenViewSync() {
  return [](AttachSession& s) -> base::Result<ViewSync> {
    if (s.args.socket.empty()) return base::MakeError("vantel: view: no control socket for session.sync");
    // A copy of the credentials: the stream lives on its own connection.
    const std::shared_ptr<const client_auth::AuthState> adopted = attach::CurrentAuth(s);
    const client_auth::AuthState& auth = adopted ? *adopted : s.args.auth;
    route::AuthState login{.user = auth.user, .signers = auth.signers, .origin = auth.origin};
    protocol::SessionSyncRequest request;
    request.sid = s.args.sid;
    request.no_transcript = true;
    base::Result<viewer_io::Stream<protocol::SessionSyncChunk>> opened =
        viewer_io::NewViewerSync(viewer_io::SocketDial(s.args.socket, std::move(login)), request);
    if (!opened.ok()) return opened.error();
    ViewSync sync;
    sync.records = opened->queue;
    sync.stop = opened->close;
    return sync;
  };
}

OpenViewSyncStep& OpenViewSyncSlot() {
  static OpenViewSyncStep step = DefaultOpenViewSync();
  return step;
}

bool PaneViewing(AttachSession& s) { return s.wgate.state() != write_gate::State::kWriting; }

}  // namespace

OpenViewSyncStep& ActiveOpenViewSync() { return OpenViewSyncSlot(); }

ScopedOpenViewSync::ScopedOpenViewSync(OpenViewSyncStep step) : saved_(std::move(OpenViewSyncSlot())) {
  OpenViewSyncSlot() = std::move(step);
}
ScopedOpenViewSync::~ScopedOpenViewSync() { OpenViewSyncSlot() = std::move(saved_); }

// --- the attach's view mode -----------------------------------------------------

std::optional<std::pair<int, int>> ValidPtyGeom(std::uint32_t packed) {
  const int cols = static_cast<int>(packed >> 16);
  const int rows = static_cast<int>(packed & 0xffff);
  if (cols < 1 || cols > 1000 || rows < 1 || rows > 1000) return std::nullopt;
  return std::pair<int, int>{cols, rows};
}

int ShownBoxRows(AttachSession& s) {
  if (const int draft = draftShownRows(s); draft > 0) return draft;
  // The read-only take box takes the last row under the view.
  return s.take.ro_box.isUp() ? view_core::readOnlyBoxRows(LocalTerminalSize(s).rows) : 0;
}

std::pair<int, int> ViewArea(AttachSession& s) {
  const session::WireSize remote = RemoteSizeNow(s);
  int rows = remote.rows;
  const int box = ShownBoxRows(s);
  const bool reserved = s.stream.wire.remote_alt.load() && LocalTerminalSize(s).rows - remote.rows >= box;
  if (!reserved) rows -= box;
  return {std::max<int>(remote.cols, 1), std::max(rows, 1)};
}

std::pair<int, int> ViewModelFallback(AttachSession& s) {
  if (auto geom = ValidPtyGeom(s.view.pty_geom.load())) return *geom;
  const auto [cols, rows] = ViewArea(s);
  return {cols, std::max(rows - 1, 1)};
}

void EnterViewLocked(AttachSession& s) {
  if (s.view.is_active.exchange(true)) return;
  // Taps and the wheel reach view mode as SGR mouse reports.
  WriteThrough(s, kViewMouseOn);
  // A harness shown in place of the session: its stream is the view, and
  // the session's sync has nothing to tell it.
  if (s.harness.shown.load()) return;
  base::Result<ViewSync> opened = ActiveOpenViewSync()(s);
  // Without the sync the view runs at the fallback size.
  if (!opened.ok()) return;
  std::shared_ptr<AttachSession> owner = s.view.owner.load().lock();
  if (!owner) {
    if (opened->stop) opened->stop();
    return;
  }
  s.view.stop_sync = opened->stop;
  attach::GoThread(owner, "view sync", [owner, records = opened->records] {
    while (std::optional<protocol::SessionSyncChunk> chunk = records.Recv()) OnViewSyncChunk(*owner, *chunk);
  });
}

void EnterViewNow(AttachSession& s) {
  if (s.nested_active.load()) return;
  {
    std::lock_guard lk(s.stdout_mu);
    EnterViewLocked(s);
  }
  std::shared_ptr<attach::WriteBoundConn> conn = CurrentConn(s);
  const bool asked = conn && IsConnected(s) && CanRepaint(s) && !RequestRepaintFrom(s, *conn, false);
  // A harness stream may answer no repaint: its pane shows at once.
  if (asked && !s.harness.shown.load()) return;
  ReprintView(s);
}

void LeaveView(AttachSession& s) {
  std::function<void()> stop;
  {
    std::lock_guard lk(s.stdout_mu);
    if (!s.view.is_active.exchange(false)) return;
    stop = std::move(s.view.stop_sync);
    s.view.stop_sync = nullptr;
    s.view.pane.Clear();
    if (!s.out.mouse_detect.On()) WriteThrough(s, kViewMouseOff);
    WriteThrough(s, kLeaveClear);
  }
  // The follower takes stdout_mu for each record: stopped outside it.
  if (stop) stop();
}

void StopViewSync(AttachSession& s) {
  std::function<void()> stop;
  {
    std::lock_guard lk(s.stdout_mu);
    stop = std::move(s.view.stop_sync);
    s.view.stop_sync = nullptr;
  }
  if (stop) stop();
}

void ReprintView(AttachSession& s) {
  std::lock_guard lk(s.stdout_mu);
  if (s.view.is_active.load() && PaneViewing(s) && !s.nested_active.load()) PaintViewLocked(s, pty::kLiveOutput);
}

void PaintViewLocked(AttachSession& s, std::uint8_t type) {
  const auto [cols, rows] = ViewArea(s);
  view_core::ViewPane& p = s.view.pane;
  const write_gate::Writer writer = s.wgate.writer();
  p.writer = writer.Label();
  // The pane names a harness shown in place of the session (cleaned as it
  // paints).
  const std::shared_ptr<session::ShownHarness> shown = s.harness.shown.load();
  p.harness = shown ? shown->ref : std::string();
  p.band = ViewBandNow(s);
  p.lost = view_core::LostBandFor(s);  // "… took write" for 10 s after write was lost
  p.chat = SyncViewChatLocked(s);
  std::string frame;
  // The rows under the area, when no box takes them, keep nothing of a
  // taller frame drawn before the remote program went to its alternate
  // screen (whose rows stop above the terminal's last).
  if (const int term_rows = LocalTerminalSize(s).rows; ShownBoxRows(s) == 0 && term_rows > rows) {
    frame = "\x1b[?25l";
    for (int r = rows + 1; r <= term_rows; ++r) frame += base::Sprintf("\x1b[%d;1H\x1b[2K", r);
  }
  frame += p.Frame(cols, rows);
  KeepOnlyLatestFrameLocked(s);
  if (!GateFrame(s, type, frame)) WriteThrough(s, frame);
}

void WriteViewFrameLocked(AttachSession& s, std::uint8_t type, bool reset, std::string_view payload, bool later) {
  EnterViewLocked(s);
  const auto [cols, rows] = ViewModelFallback(s);
  s.view.pane.Feed(reset || type == pty::kRepaintOutput, payload, cols, rows);
  if (HoldFrozenFrameLocked(s, type)) {  // the take box or the waiting band freezes the view
    s.view.paint_owed.store(false);
    return;
  }
  // The arrival bar is up: its going paints the view again (ReprintView).
  if (s.glow.holding.load()) {
    s.view.paint_owed.store(true);
    return;
  }
  if (later) {
    // A newer frame is queued behind this one: only the newest is painted.
    s.view.paint_owed.store(true);
    return;
  }
  s.view.paint_owed.store(false);
  PaintViewLocked(s, type);
}

void PayOwedViewPaint(AttachSession& s) {
  if (!s.view.paint_owed.exchange(false)) return;
  std::lock_guard lk(s.stdout_mu);
  if (s.view.is_active.load() && PaneViewing(s)) PaintViewLocked(s, pty::kLiveOutput);
}

void RenderViewFrame(AttachSession& s, std::uint8_t type, bool reset, std::string_view payload,
                     std::int64_t consumed) {
  std::lock_guard lk(s.stdout_mu);
  WriteViewFrameLocked(s, type, reset, payload);
  // Under the lock: a view sync seed compares its offset with what was fed.
  if (type != pty::kRepaintOutput) AdvanceConsumedOffset(s, consumed);
}

void OnViewSyncChunk(AttachSession& s, const protocol::SessionSyncChunk& chunk) {
  const std::string_view kind = protocol::EffectiveKind(chunk);
  const bool seed = kind == protocol::kSyncSeed;
  if (!seed && kind != protocol::kSyncResize) return;
  std::lock_guard lk(s.stdout_mu);
  view_core::ViewPane& p = s.view.pane;
  p.HoldSize(chunk.cols, chunk.rows);
  // A seed without a size of its own is no picture to start from.
  const bool sized = chunk.cols > 0 && chunk.rows > 0;
  // The seed is the screen at its offset, and it comes on a connection of
  // its own: the stream may have fed this model past it (output the picture
  // lacks) or not yet up to it (output the stream will feed again). Out of
  // step, the picture would lose output or draw it twice, so only its size
  // is taken. The model is fed through the consumed offset (advanced under
  // stdout_mu with each frame fed); a seed without an offset is taken whole.
  const bool in_step = chunk.offset <= 0 || chunk.offset == s.stream.consumed.load();
  if (seed && sized && in_step && !p.is_held_model && !chunk.payload.empty()) {
    p.Feed(true, chunk.payload, chunk.cols, chunk.rows);
  }
  if (s.view.is_active.load() && p.vt) PaintViewLocked(s, pty::kLiveOutput);
}

view_core::ViewChat SyncViewChatLocked(AttachSession& s) {
  // One lock of the messages at a time: they are never nested.
  bool chat_open = false;
  {
    std::lock_guard lock(s.messages.mpanel.mu);
    chat_open = s.messages.mpanel.open && s.messages.mpanel.tab == messages::kChatTab;
  }
  int desk = 0;
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    desk = s.messages.mdesk.CountLocked();
  }
  view_core::ViewChat chat{.is_open = chat_open, .messages = desk};
  std::lock_guard lock(s.messages.csplit.mu);
  chat.unread = s.messages.csplit.notices.Unread();
  return chat;
}

view_core::ViewBandInfo ViewBandNow(AttachSession& s) {
  // No pane mode record is held in this build: the gate's writer decides.
  return view_core::ViewBandFrom(nullptr, s.wgate.writer(), HopRuns(s), attach::ActiveAttachSteps().now());
}

}  // namespace vantel::app::view_mode
