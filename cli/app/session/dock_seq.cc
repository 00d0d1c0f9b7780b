/*
 * Builds the escape strings and row counts for a strip kept at the bottom of the terminal. The
 * functions hold no state and write nothing; they return bytes or numbers computed from their
 * arguments. The sequences are tied together by the terminal's one saved cursor: dockReserveSeq
 * leaves it saved, and DockResizeSeq and the head from dockChunkWrap restore from it, so a save
 * must have gone out before either is used.
 */
#include "cli/app/session/dock_seq.h"

#include <algorithm>
#include <cstdint>

#include "base/format.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"

namespace vantel::app::session {
namespace {

constexpr std::string_view kDockSave = "\x1b" "7";
constexpr std::string_view kDockRestore = "\x1b" "8";

std::string DockRegion(int rows, int n) { return n > 0 ? base::Sprintf("\x1b[1;%dr", rows - n) : std::string("\x1b[r"); }

}  // namespace

int DockBoxRows(int input_rows) { return std::max(input_rows, 1) + 4; }

std::string dockRegionSeq(int rows, int n) {
  std::string out(kDockSave);
  out += DockRegion(rows, n);
  out += kDockRestore;
  return out;
}

std::string dockReserveSeq(int rows, int n, int push) {
  push = std::clamp(push, 0, std::max(n, 0));
  std::string out(kDockSave);
  out += compose_box::ReserveScroll(rows, 0, push, n);
  out += kDockRestore;
  // The restore brings back the old row, but the content has moved up by push, so the cursor
  // follows it and is saved again there.
  if (push > 0) out += base::Sprintf("\x1b[%dA", std::min(rows, push));
  out += kDockSave;
  out += "\x1b[>0u";
  return out;
}

std::string dockResizeSeq(int rows, int old_rows, int new_rows) { return DockResizeSeq(rows, old_rows, new_rows); }

std::string dockReleaseSeq(int rows, int n, bool pop) {
  std::string out = compose_box::ClearHidden(rows, n);
  out += "\x1b[r";
  if (pop) out += "\x1b[<u";
  return out;
}

std::string dockLockTransition(int rows, int n) { return compose_box::ClearHidden(rows, n) + "\x1b[r"; }

std::string dockFrameTail(bool remote_focus, int rows, int n, const std::string& caret) {
  if (remote_focus) return dockRegionSeq(rows, n);
  std::string out(kDockSave);
  out += DockRegion(rows, n);
  // No restore here: the cursor stays at the caret, and the saved one waits for the next chunk's
  // head.
  out += caret;
  return out;
}

DockChunkWrap dockChunkWrap(bool remote_focus, int rows, int n, const std::string& caret) {
  return {remote_focus ? std::string() : std::string(kDockRestore), dockFrameTail(remote_focus, rows, n, caret)};
}

std::string dockCaretSeq(int row, int col) {
  if (row == 0 || col == 0) return {};
  return base::Sprintf("\x1b[%d;%dH", row, col);
}

int DockWireRows(int rows, int input_rows) {
  if (rows < kDockMinRows) return rows;
  return rows - DockBoxRows(input_rows);
}

int DockClampRows(bool strip, int rows, int input_rows, int strip_rows, int held_clamp) {
  if (!strip) return held_clamp;
  // The terminal's rows are a 16-bit count on the wire.
  const auto r16 = static_cast<std::uint16_t>(rows);
  const int cap = r16 >= kDockMinRows ? static_cast<std::uint16_t>(r16 - DockBoxRows(input_rows)) : r16;
  const int free = rows - strip_rows;
  // At 30 rows and one input row cap is 25: 11 strip rows leave 19, which wins; 3 leave 27, so cap
  // stands, as it does when nothing is free.
  return free > 0 && free < cap ? free : cap;
}

int DockWantedInputRows(bool empty, int wrapped_lines, int current, int rows) {
  if (empty) return 1;
  const int cur = std::max(current, 1);
  if (cur == 1 && wrapped_lines > 1) return std::clamp(rows - 14, 1, 8);
  return cur;
}

std::string DockResizeSeq(int rows, int old_rows, int new_rows) {
  if (old_rows < new_rows) {
    const int grow = new_rows - old_rows;
    // The region is dropped first, since line feeds on the last row scroll the screen only when
    // that row is inside it.
    return "\x1b[r" + compose_box::ReserveScroll(rows, 0, grow, new_rows) + "\x1b" "8" +
           base::Sprintf("\x1b[%dA", std::min(rows, grow)) + "\x1b" "7";
  }
  std::string out = compose_box::ClearHidden(rows, old_rows);
  out += new_rows > 0 ? base::Sprintf("\x1b[1;%dr", rows - new_rows) : std::string("\x1b[r");
  out += "\x1b" "8";
  return out;
}

}  // namespace vantel::app::session
