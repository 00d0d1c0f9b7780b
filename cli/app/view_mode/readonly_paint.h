// Read-only paint: a remote screen whose size is not this terminal's, shown
// outside view mode. While this client writes with kept rows (the pty held
// taller than the terminal now is), or while a nested client runs on a pty of
// another size, remote output is fed to the client paint model at the pty's
// real size and the part around the cursor is painted from row 1, instead of
// being written through to scroll and wrap wrongly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/app/session/attach_rows.h"
#include "cli/app/view_mode/client_paint.h"
#include "cli/internal/terminal/screen_grid/grid.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_mode {

// The remote screen's size for this terminal now: its columns, and the rows
// the remote program gets of it (kept rows not counted).
session::WireSize RemoteSizeNow(attach::AttachSession& s);

// The paint size now: applies = a paint is active at cols × rows, differs =
// it is read-only (another size than this terminal's remote size).
session::FrameRoute ReadOnlyPaintNow(attach::AttachSession& s);

// Asks the daemon once for a whole-screen repaint, so the paint model starts
// from a whole screen (only a daemon that can repaint; failures unreported).
void AskReadOnlySeed(attach::AttachSession& s);

// The viewport of a read-only paint: the grid's origin, or moved so that the
// cursor sits on the last row or column when it lies beyond them.
struct ReadOnlyViewport {
  int top = 0, left = 0, height = 1, width = 1;
  bool operator==(const ReadOnlyViewport&) const = default;
};
ReadOnlyViewport ReadOnlyView(int width, int height, const screen_grid::Grid& grid);

// The bytes of one read-only painted frame for a terminal area of
// width × height from row 1.
std::string BuildReadOnlyFrame(int width, int height, const screen_grid::Grid& grid);

}  // namespace vantel::app::view_mode
