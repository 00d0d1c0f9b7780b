// The first-open margin: when an attach opens in a terminal that already
// shows lines (the shell prompt the program was started from), the last few
// of them stay on the top rows and the remote screen is drawn below them,
// shifted down by that many rows. As soon as the remote program does
// something that cannot live with the shift (a full clear, the alternate
// screen, a row that would fall off the bottom) the kept lines are scrolled
// away into the terminal's scrollback and the remote screen takes the whole
// height. On the plain path the remote cursor addressing is rewritten; on
// the painted path (client_paint) the painted viewport is placed below the
// kept lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/app/session/view_fields.h"

namespace vantel::cursor {
class Tracker;
}
namespace vantel::screen_grid {
struct Grid;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::attach_ends {

// The most lines kept above the remote screen.
inline constexpr int kFirstOpenMaxMargin = 5;

// The local cursor row (1-based, 0 unknown) at which the next attach opens:
// the probe driver stores it, the picker changes it, the first attach takes
// it (reads and stores 0).
void SetCursorRowAtOpen(int row);
int TakeCursorRowAtOpen();
// The row as it stands, not taken.
int CursorRowAtOpen();
// 0, or 1 + the divider kind the picker asks the next attach for; swapped
// with 0 by the first attach.
std::atomic<std::int32_t>& DividerArm();

// Arranges the margin (or the picker's divider) at the first attach and
// writes its bytes under stdout_mu.
void KeepFirstOpenLines(attach::AttachSession& s);

// The margin for a cursor on `row` of a terminal of `term_rows` rows: the
// rows kept (row − 1 bounded to 0..5, with row bounded by the terminal) and
// the bytes that scroll the screen so those lines sit on rows 1..margin with
// the cursor below them, at column 1. The cursor is placed even when nothing
// scrolls: what was drawn since the row was probed (the connecting box
// leaves it on its input line) must not move the remote screen. Before a
// scroll, the bottom `box_rows` rows (the connecting box drawn before the
// attach), those from the cursor's row down, are blanked, so that the scroll
// carries no stale box up. None in trell mode or for a row of 0 or less.
struct FirstOpenArm {
  int margin = 0;
  std::string bytes;
};
FirstOpenArm ArmFirstOpen(int row, int term_rows, bool trell_mode, int box_rows = 0);
// "\x1b[<term rows>;1H" + (row − m − 1) newlines + "\x1b[<m+1>;1H"; empty
// when nothing has to scroll.
std::string FirstOpenScrollSeq(int row, int term_rows);
// "\x1b[<row>;1H" and count newlines; empty when count <= 0.
std::string ScrollOffSeq(int row, int count);

// The plain path's rewrite of one output frame (type 16, 17 or 25) while a
// margin stands. remote_rows: the rows of the remote screen; trk: the cursor
// tracker fed with the unshifted bytes (may be null).
std::string ShiftFirstOpen(session::FirstOpenFields& f, std::uint8_t type, std::string_view bytes, int remote_rows,
                           const cursor::Tracker* trk);
// The painted path: a live full clear while a margin stands is noted.
void NoteFullClear(session::FirstOpenFields& f, std::uint8_t type, std::string_view bytes);
// The painted path's margin step: the rows still kept above the viewport and
// the bytes that scroll the rest of the margin away.
struct PaintMarginStep {
  int kept = 0;
  std::string bytes;
};
PaintMarginStep PaintMargin(session::FirstOpenFields& f, int top, int height, const screen_grid::Grid& grid);

// The steps of the rewrite, exposed for their tests.
struct TrailingSplit {
  std::string_view body;
  std::string_view tail;
};
TrailingSplit SplitTrailingCSI(std::string_view bytes);
bool MarginBreaks(std::string_view body, bool replay, int remote_rows, int margin);
struct MarginRow {
  int row = 0;  // 0: no row
  bool breaks = false;
};
MarginRow CsiMarginRow(std::string_view params, char final_byte, bool replay, std::string_view rest, int limit);
std::string ShiftRows(std::string_view bytes, int margin);
std::string ShiftCSI(std::string_view params, char final_byte, int margin);
std::string ShiftParam(std::string_view p, int margin);

}  // namespace vantel::app::attach_ends
