#include "cli/cmd/vantel/view_pane.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "cli/cmd/vantel/attach_session.h"
#include "cli/app/view_core/write_role_band.h"
#include "cli/cmd/vantel/readonly_paint.h"
#include "cli/internal/viewer_io/viewer_io.h"
#include "core/protocol/pty_frame.h"
#include "core/screen/screen.h"

namespace vantel::cmd {
namespace {

namespace pty = protocol::pty;

constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1000l\x1b[?1006l";
constexpr std::string_view kLeaveClear = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kShadeCell = "░";

void AppendNumber(std::string& out, int n) { out.append(std::to_string(n)); }

void AppendShade(std::string& out, int cells) {
  out.append(kViewShade);
  for (int i = 0; i < cells; ++i) out.append(kShadeCell);
  out.append("\x1b[0m");
}

OpenViewSyncStep DefaultOpenViewSync() {
  return [](AttachSession& s) -> base::Result<ViewSync> {
    if (s.args.socket.empty()) return base::MakeError("vantel: view: no control socket for session.sync");
    // A copy of the credentials: the stream lives on its own connection.
    const std::shared_ptr<const client_auth::AuthState> adopted = CurrentAuth(s);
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

bool Viewing(AttachSession& s) { return s.wgate.state() != write_gate::State::kWriting; }

}  // namespace

OpenViewSyncStep& ActiveOpenViewSync() { return OpenViewSyncSlot(); }

ScopedOpenViewSync::ScopedOpenViewSync(OpenViewSyncStep step) : saved_(std::move(OpenViewSyncSlot())) {
  OpenViewSyncSlot() = std::move(step);
}
ScopedOpenViewSync::~ScopedOpenViewSync() { OpenViewSyncSlot() = std::move(saved_); }

// --- the pane ------------------------------------------------------------------

void ViewPane::Feed(bool reset, std::string_view payload, int cols, int rows) {
  int c = std::max(cols, 1);
  int r = std::max(rows, 1);
  is_held_model = hold_cols > 0 && hold_rows > 0;
  if (is_held_model) {
    c = hold_cols;
    r = hold_rows;
  }
  if (!vt) {
    vt = screen::NewVTWithTranscript(c, r, nullptr);
    sb_.valid = false;
  } else if (reset) {
    vt->Resize(c, r);
    vt->Reset();
    sb_.valid = false;
  } else if (vt->Size() != std::pair<int, int>{c, r}) {
    vt->Resize(c, r);
    sb_.valid = false;
  }
  vt->Feed(payload);
}

void ViewPane::HoldSize(int cols, int rows) {
  if (cols <= 0 || rows <= 0) return;
  hold_cols = cols;
  hold_rows = rows;
  if (vt) vt->Resize(cols, rows);
  sb_.valid = false;
}

std::shared_ptr<const screen_grid::Grid> ViewPane::ScrollbackGrid() const {
  if (!vt || vt->InAltScreen()) return nullptr;
  const std::pair<int, int> size = vt->Size();
  const std::uint64_t scrolled = vt->ScrolledRows();
  if (sb_.valid && sb_.model == vt.get() && sb_.scrolled == scrolled && sb_.size == size) return sb_.grid;
  sb_ = ScrollbackCache{vt.get(), scrolled, size, nullptr, true};
  const std::vector<screen::Row> lines = vt->Scrollback(4 * size.second);
  if (lines.empty()) return nullptr;
  // The lines, each encoded on a row of its own, in one parse.
  std::string encoded;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) encoded.append("\x1b[0m\r\n");
    encoded.append(screen::EncodeLine(lines[i]));
  }
  auto grid = std::make_shared<screen_grid::Grid>(
      screen_grid::Parse(encoded, size.first, static_cast<int>(lines.size())));
  grid->Wrapped.assign(lines.size(), false);
  sb_.grid = grid;
  return grid;
}

ViewPane::GridView ViewPane::Grid() const {
  GridView out;
  if (!vt) {
    out.grid = screen_grid::Parse("", 1, 1);
    return out;
  }
  const auto [cols, rows] = vt->Size();
  out.grid = screen_grid::Parse(screen::serialize(*vt, 0, true), cols, rows);
  const std::shared_ptr<const screen_grid::Grid> sb = ScrollbackGrid();
  if (!sb) return out;
  screen_grid::Grid back = *sb;
  screen_grid::Grid& g = out.grid;
  const int added = back.Rows;
  // Pens are indices into each grid's own table: the screen's are carried
  // into the scrollback's, once per index.
  std::vector<std::uint32_t> pen_map(g.Pens.Size(), 0);
  for (std::uint32_t i = 1; i < pen_map.size(); ++i) pen_map[i] = back.Pens.Add(g.Pens.Text(i));
  for (std::vector<screen_grid::Cell>& row : g.Cells) {
    for (screen_grid::Cell& c : row) {
      if (c.Pen != 0 && c.Pen < pen_map.size()) c.Pen = pen_map[c.Pen];
    }
  }
  const std::size_t shift = static_cast<std::size_t>(added) * static_cast<std::size_t>(cols);
  for (auto& [at, m] : g.Marks) back.Marks[at + shift] = std::move(m);
  back.Cells.reserve(back.Cells.size() + g.Cells.size());
  for (std::vector<screen_grid::Cell>& row : g.Cells) back.Cells.push_back(std::move(row));
  back.Wrapped.insert(back.Wrapped.end(), g.Wrapped.begin(), g.Wrapped.end());
  back.Rows = added + g.Rows;
  back.Cols = g.Cols;
  back.CursorRow = added + g.CursorRow;
  back.CursorCol = g.CursorCol;
  back.CursorOn = g.CursorOn;
  back.Alt = g.Alt;
  out.grid = std::move(back);
  out.scrollback = added;
  return out;
}

ViewPane::Viewport ViewPane::Place(int scrollback, int h, int w, const screen_grid::Grid& grid) {
  h = std::max(h, 1);
  const int width = std::max(std::min(w, grid.Cols), 1);
  if (!is_scrolled) {
    top = std::max(scrollback, grid.CursorRow - h + 1);
    left = grid.CursorCol >= width ? grid.CursorCol - width + 1 : 0;
  }
  top = std::max(0, std::min(top, std::max(scrollback, grid.Rows - h)));
  left = std::max(0, std::min(left, grid.Cols - width));
  in_history = top < scrollback;
  const int height = std::max(1, std::min(h, grid.Rows - top));
  return {top, left, height, width};
}

std::string ViewPane::Frame(int cols, int rows) {
  // The live screen parsed afresh; the scrollback rows in front of it from
  // the cache, drawn from their own grid rather than copied into one.
  const screen_grid::Grid live =
      vt ? screen_grid::Parse(screen::serialize(*vt, 0, true), vt->Size().first, vt->Size().second)
         : screen_grid::Parse("", 1, 1);
  const std::shared_ptr<const screen_grid::Grid> back = ScrollbackGrid();
  const int sb = back ? back->Rows : 0;
  screen_grid::Grid shape;
  shape.Cols = live.Cols;
  shape.Rows = sb + live.Rows;
  shape.CursorRow = sb + live.CursorRow;
  shape.CursorCol = live.CursorCol;
  const int H = std::max(rows - 1, 1);
  const int W = std::max(cols, 1);
  const Viewport v = Place(sb, H, W, shape);
  std::string out;
  out.reserve(static_cast<std::size_t>(H) * (static_cast<std::size_t>(W) * 4 + 32) + 256);
  out.append("\x1b[?25l\x1b[1;1H\x1b[2K");
  auto [band_row, items] = Tag(W);
  out.append(band_row);
  bar = std::move(items);
  std::vector<std::string> drawn;
  drawn.reserve(static_cast<std::size_t>(v.height));
  const int in_back = std::max(0, std::min(v.top + v.height, sb) - v.top);
  if (in_back > 0) drawn = screen_grid::Render(v.top, v.left, in_back, v.width, *back);
  if (v.height > in_back) {
    std::vector<std::string> rest =
        screen_grid::Render(v.top + in_back - sb, v.left, v.height - in_back, v.width, live);
    for (std::string& r : rest) drawn.push_back(std::move(r));
  }
  for (int i = 0; i < H; ++i) {
    out.append("\x1b[");
    AppendNumber(out, i + 2);
    out.append(";1H");
    if (i < v.height) {
      out.append(drawn[static_cast<std::size_t>(i)]);
      if (v.width < W) AppendShade(out, W - v.width);
    } else {
      AppendShade(out, W);
    }
  }
  out.append("\x1b[0m");
  const int cur_row = sb + live.CursorRow - v.top;
  const int cur_col = live.CursorCol - v.left;
  if (live.CursorOn && cur_row >= 0 && cur_row < v.height && cur_col >= 0 && cur_col < v.width) {
    out.append("\x1b[");
    AppendNumber(out, cur_row + 2);
    out.push_back(';');
    AppendNumber(out, cur_col + 1);
    out.append("H\x1b[?25h");
  }
  return out;
}

void ViewPane::Clear() { *this = ViewPane(); }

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
  return s.take.ro_box.isUp() ? readOnlyBoxRows(LocalTerminalSize(s).rows) : 0;
}

std::pair<int, int> ViewArea(AttachSession& s) {
  const WireSize remote = RemoteSizeNow(s);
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
  WriteThrough(s, kMouseOn);
  base::Result<ViewSync> opened = ActiveOpenViewSync()(s);
  // Without the sync the view runs at the fallback size.
  if (!opened.ok()) return;
  std::shared_ptr<AttachSession> owner = s.view.owner.load().lock();
  if (!owner) {
    if (opened->stop) opened->stop();
    return;
  }
  s.view.stop_sync = opened->stop;
  GoThread(owner, "view sync", [owner, records = opened->records] {
    while (std::optional<protocol::SessionSyncChunk> chunk = records.Recv()) OnViewSyncChunk(*owner, *chunk);
  });
}

void EnterViewNow(AttachSession& s) {
  if (s.nested_active.load()) return;
  {
    std::lock_guard lk(s.stdout_mu);
    EnterViewLocked(s);
  }
  std::shared_ptr<WriteBoundConn> conn = CurrentConn(s);
  if (conn && IsConnected(s) && CanRepaint(s) && !RequestRepaintFrom(s, *conn, false)) return;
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
    if (!s.out.mouse_detect.On()) WriteThrough(s, kMouseOff);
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
  if (s.view.is_active.load() && Viewing(s) && !s.nested_active.load()) PaintViewLocked(s, pty::kLiveOutput);
}

void PaintViewLocked(AttachSession& s, std::uint8_t type) {
  const auto [cols, rows] = ViewArea(s);
  ViewPane& p = s.view.pane;
  const write_gate::Writer writer = s.wgate.writer();
  p.writer = writer.Label();
  p.band = ViewBandNow(s);
  p.lost = LostBandFor(s);  // "… took write" for 10 s after write was lost
  // No chat counters in this build: they read zero.
  p.chat = ViewChat{};
  const std::string frame = p.Frame(cols, rows);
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
  if (s.view.is_active.load() && Viewing(s)) PaintViewLocked(s, pty::kLiveOutput);
}

void RenderViewFrame(AttachSession& s, std::uint8_t type, bool reset, std::string_view payload,
                     std::int64_t consumed) {
  {
    std::lock_guard lk(s.stdout_mu);
    WriteViewFrameLocked(s, type, reset, payload);
  }
  if (type != pty::kRepaintOutput) AdvanceConsumedOffset(s, consumed);
}

void OnViewSyncChunk(AttachSession& s, const protocol::SessionSyncChunk& chunk) {
  const std::string_view kind = protocol::EffectiveKind(chunk);
  const bool seed = kind == protocol::kSyncSeed;
  if (!seed && kind != protocol::kSyncResize) return;
  std::lock_guard lk(s.stdout_mu);
  ViewPane& p = s.view.pane;
  p.HoldSize(chunk.cols, chunk.rows);
  // A seed without a size of its own is no picture to start from.
  const bool sized = chunk.cols > 0 && chunk.rows > 0;
  if (seed && sized && !p.is_held_model && !chunk.payload.empty()) p.Feed(true, chunk.payload, chunk.cols, chunk.rows);
  if (s.view.is_active.load() && p.vt) PaintViewLocked(s, pty::kLiveOutput);
}

}  // namespace vantel::cmd
