// The dock strip's terminal sequences and geometry, as pure functions: the
// compose box kept docked at the bottom below a shortened scroll region.
// Every region change homes the cursor, so each is wrapped in a cursor save
// and restore; while the box has focus the saved cursor is the remote
// program's.
#pragma once

#include <string>

namespace vantel::app::session {

// The dock needs at least this many terminal rows.
inline constexpr int kDockMinRows = 20;

// Rows of the docked compose box for its input rows (below 1 counts as 1).
int DockBoxRows(int input_rows);

// Scroll region above a strip of n rows (the whole screen for n <= 0).
std::string dockRegionSeq(int rows, int n);
// Engages a strip of n rows: the screen pushed up by `push` rows (at most
// n: the rows of its content the strip would cover) so nothing of it is lost
// under the strip, the saved remote cursor moved up with it, and a kitty
// keyboard frame with no flags pushed.
std::string dockReserveSeq(int rows, int n, int push);
// Grows (the added rows scrolled up) or shrinks (the given-back rows
// cleared) the strip.
std::string dockResizeSeq(int rows, int old_rows, int new_rows);
// Gives the strip back; pops the kitty frame when one was pushed.
std::string dockReleaseSeq(int rows, int n, bool pop);
// Hands the strip's rows to the lock screen.
std::string dockLockTransition(int rows, int n);
// What follows every remote output chunk while the strip is up.
std::string dockFrameTail(bool remote_focus, int rows, int n, const std::string& caret);
// The bytes around one remote output chunk while the strip is up: while the
// box has focus the remote cursor comes back before it (head), and after
// it the cursor is saved, the region set and the caret put back (tail).
struct DockChunkWrap {
  std::string head, tail;
};
DockChunkWrap dockChunkWrap(bool remote_focus, int rows, int n, const std::string& caret);
// The docked box's caret position; empty while either coordinate is 0.
std::string dockCaretSeq(int row, int col);

// The remote screen's rows while the dock is enabled: the terminal less the
// box (input rows only) from 20 rows up, else the whole terminal.
int DockWireRows(int rows, int input_rows);

// Rows of the remote screen that may be drawn. Without the strip: the held
// prompt rows' clamp. With it: the rows above the strip when fewer than the
// remote's rows, else the remote's rows.
int DockClampRows(bool strip, int rows, int input_rows, int strip_rows, int held_clamp);

// Input rows the docked box wants for its line: 1 for an empty line; the
// current count for a line, except a one-row box whose line wraps, which
// grows to rows - 14 bounded to 1..8.
int DockWantedInputRows(bool empty, int wrapped_lines, int current, int rows);

// The bytes that resize a dock strip from old_rows to new_rows rows on a
// terminal of `rows` rows: growing scrolls the remote screen up by the added
// rows and moves the saved cursor with it; shrinking clears the rows given
// back.
std::string DockResizeSeq(int rows, int old_rows, int new_rows);

}  // namespace vantel::app::session
