/*
 * Decides, for each chunk of remote output, whether it is written through, written through while
 * also feeding the paint model, or painted, and builds the bytes of a painted frame. RouteFrame
 * takes its size from ReadOnlyPaintNow, and PaintSize asks the same function, so routing and
 * painting agree on the grid. The model in s.paint.vt is shared state: RouteFrame drops it, feeds
 * it or asks for a seed depending on the route. For drawing, ReadOnlyView picks the part of the
 * grid to show and BuildReadOnlyFrame turns it into escape sequences.
 */
#include "cli/app/view_mode/readonly_paint.h"

#include <algorithm>
#include <memory>

#include "cli/app/attach/attach_session.h"
#include "cli/app/view_mode/view_pane.h"
#include "core/screen/screen.h"

namespace vantel::app::view_mode {
using session::FrameRoute;
using session::WireSize;
using attach::AttachSession;

namespace {

void AppendRowNumber(std::string& out, int n) { out.append(std::to_string(n)); }

}  // namespace

WireSize RemoteSizeNow(AttachSession& s) {
  const WireSize term = LocalTerminalSize(s);
  return {term.cols,
          static_cast<std::uint16_t>(session::WireRows(term.rows, s.stream.wire.remote_alt.load(), WireLayout(s)))};
}

FrameRoute ReadOnlyPaintNow(AttachSession& s) {
  FrameRoute r;
  const WireSize remote = RemoteSizeNow(s);
  if (s.wgate.state() == write_gate::State::kWriting) {
    const session::KeepCrop crop = KeepCropFor(s.stream.wire, remote);
    if (!crop.applies) return r;
    r.cols = crop.cols;
    r.rows = crop.rows;
    r.applies = true;
    r.differs = true;
    return r;
  }
  // A viewer's frames reach here only while a nested client runs: the pty's
  // own size, when the daemon told a sound one.
  const std::optional<std::pair<int, int>> geom = ValidPtyGeom(s.view.pty_geom.load());
  // Without a sound size the route stays at its default, so RouteFrame drops the model and writes
  // through.
  if (!geom) return r;
  r.cols = geom->first;
  r.rows = geom->second;
  r.applies = true;
  r.differs = r.cols != remote.cols || r.rows != remote.rows;
  return r;
}

FrameRoute RouteFrame(AttachSession& s, bool replay, std::string_view bytes) {
  FrameRoute r;
  if (s.paint.on.load()) {
    r.painted = true;
    return r;
  }
  r = ReadOnlyPaintNow(s);
  if (!r.applies) {
    // Written through: a later paint starts from a fresh model.
    s.paint.vt.reset();
    return {};
  }
  if (!r.differs) {
    // Kept current, so a paint that starts later has the whole screen.
    FeedPaintVTAt(s, replay, bytes, r.cols, r.rows);
    r.painted = false;
    return r;
  }
  // Once a model exists no further seed is asked for; a replay needs none.
  if (!s.paint.vt && !replay && CanRepaint(s)) {
    // The model would start from a part of the screen: ask for all of it,
    // off the draw thread.
    if (std::shared_ptr<AttachSession> owner = s.view.owner.load().lock()) {
      // The captured shared_ptr keeps the session alive until the ask has run on its own thread.
      attach::GoThread(owner, "read-only seed", [owner] { AskReadOnlySeed(*owner); });
    } else {
      AskReadOnlySeed(s);
    }
  }
  r.painted = true;
  return r;
}

std::pair<int, int> PaintSize(AttachSession& s) {
  const FrameRoute r = ReadOnlyPaintNow(s);
  if (r.applies && r.differs) return {r.cols, r.rows};
  const WireSize remote = CurrentWireSize(s);
  return {remote.cols, remote.rows};
}

void AskReadOnlySeed(AttachSession& s) {
  // Checked again here because the ask may run later than the decision, when the connection can be
  // gone.
  if (!CanRepaint(s)) return;
  std::shared_ptr<attach::WriteBoundConn> conn = CurrentConn(s);
  if (!conn || !IsConnected(s)) return;
  (void)RequestRepaintFrom(s, *conn, false);
}

ReadOnlyViewport ReadOnlyView(int width, int height, const screen_grid::Grid& grid) {
  ReadOnlyViewport v;
  v.height = std::max(std::min(height, grid.Rows), 1);
  v.width = std::max(std::min(width, grid.Cols), 1);
  // With 50 rows, height 30 and the cursor on row 45, top is 45 - 30 + 1 = 16; on row 10 it would
  // be -19 and is clamped to 0. The inner max keeps the clamp's upper bound from falling below 0.
  v.top = std::clamp(grid.CursorRow - v.height + 1, 0, std::max(grid.Rows - v.height, 0));
  v.left = std::clamp(grid.CursorCol - v.width + 1, 0, std::max(grid.Cols - v.width, 0));
  return v;
}

std::string BuildReadOnlyFrame(int width, int height, const screen_grid::Grid& grid) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const ReadOnlyViewport v = ReadOnlyView(width, height, grid);
  std::string out;
  out.reserve(static_cast<std::size_t>(v.height) * (static_cast<std::size_t>(v.width) * 2 + 16) + 64);
  out.append("\x1b[?25l");
  const std::vector<std::string> rows = screen_grid::Render(v.top, v.left, v.height, v.width, grid);
  for (int i = 0; i < v.height; ++i) {
    out.append("\x1b[");
    AppendRowNumber(out, i + 1);
    out.append(";1H");
    out.append(rows[static_cast<std::size_t>(i)]);
    // Only for rows short of the right edge: after a full-width row the cursor still sits on the
    // last column, and the erase would wipe that cell.
    if (v.width < width) out.append("\x1b[K");
  }
  if (v.height < height) {
    out.append("\x1b[");
    AppendRowNumber(out, v.height + 1);
    out.append(";1H\x1b[J");
  }
  const screen_grid::ViewCursor cur = screen_grid::CursorInView(v.top, v.left, v.height, v.width, grid);
  // Otherwise the cursor stays hidden, as the frame's first sequence left it.
  if (cur.Visible) {
    out.append("\x1b[");
    AppendRowNumber(out, cur.Row + 1);
    out.push_back(';');
    AppendRowNumber(out, cur.Col + 1);
    out.append("H\x1b[?25h");
  }
  return out;
}

}  // namespace vantel::app::view_mode
