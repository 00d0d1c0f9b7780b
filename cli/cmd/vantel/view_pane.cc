#include "cli/cmd/vantel/view_pane.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "cli/cmd/vantel/attach_session.h"
#include "cli/cmd/vantel/write_role_band.h"
#include "cli/cmd/vantel/readonly_paint.h"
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
    // The sync stream's reader comes with the viewer's streams; until then
    // view mode runs at the fallback size.
    return base::MakeError("vantel: view: session.sync is not available in this build");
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
  } else if (reset) {
    vt->Resize(c, r);
    vt->Reset();
  } else if (vt->Size() != std::pair<int, int>{c, r}) {
    vt->Resize(c, r);
  }
  vt->Feed(payload);
}

void ViewPane::HoldSize(int cols, int rows) {
  if (cols <= 0 || rows <= 0) return;
  hold_cols = cols;
  hold_rows = rows;
  if (vt) vt->Resize(cols, rows);
}

ViewPane::GridView ViewPane::Grid() const {
  GridView out;
  if (!vt) {
    out.grid = screen_grid::Parse("", 1, 1);
    return out;
  }
  const auto [cols, rows] = vt->Size();
  out.grid = screen_grid::Parse(screen::serialize(*vt, 0, true), cols, rows);
  if (vt->InAltScreen()) return out;
  const std::vector<screen::Row> lines = vt->Scrollback(4 * rows);
  if (lines.empty()) return out;
  screen_grid::Grid& g = out.grid;
  const int added = static_cast<int>(lines.size());
  std::vector<std::vector<screen_grid::Cell>> cells;
  cells.reserve(lines.size() + g.Cells.size());
  std::unordered_map<std::size_t, std::u32string> marks;
  for (int i = 0; i < added; ++i) {
    screen_grid::Grid line = screen_grid::Parse(screen::EncodeLine(lines[static_cast<std::size_t>(i)]), cols, 1);
    std::vector<screen_grid::Cell>& row = line.Cells.front();
    // Pens are indices into each grid's own table: carry their texts over.
    for (screen_grid::Cell& c : row) {
      if (c.Pen != 0) c.Pen = g.Pens.Add(line.Pens.Text(c.Pen));
    }
    for (auto& [at, m] : line.Marks) {
      marks[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + at] = std::move(m);
    }
    cells.push_back(std::move(row));
  }
  const std::size_t shift = static_cast<std::size_t>(added) * static_cast<std::size_t>(cols);
  for (auto& [at, m] : g.Marks) marks[at + shift] = std::move(m);
  for (auto& row : g.Cells) cells.push_back(std::move(row));
  g.Cells = std::move(cells);
  g.Marks = std::move(marks);
  std::vector<bool> wrapped(static_cast<std::size_t>(added), false);
  wrapped.insert(wrapped.end(), g.Wrapped.begin(), g.Wrapped.end());
  g.Wrapped = std::move(wrapped);
  g.Rows += added;
  g.CursorRow += added;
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
  const GridView gv = Grid();
  const screen_grid::Grid& grid = gv.grid;
  const int H = std::max(rows - 1, 1);
  const int W = std::max(cols, 1);
  const Viewport v = Place(gv.scrollback, H, W, grid);
  std::string out;
  out.reserve(static_cast<std::size_t>(H) * (static_cast<std::size_t>(W) * 4 + 32) + 256);
  out.append("\x1b[?25l\x1b[1;1H\x1b[2K");
  auto [band_row, items] = Tag(W);
  out.append(band_row);
  bar = std::move(items);
  const std::vector<std::string> drawn = screen_grid::Render(v.top, v.left, v.height, v.width, grid);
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
  const screen_grid::ViewCursor cur = screen_grid::CursorInView(v.top, v.left, v.height, v.width, grid);
  if (cur.Visible) {
    out.append("\x1b[");
    AppendNumber(out, cur.Row + 2);
    out.push_back(';');
    AppendNumber(out, cur.Col + 1);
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

void WriteViewFrameLocked(AttachSession& s, std::uint8_t type, bool reset, std::string_view payload) {
  EnterViewLocked(s);
  const auto [cols, rows] = ViewModelFallback(s);
  s.view.pane.Feed(reset || type == pty::kRepaintOutput, payload, cols, rows);
  if (HoldFrozenFrameLocked(s, type)) return;  // the take box or the waiting band freezes the view
  PaintViewLocked(s, type);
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
