#include "cli/app/view_mode/client_paint.h"

#include <algorithm>

#include "cli/app/attach/attach_session.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/app/view_mode/readonly_paint.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "core/protocol/pty_frame.h"
#include "core/screen/screen.h"

namespace vantel::app::view_mode {
using attach::AttachSession;

namespace {

namespace pty = protocol::pty;

void AppendNumber(std::string& out, int n) { out.append(std::to_string(n)); }

int LocalColumns(AttachSession& s) { return LocalTerminalSize(s).cols; }

bool WrappedRow(const screen_grid::Grid& g, int row) {
  return row >= 0 && row < static_cast<int>(g.Wrapped.size()) && g.Wrapped[static_cast<std::size_t>(row)];
}

// The viewport columns of a row up to its last cell that is not a blank in
// the plain pen.
int UsedWidth(const screen_grid::Grid& g, int row, int left, int width) {
  if (row < 0 || row >= static_cast<int>(g.Cells.size())) return 0;
  const auto& cells = g.Cells[static_cast<std::size_t>(row)];
  const int end = std::min<int>(left + width, static_cast<int>(cells.size()));
  for (int c = end - 1; c >= left; --c) {
    const screen_grid::Cell& cell = cells[static_cast<std::size_t>(c)];
    const bool blank = !cell.Spacer && (cell.Rune == 0 || cell.Rune == ' ');
    if (!blank || !g.PenText(cell).empty() || !g.MarksAt(row, c).empty()) return c - left + 1;
  }
  return 0;
}

}  // namespace

void ArmClientPaint(AttachSession& s) { s.paint.on.store(s.cfg.ClientPaintEnabled()); }

std::string PrepareFrame(AttachSession& s, std::uint8_t type, std::string_view bytes, bool painted) {
  if (painted) {
    attach_ends::NoteFullClear(s.first_open, type, bytes);
    return std::string(bytes);
  }
  if (s.first_open.rows.load() <= 0 && s.first_open.carry.empty()) return std::string(bytes);
  return attach_ends::ShiftFirstOpen(s.first_open, type, bytes, CurrentWireSize(s).rows, s.cursor_trk.get());
}

void FeedPaintVTAt(AttachSession& s, bool replay, std::string_view bytes, int cols, int rows) {
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  std::shared_ptr<screen::Model>& vt = s.paint.vt;
  if (!vt) {
    vt = screen::NewVTWithTranscript(cols, rows, nullptr);
  } else if (replay) {
    // A replay redraws everything: nothing of the screen before survives.
    vt->Resize(cols, rows);
    vt->Reset();
  } else if (vt->Size() != std::pair<int, int>{cols, rows}) {
    vt->Resize(cols, rows);
  }
  vt->Feed(bytes);
}

void FeedPaintVT(AttachSession& s, bool replay, std::string_view bytes) {
  auto [cols, rows] = PaintSize(s);
  FeedPaintVTAt(s, replay, bytes, cols, rows);
}

void WritePaintedFrameLocked(AttachSession& s, std::uint8_t type, bool replay, std::string_view bytes,
                             const session::FrameRoute& route, const session::ScreenMove& move) {
  if (route.differs) {
    // Read-only: the model at the pty's size, the part around the cursor
    // painted at this terminal's remote size.
    FeedPaintVTAt(s, replay, bytes, route.cols, route.rows);
    const auto [cols, rows] = s.paint.vt->Size();
    const session::WireSize remote = RemoteSizeNow(s);
    const std::string frame = BuildReadOnlyFrame(
        remote.cols, remote.rows, screen_grid::Parse(screen::serialize(*s.paint.vt, 0, true), cols, rows));
    KeepOnlyLatestFrameLocked(s);
    if (!GateFrame(s, type, frame)) WriteThrough(s, frame);
    return;
  }
  FeedPaintVT(s, replay, bytes);
  // A frame that clears the whole screen clears the terminal too: what the
  // terminal keeps of a row (its length, its blanks) is then what the plain
  // bytes would have left.
  const bool clears = bytes.find("\x1b[2J") != std::string_view::npos;
  std::string picture = PaintedPicture(*s.paint.vt, LocalColumns(s), 0, &s.first_open, clears);
  if (move.moved) picture = session::WithClear(move, std::move(picture), s.cursor_trk.get());
  KeepOnlyLatestFrameLocked(s);
  if (!GateFrame(s, type, picture)) WriteThrough(s, picture);
}

void KeepOnlyLatestFrameLocked(AttachSession& s) {
  attach::OutputFields& o = s.out;
  if (s.suppress.load()) {
    o.lock_buf.clear();
    o.lock_mark = false;
    o.divider_in_lock.store(false);
    return;
  }
  if (!s.pager_open.load() && o.box_active.load()) {
    o.box_buf.clear();
    o.box_mark = false;
    o.divider_in_box.store(false);
  }
}

std::string PaintedPicture(const screen::Model& model, int local_cols, int clamp_rows,
                           session::FirstOpenFields* margin, bool clear) {
  auto [cols, rows] = model.Size();
  const screen_grid::Grid grid = screen_grid::Parse(screen::serialize(model, 0, true), cols, rows);
  const PaintViewport view = PaintViewportFor(grid.Rows, grid.CursorRow, clamp_rows);
  attach_ends::PaintMarginStep step;
  if (margin != nullptr) step = attach_ends::PaintMargin(*margin, view.top, view.height, grid);
  std::string out = std::move(step.bytes);
  if (clear) {
    // The lines still kept above the remote screen are not the remote's to
    // clear.
    if (step.kept > 0) {
      out.append("\x1b[");
      AppendNumber(out, step.kept + 1);
      out.append(";1H\x1b[J");
    } else {
      out.append("\x1b[2J");
    }
  }
  out.append(BuildPaintFrameAt(view.top, 0, view.height - step.kept, std::max(grid.Cols, 1), local_cols, step.kept,
                               grid));
  return out;
}

PaintViewport PaintViewportFor(int grid_rows, int cursor_row, int clamp_rows) {
  if (clamp_rows <= 0 || clamp_rows >= grid_rows) return {0, grid_rows};
  const int low = cursor_row - clamp_rows + 1;
  return {std::min(std::max(grid_rows - clamp_rows, 0), std::max(low, 0)), clamp_rows};
}

std::string BuildPaintFrameAt(int top, int left, int height, int width, int local_cols, int first_row,
                              const screen_grid::Grid& grid) {
  height = std::max(height, 1);
  width = std::max(width, 1);
  top = std::clamp(top, 0, std::max(grid.Rows - height, 0));
  left = std::clamp(left, 0, std::max(grid.Cols - width, 0));
  std::string out;
  out.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) + 24) + 32);
  out.append("\x1b[?25l");
  // Rows that continue a soft wrap run on from the row before, so the local
  // terminal keeps the wrap for selecting and copying.
  const bool run_on = grid.Cols == width && width == local_cols;
  for (int i = 0; i < height; ++i) {
    const int row = top + i;
    const int above = row - 1;
    const bool joined = run_on && i > 0 && WrappedRow(grid, above);
    if (!joined) {
      out.append("\x1b[");
      AppendNumber(out, first_row + i + 1);
      out.append(";1H");
    }
    // A row that wraps on keeps its full width; any other stops at its last
    // drawn cell and erases the rest, so the terminal holds no blanks the
    // remote program never wrote.
    const int used = run_on && WrappedRow(grid, row) ? width : UsedWidth(grid, row, left, width);
    if (used > 0) screen_grid::RenderRowTo(row, left, used, grid, out);
    if (used < width || width < local_cols) out.append("\x1b[K");
  }
  const screen_grid::ViewCursor cur = screen_grid::CursorInView(top, left, height, width, grid);
  if (cur.Visible) {
    out.append("\x1b[");
    AppendNumber(out, first_row + cur.Row + 1);
    out.push_back(';');
    AppendNumber(out, cur.Col + 1);
    out.append("H\x1b[?25h");
  }
  return out;
}

}  // namespace vantel::app::view_mode
