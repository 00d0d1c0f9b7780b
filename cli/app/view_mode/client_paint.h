// Client painting: instead of writing the remote program's bytes to the
// local terminal, the attach feeds them to a screen model of its own and
// writes a freshly painted picture of that model: rows positioned one by
// one, the cursor placed last. It is on for the whole attach when the
// client_paint setting is on. A painted frame is a whole picture, so it also
// supersedes output held behind a box or the lock screen.
//
// Everything here runs under the record's stdout_mu (the draw thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cli/app/session/attach_rows.h"
#include "cli/app/session/view_fields.h"

namespace vantel::screen {
class Model;
}
namespace vantel::screen_grid {
struct Grid;
}

namespace vantel::app::session {
struct FirstOpenFields;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_mode {

// Loads the configuration's client_paint into paint.on.
void ArmClientPaint(attach::AttachSession& s);

// Painted when paint.on (at the remote size) or read-only (at the pty's
// size: kept rows above the terminal's, or a nested client's pty); with a
// paint active at this terminal's size the model is only kept current.
// Defined with the read-only paint.
session::FrameRoute RouteFrame(attach::AttachSession& s, bool replay, std::string_view bytes);
// The bytes a routed frame goes on with: a painted frame only notes a full
// clear; the plain path gets the first-open shift.
std::string PrepareFrame(attach::AttachSession& s, std::uint8_t type, std::string_view bytes, bool painted);
// The size frames are painted at: the read-only size while that paint is
// active, else the remote size.
std::pair<int, int> PaintSize(attach::AttachSession& s);

// Feeds the paint model at cols × rows (each at least 1): made when absent;
// a replay resizes and resets it, other frames resize it when the size
// changed.
void FeedPaintVTAt(attach::AttachSession& s, bool replay, std::string_view bytes, int cols, int rows);
void FeedPaintVT(attach::AttachSession& s, bool replay, std::string_view bytes);

// The painted path of one frame: feed, picture, supersede what a box or the
// lock screen held, then write unless held itself. Under stdout_mu.
// move: the remote screen's edge moved in this frame; the rows below it are
// cleared after the picture.
void WritePaintedFrameLocked(attach::AttachSession& s, std::uint8_t type, bool replay, std::string_view bytes,
                             const session::FrameRoute& route, const session::ScreenMove& move);

// Empties the held output a painted frame supersedes (under stdout_mu).
void KeepOnlyLatestFrameLocked(attach::AttachSession& s);

// The picture of a model: serialised without scrollback (wraps joined),
// parsed back to a grid, cut to the rows left to the remote screen
// (clamp_rows; 0: all) around the cursor, placed below the first-open margin
// (margin may be null: none), for a local terminal local_cols wide; with
// clear, the terminal's screen is erased before the rows are drawn.
std::string PaintedPicture(const screen::Model& model, int local_cols, int clamp_rows,
                           session::FirstOpenFields* margin, bool clear = false);

// The viewport of a painted picture: the whole grid, or, when 0 < clamp_rows
// < grid rows, clamp_rows rows whose last row is at most the cursor's row.
struct PaintViewport {
  int top = 0;
  int height = 0;
};
PaintViewport PaintViewportFor(int grid_rows, int cursor_row, int clamp_rows);

// The bytes that paint the viewport (top, left, height, width) of grid from
// local row first_row + 1 down: cursor hidden, every row positioned (except
// a row continuing a soft wrap when grid, viewport and terminal are equally
// wide), then the cursor placed and shown when it is shown and in view.
std::string BuildPaintFrameAt(int top, int left, int height, int width, int local_cols, int first_row,
                              const screen_grid::Grid& grid);

}  // namespace vantel::app::view_mode
